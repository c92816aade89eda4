// The building grid (sums, plane fit, flat groups) and the overhang grid: their geometry,
// memory refusals, the flatness rule at its edges, the groups, and the batched adds against
// one point at a time for several worker counts.
#include "building/building.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "base/pool.hpp"
#include "support/test_support.hpp"

namespace ferlo {
namespace {

BuildingCell cell_of(const std::vector<Xyz>& pts) {
  auto g = new_building_grid(0, 0, 0, 0.5, 0.5, 1, 1);
  EXPECT_TRUE(g.ok()) << g.error();
  for (const Xyz& p : pts) add_point_to_building_grid(*g, p.x, p.y, p.z);
  EXPECT_EQ(g->cells.size(), 1u);
  return g->cells[0];
}

TEST(BuildingGrid, GeometryAndRefusals) {
  auto g = new_building_grid(10, 20, 3, 14, 20.5, 0.5, 4);
  ASSERT_TRUE(g.ok()) << g.error();
  EXPECT_EQ(g->cols, 9u);  // floor(4 / 0.5) + 1: a point on the far edge has a column
  EXPECT_EQ(g->rows, 2u);
  add_point_to_building_grid(*g, 14, 20.5, 4);
  EXPECT_EQ(g->cells[1 * 9 + 8].count, 1u);
  EXPECT_EQ(g->cells[1 * 9 + 8].sz, 1.0);
  add_point_to_building_grid(*g, 9.999, 20.2, 4);  // outside: ignored
  add_point_to_building_grid(*g, std::nan(""), 20.2, 4);
  uint64_t total = 0;
  for (const BuildingCell& c : g->cells) total += c.count;
  EXPECT_EQ(total, 1u);

  EXPECT_EQ(new_building_grid(0, 0, 0, 1, 1, 0, 4).error(),
            "building cell size must be positive, not 0");
  EXPECT_EQ(new_building_grid(0, 0, 0, 1, 1, std::nan(""), 4).error(),
            "building cell size must be positive, not NaN");
  EXPECT_EQ(new_building_grid(2, 0, 0, 1, 1, 1, 4).error(), "empty or inverted bounds");
  // 80 bytes a cell: 800 bytes hold 10 cells.
  EXPECT_TRUE(new_building_grid(0, 0, 0, 4, 1, 1, 8e-7).ok());
  EXPECT_EQ(new_building_grid(0, 0, 0, 5, 1, 1, 8e-7).error(),
            "a 6 x 2 building grid is too large (limit 10 cells); use a coarser cell size");
  EXPECT_EQ(new_building_grid(0, 0, 0, 1e300, 1e300, 1e-300, 4).error(),
            "a more than 18446744073709551615 x more than 18446744073709551615 building grid is "
            "too large (limit "
            "50000000 cells); use a coarser cell size");
}

TEST(BuildingGrid, FlatnessOfOneCell) {
  // Three points are never flat, however flat they lie; four on a sloping roof are.
  EXPECT_FALSE(building_cell_is_flat(cell_of({{0.1, 0.1, 5}, {0.4, 0.1, 5}, {0.1, 0.4, 5}}), 1));
  const std::vector<Xyz> roof = {
      {0.1, 0.1, 5.1}, {0.4, 0.1, 5.1}, {0.1, 0.4, 5.4}, {0.4, 0.4, 5.4}};
  EXPECT_TRUE(building_cell_is_flat(cell_of(roof), 0.001));
  // A wall: four or more points on one vertical plane, or on one vertical line.
  EXPECT_FALSE(building_cell_is_flat(
      cell_of({{0.2, 0.1, 1}, {0.2, 0.3, 2}, {0.2, 0.2, 7}, {0.2, 0.4, 3}, {0.2, 0.1, 4}}), 10));
  EXPECT_FALSE(building_cell_is_flat(
      cell_of({{0.3, 0.3, 1}, {0.3, 0.3, 2}, {0.3, 0.3, 4}, {0.3, 0.3, 8}}), 10));
  // Rough: one point 0.4 off a plane of four.
  std::vector<Xyz> rough = roof;
  rough.push_back({0.25, 0.25, 5.25 + 0.4});
  const BuildingCell r = cell_of(rough);
  EXPECT_FALSE(building_cell_is_flat(r, 0.1));
  EXPECT_TRUE(building_cell_is_flat(r, 0.2));
  // Flatness 0 keeps only points that fit exactly (dyadic heights leave no rounding).
  const std::vector<Xyz> exact = {
      {0, 0, 1}, {0.5, 0, 1.5}, {0, 0.5, 1.25}, {0.5, 0.5, 1.75}, {0.25, 0.25, 1.375}};
  EXPECT_TRUE(building_cell_is_flat(cell_of(exact), 0));
  EXPECT_FALSE(building_cell_is_flat(r, 0));
}

// A grid of 1 m cells with four coplanar points in each listed cell.
BuildingGrid roof_cells(uint64_t cols, uint64_t rows, const std::vector<std::pair<int, int>>& at) {
  auto g = new_building_grid(0, 0, 0, static_cast<double>(cols) - 0.5,
                             static_cast<double>(rows) - 0.5, 1, 1);
  EXPECT_TRUE(g.ok());
  for (auto [c, r] : at) {
    for (double dx : {0.2, 0.7}) {
      for (double dy : {0.2, 0.7}) add_point_to_building_grid(*g, c + dx, r + dy, 10);
    }
  }
  return std::move(g).value();
}

TEST(BuildingGrid, GroupsLargeEnoughAreBuildings) {
  std::vector<std::pair<int, int>> nine, ten;
  for (int i = 0; i < 9; ++i) nine.push_back({1 + i % 3, 1 + i / 3});
  ten = nine;
  ten.push_back({4, 1});
  BuildingMask m9 = detect_buildings(roof_cells(8, 8, nine), 0.15, 10);
  for (uint8_t v : m9.mask) EXPECT_EQ(v, 0);
  BuildingMask m10 = detect_buildings(roof_cells(8, 8, ten), 0.15, 10);
  size_t set = 0;
  for (uint8_t v : m10.mask) set += v;
  EXPECT_EQ(set, 10u);
  EXPECT_TRUE(is_building_at(m10, 4.5, 1.5));
  EXPECT_FALSE(is_building_at(m10, 5.5, 1.5));
  EXPECT_FALSE(is_building_at(m10, -0.5, 1.5));
  EXPECT_FALSE(is_building_at(m10, 100, 1.5));
  // Two groups of 6 touching only at a corner stay apart: neither reaches 10 m2.
  std::vector<std::pair<int, int>> corner;
  for (int i = 0; i < 6; ++i) corner.push_back({i % 3, i / 3});
  for (int i = 0; i < 6; ++i) corner.push_back({3 + i % 3, 2 + i / 3});
  BuildingMask mc = detect_buildings(roof_cells(8, 8, corner), 0.15, 10);
  for (uint8_t v : mc.mask) EXPECT_EQ(v, 0);
  // Cells of 0.5 m count a quarter of a square metre each.
  EXPECT_EQ(mc.cell, 1.0);
  EXPECT_EQ(mc.cols, 8u);
}

TEST(BuildingGrid, BatchesGiveTheSameSumsForAnyWorkerCount) {
  std::vector<Xyz> pts;
  for (uint64_t i = 0; i < 300000; ++i) {
    const uint64_t m = test::mix64(i);
    pts.push_back({static_cast<double>(m % 50000) / 997.0,
                   static_cast<double>((m >> 20) % 40000) / 811.0,
                   static_cast<double>((m >> 40) % 1000) / 37.0});
  }
  auto one = new_building_grid(0, 0, 0, 50, 49, 0.7, 1);
  ASSERT_TRUE(one.ok());
  for (const Xyz& p : pts) add_point_to_building_grid(*one, p.x, p.y, p.z);
  for (unsigned workers : {1u, 3u, 8u}) {
    rebuild_pool_for_tests(workers);
    auto g = new_building_grid(0, 0, 0, 50, 49, 0.7, 1);
    add_points_to_building_grid(*g, pts.data(), pts.size());
    ASSERT_EQ(g->cells.size(), one->cells.size());
    for (size_t i = 0; i < g->cells.size(); ++i) {
      const BuildingCell &a = g->cells[i], &b = one->cells[i];
      ASSERT_EQ(a.count, b.count);
      const double x[9] = {a.sx, a.sy, a.sz, a.sxx, a.sxy, a.sxz, a.syy, a.syz, a.szz};
      const double y[9] = {b.sx, b.sy, b.sz, b.sxx, b.sxy, b.sxz, b.syy, b.syz, b.szz};
      ASSERT_EQ(std::memcmp(x, y, sizeof x), 0) << workers << " workers, cell " << i;
    }
  }
  rebuild_pool_for_tests(0);
}

TEST(OverhangGrid, CeilingHighestAndCover) {
  OverhangSettings s{1.0, 1, 1e-6};  // 1000 bytes: 250 cells
  auto g = new_overhang_grid(0, 0, 9, 24, s);
  ASSERT_TRUE(g.ok()) << g.error();
  EXPECT_EQ(g->cols, 10u);
  EXPECT_EQ(g->rows, 25u);
  EXPECT_EQ(
      new_overhang_grid(0, 0, 9, 25, s).error(),
      "the overhang grid would be 10 x 26 cells of 1, about 0.0 GB, over the                  "
      "0.000001 GB ceiling.\nUse a larger overhang cell, or raise its memory ceiling.");
  // Inverted bounds give one column or row.
  auto inverted = new_overhang_grid(5, 5, 1, 9, s);
  ASSERT_TRUE(inverted.ok());
  EXPECT_EQ(inverted->cols, 1u);
  EXPECT_EQ(inverted->rows, 5u);

  OverhangGrid& o = *g;
  overhang_grid_add_point(o, 4.5, 4.5, 3.0);
  overhang_grid_add_point(o, 4.5, 4.5, 2.0);  // lower: the higher stays
  overhang_grid_add_point(o, 4.5, 4.5, std::nan(""));
  EXPECT_EQ(o.highest[4 * 10 + 4], 3.0f);
  overhang_grid_add_point(o, -0.1, 4.5, 9.0);  // outside
  overhang_grid_add_point(o, 10.0, 4.5, 9.0);
  for (size_t i = 0; i < o.highest.size(); ++i) {
    if (i != 44) {
      EXPECT_EQ(o.highest[i], -std::numeric_limits<float>::infinity());
    }
  }
  // Covered in the cell and the eight beside it; a value equal to the height does not cover.
  EXPECT_TRUE(overhang_covers(o, 4.5, 4.5, 2.9f));
  EXPECT_TRUE(overhang_covers(o, 3.1, 5.9, 2.9f));
  EXPECT_FALSE(overhang_covers(o, 2.9, 4.5, 2.9f));
  EXPECT_FALSE(overhang_covers(o, 4.5, 4.5, 3.0f));
  EXPECT_FALSE(overhang_covers(o, 4.5, -0.5, 0.0f));
  // A cell nothing reached stays at -inf and covers nothing, whatever the height.
  EXPECT_FALSE(overhang_covers(o, 8.5, 20.5, -1e30f));
  // Batched, with heights in z, for several worker counts: the same grid.
  std::vector<Xyz> pts;
  for (uint64_t i = 0; i < 200000; ++i) {
    const uint64_t m = test::mix64(i + 5);
    pts.push_back({static_cast<double>(m % 1000) / 100.0 - 0.3,
                   static_cast<double>((m >> 20) % 2600) / 100.0,
                   static_cast<double>((m >> 40) % 5000) / 97.0 - 10});
  }
  auto seq = new_overhang_grid(0, 0, 9, 24, s);
  for (const Xyz& p : pts) overhang_grid_add_point(*seq, p.x, p.y, p.z);
  for (unsigned workers : {1u, 8u}) {
    rebuild_pool_for_tests(workers);
    auto b = new_overhang_grid(0, 0, 9, 24, s);
    overhang_grid_add_points(*b, pts.data(), pts.size());
    EXPECT_EQ(b->highest, seq->highest);
  }
  rebuild_pool_for_tests(0);
}

}  // namespace
}  // namespace ferlo
