// The classify report: its lines and their conditions on runs made by hand, and whole reports
// of real runs (the cloth, the TIN, only unclassified points, an unsettled cloth accepted, a
// COPC input) against golden files, with the output's folder and the took line masked.
//
// FERLO_UPDATE_GOLDEN=1 rewrites the golden files from the current output instead.
#include "classify/report.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/pool.hpp"
#include "base/report.hpp"
#include "classify/classify.hpp"
#include "classify/classify_support.hpp"
#include "copc/index.hpp"

namespace ferlo {
namespace {

// Checks the text of the classify report at two levels. The first tests fill a Hand with
// parameters, a surface and counts, print it without classifying anything, and compare whole
// reports or single lines. The GoldenReport tests run classify_file on generated clouds instead
// and pass the report through golden_report, which masks what varies between runs, to
// check_golden. Both levels rely on took_masked for the timing line. The golden tests share one
// folder, its clouds and one output name, so each run first removes the output left by the one
// before.
ClothSurface cloth(uint32_t iterations = 212, bool settled = true, double near_move = 0) {
  ClothSurface s;
  s.iterations = iterations;
  s.resting_fraction = 0.625;
  s.settled = settled;
  s.last_move_near_points = near_move;
  return s;
}

// The took line's figures depend on the clock and the machine.
std::string took_masked(std::string report) {
  // The match includes the column padding, so the word elsewhere in a report is not taken for this
  // line. Only the first match is masked, and the newline after it stays.
  const size_t at = report.find("  took            ");
  if (at == std::string::npos) return report;
  const size_t end = report.find('\n', at);
  return report.replace(at, end - at, "  took            (masked)");
}

// A run with its parameters and surface, ready to print. The run points at the members beside it,
// and text() sets those pointers at each call, so a test may change or replace params and surface
// between two calls.
struct Hand {
  ClassifyParams params = test::default_params();
  ClothSurface surface = cloth();
  ClassifyRun run;
  std::string text() {
    run.params = &params;
    run.surface = &surface;
    if (run.output.empty()) run.output = "out.laz";
    // Zero columns mean the test gave no grid. The default has 40 x 25 = 1000 cells, of which 300
    // filled nodes make the 30% on the cloth line.
    if (run.cols == 0) {
      run.cols = 40;
      run.rows = 25;
      run.filled_nodes = 300;
    }
    return took_masked(print_classify_report(run));
  }
};

// The note on a COPC input is only where the output is no COPC file, and names what it is.
TEST(ClassifyReport, TheCopcNoteSaysWhatTheOutputIs) {
  const std::string lead = "  NOTE            the input was already indexed as COPC; ";
  const struct {
    bool copc, las, indexed_next;
    std::string note;
  } cases[] = {
      {true, false, false,
       lead + "this output is an ordinary LAZ, not COPC -- index it again before viewing\n"},
      {true, true, false,
       lead + "this output is an ordinary LAS, not COPC -- index it again before viewing\n"},
      {true, false, true, ""},
      {false, true, false, ""},
  };
  // The output's name stays out.laz even where the LAS flag is set, so the wording is shown to
  // follow the flag and not the file's extension.
  for (const auto& c : cases) {
    Hand h;
    h.run.input_was_copc = c.copc;
    h.run.output_is_las = c.las;
    h.run.output_indexed_next = c.indexed_next;
    const std::string text = h.text();
    // Everything before the cloth line is compared, so an unexpected extra line fails as well as a
    // wrong note.
    EXPECT_EQ(text.substr(0, text.find("  cloth ")), "wrote out.laz\n" + c.note)
        << c.copc << c.las << c.indexed_next;
  }
}

// Turns on the optional parts together to fix the order of their lines and how each setting shows
// up. Vegetation bands stay unset, because they would replace the not-ground line.
TEST(ClassifyReport, AWholeReportOfEveryPart) {
  Hand h;
  h.params.other_class = 1;
  // The first value is the depth in the low noise line, the second the class given to those
  // points.
  h.params.noise = Noise{3, 7};
  h.params.buildings = BuildingSettings{1, 0.15, 10, 1.5, 4, 6};
  h.params.overhang = OverhangSettings{1.5, 0.5, 2};
  h.params.only_unclassified = true;
  h.run.points = 1000;
  h.run.pits_lifted = 4;
  h.run.input_was_copc = true;
  // The values are matched to fields by position, so a field added or moved in ClassifyCounts
  // shifts them. Ground 500, not ground 300, noise 7, building 100 and left alone 93 add up to the
  // 1000 points; the 12 under objects come on top of that sum. Each share is taken of run.points,
  // so 7 gives 0.7%.
  h.run.counts = ClassifyCounts{500, 12, 300, 7, 100, 0, 0, 0, 93, 880, 0};
  EXPECT_EQ(h.text(),
            "wrote out.laz\n"
            "  NOTE            the input was already indexed as COPC; this output is an ordinary "
            "LAZ, not COPC -- index it again before viewing\n"
            "  cloth           40 x 25 cells of 1 (30% held a point)\n"
            "  settled         212 iterations, 62.5% of the cloth resting on the surface\n"
            "  despiked        4 lone pits deeper than 3\n"
            "  ground                   500  (50.0%)  within 0.1 of the cloth -> class 2 (ground)\n"
            "  under objects             12  (1.2%)  within the threshold, but with a point more "
            "than 1.5 above in its 0.5 m cell or beside it: not ground\n"
            "  building                 100  (10.0%)  flat within 0.15, 10 m2 or more -> class 6 "
            "(building)\n"
            "  not ground               300  (30.0%)  -> class 1 (unclassified)\n"
            "  low noise                  7  (0.7%)  more than 3 below -> class 7 (low point)\n"
            "  left alone                93  (9.3%)  withheld, ignored class or already "
            "classified\n"
            "  classes changed          880  of 1000 points\n"
            "  took            (masked)\n");
}

// Each block starts from a fresh Hand, so a setting made for one line cannot reach the next block.
TEST(ClassifyReport, LinesAndTheirConditions) {
  {
    // No points: every share is 0.0; no other class: the class is left as it was.
    Hand h;
    // With no despike settings the line is still printed and says off, rather than being left out.
    h.params.despike.reset();
    const std::string t = h.text();
    EXPECT_NE(t.find("  despiked        off\n"), std::string::npos);
    EXPECT_NE(t.find("  ground                     0  (0.0%)"), std::string::npos);
    EXPECT_NE(t.find("  not ground                 0  (0.0%)  class left as it was\n"),
              std::string::npos);
    // The newline straight after "ignored class" matters: the words "or already classified" belong
    // only to a run with only_unclassified set.
    EXPECT_NE(t.find("  left alone                 0  (0.0%)  withheld, ignored class\n"),
              std::string::npos);
    EXPECT_EQ(t.find("pull"), std::string::npos);
    EXPECT_EQ(t.find("KEPT"), std::string::npos);
    EXPECT_EQ(t.find("NOTE"), std::string::npos);
    // Printed directly, without the mask. This works only after h.text() above, which set the
    // run's pointers and its grid.
    const std::string raw = print_classify_report(h.run);
    const std::string took = format_took_line(0, 0) + "\n";
    // Comparing the tail of the report also proves that the took line is the last one.
    EXPECT_EQ(raw.substr(raw.size() - took.size()), took);
  }
  // The pull line, only for a pull other than the default (to within 1e-12).
  for (const auto& [pull, line] :
       {std::pair<double, std::string>{0.0845, ""},
        {0.08450000000001, ""},
        {0.05,
         "  pull            0.05 a step (the default is 0.0845, the standalone reference's "
         "0.0357)\n"}}) {
    Hand h;
    // 0.08450000000001 is 1e-14 away from the default, well inside the tolerance, so it counts as
    // the default and prints no line.
    h.params.csf.pull = pull;
    const std::string t = h.text();
    if (line.empty()) {
      EXPECT_EQ(t.find("  pull"), std::string::npos) << pull;
    } else {
      EXPECT_NE(t.find("  despiked"), std::string::npos);
      // The pull line must end exactly where the despiked line starts, which fixes its place as
      // well as its text.
      EXPECT_EQ(t.find(line), t.find("  despiked") - line.size());
    }
  }
  // An unsettled cloth: still falling near the points (at least half the pull), or not.
  {
    Hand h;
    // Half the default pull of 0.0845 is 0.04225. A last move of 0.05 is above it and counts as
    // still falling; the 0.0422 used below is just under it and counts as settled near the points.
    h.surface = cloth(500, false, 0.05);
    EXPECT_NE(h.text().find("500 iterations, 62.5% of the cloth resting on the surface\n"
                            "                  ACCEPTED UNSETTLED: still falling by 0.0500 a "
                            "step at the limit,\n"
                            "                  so terrain below the cloth was never reached\n"),
              std::string::npos);
    h.surface = cloth(500, false, 0.0422);
    EXPECT_NE(h.text().find("surface\n                  stopped at the limit; near the points it "
                            "had settled (moving 0.0422\n                  a step), and was still "
                            "moving only over ground with no points\n"),
              std::string::npos);
  }
  // Kept as ground, with the ground class named twice.
  {
    // The expected text starts at the end of the not-ground line, so the notice must follow it
    // directly. Its share is 2 of 8 points, 25.0%.
    Hand h;
    h.run.points = 8;
    h.run.counts.not_ground = 4;
    h.run.counts.kept_as_ground = 2;
    EXPECT_NE(h.text().find(
                  "class left as it was\n"
                  "  KEPT AS GROUND             2  (25.0%)  were class 2 in the input; the cloth "
                  "did not take them, but they stay class 2\n"
                  "                  so the ground above is the cloth's and the input's together.\n"
                  "                  For the cloth's alone, reset the other points to class 1 "
                  "(--reset).\n"),
              std::string::npos);
  }
  // Vegetation bands take the place of the not-ground line.
  {
    Hand h;
    // The two limits 0.5 and 2 split the heights into three bands, which receive classes 3, 4 and
    // 5 in that order.
    h.params.vegetation = VegetationBands{0.5, 2, 3, 4, 5};
    h.run.points = 1000;
    h.run.counts.low_vegetation = 1;
    h.run.counts.medium_vegetation = 22;
    h.run.counts.high_vegetation = 333;
    const std::string t = h.text();
    EXPECT_NE(t.find("  low vegetation             1  (0.1%)  0 to 0.5 above the cloth -> class 3 "
                     "(low vegetation)\n"
                     "  medium vegetation        22  (2.2%)  0.5 to 2 above -> class 4 (medium "
                     "vegetation)\n"
                     "  high vegetation         333  (33.3%)  above 2 -> class 5 (high "
                     "vegetation)\n"),
              std::string::npos);
    EXPECT_EQ(t.find("not ground"), std::string::npos);
  }
  // The TIN's line, and its round limit.
  {
    Hand h;
    // Blocks of 20 m, angle 8, distance 0.5 and at most 60 rounds; the statistics below also stand
    // at 60 rounds, with their own finished flag false.
    h.params.tin = TinSettings{20, 8, 0.5, 60};
    h.surface = ClothSurface{};
    // The surface is marked settled while the TIN's statistics say unfinished, so the warning
    // expected below must come from the statistics.
    h.surface.settled = true;
    h.surface.tin_stats = TinStats{900, 12, 700, 60, false};
    const std::string t = h.text();
    EXPECT_NE(t.find("  progressive TIN 12 seeds in 20 m blocks grew to 700 of 900 nodes in 60 "
                     "rounds (angle 8, distance 0.5)\n"
                     "                  stopped at the round limit while ground was still being "
                     "added\n  despiked"),
              std::string::npos);
    // Neither the cloth's settled line nor its unsettled wording may appear for a TIN.
    EXPECT_EQ(t.find("settled"), std::string::npos);
  }
}

// ---- Whole reports of real runs.

const std::string kGoldenDir = std::string(FERLO_SOURCE_DIR) + "/tests/classify/golden/";

// A file that cannot be opened gives an empty string, so a missing golden file shows up as a
// failed comparison.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void check_golden(const std::string& name, const std::string& actual) {
  const std::string path = kGoldenDir + name + ".txt";
  // In this mode nothing is compared, so the test passes whatever the text is; the rewritten files
  // have to be read through by hand.
  if (std::getenv("FERLO_UPDATE_GOLDEN")) {
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  EXPECT_EQ(read_text(path), actual)
      << "golden file " << path << " (set FERLO_UPDATE_GOLDEN=1 to regenerate)";
}

// The report of one run into a fresh folder, with the folder's path and the took line
// masked.
std::string golden_report(const test::TempDir& dir, const std::string& in,
                          const ClassifyParams& p) {
  const std::string out = dir.file("out.laz");
  remove_file_quietly(out);
  auto r = classify_file(in, out, p);
  // A function that returns a string cannot use ASSERT, so the failure is recorded here and the
  // error text is returned in place of a report.
  EXPECT_TRUE(r.ok()) << r.error();
  if (!r.ok()) return r.error();
  std::string text = took_masked(*r);
  const std::string folder = dir.path() + "/";
  // Each pass shortens the text, and the folder holds at least its slash, so the loop ends. File
  // names remain and only the folder goes.
  for (size_t at; (at = text.find(folder)) != std::string::npos;)
    text.replace(at, folder.size(), "");
  return text;
}

// Generates the two input clouds once for the suite, since each has 250,000 points. Tests must
// leave both unchanged, as later tests read them too.
class GoldenReport : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The folder has to exist before the clouds are written into it.
    dir_ = new test::TempDir;
    plain_ = test::make_cloud(*dir_, "hilly.laz", "--points 250000 --terrain hilly --seed 5");
    classified_ = test::make_cloud(*dir_, "classified.las",
                                   "--points 250000 --terrain flat --classified --format 6");
  }
  static void TearDownTestSuite() { delete dir_; }
  static test::TempDir* dir_;
  static std::string plain_, classified_;
};
test::TempDir* GoldenReport::dir_ = nullptr;
std::string GoldenReport::plain_, GoldenReport::classified_;

TEST_F(GoldenReport, Cloth) {
  check_golden("cloth", golden_report(*dir_, plain_, test::default_params()));
}

TEST_F(GoldenReport, ProgressiveTin) {
  ClassifyParams p = test::default_params();
  p.tin = test::default_tin();
  p.csf.pull = 0.05;  // no effect on the TIN, but the report says it was set
  check_golden("tin", golden_report(*dir_, plain_, p));
}

TEST_F(GoldenReport, OnlyUnclassified) {
  // An earlier classification that reached half the points: the rest are class 1 again.
  const std::string half = dir_->file("half.las");
  // The copy lives in the shared folder and is made only if it is not there yet.
  if (!path_exists(half)) {
    size_t i = 0;
    test::copy_with(classified_, half, [&](uint8_t* rec, bool extended) {
      // The counter comes first in the condition, so it advances for each record even when the
      // class test is skipped. Records 1, 3, 5 and so on go back to class 1, while even ones and
      // those of class 7 keep their class.
      if (i++ % 2 && record_class(rec, extended) != 7) set_record_class(rec, extended, 1);
    });
  }
  ClassifyParams p = test::default_params();
  p.only_unclassified = true;
  check_golden("only-unclassified", golden_report(*dir_, half, p));
}

TEST_F(GoldenReport, AcceptUnsettled) {
  ClassifyParams p = test::default_params();
  // A limit this low stops the cloth early, and accept_unsettled lets the run go on to a report.
  p.csf.iterations = 20;
  p.accept_unsettled = true;
  check_golden("accept-unsettled", golden_report(*dir_, plain_, p));
}

TEST_F(GoldenReport, CopcInput) {
  const std::string copc = dir_->file("classified.copc.laz");
  remove_file_quietly(copc);
  // The input is built from the classified cloud first; without it there is nothing to classify,
  // so a failure ends the test here.
  ASSERT_TRUE(index_to_copc(classified_, copc, {4, 128}).ok());
  ClassifyParams p = test::default_params();
  p.allow_indexed_input = true;
  p.other_class = 1;
  p.noise = Noise{3, 7};
  // Vegetation bands are combined with other_class here, which the reports made by hand do not do.
  p.vegetation = VegetationBands{0.5, 2, 3, 4, 5};
  p.buildings = BuildingSettings{1, 0.15, 10, 1.5, 4, 6};
  p.overhang = OverhangSettings{1, 0.5, 2};
  check_golden("copc-input", golden_report(*dir_, copc, p));
}

}  // namespace
}  // namespace ferlo
