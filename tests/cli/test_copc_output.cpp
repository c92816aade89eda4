// Outputs named like COPC files: the pass writes a pending file that is then indexed.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/files.hpp"
#include "cli_test_util.hpp"
#include "copc/index.hpp"
#include "lasio/level_shift.hpp"
#include "lasio/reader.hpp"
#include "main/copc_output.hpp"
#include "main/handlers.hpp"
#include "support/test_support.hpp"

namespace ferlo::cli::test {
namespace {

namespace fs = std::filesystem;

// A pass that shifts `input` by 0.5 m into whatever output it is given, noting the name.
OutputPass shift_pass(const std::string& input, std::string* written_to) {
  // The lambda copies the input path and the pointer, so the returned pass can outlive this call.
  // The string behind written_to must still be alive when the pass runs.
  return [=](const std::string& out) {
    *written_to = out;
    return level_shift_file(input, out, 0.5);
  };
}

// Directory iteration has no defined order, so the names are sorted before comparison. Tests
// compare the whole list, which makes a leftover pending file fail them as surely as a missing
// output.
std::vector<std::string> folder_names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(CopcOutput, ANameLikeCopcIsWrittenPendingThenIndexed) {
  FERLO_REQUIRE_SHARED_DATA();
  ferlo::test::TempDir dir;
  fs::copy_file(ferlo::test::data_path("simple.las"), dir.file("in.las"));
  const std::string dest = dir.file("out.copc.laz");
  std::string written_to;
  auto r = run_job_then_index(dest, shift_pass(dir.file("in.las"), &written_to));
  ASSERT_TRUE(r.ok()) << r.error();
  // The pending name keeps the stem and swaps the last extension: out.copc.laz loses .laz and
  // gains .pending-index.laz. It still ends in .laz, in the same folder as the destination.
  EXPECT_EQ(written_to, dir.file("out.copc.pending-index.laz"));
  EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"in.las", "out.copc.laz"}));
  // The pass report names the destination, then a blank line, then the index report.
  EXPECT_EQ(r->rfind("wrote " + dest + "\n", 0), 0u) << *r;
  // The pass was handed the pending path, so its report can name the destination only if
  // run_job_then_index rewrites the text afterwards.
  EXPECT_EQ(r->find("pending-index"), std::string::npos) << *r;
  // Exactly one blank line between the two reports; the file is named as written once.
  EXPECT_NE(r->find("\n\nindexed as COPC\n  points          1065\n"), std::string::npos) << *r;
  // The search starts at 1 to step over the "wrote" at position 0, which the prefix check above
  // already covers. A hit further on would be a second claim of a written file.
  EXPECT_EQ(r->find("wrote ", 1), std::string::npos) << *r;
  EXPECT_EQ(r->find("\n\n\n"), std::string::npos) << *r;
  auto h = open_point_file(dest);
  ASSERT_TRUE(h.ok()) << h.error();
  EXPECT_EQ(h->header().point_count, 1065u);
  EXPECT_EQ(h->header().point_format, 7);  // COPC stores format 3 as 7
}

TEST(CopcOutput, OtherNamesAreWrittenDirectly) {
  FERLO_REQUIRE_SHARED_DATA();
  ferlo::test::TempDir dir;
  fs::copy_file(ferlo::test::data_path("simple.las"), dir.file("in.las"));
  // Neither name counts as COPC: the first has the copc part but ends in .las, the second is a
  // .laz without it. The pass therefore receives the destination itself.
  for (const char* name : {"site.copc.las", "site.laz"}) {
    std::string written_to;
    auto r = run_job_then_index(dir.file(name), shift_pass(dir.file("in.las"), &written_to));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(written_to, dir.file(name));
  }
}

TEST(CopcOutput, RefusesAnExistingDestinationOrALeftoverPendingFile) {
  ferlo::test::TempDir dir;
  const std::string dest = dir.file("Site.COPC.LAZ");
  ferlo::test::write_file_bytes(dest, {1, 2, 3});
  bool ran = false;
  OutputPass pass = [&](const std::string&) -> Result<std::string> {
    ran = true;
    return std::string("wrote\n");
  };
  auto r = run_job_then_index(dest, pass);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "refusing to overwrite a file that already exists:\n  " + dest);
  EXPECT_FALSE(ran);
  EXPECT_EQ(ferlo::test::read_file_bytes(dest), (std::vector<uint8_t>{1, 2, 3}));

  // No dot sets copc apart in this name, yet the refusal over the pending file shows that it still
  // takes the pending route.
  const std::string dest2 = dir.file("mycopcfile.laz");
  const std::string pending = dir.file("mycopcfile.pending-index.laz");
  ferlo::test::write_file_bytes(pending, {4});
  auto stale = run_job_then_index(dest2, pass);
  ASSERT_FALSE(stale.ok());
  // Only the start is compared, because more text follows the pending path here, unlike the
  // refusal of an existing destination above, which is matched whole.
  EXPECT_EQ(stale.error().rfind(
                "refusing to overwrite a file that already exists:\n  " + pending + "\n", 0),
            0u)
      << stale.error();
  EXPECT_FALSE(ran);
  EXPECT_FALSE(path_exists(dest2));
}

TEST(CopcOutput, PassErrorsNameTheDestination) {
  ferlo::test::TempDir dir;
  const std::string dest = dir.file("x.copc.laz");
  // The error quotes the path the pass was given, here x.copc.pending-index.laz. The expected text
  // has x.copc.laz, so failures are rewritten to the destination just as reports are.
  OutputPass failing = [](const std::string& out) -> Result<std::string> {
    return make_error("writing " + out + ": disk full");
  };
  auto r = run_job_then_index(dest, failing);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "writing " + dest + ": disk full");
}

TEST(CopcOutput, AFailedIndexLeavesTheResultAsOrdinaryLaz) {
  FERLO_REQUIRE_SHARED_DATA();
  ferlo::test::TempDir dir;
  // Point format 4 carries waveform data, which COPC cannot hold: indexing refuses it.
  fs::copy_file(ferlo::test::data_path("simple1_3.las"), dir.file("wave.las"));
  const std::string dest = dir.file("wave.copc.laz");
  std::string written_to;
  // The shift itself succeeds and only the indexing fails. The call still returns an error,
  // although a usable file is left at the destination.
  auto r = run_job_then_index(dest, shift_pass(dir.file("wave.las"), &written_to));
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("\n\nindexing " + dest + " as COPC failed:\n"), std::string::npos)
      << r.error();
  EXPECT_NE(r.error().find("The result itself is not lost"), std::string::npos);
  // The pending file has taken the destination's name: nothing is left under the pending one. The
  // unchanged count and format 4 below show that it is the pass's own output.
  EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"wave.copc.laz", "wave.las"}));
  auto h = open_point_file(dest);
  ASSERT_TRUE(h.ok()) << h.error();
  EXPECT_EQ(h->header().point_count, 999u);
  EXPECT_EQ(h->header().point_format, 4);
}

// The advice that ends a refused indexing fits why it was refused: raising the allowance only
// when the allowance refused; for a file that no indexing can take, why not and what could.
TEST(CopcOutput, TheAdviceAfterARefusedIndexingFitsTheRefusal) {
  ferlo::test::TempDir dir;
  const std::string wave = dir.file("wave.las");
  const std::string empty = dir.file("empty.las");
  const std::string plain = dir.file("plain.las");
  for (const auto& [path, args] :
       {std::pair{wave, "--points 20000 --format 4"}, std::pair{empty, "--points 0"},
        std::pair{plain, "--points 20000"}}) {
    ASSERT_EQ(ferlo::test::run_command(ferlo::test::fixture_tool() + " --out " + path + " " + args +
                                       " >/dev/null"),
              0);
  }
  const std::string kept =
      "\n\nThe result itself is not lost: it is saved at that path as an ordinary LAZ, usable "
      "right now. ";
  const std::string raise =
      "Raise the memory allowance and run it through the Index (COPC) tab (or `ferlo index`) to "
      "finish turning it into one.";
  // The error_starts text follows directly after the "failed:" line, and points is the count
  // expected in the kept file: 20000 points thinned with --every 2 leave 10000, and an empty cloud
  // leaves 0.
  struct Case {
    std::string input, error_starts, advice;
    uint64_t points;
  };
  // The second case expects the pending name in the indexing's own message, while the line before
  // it names the destination.
  const Case cases[] = {
      {wave, "point format 4 carries waveform data.",
       "It cannot be turned into one as it is: its point format carries waveforms, which no COPC "
       "point format can hold. A copy in a point format without waveforms can be indexed.",
       10000},
      {empty, dir.file("empty.copc.pending-index.laz") + " holds no points",
       "It cannot be turned into one: it holds no points, and a COPC file needs at least one. "
       "Only a result that keeps some points can be indexed.",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    // Dropping the four characters of ".las" turns wave.las into wave.copc.laz, so each case gets
    // its own destination beside its input.
    const std::string dest = c.input.substr(0, c.input.size() - 4) + ".copc.laz";
    const Outcome r = run_ferlo({"thin", c.input, dest, "--every", "2"});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find("\n\nindexing " + dest + " as COPC failed:\n" + c.error_starts),
              std::string::npos)
        << r.err;
    // The command line ends the error with a newline, so it is added here. The direct call further
    // down returns the bare text and is compared without one.
    EXPECT_TRUE(r.err.ends_with(kept + c.advice + "\n")) << r.err;
    EXPECT_EQ(r.err.find("Raise"), std::string::npos) << r.err;
    auto h = open_point_file(dest);
    ASSERT_TRUE(h.ok()) << h.error();
    EXPECT_EQ(h->header().point_count, c.points);
  }
  // A real refusal of the allowance: the same road with less memory than the octree needs.
  WriteThenIndexOptions options = copc_road_options();
  // The allowance is a callable, so it is replaced by one returning 1e-6 GB, about a thousand
  // bytes, far too little for 20000 points. The other options stay as the command line's road has
  // them.
  options.memory_gb = [] { return 1e-6; };
  const std::string dest = dir.file("plain.copc.laz");
  std::string written_to;
  auto r = write_pending_then_index(dest, shift_pass(plain, &written_to), options);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find(" as COPC failed:\nthe octree index has reached "), std::string::npos)
      << r.error();
  EXPECT_TRUE(r.error().ends_with(kept + raise)) << r.error();
  EXPECT_TRUE(open_point_file(dest).ok());
}

TEST(CopcOutput, RewritePendingPath) {
  // Replacement is by plain substring, not by word: the adjacent pair "pp" becomes two
  // destinations in a row, and text without the pending path comes back unchanged.
  EXPECT_EQ(rewrite_pending_path("a p b pp", "p", "DEST"), "a DEST b DESTDEST");
  EXPECT_EQ(rewrite_pending_path("nothing", "x.pending-index.laz", "x.laz"), "nothing");
}

}  // namespace
}  // namespace ferlo::cli::test

namespace ferlo::cli::test {
namespace {

struct RunOutcome {
  int code;
  std::string out, err;
};

// The arguments are taken by value because the program name is inserted in front, where run_cli
// expects it. Both callbacks append, so output that arrives in several pieces is kept whole and in
// order.
RunOutcome run_line(std::vector<std::string> args) {
  RunOutcome r{0, {}, {}};
  Console console{[&](std::string_view t) { r.out += t; }, [&](std::string_view t) { r.err += t; }};
  args.insert(args.begin(), "ferlo");
  r.code = run_cli(args, console);
  return r;
}

TEST(IndexSubcommand, WritesCopcWhateverTheNameAndChecksSpanFirst) {
  FERLO_REQUIRE_SHARED_DATA();
  ferlo::test::TempDir dir;
  const std::string in = ferlo::test::data_path("autzen_trim.laz");
  const RunOutcome ok = run_line({"index", in, dir.file("plain.laz"), "--span", "64"});
  ASSERT_EQ(ok.code, 0) << ok.err;
  EXPECT_EQ(ok.out.rfind("wrote " + dir.file("plain.laz") + "\n", 0), 0u) << ok.out;
  EXPECT_EQ(ok.out.back(), '\n');
  auto h = open_point_file(dir.file("plain.laz"));
  ASSERT_TRUE(h.ok()) << h.error();
  EXPECT_EQ(h->header().point_count, 110000u);

  // A bad span is reported before the existing destination.
  const RunOutcome bad = run_line({"index", in, dir.file("plain.laz"), "--span", "96"});
  EXPECT_EQ(bad.code, 1);
  EXPECT_EQ(bad.err.rfind("error: span is 96;", 0), 0u) << bad.err;
  // The destination is a fresh name, so an existing file cannot be the reason for this refusal,
  // and the last check shows that an allowance of 0 leaves no file there.
  const RunOutcome mem = run_line({"index", in, dir.file("m.copc.laz"), "--max-memory-gb", "0"});
  EXPECT_EQ(mem.code, 1);
  EXPECT_NE(mem.err.find("memory allowance"), std::string::npos) << mem.err;
  EXPECT_FALSE(path_exists(dir.file("m.copc.laz")));
}

TEST(IndexSubcommand, LevelShiftToACopcName) {
  FERLO_REQUIRE_SHARED_DATA();
  ferlo::test::TempDir dir;
  const std::string dest = dir.file("site.copc.laz");
  // The shift begins with a minus sign and must be read as the value of --level-shift, not as
  // another option. The report then shows it with three decimals, -0.350.
  const RunOutcome r =
      run_line({"height", ferlo::test::data_path("simple.laz"), dest, "--level-shift", "-0.35"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.rfind(
                "wrote " + dest + "\n  adjustment      constant level, every height -0.350 m\n", 0),
            0u)
      << r.out;
  // The input lies in the shared data folder, so the destination is the sole entry expected here
  // once the pending file is gone.
  EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"site.copc.laz"}));
}

}  // namespace
}  // namespace ferlo::cli::test
