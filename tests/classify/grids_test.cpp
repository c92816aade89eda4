// The first-pass grids: geometry and refusals, offering points, despiking.
#include "classify/grids.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "base/pool.hpp"
#include "support/test_support.hpp"

namespace ferlo {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

std::string raster_error(double min_x, double min_y, double max_x, double max_y, double res,
                         uint64_t limit) {
  auto r = new_cloth_raster(min_x, min_y, max_x, max_y, res, limit);
  return r.ok() ? "(accepted)" : r.error();
}

std::string tin_error(double min_x, double min_y, double max_x, double max_y, double res,
                      uint64_t limit) {
  auto g = new_tin_grid(min_x, min_y, max_x, max_y, res, limit);
  return g.ok() ? "(accepted)" : g.error();
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(NewClothRaster, LaysTheGridOverTheBoundsWithSpareNodes) {
  auto r = new_cloth_raster(100, 200, 110.5, 203, 0.5, 1000);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->cols, 21u + 4u);
  EXPECT_EQ(r->rows, 6u + 4u);
  EXPECT_EQ(r->origin_x, 99.0);
  EXPECT_EQ(r->origin_y, 199.0);
  EXPECT_EQ(r->resolution, 0.5);
  EXPECT_EQ(r->z.size(), 250u);
  EXPECT_EQ(r->nearest_d2.size(), 250u);
  EXPECT_TRUE(std::isnan(r->z[0]));
  EXPECT_EQ(r->nearest_d2[0], kInf);
  EXPECT_EQ(r->min_z, kInf);
  // Every point inside the bounds has its nearest node inside the grid: the far corner's
  // nearest node is at least one node in from the edge.
  cloth_raster_add_point(*r, 110.5, 203, 1);
  EXPECT_FALSE(std::isnan(r->z[(6 + 2) * 25 + 21 + 2]));
  // Bounds of zero extent: one node and the spares.
  auto flat = new_tin_grid(5, 5, 5, 5, 1, 16);
  ASSERT_TRUE(flat.ok()) << flat.error();
  EXPECT_EQ(flat->cols, 4u);
  EXPECT_EQ(flat->rows, 4u);
}

TEST(NewClothRaster, RefusesBadResolutionsAndBounds) {
  EXPECT_EQ(raster_error(0, 0, 1, 1, 0, 100), "cloth resolution must be positive, not 0");
  EXPECT_EQ(raster_error(0, 0, 1, 1, -1, 100), "cloth resolution must be positive, not -1");
  EXPECT_EQ(raster_error(0, 0, 1, 1, kInf, 100), "cloth resolution must be positive, not inf");
  EXPECT_EQ(tin_error(0, 0, 1, 1, kNaN, 100), "cloth resolution must be positive, not NaN");
  EXPECT_EQ(raster_error(2, 0, 1, 1, 1, 100), "empty or inverted bounds");
  EXPECT_EQ(tin_error(0, 2, 1, 1, 1, 100), "empty or inverted bounds");
  EXPECT_EQ(raster_error(kNaN, 0, 1, 1, 1, 100), "empty or inverted bounds");
  EXPECT_EQ(tin_error(0, 0, 1, kNaN, 1, 100), "empty or inverted bounds");
  // The resolution is judged before the bounds.
  EXPECT_EQ(raster_error(kNaN, 0, 1, 1, 0, 100), "cloth resolution must be positive, not 0");
}

TEST(NewClothRaster, RefusesAGridOverItsLimitBeforeTakingMemory) {
  // 10 x 10 nodes against limits just above and below.
  EXPECT_EQ(raster_error(0, 0, 6, 6, 1, 100), "(accepted)");
  EXPECT_EQ(raster_error(0, 0, 6, 6, 1, 99),
            "a 10 x 10 cloth is too large (limit 99 cells); use a coarser cloth resolution");
  EXPECT_EQ(tin_error(0, 0, 6, 6, 1, 99),
            "a 10 x 10 grid is too large (limit 99 cells); use a coarser cloth resolution");
  EXPECT_EQ(raster_error(0, 0, 6, 6, 1, 0),
            "a 10 x 10 cloth is too large (limit 0 cells); use a coarser cloth resolution");
  // Enormous ranges saturate the counts instead of wrapping them; their product overflows
  // and is refused whatever the limit.
  EXPECT_EQ(
      raster_error(-1e300, 0, 1e300, 1, 1, kMax),
      "a more than 18446744073709551615 x 5 cloth is too large (limit 18446744073709551615 cells); "
      "use a coarser cloth resolution");
  EXPECT_EQ(
      tin_error(-kInf, -kInf, kInf, kInf, 1, kMax),
      "a more than 18446744073709551615 x more than 18446744073709551615 grid is too large (limit "
      "18446744073709551615 cells); use a coarser cloth resolution");
  EXPECT_EQ(tin_error(0, 0, 1e6, 1e6, 1e-300, 166666666),
            "a more than 18446744073709551615 x more than 18446744073709551615 grid is too large "
            "(limit 166666666 "
            "cells); use a coarser cloth resolution");
  // 2^32 x 2^32 nodes multiply to exactly 2^64: one more than fits.
  EXPECT_EQ(tin_error(0, 0, 4294967292, 4294967292, 1, kMax),
            "a 4294967296 x 4294967296 grid is too large (limit 18446744073709551615 cells); use "
            "a coarser cloth resolution");
}

TEST(NewClothRaster, RefusesAClothOfMoreNodesThan32BitIndicesCanNumber) {
  // 65536 x 65536 nodes are 2^32: within a limit of 300 GB, beyond the cloth's node numbers.
  const std::string text =
      "a 65536 x 65536 cloth has more nodes than the 4294967295 a cloth can number; use a "
      "coarser cloth resolution";
  EXPECT_EQ(raster_error(0, 0, 65532, 65532, 1, kMax), text);
  EXPECT_EQ(raster_error(0, 0, 65532, 65532, 1, surface_node_limit(1e6)), text);
  // The memory limit is judged first.
  EXPECT_EQ(raster_error(0, 0, 65532, 65532, 1, surface_node_limit(12)),
            "a 65536 x 65536 cloth is too large (limit 166666666 cells); use a coarser cloth "
            "resolution");
}

// A ceiling far above the machine's memory lets the grid through its limit; the memory the
// system cannot give is a refusal, not a crash.
TEST(NewTinGrid, MemoryTheSystemCannotGiveIsARefusal) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer ends the process on an allocation this large";
#else
  // 200,000 x 200,000 nodes of 8 bytes: 320 GB.
  auto t = new_tin_grid(0, 0, 199'990, 199'990, 1.0, kMax);
  ASSERT_FALSE(t.ok());
  EXPECT_NE(t.error().find("there is not that much memory; use a coarser cloth resolution"),
            std::string::npos)
      << t.error();
#endif
}

TEST(SurfaceNodeLimit, TruncatesTheQuotientWithSaturation) {
  EXPECT_EQ(surface_node_limit(12), 166666666u);
  EXPECT_EQ(surface_node_limit(72e-9), 1u);
  EXPECT_EQ(surface_node_limit(71e-9), 0u);
  EXPECT_EQ(surface_node_limit(0), 0u);
  EXPECT_EQ(surface_node_limit(-5), 0u);
  EXPECT_EQ(surface_node_limit(kNaN), 0u);
  EXPECT_EQ(surface_node_limit(1e300), kMax);
  EXPECT_EQ(surface_node_limit(kInf), kMax);
}

TEST(ClothRasterAddPoint, KeepsTheNearestPointOfEachNode) {
  auto r = new_cloth_raster(0, 0, 10, 10, 1, 1000);
  ASSERT_TRUE(r.ok());
  const uint64_t cols = r->cols;
  auto node = [&](uint64_t c, uint64_t rr) { return static_cast<size_t>(rr * cols + c); };
  // Halfway between columns 3 and 4 of the grid (x = 1.5): the higher one takes it.
  cloth_raster_add_point(*r, 1.5, 0, 7);
  EXPECT_EQ(r->z[node(4, 2)], 7);
  EXPECT_TRUE(std::isnan(r->z[node(3, 2)]));
  EXPECT_EQ(r->nearest_d2[node(4, 2)], 0.25);
  // A point as near from the other side does not replace the first; a nearer one does.
  cloth_raster_add_point(*r, 1.7, 0.4, 8);  // 0.5 from the node too
  EXPECT_EQ(r->z[node(4, 2)], 7);
  cloth_raster_add_point(*r, 2.1, 0.1, 9);
  EXPECT_EQ(r->z[node(4, 2)], 9);
  // A point far outside the bounds lowers min_z and touches no node.
  const std::vector<double> before = r->z;
  cloth_raster_add_point(*r, -1000, 5, -50);
  cloth_raster_add_point(*r, 5, 1e30, -60);
  EXPECT_TRUE(same_bits(r->z, before));
  EXPECT_EQ(r->min_z, -60);
  // NaN coordinates reach no node; a NaN height never lowers min_z.
  cloth_raster_add_point(*r, kNaN, 5, 1);
  cloth_raster_add_point(*r, 5, kNaN, 1);
  cloth_raster_add_point(*r, 5, 5, kNaN);
  EXPECT_EQ(r->min_z, -60);
  EXPECT_TRUE(std::isnan(r->z[node(7, 7)]));  // the NaN height leaves the node empty
  EXPECT_EQ(filled_nodes(r->z), 1u);
}

TEST(TinGridAddPoint, KeepsTheLowestPointOfEachNode) {
  auto g = new_tin_grid(0, 0, 10, 10, 1, 1000);
  ASSERT_TRUE(g.ok());
  const size_t at = static_cast<size_t>(5 * g->cols + 5);  // the node of (3, 3)
  tin_grid_add_point(*g, 3.4, 3.4, 5);
  tin_grid_add_point(*g, 3.0, 3.0, 6);  // nearer, but higher
  EXPECT_EQ(g->z[at], 5);
  tin_grid_add_point(*g, 2.6, 3.4, 4);  // farther, but lower
  EXPECT_EQ(g->z[at], 4);
  tin_grid_add_point(*g, 2.6, 3.4, kNaN);
  EXPECT_EQ(g->z[at], 4);
  tin_grid_add_point(*g, -3, 3, -100);  // outside: ignored
  EXPECT_EQ(filled_nodes(g->z), 1u);
}

// Points in a few dense clusters, with ties (duplicates), points outside the grid, NaN
// coordinates and heights, and signed zeros: everything whose order could show.
std::vector<Xyz> awkward_points(size_t n, uint64_t seed) {
  std::vector<Xyz> pts;
  pts.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const uint64_t h = test::mix64(seed + i);
    const double x = static_cast<double>(h % 4000) / 10.0 - 20;  // some beyond the bounds
    const double y = static_cast<double>((h >> 12) % 3000) / 10.0;
    const double z = static_cast<double>((h >> 24) % 2001) / 100.0 - 10;
    switch ((h >> 40) % 16) {
      case 0:
        pts.push_back({x, y, kNaN});
        break;
      case 1:
        pts.push_back({kNaN, y, z});
        break;
      case 2:
        pts.push_back({x, y, (h >> 50) % 2 ? 0.0 : -0.0});
        break;
      case 3:
        if (!pts.empty()) {
          pts.push_back({pts.back().x, pts.back().y, z});  // same spot, another height
          break;
        }
        [[fallthrough]];
      default:
        pts.push_back({x, y, z});
    }
  }
  return pts;
}

TEST(AddPoints, GivesTheSameGridAsOnePointAtATimeForAnyWorkerCount) {
  const std::vector<Xyz> pts = awkward_points(300000, 11);  // several slices and bands
  auto one_by_one = new_cloth_raster(0, 0, 360, 290, 0.7, 1u << 20);
  auto tin_one = new_tin_grid(0, 0, 360, 290, 0.7, 1u << 20);
  ASSERT_TRUE(one_by_one.ok() && tin_one.ok());
  for (const Xyz& p : pts) {
    cloth_raster_add_point(*one_by_one, p.x, p.y, p.z);
    tin_grid_add_point(*tin_one, p.x, p.y, p.z);
  }
  ASSERT_GT(filled_nodes(one_by_one->z), 100000u);
  for (unsigned workers : {1u, 3u, 8u}) {
    rebuild_pool_for_tests(workers);
    auto batched = new_cloth_raster(0, 0, 360, 290, 0.7, 1u << 20);
    auto tin = new_tin_grid(0, 0, 360, 290, 0.7, 1u << 20);
    ASSERT_TRUE(batched.ok() && tin.ok());
    // In two calls of uneven size, as batches of a file would come.
    cloth_raster_add_points(*batched, pts.data(), 123457);
    cloth_raster_add_points(*batched, pts.data() + 123457, pts.size() - 123457);
    tin_grid_add_points(*tin, pts.data(), 70001);
    tin_grid_add_points(*tin, pts.data() + 70001, pts.size() - 70001);
    EXPECT_TRUE(same_bits(batched->z, one_by_one->z)) << workers;
    EXPECT_TRUE(same_bits(batched->nearest_d2, one_by_one->nearest_d2)) << workers;
    EXPECT_TRUE(same_bits(batched->min_z, one_by_one->min_z)) << workers;
    EXPECT_TRUE(same_bits(tin->z, tin_one->z)) << workers;
  }
  rebuild_pool_for_tests(0);
}

// The window a first pass fills while it measures its points becomes, bit for bit, the grid
// laid over the final bounds beforehand and given the same points, for points that come
// strip by strip (so the window grows), in calls of uneven size, with any worker count; and
// it becomes no grid where that grid's nodes stand elsewhere or it would exceed its limit.
TEST(SurfaceWindow, BecomesTheGridOverTheBoundsItIsGiven) {
  std::vector<Xyz> pts = awkward_points(300000, 5);
  std::stable_sort(pts.begin(), pts.end(), [](const Xyz& a, const Xyz& b) { return a.y < b.y; });
  Bounds e{kInf, -kInf, kInf, -kInf, kInf, -kInf};
  for (const Xyz& p : pts) {
    if (!std::isnan(p.x)) e.min_x = std::min(e.min_x, p.x), e.max_x = std::max(e.max_x, p.x);
    e.min_y = std::min(e.min_y, p.y), e.max_y = std::max(e.max_y, p.y);
    if (!std::isnan(p.z)) e.min_z = std::min(e.min_z, p.z), e.max_z = std::max(e.max_z, p.z);
  }
  const double res = 0.7;
  auto grid_nodes = [&](const Bounds& b) {
    return (static_cast<uint64_t>(std::floor((b.max_x - b.min_x) / res)) + 4) *
           (static_cast<uint64_t>(std::floor((b.max_y - b.min_y) / res)) + 4);
  };
  auto with = [&](auto edit) {
    Bounds b = e;
    edit(b);
    return b;
  };
  struct Case {
    const char* name;
    Bounds header;
    uint64_t limit;
    bool holds;
  };
  const Case cases[] = {
      {"a true header", e, 1u << 22, true},
      // No room for a window larger than the grid itself: it grows exactly as needed.
      {"a true header at the limit", e, grid_nodes(e), true},
      {"a header that claims 10,000 km north", with([](Bounds& b) { b.max_y = 1e7; }), 1u << 22,
       true},
      {"a header that claims too little", with([](Bounds& b) { b.max_x = 100, b.max_y = 150; }),
       1u << 22, true},
      {"points below the header's minimum", with([](Bounds& b) { b.min_x = 0; }), 1u << 22, false},
      {"a minimum below the points", with([](Bounds& b) { b.min_y = -5; }), 1u << 22, false},
      {"over the limit", e, grid_nodes(e) / 2, false},
  };
  for (const bool tin : {false, true}) {
    for (const unsigned workers : {1u, 8u}) {
      rebuild_pool_for_tests(workers);
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (tin ? ", TIN" : ", cloth") + ", " +
                     std::to_string(workers) + " workers");
        SurfaceWindow window(tin, c.header, res, c.limit);
        const size_t cuts[] = {0, 70001, 193458, pts.size()};
        for (size_t k = 0; k + 1 < std::size(cuts); ++k) {
          window.add_points(pts.data() + cuts[k], cuts[k + 1] - cuts[k]);
        }
        ASSERT_TRUE(window.any_point());
        EXPECT_EQ(window.extent(), e);
        ASSERT_EQ(window.holds_grid_over(e), c.holds);
        if (!c.holds) continue;
        auto made = window.into_grid(e);
        ASSERT_TRUE(made.ok()) << made.error();
        if (tin) {
          auto direct = new_tin_grid(e.min_x, e.min_y, e.max_x, e.max_y, res, c.limit);
          ASSERT_TRUE(direct.ok());
          for (size_t k = 0; k + 1 < std::size(cuts); ++k) {
            tin_grid_add_points(*direct, pts.data() + cuts[k], cuts[k + 1] - cuts[k]);
          }
          const TinGrid& got = std::get<TinGrid>(*made);
          EXPECT_EQ(got.cols, direct->cols);
          EXPECT_EQ(got.rows, direct->rows);
          EXPECT_TRUE(same_bits(got.origin_x, direct->origin_x));
          EXPECT_TRUE(same_bits(got.origin_y, direct->origin_y));
          EXPECT_TRUE(same_bits(got.z, direct->z));
        } else {
          auto direct = new_cloth_raster(e.min_x, e.min_y, e.max_x, e.max_y, res, c.limit);
          ASSERT_TRUE(direct.ok());
          for (size_t k = 0; k + 1 < std::size(cuts); ++k) {
            cloth_raster_add_points(*direct, pts.data() + cuts[k], cuts[k + 1] - cuts[k]);
          }
          ASSERT_GT(filled_nodes(direct->z), 100000u);
          const ClothRaster& got = std::get<ClothRaster>(*made);
          EXPECT_EQ(got.cols, direct->cols);
          EXPECT_EQ(got.rows, direct->rows);
          EXPECT_TRUE(same_bits(got.origin_x, direct->origin_x));
          EXPECT_TRUE(same_bits(got.origin_y, direct->origin_y));
          EXPECT_TRUE(same_bits(got.z, direct->z));
          EXPECT_TRUE(same_bits(got.nearest_d2, direct->nearest_d2));
          EXPECT_TRUE(same_bits(got.min_z, direct->min_z));
        }
      }
    }
  }
  rebuild_pool_for_tests(0);
  // Over the limit, the grid laid anew is refused as well, with its own text.
  EXPECT_NE(raster_error(e.min_x, e.min_y, e.max_x, e.max_y, res, grid_nodes(e) / 2)
                .find(" cloth is too large (limit "),
            std::string::npos);
}

// A raster of rows x cols nodes at resolution 1 with the given heights (NaN: empty).
ClothRaster raster_of(uint64_t cols, uint64_t rows, const std::vector<double>& z) {
  auto r = new_cloth_raster(0, 0, static_cast<double>(cols) - 4, static_cast<double>(rows) - 4, 1,
                            1u << 30);
  EXPECT_TRUE(r.ok());
  r->z = z;
  for (size_t i = 0; i < z.size(); ++i) {
    if (!std::isnan(z[i])) r->nearest_d2[i] = 0.125;
  }
  r->min_z = -3;
  return std::move(r).value();
}

TEST(Despike, LiftsOnlyLonePitsAgainstTheHeightsBeforeDespiking) {
  const double n = kNaN;
  // 5 x 4 nodes. (1, 1) lies 1 below all its neighbours; (3, 1) has one neighbour only;
  // (1, 2) and (2, 2) are two adjacent pits.
  // clang-format off
  std::vector<double> z = {
      10, 10, 10,  n, n,
      10,  9, 10,  n, 0,
      10,  8, 8.2, 10, n,
      10, 10, 10, 10, n};
  // clang-format on
  ClothRaster r = raster_of(5, 4, z);
  const std::vector<double> d2 = r.nearest_d2;
  EXPECT_EQ(despike_cloth_raster(r, 0.5), 2u);
  // (1, 1): its two lowest neighbours are the pits as they were, 8 and 8.2, and
  // 8.2 - 0.5 > 9 fails: it stays. (1, 2): lowest 8.2, second 9, and 9 - 0.5 > 8: lifted
  // to 8.2. (2, 2) sees (1, 2) still at 8: lowest 8, second 9: lifted to 8.
  EXPECT_EQ(r.z[1 * 5 + 1], 9);
  EXPECT_EQ(r.z[2 * 5 + 1], 8.2);
  EXPECT_EQ(r.z[2 * 5 + 2], 8);
  EXPECT_EQ(r.z[1 * 5 + 4], 0);  // a single neighbour is never enough
  EXPECT_TRUE(same_bits(r.nearest_d2, d2));
  EXPECT_EQ(r.min_z, -3);
}

TEST(Despike, TakesTheLowestNeighbourAndCountsAnEqualLowestAsSecond) {
  const double n = kNaN;
  // (1, 1) lies 1 m below its neighbours, whose lowest two are both 10.
  // clang-format off
  ClothRaster r = raster_of(4, 4, {
      11, 12, 13, n,
      10,  9, 14, n,
      10, 15, 16, n,
       n,  n,  n, n});
  // clang-format on
  EXPECT_EQ(despike_cloth_raster(r, 0.5), 1u);
  EXPECT_EQ(r.z[5], 10);
  // Exactly at the depth it stays: 10 - 1 > 9 is false.
  r.z[5] = 9;
  EXPECT_EQ(despike_cloth_raster(r, 1), 0u);
  TinGrid g;
  g.cols = 4;
  g.rows = 4;
  g.z = {11, 12, 13, n, 10, 9, 14, n, 10, 15, 16, n, n, n, n, n};
  EXPECT_EQ(despike_tin_grid(g, 0.5), 1u);
  EXPECT_EQ(g.z[5], 10);
}

TEST(Despike, DoesNotDependOnTheWorkerCount) {
  const uint64_t cols = 700, rows = 500;
  std::vector<double> z(static_cast<size_t>(cols * rows));
  for (size_t i = 0; i < z.size(); ++i) {
    const uint64_t h = test::mix64(i);
    z[i] =
        h % 7 == 0 ? kNaN : static_cast<double>(h % 1000) / 100.0 - ((h >> 20) % 50 == 0 ? 8 : 0);
  }
  rebuild_pool_for_tests(1);
  ClothRaster one = raster_of(cols, rows, z);
  const uint64_t lifted = despike_cloth_raster(one, 3);
  EXPECT_GT(lifted, 1000u);
  rebuild_pool_for_tests(8);
  ClothRaster many = raster_of(cols, rows, z);
  EXPECT_EQ(despike_cloth_raster(many, 3), lifted);
  EXPECT_TRUE(same_bits(many.z, one.z));
  rebuild_pool_for_tests(0);
}

}  // namespace
}  // namespace ferlo
