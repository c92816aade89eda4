// The progressive TIN: its checks and failures, the seeds, the acceptance rule of a round,
// the round limit and progress, the surface it leaves (heights, the fill outside the network
// and the slope allowance).
#include "ptd/ptd.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "ptd/delaunay.hpp"
#include "support/test_support.hpp"

namespace ferlo {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TinSettings tin(double structure = 20, double angle = 8, double distance = 0.5,
                uint32_t rounds = 60) {
  return TinSettings{structure, angle, distance, rounds};
}

// A grid of cols x rows nodes of `res` at the origin, every node empty.
TinGrid empty_grid(uint64_t cols, uint64_t rows, double res = 1) {
  TinGrid g;
  g.cols = cols;
  g.rows = rows;
  g.resolution = res;
  g.z.assign(static_cast<size_t>(cols * rows), kNaN);
  return g;
}

void put(TinGrid& g, uint64_t c, uint64_t r, double z) { g.z[r * g.cols + c] = z; }

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

TEST(Ptd, RefusesBadSettingsAndTooFewPoints) {
  TinGrid g = empty_grid(30, 30);
  for (size_t i = 0; i < g.z.size(); ++i) g.z[i] = 1;
  auto r = ptd_ground(g, tin(20, 90), 0.1);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "iteration angle must be between 0 and 90 degrees, not 90");
  EXPECT_TRUE(ptd_ground(g, tin(20, 89.9), 0.1).ok());
  EXPECT_EQ(ptd_ground(g, tin(0), 0.1).error(), "structure size must be positive, not 0");
  EXPECT_EQ(ptd_ground(g, tin(20, 8, 0.5, 0), 0.1).error(), "iterations must be at least 1");

  TinGrid two = empty_grid(30, 30);
  put(two, 3, 3, 1);
  put(two, 20, 9, 1);
  EXPECT_EQ(ptd_ground(two, tin(), 0.1).error(),
            "fewer than three points to build a ground surface from");
  put(two, 5, 15, 1);
  // Three points, but one 20 m block holds two of them.
  EXPECT_EQ(ptd_ground(two, tin(), 0.1).error(),
            "only 2 blocks of 20 m hold any point; use a smaller structure size");
  // One block holds them all; the blocks are in the unit of the grid's X and Y.
  EXPECT_EQ(ptd_ground(two, tin(5000), 0.1, {}, "foot").error(),
            "only 1 block of 5000 foot holds any point; use a smaller structure size");
  EXPECT_EQ(ptd_ground(two, tin(20), 0.1, {}, "US survey foot").error(),
            "only 2 blocks of 20 US survey foot hold any point; use a smaller structure size");
}

TEST(Ptd, ThreeSeedsOnOneRowAreCollinear) {
  TinGrid g = empty_grid(40, 10);
  for (uint64_t c : {2, 17, 33}) put(g, c, 4, 0);
  auto r = ptd_ground(g, tin(10), 0.1);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "the ground points are all in a line; nothing to build a surface from");
}

TEST(Ptd, SeedsAreTheFirstLowestNodeOfEachBlock) {
  TinGrid g = empty_grid(7, 5, 2);
  // Structure 6 at 2 m: blocks of 3 x 3 nodes, 3 across and 2 up.
  put(g, 2, 0, 5);
  put(g, 1, 1, 3);  // lowest of block 0, with (0, 2) as low: the first in index order stays
  put(g, 0, 2, 3);
  put(g, 4, 0, 9);
  put(g, 6, 4, 1);
  put(g, 6, 3, 1);
  EXPECT_EQ(ptd_seeds(g, 6), (std::vector<uint64_t>{8, 4, 27}));
  // A structure under half the resolution still makes blocks of one node: every node a seed.
  EXPECT_EQ(ptd_seeds(g, 0.9), (std::vector<uint64_t>{2, 4, 8, 14, 27, 34}));
  EXPECT_EQ(ptd_seeds(g, 1e-300).size(), 6u);
}

// One triangle of seeds (0, 0) at -10, (10, 0) and (0, 10) at 0 in 5-node blocks, with one
// more node inside it.
TinGrid triangle_with(uint64_t c, uint64_t r, double z) {
  TinGrid g = empty_grid(11, 11);
  put(g, 0, 0, -10);
  put(g, 10, 0, 0);
  put(g, 0, 10, 0);
  put(g, c, r, z);
  return g;
}

TEST(Ptd, ANodeBelowItsTrianglesPlaneIsGroundHoweverFar) {
  // The plane through the seeds is z = -10 + c + r: -8 at (1, 1).
  for (auto [z, ground] : {std::pair{-9.0, true}, {-9.99, true}, {-7.6, true}, {-7.0, false}}) {
    auto s = ptd_ground(triangle_with(1, 1, z), tin(5), 0.1);
    ASSERT_TRUE(s.ok()) << s.error();
    ASSERT_TRUE(s->tin_stats);
    EXPECT_EQ(s->tin_stats->seeds, 3u);
    EXPECT_EQ(s->tin_stats->ground_nodes, ground ? 4u : 3u) << z;
  }
  // Within the distance of the plane, but steeper than the angle toward the nearest corner.
  auto steep = ptd_ground(triangle_with(1, 1, -7.6), tin(5, 2), 0.1);
  EXPECT_EQ(steep->tin_stats->ground_nodes, 3u);
}

TEST(Ptd, ANodeOnASharedEdgeJoinsWhenEitherTriangleTakesIt) {
  // Seeds A (0, 4), B (5, 0), C (10, 4) flat at 0, D (5, 12) at 8: the network splits along
  // AC, and a node 0.6 above the middle of AC is 0.6 above ABC's plane (over the distance) but
  // only 0.42 from ACD's, which slopes at 45 degrees.
  TinGrid g = empty_grid(11, 13);
  put(g, 0, 4, 0);
  put(g, 5, 0, 0);
  put(g, 10, 4, 0);
  put(g, 5, 12, 8);
  const std::vector<GridPoint> corners = {{0, 4}, {5, 0}, {10, 4}, {5, 12}};
  ASSERT_EQ(delaunay_triangles(corners).size(), 2u);
  put(g, 5, 4, 0.6);  // in B's 5-node block, above B: not a seed
  auto s = ptd_ground(g, tin(5), 0.1);
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(s->tin_stats->seeds, 4u);
  EXPECT_EQ(s->tin_stats->ground_nodes, 5u);
  // Without the slope it is too far above the one plane it lies on.
  put(g, 5, 12, 0);
  EXPECT_EQ(ptd_ground(g, tin(5), 0.1)->tin_stats->ground_nodes, 4u);
}

TEST(Ptd, AFlatCloudIsGroundInOneRound) {
  TinGrid g = empty_grid(64, 48, 0.5);
  g.origin_x = 1000;
  g.origin_y = 2000;
  for (size_t i = 0; i < g.z.size(); ++i) g.z[i] = 12.25;
  for (size_t i = 0; i < g.z.size(); i += 7) g.z[i] = kNaN;  // some nodes hold no point
  auto s = ptd_ground(g, tin(10), 0.1);
  ASSERT_TRUE(s.ok()) << s.error();
  const TinStats& st = *s->tin_stats;
  EXPECT_EQ(st.nodes_with_points, filled_nodes(g.z));
  EXPECT_EQ(st.rounds, 2u);
  EXPECT_TRUE(st.converged);
  EXPECT_EQ(s->allowance.size(), g.z.size());
  for (size_t i = 0; i < g.z.size(); ++i) {
    ASSERT_EQ(s->allowance[i], 0.0f);
    ASSERT_EQ(s->heights[i], -12.25) << i;
  }
  EXPECT_TRUE(s->settled);
  EXPECT_EQ(s->resting_fraction, 1.0);
  EXPECT_EQ(s->iterations, 0u);
  EXPECT_EQ(s->threshold, 0.1);
  EXPECT_EQ(s->origin_x, 1000);
  EXPECT_EQ(s->resolution, 0.5);
  EXPECT_EQ(cloth_height_at(*s, 1010.3, 2011.7), 12.25);
}

TEST(Ptd, TheRoundLimitStopsGrowthUnconverged) {
  // A gentle slope with bumps of a few millimetres: all ground, but only a network of every
  // node follows the bumps.
  TinGrid g = empty_grid(41, 41);
  for (size_t i = 0; i < g.z.size(); ++i) {
    g.z[i] = 0.01 * static_cast<double>(i % 41) + 0.001 * static_cast<double>((i * 7) % 3);
  }
  auto one = ptd_ground(g, tin(10, 8, 0.5, 1), 0.1);
  ASSERT_TRUE(one.ok()) << one.error();
  EXPECT_EQ(one->tin_stats->rounds, 1u);
  EXPECT_FALSE(one->tin_stats->converged);
  EXPECT_GT(one->tin_stats->ground_nodes, one->tin_stats->seeds);
  auto all = ptd_ground(g, tin(10), 0.1);
  EXPECT_TRUE(all->tin_stats->converged);
  // Nodes accepted in a round that ended at the limit count, but are no corners: the surface
  // is the seeds' network, so it differs from the grown one.
  EXPECT_FALSE(same_bits(one->heights, all->heights));
}

TEST(Ptd, ProgressReportsRoundsOnOnePassAndCancels) {
  std::vector<std::pair<uint64_t, uint64_t>> calls;
  PtdProgress p{[&](uint64_t d, uint64_t t) {
                  calls.push_back({d, t});
                  return true;
                },
                1000, 3};
  EXPECT_TRUE(ptd_progress(p, 1));
  EXPECT_TRUE(ptd_progress(p, 59));
  EXPECT_TRUE(ptd_progress(p, 60));
  EXPECT_TRUE(ptd_progress(p, 4000000000u));
  EXPECT_EQ(calls, (std::vector<std::pair<uint64_t, uint64_t>>{
                       {16, 3000}, {983, 3000}, {1000, 3000}, {1000, 3000}}));
  EXPECT_TRUE(ptd_progress(PtdProgress{}, 5));
  // No overflow in the product before the division.
  calls.clear();
  PtdProgress big{p.callback, UINT64_MAX / 2, 2};
  ptd_progress(big, 30);
  EXPECT_EQ(calls.back(), (std::pair<uint64_t, uint64_t>{UINT64_MAX / 4, UINT64_MAX - 1}));

  TinGrid g = empty_grid(41, 41);
  for (size_t i = 0; i < g.z.size(); ++i) g.z[i] = 0.01 * static_cast<double>(i % 41);
  int rounds = 0;
  PtdProgress cancel{[&](uint64_t, uint64_t) { return ++rounds < 1; }, 10, 2};
  auto r = ptd_ground(g, tin(10), 0.1, cancel);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "cancelled");
  EXPECT_EQ(rounds, 1);
}

// The fill as first described: repeated passes over a snapshot, at most rows + cols.
void reference_fill(std::vector<double>& h, uint64_t cols, uint64_t rows) {
  for (uint64_t pass = 0; pass < rows + cols; ++pass) {
    bool missing = false;
    for (double v : h) missing = missing || std::isnan(v);
    if (!missing) return;
    const std::vector<double> snap = h;
    for (uint64_t r = 0; r < rows; ++r) {
      for (uint64_t c = 0; c < cols; ++c) {
        if (!std::isnan(snap[r * cols + c])) continue;
        double sum = 0;
        int n = 0;
        auto take = [&](uint64_t j) {
          if (std::isnan(snap[j])) return;
          sum += snap[j];
          ++n;
        };
        if (r > 0) take((r - 1) * cols + c);
        if (r + 1 < rows) take((r + 1) * cols + c);
        if (c > 0) take(r * cols + c - 1);
        if (c + 1 < cols) take(r * cols + c + 1);
        if (n > 0) h[r * cols + c] = sum / n;
      }
    }
  }
}

TEST(Ptd, FillOutsideTheNetworkMatchesRepeatedSnapshotPasses) {
  struct Case {
    uint64_t cols, rows;
    int keep_in_100;
  };
  for (const Case k : {Case{1, 1, 100}, Case{9, 1, 20}, Case{1, 12, 20}, Case{37, 23, 3},
                       Case{50, 50, 1}, Case{64, 40, 30}}) {
    std::vector<double> h(k.cols * k.rows, kNaN);
    for (size_t i = 0; i < h.size(); ++i) {
      if (static_cast<int>(test::mix64(i * 31 + k.cols) % 100) < k.keep_in_100) {
        h[i] = static_cast<double>(test::mix64(i) % 1000) / 7.0;
      }
    }
    std::vector<double> ref = h;
    reference_fill(ref, k.cols, k.rows);
    fill_outside_network(h, k.cols, k.rows);
    EXPECT_TRUE(same_bits(h, ref)) << k.cols << " x " << k.rows;
  }
  // One known node in a corner: the heights spread along the diagonal, the longest way
  // through the grid (each pass of the snapshot form reaches one step further).
  const uint64_t n = 200;
  std::vector<double> corner(n * n, kNaN);
  corner[0] = 4.5;
  corner[n * n - 3] = -2.25;
  std::vector<double> ref = corner;
  fill_outside_network(corner, n, n);
  reference_fill(ref, n, n);
  EXPECT_TRUE(same_bits(corner, ref));
  for (double v : corner) ASSERT_FALSE(std::isnan(v));
  // Nothing to spread from: left as it is.
  std::vector<double> none(20, kNaN);
  fill_outside_network(none, 5, 4);
  for (double v : none) EXPECT_TRUE(std::isnan(v));
}

TEST(Ptd, ASlopeWidensTheGroundBandUpward) {
  // A plane rising 0.5 m a node: every node is ground, the gradient is 0.5 everywhere (one-
  // sided at the edges), and the allowance (0.5 - threshold) / 2.
  TinGrid g = empty_grid(30, 20);
  for (uint64_t r = 0; r < g.rows; ++r) {
    for (uint64_t c = 0; c < g.cols; ++c) put(g, c, r, 0.5 * static_cast<double>(c));
  }
  // Blocks of one node: every node is a seed, a corner of the network.
  auto s = ptd_ground(g, tin(1), 0.1);
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(s->tin_stats->seeds, 600u);
  EXPECT_EQ(s->tin_stats->ground_nodes, 600u);
  for (uint64_t r = 0; r < g.rows; ++r) {
    for (uint64_t c = 0; c < g.cols; ++c) {
      const size_t i = r * g.cols + c;
      ASSERT_EQ(s->allowance[i], 0.2f);
      ASSERT_EQ(s->heights[i], -(0.5 * static_cast<double>(c) + static_cast<double>(0.2f)));
    }
  }
  // The band runs from the threshold below the plane to the slope over one node above it.
  EXPECT_TRUE(is_near_cloth(*s, 10, 10, 5 - 0.09));
  EXPECT_FALSE(is_near_cloth(*s, 10, 10, 5 - 0.11));
  EXPECT_TRUE(is_near_cloth(*s, 10, 10, 5 + 0.49));
  EXPECT_FALSE(is_near_cloth(*s, 10, 10, 5 + 0.51));
}

TEST(Ptd, TheSameGridGivesTheSameSurface) {
  TinGrid g = empty_grid(120, 90, 1);
  for (size_t i = 0; i < g.z.size(); ++i) {
    const uint64_t m = test::mix64(i);
    if (m % 5 == 0) continue;
    g.z[i] = static_cast<double>(i % 120) * 0.05 +
             static_cast<double>(m % 1000) / 1000.0 * (m % 17 == 0 ? 8.0 : 0.3);
  }
  auto a = ptd_ground(g, tin(10), 0.1);
  auto b = ptd_ground(g, tin(10), 0.1);
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_TRUE(same_bits(a->heights, b->heights));
  EXPECT_EQ(std::memcmp(a->allowance.data(), b->allowance.data(), a->allowance.size() * 4), 0);
  EXPECT_EQ(a->tin_stats->ground_nodes, b->tin_stats->ground_nodes);
  EXPECT_GT(a->tin_stats->rounds, 2u);
}

}  // namespace
}  // namespace ferlo
