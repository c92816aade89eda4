// Whole runs: the built program end to end, and in-process runs of the dispatch.
#include <gtest/gtest.h>

#include <filesystem>

#include "cli_test_util.hpp"
#include "support/test_support.hpp"

namespace ferlo::cli::test {
namespace {

const std::string kFerlo = std::string(FERLO_BINARY_DIR) + "/src/main/ferlo";

struct Outcome {
  int code;
  std::string out;
  std::string err;
};

// Runs in process, with the streams captured.
Outcome run_in_process(const std::string& line) {
  Outcome r{0, {}, {}};
  Console console{[&](std::string_view t) { r.out += t; }, [&](std::string_view t) { r.err += t; }};
  std::vector<std::string> argv = {"ferlo"};
  for (std::string& w : words(line)) argv.push_back(std::move(w));
  r.code = run_cli(argv, console);
  return r;
}

// Runs the built program through the shell; standard error is captured in a file.
Outcome run_binary(const std::string& args, const ferlo::test::TempDir& dir) {
  Outcome r{0, {}, {}};
  const std::string err_path = dir.file("stderr.txt");
  r.code = ferlo::test::run_command(kFerlo + " " + args + " 2>" + err_path, &r.out);
  const auto bytes = ferlo::test::read_file_bytes(err_path);
  r.err.assign(bytes.begin(), bytes.end());
  return r;
}

TEST(CliRun, LevelShiftEndToEndAndNoOverwrite) {
  ferlo::test::TempDir dir;
  const std::string in = dir.file("in.las"), out = dir.file("out.las");
  std::filesystem::copy_file(ferlo::test::data_path("simple.las"), in);
  const Outcome first = run_binary("height " + in + " " + out + " --level-shift -0.35", dir);
  EXPECT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(first.err, "");
  EXPECT_NE(first.out.find("wrote " + out + "\n"), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("-0.350 m"), std::string::npos) << first.out;
  const auto written = ferlo::test::read_file_bytes(out);
  ASSERT_FALSE(written.empty());

  const Outcome again = run_binary("height " + in + " " + out + " --level-shift -0.35", dir);
  EXPECT_EQ(again.code, 1);
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.err, "error: refusing to overwrite a file that already exists:\n  " + out + "\n");
  EXPECT_EQ(ferlo::test::read_file_bytes(out), written);
}

TEST(CliRun, StreamsAndExitCodesOfTheBinary) {
  ferlo::test::TempDir dir;
  const Outcome none = run_binary("", dir);
  EXPECT_EQ(none.code, 2);
  EXPECT_EQ(none.out, "");
  EXPECT_NE(none.err.find("Usage: ferlo [OPTIONS] <COMMAND>"), std::string::npos);
  for (const char* args : {"-h", "--help", "help thin", "help assess prepare", "-V"}) {
    SCOPED_TRACE(args);
    const Outcome r = run_binary(args, dir);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(r.out.empty());
  }
  const Outcome bad = run_binary("thin a b --keep Lowest", dir);
  EXPECT_EQ(bad.code, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_NE(bad.err.find("invalid value 'Lowest'"), std::string::npos);
}

TEST(CliRun, HeightChecksItsRoadsBeforeAnyFile) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"height --level-shift 1", "error: src and dst are required\n"},
      {"height a.las --level-shift 1", "error: src and dst are required\n"},
      {"height a.las b.las",
       "error: --geoid is required (or --level-shift, to correct a constant error with no "
       "geoid)\n"},
      {"height --probe 101.018 12.683",
       "error: --geoid is required (or --level-shift, to correct a constant error with no "
       "geoid)\n"},
  };
  for (const auto& [line, err] : cases) {
    SCOPED_TRACE(line);
    const Outcome r = run_in_process(line);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, err);
  }
}

TEST(CliRun, SubcommandsNotBuiltYetFailWithoutOutput) {
  ferlo::test::TempDir dir;
  const std::string out = dir.file("o.laz");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"reproject a " + out + " --from x --to y", "reproject"},
      {"thin a " + out + " --grid 1", "thin"},
      {"classify a " + out, "classify"},
      {"apply-edits a " + out, "apply-edits"},
      {"assess suggest a b", "assess suggest"},
      {"assess prepare a b --out " + dir.path() + " --patch p:1:2", "assess prepare"},
      {"assess score p.copc.laz", "assess score"},
      {"merge a b --out " + out, "merge"},
      {"colorize a " + out + " --ortho m.tif", "colorize"},
      {"ortho m.tif", "ortho"},
      {"ldp --name n", "ldp"},
      {"geoid g.gtx", "geoid"},
      {"height a " + out + " --geoid g.gtx --crs EPSG:32647", "height --geoid"},
  };
  for (const auto& [line, name] : cases) {
    SCOPED_TRACE(line);
    const Outcome r = run_in_process(line);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: " + name + " is not built yet\n");
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

}  // namespace
}  // namespace ferlo::cli::test
