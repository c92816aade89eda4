// The thin subcommand: from the command line to the thin parameters, its own refusals, the
// help's examples run as written, and the road of a COPC output.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "base/files.hpp"
#include "base/text.hpp"
#include "cli_test_util.hpp"
#include "lasio/reader.hpp"
#include "support/test_support.hpp"

namespace ferlo::cli::test {
namespace {

namespace fs = std::filesystem;

// Path of the built program, for the help examples, which go through a shell; the other tests call
// the command in process through run_in_process.
const std::string kFerlo = std::string(FERLO_BINARY_DIR) + "/src/main/ferlo";

// Parses a command line and converts its thin options without running the command, so the names a
// and b need not exist. std::get throws if the line parsed to another subcommand, which fails the
// test at once.
Result<thin::ThinParams> params_of(const std::string& line) {
  Cli cli = cli_of(words(line));
  return thin_params_of(std::get<Thin>(cli.subcommand));
}

TEST(CliThin, TheParametersOfACommandLine) {
  auto d = params_of(
      "thin a b --distance 4 --dz 0.25 --from-class ground;3;2 --keep-others "
      "--to-class 7 --keep lowest --max-index-gb 0.5 --csv-no-header");
  ASSERT_TRUE(d.ok()) << d.error();
  // std::get throws when the variant holds another method, so reading the fields also checks which
  // method was chosen.
  const auto& by = std::get<thin::ByDensity>(d->method);
  EXPECT_EQ(by.distance, 4);
  EXPECT_EQ(by.dz, 0.25);
  // The list comes back as codes, sorted and without repeats: ground is class 2, so "ground;3;2"
  // gives 2, 3, 2 and ends as {2, 3}.
  EXPECT_EQ(d->from_class, (std::vector<uint8_t>{2, 3}));
  EXPECT_TRUE(d->keep_others);
  EXPECT_EQ(std::get<thin::Reclassify>(d->thinned).class_code, 7);
  EXPECT_EQ(d->keep, thin::Keep::Lowest);
  EXPECT_EQ(d->max_index_gb, 0.5);
  EXPECT_FALSE(d->csv_header);

  auto g = params_of("thin a b --grid 0.5 --withhold");
  ASSERT_TRUE(g.ok());
  EXPECT_EQ(std::get<thin::Grid2D>(g->method).cell, 0.5);
  EXPECT_TRUE(std::holds_alternative<thin::Withhold>(g->thinned));
  // From here to the end of this block the values are the defaults, since the line gives nothing
  // but a grid and --withhold.
  EXPECT_FALSE(g->from_class.has_value());
  EXPECT_FALSE(g->keep_others);
  EXPECT_TRUE(g->csv_header);
  EXPECT_EQ(g->max_index_gb, 4);
  EXPECT_EQ(g->keep, thin::Keep::First);

  auto c = params_of("thin a b --grid3d 2 --keep highest");
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(std::get<thin::Grid3D>(c->method).cell, 2);
  // With neither --to-class nor --withhold, the thinned points are deleted.
  EXPECT_TRUE(std::holds_alternative<thin::Delete>(c->thinned));
  EXPECT_EQ(c->keep, thin::Keep::Highest);

  auto e = params_of("thin a b --every 10 --keep central");
  ASSERT_TRUE(e.ok());  // the by-order refusal is the thin operation's
  EXPECT_EQ(std::get<thin::ByOrder>(e->method).every, 10u);
  EXPECT_EQ(e->keep, thin::Keep::Central);

  auto n = params_of("thin a b --density 2");
  ASSERT_TRUE(n.ok());
  // A density becomes the side of a square cell that holds one point: sqrt(1 / 2) = 0.7071... for
  // 2 points per unit of area, and sqrt(1 / 4) = 0.5 for 4. The comparison is exact, to the last
  // bit of the double.
  EXPECT_EQ(std::get<thin::Grid2D>(n->method).cell, 0.7071067811865475);
  EXPECT_EQ(std::get<thin::Grid2D>(grid_for_density(4).value()).cell, 0.5);

  // A class text that names no class is no filter at all.
  for (const char* text : {"", " ", ",,", " ; , "}) {
    // The options are filled in by hand because the parser would step in first: it refuses
    // --keep-others without --from-class, while here keep_others must be harmless when the class
    // text turns out to be empty.
    Thin t;
    t.grid = 1;
    t.from_class = text;
    t.keep_others = true;
    auto p = thin_params_of(t);
    ASSERT_TRUE(p.ok()) << p.error();
    EXPECT_FALSE(p->from_class.has_value()) << "'" << text << "'";
  }
}

Outcome run_in_process(const std::string& line) { return run_ferlo(words(line)); }

// The input is a real, readable cloud, so each refusal comes from the options and not from a
// missing file. Values that parse but make no sense end with exit status 1; what the parser itself
// rejects ends with 2.
TEST(CliThin, RefusalsBeforeAnyFileIsTouched) {
  FERLO_REQUIRE_SHARED_DATA();
  ferlo::test::TempDir dir;
  const std::string in = dir.file("in.las");
  std::filesystem::copy_file(ferlo::test::data_path("simple.las"), in);
  const std::string out = dir.file("out.laz");
  const std::string head = "thin " + in + " " + out + " ";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"--distance 4",
       "--distance needs --dz: the method is a cylinder, not a radius. Try --dz 0.25."},
      {"", "choose a method: --distance with --dz, --grid, --grid3d, --density, or --every."},
      {"--keep lowest --from-class ground",
       "choose a method: --distance with --dz, --grid, --grid3d, --density, or --every."},
      {"--density 0", "0 is not a density in points per m2"},
      {"--density=-3", "-3 is not a density in points per m2"},
      {"--density inf", "inf is not a density in points per m2"},
      {"--density NaN", "NaN is not a density in points per m2"},
      {"--grid 4 --from-class wat,nothing",
       "nothing is not a class name or number. Try a number 0-255, or one of: ground, "
       "unclassified, building, water, road, low vegetation, medium vegetation, high "
       "vegetation, noise"},
      {"--grid 0", "cell size must be a positive number of metres, not 0"},
      {"--every 1", "keeping 1 in 1 would thin nothing; use 2 or more"},
      {"--grid 1 --max-index-gb 0", "0 is not a memory ceiling in gigabytes"},
  };
  for (const auto& [options, error] : cases) {
    SCOPED_TRACE(options);
    const Outcome r = run_in_process(head + options);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    // Standard error is compared whole, so an extra line or a changed word fails as well. Of the
    // two unknown classes in "wat,nothing" the message names "nothing".
    EXPECT_EQ(r.err, "error: " + error + "\n");
    EXPECT_FALSE(path_exists(out));
  }
  // The CSV limit, the same file and an existing output.
  const Outcome csv =
      run_in_process("thin " + in + " " + dir.file("o.CSV") + " --grid 1 --to-class 7");
  // --to-class needs a class field to write to, which a CSV of coordinates lacks. The extension in
  // capitals shows that the format is recognized whatever the case.
  EXPECT_EQ(csv.code, 1);
  EXPECT_NE(csv.err.find("a CSV holds only E, N and Z"), std::string::npos) << csv.err;
  EXPECT_FALSE(path_exists(dir.file("o.CSV")));
  const Outcome same = run_in_process("thin " + in + " " + in + " --grid 1");
  EXPECT_EQ(same.err, "error: " + in + " is both the input and the output\n");
  // This run has to succeed: it creates the output that the same command, run again just below,
  // must refuse to overwrite.
  const Outcome existing = run_in_process("thin " + in + " " + in + ".copc.laz --grid 1");
  EXPECT_EQ(existing.code, 0) << existing.err;
  const Outcome again = run_in_process("thin " + in + " " + in + ".copc.laz --grid 1");
  EXPECT_EQ(again.err,
            "error: refusing to overwrite a file that already exists:\n  " + in + ".copc.laz\n");

  // The parser's own refusals: exit status 2.
  for (const char* options :
       {"--dz 0.25", "--grid 1 --every 2", "--grid 1 --density 4", "--grid 1 --keep-others",
        "--grid 1 --to-class 7 --withhold", "--grid 1 --to-class 256", "--grid x", "--every -2"}) {
    SCOPED_TRACE(options);
    const Outcome r = run_in_process(head + options);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(path_exists(out));
  }
}

// The command lines of the help's EXAMPLES block, continuation lines joined.
std::vector<std::string> help_examples() {
  std::string help;
  // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that returns
  // a value.
  EXPECT_EQ(ferlo::test::run_command(kFerlo + " thin --help", &help), 0);
  std::vector<std::string> lines;
  size_t at = help.find("EXAMPLES\n");
  EXPECT_NE(at, std::string::npos) << help;
  std::string pending;
  // The 9 skips "EXAMPLES\n" itself, so the loop starts on the first line under the heading.
  for (size_t i = at + 9; i < help.size();) {
    const size_t end = help.find('\n', i);
    std::string line = help.substr(i, end - i);
    i = end == std::string::npos ? help.size() : end + 1;
    // The first empty line closes the block; whatever help follows it is not taken for a command.
    if (line.empty()) break;
    const size_t first = line.find_first_not_of(' ');
    line = line.substr(first);
    if (!line.empty() && line.back() == '\\') {
      // Drops the backslash but keeps the space before it, which is what separates the words once
      // the next line, stripped of its indent, is appended.
      pending += line.substr(0, line.size() - 1);
      continue;
    }
    lines.push_back(pending + line);
    pending.clear();
  }
  return lines;
}

TEST(CliThin, TheHelpExamplesRunAsWritten) {
  const std::vector<std::string> examples = help_examples();
  // The exact count keeps the test from passing on a block that was read short; a new example in
  // the help means changing it here.
  ASSERT_EQ(examples.size(), 8u);
  ferlo::test::TempDir dir;
  const std::string cloud = dir.file("cloud.laz");
  std::string made;
  ASSERT_EQ(ferlo::test::run_command(ferlo::test::fixture_tool() + " --out " + cloud +
                                         " --points 300000 --classified --seed 3 2>&1",
                                     &made),
            0)
      << made;
  int n = 0;
  for (const std::string& example : examples) {
    SCOPED_TRACE(example);
    // The fixed beginning is what the slicing below relies on: substr(5) drops "ferlo" and leaves
    // " thin ...", to be put after the built program's path, and word 3 (after ferlo, thin and
    // cloud.laz) is the destination.
    ASSERT_EQ(example.rfind("ferlo thin cloud.laz ", 0), 0u);
    // Each in a folder of its own: several write thin.laz.
    const std::string run = dir.file(format("run{}", n++));
    fs::create_directory(run);
    fs::copy_file(cloud, run + "/cloud.laz");
    std::string out;
    const int code =
        ferlo::test::run_command("cd " + run + " && " + kFerlo + example.substr(5) + " 2>&1", &out);
    EXPECT_EQ(code, 0) << out;
    const std::string dst = words(example)[3];
    EXPECT_EQ(out.rfind("wrote " + dst + "\n", 0), 0u) << out;
    EXPECT_TRUE(fs::exists(run + "/" + dst));
    // Outputs in another format are checked for existence alone. A LAZ must hold some of the
    // fixture's 300000 points but not all of them.
    if (dst.ends_with(".laz")) {
      auto h = open_point_file(run + "/" + dst);
      ASSERT_TRUE(h.ok()) << h.error();
      EXPECT_GT(h->header().point_count, 0u);
      EXPECT_LT(h->header().point_count, 300000u);
    }
  }
}

TEST(CliThin, DensityFourThinsLikeAHalfMetreGrid) {
  ferlo::test::TempDir dir;
  const std::string in = dir.file("in.laz");
  std::string made;
  ASSERT_EQ(
      ferlo::test::run_command(
          ferlo::test::fixture_tool() + " --out " + in + " --points 100000 --seed 4 2>&1", &made),
      0)
      << made;
  const Outcome a = run_in_process("thin " + in + " " + dir.file("a.laz") + " --density 4");
  const Outcome b = run_in_process("thin " + in + " " + dir.file("b.laz") + " --grid 0.5");
  ASSERT_EQ(a.code, 0) << a.err;
  ASSERT_EQ(b.code, 0) << b.err;
  // Whole files are compared, headers included, so nothing written may depend on which of the two
  // options set the cell.
  EXPECT_TRUE(ferlo::test::read_file_bytes(dir.file("a.laz")) ==
              ferlo::test::read_file_bytes(dir.file("b.laz")));
}

TEST(CliThin, ACopcOutputIsThinnedIntoAPendingFileAndIndexed) {
  FERLO_REQUIRE_SHARED_DATA();
  ferlo::test::TempDir dir;
  const std::string in = dir.file("in.las");
  std::filesystem::copy_file(ferlo::test::data_path("autzen_trim.las"), in);
  const std::string dst = dir.file("site.copc.laz");
  const Outcome r = run_in_process("thin " + in + " " + dst + " --grid 2");
  ASSERT_EQ(r.code, 0) << r.err;
  // autzen_trim is in international feet: so are its cells.
  EXPECT_EQ(r.out.rfind("wrote " + dst + "\n  method          2D grid, 2 foot cells\n", 0), 0u)
      << r.out;
  EXPECT_EQ(r.out.find("pending"), std::string::npos) << r.out;
  const size_t gap = r.out.find("\n\nindexed as COPC\n");
  // The search starts at 1 to step over the opening "wrote", so a second such line, from the
  // indexing step, would be found.
  EXPECT_EQ(r.out.find("wrote ", 1), std::string::npos) << r.out;
  EXPECT_NE(gap, std::string::npos) << r.out;
  // Searching from the gap requires the octree line to belong to the index report, after the
  // thinning report.
  EXPECT_NE(r.out.find("  octree", gap), std::string::npos);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename());
  // A directory is listed in no particular order, so the names are sorted before they are
  // compared. Exactly two may remain: the input and the finished output, with no pending file
  // beside them.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"in.las", "site.copc.laz"}));
  // A refusal of the pass names the destination, not the pending file.
  const Outcome bad =
      run_in_process("thin " + dir.file("none.las") + " " + dir.file("x.copc.laz") + " --grid 2");
  EXPECT_EQ(bad.code, 1);
  EXPECT_EQ(bad.err,
            "error: " + dir.file("none.las") + ": No such file or directory (os error 2)\n");
  EXPECT_FALSE(path_exists(dir.file("x.copc.laz")));
  // The name a pending file for x.copc.laz would have; a failed pass must leave neither it nor the
  // destination.
  EXPECT_FALSE(path_exists(dir.file("x.copc.pending-index.laz")));
}

}  // namespace
}  // namespace ferlo::cli::test
