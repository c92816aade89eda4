/*
 * Checks the COPC octree index builder, first through its pieces and then through whole runs on
 * point files written to a temporary directory. The early tests drive the voxel grid and its byte
 * account, the root cube, node merging, write grouping and the pass estimate with numbers worked
 * by hand. The later ones run build_copc_octree on random, coincident, badly bounded and empty
 * clouds, and look at node counts, point levels, error texts and progress calls. Expected values
 * hang on the span and the allowance passed in, so changing either means working them out again.
 */
#include "copc/octree.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "copc/fixtures.hpp"
#include "copc/voxel_grid.hpp"
#include "lasio/layout.hpp"
#include "support/test_support.hpp"

namespace ferlo {
namespace {

TEST(VoxelGrid, GrowsFromListToSetToBitsetWithItsAccount) {
  // Span 16: the bitset is 512 bytes, so the set turns dense past 56 voxels.
  VoxelGrid g(16, false);
  // The grid adjusts this running total itself: each call that changes the storage form or size
  // must leave it at the new cost, not add the new cost on top of the old one.
  int64_t account = 0;
  EXPECT_TRUE(g.test_and_set(5, account));
  EXPECT_EQ(account, 16);  // list storage of 4
  EXPECT_FALSE(g.test_and_set(5, account));
  // Fifteen new voxels join voxel 5, which fills a list of 16 entries at 4 bytes each, the last
  // size before the change to a set.
  for (uint32_t v = 100; v < 115; ++v) EXPECT_TRUE(g.test_and_set(v, account));
  EXPECT_EQ(account, 64);                   // 16 entries
  EXPECT_TRUE(g.test_and_set(7, account));  // the 17th: a set of 17 at 9 bytes each
  EXPECT_EQ(account, 9 * 17);
  // One voxel added at the change to a set and one carried over from the list: both must still be
  // found, or points would be accepted twice in one voxel.
  EXPECT_FALSE(g.test_and_set(7, account));
  EXPECT_FALSE(g.test_and_set(103, account));
  uint32_t v = 1000;
  while (!g.is_dense()) EXPECT_TRUE(g.test_and_set(v++, account));
  // 56 voxels cost 56 * 9 = 504 bytes as a set, still under 512; the 57th would make 513, so it
  // triggers the bitset. The set held 17 before the loop, which leaves 40 insertions.
  EXPECT_EQ(v - 1000, 57u - 17u);
  EXPECT_EQ(account, 512);
  // Samples from the list, set and last-insertion stages prove that the conversion to a bitset
  // lost none of them.
  for (uint32_t u : {5u, 7u, 100u, 114u, 1000u, v - 1}) EXPECT_FALSE(g.test_and_set(u, account));
  // 4095 is the last index of a 16^3 grid, so this touches the final bit of the bitset.
  EXPECT_TRUE(g.test_and_set(4095, account));
  EXPECT_EQ(VoxelGrid::dense_bytes(128), 262144u);
  EXPECT_EQ(VoxelGrid::dense_bytes(8), 64u);
}

// The account is what the allowance is compared with, so the real storage must stay within it
// in every form and across every growth of the set (span 128: sets of up to 29,127 voxels).
TEST(VoxelGrid, RealStorageNeverExceedsItsAccount) {
  VoxelGrid g(128, false);
  int64_t account = 0;
  for (uint32_t i = 0; !g.is_dense(); ++i) {
    // Hashing the counter scatters the voxels over the grid in a repeatable order. A repeated
    // voxel does no harm, because the loop ends on the grid's form and not on a count.
    const uint32_t v = static_cast<uint32_t>(test::mix64(i) % (128u * 128u * 128u));
    g.test_and_set(v, account);
    // Checked after each insertion, since a set that reallocates could overshoot for a moment and
    // look fine again at the end.
    ASSERT_LE(g.held_bytes(), static_cast<uint64_t>(account)) << "after " << i + 1 << " voxels";
  }
  EXPECT_EQ(g.held_bytes(), VoxelGrid::dense_bytes(128));
}

TEST(RootCube, CoversTheLongestAxisAndFallsBackToHalfAMetre) {
  // Bounds are given as min, max per axis. X is the longest at 10, so the half size is 5, while Y
  // and Z keep their own midpoints, 102 and 0.
  const RootCube c = root_cube_for({0, 10, 100, 104, -1, 1});
  EXPECT_EQ(c.centre, (std::array<double, 3>{5, 102, 0}));
  EXPECT_EQ(c.half_size, 5);
  // An extent of zero on all three axes would give a cube of no size, which cannot be divided into
  // cells; hence the half metre.
  EXPECT_EQ(root_cube_for({3, 3, 4, 4, 5, 5}).half_size, 0.5);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The NaN axis is passed over and X, 2 long, decides the half size.
  EXPECT_EQ(root_cube_for({0, 2, nan, nan, 0, 1}).half_size, 1);
  const Quantiser q(c, 8);
  EXPECT_EQ(q(0, 0), 0u);
  // Coordinates below the cube and NaN both land in cell 0, so the result is usable as an index
  // whatever comes in.
  EXPECT_EQ(q(0, -1), 0u);
  EXPECT_EQ(q(0, nan), 0u);
  // X runs from 0 to 10 over 8 * 2^20 cells. The upper face would fall one past the end and is
  // pulled back into the last cell; the midpoint 5 gives exactly half the cells.
  EXPECT_EQ(q(0, 10), (8u << 20) - 1);
  EXPECT_EQ(q(0, 5), 4u << 20);
}

NodeCountMap counts_of(std::initializer_list<std::pair<VoxelKey, uint64_t>> l) {
  NodeCountMap m;
  for (auto& [k, n] : l) m.emplace(k, n);
  return m;
}

TEST(CollapseSmallNodes, MergesDeepestFirstUnlessPinnedOrTooFull) {
  // span 16: small is under 32 points, a parent may grow to 2048.
  NodeCountMap m = counts_of({{{0, 0, 0, 0}, 100},
                              {{1, 0, 0, 0}, 2},
                              {{2, 0, 0, 0}, 20},    // takes (3,0,0,0), then merges on up
                              {{2, 1, 1, 1}, 5},     // merges: (1,0,0,0) now 30
                              {{1, 1, 0, 0}, 2040},  // kept: big, pins the root
                              {{2, 2, 0, 0}, 40},    // kept: not small, pins (1,1,0,0)
                              {{2, 3, 0, 0}, 20},    // (1,1,0,0) would pass 2048: kept
                              {{3, 0, 0, 0}, 3},
                              {{1, 0, 1, 0}, 1}});  // merges into the root
  // The map is edited in place and the return value says where each removed node went. Working
  // upwards matters: (2,0,0,0) reaches 23 with its child, (1,0,0,0) then 25 and 30, still under
  // 32, so it can join the root. For (2,3,0,0) the sum would be 2040 + 20 = 2060, over 2048.
  CollapseMap c = collapse_small_nodes(m, 16);
  // Ordered copies make the comparison independent of the order in which the result maps iterate.
  const std::map<VoxelKey, uint64_t> left(m.begin(), m.end());
  const std::map<VoxelKey, uint64_t> want = {{{0, 0, 0, 0}, 100 + 2 + 20 + 3 + 5 + 1},
                                             {{1, 1, 0, 0}, 2040},
                                             {{2, 2, 0, 0}, 40},
                                             {{2, 3, 0, 0}, 20}};
  EXPECT_EQ(left, want);
  // Chains are followed to the node that finally holds the points.
  const std::map<VoxelKey, VoxelKey> merged(c.begin(), c.end());
  // (3,0,0,0) went through (2,0,0,0) and (1,0,0,0), neither of which survives, so an entry naming
  // its direct parent would send its points to a node that is gone.
  const std::map<VoxelKey, VoxelKey> want_merged = {{{1, 0, 0, 0}, {0, 0, 0, 0}},
                                                    {{1, 0, 1, 0}, {0, 0, 0, 0}},
                                                    {{2, 0, 0, 0}, {0, 0, 0, 0}},
                                                    {{2, 1, 1, 1}, {0, 0, 0, 0}},
                                                    {{3, 0, 0, 0}, {0, 0, 0, 0}}};
  EXPECT_EQ(merged, want_merged);
}

// Node (1,0,0,0) has only 3 points and would merge by size alone, but its child with 50 stays.
// Removing it would leave that child without a parent.
TEST(CollapseSmallNodes, AKeptChildPinsItsParent) {
  NodeCountMap m = counts_of({{{0, 0, 0, 0}, 10}, {{1, 0, 0, 0}, 3}, {{2, 0, 0, 0}, 50}});
  CollapseMap c = collapse_small_nodes(m, 16);
  EXPECT_TRUE(c.empty());
  EXPECT_EQ(m.size(), 3u);
}

TEST(CutWriteGroups, ClosesAGroupBeforeTheNodeThatWouldOverflowIt) {
  const std::vector<NodeCount> nodes = {{{0, 0, 0, 0}, 10},
                                        {{1, 0, 0, 0}, 10},
                                        {{1, 0, 0, 1}, 30},
                                        {{1, 1, 0, 0}, 5},
                                        {{1, 1, 1, 1}, 5}};
  // At 10 bytes a point the nodes take 100, 100, 300, 50 and 50 bytes. The first two make 200 and
  // the third would bring 500, so the group closes; the third fills 300 exactly, which is allowed.
  // Groups are half-open index ranges that follow on from one another.
  EXPECT_EQ(cut_write_groups(nodes, 10, 300), (std::vector<WriteGroup>{{0, 2}, {2, 3}, {3, 5}}));
  EXPECT_EQ(cut_write_groups(nodes, 10, 600), (std::vector<WriteGroup>{{0, 5}}));
  // With no room at all each node still gets a group of its own, so the cut moves forward and
  // never yields an empty group.
  EXPECT_EQ(cut_write_groups(nodes, 10, 0),
            (std::vector<WriteGroup>{{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}}));
}

TEST(EstimateWritePasses, RoundsUpAndNeverOverflows) {
  // The records need 30 * 1000 = 30,000 bytes. The expected values fit one byte a point being set
  // aside first: 31,000 leaves 30,000 for one pass, and 16,000 leaves 15,000 for two.
  EXPECT_EQ(estimate_write_passes(30, 1000, 31000), 1u);
  EXPECT_EQ(estimate_write_passes(30, 1000, 16000), 2u);
  // Nothing is left after setting 1,000 bytes aside, and the answer is one pass per byte instead
  // of a division by zero or a wrapped subtraction.
  EXPECT_EQ(estimate_write_passes(30, 1000, 500), 30000u);
  // The product of length and count does not fit 64 bits, so the result sticks at the maximum.
  EXPECT_EQ(estimate_write_passes(65535, ~uint64_t{0}, 0), ~uint64_t{0});
  // Gigabytes are decimal here, 10^9 bytes, and a value too large for 64 bits saturates as well.
  EXPECT_EQ(allowance_bytes_of(4), 4'000'000'000u);
  EXPECT_EQ(allowance_bytes_of(1e30), ~uint64_t{0});
}

// Writes a format-1 file whose points are the given raw coordinates.
std::string write_cloud(test::TempDir& dir, const std::string& name,
                        const std::vector<std::array<int32_t, 3>>& xyz) {
  LasHeader h = test::copc_fixture_header(1);
  // The random records supply the other fields; only the coordinates are overwritten. They are raw
  // integers, which the fixture's scale of 0.01 turns into metres, so 1000 means 10.000.
  std::vector<uint8_t> recs = test::random_records(h, xyz.size(), 3);
  for (size_t i = 0; i < xyz.size(); ++i)
    test::set_raw_xyz(recs, h, i, xyz[i][0], xyz[i][1], xyz[i][2]);
  const std::string path = dir.file(name);
  test::write_point_file(path, h, recs);
  return path;
}

TEST(BuildCopcOctree, PlacesPointsLevelByLevelAndCountsEveryOne) {
  test::TempDir dir;
  // Random points: every point is counted once, every node has its parent, and the level
  // array says where each point ended.
  LasHeader h = test::copc_fixture_header(3);
  const std::string path = dir.file("random.las");
  test::write_point_file(path, h, test::random_records(h, 200'000, 11));
  auto t = build_copc_octree(path, 1.0, 16, {});
  ASSERT_TRUE(t.ok()) << t.error();
  uint64_t sum = 0;
  std::set<VoxelKey> keys;
  for (const NodeCount& n : t->nodes) {
    sum += n.count;
    keys.insert(n.key);
    EXPECT_GT(n.count, 0u);
  }
  EXPECT_EQ(sum, 200'000u);
  EXPECT_EQ(t->stats.points_read, 200'000u);
  EXPECT_EQ(t->levels.size(), 200'000u);
  // Merging small nodes must not break the hierarchy: a node whose parent is missing could not be
  // reached from the root.
  for (const VoxelKey& k : keys) {
    if (k.level > 0) {
      EXPECT_EQ(keys.count(k.parent()), 1u) << key_text(k);
    }
  }
  EXPECT_TRUE(std::is_sorted(t->nodes.begin(), t->nodes.end(),
                             [](const NodeCount& a, const NodeCount& b) { return a.key < b.key; }));
  EXPECT_EQ(t->nodes.front().key, (VoxelKey{0, 0, 0, 0}));
  EXPECT_EQ(t->groups.size(), 1u);
  EXPECT_EQ(t->layout.output_format, 7);
  EXPECT_GT(t->stats.voxel_grid_bytes, 0u);
  EXPECT_EQ(t->stats.level_capacity, 200'000u);
  uint64_t by_return = 0;
  for (uint64_t c : t->stats.by_return) by_return += c;
  EXPECT_EQ(by_return, 200'000u);
  EXPECT_TRUE(t->stats.has_gps_time);
  // The root, at span 16, holds one point per voxel of its 16^3 grid at most.
  EXPECT_LE(t->nodes.front().count, 4096u);
}

TEST(BuildCopcOctree, StacksCoincidentPointsDownToLevelTwenty) {
  test::TempDir dir;
  const std::string path =
      write_cloud(dir, "spot.las", std::vector<std::array<int32_t, 3>>(30, {500, 500, 500}));
  auto t = build_copc_octree(path, 1.0, 8, {});
  ASSERT_TRUE(t.ok()) << t.error();
  // All points share one position, so the cube comes from the zero-extent fallback.
  EXPECT_EQ(t->cube.half_size, 0.5);
  // One point at each of levels 0 to 20, the other 9 stay at level 20.
  EXPECT_EQ(t->stats.coincident, 9u);
  // Levels are stored in file order. Point i finds its voxel taken at levels 0 to i - 1 and
  // settles at level i, until level 20 stops the descent.
  for (size_t i = 0; i < 30; ++i) EXPECT_EQ(t->levels[i], std::min<size_t>(i, 20));
  // With span 8 the level-20 node (10 points) is not small, so it pins the whole chain.
  ASSERT_EQ(t->nodes.size(), 21u);
  // The points sit at the centre of the cube, and level 20 has 2^20 nodes along each axis, so the
  // index is half of that, 2^19. Nodes are sorted by key, which puts the deepest one last.
  EXPECT_EQ(t->nodes.back(), (NodeCount{{20, 1 << 19, 1 << 19, 1 << 19}, 10}));
  EXPECT_EQ(t->stats.collapsed, 0u);
  EXPECT_EQ(t->deepest_level, 20);
  // With span 16 every node is small and the chain collapses into the root.
  auto s = build_copc_octree(path, 1.0, 16, {});
  ASSERT_TRUE(s.ok()) << s.error();
  ASSERT_EQ(s->nodes.size(), 1u);
  EXPECT_EQ(s->nodes[0].count, 30u);
  // Levels 1 to 20 merge one after another, so 20 nodes disappear and the root ends up with all 30
  // points.
  EXPECT_EQ(s->stats.collapsed, 20u);
  EXPECT_EQ(s->deepest_level, 0);
}

TEST(BuildCopcOctree, RefusesWhatItCannotIndex) {
  test::TempDir dir;
  // A point beyond the header's extent.
  const std::string outside =
      write_cloud(dir, "outside.las", {{0, 0, 0}, {1000, 500, 200}, {300, 300, 300}});
  // The header is narrowed after writing, so the second point, at X 10, passes the declared
  // maximum of 9 while the other two stay inside.
  test::patch_header_bounds(outside, {0, 9, 0, 5, 0, 3});
  auto t = build_copc_octree(outside, 1.0, 128, {});
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error(),
            "a point lies outside the extent the file's own header declares.\n"
            "  the point    10.000, 5.000, 2.000\n"
            "  the header   X 0.000 .. 9.000\n"
            "               Y 0.000 .. 5.000\n"
            "               Z 0.000 .. 3.000\n"
            "  The octree is built on that extent, so it has to be right.\n"
            "  The file needs rewriting with a correct header before it\n"
            "  can be indexed. To see what the header claims, run\n"
            "  `ferlo info` on it:\n    " +
                outside);
  // Up to one scale step (0.01 here) past the header's extent is rounding, not an error.
  const std::string edge = write_cloud(dir, "edge.las", {{0, 0, 0}, {900, 500, 500}});
  // The last point is at X 9.000: 0.008 past 8.992 is within one step of 0.01, but 0.02 past 8.98
  // is not.
  test::patch_header_bounds(edge, {0, 8.992, 0, 5, 0, 5});
  EXPECT_TRUE(build_copc_octree(edge, 1.0, 128, {}).ok());
  test::patch_header_bounds(edge, {0, 8.98, 0, 5, 0, 5});
  auto beyond = build_copc_octree(edge, 1.0, 128, {});
  ASSERT_FALSE(beyond.ok());
  EXPECT_NE(beyond.error().find("  the point    9.000, 5.000, 5.000\n"), std::string::npos);

  const std::string empty = dir.file("empty.las");
  test::write_point_file(empty, test::copc_fixture_header(0), {});
  auto e = build_copc_octree(empty, 1.0, 128, {});
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error(), empty + " holds no points");
}

TEST(BuildCopcOctree, StopsWhenTheEstimateCrossesTheAllowance) {
  test::TempDir dir;
  LasHeader h = test::copc_fixture_header(0);
  const std::string path = dir.file("big.las");
  test::write_point_file(path, h, test::random_records(h, 1'500'000, 5, 2'000'000));
  // 0.0012 GB is 1,200,000 bytes, which the message shows as 0.00 with two decimals. The run must
  // stop at the one-million-point mark instead of reading the remaining half million.
  auto t = build_copc_octree(path, 0.0012, 128, {});
  ASSERT_FALSE(t.ok());
  const std::string& e = t.error();
  EXPECT_EQ(e.rfind("the octree index has reached ", 0), 0u) << e;
  // Only the fixed wording is matched, because the measured sizes between these pieces depend on
  // how the points fall into voxels.
  EXPECT_NE(e.find(" GB after 1000000 of 1500000 points,\n  over the 0.00 GB allowed.\n"
                   "  It is costing "),
            std::string::npos)
      << e;
  EXPECT_NE(e.find(" GB or more: \"Thin index (GB)\" in\n  Settings, or --max-memory-gb on the "
                   "command line."),
            std::string::npos)
      << e;
}

TEST(BuildCopcOctree, ReportsProgressOnTheWholeRunsScaleAndCanBeCancelled) {
  test::TempDir dir;
  LasHeader h = test::copc_fixture_header(6, 4);
  const std::string path = dir.file("p.las");
  test::write_point_file(path, h, test::random_records(h, 1'200'000, 9));
  std::vector<std::pair<uint64_t, uint64_t>> calls;
  auto t = build_copc_octree(path, 1.0, 64, [&](uint64_t done, uint64_t total) {
    calls.push_back({done, total});
    return true;
  });
  ASSERT_TRUE(t.ok()) << t.error();
  const uint64_t e = t->estimated_write_passes;
  EXPECT_EQ(e, 1u);
  // The total covers the indexing read plus one estimated write pass, 1,200,000 * (1 + 1) =
  // 2,400,000, so indexing ends at half. Calls come at one million points and again at the end of
  // the file.
  EXPECT_EQ(calls, (std::vector<std::pair<uint64_t, uint64_t>>{{1'000'000, 2'400'000},
                                                               {1'200'000, 2'400'000}}));
  // A callback that returns false ends the run with an error result, not with a partial octree.
  auto c = build_copc_octree(path, 1.0, 64, [](uint64_t, uint64_t) { return false; });
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error(), "cancelled");
}

}  // namespace
}  // namespace ferlo
