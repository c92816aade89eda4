// The frame's orchestration over a recording back end and a clock the tests move: the camera
// steps, the frame rate and status line, the speed test, failed uploads, the view size, the
// idle frame, what the frame plans to draw, and the workers' answers it takes in.
#include "viewer/frame.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>

#include "viewer/camera.hpp"
#include "viewer/frame_channels.hpp"
#include "viewer/open.hpp"
#include "viewer/recording_gpu.hpp"
#include "viewer/synthetic_cloud.hpp"

namespace ferlo::viewer {
namespace {

using test::RecordingGpu;
using test::show;
using test::synthetic_cloud;

constexpr VoxelKey kRoot{0, 0, 0, 0};
constexpr VoxelKey kA{1, 0, 0, 0}, kB{1, 1, 1, 1}, kC{1, 1, 0, 1};
constexpr GpuTextureId kTarget = 900;

double distance(const Vec3& a, const Vec3& b) {
  return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

// A viewer, its recording GPU, the test's clock (at 1 s after the viewer was made) and the two
// channels to its loaders.
struct FrameRig {
  Viewer v{kAllClasses, SteadyTime{}};
  RecordingGpu gpu;
  SteadyTime now = SteadyTime{} + std::chrono::seconds(1);
  Sender<LoadedNode> loaded;
  Receiver<VoxelKey> requested;

  FrameRig(const FrameRig&) = delete;
  FrameRig() = default;

  void open(const std::vector<std::pair<VoxelKey, int32_t>>& nodes) {
    show(v, synthetic_cloud(nodes));
    auto [request_sender, request_receiver] = make_channel<VoxelKey>();
    auto [loaded_sender, loaded_receiver] = make_channel<LoadedNode>();
    v.requests = std::move(request_sender);
    v.loaded = std::move(loaded_receiver);
    requested = std::move(request_receiver);
    loaded = std::move(loaded_sender);
  }
  void answer(const VoxelKey& key, size_t points) {
    loaded.send(NodeVertices{key, std::vector<ViewVertex>(points)});
  }
  void advance(double seconds) {
    now += std::chrono::duration_cast<SteadyTime::duration>(std::chrono::duration<double>(seconds));
  }
  Result<FrameStats> frame(uint32_t w = 800, uint32_t h = 600, double scale = 1.0) {
    return draw_view_frame(v, gpu, kTarget, w, h, scale, [this] { return now; });
  }
  const FramePlan& last_plan() const { return gpu.frames.back(); }
};

// A 2 s idle pause moves the camera as far as 0.1 s does and is left out of the frame rate:
// five frames of 50 ms before it give 20 fps, and the status line is rebuilt with that rate.
TEST(Frame, APauseMovesATenthOfASecondAndIsNotCounted) {
  FrameRig r;
  r.open({{kRoot, 100}});
  r.v.fly_speed = 10;
  r.v.held[kForward] = true;
  ASSERT_TRUE(r.frame());
  EXPECT_EQ(r.v.status_text, "- fps  0.00 of 6.00 M pts  0 nodes (1 loading)");
  for (int i = 0; i < 4; ++i) {
    r.advance(0.05);
    const Vec3 before = r.v.eye;
    ASSERT_TRUE(r.frame());
    EXPECT_NEAR(distance(before, r.v.eye), 0.5, 1e-9);
  }
  // Rebuilt only after more than 0.25 s.
  EXPECT_EQ(r.v.fps_text, "- fps");
  // The key let go and the root loaded: this frame asks for none after it.
  r.v.held[kForward] = false;
  r.answer(kRoot, 100);
  r.advance(0.05);
  ASSERT_TRUE(r.frame());
  EXPECT_FALSE(viewer::view_needs_redraw(r.v));
  EXPECT_EQ(r.v.status_text, "20 fps 50.0 ms  0.00 of 6.00 M pts  1 node (0 loading)");
  r.v.held[kForward] = true;
  r.advance(2.0);
  const Vec3 before = r.v.eye;
  ASSERT_TRUE(r.frame());
  EXPECT_NEAR(distance(before, r.v.eye), 1.0, 1e-9);
  EXPECT_EQ(r.v.fps_text, "20 fps 50.0 ms");
  EXPECT_EQ(r.v.status_text, "20 fps 50.0 ms  0.00 of 6.00 M pts  1 node (0 loading)");
  EXPECT_EQ(r.v.fps_frames, 0u);
}

// On a slow renderer every frame takes more than a quarter second while nodes load: each counts,
// and the rate shown stays within a fifth of the frames drawn over the time they took, with the
// last frame's time beside it.
TEST(Frame, SlowFramesDrawnBackToBackAreCounted) {
  FrameRig r;
  r.open({{kRoot, 100}});  // never answered: the view keeps loading
  ASSERT_TRUE(r.frame());
  const double seconds[] = {1.2, 1.4, 1.3, 1.5, 1.3, 1.4, 1.2, 1.5};
  double elapsed = 0;
  int frames = 0;
  for (const double dt : seconds) {
    r.advance(dt);
    ASSERT_TRUE(r.frame());
    elapsed += dt;
    ++frames;
    double rate = 0, ms = 0;
    ASSERT_EQ(std::sscanf(r.v.status_text.c_str(), "%lf fps %lf ms", &rate, &ms), 2)
        << r.v.status_text;
    const double real = frames / elapsed;
    if (frames >= 3) {
      EXPECT_NEAR(rate, real, 0.2 * real) << r.v.status_text;
    }
    EXPECT_NEAR(ms, dt * 1000, 0.05) << r.v.status_text;
  }
}

// A still view that is drawn now and then, each time after an idle wait shorter than a quarter
// second, keeps the rate of the frames drawn back to back: the waits are not frame time.
TEST(Frame, FramesAfterAnIdleWaitAreNotCounted) {
  FrameRig r;
  r.open({{kRoot, 100}});
  ASSERT_TRUE(r.frame());
  for (int i = 0; i < 15; ++i) {
    if (i == 13) r.answer(kRoot, 100);
    r.advance(0.02);
    ASSERT_TRUE(r.frame());
  }
  ASSERT_FALSE(viewer::view_needs_redraw(r.v));
  EXPECT_EQ(r.v.fps_text, "50 fps 20.0 ms");
  for (int i = 0; i < 4; ++i) {
    r.v.redraw = true;  // a key or a hover, 202 ms after the frame before
    r.advance(0.202);
    ASSERT_TRUE(r.frame());
  }
  EXPECT_EQ(r.v.status_text, "50 fps 20.0 ms  0.00 of 6.00 M pts  1 node (0 loading)");
}

// The budget reads with as many digits as the drawn count, and the loading count is of the
// chosen nodes not drawn yet, requested or waiting for a request slot; a node that failed is not
// loading.
TEST(Frame, TheStatusLineSaysWhatIsSo) {
  FrameRig r;
  std::vector<std::pair<VoxelKey, int32_t>> nodes{{kRoot, 60'000}};
  for (int i = 0; i < 8; ++i) nodes.push_back({VoxelKey{1, i >> 2, (i >> 1) & 1, i & 1}, 5'000});
  for (int i = 0; i < 8; ++i) nodes.push_back({VoxelKey{2, i >> 2, (i >> 1) & 1, i & 1}, 2'000});
  r.open(nodes);
  r.v.point_budget = 125'000;
  r.v.detail = 0;  // every node is worth drawing
  ASSERT_TRUE(r.frame());
  ASSERT_EQ(r.v.drawn.size(), 17u);
  ASSERT_EQ(r.v.in_flight.size(), kMaxInFlight);
  EXPECT_EQ(r.v.status_text, "- fps  0.00 of 0.12 M pts  0 nodes (17 loading)");
  const auto answer_in_flight = [&](size_t leave) {
    std::vector<VoxelKey> keys(r.v.in_flight.begin(), r.v.in_flight.end());
    std::sort(keys.begin(), keys.end());
    for (size_t i = 0; i + leave < keys.size(); ++i) {
      r.answer(keys[i], static_cast<size_t>(r.v.cloud->by_key.at(keys[i]).point_count));
    }
    return keys.back();
  };
  answer_in_flight(0);
  r.advance(0.3);
  ASSERT_TRUE(r.frame());
  // The answers came after this frame's requests: none is in flight, five are still to come.
  ASSERT_TRUE(r.v.in_flight.empty());
  EXPECT_EQ(r.v.status_text, "3.3 fps 300.0 ms  0.11 of 0.12 M pts  12 nodes (5 loading)");
  r.advance(0.3);
  ASSERT_TRUE(r.frame());
  ASSERT_EQ(r.v.in_flight.size(), 5u);
  // The last one fails: nothing is in flight, nothing is loading, and the rest is drawn.
  const VoxelKey failing = answer_in_flight(1);
  r.loaded.send(NodeFailure{"decoding the chunk: cut short", failing});
  r.advance(0.3);
  EXPECT_FALSE(r.frame());
  r.advance(0.3);
  ASSERT_TRUE(r.frame());
  EXPECT_TRUE(r.v.in_flight.empty());
  EXPECT_EQ(r.v.status_text, "3.3 fps 300.0 ms  0.11 of 0.12 M pts  16 nodes (0 loading)");
}

// The frame where loading settles rebuilds the status line even within the quarter second, so a
// view that goes idle then does not keep saying nodes are loading.
TEST(Frame, TheStatusLineTellsOfTheSettledLoad) {
  FrameRig r;
  r.open({{kRoot, 100}, {kA, 50}, {kB, 10}, {kC, 50}});
  ASSERT_TRUE(r.frame());
  EXPECT_EQ(r.v.status_text, "- fps  0.00 of 6.00 M pts  0 nodes (4 loading)");
  r.answer(kRoot, 100);
  r.advance(0.05);
  ASSERT_TRUE(r.frame());
  EXPECT_EQ(r.v.status_text, "- fps  0.00 of 6.00 M pts  0 nodes (4 loading)") << "still loading";
  r.answer(kA, 50);
  r.answer(kB, 10);
  r.answer(kC, 50);
  r.advance(0.05);
  ASSERT_TRUE(r.frame());
  EXPECT_FALSE(r.v.loading);
  EXPECT_EQ(r.v.status_text, "20 fps 50.0 ms  0.00 of 6.00 M pts  4 nodes (0 loading)");
  // Settled frames after it keep to the quarter second.
  r.v.point_budget = 5'000'000;
  r.advance(0.05);
  ASSERT_TRUE(r.frame());
  EXPECT_EQ(r.v.status_text, "20 fps 50.0 ms  0.00 of 6.00 M pts  4 nodes (0 loading)");
}

// Held keys over a 50 ms frame at 10 m/s: directions add without normalising, up and down go at
// 0.3 of the speed, Shift goes five times as far.
TEST(Frame, HeldKeysFlyTheCamera) {
  struct Case {
    std::vector<HeldKey> keys;
    Vec3 step;  // in the camera's (forward, right, vertical) terms
  };
  const double s = std::numbers::sqrt2 / 2;
  const Case cases[] = {
      {{kForward}, {0.5, 0, 0}},
      {{kForward, kRight}, {0.5, 0.5, 0}},
      {{kBack, kLeft}, {-0.5, -0.5, 0}},
      {{kForward, kBack}, {0, 0, 0}},
      {{kUp}, {0, 0, 0.15}},
      {{kDown, kShift}, {0, 0, -0.75}},
      {{kForward, kShift}, {2.5, 0, 0}},
      {{kShift}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    FrameRig r;
    r.open({{kRoot, 100}});
    r.v.yaw = std::numbers::pi / 4;  // forward along (1, 1) / sqrt 2, right along (1, -1) / sqrt 2
    r.v.pitch = 0;
    r.v.fly_speed = 10;
    ASSERT_TRUE(r.frame());
    for (HeldKey k : c.keys) r.v.held[k] = true;
    const Vec3 before = r.v.eye;
    r.advance(0.05);
    ASSERT_TRUE(r.frame());
    const Vec3 expected{before[0] + (c.step[0] + c.step[1]) * s,
                        before[1] + (c.step[0] - c.step[1]) * s, before[2] + c.step[2]};
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(r.v.eye[k], expected[k], 1e-9) << c.keys.size();
  }
  // Forward and right together go about 1.41 times as far as forward alone.
  FrameRig one, two;
  for (FrameRig* r : {&one, &two}) {
    r->open({{kRoot, 100}});
    ASSERT_TRUE(r->frame());
    r->v.held[kForward] = true;
  }
  two.v.held[kRight] = true;
  const Vec3 a = one.v.eye, b = two.v.eye;
  one.advance(0.05);
  two.advance(0.05);
  ASSERT_TRUE(one.frame());
  ASSERT_TRUE(two.frame());
  EXPECT_NEAR(distance(b, two.v.eye) / distance(a, one.v.eye), std::numbers::sqrt2, 1e-9);
}

// The orbit places the camera 1.7 radii out and one up, looking at the centre; the test ends at
// the first frame at or after 10 s with its report, and the camera goes back where it was.
TEST(Frame, TheSpeedTestOrbitsForTenSecondsAndReports) {
  FrameRig r;
  r.open({{kRoot, 100}});
  ASSERT_TRUE(r.frame());
  r.answer(kRoot, 100);
  r.advance(0.1);
  ASSERT_TRUE(r.frame());
  r.v.eye = {3, 4, 5};
  r.v.yaw = 0.25;
  r.v.pitch = -0.5;
  start_speed_test(r.v, r.now);
  const SteadyTime start = r.now;
  const double radius = 100;

  const std::pair<double, Vec3> along[] = {{0.0, {0, -1.7 * radius, radius}},
                                           {2.5, {1.7 * radius, 0, radius}},
                                           {5.0, {0, 1.7 * radius, radius}}};
  for (const auto& [t, eye] : along) {
    r.now =
        start + std::chrono::duration_cast<SteadyTime::duration>(std::chrono::duration<double>(t));
    ASSERT_TRUE(r.frame());
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(r.v.eye[k], eye[k], 1e-9) << t;
    // The view looks at the centre: forward is the direction from the eye to the origin.
    const CameraAxes a = camera_axes(r.v.yaw, r.v.pitch);
    const double d = std::hypot(eye[0], eye[1], eye[2]);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(a.forward[k], -eye[k] / d, 1e-9) << t;
  }
  for (double t : {6.0, 7.0, 8.0, 9.0, 9.999}) {
    r.now =
        start + std::chrono::duration_cast<SteadyTime::duration>(std::chrono::duration<double>(t));
    ASSERT_TRUE(r.frame());
    ASSERT_TRUE(r.v.speed_test.start.has_value()) << t;
    EXPECT_FALSE(r.v.speed_report.has_value());
  }
  r.now = start + std::chrono::seconds(10);
  ASSERT_TRUE(r.frame());
  EXPECT_FALSE(r.v.speed_test.start.has_value());
  ASSERT_TRUE(r.v.speed_report.has_value());
  EXPECT_EQ(*r.v.speed_report,
            "3D speed: 0.9 fps avg (9 frames / 10.0 s)\n"
            "               drawn 0.00 M per frame, 0 M total, 0.0 M pts/s\n"
            "               800x600, budget 6.0 M pts, size 2 px, EDL on\n"
            "               gpu Recording adapter (Cpu, OpenGL)");
  EXPECT_EQ(r.v.speed_test.points, 900u);
  EXPECT_EQ(r.v.eye, (Vec3{3, 4, 5}));
  EXPECT_EQ(r.v.yaw, 0.25);
  EXPECT_EQ(r.v.pitch, -0.5);
  // That frame showed the orbit's end; the camera put back is drawn by the next one.
  EXPECT_TRUE(r.v.redraw);
  EXPECT_TRUE(view_needs_redraw(r.v));
  r.advance(0.05);
  ASSERT_TRUE(r.frame());
  EXPECT_FALSE(r.v.redraw);
  EXPECT_EQ(r.v.eye, (Vec3{3, 4, 5}));
}

TEST(Frame, TheReportsNumbers) {
  Viewer v(kAllClasses, SteadyTime{});
  v.view_width = 1280;
  v.view_height = 720;
  v.point_budget = 1'006'633;
  v.point_size = 2.5f;
  v.edl_on = false;
  EXPECT_EQ(speed_test_report(v, 250, 250'000'000, 10.04,
                              {"llvmpipe (LLVM 15.0.6, 256 bits)", "Cpu", "OpenGL"}),
            "3D speed: 24.9 fps avg (250 frames / 10.0 s)\n"
            "               drawn 1.00 M per frame, 250 M total, 24.9 M pts/s\n"
            "               1280x720, budget 1.0 M pts, size 2.5 px, EDL off\n"
            "               gpu llvmpipe (LLVM 15.0.6, 256 bits) (Cpu, OpenGL)");
}

// A node that failed to load ends the frame with its text before anything is handed to the
// GPU, and leaves both flags as they were.
TEST(Frame, AFailedNodeEndsTheFrameAndKeepsTheFlags) {
  for (const bool flag : {true, false}) {
    FrameRig r;
    r.open({{kRoot, 100}});
    ASSERT_TRUE(r.frame());
    const size_t drawn = r.gpu.frames.size();
    r.loaded.send(NodeFailure{"reading 0-0-0-0: cut short", kRoot});
    r.v.redraw = flag;
    r.v.loading = flag;
    r.advance(0.05);
    auto failed = r.frame();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "reading 0-0-0-0: cut short");
    EXPECT_EQ(r.gpu.frames.size(), drawn);
    EXPECT_EQ(r.v.redraw, flag);
    EXPECT_EQ(r.v.loading, flag);
  }
}

// A node that cannot be decoded is settled once its failure is told: the rest draws, the node
// is never asked for again, and the still view goes idle instead of redrawing for ever.
TEST(Frame, AFailedNodeLetsTheStillViewGoIdle) {
  FrameRig r;
  r.open({{kRoot, 100}, {kA, 50}});
  ASSERT_TRUE(r.frame());
  ASSERT_EQ(r.v.drawn, (std::vector<VoxelKey>{kRoot, kA}));
  r.requested.try_receive();
  r.requested.try_receive();
  r.loaded.send(NodeFailure{"Key { level: 0, x: 0, y: 0, z: 0 }: decoding the chunk: bad", kRoot});
  r.answer(kA, 50);
  r.advance(0.05);
  EXPECT_FALSE(r.frame());
  for (int i = 0; i < 3; ++i) {
    r.advance(0.05);
    auto stats = r.frame();
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->missing_nodes, 0u);
    EXPECT_EQ(stats->drawn_points, 50u);
  }
  EXPECT_FALSE(r.v.loading);
  EXPECT_FALSE(view_needs_redraw(r.v));
  EXPECT_TRUE(std::holds_alternative<Empty>(r.requested.try_receive())) << "asked for again";
}

// The offscreen targets follow the size: made anew once per change, 0 x 0 counting as 1 x 1.
TEST(Frame, TheTargetsFollowTheViewSize) {
  FrameRig r;
  r.open({{kRoot, 100}});
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(r.frame(1024, 768));
  EXPECT_EQ(r.gpu.edl_targets, (std::vector<std::array<uint32_t, 2>>{{1024, 768}}));
  r.v.redraw = false;
  ASSERT_TRUE(r.frame(640, 480));
  EXPECT_EQ(r.last_plan().width, 640u);
  ASSERT_TRUE(r.frame(640, 480));
  EXPECT_EQ(r.gpu.edl_targets, (std::vector<std::array<uint32_t, 2>>{{1024, 768}, {640, 480}}));
  ASSERT_TRUE(r.frame(0, 0));
  EXPECT_EQ(r.last_plan().width, 1u);
  EXPECT_EQ(r.last_plan().height, 1u);
  EXPECT_EQ(r.last_plan().edl.viewport, (std::array<float, 2>{1, 1}));
  EXPECT_EQ(r.v.view_width, 1u);
  EXPECT_EQ(r.gpu.edl_targets.back(), (std::array<uint32_t, 2>{1, 1}));
  EXPECT_EQ(r.gpu.edl_targets.size(), 3u);
}

// Without a cloud: the empty pass with the idle text, zero statistics, and the workers' answers
// and the view size still taken in.
TEST(Frame, WithoutACloudTheIdleFrame) {
  FrameRig r;
  auto [sender, receiver] = make_channel<std::string>();
  r.v.stockpile_channel = std::move(receiver);
  sender.send("Stockpile volume: 12 m3");
  auto stats = r.frame(1000, 500, 2.0);
  ASSERT_TRUE(stats);
  EXPECT_EQ(*stats, FrameStats{});
  ASSERT_EQ(r.gpu.frames.size(), 1u);
  const FramePlan& plan = r.last_plan();
  EXPECT_TRUE(plan.idle);
  EXPECT_EQ(plan.target, kTarget);
  EXPECT_TRUE(plan.nodes.empty());
  EXPECT_EQ(plan.text.scale, 3.0f);
  EXPECT_EQ(plan.text.viewport, (std::array<float, 2>{1000, 500}));
  ASSERT_FALSE(plan.glyphs.empty());
  EXPECT_EQ(plan.glyphs.front().at, (std::array<float, 2>{8, 8}));
  EXPECT_EQ(r.gpu.edl_targets, (std::vector<std::array<uint32_t, 2>>{{1000, 500}}));
  EXPECT_EQ(r.v.stockpile_text, "Stockpile volume: 12 m3");
  EXPECT_FALSE(r.v.stockpile_channel.has_value());
  EXPECT_FALSE(r.v.redraw);
  EXPECT_EQ(r.v.frame_counter, 1u);
}

TEST(Frame, TextScale) {
  const std::pair<double, float> cases[] = {{1.0, 2}, {1.25, 2}, {1.5, 2}, {2.0, 3},    {0.5, 1},
                                            {0.3, 1}, {0.0, 1},  {3.0, 5}, {1.0 / 3, 1}};
  for (const auto& [factor, s] : cases) EXPECT_EQ(text_scale(factor), s) << factor;
}

// The chosen nodes in list order: resident ones drawn with their own flags or the shared zero
// flags, the others counted missing; the ground only while shown and unclipped; the picks.
TEST(Frame, ThePlanDrawsTheResidentChosenNodes) {
  FrameRig r;
  r.open({{kRoot, 100}, {kA, 50}, {kB, 10}, {kC, 50}});
  // The shared zero flags stand in as made: no work is left that would make them anew.
  r.v.gpu_work = {};
  r.v.zero_flags = 77;
  ASSERT_TRUE(r.frame());
  EXPECT_EQ(r.v.drawn, (std::vector<VoxelKey>{kRoot, kC, kA, kB}));
  EXPECT_TRUE(r.v.loading);
  r.answer(kRoot, 100);
  r.answer(kA, 50);
  r.v.selection[kA] = {3};
  r.advance(0.05);
  auto stats = r.frame();
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->drawn_points, 150u);
  EXPECT_EQ(stats->missing_nodes, 2u);
  EXPECT_EQ(stats->resident_nodes, 2u);
  EXPECT_EQ(stats->in_flight, 2u);
  const FramePlan& plan = r.last_plan();
  ASSERT_EQ(plan.nodes.size(), 2u);
  EXPECT_EQ(plan.nodes[0], (NodeDraw{r.v.gpu_nodes.at(kRoot).vertices, 77, 100}));
  const GpuNode& a = r.v.gpu_nodes.at(kA);
  ASSERT_NE(a.flags, 0u);
  EXPECT_EQ(plan.nodes[1], (NodeDraw{a.vertices, a.flags, 50}));
  EXPECT_EQ(a.last_drawn, r.v.frame_counter);
  EXPECT_EQ(plan.zero_flags, 77u);
  EXPECT_FALSE(plan.ground.has_value());
  EXPECT_TRUE(plan.markers.empty());
  EXPECT_TRUE(r.v.loading);

  r.answer(kC, 50);
  r.answer(kB, 10);
  r.v.ground = GroundSurface{5, 6, 30};
  r.v.ground_shown = true;
  r.v.picks = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  r.advance(0.05);
  stats = r.frame();
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->drawn_points, 210u);
  EXPECT_EQ(stats->missing_nodes, 0u);
  EXPECT_FALSE(r.v.loading);
  EXPECT_FALSE(r.v.redraw);
  EXPECT_EQ(r.last_plan().ground, (GroundSurface{5, 6, 30}));
  EXPECT_EQ(r.last_plan().markers.size(), 2u);
  EXPECT_EQ(r.last_plan().markers[1].x, 4.0f);
  r.v.clip.on = true;
  ASSERT_TRUE(r.frame());
  EXPECT_FALSE(r.last_plan().ground.has_value());
  EXPECT_TRUE(r.gpu.misuse.empty());
}

// A node larger than any before makes the shared zero flags anew in the frame that uploads it:
// that frame already draws it, and binds the markers, with the new buffer.
TEST(Frame, ZeroFlagsMadeAnewByAnUploadAreTheOnesPlanned) {
  FrameRig r;
  r.open({{kRoot, 3000}});
  r.v.picks = {{1, 2, 3}};
  ASSERT_TRUE(r.frame());
  const GpuBufferId first = r.v.zero_flags;
  EXPECT_EQ(r.last_plan().zero_flags, first);
  r.answer(kRoot, 3000);
  r.advance(0.05);
  ASSERT_TRUE(r.frame());
  const FramePlan& plan = r.last_plan();
  EXPECT_NE(r.v.zero_flags, first);
  EXPECT_EQ(plan.zero_flags, r.v.zero_flags);
  ASSERT_EQ(plan.nodes.size(), 1u);
  EXPECT_EQ(plan.nodes[0].flags, r.v.zero_flags);
  EXPECT_EQ(r.gpu.words(plan.zero_flags).size(), 3000u);
  EXPECT_EQ(r.gpu.live.count(first), 0u);
  EXPECT_TRUE(r.gpu.misuse.empty());
}

// Colour mode RGB on a cloud without colours is sent as elevation; the EDL pass gets the far
// plane of 40 radii and the picture's size.
TEST(Frame, TheUniformsOfTheFrame) {
  FrameRig r;
  r.open({{kRoot, 100}});
  r.v.colour_mode = 0;
  ASSERT_TRUE(r.frame(1280, 720));
  const FramePlan& plan = r.last_plan();
  EXPECT_EQ(plan.uniforms.mode, 1u);
  EXPECT_EQ(plan.uniforms.viewport, (std::array<float, 2>{1280, 720}));
  EXPECT_EQ(plan.edl.far, 4000.0f);
  EXPECT_FLOAT_EQ(plan.edl.sky[1], 1280.0f / 720.0f);
  const Mat4 vp = view_projection(r.v);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(plan.uniforms.vp[i], static_cast<float>(vp[i]));
  EXPECT_EQ(plan.text.scale, 2.0f);
}

// ---- The workers' channels.

GroundMesh square_mesh(double cell) {
  GroundMesh m;
  m.vertices = {{0, 0, 1, 0xff000000u},
                {2, 0, 1, 0xff0000ffu},
                {0, 2, 1, 0xff00ff00u},
                {2, 2, 1, 0xffff0000u}};
  m.indices = {0, 1, 2, 1, 3, 2};
  m.cell = cell;
  return m;
}

// A mesh becomes the ground buffers and one line on standard error, replacing an earlier
// surface; an answer without a mesh, or a channel that closed, is dropped and changes nothing.
TEST(FrameChannels, TheGroundMeshBecomesTheGroundSurface) {
  FrameRig r;
  r.open({});
  auto [sender, receiver] = make_channel<std::optional<GroundMesh>>();
  r.v.ground_channel = std::move(receiver);
  ASSERT_TRUE(r.frame());
  EXPECT_TRUE(view_needs_redraw(r.v)) << "a ground answer is still awaited";
  sender.send(square_mesh(2.0));
  testing::internal::CaptureStderr();
  ASSERT_TRUE(r.frame());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ground surface: 4 vertices, 2 triangles, 2.0 m cells\n");
  EXPECT_FALSE(r.v.ground_channel.has_value());
  ASSERT_TRUE(r.v.ground.has_value());
  EXPECT_EQ(r.v.ground->index_count, 6u);
  const RecordingGpu::Buffer& vertices = r.gpu.live.at(r.v.ground->vertices);
  EXPECT_EQ(vertices.label, "ground vertices");
  ASSERT_EQ(vertices.bytes.size(), 4 * sizeof(ViewVertex));
  ViewVertex second{};
  std::memcpy(&second, vertices.bytes.data() + sizeof(ViewVertex), sizeof(ViewVertex));
  EXPECT_EQ(second.x, 2.0f);
  EXPECT_EQ(second.red, 255);
  EXPECT_EQ(second.green, 0);
  EXPECT_EQ(second.alpha, 255);
  EXPECT_EQ(second.info, 0u);

  // A second mesh replaces the first.
  const GroundSurface first = *r.v.ground;
  auto [again, again_receiver] = make_channel<std::optional<GroundMesh>>();
  r.v.ground_channel = std::move(again_receiver);
  again.send(square_mesh(4.0));
  testing::internal::CaptureStderr();
  ASSERT_TRUE(r.frame());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ground surface: 4 vertices, 2 triangles, 4.0 m cells\n");
  EXPECT_EQ(r.gpu.live.count(first.vertices), 0u);
  EXPECT_EQ(r.gpu.live.count(first.indices), 0u);
  EXPECT_EQ(r.gpu.live_count("ground vertices"), 1u);

  // No mesh: the surface stays, the channel goes.
  const GroundSurface kept = *r.v.ground;
  auto [none, none_receiver] = make_channel<std::optional<GroundMesh>>();
  r.v.ground_channel = std::move(none_receiver);
  none.send(std::nullopt);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(r.frame());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(r.v.ground, kept);
  EXPECT_FALSE(r.v.ground_channel.has_value());

  // A thread that ended without a word.
  auto [gone, gone_receiver] = make_channel<std::optional<GroundMesh>>();
  r.v.ground_channel = std::move(gone_receiver);
  gone.reset();
  ASSERT_TRUE(r.frame());
  EXPECT_FALSE(r.v.ground_channel.has_value());
  EXPECT_FALSE(view_needs_redraw(r.v));
  EXPECT_TRUE(r.gpu.misuse.empty());
}

TEST(FrameChannels, StockpileAndFenceAnswersAreTakenOnce) {
  FrameRig r;
  r.open({{kRoot, 100}});
  auto [stockpile, stockpile_receiver] = make_channel<std::string>();
  r.v.stockpile_channel = std::move(stockpile_receiver);
  auto [fence, fence_receiver] = make_channel<FenceSelection>();
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  r.v.fence_job = FenceJob{std::move(fence_receiver), 1, cancel};
  ASSERT_TRUE(r.frame());
  EXPECT_TRUE(view_needs_redraw(r.v));
  stockpile.send("Stockpile volume: 3 m3");
  fence.send(Selection{{kRoot, {4, 9}}});
  ASSERT_TRUE(r.frame());
  EXPECT_EQ(r.v.stockpile_text, "Stockpile volume: 3 m3");
  EXPECT_FALSE(r.v.stockpile_channel.has_value());
  EXPECT_FALSE(r.v.fence_job.has_value());
  EXPECT_EQ(r.v.selection.at(kRoot), (std::vector<uint32_t>{4, 9}));
  EXPECT_EQ(r.v.messages, (std::vector<HudLine>{{"2 points selected", kInfoColour}}));
  // The fence thread was told nothing: it answered.
  EXPECT_FALSE(cancel->load());
}

// The frame that takes in a fence's answer draws the selection: the node's flags are built
// before its points are planned, and nothing is left for a frame that would never come.
TEST(FrameChannels, AFenceAnswerIsDrawnInTheFrameThatTakesItIn) {
  FrameRig r;
  r.open({{kRoot, 8}});
  r.answer(kRoot, 8);
  ASSERT_TRUE(r.frame());
  ASSERT_EQ(r.last_plan().nodes.size(), 1u);
  EXPECT_EQ(r.last_plan().nodes[0].flags, r.v.zero_flags);
  auto [fence, fence_receiver] = make_channel<FenceSelection>();
  r.v.fence_job = FenceJob{std::move(fence_receiver), 0, std::make_shared<std::atomic<bool>>()};
  fence.send(Selection{{kRoot, {2, 5}}});
  r.advance(0.05);
  ASSERT_TRUE(r.frame());
  ASSERT_EQ(r.last_plan().nodes.size(), 1u);
  const GpuBufferId flags = r.last_plan().nodes[0].flags;
  ASSERT_NE(flags, r.v.zero_flags);
  EXPECT_EQ(r.gpu.words(flags), (std::vector<uint32_t>{0, 0, 2, 0, 0, 2, 0, 0}));
  EXPECT_TRUE(r.v.gpu_work.refresh.empty());
  EXPECT_FALSE(view_needs_redraw(r.v));
  EXPECT_TRUE(r.gpu.misuse.empty());
}

TEST(FrameChannels, FenceAnswersByMode) {
  using List = std::vector<uint32_t>;
  struct Case {
    const char* name;
    uint8_t mode;
    Selection before;
    FenceSelection answer;
    Selection after;
    std::vector<VoxelKey> refreshed;
    std::vector<HudLine> messages;
  };
  const std::vector<HudLine> old{{"view 2 saved", kInfoColour}};
  const Case cases[] = {
      {"replace",
       0,
       {{kA, List{1, 2}}},
       Selection{{kB, List{3}}},
       {{kB, List{3}}},
       {kA, kB},
       {{"1 points selected", kInfoColour}}},
      {"add",
       1,
       {{kA, List{1, 3}}},
       Selection{{kA, List{2, 3}}, {kB, List{5}}},
       {{kA, List{1, 2, 3}}, {kB, List{5}}},
       {kA, kB},
       {{"4 points selected", kInfoColour}}},
      {"remove",
       2,
       {{kA, List{1, 2, 3}}, {kC, List{4}}},
       Selection{{kA, List{2, 9}}, {kB, List{1}}, {kC, List{4}}},
       {{kA, List{1, 3}}},
       {kA, kC, kB},
       {{"2 points selected", kInfoColour}}},
      {"cancelled", 0, {{kA, List{1}}}, make_error("cancelled"), {{kA, List{1}}}, {}, old},
      {"failed",
       1,
       {{kA, List{1}}},
       make_error("reading 1-0-0-0: cut short"),
       {{kA, List{1}}},
       {},
       {{"the fence failed: reading 1-0-0-0: cut short", kWarningColour}}},
  };
  for (const Case& c : cases) {
    Viewer v(kAllClasses, SteadyTime{});
    v.selection = c.before;
    v.messages = old;
    v.redraw = false;
    apply_fence_result(v, c.mode, c.answer);
    EXPECT_EQ(v.selection, c.after) << c.name;
    std::vector<VoxelKey> refreshed = v.gpu_work.refresh;
    std::sort(refreshed.begin(), refreshed.end());
    EXPECT_EQ(refreshed, c.refreshed) << c.name;
    EXPECT_EQ(v.messages, c.messages) << c.name;
  }
}

}  // namespace
}  // namespace ferlo::viewer
