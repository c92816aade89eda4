// Refusals of the command definition: exit code 2 and the parser's message, before any
// file is touched (the paths named here do not exist).
#include <gtest/gtest.h>

#include "cli_test_util.hpp"

namespace ferlo::cli::test {
namespace {

struct Case {
  const char* line;
  const char* expected;  // a part of the message
};

TEST(CliRefusals, EachRefusalEndsWithExitCodeTwoAndNamesTheProblem) {
  const std::vector<Case> cases = {
      // relations between options
      {"height a b --level-shift 1 --geoid g",
       "'--level-shift <LEVEL_SHIFT>' cannot be used with '--geoid <GEOID>'"},
      {"height a b --crs EPSG:1 --level-shift 1",
       "'--crs <CRS>' cannot be used with '--level-shift <LEVEL_SHIFT>'"},
      {"height --probe 1 2 --level-shift 1", "'--probe <LON> <LAT>' cannot be used with"},
      {"thin a b --grid 1 --every 2", "'--grid <GRID>' cannot be used with '--every <EVERY>'"},
      {"thin a b --density 1 --distance 2 --dz 1",
       "'--density <DENSITY>' cannot be used with '--distance <DISTANCE>'"},
      {"thin a b --to-class 7 --withhold",
       "'--to-class <TO_CLASS>' cannot be used with '--withhold'"},
      {"classify a b --despike 2 --no-despike",
       "'--despike <DESPIKE>' cannot be used with '--no-despike'"},
      {"classify a b --reset --other-class 1",
       "'--reset' cannot be used with '--other-class <OTHER_CLASS>'"},
      {"ldp --name n --k0 1 --height 3", "'--k0 <K0>' cannot be used with '--height <HEIGHT>'"},
      {"ldp --name n --height-is msl --k0 1",
       "'--height-is <HEIGHT_IS>' cannot be used with '--k0 <K0>'"},
      // requirements
      {"thin a b --dz 0.25", "required arguments were not provided:\n  --distance <DISTANCE>"},
      {"thin a b --keep-others",
       "required arguments were not provided:\n  --from-class <FROM_CLASS>"},
      {"classify a b --noise-margin 4", "  --mark-noise <MARK_NOISE>"},
      {"classify a b --veg-low-class x", "  --vegetation"},
      {"classify a b --building-cell 2", "  --buildings"},
      {"classify a b --tin-angle 45", "  --tin"},
      {"classify a b --overhang-cell 1", "  --overhang <HEIGHT>"},
      {"geoid g --bbox 1 2 3 4", "  --crop <FILE>"},
      {"geoid g --crop c.tif", "  --bbox <W> <S> <E> <N>"},
      {"geoid g --crop c.tif --against h", "  --bbox <W> <S> <E> <N>"},
      {"thin a", "required arguments were not provided:\n  <DST>"},
      {"reproject a b --from x", "  --to <TO>"},
      {"colorize a b", "  --ortho <ORTHO>"},
      {"assess prepare a b --out o", "  --patch <NAME:E:N[:SIZE]>"},
      {"assess score", "  <FILES>..."},
      {"merge a --out x", "2 values required by '<SRCS> <SRCS>...'; only 1 was provided"},
      {"merge a b", "  --out <OUT>"},
      // unknown arguments, with and without a near miss
      {"thin a b --kep lowest",
       "unexpected argument '--kep' found\n\n  tip: a similar argument exists: '--keep'"},
      {"thin a b --zzzzzz", "unexpected argument '--zzzzzz' found\n\nUsage:"},
      {"thn a b", "unrecognized subcommand 'thn'\n\n  tip: a similar subcommand exists: 'thin'"},
      {"assess sugest a b", "tip: a similar subcommand exists: 'suggest'"},
      {"thin a b c", "unexpected argument 'c' found"},
      {"info f --wkt=yes", "unexpected value 'yes' for '--wkt' found; no more were expected"},
      {"thin a b --grid 1 --grid 2", "the argument '--grid <GRID>' cannot be used multiple times"},
      // words outside an enumeration: case, abbreviations and strangers alike
      {"thin a b --keep Lowest",
       "invalid value 'Lowest' for '--keep <KEEP>'\n  [possible values: first, central, lowest, "
       "highest]"},
      {"thin a b --keep low", "[possible values: first, central, lowest, highest]"},
      {"thin a b --keep last", "invalid value 'last' for '--keep <KEEP>'"},
      {"height a b --vertical MSL", "[possible values: msl, ellipsoidal]"},
      {"reproject a b --from x --to y --vertical MSL", "[possible values: msl, ellipsoidal]"},
      {"classify a b --scene hilly", "[possible values: flat, relief, steep]"},
      {"ldp --type utm", "[possible values: tmerc, lcc]"},
      {"height a b --direction up", "[possible values: to-orthometric, to-ellipsoidal]"},
      {"thin a b --keep",
       "a value is required for '--keep <KEEP>' but none was supplied\n  [possible values:"},
      // numbers out of range or unreadable
      {"thin a b --to-class 256",
       "invalid value '256' for '--to-class <TO_CLASS>': 256 is not in 0..=255"},
      {"index a b --span 4294967296", "4294967296 is not in 0..=4294967295"},
      {"classify a b --iterations=-1", "-1 is not in 0..=4294967295"},
      {"--threads abc height",
       "invalid value 'abc' for '--threads <THREADS>': invalid digit found in string"},
      {"--threads=-1 height", "invalid digit found in string"},
      {"thin a b --grid x", "invalid value 'x' for '--grid <GRID>': invalid float literal"},
      {"thin a b --every 1.5", "invalid digit found in string"},
      {"height --probe 1", "2 values required for '--probe <LON> <LAT>' but 1 was provided"},
      {"ortho f --at 1", "2 values required for '--at <X> <Y>' but 1 was provided"},
      // a negative number given to an option that reads none is taken for an option
      {"thin a b --max-index-gb -1",
       "unexpected argument '-1' found\n\n  tip: to pass '-1' as a value, use '--max-index-gb=-1'"},
      {"colorize a b --ortho o --max-ram-gb -1", "use '--max-ram-gb=-1'"},
      {"classify a b --cloth -2", "unexpected argument '-2' found"},
      // version only at the top; a subcommand is required
      {"height a b --version", "unexpected argument '--version' found"},
      {"thin a b -V", "unexpected argument '-V' found"},
      {"--threads 3",
       "'ferlo' requires a subcommand but one was not provided\n  [subcommands: height, reproject, "
       "thin, classify, index, apply-edits, assess, merge, colorize, ortho, ldp, geoid, info, crs, "
       "zones, help]"},
      {"assess",
       "'ferlo assess' requires a subcommand but one was not provided\n  [subcommands: suggest, "
       "prepare, score, help]"},
      {"help nope", "unrecognized subcommand 'nope'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const Stop s = stop_of(words(c.line));
    EXPECT_EQ(s.code, 2);
    EXPECT_EQ(s.text.rfind("error: ", 0), 0u) << s.text;
    EXPECT_NE(s.text.find(c.expected), std::string::npos) << s.text;
    EXPECT_TRUE(s.text.ends_with("\n\nFor more information, try '--help'.\n")) << s.text;
  }
}

TEST(CliRefusals, LayoutOfARefusal) {
  EXPECT_EQ(stop_of(words("thin in.laz out.laz --kep lowest")).text,
            "error: unexpected argument '--kep' found\n"
            "\n"
            "  tip: a similar argument exists: '--keep'\n"
            "\n"
            "Usage: ferlo thin [OPTIONS] <SRC> <DST>\n"
            "\n"
            "For more information, try '--help'.\n");
  EXPECT_EQ(stop_of(words("thin in.laz out.laz --keep Lowest")).text,
            "error: invalid value 'Lowest' for '--keep <KEEP>'\n"
            "  [possible values: first, central, lowest, highest]\n"
            "\n"
            "  tip: a similar value exists: 'lowest'\n"
            "\n"
            "For more information, try '--help'.\n");
  EXPECT_EQ(stop_of(words("thin in.laz out.laz --to-class 7 --withhold")).text,
            "error: the argument '--to-class <TO_CLASS>' cannot be used with '--withhold'\n"
            "\n"
            "Usage: ferlo thin [OPTIONS] <SRC> <DST>\n"
            "\n"
            "For more information, try '--help'.\n");
}

TEST(CliRefusals, UsageLinesShowTheProgramAsInvoked) {
  auto r = parse_cli({"/opt/tools/ferlo-test", "thin", "a"});
  ASSERT_TRUE(std::holds_alternative<Refusal>(r));
  EXPECT_NE(std::get<Refusal>(r).text.find("Usage: ferlo-test thin [OPTIONS] <SRC> <DST>"),
            std::string::npos);
}

TEST(CliRefusals, InvalidUnicodeIsAcceptedOnlyWherePathsAre) {
  const std::string bad = "caf\xE9";
  EXPECT_EQ(stop_of({"index", bad, "out.laz", "--span", "64"}).code, -1);
  const Stop s = stop_of({"thin", "a", "b", "--keep", bad});
  EXPECT_EQ(s.code, 2);
  EXPECT_NE(s.text.find("invalid value 'caf\xEF\xBF\xBD'"), std::string::npos) << s.text;
}

// A word that is not UTF-8 is outside every enumeration: refused like any other stranger, with
// the possible values, while other options keep their own reason.
TEST(CliRefusals, InvalidUnicodeInAnEnumerationListsThePossibleValues) {
  struct EnumCase {
    std::vector<std::string> args;
    std::string option;
    std::string values;
  };
  const std::string ff = "\xFF";
  const EnumCase cases[] = {
      {{"thin", "a.las", "b.las", "--keep", ff},
       "--keep <KEEP>",
       "first, central, lowest, highest"},
      {{"height", "a.las", "b.las", "--direction", ff},
       "--direction <DIRECTION>",
       "to-orthometric, to-ellipsoidal"},
      {{"height", "a.las", "b.las", "--vertical", ff}, "--vertical <VERTICAL>", "msl, ellipsoidal"},
      {{"reproject", "a.las", "b.las", "--from", "x", "--to", "y", "--vertical", "l\xE9"},
       "--vertical <VERTICAL>",
       "msl, ellipsoidal"},
      {{"classify", "a.las", "b.las", "--scene", ff}, "--scene <SCENE>", "flat, relief, steep"},
      {{"ldp", "--name", "n", "--height-is", ff}, "--height-is <HEIGHT_IS>", "msl, ellipsoidal"},
      {{"ldp", "--name", "n", "--type", ff}, "--type <TYPE>", "tmerc, lcc"},
  };
  for (const EnumCase& c : cases) {
    SCOPED_TRACE(c.option);
    const Stop s = stop_of(c.args);
    EXPECT_EQ(s.code, 2);
    const std::string shown = c.args.back() == ff ? "\xEF\xBF\xBD" : "l\xEF\xBF\xBD";
    EXPECT_EQ(s.text.rfind("error: invalid value '" + shown + "' for '" + c.option +
                               "'\n  [possible values: " + c.values + "]\n",
                           0),
              0u)
        << s.text;
    EXPECT_TRUE(s.text.ends_with("\n\nFor more information, try '--help'.\n")) << s.text;
  }
  const Stop text = stop_of({"height", "a.las", "b.las", "--geoid", "g", "--crs", ff});
  EXPECT_EQ(text.code, 2);
  EXPECT_NE(text.text.find("invalid value '\xEF\xBF\xBD' for '--crs <CRS>': invalid UTF-8 was "
                           "detected in the value"),
            std::string::npos)
      << text.text;
}

}  // namespace
}  // namespace ferlo::cli::test
