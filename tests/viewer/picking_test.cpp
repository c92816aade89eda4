// Picking the point under the cursor: the candidate nodes, the nearest point in the cone read
// again from the nodes on the pool, and what the tools make of it.
#include "viewer/picking.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/pool.hpp"
#include "copcview/view_fixtures.hpp"
#include "support/test_support.hpp"
#include "viewer/actions.hpp"
#include "viewer/camera.hpp"
#include "viewer/memory_nodes.hpp"
#include "viewer/open.hpp"
#include "viewer/synthetic_cloud.hpp"
#include "viewer/tools.hpp"

namespace ferlo::viewer {
namespace {

using test::MemoryPoint;

constexpr double kFocal = 600 / kFocalDivisor;
const PickRay kAlongX{{0, 0, 0}, {1, 0, 0}};

VoxelKey key1(int x, int y, int z) { return VoxelKey{1, x, y, z}; }

// Nodes of the level 1 of a cloud of radius 100 at the origin, each with its points.
test::MemoryCloud nodes_of(const std::map<VoxelKey, std::vector<MemoryPoint>>& nodes) {
  return test::memory_cloud(nodes);
}

std::optional<PickResult> pick(const test::MemoryCloud& m, const std::vector<VoxelKey>& keys,
                               const PickRay& ray = kAlongX, const ClipBox& clip = {},
                               const PickFilter& filter = {}) {
  return pick_nearest_point(keys, ray, kPickTolerance, kFocal, clip, filter, *m.source, m.opener());
}

TEST(PickNearest, TheNearestPointInsideTheConeWins) {
  rebuild_pool_for_tests(8);
  // The cone's radius is 5 t / F: about 0.048 m at t = 5, 0.038 m at t = 4.
  const auto m = nodes_of({{key1(1, 1, 1), {{10, 0, 0}, {3, 2, 0}, {5, 0.02, 0}, {4, 0.05, 0}}},
                           {key1(1, 0, 1), {{6, 0, 0.001}}}});
  const auto got = pick(m, {key1(1, 0, 1), key1(1, 1, 1)});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->key, key1(1, 1, 1));
  EXPECT_NEAR(got->point[0], 5, 1e-6);
  EXPECT_NEAR(got->point[1], 0.02, 1e-6);
}

// Many candidates spread over 8 workers: of two points at the same t the one in the earlier
// candidate wins, whichever order the list has, and a later nearer point still beats both.
TEST(PickNearest, EqualDistancesGoToTheEarlierCandidate) {
  rebuild_pool_for_tests(8);
  std::map<VoxelKey, std::vector<MemoryPoint>> nodes;
  std::vector<VoxelKey> keys;
  for (int i = 0; i < 40; ++i) {
    const VoxelKey k{3, i % 8, i / 8, 4};
    keys.push_back(k);
    // Far points everywhere, so that every piece has work.
    for (int j = 0; j < 200; ++j) nodes[k].push_back({50.0 + j * 0.1, 0, 0});
  }
  nodes[keys[7]].push_back({20, 0.01, 0});
  nodes[keys[31]].push_back({20, -0.01, 0});
  const auto m = nodes_of(nodes);
  auto got = pick(m, keys);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->key, keys[7]);
  std::vector<VoxelKey> reversed(keys.rbegin(), keys.rend());
  got = pick(m, reversed);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->key, keys[31]);
  auto nearer = nodes;
  nearer[keys[39]].push_back({19.5, 0, 0});
  got = pick(nodes_of(nearer), keys);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->key, keys[39]);
}

TEST(PickNearest, BehindTheEyeOutsideTheClipBoxOrUnreadableIsPassedOver) {
  rebuild_pool_for_tests(8);
  ClipBox clip;
  clip.on = true;
  clip.lo = {4, -1, -1};
  clip.hi = {8, 1, 1};
  struct Case {
    const char* what;
    std::vector<MemoryPoint> points;
    ClipBox clip;
    std::optional<double> want_x;
  };
  const Case cases[] = {
      {"behind the eye, on the ray", {{-2, 0, 0}, {-0.5, 0, 0}}, {}, std::nullopt},
      {"at the eye itself", {{0, 0, 0}}, {}, std::nullopt},
      {"behind and in front", {{-1, 0, 0}, {9, 0, 0}}, {}, 9},
      {"nearest outside the clip box", {{3, 0, 0}, {6, 0, 0}, {9, 0, 0}}, clip, 6},
      {"on the clip box's faces", {{4, 0, 0}, {8, 0, 0}}, clip, 4},
      {"nothing inside the clip box", {{3, 0, 0}, {9, 0, 0}}, clip, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = pick(nodes_of({{key1(1, 1, 1), c.points}}), {key1(1, 1, 1)}, kAlongX, c.clip);
    ASSERT_EQ(got.has_value(), c.want_x.has_value()) << c.what;
    if (got) {
      EXPECT_NEAR(got->point[0], *c.want_x, 1e-6) << c.what;
    }
  }
  // A node that cannot be read, and a cloud whose file cannot be opened.
  auto m = nodes_of({{key1(1, 0, 1), {{5, 0, 0}}}, {key1(1, 1, 1), {{7, 0, 0}}}});
  m.unreadable.insert(key1(1, 0, 1));
  auto got = pick(m, {key1(1, 0, 1), key1(1, 1, 1)});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->key, key1(1, 1, 1));
  m.file_missing = true;
  EXPECT_FALSE(pick(m, {key1(1, 0, 1), key1(1, 1, 1)}));
}

// Only what the picture shows can be picked: a point of a hidden class, or a deleted point while
// deleted points are hidden, is passed over for the next one along the ray; a point's edit
// decides over its record's class and withheld flag.
TEST(PickNearest, HiddenClassesAndDeletedPointsArePassedOver) {
  rebuild_pool_for_tests(8);
  const VoxelKey k = key1(1, 1, 1);
  constexpr uint32_t kNoGround = ~(1u << 2), kNoBuilding = ~(1u << 6);
  struct Case {
    const char* what;
    MemoryPoint near;  // at x 5, in front of a class 1 point at x 7
    uint32_t mask;
    bool show_deleted;
    std::optional<PointEdit> edit;  // of the near point
    std::optional<double> want_x;
  };
  const Case cases[] = {
      {"every class shown", {5, 0, 0, 2}, kAllClasses, false, {}, 5},
      {"its class hidden", {5, 0, 0, 2}, kNoGround, false, {}, 7},
      {"every class hidden", {5, 0, 0, 2}, 0, false, {}, std::nullopt},
      {"class 40 by bit 31", {5, 0, 0, 40}, ~(1u << 31), false, {}, 7},
      {"withheld, deleted hidden", {5, 0, 0, 1, true}, kAllClasses, false, {}, 7},
      {"withheld, deleted shown", {5, 0, 0, 1, true}, kAllClasses, true, {}, 5},
      {"deleted by an edit", {5, 0, 0, 1}, kAllClasses, false, PointEdit{{}, true}, 7},
      {"restored by an edit", {5, 0, 0, 1, true}, kAllClasses, false, PointEdit{{}, false}, 5},
      {"given a hidden class", {5, 0, 0, 2}, kNoBuilding, false, PointEdit{6, {}}, 7},
      {"given a shown class", {5, 0, 0, 2}, kNoGround, false, PointEdit{6, {}}, 5},
  };
  for (const Case& c : cases) {
    const auto m = nodes_of({{k, {{9, 0, 0, 1}, c.near, {7, 0, 0, 1}}}});
    EditList edits;
    if (c.edit) set_point_edit(edits, k, 1, *c.edit);
    const auto got = pick(m, {k}, kAlongX, {}, {{c.mask, c.show_deleted}, &edits});
    ASSERT_EQ(got.has_value(), c.want_x.has_value()) << c.what;
    if (got) {
      EXPECT_NEAR(got->point[0], *c.want_x, 1e-6) << c.what;
    }
  }
}

// A node whose chunk a truncated file has lost is passed over; the others still answer.
TEST(PickNearest, ATruncatedFileLosesOnlyItsLastNode) {
  rebuild_pool_for_tests(8);
  ferlo::test::TempDir dir;
  const std::string path = ferlo::test::shape_copc(dir.path(), "plane", "plane", 6, 40000, 16);
  const auto source = ferlo::test::open_source(path);
  ASSERT_GE(source->entries.size(), 3u);
  const Entry* last = &source->entries[0];
  for (const Entry& e : source->entries) {
    if (e.offset > last->offset) last = &e;
  }
  const Entry* good = nullptr;
  for (const Entry& e : source->entries) {
    if (&e != last && e.point_count > 0) good = &e;
  }
  ASSERT_NE(good, nullptr);
  auto file = InFile::open(path);
  ASSERT_TRUE(file);
  const auto decoded = copcview::decode_view_node(*file, *source, good->key);
  ASSERT_TRUE(decoded);
  const auto& target = decoded->positions[decoded->positions.size() / 2];
  std::filesystem::resize_file(path, last->offset + static_cast<uint64_t>(last->byte_size) / 2);
  // Straight down on one point of the good node, the lost node listed first.
  const PickRay down{{target[0], target[1], target[2] + 50.0}, {0, 0, -1}};
  // Deleted points shown: the generator withholds some, and the point aimed at may be one.
  const PickFilter every_point{{kAllClasses, true}, nullptr};
  const auto got = pick_nearest_point({last->key, good->key}, down, kPickTolerance, kFocal, {},
                                      every_point, *source, copcview::file_node_records(source));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->key, good->key);
  EXPECT_NEAR(got->point[0], target[0], 1e-4);
  EXPECT_NEAR(got->point[1], target[1], 1e-4);
  EXPECT_NEAR(got->point[2], target[2], 1e-4);
}

TEST(PickCandidates, ResidentDrawnNodesWhoseGrownBoxTheRayCrossesInDrawnOrder) {
  // A cloud of radius 100: level 1 boxes are 100 m cubes. Rays along +x at y = z = -50 cross
  // the lower row; a ray 1 m above the box's top face still crosses it once the box grows by
  // the cone's radius (about 2 m at the box's centre).
  std::unordered_map<VoxelKey, GpuNode, VoxelKeyHash> resident;
  const std::vector<VoxelKey> drawn{key1(1, 0, 0), key1(0, 1, 0), key1(0, 0, 0), key1(1, 1, 0),
                                    key1(0, 0, 1)};
  for (const VoxelKey& k : drawn) {
    if (!(k == key1(1, 1, 0))) resident.emplace(k, GpuNode{});
  }
  PickedNodeWalk walk;
  walk.drawn = &drawn;
  walk.resident = &resident;
  walk.ray = PickRay{{-200, -50, -50}, {1, 0, 0}};
  walk.half_size = 100;
  walk.focal = kFocal;
  std::vector<VoxelKey> got;
  while (auto k = next_picked_node(walk)) got.push_back(*k);
  EXPECT_EQ(got, (std::vector<VoxelKey>{key1(1, 0, 0), key1(0, 0, 0)}));

  struct Case {
    const char* what;
    PickRay ray;
    bool crosses;
  };
  const Case cases[] = {
      {"through the middle", {{-200, -50, -50}, {1, 0, 0}}, true},
      {"1 m above the top face", {{-200, -50, 1}, {1, 0, 0}}, true},
      {"10 m above the top face", {{-200, -50, 10}, {1, 0, 0}}, false},
      {"pointing away", {{-200, -50, -50}, {-1, 0, 0}}, false},
      {"parallel to a face, outside it", {{-50, 20, -50}, {0, 0, 1}}, false},
      {"parallel to a face, inside it", {{-50, -20, -150}, {0, 0, 1}}, true},
      {"from inside the box", {{-50, -50, -50}, {0.6, 0.8, 0}}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ray_crosses_grown_box(c.ray, key1(0, 0, 0), 100, kPickTolerance, kFocal), c.crosses)
        << c.what;
  }
}

// The viewer's pick step with the tools, on ground points 5 m apart seen from the home view.
class PickTools : public testing::Test {
 protected:
  void SetUp() override {
    rebuild_pool_for_tests(8);
    std::map<VoxelKey, std::vector<MemoryPoint>> nodes;
    for (int i = -10; i <= 10; ++i) {
      for (int j = -10; j <= 10; ++j) {
        const VoxelKey k{1, i < 0 ? 0 : 1, j < 0 ? 0 : 1, 0};
        nodes[k].push_back(
            {kCentre[0] + i * 5.0, kCentre[1] + j * 5.0, kCentre[2] + (i == 3 ? 2.5 : 0)});
      }
    }
    cloud_ = test::memory_cloud(nodes, kCentre);
    test::show(v_, cloud_.source, 1000, 700);
    v_.node_records = cloud_.opener();
    for (const Entry& e : cloud_.source->entries) {
      v_.drawn.push_back(e.key);
      v_.gpu_nodes.emplace(e.key, GpuNode{});
    }
  }

  // A click on the point at (i, j) of the grid, in view coordinates.
  void click_at(int i, int j) {
    const Vec3 p{i * 5.0, j * 5.0, i == 3 ? 2.5 : 0.0};
    const auto s = project_to_screen(v_, p);
    ASSERT_TRUE(s);
    v_.cursor = *s;
    pick_point(v_);
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const HudLine& l : v_.messages) out.push_back(l.text);
    return out;
  }

  static constexpr std::array<double, 3> kCentre{500000, 1500000, 20};
  test::MemoryCloud cloud_;
  Viewer v_{kAllClasses, {}};
};

TEST_F(PickTools, NoToolPicksAThenBThenStartsAgain) {
  click_at(1, 2);
  EXPECT_EQ(lines(), (std::vector<std::string>{"A  X 500005.000  Y 1500010.000  Z 20.000"}));
  EXPECT_EQ(v_.messages[0].colour, 0xff00e6ffu);
  click_at(4, 6);
  EXPECT_EQ(lines(),
            (std::vector<std::string>{"A  X 500005.000  Y 1500010.000  Z 20.000",
                                      "B  X 500020.000  Y 1500030.000  Z 20.000",
                                      "A to B  horizontal 25.000  slope 25.000  dZ +0.000"}));
  EXPECT_EQ(v_.messages[1].colour, 0xffe65affu);
  EXPECT_EQ(v_.messages[2].colour, 0xffffffffu);
  click_at(3, 6);
  ASSERT_EQ(v_.picks.size(), 1u);
  EXPECT_EQ(lines(), (std::vector<std::string>{"A  X 500015.000  Y 1500030.000  Z 22.500"}));
  click_at(-1, 6);
  EXPECT_EQ(lines()[2], "A to B  horizontal 20.000  slope 20.156  dZ -2.500");
  // The sky: the picks stay as they were.
  v_.cursor = {500, 5};
  pick_point(v_);
  EXPECT_EQ(lines(), (std::vector<std::string>{"nothing under the cursor"}));
  EXPECT_EQ(v_.picks.size(), 2u);
}

// The viewer's own class mask, show-deleted flag and edits decide what a click can pick: with
// every class hidden, or the point under the cursor deleted, nothing of it is picked, and the
// measuring tools get nothing either.
TEST_F(PickTools, AClickPicksOnlyWhatIsDrawn) {
  v_.class_mask = 0;
  click_at(1, 2);
  EXPECT_EQ(lines(), (std::vector<std::string>{"nothing under the cursor"}));
  EXPECT_TRUE(v_.picks.empty());
  v_.tool = 1;
  click_at(1, 2);
  EXPECT_TRUE(v_.measurements.empty());
  v_.tool = 0;
  v_.class_mask = kAllClasses;
  // Every point of the node under (1, 2) deleted: the ground there shows nothing.
  const VoxelKey k{1, 1, 1, 0};
  auto edits = std::make_shared<EditList>();
  set_run_edit(*edits, k, 0, 1000, PointEdit{{}, true});
  v_.edits = edits;
  click_at(1, 2);
  EXPECT_EQ(lines(), (std::vector<std::string>{"nothing under the cursor"}));
  v_.show_deleted = true;
  click_at(1, 2);
  EXPECT_EQ(lines(), (std::vector<std::string>{"A  X 500005.000  Y 1500010.000  Z 20.000"}));
}

TEST_F(PickTools, PointDistanceAndHeightMeasurementsCloseByTheirRules) {
  v_.tool = 1;
  click_at(0, 0);
  ASSERT_EQ(v_.measurements.size(), 1u);
  EXPECT_TRUE(v_.measurements[0].closed);
  v_.tool = 2;
  click_at(1, 1);
  click_at(2, 1);
  click_at(2, 3);
  ASSERT_EQ(v_.measurements.size(), 2u);
  EXPECT_EQ(v_.measurements[1].kind, 2);
  EXPECT_EQ(v_.measurements[1].points.size(), 3u);
  EXPECT_FALSE(v_.measurements[1].closed);
  v_.tool = 3;
  click_at(0, 4);
  click_at(3, 4);
  ASSERT_EQ(v_.measurements.size(), 3u);
  EXPECT_TRUE(v_.measurements[2].closed);
  EXPECT_NEAR(v_.measurements[2].points[1][2], 2.5, 1e-6);
  click_at(0, 5);
  ASSERT_EQ(v_.measurements.size(), 4u) << "a third height click starts a new measurement";
  EXPECT_EQ(v_.measurements[3].points.size(), 1u);
  EXPECT_TRUE(v_.picks.empty());
}

TEST_F(PickTools, AStockpileClosesNearItsStartOnlyFromThreeVertices) {
  v_.tool = 4;
  click_at(-2, -2);
  click_at(2, -2);
  // 5 m from the first vertex on the ground is far more than 10 pixels; the first vertex
  // itself is within them, but two vertices cannot close.
  click_at(-2, -2);
  ASSERT_EQ(v_.measurements.size(), 1u);
  EXPECT_EQ(v_.measurements[0].points.size(), 3u);
  EXPECT_FALSE(v_.stockpile_channel);
  click_at(2, 2);
  click_at(-2, -2);
  EXPECT_TRUE(v_.measurements[0].closed);
  EXPECT_EQ(v_.measurements[0].points.size(), 4u) << "the closing click adds no vertex";
  ASSERT_TRUE(v_.stockpile_channel);
  const auto text = v_.stockpile_channel->receive();
  ASSERT_TRUE(text);
  EXPECT_EQ(text->rfind("STOCKPILE  ", 0), 0u) << *text;
}

TEST_F(PickTools, TheNextToolMeasuresThreeVerticesAndDropsTwo) {
  v_.tool = 4;
  click_at(-2, -2);
  click_at(2, -2);
  next_tool(v_);
  EXPECT_EQ(v_.tool, 5);
  EXPECT_TRUE(v_.measurements.empty()) << "two vertices are no outline";
  EXPECT_FALSE(v_.stockpile_channel);
  v_.tool = 4;
  click_at(-2, -2);
  click_at(2, -2);
  click_at(2, 2);
  v_.fence_outline = {{1, 2}, {3, 4}};
  next_tool(v_);
  EXPECT_EQ(v_.tool, 5);
  EXPECT_TRUE(v_.fence_outline.empty());
  ASSERT_EQ(v_.measurements.size(), 1u);
  EXPECT_TRUE(v_.measurements[0].closed);
  ASSERT_TRUE(v_.stockpile_channel);
  EXPECT_TRUE(v_.stockpile_channel->receive());
  // A distance of one point is dropped by Return; one of two is closed.
  v_.tool = 2;
  click_at(0, 0);
  finish_tool(v_);
  EXPECT_EQ(v_.measurements.size(), 1u);
  click_at(0, 0);
  click_at(1, 0);
  finish_tool(v_);
  ASSERT_EQ(v_.measurements.size(), 2u);
  EXPECT_TRUE(v_.measurements[1].closed);
}

// Outlines of 20 x 20 m and 10 x 10 m closed one after the other: only the second's text is
// awaited, and the first's never arrives.
TEST_F(PickTools, ASecondOutlineSupersedesTheFirst) {
  v_.tool = 4;
  for (const auto& [i, j] : {std::pair{-2, -2}, {2, -2}, {2, 2}, {-2, 2}}) click_at(i, j);
  finish_tool(v_);
  for (const auto& [i, j] : {std::pair{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}) click_at(i, j);
  finish_tool(v_);
  ASSERT_EQ(v_.measurements.size(), 2u);
  ASSERT_TRUE(v_.stockpile_channel);
  const auto text = v_.stockpile_channel->receive();
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("area 100.00 m2"), std::string::npos) << *text;
  EXPECT_FALSE(v_.stockpile_channel->receive()) << "one text per outline, and only the second";
}

TEST_F(PickTools, BackspaceTakesBackVerticesMeasurementsAndPicks) {
  v_.tool = 2;
  click_at(0, 0);
  click_at(1, 0);
  take_back_tool_step(v_);
  ASSERT_EQ(v_.measurements.size(), 1u);
  EXPECT_EQ(v_.measurements[0].points.size(), 1u);
  take_back_tool_step(v_);
  EXPECT_TRUE(v_.measurements.empty());
  v_.tool = 1;
  click_at(0, 0);
  take_back_tool_step(v_);
  EXPECT_TRUE(v_.measurements.empty()) << "a closed measurement goes whole";
  v_.tool = 0;
  click_at(0, 0);
  take_back_tool_step(v_);
  EXPECT_TRUE(v_.picks.empty());
  EXPECT_TRUE(v_.messages.empty());
  v_.tool = 5;
  v_.fence_outline = {{1, 1}, {2, 2}};
  take_back_tool_step(v_);
  EXPECT_EQ(v_.fence_outline.size(), 1u);
}

TEST_F(PickTools, TheDiagnosticNamesTheLinesTheTimeTheLevelAndTheScreen) {
  click_at(1, 2);
  PickResult r{key1(1, 0, 0), {5, 10, 0}};
  const auto s = project_to_screen(v_, r.point);
  ASSERT_TRUE(s);
  EXPECT_EQ(pick_diagnostic(v_, r, 12.4),
            format("A  X 500005.000  Y 1500010.000  Z 20.000   (12 ms, node level 1, screen "
                   "{:.1f},{:.1f} for cursor {:.1f},{:.1f})",
                   (*s)[0], (*s)[1], v_.cursor[0], v_.cursor[1]));
  r.point = {0, -400, 0};  // behind the eye
  EXPECT_EQ(pick_diagnostic(v_, r, 3),
            "A  X 500005.000  Y 1500010.000  Z 20.000   (3 ms, node level 1, )");
}

}  // namespace
}  // namespace ferlo::viewer
