// suggest on a generated cloud and a copy with disagreements planted in three tiles, one of
// them with a class of 32 or more; and the refusals of pairs that are not one cloud.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>

#include "assess/assess.hpp"
#include "assess/pair_fixture.hpp"
#include "base/pool.hpp"
#include "base/text.hpp"
#include "lasio/layout.hpp"
#include "support/test_support.hpp"

namespace ferlo {
namespace {

using test::Cloud;
using test::Tile;

constexpr double kTile = 40;

// Changes the class of the first `n` records of `tile` (in file order) whose class in `a`
// passes `which`; the number changed.
size_t plant(const Cloud& a, Cloud& b, const Tile& tile, size_t n, bool (*which)(uint8_t),
             uint8_t to) {
  size_t done = 0;
  const uint8_t f = a.header.point_format;
  for (size_t i = 0; i < a.count() && done < n; ++i) {
    if (!which(test::class_of(a.record(i), f)) || !(test::tile_of(a, i, kTile) == tile)) continue;
    test::set_class_of(b.record(i), f, to);
    ++done;
  }
  return done;
}

bool is_ground(uint8_t c) { return c == 2; }
bool is_not_ground(uint8_t c) { return c != 2; }

// The rows of the list whose heading starts with `heading`, split into their words.
std::vector<std::vector<std::string>> rows_after(const std::string& report,
                                                 const std::string& heading) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(report.substr(report.find(heading)));
  std::string line;
  std::getline(in, line);  // the heading
  std::getline(in, line);  // the columns
  while (std::getline(in, line) && !line.empty()) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string s; words >> s;) w.push_back(s);
    rows.push_back(w);
  }
  return rows;
}

struct Planted {
  Tile tile;
  size_t only_first = 0, only_second = 0;
};

class SuggestPair : public ::testing::Test {
 protected:
  void SetUp() override {
    rebuild_pool_for_tests(8);
    // More than one batch of a million records, and three batches of the pair's half million.
    test::generate_classified(first_, 1'200'000, 6);
    a_ = test::read_cloud(first_);
    b_ = a_;
    // Tiles met in the last batch, the first and the second.
    t1_.tile = test::tile_of(a_, 1'100'000, kTile);
    t2_.tile = test::tile_of(a_, 400'000, kTile);
    t3_.tile = test::tile_of(a_, 700'000, kTile);
    ASSERT_FALSE(t1_.tile == t2_.tile || t1_.tile == t3_.tile || t2_.tile == t3_.tile);
    t1_.only_first = plant(a_, b_, t1_.tile, 300, is_ground, 1);
    t1_.only_second = plant(a_, b_, t1_.tile, 200, is_not_ground, 2);
    t2_.only_first = plant(a_, b_, t2_.tile, 40, is_ground, 1);
    t2_.only_second = plant(a_, b_, t2_.tile, 10, is_not_ground, 2);
    // Class 34 has the low five bits of class 2, but the second file's set does not list it.
    t3_.only_first = plant(a_, b_, t3_.tile, 120, is_ground, 34);
    ASSERT_EQ(t1_.only_first + t1_.only_second + t2_.only_first + t2_.only_second + t3_.only_first,
              300u + 200 + 40 + 10 + 120);
    test::write_cloud(second_, b_);
  }

  size_t points_in(const Tile& t) const {
    size_t n = 0;
    for (size_t i = 0; i < a_.count(); ++i) n += test::tile_of(a_, i, kTile) == t;
    return n;
  }

  void expect_row(const std::vector<std::string>& row, const Planted& p) const {
    ASSERT_EQ(row.size(), 7u);
    // Centres at the file's own precision.
    EXPECT_EQ(row[0], fixed_decimal(test::tile_centre_x(a_, p.tile, kTile),
                                    scale_decimals(a_.header.transforms.x_scale)));
    EXPECT_EQ(row[1], fixed_decimal(test::tile_centre_y(a_, p.tile, kTile),
                                    scale_decimals(a_.header.transforms.y_scale)));
    EXPECT_EQ(row[2], std::to_string(points_in(p.tile)));
    EXPECT_EQ(row[3], std::to_string(p.only_first));
    EXPECT_EQ(row[4], std::to_string(p.only_second));
  }

  test::TempDir dir_;
  std::string first_ = dir_.file("a.laz");
  std::string second_ = dir_.file("b.las");
  Cloud a_, b_;
  Planted t1_, t2_, t3_;
};

TEST_F(SuggestPair, ThePlantedTilesComeFirstWithTheirCounts) {
  auto r = assess_suggest(first_, second_, {{2}, {2}}, kTile, 4);
  ASSERT_TRUE(r.ok()) << r.error();
  const std::string& report = *r;
  size_t ground = 0;
  for (size_t i = 0; i < a_.count(); ++i) ground += test::class_of(a_.record(i), 6) == 2;
  const size_t only_first = 300 + 40 + 120, only_second = 200 + 10;
  const size_t both = ground - only_first;
  const size_t neither = a_.count() - both - only_first - only_second;
  const auto pct = [&](size_t n) { return format("{:.1f}%", n * 100.0 / a_.count()); };
  EXPECT_EQ(report.substr(0, report.find("(agreement")),
            format("first file calls ground: 2 (ground)\nsecond file calls ground: 2 (ground)\n"
                   "\nover all 1200000 points\n"
                   "  both call ground      {:>12}  ({})\n"
                   "  both call not ground  {:>12}  ({})\n"
                   "  only the first        {:>12}  ({})  ground in the first, not the second\n"
                   "  only the second       {:>12}  ({})  ground in the second, not the first\n",
                   both, pct(both), neither, pct(neither), only_first, pct(only_first), only_second,
                   pct(only_second)));
  // The planted tiles first, most differing first, then tiles that do not differ; only they
  // are among the steepest that differ at all.
  const auto most = rows_after(report, "40 m tiles where they differ most (centres):");
  ASSERT_EQ(most.size(), 4u) << report;
  expect_row(most[0], t1_);
  expect_row(most[1], t3_);
  expect_row(most[2], t2_);
  EXPECT_EQ(most[3][3] + most[3][4], "00") << report;
  const auto steep = rows_after(report, "the steepest tiles");
  ASSERT_EQ(steep.size(), 3u) << report;
  for (size_t i = 1; i < steep.size(); ++i) {
    EXPECT_GE(std::stod(steep[i - 1][6]), std::stod(steep[i][6])) << report;
  }
  EXPECT_TRUE(report.ends_with("ferlo assess prepare A B --out DIR --patch NAME:E:N\n"));
}

TEST_F(SuggestPair, AClassOfThirtyTwoOrMoreIsGroundOnlyWhenItsSetListsIt) {
  // Listing 34 in the second set makes the third tile agree.
  auto r = assess_suggest(first_, second_, {{2}, {2, 34}}, kTile, 12);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_NE(r->find("second file calls ground: 2 (ground), 34 (reserved)\n"), std::string::npos);
  const auto most = rows_after(*r, "40 m tiles where they differ most");
  ASSERT_EQ(most.size(), 12u) << *r;
  expect_row(most[0], t1_);
  expect_row(most[1], t2_);
  EXPECT_EQ(most[2][3] + most[2][4], "00") << *r;
  EXPECT_EQ(rows_after(*r, "the steepest tiles").size(), 2u) << *r;
  // Listing 34 in the first set changes nothing: the first file holds no class 34.
  auto again = assess_suggest(first_, second_, {{2, 34}, {2}}, kTile, 1);
  ASSERT_TRUE(again.ok()) << again.error();
  const auto one = rows_after(*again, "40 m tiles where they differ most");
  ASSERT_EQ(one.size(), 1u) << "the count limits each list";
  expect_row(one[0], t1_);
}

TEST_F(SuggestPair, MovedAndMissingPointsAreRefusedWithTheirTexts) {
  // One point moved in the second batch: the position counts through the whole file.
  Cloud moved = a_;
  uint8_t* rec = moved.record(750'000);
  write_i32(rec + 8, read_i32(rec + 8) + 50);  // 0.5 m up
  const std::string moved_path = dir_.file("moved.laz");
  test::write_cloud(moved_path, moved);
  auto m = assess_suggest(first_, moved_path, {{2}, {2}}, kTile, 12);
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error(),
            "point 750001 is not at the same place in the two files (off by 0.5000 m).\nThey "
            "must hold the same points in the same order.");
  // One point fewer.
  const std::string short_path = dir_.file("short.las");
  test::write_cloud(short_path, a_.header, a_.records.data(), a_.count() - 1);
  auto s = assess_suggest(first_, short_path, {{2}, {2}}, kTile, 12);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), format("the two files do not hold the same points: {} has 1200000 and {} "
                              "has 1199999.\nThey must be two classifications of one file, "
                              "point for point.",
                              first_, short_path));
  // prepare reads the pair with the same checks, and leaves no folder behind.
  const std::string out = dir_.file("made/here");
  auto p = assess_prepare(first_, moved_path, {{2}, {2}}, {{"p", 661100, 1521100, 40}}, out);
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error(), m.error());
  EXPECT_FALSE(std::filesystem::exists(dir_.file("made")));
}

TEST(Suggest, PositionsWithinAScaleStepAgreeAndBeyondItDoNot) {
  test::TempDir dir;
  const std::string a = dir.file("a.las");
  test::generate_classified(a, 20'000, 3);
  Cloud c = test::read_cloud(a);
  struct Case {
    int32_t steps;
    bool refused;
  };
  for (const Case k : {Case{1, false}, Case{-1, false}, Case{2, true}}) {
    SCOPED_TRACE(k.steps);
    Cloud moved = c;
    uint8_t* rec = moved.record(16);
    write_i32(rec, read_i32(rec) + k.steps);
    const std::string path = dir.file("moved" + std::to_string(k.steps) + ".las");
    test::write_cloud(path, moved);
    auto r = assess_suggest(a, path, {{2}, {2}}, 40, 12);
    ASSERT_EQ(!r.ok(), k.refused);
    if (k.refused) {
      EXPECT_EQ(r.error(),
                "point 17 is not at the same place in the two files (off by 0.0200 m).\nThey "
                "must hold the same points in the same order.");
    }
  }
}

TEST(Suggest, ATileBelowFiveMetresIsRefusedBeforeAnyFileIsOpened) {
  for (const double tile : {4.99, double(INFINITY), double(NAN), -40.0}) {
    auto r = assess_suggest("/no/such/a.las", "/no/such/b.las", {{2}, {2}}, tile, 12);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), format("a tile must be at least 5 m, not {}", tile));
  }
  auto opened = assess_suggest("/no/such/a.las", "/no/such/b.las", {{2}, {2}}, 5, 12);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().rfind("/no/such/a.las: ", 0), 0u) << opened.error();
}

}  // namespace
}  // namespace ferlo
