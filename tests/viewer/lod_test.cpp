// The level of detail on synthetic hierarchies, and the GPU node cache over a recording back end.
#include "viewer/lod.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "viewer/camera.hpp"
#include "viewer/recording_gpu.hpp"
#include "viewer/synthetic_cloud.hpp"

namespace ferlo::viewer {
namespace {

using test::RecordingGpu;
using test::show;
using test::synthetic_cloud;

constexpr VoxelKey kRoot{0, 0, 0, 0};
// Level 1 nodes of a cloud of half-size 100: A spans -100..0 on every axis, B 0..100, C is
// the east, south, upper one; C2 the south-eastern upper corner of C at level 2 and A0 the
// lowest corner of A.
constexpr VoxelKey kA{1, 0, 0, 0}, kB{1, 1, 1, 1}, kC{1, 1, 0, 1}, kC2{2, 2, 0, 3}, kA0{2, 0, 0, 0};

const std::vector<VoxelKey>& select_from_home(Viewer& v) {
  return select_nodes(v, view_projection(v), v.eye, v.view_height);
}

// From the home view (0, -170, 100) the priorities 0.866 e f / d fall as C (d 139), A (198),
// C2 (101 at half the edge), B (231), A0 (213 at half the edge): the list is in that order,
// a deeper node before a shallower one where it is worth more.
TEST(SelectNodes, BestFirstFromTheHomeView) {
  Viewer v(kAllClasses, {});
  show(v, synthetic_cloud({{kRoot, 100}, {kA, 50}, {kB, 10}, {kC, 50}, {kC2, 30}, {kA0, 5}}));
  EXPECT_EQ(select_from_home(v), (std::vector<VoxelKey>{kRoot, kC, kA, kC2, kB, kA0}));
  EXPECT_EQ(v.drawn, select_from_home(v));
  // The budget stops at the first node that does not fit: C2 (230 > 215) ends the list, and B,
  // which would still fit (210), is left out.
  v.point_budget = 215;
  EXPECT_EQ(select_from_home(v), (std::vector<VoxelKey>{kRoot, kC, kA}));
  // A root above the budget is drawn alone.
  v.point_budget = 99;
  EXPECT_EQ(select_from_home(v), (std::vector<VoxelKey>{kRoot}));
  // Negative counts add nothing.
  Viewer n(kAllClasses, {});
  show(n, synthetic_cloud({{kRoot, 100}, {kC, -1}, {kA, 100}}));
  n.point_budget = 200;
  EXPECT_EQ(select_from_home(n), (std::vector<VoxelKey>{kRoot, kC, kA}));
}

// A damaged entry that claims more points than the whole file is still chosen, to fail once
// and be drawn as absent, but counts none: the nodes after it fit the budget as they would
// without it, and it is not the largest node that can load.
TEST(SelectNodes, ADamagedEntryUsesNoneOfTheBudget) {
  Viewer v(kAllClasses, {});
  auto cloud = synthetic_cloud({{kRoot, 100}, {kA, 2'147'483'647}, {kB, 10}, {kC, 50}});
  cloud->point_count = 160;
  show(v, cloud);
  v.point_budget = 200;
  EXPECT_EQ(select_from_home(v), (std::vector<VoxelKey>{kRoot, kC, kA, kB}));
  EXPECT_EQ(copcview::largest_node_points(*cloud), 100u);
}

// A chain of nodes down to the deepest level a key can address, along the far corner where
// the coordinates are largest, and one entry below it: the tree holds the chain and stops there,
// without a coordinate past what a key holds.
TEST(SelectNodes, TheTreeStopsAtTheDeepestLevelAKeyCanAddress) {
  std::vector<std::pair<VoxelKey, int32_t>> nodes;
  for (int32_t l = 0; l <= copcview::kDeepestLevel; ++l) {
    const auto c = static_cast<int32_t>((int64_t{1} << l) - 1);
    nodes.push_back({VoxelKey{l, c, c, c}, 1});
  }
  nodes.push_back({VoxelKey{copcview::kDeepestLevel + 1, 0, 0, 0}, 1});
  const auto cloud = synthetic_cloud(nodes);
  const auto tree = build_lod_tree(*cloud);
  ASSERT_EQ(tree->nodes.size(), static_cast<size_t>(copcview::kDeepestLevel) + 1);
  EXPECT_EQ(tree->nodes.back().key.level, copcview::kDeepestLevel);
  EXPECT_EQ(tree->nodes.back().children, 0u);
  EXPECT_FALSE(copcview::check_node_entry(*cloud, cloud->entries.back()));
}

TEST(SelectNodes, NothingWithoutARoot) {
  Viewer v(kAllClasses, {});
  show(v, synthetic_cloud({{kA, 50}, {kB, 10}}));
  EXPECT_TRUE(select_from_home(v).empty());
  Viewer none(kAllClasses, {});
  EXPECT_TRUE(select_nodes(none, Mat4{}, {0, 0, 0}, 600).empty());
}

// Levels 0 to 4 along one corner: with the eye inside every box down to level 4, each level's
// distance is 0.433 of its edge and its projected spacing the same, s = spacing f / (0.866 r).
// Levels 0 to 4 down to the centre of the cloud, seen from the home view: the projected spacing
// falls with each level, and a threshold equal to the deepest one's still takes it.
TEST(SelectNodes, ASpacingAtTheThresholdIsTaken) {
  std::vector<std::pair<VoxelKey, int32_t>> nodes{{kRoot, 10}};
  for (int32_t l = 1; l <= 4; ++l) {
    const int32_t i = 1 << (l - 1);
    nodes.push_back({VoxelKey{l, i, i, i}, 10});
  }
  Viewer v(kAllClasses, {});
  show(v, synthetic_cloud(nodes));
  const double focal = v.view_height / kFocalDivisor;
  const double edge = std::ldexp(200.0, -4);
  const double centre = edge * 8 - 100 + edge / 2;
  const double dx = v.eye[0] - centre, dy = v.eye[1] - centre, dz = v.eye[2] - centre;
  const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
  const double at_threshold = std::ldexp(10.0, -4) * focal / d;
  v.detail = at_threshold;
  EXPECT_EQ(select_from_home(v).size(), 5u);
  v.detail = std::nextafter(at_threshold, 100.0);
  EXPECT_EQ(select_from_home(v).size(), 4u);
}

TEST(SelectNodes, AChildOutsideTheViewOrTooFinePrunesItsSubtree) {
  // A's subtree (A, A0, and A0's own child) lies behind an eye at the middle looking east,
  // B's in front of it.
  const VoxelKey a00{3, 0, 0, 0}, b0{2, 3, 2, 2}, b00{3, 7, 4, 4};
  Viewer v(kAllClasses, {});
  show(v, synthetic_cloud({{kRoot, 1}, {kA, 1}, {kA0, 1}, {a00, 1}, {kB, 1}, {b0, 1}, {b00, 1}}));
  v.eye = {0.5, 0.5, 0.5};
  v.yaw = 0;
  v.pitch = 0;
  const Mat4 vp = view_projection(v);
  EXPECT_EQ(select_nodes(v, vp, v.eye, v.view_height), (std::vector<VoxelKey>{kRoot, kB, b0, b00}));
  // A threshold between B's spacing and its child's leaves out the child and what is below it.
  const double focal = v.view_height / kFocalDivisor;
  const double b_spacing = 5 * focal / std::sqrt(3 * 49.5 * 49.5);
  v.detail = b_spacing * 0.99;
  const std::vector<VoxelKey> coarse = select_nodes(v, vp, v.eye, v.view_height);
  EXPECT_EQ(coarse, (std::vector<VoxelKey>{kRoot, kB}));
}

TEST(Frustum, PlanesOfTheHomeView) {
  Viewer v(kAllClasses, {});
  show(v, synthetic_cloud({{kRoot, 1}}));
  const Frustum f = frustum_planes(view_projection(v));
  EXPECT_TRUE(box_in_frustum(f, {-1, -1, -1}, {1, 1, 1}));
  EXPECT_TRUE(box_in_frustum(f, {-100, -100, -100}, {100, 100, 100}));
  EXPECT_FALSE(box_in_frustum(f, {-10, -400, 90}, {10, -390, 110}));  // behind the eye
  EXPECT_FALSE(box_in_frustum(f, {500, -10, -10}, {520, 10, 10}));    // far to the east
  EXPECT_FALSE(box_in_frustum(f, {-10, 5000, -10}, {10, 5100, 10}));  // past the far plane
  EXPECT_TRUE(box_in_frustum(f, {-10, 3000, -10}, {10, 3100, 10}));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(box_in_frustum(f, {nan, -1, -1}, {1, 1, 1}));
}

// ---- The node cache.

struct Cache {
  Viewer v{kAllClasses, {}};
  RecordingGpu gpu;
  Sender<LoadedNode> loaded;     // what the test's loaders send
  Receiver<VoxelKey> requested;  // what the viewer asks for
  explicit Cache(const std::vector<std::pair<VoxelKey, int32_t>>& nodes) {
    show(v, synthetic_cloud(nodes));
    auto [request_sender, request_receiver] = make_channel<VoxelKey>();
    auto [loaded_sender, loaded_receiver] = make_channel<LoadedNode>();
    v.requests = std::move(request_sender);
    v.loaded = std::move(loaded_receiver);
    requested = std::move(request_receiver);
    loaded = std::move(loaded_sender);
  }
  std::vector<VoxelKey> take_requests() {
    std::vector<VoxelKey> out;
    for (;;) {
      auto r = requested.try_receive();
      if (!std::holds_alternative<VoxelKey>(r)) return out;
      out.push_back(std::get<VoxelKey>(r));
    }
  }
  void answer(const VoxelKey& key, size_t points) {
    std::vector<ViewVertex> vertices(points);
    for (size_t i = 0; i < points; ++i) vertices[i].x = static_cast<float>(i);
    loaded.send(NodeVertices{key, std::move(vertices)});
  }
};

std::vector<std::pair<VoxelKey, int32_t>> level_two(int count) {
  std::vector<std::pair<VoxelKey, int32_t>> nodes;
  for (int i = 0; i < count; ++i) nodes.push_back({VoxelKey{2, i % 4, (i / 4) % 4, i / 16}, 10});
  return nodes;
}

TEST(NodeCache, TwelveInFlightBlockFurtherRequests) {
  Cache c(level_two(20));
  std::vector<VoxelKey> keys;
  for (int i = 0; i < 20; ++i) keys.push_back(VoxelKey{2, i % 4, (i / 4) % 4, i / 16});
  c.v.drawn = keys;
  c.v.drawn.insert(c.v.drawn.begin() + 5, keys[2]);  // a key listed twice is asked for once
  request_missing_nodes(c.v);
  const std::vector<VoxelKey> first = c.take_requests();
  EXPECT_EQ(first, std::vector<VoxelKey>(keys.begin(), keys.begin() + 12));
  EXPECT_EQ(c.v.in_flight.size(), 12u);
  request_missing_nodes(c.v);
  EXPECT_TRUE(c.take_requests().empty());
  // One answer frees one slot, for the next missing node in list order.
  c.answer(first[5], 10);
  ASSERT_TRUE(upload_loaded_nodes(c.v, c.gpu));
  EXPECT_EQ(c.v.in_flight.size(), 11u);
  request_missing_nodes(c.v);
  EXPECT_EQ(c.take_requests(), (std::vector<VoxelKey>{keys[12]}));
}

TEST(NodeCache, UploadsStopAfterTwentyFourMebibytes) {
  Cache c(level_two(4));
  constexpr size_t kTenMiB = 10 * 1024 * 1024 / sizeof(ViewVertex);
  std::vector<VoxelKey> keys;
  for (int i = 0; i < 4; ++i) keys.push_back(VoxelKey{2, i, 0, 0});
  for (const VoxelKey& k : keys) {
    c.v.in_flight.insert(k);
    c.answer(k, kTenMiB);
  }
  c.v.frame_counter = 7;
  ASSERT_TRUE(upload_loaded_nodes(c.v, c.gpu));
  // 0, 10 and 20 MiB before each of the first three: all three go; the fourth waits.
  EXPECT_EQ(c.v.gpu_nodes.size(), 3u);
  EXPECT_EQ(c.v.gpu_points, 3 * kTenMiB);
  EXPECT_EQ(c.v.in_flight.size(), 1u);
  EXPECT_EQ(c.gpu.live_count("node vertices"), 3u);
  const GpuNode& n = c.v.gpu_nodes.at(keys[0]);
  EXPECT_EQ(n.last_drawn, 7u);
  EXPECT_EQ(n.point_count, kTenMiB);
  EXPECT_EQ(n.flags, 0u);
  EXPECT_EQ(c.gpu.live.at(n.vertices).bytes.size(), kTenMiB * 20);
  ASSERT_TRUE(upload_loaded_nodes(c.v, c.gpu));
  EXPECT_EQ(c.v.gpu_nodes.size(), 4u);
  EXPECT_TRUE(c.v.in_flight.empty());
}

// Twelve unreadable chunks (a cut-short file): each failure ends its frame with its text, but
// gives back its slot, so the thirteenth node is still asked for and loads.
TEST(NodeCache, FailedNodesFreeTheirSlotsAndAreNotAskedForAgain) {
  Cache c(level_two(13));
  for (int i = 0; i < 13; ++i) c.v.drawn.push_back(VoxelKey{2, i % 4, (i / 4) % 4, i / 16});
  request_missing_nodes(c.v);
  const std::vector<VoxelKey> first = c.take_requests();
  ASSERT_EQ(first.size(), 12u);
  for (const VoxelKey& k : first) {
    c.loaded.send(NodeFailure{"reading " + key_text(k) + ": cut short", k});
  }
  for (const VoxelKey& k : first) {
    Status st = upload_loaded_nodes(c.v, c.gpu);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), "reading " + key_text(k) + ": cut short");
  }
  EXPECT_TRUE(c.v.in_flight.empty());
  EXPECT_EQ(c.v.failed.size(), 12u);
  request_missing_nodes(c.v);
  EXPECT_EQ(c.take_requests(), (std::vector<VoxelKey>{c.v.drawn[12]}));
  c.answer(c.v.drawn[12], 10);
  ASSERT_TRUE(upload_loaded_nodes(c.v, c.gpu));
  EXPECT_EQ(c.v.gpu_nodes.count(c.v.drawn[12]), 1u);
  request_missing_nodes(c.v);
  EXPECT_TRUE(c.take_requests().empty());
  // A failure without a node (the file could not be opened) frees nothing.
  c.v.in_flight.insert(VoxelKey{3, 0, 0, 0});
  c.loaded.send(NodeFailure{"gone.copc.laz: No such file", std::nullopt});
  EXPECT_FALSE(upload_loaded_nodes(c.v, c.gpu));
  EXPECT_EQ(c.v.in_flight.size(), 1u);
  EXPECT_TRUE(c.gpu.misuse.empty());
}

// An entry that claims more points than its chunk holds, with a header total that claims as
// much and a chunk big enough for the claim, passes every check of the hierarchy: until its
// chunk is read its count stops the selection, at any budget below it. So the node the budget
// stops at is asked for once, after the listed ones; when it fails, its budget goes to the
// nodes after it. A claim that holds is read once and stops the selection as before.
TEST(NodeCache, TheNodeTheBudgetStopsAtIsReadOnceAndItsFailureGivesItsBudgetAway) {
  constexpr int32_t kClaim = 1 << 24;
  Cache c({});
  auto cloud = synthetic_cloud({{kRoot, 100}, {kC, kClaim}, {kA, 50}, {kB, 10}});
  cloud->point_count = uint64_t{1} << 40;
  for (Entry& e : cloud->entries) e.byte_size = 600'000;
  for (auto& [key, e] : cloud->by_key) e.byte_size = 600'000;
  ASSERT_TRUE(copcview::check_node_entry(*cloud, cloud->by_key.at(kC)));
  show(c.v, cloud);
  c.v.point_budget = 200;
  EXPECT_EQ(select_from_home(c.v), (std::vector<VoxelKey>{kRoot}));
  EXPECT_EQ(c.v.budget_stop, kC);
  request_missing_nodes(c.v);
  EXPECT_EQ(c.take_requests(), (std::vector<VoxelKey>{kRoot, kC}));
  request_missing_nodes(c.v);
  EXPECT_TRUE(c.take_requests().empty());
  c.answer(kRoot, 100);
  const std::string text =
      key_text(kC) + ": decoding the chunk: 16777216 points were asked for, but it holds 40";
  c.loaded.send(NodeFailure{text, kC});
  const Status st = upload_loaded_nodes(c.v, c.gpu);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), text);
  EXPECT_EQ(c.v.gpu_nodes.count(kRoot), 1u);
  // The failed node counts nothing: A and B fit beside the root, and are asked for.
  EXPECT_EQ(select_from_home(c.v), (std::vector<VoxelKey>{kRoot, kC, kA, kB}));
  EXPECT_FALSE(c.v.budget_stop);
  request_missing_nodes(c.v);
  EXPECT_EQ(c.take_requests(), (std::vector<VoxelKey>{kA, kB}));
  // Nothing was ever sized by the claim.
  EXPECT_EQ(c.gpu.largest["zero flags"], 1024u * 4);

  Cache honest({{kRoot, 100}, {kC, 150}, {kA, 50}});
  honest.v.point_budget = 200;
  EXPECT_EQ(select_from_home(honest.v), (std::vector<VoxelKey>{kRoot}));
  request_missing_nodes(honest.v);
  EXPECT_EQ(honest.take_requests(), (std::vector<VoxelKey>{kRoot, kC}));
  honest.answer(kRoot, 100);
  honest.answer(kC, 150);
  ASSERT_TRUE(upload_loaded_nodes(honest.v, honest.gpu));
  EXPECT_EQ(select_from_home(honest.v), (std::vector<VoxelKey>{kRoot}));
  EXPECT_EQ(honest.v.budget_stop, kC);
  // Released again, it is not read a second time in this open.
  honest.v.gpu_nodes.erase(kC);
  select_from_home(honest.v);
  request_missing_nodes(honest.v);
  EXPECT_TRUE(honest.take_requests().empty());
}

// The shared zero flags are bound with as many words as a node draws points: they grow to the
// largest node uploaded, once a step, also in a step that a failure ends, and not for a smaller
// node.
TEST(NodeCache, TheZeroFlagsGrowWithTheLargestNodeUploaded) {
  Cache c(level_two(6));
  std::vector<VoxelKey> keys;
  for (int i = 0; i < 6; ++i) keys.push_back(VoxelKey{2, i, 0, 0});
  for (const VoxelKey& k : keys) c.v.in_flight.insert(k);
  c.answer(keys[0], 3000);
  c.answer(keys[1], 5000);
  c.answer(keys[2], 2000);
  ASSERT_TRUE(upload_loaded_nodes(c.v, c.gpu));
  EXPECT_EQ(c.v.zero_flags_words, 5000u);
  EXPECT_EQ(c.gpu.live_count("zero flags"), 1u);
  EXPECT_EQ(c.gpu.words(c.v.zero_flags), std::vector<uint32_t>(5000, 0));
  EXPECT_EQ(c.gpu.largest["zero flags"], 5000u * 4);
  c.answer(keys[3], 7000);
  c.loaded.send(NodeFailure{"cut short", keys[4]});
  EXPECT_FALSE(upload_loaded_nodes(c.v, c.gpu));
  EXPECT_EQ(c.gpu.words(c.v.zero_flags), std::vector<uint32_t>(7000, 0));
  EXPECT_EQ(c.gpu.live_count("zero flags"), 1u);
  const GpuBufferId zero = c.v.zero_flags;
  c.answer(keys[5], 10);
  ASSERT_TRUE(upload_loaded_nodes(c.v, c.gpu));
  EXPECT_EQ(c.v.zero_flags, zero);
  EXPECT_EQ(c.v.zero_flags_words, 7000u);
  EXPECT_TRUE(c.gpu.misuse.empty());
}

TEST(NodeCache, EvictionReleasesTheOldestUnlistedNodesAboveThreeBudgets) {
  Cache c({});
  c.v.point_budget = 100;
  const VoxelKey n1{1, 0, 0, 1}, n2{1, 0, 0, 0}, n3{1, 1, 0, 0}, listed{1, 1, 1, 1};
  auto put = [&](const VoxelKey& k, uint64_t stamp, uint32_t points, bool flags) {
    const std::vector<uint32_t> words(points, 0);
    GpuNode node{c.gpu.create_vertex_buffer("node vertices", words.data(), points * 4), stamp,
                 flags ? c.gpu.create_vertex_buffer("flags", words.data(), points * 4) : 0, points};
    c.v.gpu_nodes[k] = node;
    c.v.gpu_points += points;
    return node;
  };
  const GpuNode first = put(n2, 1, 100, true);
  put(n1, 1, 100, false);
  put(n3, 2, 99, false);
  put(listed, 0, 1, false);
  c.v.drawn = {listed};
  // Exactly three budgets: nothing goes.
  evict_stale_nodes(c.v, c.gpu);
  EXPECT_EQ(c.v.gpu_nodes.size(), 4u);
  // One point more: the oldest stamp goes first, the lowest key of the two with stamp 1, and
  // never the listed node, however old.
  c.v.gpu_nodes[listed].point_count = 2;
  c.v.gpu_points += 1;
  evict_stale_nodes(c.v, c.gpu);
  EXPECT_EQ(c.v.gpu_nodes.size(), 3u);
  EXPECT_EQ(c.v.gpu_nodes.count(n2), 0u);
  EXPECT_EQ(c.v.gpu_points, 201u);
  EXPECT_EQ(c.gpu.released, (std::vector<GpuBufferId>{first.vertices, first.flags}));
  // The listed nodes alone above the limit stay.
  c.v.point_budget = 0;
  c.v.drawn = {listed, n1, n3};
  evict_stale_nodes(c.v, c.gpu);
  EXPECT_EQ(c.v.gpu_nodes.size(), 3u);
  EXPECT_EQ(mark_drawn(c.v, n3)->last_drawn, c.v.frame_counter);
  EXPECT_EQ(mark_drawn(c.v, n2), nullptr);
  EXPECT_TRUE(c.gpu.misuse.empty());
}

TEST(PointFlags, EditsAndSelectionInOneWordPerPoint) {
  EditList edits;
  const VoxelKey k{1, 0, 0, 0};
  set_point_edit(edits, k, 0, {std::nullopt, true});
  set_point_edit(edits, k, 1, {std::nullopt, false});
  set_point_edit(edits, k, 2, {17, std::nullopt});
  set_point_edit(edits, k, 3, {255, true});
  set_run_edit(edits, k, 5, 12, {2, false});
  Selection selection;
  selection[k] = {3, 4, 9, 20};
  selection[VoxelKey{1, 1, 1, 1}] = {0};
  const auto flags = build_point_flags(edits, selection, k, 10);
  ASSERT_TRUE(flags);
  const uint32_t reclass2 = 4 | 2u << 8 | 8;
  EXPECT_EQ(*flags, (std::vector<uint32_t>{1, 8, 4 | 17u << 8, 1 | 4 | 255u << 8 | 2, 2, reclass2,
                                           reclass2, reclass2, reclass2, reclass2 | 2}));
  EXPECT_EQ(*build_point_flags(edits, selection, VoxelKey{1, 1, 1, 1}, 2),
            (std::vector<uint32_t>{2, 0}));
  EXPECT_FALSE(build_point_flags(edits, selection, VoxelKey{2, 0, 0, 0}, 5));
}

// What callbacks leave for the GPU is done by the frame: releases, a new zero flags buffer,
// and flags made, rewritten or dropped as the edits and the selection now say.
TEST(NodeCache, DeferredWorkAndFlagsAtUpload) {
  const VoxelKey edited{2, 0, 0, 0}, plain{2, 1, 0, 0}, cleared{2, 2, 0, 0};
  Cache c(level_two(4));
  auto list = std::make_shared<EditList>();
  set_point_edit(*list, edited, 1, {std::nullopt, true});
  c.v.edits = list;
  c.v.selection[cleared] = {0};
  for (const VoxelKey& k : {edited, plain, cleared}) {
    c.v.in_flight.insert(k);
    c.answer(k, 3);
  }
  ASSERT_TRUE(upload_loaded_nodes(c.v, c.gpu));
  EXPECT_EQ(c.gpu.words(c.v.gpu_nodes.at(edited).flags), (std::vector<uint32_t>{0, 1, 0}));
  EXPECT_EQ(c.v.gpu_nodes.at(plain).flags, 0u);
  const GpuBufferId cleared_flags = c.v.gpu_nodes.at(cleared).flags;
  EXPECT_EQ(c.gpu.words(cleared_flags), (std::vector<uint32_t>{2, 0, 0}));
  EXPECT_EQ(c.gpu.live_count("flags"), 2u);

  // The selection moves from one node to another; the edited node keeps its buffer.
  c.v.selection.clear();
  c.v.selection[plain] = {2};
  c.v.selection[edited] = {0};
  refresh_edited_nodes(c.v, {edited, plain, cleared, plain, VoxelKey{4, 0, 0, 0}});
  EXPECT_TRUE(c.v.redraw);
  const GpuBufferId edited_flags = c.v.gpu_nodes.at(edited).flags;
  c.v.gpu_work.release.push_back(c.gpu.create_vertex_buffer("old", nullptr, 0));
  c.v.gpu_work.zero_flags_words = 2048;
  apply_deferred_gpu_work(c.v, c.gpu);
  EXPECT_EQ(c.v.gpu_nodes.at(edited).flags, edited_flags);
  EXPECT_EQ(c.gpu.words(edited_flags), (std::vector<uint32_t>{2, 1, 0}));
  EXPECT_EQ(c.gpu.written, (std::vector<GpuBufferId>{edited_flags}));
  EXPECT_EQ(c.gpu.words(c.v.gpu_nodes.at(plain).flags), (std::vector<uint32_t>{0, 0, 2}));
  EXPECT_EQ(c.v.gpu_nodes.at(cleared).flags, 0u);
  EXPECT_EQ(c.gpu.live.count(cleared_flags), 0u);
  EXPECT_EQ(c.gpu.live_count("old"), 0u);
  EXPECT_EQ(c.gpu.live_count("zero flags"), 1u);
  EXPECT_EQ(c.gpu.words(c.v.zero_flags), std::vector<uint32_t>(2048, 0));
  EXPECT_EQ(c.v.gpu_work, DeferredGpuWork{});
  // A second new zero flags buffer replaces the first.
  const GpuBufferId zero = c.v.zero_flags;
  c.v.gpu_work.zero_flags_words = 1024;
  apply_deferred_gpu_work(c.v, c.gpu);
  EXPECT_EQ(c.gpu.live.count(zero), 0u);
  EXPECT_EQ(c.gpu.live_count("zero flags"), 1u);
  EXPECT_TRUE(c.gpu.misuse.empty());
}

}  // namespace
}  // namespace ferlo::viewer
