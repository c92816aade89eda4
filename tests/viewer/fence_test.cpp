// The fence: the worker's selection of every point whose projection falls inside the outline
// (on nodes in memory and on a real file), and the outline's clicks, closing and jobs in the
// viewer.
#include "fence/fence.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <set>
#include <thread>

#include "base/pool.hpp"
#include "copcview/view_fixtures.hpp"
#include "support/test_support.hpp"
#include "viewer/actions.hpp"
#include "viewer/fence_tool.hpp"
#include "viewer/frame_channels.hpp"
#include "viewer/memory_nodes.hpp"
#include "viewer/point_edits.hpp"

namespace ferlo::viewer {
namespace {

using fence::FenceRequest;
using test::MemoryPoint;
using Outline = std::vector<std::array<double, 2>>;
using Indices = std::vector<uint32_t>;

// An eye at z = 10 looking down -Z on a 200 x 200 picture: a point (x, y, z) in front of it
// lands at pixel (100 + 100 x / (10 - z), 100 - 100 y / (10 - z)), so the plane z = 0 is drawn
// at 10 pixels a metre, y upwards. Column-major.
constexpr std::array<double, 16> kLookingDown{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, -1, 0, 0, 0, 10};

const Outline kSquare{{50, 50}, {150, 50}, {150, 150}, {50, 150}};  // x and y from -5 to 5 m

FenceRequest request_for(const test::MemoryCloud& m, const Outline& outline) {
  FenceRequest r;
  r.outline = outline;
  r.view_projection = kLookingDown;
  r.width = 200;
  r.height = 200;
  r.cloud = m.source;
  r.edits = std::make_shared<EditList>();
  r.cancel = std::make_shared<std::atomic<bool>>(false);
  r.open = m.opener();
  return r;
}

// The whole-metre grid from -7 to 7 on z = 0 in one node, point k at (k % 15 - 7, k / 15 - 7).
std::vector<MemoryPoint> grid() {
  std::vector<MemoryPoint> points;
  for (int k = 0; k < 225; ++k) points.push_back({k % 15 - 7.0, k / 15 - 7.0, 0});
  return points;
}
const VoxelKey kNode{1, 1, 1, 1};

Indices grid_where(const std::function<bool(double, double)>& in) {
  Indices out;
  for (uint32_t k = 0; k < 225; ++k) {
    if (in(k % 15 - 7.0, k / 15 - 7.0)) out.push_back(k);
  }
  return out;
}

Indices selected_in(const fence::FenceSelection& got, const VoxelKey& key) {
  if (!got) {
    ADD_FAILURE() << got.error();
    return {};
  }
  const auto it = got->find(key);
  return it == got->end() ? Indices{} : it->second;
}

// The square's points: its bounding box holds both of its low edges and both of its high
// ones, and the even-odd rule then keeps the points on the left and top edges (x = -5 and
// y = 5, the picture's low x and low y) and drops those on the right and bottom ones.
TEST(FenceSelect, TheOutlinesPointsByTheEvenOddRule) {
  rebuild_pool_for_tests(8);
  // A quarter metre scale keeps the coordinates and so the pixels exact.
  const auto m = test::memory_cloud({{kNode, grid()}}, {0, 0, 0}, 100, 6, 0.25);
  EXPECT_EQ(selected_in(fence::fence_selection(request_for(m, kSquare)), kNode),
            grid_where([](double x, double y) { return x >= -5 && x < 5 && y > -5 && y <= 5; }));
  // A U: the notch between x = -2 and 2 above y = -2 is left out.
  const Outline u{{50, 50},  {80, 50},  {80, 120},  {120, 120},
                  {120, 50}, {150, 50}, {150, 150}, {50, 150}};
  EXPECT_EQ(selected_in(fence::fence_selection(request_for(m, u)), kNode),
            grid_where([](double x, double y) {
              const bool square = x >= -5 && x < 5 && y > -5 && y <= 5;
              const bool notch = x >= -2 && x < 2 && y > -2;
              return square && !notch;
            }));
  // Two vertices select nothing.
  const auto two = fence::fence_selection(request_for(m, {{0, 0}, {200, 200}}));
  ASSERT_TRUE(two);
  EXPECT_TRUE(two->empty());
}

// Behind the eye, the class mask on the edited or stored class (class 40 on bit 31), deleted
// points by their edit or their stored flag, and the clip box with its corners included.
TEST(FenceSelect, WhatAPointMustBeToBeSelected) {
  rebuild_pool_for_tests(8);
  const std::vector<MemoryPoint> points = {
      {1, 1, 0, 2},          // 0: plain
      {-2, -2, 20, 2},       // 1: behind the eye; it would land at (110, 90)
      {2, 2, 0, 40},         // 2: class 40
      {3, 3, 0, 7},          // 3: class 7, edited to 2
      {-1, -1, 0, 2, true},  // 4: withheld
      {-1, 1, 0, 2, true},   // 5: withheld, restored by its edit
      {1, -1, 0, 2},         // 6: deleted by its edit
      {-4, -4, 0, 2},        // 7: on the clip box's low corner
      {4, 4, 0, 2},          // 8: on its high corner
      {4, 4.25, 0, 2},       // 9: just outside it
  };
  const auto m = test::memory_cloud({{kNode, points}}, {0, 0, 0}, 100, 6, 0.25);
  auto edits = std::make_shared<EditList>();
  set_point_edit(*edits, kNode, 3, PointEdit{2, std::nullopt});
  set_point_edit(*edits, kNode, 5, PointEdit{std::nullopt, false});
  set_point_edit(*edits, kNode, 6, PointEdit{std::nullopt, true});
  struct Case {
    const char* what;
    uint32_t mask;
    bool show_deleted;
    bool clip;
    Indices want;
  };
  const uint32_t all = 0xffffffffu;
  const uint32_t no_bit_31 = all & ~(1u << 31), only_2 = 1u << 2, only_7 = 1u << 7;
  const Case cases[] = {
      {"everything shown", all, false, false, {0, 2, 3, 5, 7, 8, 9}},
      {"deleted shown", all, true, false, {0, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"class 40 hidden with bit 31", no_bit_31, false, false, {0, 3, 5, 7, 8, 9}},
      {"class 2 only: the edited class counts", only_2, false, false, {0, 3, 5, 7, 8, 9}},
      {"class 7 only: the stored class of an edited point does not", only_7, false, false, {}},
      {"clip box from -4 to 4", all, false, true, {0, 2, 3, 5, 7, 8}},
  };
  for (const Case& c : cases) {
    FenceRequest r = request_for(m, kSquare);
    r.edits = edits;
    r.class_mask = c.mask;
    r.show_deleted = c.show_deleted;
    r.clip = fence::FenceClip{{-4, -4, -1}, {4, 4, 1}, c.clip};
    EXPECT_EQ(selected_in(fence::fence_selection(r), kNode), c.want) << c.what;
  }
}

// Node i of forty whose cubes the square's view passes: two by two columns of them under it.
VoxelKey many_key(int i) { return VoxelKey{5, 15 + i % 2, 15 + (i / 2) % 2, i / 4}; }

// Forty nodes over eight workers: each node's own points in the answer, the first unreadable
// node in the hierarchy's order named in the failure, the file that cannot be opened, and a
// cancelled fence.
TEST(FenceSelect, ManyNodesTheirFailuresAndCancelling) {
  rebuild_pool_for_tests(8);
  std::map<VoxelKey, std::vector<MemoryPoint>> nodes;
  for (int i = 0; i < 40; ++i) {
    std::vector<MemoryPoint> points;
    for (int k = 0; k <= i; ++k) points.push_back({-4.5 + 0.25 * (i % 36), -4 + 0.25 * k, 0});
    points.push_back({8, 8, 0});  // outside the square
    nodes[many_key(i)] = points;
  }
  auto m = test::memory_cloud(nodes, {0, 0, 0}, 100, 6, 0.25);
  const auto got = fence::fence_selection(request_for(m, kSquare));
  ASSERT_TRUE(got) << got.error();
  ASSERT_EQ(got->size(), 40u);
  for (int i = 0; i < 40; ++i) {
    Indices want(static_cast<size_t>(std::min(i + 1, 37)));  // y up to 5 is inside
    for (uint32_t k = 0; k < want.size(); ++k) want[k] = k;
    EXPECT_EQ(got->at(many_key(i)), want) << i;
  }
  m.unreadable = {many_key(13), many_key(6)};
  auto failed = fence::fence_selection(request_for(m, kSquare));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "reading Key { level: 5, x: 15, y: 16, z: 1 }: the chunk is damaged");
  m.unreadable.clear();
  m.file_missing = true;
  failed = fence::fence_selection(request_for(m, kSquare));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "memory.copc.laz: No such file or directory");
  m.file_missing = false;
  FenceRequest cancelled = request_for(m, kSquare);
  cancelled.cancel->store(true);
  failed = fence::fence_selection(cancelled);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "cancelled");
}

// The same square over a file the indexer wrote: exactly the points whose projection lies in
// it, node by node, at every level.
TEST(FenceSelect, AFileOfManyNodes) {
  rebuild_pool_for_tests(8);
  ferlo::test::TempDir dir;
  const std::string path = ferlo::test::shape_copc(dir.path(), "plane", "plane", 6, 40000, 16);
  const auto source = ferlo::test::open_source(path);
  ASSERT_GE(source->entries.size(), 3u);
  FenceRequest r;
  r.outline = kSquare;
  // Above the plane's centre, 10 m up from its height.
  r.view_projection = kLookingDown;
  r.view_projection[14] = 0;
  r.view_projection[15] = 10 + source->z_min;
  r.width = r.height = 200;
  r.cloud = source;
  r.edits = std::make_shared<EditList>();
  r.cancel = std::make_shared<std::atomic<bool>>(false);
  r.open = copcview::file_node_records(source);
  r.show_deleted = true;
  const auto got = fence::fence_selection(r);
  ASSERT_TRUE(got) << got.error();
  auto file = InFile::open(path);
  ASSERT_TRUE(file);
  uint64_t want_total = 0, got_total = 0;
  for (const Entry& e : source->entries) {
    if (e.point_count <= 0) continue;
    const auto decoded = copcview::decode_view_node(*file, *source, e.key);
    ASSERT_TRUE(decoded) << decoded.error();
    Indices want;
    for (uint32_t i = 0; i < decoded->positions.size(); ++i) {
      const auto& p = decoded->positions[i];
      const double w = 10 + source->z_min - p[2];
      const double sx = 100 + 100 * p[0] / w, sy = 100 - 100 * p[1] / w;
      // Clear of the outline's edges, where f32 and f64 positions might disagree.
      if (std::abs(sx - 50) < 1e-3 || std::abs(sx - 150) < 1e-3 || std::abs(sy - 50) < 1e-3 ||
          std::abs(sy - 150) < 1e-3) {
        GTEST_FAIL() << "a point on the outline";
      }
      if (sx > 50 && sx < 150 && sy > 50 && sy < 150) want.push_back(i);
    }
    want_total += want.size();
    const auto it = got->find(e.key);
    const Indices have = it == got->end() ? Indices{} : it->second;
    got_total += have.size();
    EXPECT_EQ(have, want) << key_text(e.key);
  }
  EXPECT_GT(want_total, 300u);
  EXPECT_EQ(got_total, want_total);
}

// ---- The outline in the viewer.

class FenceTool : public ::testing::Test {
 protected:
  void SetUp() override {
    rebuild_pool_for_tests(8);
    cloud_ = test::memory_cloud({{kNode, grid()}}, {0, 0, 0}, 100, 6, 0.25);
    v_.cloud = cloud_.source;
    v_.node_records = cloud_.opener();
    v_.view_width = 200;
    v_.view_height = 200;
    v_.tool = kFenceTool;
    // Looking straight down from 10 m above the grid.
    v_.eye = {0, 0, 10};
    v_.yaw = 1.5707963267948966;  // +X to the right
    v_.pitch = -1.55;
  }

  void click(double x, double y) {
    v_.cursor = {x, y};
    fence_click(v_);
  }

  // Until the running fence's answer has been merged.
  void wait_for_answer() {
    for (int i = 0; i < 2000 && v_.fence_job; ++i) {
      receive_fence_result(v_);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_FALSE(v_.fence_job) << "the fence did not answer";
  }

  test::MemoryCloud cloud_;
  Viewer v_{kAllClasses, SteadyTime{}};
};

TEST_F(FenceTool, AClickWithinTenPixelsOfTheFirstVertexCloses) {
  click(40, 40);
  click(160, 40);
  click(160, 160);
  click(40 + 6, 40 + 8.5);  // 10.5 pixels away: a fourth vertex
  EXPECT_EQ(v_.fence_outline.size(), 4u);
  EXPECT_FALSE(v_.fence_job);
  click(40 + 6, 40 + 8);  // 10 pixels: closes, and adds nothing
  EXPECT_TRUE(v_.fence_outline.empty());
  ASSERT_TRUE(v_.fence_job);
  EXPECT_EQ(v_.messages, (std::vector<HudLine>{{"selecting...", kInfoColour}}));
  wait_for_answer();
  EXPECT_FALSE(v_.selection.empty());
  EXPECT_EQ(v_.messages.size(), 1u);
  EXPECT_EQ(v_.messages[0].text, format("{} points selected", selected_count(v_.selection)));
  EXPECT_EQ(v_.tool, kFenceTool);
}

TEST_F(FenceTool, ReturnWithTwoVerticesStartsNothingAndBackspaceTakesOneBack) {
  click(40, 40);
  click(160, 40);
  click(160, 160);
  take_back_tool_step(v_);
  EXPECT_EQ(v_.fence_outline, (Outline{{40, 40}, {160, 40}}));
  finish_tool(v_);
  EXPECT_TRUE(v_.fence_outline.empty());
  EXPECT_FALSE(v_.fence_job);
  EXPECT_TRUE(v_.messages.empty());
}

// Shift adds, Control removes, both add; a second fence cancels the first, whose answer never
// lands.
TEST_F(FenceTool, TheModeFromTheHeldKeysAndASecondFenceCancelsTheFirst) {
  struct Case {
    bool shift, control;
    uint8_t mode;
  };
  for (const Case c :
       {Case{false, false, 0}, Case{true, false, 1}, Case{false, true, 2}, Case{true, true, 1}}) {
    v_.held[kShift] = c.shift;
    v_.held[kControl] = c.control;
    v_.fence_outline = {{40, 40}, {160, 40}, {160, 160}};
    finish_tool(v_);
    ASSERT_TRUE(v_.fence_job);
    EXPECT_EQ(v_.fence_job->mode, c.mode);
    wait_for_answer();
  }
  v_.held = {};
  v_.selection.clear();
  // The left half, then at once the right half in its place.
  v_.fence_outline = {{0, 0}, {99, 0}, {99, 200}, {0, 200}};
  finish_tool(v_);
  const auto first = v_.fence_job->cancel;
  v_.fence_outline = {{101, 0}, {200, 0}, {200, 200}, {101, 200}};
  finish_tool(v_);
  EXPECT_TRUE(first->load());
  EXPECT_FALSE(v_.fence_job->cancel->load());
  wait_for_answer();
  ASSERT_EQ(v_.selection.size(), 1u);
  // Only points right of the middle.
  for (const uint32_t k : v_.selection.at(kNode)) {
    EXPECT_GT(k % 15, 7u) << k;
  }
}

// A node that cannot be read fails the whole fence and leaves the selection as it was.
TEST_F(FenceTool, AFailedFenceLeavesTheSelection) {
  v_.selection = {{kNode, Indices{3, 4}}};
  cloud_.unreadable = {kNode};
  v_.node_records = cloud_.opener();
  v_.fence_outline = {{0, 0}, {200, 0}, {200, 200}};
  finish_tool(v_);
  wait_for_answer();
  EXPECT_EQ(v_.selection, (Selection{{kNode, Indices{3, 4}}}));
  EXPECT_EQ(v_.messages,
            (std::vector<HudLine>{{"the fence failed: reading Key { level: 1, x: 1, y: 1, z: 1 }: "
                                   "the chunk is damaged",
                                   kWarningColour}}));
}

// M and the panel's button empty a half-drawn outline; the button goes between the fence and no
// tool.
TEST_F(FenceTool, ChangingTheToolEmptiesTheOutline) {
  click(40, 40);
  switch_fence_tool(v_);
  EXPECT_EQ(v_.tool, 0);
  EXPECT_TRUE(v_.fence_outline.empty());
  switch_fence_tool(v_);
  EXPECT_EQ(v_.tool, kFenceTool);
  click(40, 40);
  next_tool(v_);
  EXPECT_EQ(v_.tool, 0);
  EXPECT_TRUE(v_.fence_outline.empty());
}

}  // namespace
}  // namespace ferlo::viewer
