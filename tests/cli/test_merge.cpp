// The merge subcommand end to end: the dry run and the merge reports against their golden
// files, the COPC road, and runs that must leave the output alone.
#include <gtest/gtest.h>

#include <filesystem>

#include "cli_test_util.hpp"
#include "lasio/reader.hpp"
#include "support/test_support.hpp"

namespace ferlo::cli::test {
namespace {

const std::string kFerlo = std::string(FERLO_BINARY_DIR) + "/src/main/ferlo";

Outcome run_merge(const std::string& args) { return run_ferlo({"merge"}, words(args)); }

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The text with the sample folder and the test's folder named by placeholders and the took
// line's figures left out, as the golden files hold it.
std::string portable(std::string text, const ferlo::test::TempDir& dir) {
  text = replace_all(std::move(text), ferlo::test::data_path(""), "<data>/");
  text = replace_all(std::move(text), dir.path() + "/", "<dir>/");
  // The time, the rate and the worker count vary from run to run and machine to machine.
  const size_t took = text.find("  took            ");
  if (took != std::string::npos) {
    text.replace(took, text.find('\n', took) - took, "  took            <time>");
  }
  return text;
}

std::string data(const std::string& name) { return ferlo::test::data_path(name); }

TEST(CliMerge, DryRunPrintsThePlanAndLeavesTheOutputAlone) {
  FERLO_REQUIRE_SHARED_DATA();
  ferlo::test::TempDir dir;
  const std::string out = dir.file("site.laz");
  const Outcome fresh =
      run_merge(data("1815.las") + " " + data("1815.laz") + " --out " + out + " --dry-run");
  EXPECT_EQ(fresh.code, 0) << fresh.err;
  EXPECT_EQ(fresh.err, "");
  check_golden("merge-dry-run", portable(fresh.out, dir));
  EXPECT_FALSE(std::filesystem::exists(out));
  // An existing output is not even looked at.
  ferlo::test::write_file_bytes(out, {7, 7});
  const Outcome again =
      run_merge(data("1815.las") + " " + data("1815.laz") + " -o " + out + " --dry-run");
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(again.out, fresh.out);
  EXPECT_EQ(ferlo::test::read_file_bytes(out), (std::vector<uint8_t>{7, 7}));
  // Inputs none of which declares a system.
  const Outcome bare =
      run_merge(data("simple.las") + " " + data("simple.laz") + " --out " + out + " --dry-run");
  EXPECT_EQ(bare.code, 0) << bare.err;
  EXPECT_EQ(bare.out.substr(bare.out.rfind("  CRS")),
            "  CRS             none; no input declared one\n");
}

TEST(CliMerge, MergeReports) {
  FERLO_REQUIRE_SHARED_DATA();
  ferlo::test::TempDir dir;
  // An input without a system beside one with it, and an input given twice.
  const Outcome noted = run_merge(data("simple1_1.las") + " " + data("1.1_1.las") + " " +
                                  data("simple1_1.las") + " --out " + dir.file("noted.laz"));
  EXPECT_EQ(noted.code, 0) << noted.err;
  EXPECT_EQ(noted.err, "");
  check_golden("merge-report", portable(noted.out, dir));
  auto merged = open_point_file(dir.file("noted.laz"));
  ASSERT_TRUE(merged.ok());
  EXPECT_EQ(merged->header().point_count, 2131u);

  const Outcome dropped = run_merge(data("extrabytes.laz") + " " + data("simple.las") +
                                    " --drop-extra-bytes --out " + dir.file("dropped.las"));
  EXPECT_EQ(dropped.code, 0) << dropped.err;
  check_golden("merge-report-dropped", portable(dropped.out, dir));
}

TEST(CliMerge, RefusalsLeaveNothingBehind) {
  FERLO_REQUIRE_SHARED_DATA();
  ferlo::test::TempDir dir;
  const std::string out = dir.file("out.las");
  const Outcome layouts = run_merge(data("simple.las") + " " + data("point10.las") +
                                    " --drop-extra-bytes --out " + out);
  EXPECT_EQ(layouts.code, 1);
  EXPECT_EQ(layouts.out, "");
  EXPECT_EQ(layouts.err,
            "error: " + data("simple.las") + " is point format 3 and " + data("point10.las") +
                " is point format 0.\nRecords are copied whole, so the layouts must match -- "
                "promoting the simpler file would mean inventing the fields it does not have. "
                "Convert them to one point format first.\n");
  EXPECT_FALSE(std::filesystem::exists(out));
  // The first input that is a folder stops the plan.
  const Outcome folder = run_merge(dir.path() + " " + data("simple.las") + " --out " + out);
  EXPECT_EQ(folder.code, 1);
  EXPECT_EQ(folder.err, "error: " + dir.path() + " does not exist\n");
  // An output that is an input, and an existing output.
  const std::string in = dir.file("in.las");
  std::filesystem::copy_file(data("simple.las"), in);
  const Outcome same = run_merge(in + " " + data("simple.laz") + " --out " + in);
  EXPECT_EQ(same.code, 1);
  EXPECT_EQ(same.err, "error: " + in + " is both an input and the output\n");
  ferlo::test::write_file_bytes(out, {1});
  const Outcome existing = run_merge(in + " " + data("simple.laz") + " --out " + out);
  EXPECT_EQ(existing.code, 1);
  EXPECT_EQ(existing.err,
            "error: refusing to overwrite a file that already exists:\n  " + out + "\n");
  EXPECT_EQ(ferlo::test::read_file_bytes(out), (std::vector<uint8_t>{1}));
}

TEST(CliMerge, ACopcOutputIsMergedThenIndexed) {
  FERLO_REQUIRE_SHARED_DATA();
  ferlo::test::TempDir dir;
  const std::string out = dir.file("site.copc.laz");
  const std::string args =
      "merge " + data("simple.las") + " " + data("simple.laz") + " --out " + out;
  const std::string err_path = dir.file("stderr.txt");
  std::string stdout_text;
  const int code = ferlo::test::run_command(kFerlo + " " + args + " 2>" + err_path, &stdout_text);
  const auto err = ferlo::test::read_file_bytes(err_path);
  EXPECT_EQ(code, 0) << std::string(err.begin(), err.end());
  EXPECT_TRUE(err.empty());
  // The merge report names the destination, not the pending file, and the index report follows.
  EXPECT_EQ(stdout_text.rfind("wrote " + out + "\n  merged          2 files\n", 0), 0u)
      << stdout_text;
  EXPECT_EQ(stdout_text.find("pending-index"), std::string::npos) << stdout_text;
  EXPECT_NE(stdout_text.find("\n\n"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir.file("site.copc.pending-index.laz")));
  auto merged = open_point_file(out);
  ASSERT_TRUE(merged.ok()) << merged.error();
  EXPECT_EQ(merged->header().point_count, 2130u);
  bool copc = false;
  for (const Vlr& v : merged->header().vlrs) copc = copc || v.user_id == "copc";
  EXPECT_TRUE(copc);
}

}  // namespace
}  // namespace ferlo::cli::test
