// The cloth simulation: its checks, terrain rules, steps and slope step, held to a literal
// node-by-node transcription of the rules, for any worker count.
#include "csf/csf.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <optional>
#include <vector>

#include "base/pool.hpp"
#include "csf/scene_cloud.hpp"
#include "support/test_support.hpp"

namespace ferlo {
namespace {

// Builds rasters by hand, by formula or from generated clouds, feeds them to the cloth code and
// checks its errors, terrain, positions and move figures. reference_csf chains reference_terrain,
// the step loop and, when asked, reference_slope, and expect_same_surface compares the whole run;
// terrain and slope are also compared alone. Raster heights stand upright, while terrain and cloth
// positions are negated: ground at 12.5 becomes -12.5 and the cloth sinks onto it from above. Sums
// of doubles depend on their order, so the reference loops must keep their visiting order and the
// form of their expressions.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The threshold is fixed at 0.1 here; tests that need another one overwrite the field on the
// returned value.
CsfSettings settings(Scene scene = Scene::Relief, uint32_t iterations = 500, bool slope = false,
                     double pull = 0.0845) {
  return CsfSettings{0.1, pull, iterations, scene, slope};
}

// A raster of cols x rows nodes of 1 m at the origin with the given heights (NaN: empty).
ClothRaster raster_of(uint64_t cols, uint64_t rows, std::vector<double> z) {
  ClothRaster r;
  r.cols = cols;
  r.rows = rows;
  r.resolution = 1;
  r.z = std::move(z);
  // Filled nodes get a squared distance of 0, as if a point lay exactly on them, and empty ones
  // keep infinity. min_z covers filled nodes only, so it stays infinite when every height is NaN.
  r.nearest_d2.assign(r.z.size(), kInf);
  r.min_z = kInf;
  for (size_t i = 0; i < r.z.size(); ++i) {
    if (std::isnan(r.z[i])) continue;
    r.nearest_d2[i] = 0;
    r.min_z = std::min(r.min_z, r.z[i]);
  }
  return r;
}

// Compares representations, not values: 0.0 and -0.0 differ here although == holds, and two NaNs
// with the same bits match although == fails.
bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// ---- The rules as written, one node at a time, with nothing shared with the code under test.

bool inside(int64_t c, int64_t r, const ClothRaster& g) {
  return c >= 0 && r >= 0 && c < static_cast<int64_t>(g.cols) && r < static_cast<int64_t>(g.rows);
}

// Each node takes the first source that has a value: its own height, the nearest filled node to
// the right in its row, the nearest to the left, then, for a row with no point, the nearest at a
// lower row number in its column, the nearest at a higher one, and last the breadth-first map. The
// isnan(v) test in every loop is what keeps an earlier source from being overwritten. With no
// filled node at all the result stays NaN.
std::vector<double> reference_terrain(const ClothRaster& g) {
  const auto cols = static_cast<int64_t>(g.cols), rows = static_cast<int64_t>(g.rows);
  auto z = [&](int64_t c, int64_t r) { return g.z[static_cast<size_t>(r * cols + c)]; };
  std::vector<double> map;  // the breadth-first map, on first need
  std::vector<double> t(g.z.size(), kNaN);
  for (int64_t r = 0; r < rows; ++r) {
    for (int64_t c = 0; c < cols; ++c) {
      double v = kNaN;
      if (!std::isnan(z(c, r))) v = -z(c, r);
      for (int64_t k = c + 1; std::isnan(v) && k < cols; ++k) {
        if (!std::isnan(z(k, r))) v = -z(k, r);
      }
      for (int64_t k = c - 1; std::isnan(v) && k >= 0; --k) {
        if (!std::isnan(z(k, r))) v = -z(k, r);
      }
      bool row_empty = true;
      for (int64_t k = 0; k < cols; ++k) row_empty = row_empty && std::isnan(z(k, r));
      if (row_empty) {
        for (int64_t k = r - 1; std::isnan(v) && k >= 0; --k) {
          if (!std::isnan(z(c, k))) v = -z(c, k);
        }
        for (int64_t k = r + 1; std::isnan(v) && k < rows; ++k) {
          if (!std::isnan(z(c, k))) v = -z(c, k);
        }
      }
      if (std::isnan(v)) {
        // Reached only where both the node's row and its column have no point. The map is the same
        // for every such node, so it is built once and kept.
        if (map.empty()) {
          map.assign(g.z.size(), kNaN);
          std::deque<int64_t> queue;
          for (int64_t i = 0; i < cols * rows; ++i) {
            // All filled nodes enter the queue before any spreading, in row order, so they spread
            // side by side, one ring at a time. A node equally far from two sources takes the
            // value of whichever reaches it first in queue order.
            if (std::isnan(g.z[static_cast<size_t>(i)])) continue;
            map[static_cast<size_t>(i)] = -g.z[static_cast<size_t>(i)];
            queue.push_back(i);
          }
          while (!queue.empty()) {
            const int64_t i = queue.front();
            queue.pop_front();
            for (const StencilOffset& s : kStencil) {
              const int64_t nc = i % cols + s.dc, nr = i / cols + s.dr;
              if (!inside(nc, nr, g)) continue;
              const auto j = static_cast<size_t>(nr * cols + nc);
              // A value in the map also marks the node as reached, so the first value to arrive is
              // final and no node is queued twice.
              if (!std::isnan(map[j])) continue;
              map[j] = map[static_cast<size_t>(i)];
              queue.push_back(static_cast<int64_t>(j));
            }
          }
        }
        v = map[static_cast<size_t>(r * cols + c)];
      }
      t[static_cast<size_t>(r * cols + c)] = v;
    }
  }
  return t;
}

// Works one connected patch of movable nodes at a time: gathers its members, pins those beside
// fixed cloth on nearly level terrain, then spreads the pinning inward from them. Pinning puts a
// node on its terrain and clears its movable flag, so both pos and movable change in place.
void reference_slope(std::vector<double>& pos, std::vector<char>& movable,
                     const std::vector<double>& terrain, int64_t cols, int64_t rows) {
  std::vector<char> seen(pos.size(), 0);
  auto neighbours = [&](int64_t m) {
    std::vector<int64_t> out;
    const int64_t c = m % cols, r = m / cols;
    // Left, right, lower row, higher row: this order sets the order of the members and of the
    // flood, so it must stay as it is to match bit for bit.
    if (c > 0) out.push_back(m - 1);
    if (c + 1 < cols) out.push_back(m + 1);
    if (r > 0) out.push_back(m - cols);
    if (r + 1 < rows) out.push_back(m + cols);
    return out;
  };
  // Seeds are taken column by column, unlike the row order used elsewhere. The seed decides the
  // order in which a patch's members are numbered and later tested as edges.
  for (int64_t c = 0; c < cols; ++c) {
    for (int64_t r = 0; r < rows; ++r) {
      const int64_t seed = r * cols + c;
      if (!movable[static_cast<size_t>(seed)] || seen[static_cast<size_t>(seed)]) continue;
      std::vector<int64_t> members = {seed};
      std::vector<std::vector<int64_t>> lists;
      seen[static_cast<size_t>(seed)] = 1;
      // members serves as its own queue: the loop runs on while nodes are appended behind head.
      // lists[k] holds the movable neighbours of members[k] as they were before any pinning, which
      // the flood below needs once the flags have changed.
      for (size_t head = 0; head < members.size(); ++head) {
        lists.emplace_back();
        for (const int64_t j : neighbours(members[head])) {
          if (!movable[static_cast<size_t>(j)]) continue;
          lists[head].push_back(j);
          if (!seen[static_cast<size_t>(j)]) {
            seen[static_cast<size_t>(j)] = 1;
            members.push_back(j);
          }
        }
      }
      // A patch of 50 nodes is left hanging and one of 51 goes on. Skipped members stay marked in
      // seen, so no later seed gathers them again.
      if (members.size() <= 50) continue;
      std::vector<int64_t> edges;
      for (const int64_t m : members) {
        for (const int64_t j : neighbours(m)) {
          // Reads the current flag, so a member pinned earlier in this loop already counts as
          // fixed cloth for the members after it.
          if (movable[static_cast<size_t>(j)]) continue;
          // The test is negated so that a NaN difference also counts as too steep.
          if (!(std::fabs(terrain[static_cast<size_t>(m)] - terrain[static_cast<size_t>(j)]) < 0.3))
            continue;
          if (pos[static_cast<size_t>(m)] - terrain[static_cast<size_t>(m)] < 9999) {
            pos[static_cast<size_t>(m)] = terrain[static_cast<size_t>(m)];
            movable[static_cast<size_t>(m)] = 0;
            edges.push_back(m);
          }
          // The first fixed neighbour with a small enough step decides, even when the height test
          // above failed; the remaining neighbours would give the same height test.
          break;
        }
      }
      // Number of each member, for its neighbour list.
      std::vector<int64_t> number(pos.size(), -1);
      for (size_t k = 0; k < members.size(); ++k)
        number[static_cast<size_t>(members[k])] = static_cast<int64_t>(k);
      // Every node pinned so far starts the flood and is marked as queued, so each member is
      // spread from at most once.
      std::deque<int64_t> queue(edges.begin(), edges.end());
      std::vector<char> queued(pos.size(), 0);
      for (const int64_t e : edges) queued[static_cast<size_t>(e)] = 1;
      while (!queue.empty()) {
        const int64_t m = queue.front();
        queue.pop_front();
        for (const int64_t j : lists[static_cast<size_t>(number[static_cast<size_t>(m)])]) {
          const auto ju = static_cast<size_t>(j);
          // The terrain step is measured between the two neighbours, not from the edge, so a long
          // gentle slope is followed however far it climbs: steps of 0.1 pass one after another,
          // while a single step of 0.3 stops the flood.
          if (std::fabs(terrain[static_cast<size_t>(m)] - terrain[ju]) < 0.3 &&
              std::fabs(pos[ju] - terrain[ju]) < 9999) {
            if (movable[ju]) pos[ju] = terrain[ju];
            movable[ju] = 0;
            if (!queued[ju]) {
              queued[ju] = 1;
              queue.push_back(j);
            }
          }
        }
      }
    }
  }
}

// Runs the steps in a fixed sequence: move freely, pull the springs, measure the moves, rest nodes
// on the terrain, then test for an end. The moves are measured before resting, so they include any
// distance a node fell past its terrain.
ClothSurface reference_csf(const ClothRaster& g, const CsfSettings& s) {
  const auto cols = static_cast<int64_t>(g.cols), rows = static_cast<int64_t>(g.rows);
  const size_t n = g.z.size();
  const std::vector<double> terrain = reference_terrain(g);
  // one applies when only one end of a spring can move, shared when both can. In Relief a gap of 1
  // shrinks to 0.49 with one free end, and to 1 - 2 x 0.42 = 0.16 with two.
  const double one = s.scene == Scene::Steep ? 0.3 : s.scene == Scene::Relief ? 0.51 : 0.657;
  const double shared = s.scene == Scene::Steep ? 0.3 : s.scene == Scene::Relief ? 0.42 : 0.468;
  // The highest negated terrain is -min_z, so the cloth starts flat, 0.05 above every node. prev
  // equals pos, which means it starts at rest.
  std::vector<double> pos(n, 0.05 - g.min_z), prev = pos;
  std::vector<char> movable(n, 1), near(n, 0);
  std::vector<int> free_n(n, 0);
  for (int64_t i = 0; i < cols * rows; ++i) {
    // free_n starts as the number of stencil neighbours inside the grid and is counted down as
    // neighbours become fixed.
    for (const StencilOffset& o : kStencil)
      free_n[static_cast<size_t>(i)] += inside(i % cols + o.dc, i / cols + o.dr, g);
    // near marks nodes whose 3 x 3 block, themselves included, holds a filled node; only these
    // count towards last_near.
    for (int64_t dr = -1; dr <= 1; ++dr) {
      for (int64_t dc = -1; dc <= 1; ++dc) {
        const int64_t c = i % cols + dc, r = i / cols + dr;
        if (inside(c, r, g) && !std::isnan(g.z[static_cast<size_t>(r * cols + c)]))
          near[static_cast<size_t>(i)] = 1;
      }
    }
  }
  std::vector<int64_t> moving, springs;
  for (int64_t i = 0; i < cols * rows; ++i) moving.push_back(i);
  springs = moving;
  double last = 0, last_near = 0;
  bool settled = false;
  uint64_t step = 1;
  for (;; ++step) {
    for (const int64_t i : moving) {
      const auto u = static_cast<size_t>(i);
      // Keeps 0.99 of the last move and adds the pull. With a pull of 0.0845 and no springs
      // acting, the first move is 0.0845 and the second 0.99 x 0.0845 + 0.0845 = 0.168155.
      const double next = pos[u] + 0.99 * (pos[u] - prev[u]) - s.pull;
      // prev is stored before the springs act, so whatever the springs do to the node is carried
      // into its next move.
      prev[u] = pos[u];
      pos[u] = next;
    }
    // Each spring works on positions already changed by the springs before it in the same step.
    // Another visiting order gives other results, which is why the order of nodes and of the
    // stencil matters.
    for (const int64_t i : springs) {
      for (const StencilOffset& o : kStencil) {
        const int64_t c = i % cols + o.dc, r = i / cols + o.dr;
        if (!inside(c, r, g)) continue;
        const auto a = static_cast<size_t>(i), b = static_cast<size_t>(r * cols + c);
        const double d = pos[b] - pos[a];
        if (movable[a] && movable[b]) {
          // e is computed once from the old gap, so both ends move by the same amount in opposite
          // directions.
          const double e = d * shared;
          pos[a] += e;
          pos[b] -= e;
        } else if (movable[a]) {
          pos[a] += d * one;
        } else if (movable[b]) {
          pos[b] -= d * one;
        }
      }
    }
    last = last_near = 0;
    for (const int64_t i : moving) {
      const auto u = static_cast<size_t>(i);
      const double m = std::fabs(prev[u] - pos[u]);
      last = std::max(last, m);
      if (near[u]) last_near = std::max(last_near, m);
    }
    bool fixed = false;
    for (const int64_t i : moving) {
      const auto u = static_cast<size_t>(i);
      // Strictly below: a node that lands exactly on its terrain stays movable.
      if (pos[u] < terrain[u]) {
        // Written as a correction rather than a plain assignment because the two can differ in the
        // last bit, and the comparison is bit for bit.
        pos[u] = pos[u] + (terrain[u] - pos[u]);
        movable[u] = 0;
        fixed = true;
        for (const StencilOffset& o : kStencil) {
          const int64_t c = i % cols + o.dc, r = i / cols + o.dr;
          if (inside(c, r, g)) --free_n[static_cast<size_t>(r * cols + c)];
        }
      }
    }
    // Both lists are filtered in order, so the surviving nodes keep their place in the sweep.
    if (fixed) {
      std::vector<int64_t> m2, s2;
      for (const int64_t i : moving) {
        if (movable[static_cast<size_t>(i)]) m2.push_back(i);
      }
      for (const int64_t i : springs) {
        // A fixed node stays in the spring list while it has a free neighbour, since it still
        // pulls on that neighbour; it leaves once all around it are fixed.
        if (movable[static_cast<size_t>(i)] || free_n[static_cast<size_t>(i)] != 0) s2.push_back(i);
      }
      moving = m2;
      springs = s2;
    }
    // The lower bound matters: a step in which nothing moved at all does not count as settled, so
    // a pull lost in rounding runs on to the limit.
    if (last > 0 && last < 0.005) {
      settled = true;
      break;
    }
    // With every node resting there is nothing left to move, so the moves are reported as 0 even
    // though the last fall was larger.
    if (moving.empty()) {
      settled = true;
      last = last_near = 0;
      break;
    }
    // Tested last, so a cloth that settles exactly on the final step is reported as settled. The
    // equality test needs a limit of at least 1.
    if (step == s.iterations) break;
  }
  if (s.slope_processing) reference_slope(pos, movable, terrain, cols, rows);
  // Counted after the slope step, so nodes pinned there count as resting too.
  size_t resting = 0;
  for (const char m : movable) resting += !m;
  ClothSurface out;
  out.heights = pos;
  out.cols = g.cols;
  out.rows = g.rows;
  out.origin_x = g.origin_x;
  out.origin_y = g.origin_y;
  out.resolution = g.resolution;
  out.threshold = s.threshold;
  out.last_move = last;
  out.last_move_near_points = last_near;
  out.resting_fraction = static_cast<double>(resting) / static_cast<double>(n);
  out.pull = s.pull;
  out.iterations = static_cast<uint32_t>(step);
  out.settled = settled;
  return out;
}

void expect_same_surface(const ClothSurface& got, const ClothSurface& want) {
  EXPECT_TRUE(same_bits(got.heights, want.heights));
  EXPECT_EQ(got.iterations, want.iterations);
  EXPECT_EQ(got.settled, want.settled);
  EXPECT_TRUE(same_bits(got.last_move, want.last_move)) << got.last_move << " " << want.last_move;
  EXPECT_TRUE(same_bits(got.last_move_near_points, want.last_move_near_points));
  EXPECT_EQ(got.resting_fraction, want.resting_fraction);
  EXPECT_TRUE(got.allowance.empty());
  EXPECT_FALSE(got.tin_stats.has_value());
  EXPECT_EQ(got.cols, want.cols);
  EXPECT_EQ(got.rows, want.rows);
  EXPECT_EQ(got.origin_x, want.origin_x);
  EXPECT_EQ(got.threshold, want.threshold);
  EXPECT_EQ(got.pull, want.pull);
}

// A raster with rolling heights, a few pits and spikes, empty nodes, and empty rows and
// columns (so every terrain rule is used).
ClothRaster irregular_raster(uint64_t cols, uint64_t rows, uint64_t seed) {
  // Heights come from waves plus a hash of the seed and node number, so a seed gives the same
  // raster on each run.
  std::vector<double> z(static_cast<size_t>(cols * rows));
  for (uint64_t r = 0; r < rows; ++r) {
    for (uint64_t c = 0; c < cols; ++c) {
      const uint64_t h = test::mix64(seed * 1000003 + r * cols + c);
      double v = 3 * std::sin(0.21 * static_cast<double>(c)) +
                 2 * std::cos(0.17 * static_cast<double>(r)) + static_cast<double>(h % 100) / 400.0;
      if (h % 23 == 0) v += 4;  // something standing on the ground
      if (h % 97 == 0) v -= 2;  // a pit
      // Applied last, so it overrides spikes and pits. Columns 0, 1 and cols / 2 and rows 0, 1 and
      // rows / 3 are wholly empty; where such a row and column cross, only the breadth-first map
      // can give a value.
      if (h % 5 == 0 || c < 2 || r < 2 || c == cols / 2 || r == rows / 3) v = kNaN;
      z[static_cast<size_t>(r * cols + c)] = v;
    }
  }
  return raster_of(cols, rows, z);
}

TEST(RunCsf, RefusesBadSettingsAndRastersInOrder) {
  const ClothRaster good = raster_of(3, 3, std::vector<double>(9, 1.0));
  auto error_of = [](const ClothRaster& r, const CsfSettings& s) {
    auto out = run_csf(r, s);
    return out.ok() ? std::string("(accepted)") : out.error();
  };
  CsfSettings s = settings();
  s.threshold = kNaN;
  // Two settings are wrong at once, and the expected message names the threshold: this is what
  // pins down the order of the checks. Below, zero iterations are likewise reported ahead of an
  // infinite pull.
  s.pull = 0;
  EXPECT_EQ(error_of(good, s), "threshold must be positive, not NaN");
  s.threshold = 0;
  EXPECT_EQ(error_of(good, s), "threshold must be positive, not 0");
  s = settings(Scene::Relief, 0);
  s.pull = kInf;
  EXPECT_EQ(error_of(good, s), "iterations must be at least 1");
  s.iterations = 1;
  EXPECT_EQ(error_of(good, s), "pull must be positive, not inf");
  s.pull = -0.0845;
  EXPECT_EQ(error_of(good, s), "pull must be positive, not -0.0845");
  s.pull = kNaN;
  EXPECT_EQ(error_of(good, s), "pull must be positive, not NaN");
  // Below the smallest double held to full precision, neither is a length the cloth can use.
  s.pull = 1e-320;
  EXPECT_EQ(error_of(good, s), "pull must be positive, not 1e-320");
  s = settings();
  s.threshold = 5e-324;
  EXPECT_EQ(error_of(good, s), "threshold must be positive, not 5e-324");
  EXPECT_EQ(error_of(raster_of(1, 5, std::vector<double>(5, 1.0)), settings()),
            "the cloth needs at least two nodes each way");
  EXPECT_EQ(error_of(raster_of(6, 1, std::vector<double>(6, 1.0)), settings()),
            "the cloth needs at least two nodes each way");
  EXPECT_EQ(error_of(raster_of(4, 4, std::vector<double>(16, kNaN)), settings()),
            "no points fell inside the grid");
  // A raster whose nodes cannot be numbered in 32 bits is refused before anything is
  // allocated (it holds no arrays here at all).
  ClothRaster huge;
  // 65536 x 65536 is 4294967296, exactly one node more than the limit.
  huge.cols = 65536;
  huge.rows = 65536;
  EXPECT_EQ(error_of(huge, settings()),
            "a 65536 x 65536 cloth has more nodes than the 4294967295 a cloth can number; use a "
            "coarser cloth resolution");
  // 2^33 x 2^33 is 2^66, which wraps to 0 in 64 bits, so a check on the plain product would let
  // this raster pass.
  huge.cols = huge.rows = uint64_t{1} << 33;
  EXPECT_EQ(error_of(huge, settings()),
            "a 8589934592 x 8589934592 cloth has more nodes than the 4294967295 a cloth can "
            "number; use a coarser cloth resolution");
}

TEST(RunCsf, RefusesHeightsThatAreNotFinite) {
  std::vector<double> z(16, 2.0);
  z[5] = kInf;
  ClothRaster r = raster_of(4, 4, z);
  auto out = run_csf(r, settings());
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(),
            "the cloth cannot rest on a height of inf; heights must be finite numbers");
  r = raster_of(4, 4, std::vector<double>(16, 2.0));
  // Every node height is finite here; only min_z, from which the cloth's starting height is
  // derived, is not.
  r.min_z = -kInf;  // a point outside the grid
  out = run_csf(r, settings());
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(),
            "the cloth cannot rest on a height of -inf; heights must be finite numbers");
}

TEST(RunCsf, AFlatCloudIsTakenInOneStep) {
  ClothRaster r = raster_of(20, 15, std::vector<double>(300, 12.5));
  auto s = run_csf(r, settings());
  ASSERT_TRUE(s.ok()) << s.error();
  // The cloth starts at 0.05 - 12.5 = -12.45 and the first pull takes it to -12.5345, below the
  // terrain at -12.5, so all nodes come to rest at once.
  EXPECT_EQ(s->iterations, 1u);
  EXPECT_TRUE(s->settled);
  EXPECT_EQ(s->last_move, 0);
  EXPECT_EQ(s->last_move_near_points, 0);
  EXPECT_EQ(s->resting_fraction, 1);
  // Each node is put on the terrain as position + (terrain - position), which may round.
  for (const double h : s->heights) EXPECT_DOUBLE_EQ(h, -12.5);
  // The surface holds -12.5, but cloth_height_at answers with the sign turned back.
  EXPECT_DOUBLE_EQ(cloth_height_at(*s, 7.3, 4.1), 12.5);
}

TEST(RunCsf, AWeakPullSettlesAfterItsFirstStep) {
  ClothRaster r = raster_of(10, 10, std::vector<double>(100, 0.0));
  // The first move of 0.004 is already under the settling limit of 0.005, and the cloth, now at
  // 0.046, has not reached the terrain at 0, so no node rests.
  auto s = run_csf(r, settings(Scene::Relief, 500, false, 0.004));
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(s->iterations, 1u);
  EXPECT_TRUE(s->settled);
  EXPECT_NEAR(s->last_move, 0.004, 1e-15);
  EXPECT_EQ(s->resting_fraction, 0);
}

TEST(RunCsf, StopsAtTheIterationLimitUnsettled) {
  std::vector<double> z(100, 0.0);
  // The cloth starts at 10.05. One step brings it to 9.9655, below the terrain of the -10 nodes,
  // which is 10, so those rest while the others are still falling.
  for (size_t i = 0; i < 100; i += 2) z[i] = -10;  // a cloud 10 m deep
  ClothRaster r = raster_of(10, 10, z);
  auto s = run_csf(r, settings(Scene::Relief, 1));
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(s->iterations, 1u);
  EXPECT_FALSE(s->settled);
  EXPECT_GT(s->last_move, 0.005);
  EXPECT_EQ(s->pull, 0.0845);
  expect_same_surface(*s, reference_csf(r, settings(Scene::Relief, 1)));
  // With no limit to speak of, it runs until it settles.
  auto free_run = run_csf(r, settings(Scene::Relief, std::numeric_limits<uint32_t>::max()));
  ASSERT_TRUE(free_run.ok());
  EXPECT_TRUE(free_run->settled);
  EXPECT_LT(free_run->iterations, 10000u);
}

// A pull too weak to change any position leaves the cloth where it started, unsettled: the
// same outcome as running every step, without running them.
TEST(RunCsf, APullThatMovesNothingEndsAtTheLimitAtOnce) {
  const ClothRaster r = irregular_raster(40, 30, 9);
  // Adding 1e-20 to positions of this size changes no bit, so each step repeats the last one.
  // Fifty reference steps therefore stand in for the full limit tried further down.
  const ClothSurface fifty = reference_csf(r, settings(Scene::Relief, 50, false, 1e-20));
  EXPECT_FALSE(fifty.settled);
  EXPECT_EQ(fifty.last_move, 0);
  auto got = run_csf(r, settings(Scene::Relief, 50, false, 1e-20));
  ASSERT_TRUE(got.ok());
  expect_same_surface(*got, fifty);
  got = run_csf(r, settings(Scene::Relief, std::numeric_limits<uint32_t>::max(), false, 1e-20));
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->iterations, std::numeric_limits<uint32_t>::max());
  EXPECT_FALSE(got->settled);
  EXPECT_TRUE(same_bits(got->heights, fifty.heights));
  // A pull that takes the cloth through the whole cloud in one step ends at once too.
  got = run_csf(r, settings(Scene::Relief, 500, false, 1e300));
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->iterations, 1u);
  EXPECT_TRUE(got->settled);
  EXPECT_EQ(got->resting_fraction, 1);
}

TEST(RunCsf, AllPointsOnOneSpotGiveAFlatSurface) {
  // The box has no width or height, so the raster must still come out with enough nodes for a
  // cloth, and every node must take its height from the one spot.
  auto r = new_cloth_raster(500, 600, 500, 600, 1, 1000);
  ASSERT_TRUE(r.ok());
  for (int i = 0; i < 10; ++i) cloth_raster_add_point(*r, 500, 600, 7.25);
  auto s = run_csf(*r, settings());
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_TRUE(s->settled);
  for (const double h : s->heights) EXPECT_DOUBLE_EQ(h, -7.25);
  EXPECT_TRUE(is_near_cloth(*s, 500, 600, 7.25));
}

TEST(SpringFactors, FollowTheScene) {
  EXPECT_EQ(spring_factors(Scene::Steep).one_sided, 0.3);
  EXPECT_EQ(spring_factors(Scene::Steep).shared, 0.3);
  EXPECT_EQ(spring_factors(Scene::Relief).one_sided, 0.51);
  EXPECT_EQ(spring_factors(Scene::Relief).shared, 0.42);
  EXPECT_EQ(spring_factors(Scene::Flat).one_sided, 0.657);
  EXPECT_EQ(spring_factors(Scene::Flat).shared, 0.468);
}

TEST(ClothTerrain, TakesTheRowToTheRightFirstThenTheLeft) {
  std::vector<double> z(12 * 3, kNaN);
  z[12 + 2] = 5;
  z[12 + 9] = 7;
  ClothRaster r = raster_of(12, 3, z);
  const std::vector<double> t = cloth_terrain(r);
  EXPECT_EQ(t[12 + 3], -7);  // column 3 takes column 9, though 2 is nearer
  EXPECT_EQ(t[12 + 0], -5);
  EXPECT_EQ(t[12 + 8], -7);
  EXPECT_EQ(t[12 + 11], -7);  // nothing to the right: the nearest to the left
  // Rows without a point: above, then below, in the same column; columns 2 and 9 only.
  EXPECT_EQ(t[2], -5);
  EXPECT_EQ(t[24 + 9], -7);
  EXPECT_EQ(next_filled_above(r, 2, 2), std::optional<uint64_t>(14));
  EXPECT_EQ(next_filled_below(r, 9, 0), std::optional<uint64_t>(21));
  EXPECT_EQ(next_filled_above(r, 9, 1), std::nullopt);
  EXPECT_EQ(next_filled_below(r, 3, 1), std::nullopt);
}

TEST(ClothTerrain, FillsEmptyRowsAndColumnsFromTheBreadthFirstMap) {
  std::vector<double> z(10 * 8, kNaN);
  // One point at column 5, row 4: its row is filled sideways, its column up and down, and all
  // other nodes need the map.
  z[4 * 10 + 5] = 3;
  ClothRaster r = raster_of(10, 8, z);
  bool map_built = false;
  const std::vector<double> t = cloth_terrain(r, &map_built);
  EXPECT_TRUE(map_built);
  const std::vector<double> map = nearest_filled_map(r);
  for (uint64_t row = 0; row < 8; ++row) {
    for (uint64_t c = 0; c < 10; ++c) {
      EXPECT_EQ(t[row * 10 + c], -3) << c << "," << row;
      EXPECT_EQ(map[row * 10 + c], -3);
    }
  }
  // Two points: the map hands on the value of whichever reaches a node first, in the
  // order of the queue; the literal rules agree with the fast terrain everywhere.
  for (uint64_t seed = 1; seed <= 6; ++seed) {
    const ClothRaster ir = irregular_raster(31 + seed, 17 + 2 * seed, seed);
    EXPECT_TRUE(same_bits(cloth_terrain(ir), reference_terrain(ir))) << seed;
  }
  std::vector<double> sparse(40 * 30, kNaN);
  sparse[7 * 40 + 3] = 1;
  sparse[22 * 40 + 31] = 2;
  sparse[23 * 40 + 31] = 2.5;
  const ClothRaster sr = raster_of(40, 30, sparse);
  EXPECT_TRUE(same_bits(cloth_terrain(sr), reference_terrain(sr)));
}

TEST(RunCsf, FollowsTheRulesNodeByNode) {
  for (uint64_t seed = 1; seed <= 4; ++seed) {
    const ClothRaster r = irregular_raster(37 + seed, 23 + seed, seed);
    for (const Scene scene : {Scene::Flat, Scene::Relief, Scene::Steep}) {
      // One step checks the start, seven a cloth that may be stopped midway, and 500 leaves room
      // to settle.
      for (const uint32_t iterations : {1u, 7u, 500u}) {
        for (const bool slope : {false, true}) {
          SCOPED_TRACE(testing::Message() << "seed " << seed << " scene " << int(scene)
                                          << " iterations " << iterations << " slope " << slope);
          const CsfSettings s = settings(scene, iterations, slope);
          auto got = run_csf(r, s);
          ASSERT_TRUE(got.ok()) << got.error();
          expect_same_surface(*got, reference_csf(r, s));
        }
      }
    }
  }
}

// A scene's raster large enough that the points are offered in bands and the spring step
// runs as a wavefront of several workers, for many steps: the same surface, bit for bit, as
// the literal rules, whatever the worker count and however often it runs.
TEST(RunCsf, GivesTheSameSurfaceForAnyWorkerCount) {
  const test::SceneCloud cloud = test::make_scene_cloud(fixture::Terrain::kHilly, 330, 21);
  const std::vector<Xyz> pts = test::offered_points(cloud, false);
  // The raster is built afresh for each worker count, so adding points and despiking are checked
  // along with the steps; comparing z first shows which half differs.
  auto filled_raster = [&] {
    auto r = new_cloth_raster(cloud.min_x, cloud.min_y, cloud.max_x, cloud.max_y, 1, 1u << 24);
    EXPECT_TRUE(r.ok());
    cloth_raster_add_points(*r, pts.data(), pts.size());
    despike_cloth_raster(*r, 3);
    return std::move(r).value();
  };
  rebuild_pool_for_tests(1);
  const ClothRaster first = filled_raster();
  ASSERT_GT(first.cols * first.rows, 100000u);
  const CsfSettings s = settings(Scene::Relief, 500, true);
  // The reference is run once, from the raster built with a single worker, and every later run is
  // held to it.
  const ClothSurface want = reference_csf(first, s);
  EXPECT_GT(want.iterations, 20u);
  for (const unsigned workers : {1u, 8u, 3u, 8u}) {
    SCOPED_TRACE(workers);
    rebuild_pool_for_tests(workers);
    const ClothRaster r = filled_raster();
    ASSERT_TRUE(same_bits(r.z, first.z));
    auto got = run_csf(r, s);
    ASSERT_TRUE(got.ok()) << got.error();
    expect_same_surface(*got, want);
  }
  rebuild_pool_for_tests(0);
}

// ---- Slope post-processing.

struct Patch {
  std::vector<double> position, terrain;
  std::vector<uint8_t> movable;
};

// 20 x 20 nodes resting on a level terrain, with `count` movable nodes hanging 2 m above it
// in a run along the rows from (3, 3).
Patch hanging_patch(int count) {
  Patch p;
  p.terrain.assign(400, -5.0);
  p.position = p.terrain;
  p.movable.assign(400, 0);
  for (int k = 0; k < count; ++k) {
    // Ten nodes to a row: k = 50 falls in row 8, column 3.
    const size_t i = static_cast<size_t>((3 + k / 10) * 20 + 3 + k % 10);
    p.movable[i] = 1;
    p.position[i] = -3.0;
    // Terrain climbs 0.01 per node, so steps within the patch are 0.01 along a row and 0.1 between
    // rows, all under 0.3. Only the lower members lie within 0.3 of the fixed cloth at -5; the
    // others can be reached only by spreading.
    p.terrain[i] = -5.0 + 0.01 * k;
  }
  return p;
}

TEST(SlopePostprocess, PinsOnlyPatchesOfMoreThanFiftyNodes) {
  // Fifty nodes pass every other test for pinning, so size alone leaves them hanging.
  Patch small = hanging_patch(50);
  const Patch before = small;
  slope_postprocess(small.position, small.movable, small.terrain, 20, 20);
  EXPECT_TRUE(same_bits(small.position, before.position));
  EXPECT_EQ(small.movable, before.movable);

  Patch large = hanging_patch(51);
  slope_postprocess(large.position, large.movable, large.terrain, 20, 20);
  EXPECT_TRUE(same_bits(large.position, large.terrain));
  EXPECT_EQ(std::count(large.movable.begin(), large.movable.end(), 1), 0);
}

TEST(SlopePostprocess, LeavesPatchesOverSteepStepsAndFarGaps) {
  // A step of more than 0.3 between the patch and the fixed cloth: nothing is pinned.
  Patch steep = hanging_patch(60);
  for (size_t i = 0; i < 400; ++i) {
    // The whole patch is raised evenly, so its inner steps stay small while its step to the fixed
    // cloth is at least 0.35. Without an edge to start from, nothing spreads.
    if (steep.movable[i]) steep.terrain[i] += 0.35;
  }
  Patch before = steep;
  slope_postprocess(steep.position, steep.movable, steep.terrain, 20, 20);
  EXPECT_TRUE(same_bits(steep.position, before.position));
  // A patch more than 9999 above its terrain is no edge either.
  Patch far = hanging_patch(60);
  for (size_t i = 0; i < 400; ++i) {
    // The terrain steps stay gentle here, so the height of 10000 is what prevents pinning.
    if (far.movable[i]) far.position[i] = far.terrain[i] + 10000;
  }
  before = far;
  slope_postprocess(far.position, far.movable, far.terrain, 20, 20);
  EXPECT_TRUE(same_bits(far.position, before.position));
  // The literal rules agree on irregular patches.
  for (uint64_t seed = 1; seed <= 5; ++seed) {
    Patch p;
    p.terrain.resize(30 * 25);
    p.position.resize(30 * 25);
    p.movable.resize(30 * 25);
    for (size_t i = 0; i < p.terrain.size(); ++i) {
      const uint64_t h = test::mix64(seed * 7919 + i);
      p.terrain[i] = -static_cast<double>(h % 60) / 100.0;
      // About one node in seven is fixed, which breaks up the patches and gives them many edges;
      // terrain between 0 and -0.59 puts steps on both sides of 0.3.
      p.movable[i] = h % 7 != 0;
      p.position[i] =
          p.movable[i] ? p.terrain[i] + static_cast<double>((h >> 8) % 3) : p.terrain[i];
    }
    // The reference works on its own copies because both versions change position and movable in
    // place.
    std::vector<char> ref_movable(p.movable.begin(), p.movable.end());
    std::vector<double> ref_position = p.position;
    reference_slope(ref_position, ref_movable, p.terrain, 30, 25);
    slope_postprocess(p.position, p.movable, p.terrain, 30, 25);
    EXPECT_TRUE(same_bits(p.position, ref_position)) << seed;
    EXPECT_TRUE(std::equal(p.movable.begin(), p.movable.end(), ref_movable.begin())) << seed;
  }
}

}  // namespace
}  // namespace ferlo
