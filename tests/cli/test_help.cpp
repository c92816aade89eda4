// Every help screen, short and long, against its golden file.
//
// FERLO_UPDATE_GOLDEN=1 rewrites the golden files from the current output instead.
#include <gtest/gtest.h>

#include "cli_test_util.hpp"

namespace ferlo::cli::test {
namespace {

// The command paths whose help is shown, and the name of their golden files.
const std::vector<std::pair<std::string, std::string>> kScreens = {
    {"", "ferlo"},
    {"height", "height"},
    {"reproject", "reproject"},
    {"thin", "thin"},
    {"classify", "classify"},
    {"index", "index"},
    {"apply-edits", "apply-edits"},
    {"assess", "assess"},
    {"assess suggest", "assess-suggest"},
    {"assess prepare", "assess-prepare"},
    {"assess score", "assess-score"},
    {"merge", "merge"},
    {"colorize", "colorize"},
    {"ortho", "ortho"},
    {"ldp", "ldp"},
    {"geoid", "geoid"},
    {"info", "info"},
    {"crs", "crs"},
    {"zones", "zones"},
};

// Runs each command path with -h and then with --help, and compares each text with its own golden
// file, such as assess-score.short and assess-score.long. A screen is covered here only if it has
// an entry in kScreens.
TEST(CliHelp, ShortAndLongScreensMatchTheGoldenFiles) {
  for (const auto& [path, name] : kScreens) {
    SCOPED_TRACE(name);
    std::vector<std::string> args = words(path);
    args.push_back("-h");
    const Stop short_help = stop_of(args);
    EXPECT_EQ(short_help.code, 0);
    check_golden(name + ".short", short_help.text);
    // The flag is overwritten, not appended, so the second run gets --help alone.
    args.back() = "--help";
    const Stop long_help = stop_of(args);
    EXPECT_EQ(long_help.code, 0);
    check_golden(name + ".long", long_help.text);
  }
}

TEST(CliHelp, HelpSubcommandShowsTheLongHelp) {
  for (const auto& [path, name] : kScreens) {
    SCOPED_TRACE(name);
    std::vector<std::string> via_help = words("help " + path);
    std::vector<std::string> via_flag = words(path);
    via_flag.push_back("--help");
    const Stop a = stop_of(via_help), b = stop_of(via_flag);
    EXPECT_EQ(a.code, 0);
    // The exit code of the flag form is not checked here, since the golden file test already
    // requires 0 for the same arguments.
    EXPECT_EQ(a.text, b.text);
  }
  // The nested help subcommand of assess works the same way.
  EXPECT_EQ(stop_of(words("assess help prepare")).text, stop_of(words("help assess prepare")).text);
  check_golden("help-help", stop_of(words("help help")).text);
}

TEST(CliHelp, NoArgumentsShowsTheTopLevelHelpAsARefusal) {
  const Stop none = stop_of({});
  // Code 2 sets this apart from an asked-for -h, which prints the same text with code 0.
  EXPECT_EQ(none.code, 2);
  EXPECT_EQ(none.text, stop_of(words("-h")).text);
}

TEST(CliHelp, VersionOnlyAtTheTop) {
  for (const char* flag : {"-V", "--version"}) {
    const Stop v = stop_of({flag});
    EXPECT_EQ(v.code, 0);
    // The whole output is compared, final newline included, so this literal has to change whenever
    // the version or the text in brackets does.
    EXPECT_EQ(v.text, "ferlo 1.0.1.171 (641adfd)\n");
  }
  EXPECT_EQ(stop_of(words("thin a b -V")).code, 2);
}

TEST(CliHelp, EverySubcommandListsThreadsAndItsAfterHelpOnBothForms) {
  for (const auto& [path, name] : kScreens) {
    SCOPED_TRACE(name);
    for (const char* flag : {"-h", "--help"}) {
      std::vector<std::string> args = words(path);
      args.push_back(flag);
      const std::string text = stop_of(args).text;
      EXPECT_NE(text.find("--threads <THREADS>"), std::string::npos);
      // Only these four paths are required to have examples. The newlines around the heading make
      // it match only as a line of its own.
      if (path == "index" || path == "apply-edits" || path == "thin" || path == "height") {
        EXPECT_NE(text.find("\nEXAMPLES\n"), std::string::npos);
      }
    }
  }
}

TEST(CliHelp, LongHelpListsEveryEnumerationValueWithItsHelp) {
  const std::string thin = stop_of(words("thin --help")).text;
  // The block is searched as one string, so the order of the values, the padding after each name
  // and the indentation are fixed along with the wording.
  EXPECT_NE(
      thin.find("Possible values:\n"
                "          - first:   The first point of each cluster, in file order. One pass\n"
                "          - central: The point nearest the centre of each cell\n"
                "          - lowest:  The lowest point of each cell\n"
                "          - highest: The highest point of each cell\n"),
      std::string::npos);
  const std::string thin_short = stop_of(words("thin -h")).text;
  // The line breaks are part of the expected text, so a change in where it wraps fails here even
  // if the words stay the same.
  EXPECT_NE(thin_short.find("Which point of a cluster survives [default: first] [possible\n"
                            "                                     values: first, central, lowest, "
                            "highest]\n"),
            std::string::npos);
}

}  // namespace
}  // namespace ferlo::cli::test
