// The report of a thin run, line by line.
#include "thin/report.hpp"

#include <gtest/gtest.h>

#include "base/text.hpp"
#include "support/test_support.hpp"
#include "thin/thin_fixture.hpp"

namespace ferlo::thin {
namespace {

// Everything before the took line, and checks that the took line ends the report.
std::string before_took(const std::string& report) {
  // The search includes the padding that follows the label, so this text has to change together
  // with the column width of the report.
  const size_t at = report.find("  took            ");
  // EXPECT rather than ASSERT, because gtest's fatal checks need a function returning void. If the
  // line is missing, at is npos and substr below returns the whole report, so the caller's
  // comparison still shows everything.
  EXPECT_NE(at, std::string::npos) << report;
  // The first newline after the took label must be the last character, which rules out both a line
  // after it and a missing final newline.
  EXPECT_EQ(report.find('\n', at), report.size() - 1) << report;
  // The elapsed time differs from run to run, so it is cut off to let callers compare the rest
  // exactly.
  return report.substr(0, at);
}

TEST(ThinReport, AByDensityRunThatKeepsAQuarter) {
  // 250 clusters of 4 points, 10 m apart: by density keeps the first of each.
  std::vector<test::Pt> pts;
  for (int c = 0; c < 250; ++c) {
    // The fourth point of a cluster is 0.3 m in x and 0.15 m in y from the first, about 0.34 m,
    // and at the same height, so it falls within the 1 m and 0.5 m limits. The next cluster starts
    // 9.7 m further on, so no cluster removes points of another: 250 of 1000 stay.
    for (int k = 0; k < 4; ++k) pts.push_back({c * 10.0 + k * 0.1, 5 + k * 0.05, 2});
  }
  test::TempDir dir;
  test::write_cloud(dir.file("in.las"), pts, {.point_format = 6});
  ThinParams p;
  p.method = ByDensity{1, 0.5};
  const std::string out = dir.file("out.las");
  // The whole text is compared, so a new, moved or reworded line anywhere before the took line
  // fails here.
  EXPECT_EQ(before_took(test::thin_ok(dir.file("in.las"), out, p)),
            "wrote " + out +
                "\n"
                "  method          by density -- drop a point within 1 m horizontally and 0.5 m "
                "vertically of a kept one\n"
                "  keep            the first point in each neighbourhood\n"
                "  from class      any\n"
                "  points read     1000\n"
                "  kept            250  (25.0%)\n"
                "  deleted         750  (75.0%)\n"
                "  points written  250\n"
                "  index           0.0 MB\n");
}

// A header with nothing but bounds, a square of the given side and 10 high. That extent and the
// cell size determine how many cells a grid index covers, and so the index size the report prints.
LasHeader header_over(double side) {
  LasHeader h;
  h.bounds = Bounds{0, side, 0, side, 0, 10};
  return h;
}

TEST(ThinReport, LinesForEachActionFilterAndStructure) {
  ThinParams p;
  p.method = Grid2D{1};
  p.from_class = std::vector<uint8_t>{2, 6};
  p.keep_others = true;
  p.thinned = Reclassify{7};
  // A side of 999 with 1 m cells gives columns 0 to 999, so 1000 x 1000 cells. At one bit each
  // that is 125,000 bytes, printed as 0.1 MB.
  auto index = make_thin_index(p, header_over(999), 4'000'000'000);
  ASSERT_TRUE(index.ok()) << index.error();
  // The counts have to agree with each other: 10 kept and 20 thinned make the 30 considered, and
  // 970 others bring it to 1000 read. Kept and moved are shares of the 30 considered (33.3% and
  // 66.7%), while the other classes are a share of the whole file (97.0%).
  ThinCounters c{.points_read = 1000,
                 .considered = 30,
                 .kept = 10,
                 .thinned_written = 20,
                 .others_copied = 970,
                 .others_left_out = 0,
                 .written = 1000};
  EXPECT_EQ(before_took(print_thin_report("o.laz", p, &*index, nullptr, c, false, 1.5)),
            "wrote o.laz\n"
            "  method          2D grid, 1 m cells\n"
            "  keep            the first point in each neighbourhood\n"
            "  from class      2 (ground), 6 (building)\n"
            "                  others copied through untouched\n"
            "  points read     1000\n"
            "  considered      30 in the selected classes\n"
            "  kept            10  (33.3%)\n"
            "  moved to 7      20  (66.7%), not deleted\n"
            "  other classes   970 copied through  (97.0% of the file)\n"
            "  points written  1000\n"
            "                  only 0.0% smaller than the input: the classes you\n"
            "                  thinned are 3.0% of the file, and the rest was copied\n"
            "                  through. Use \"keep only these classes\" to leave it out.\n"
            "  index           0.1 MB\n");

  // Nothing matched: copied through, and said so; left out, and not said.
  p.thinned = Withhold{};
  // Assigning a fresh value also resets the counters not named here, so considered and kept go
  // back to zero. The percentages must then print as 0.0% although there is nothing to divide by.
  c = {.points_read = 500, .others_copied = 500, .written = 500};
  // The true argument brings out the format line checked below; the other calls pass false and do
  // not expect it.
  const std::string copied = print_thin_report("o.laz", p, &*index, nullptr, c, true, 0);
  EXPECT_NE(copied.find("  considered      0 in the selected classes\n"
                        "                  NOTHING MATCHED -- the output is a copy of the input.\n"
                        "                  Check the classes with `ferlo info`; an unclassified\n"
                        "                  cloud has every point in class 0.\n"
                        "  kept            0  (0.0%)\n"
                        "  withheld        0  (0.0%), not deleted -- most readers skip them\n"),
            std::string::npos)
      << copied;
  EXPECT_NE(copied.find("  format          written as LAS 1.4, because the input was older\n"
                        "                  and only 1.4 can record more than 5 returns\n"),
            std::string::npos);
  p.keep_others = false;
  // With the others left out and nothing selected, the output is empty, so calling it a copy of
  // the input would be false.
  c = {.points_read = 500, .others_left_out = 500};
  const std::string left = print_thin_report("o.laz", p, &*index, nullptr, c, false, 0);
  EXPECT_EQ(left.find("NOTHING MATCHED"), std::string::npos) << left;
  EXPECT_NE(left.find("                  others left out of the output\n"), std::string::npos);
  EXPECT_NE(left.find("  other classes   500 left out  (100.0% of the file)\n"
                      "  points written  0\n"),
            std::string::npos)
      << left;
  // Half the file or more gone: no note.
  p.keep_others = true;
  // 10 kept and 40 copied make 50 written out of 100, exactly half, which pins the boundary of the
  // note. The format line also contains "only ", so this search works only with that flag false.
  c = {.points_read = 100, .considered = 60, .kept = 10, .others_copied = 40, .written = 50};
  EXPECT_EQ(print_thin_report("o.laz", p, &*index, nullptr, c, false, 0).find("only "),
            std::string::npos);
}

TEST(ThinReport, GroupingAndIndexLines) {
  const double inf = std::numeric_limits<double>::infinity();
  ThinParams p;
  p.method = Grid2D{0.5};
  p.keep = Keep::Lowest;
  // An infinite height turns each cell into a column, and the report then gives two dimensions
  // instead of three.
  const CellPick columns({0.5, inf}, Keep::Lowest, 1234, {});
  const std::string two = print_thin_report("o.laz", p, nullptr, &columns, {}, false, 0);
  EXPECT_NE(two.find("  keep            the lowest point in each cell\n"
                     "                  grouped into columns of 0.500 x 0.500 m\n"
                     "                  read twice: a cell has to be complete before its\n"
                     "                  lowest or central point is known\n"
                     "  from class      any\n"),
            std::string::npos)
      << two;
  // The size grows with the number of cells, at about 40 bytes each: 1234 cells come to some 49 kB
  // and round to 0.0 MB, while the 100,000 below give 4.0 MB.
  EXPECT_NE(two.find("  index           0.0 MB for 1234 cells\n"), std::string::npos) << two;

  p.method = Grid3D{0.25};
  p.keep = Keep::Highest;
  const CellPick cubes({0.25, 0.25}, Keep::Highest, 100000, {});
  const std::string three = print_thin_report("o.laz", p, nullptr, &cubes, {}, false, 0);
  EXPECT_NE(three.find("  keep            the highest point in each cell\n"
                       "                  grouped into cells of 0.250 x 0.250 x 0.250 m\n"),
            std::string::npos)
      << three;
  EXPECT_NE(three.find("  index           4.0 MB for 100000 cells\n"), std::string::npos);

  p.method = ByOrder{10};
  p.keep = Keep::First;
  auto order = make_thin_index(p, {}, 1);
  ASSERT_TRUE(order.ok());
  const std::string by_order = print_thin_report("o.laz", p, &*order, nullptr, {}, false, 0);
  EXPECT_NE(by_order.find("  method          by order, keeping 1 in 10\n"), std::string::npos);
  // An index is passed here too, so the missing line comes from thinning by order, not from a null
  // pointer.
  EXPECT_EQ(by_order.find("  index"), std::string::npos) << by_order;

  p.method = Grid3D{2};
  // 1999 / 2 is 999.5, so cells 0 to 999 each way, and a height of 10 touches layers 0 to 5. The
  // resulting 93,750 words of 8 bytes are 750,000 bytes, printed as 0.8 MB.
  auto cube_map = make_thin_index(p, header_over(1999), 1);
  ASSERT_TRUE(cube_map.ok());
  // 1000 x 1000 x 6 cells: 93,750 words.
  EXPECT_NE(print_thin_report("o.laz", p, &*cube_map, nullptr, {}, false, 0)
                .find("  method          3D grid, 2 m cells\n"),
            std::string::npos);
  EXPECT_NE(print_thin_report("o.laz", p, &*cube_map, nullptr, {}, false, 0)
                .find("  index           0.8 MB\n"),
            std::string::npos);
}

// Distances and cells are in the cloud's own units: named where they are not metres, the
// vertical ones by the unit of the heights.
TEST(ThinReport, DistancesAndCellsNameTheCloudsUnit) {
  const double inf = std::numeric_limits<double>::infinity();
  const CoordinateUnits feet{"foot", "foot"};
  // The horizontal unit comes first, then the vertical one; an absent unit prints as m. When the
  // two differ, the report names each beside its own sizes instead of once at the end.
  const CoordinateUnits mixed{std::nullopt, "US survey foot"};
  const CoordinateUnits degrees{"degree", std::nullopt};
  const CellPick columns({5, inf}, Keep::Lowest, 10, {});
  // The height differs from the 2 of the Grid3D rows that use it, which shows that the grouping
  // line takes its sizes from the pick and not from the method.
  const CellPick cubes({2, 0.5}, Keep::Highest, 10, {});
  // A row without a pick looks for the method line, and a row with one looks for the grouping
  // line.
  const struct {
    ThinMethod method;
    CoordinateUnits units;
    const CellPick* pick;
    std::string line;
  } cases[] = {
      {Grid2D{5}, feet, nullptr, "  method          2D grid, 5 foot cells\n"},
      {Grid2D{5}, {}, nullptr, "  method          2D grid, 5 m cells\n"},
      {Grid2D{0.0001}, degrees, nullptr, "  method          2D grid, 0.0001 degree cells\n"},
      {Grid3D{2}, feet, nullptr, "  method          3D grid, 2 foot cells\n"},
      {Grid3D{2}, mixed, nullptr, "  method          3D grid, 2 m cells (2 US survey foot in Z)\n"},
      {ByDensity{1, 0.5}, mixed, nullptr,
       "  method          by density -- drop a point within 1 m horizontally and 0.5 US survey "
       "foot vertically of a kept one\n"},
      {ByDensity{1, 0.5}, feet, nullptr,
       "  method          by density -- drop a point within 1 foot horizontally and 0.5 foot "
       "vertically of a kept one\n"},
      {Grid2D{5}, feet, &columns, "                  grouped into columns of 5.000 x 5.000 foot\n"},
      {Grid3D{2}, feet, &cubes,
       "                  grouped into cells of 2.000 x 2.000 x 0.500 foot\n"},
      {Grid3D{2}, mixed, &cubes,
       "                  grouped into cells of 2.000 x 2.000 m x 0.500 US survey foot\n"},
  };
  for (const auto& c : cases) {
    ThinParams p;
    p.method = c.method;
    p.keep = c.pick ? Keep::Lowest : Keep::First;
    // Declared outside the block below because the report call takes a pointer to it; made is gone
    // by then, so its value is moved here.
    std::optional<ThinIndex> index;
    if (!c.pick) {
      // The side is kept at 1 because of the 0.0001 degree row, which already needs about 10,000
      // cells each way.
      auto made = make_thin_index(p, header_over(1), 4'000'000'000);
      ASSERT_TRUE(made.ok()) << made.error();
      index.emplace(std::move(*made));
    }
    const std::string r =
        print_thin_report("o.laz", p, index ? &*index : nullptr, c.pick, {}, false, 0, c.units);
    // The wanted line is printed with the report, since nothing else tells which row failed.
    EXPECT_NE(r.find(c.line), std::string::npos) << c.line << "\n" << r;
  }
}

}  // namespace
}  // namespace ferlo::thin
