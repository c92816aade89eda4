// The rendering hook's rules before a repaint, over a recording device and a frame that notes
// its calls.
#include "viewer/view_hook.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "viewer/recording_gpu.hpp"

namespace ferlo::viewer {
namespace {

struct FrameCall {
  GpuTextureId target;
  uint32_t width, height;
  bool redraw;  // the viewer's redraw flag as the frame found it
  GpuBufferId zero_flags;
  bool work_left;
};

class ViewHook : public testing::Test {
 protected:
  void SetUp() override {
    holder_.viewer.emplace(kAllClasses, SteadyTime{});
    holder_.view_size = {640, 480};
    holder_.device = gpu_;
  }

  HookOutcome repaint(HookWindow window = {true, kViewTab, 1.0}) {
    return hook_before_rendering(
        holder_, window, [this](Viewer& v, GpuTextureId t, uint32_t w, uint32_t h, double) {
          calls_.push_back({t, w, h, v.redraw, v.zero_flags, v.gpu_work != DeferredGpuWork{}});
          v.redraw = keep_redraw_;
          if (fail_) return Status(make_error("the node buffer is gone"));
          return ok_status();
        });
  }

  HolderState holder_;
  std::shared_ptr<test::RecordingGpu> gpu_ = std::make_shared<test::RecordingGpu>();
  test::RecordingGpu& device_ = *gpu_;
  std::vector<FrameCall> calls_;
  bool fail_ = false;
  bool keep_redraw_ = false;
};

TEST(ViewHookSize, LogicalSizeTimesTheScaleFactorRounded) {
  struct Case {
    std::array<float, 2> logical;
    double scale;
    std::array<uint32_t, 2> physical;
  };
  const std::vector<Case> cases = {
      {{15.4f, 200}, 1.0, {15, 200}},
      {{15.4f, 200}, 1.25, {19, 250}},
      {{100.5f, 99.49f}, 1.0, {101, 99}},
      {{-3, 0}, 2.0, {0, 0}},
      {{std::numeric_limits<float>::quiet_NaN(), 10}, 1.0, {0, 10}},
      {{3e9f, 5e9f}, 2.0, {4294967295u, 4294967295u}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(physical_view_size(c.logical, c.scale), c.physical)
        << c.logical[0] << " x " << c.logical[1] << " at " << c.scale;
  }
}

TEST_F(ViewHook, DrawsOnlyOnTheThreeDViewPageOfAnOpenWindow) {
  struct Case {
    bool exists;
    int tab;
    size_t frames;
  };
  for (const Case& c : {Case{true, 7, 1}, Case{true, 6, 0}, Case{true, 0, 0}, Case{false, 7, 0}}) {
    calls_.clear();
    holder_.targets.clear();
    const HookOutcome out = repaint({c.exists, c.tab, 1.0});
    EXPECT_EQ(calls_.size(), c.frames) << c.exists << " tab " << c.tab;
    EXPECT_EQ(out.picture_changed, c.frames == 1);
  }
}

TEST_F(ViewHook, ASmallPictureOnlyAsksForAnotherFrame) {
  holder_.view_size = {15.4f, 200};
  HookOutcome out = repaint({true, kViewTab, 1.0});
  EXPECT_TRUE(out.another_frame);
  EXPECT_TRUE(calls_.empty());
  EXPECT_TRUE(device_.targets.empty());
  out = repaint({true, kViewTab, 1.25});
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].width, 19u);
  EXPECT_EQ(calls_[0].height, 250u);
  holder_.view_size = {640, 15.49f};
  calls_.clear();
  out = repaint({true, kViewTab, 1.0});
  EXPECT_TRUE(out.another_frame);
  EXPECT_TRUE(calls_.empty());
}

TEST_F(ViewHook, TexturesFollowTheSizeAndAreDrawnInTurn) {
  HookOutcome out = repaint();
  ASSERT_EQ(device_.targets.size(), 2u);
  EXPECT_EQ(device_.targets[0].width, 640u);
  EXPECT_EQ(device_.targets[1].height, 480u);
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_TRUE(calls_[0].redraw);
  EXPECT_EQ(calls_[0].target, holder_.targets[1]);
  EXPECT_EQ(holder_.shown_target, holder_.targets[1]);
  EXPECT_TRUE(out.picture_changed);
  EXPECT_FALSE(out.another_frame);

  // Nothing pending: the page keeps the last picture.
  out = repaint();
  EXPECT_EQ(calls_.size(), 1u);
  EXPECT_FALSE(out.picture_changed);

  // Something changed: the other texture is drawn.
  holder_.viewer->redraw = true;
  repaint();
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_EQ(calls_[1].target, holder_.targets[0]);
  EXPECT_EQ(holder_.shown_target, holder_.targets[0]);

  // A new size: two new textures, drawn at once; the old ones live until the next repaint.
  const std::vector<GpuTextureId> old = holder_.targets;
  holder_.view_size = {800, 600};
  repaint();
  ASSERT_EQ(device_.targets.size(), 4u);
  EXPECT_EQ(device_.targets[3].width, 800u);
  ASSERT_EQ(calls_.size(), 3u);
  EXPECT_TRUE(calls_[2].redraw);
  EXPECT_EQ(calls_[2].width, 800u);
  EXPECT_TRUE(std::find(holder_.targets.begin(), holder_.targets.end(), calls_[2].target) !=
              holder_.targets.end());
  EXPECT_TRUE(device_.released_targets.empty());
  repaint();
  EXPECT_EQ(calls_.size(), 3u);
  std::vector<GpuTextureId> released = device_.released_targets;
  std::sort(released.begin(), released.end());
  EXPECT_EQ(released, old);
}

// A repaint that draws nothing (nothing pending, another page, a picture too small) is a wait:
// the frame after it is not drawn back to back, whatever the frame before asked for.
TEST_F(ViewHook, ARepaintThatDrawsNothingIsAWait) {
  repaint();
  ASSERT_EQ(calls_.size(), 1u);
  struct Case {
    const char* what;
    HookWindow window;
    std::array<float, 2> size;
  };
  const Case cases[] = {{"nothing pending", {true, kViewTab, 1.0}, {640, 480}},
                        {"another page", {true, 3, 1.0}, {640, 480}},
                        {"too small", {true, kViewTab, 1.0}, {640, 10}}};
  for (const Case& c : cases) {
    holder_.viewer->back_to_back = true;
    holder_.view_size = c.size;
    repaint(c.window);
    EXPECT_FALSE(holder_.viewer->back_to_back) << c.what;
  }
  EXPECT_EQ(calls_.size(), 1u);
  // A repaint that draws leaves it to the frame.
  holder_.view_size = {640, 480};
  holder_.viewer->back_to_back = true;
  holder_.viewer->redraw = true;
  repaint();
  EXPECT_EQ(calls_.size(), 2u);
  EXPECT_TRUE(holder_.viewer->back_to_back);
}

TEST_F(ViewHook, AFailedFrameKeepsThePictureAndSaysWhy) {
  repaint();
  const GpuTextureId shown = holder_.shown_target;
  holder_.viewer->redraw = true;
  holder_.viewer->speed_report = "3D speed: done";
  holder_.viewer->stockpile_text = "Stockpile: 12 m3";
  fail_ = true;
  keep_redraw_ = true;
  HookOutcome out = repaint();
  EXPECT_EQ(out.status, "3D view: the node buffer is gone");
  EXPECT_FALSE(out.picture_changed);
  EXPECT_EQ(holder_.shown_target, shown);
  EXPECT_TRUE(out.another_frame);
  // What the frame finished is handed on all the same, once.
  EXPECT_EQ(out.speed_report, "3D speed: done");
  EXPECT_EQ(out.stockpile_text, "Stockpile: 12 m3");
  EXPECT_FALSE(holder_.viewer->speed_report);
  EXPECT_FALSE(holder_.viewer->stockpile_text);

  // A resize whose frame fails: the shown texture stays alive while it is shown.
  holder_.view_size = {320, 240};
  repaint();
  repaint();
  EXPECT_EQ(std::count(device_.released_targets.begin(), device_.released_targets.end(), shown), 0);
  EXPECT_EQ(device_.released_targets.size(), 1u);
  fail_ = false;
  repaint();
  repaint();
  EXPECT_EQ(std::count(device_.released_targets.begin(), device_.released_targets.end(), shown), 1);
}

TEST_F(ViewHook, DeferredGpuWorkComesFirst) {
  // The viewer starts with 1024 words of zero flags to make.
  repaint();
  ASSERT_EQ(device_.live_count("zero flags"), 1u);
  ASSERT_EQ(calls_.size(), 1u);
  const GpuBufferId first_zero = holder_.viewer->zero_flags;
  EXPECT_EQ(calls_[0].zero_flags, first_zero);
  EXPECT_EQ(device_.live.at(first_zero).bytes.size(), 4096u);
  EXPECT_FALSE(calls_[0].work_left);

  // An open of another cloud leaves node buffers to release and bigger zero flags.
  Viewer& v = *holder_.viewer;
  const uint32_t word = 0;
  std::vector<GpuBufferId> nodes;
  for (int i = 0; i < 3; ++i) nodes.push_back(device_.create_vertex_buffer("node", &word, 4));
  v.gpu_work.release = nodes;
  v.gpu_work.zero_flags_words = 70000;
  v.redraw = true;
  repaint();
  std::vector<GpuBufferId> want = nodes;
  want.push_back(first_zero);
  EXPECT_EQ(device_.released, want);
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_EQ(calls_[1].zero_flags, v.zero_flags);
  EXPECT_EQ(device_.live.at(v.zero_flags).bytes.size(), 280000u);
  EXPECT_FALSE(calls_[1].work_left);

  // Released even when no frame is due.
  v.gpu_work.release = {device_.create_vertex_buffer("node", &word, 4)};
  const GpuBufferId last = v.gpu_work.release[0];
  repaint();
  EXPECT_EQ(calls_.size(), 2u);
  EXPECT_EQ(device_.released.back(), last);
  EXPECT_TRUE(v.gpu_work.release.empty());
  EXPECT_TRUE(device_.misuse.empty());
}

TEST_F(ViewHook, TeardownDropsEverything) {
  repaint();
  holder_.view_size = {800, 600};
  repaint();
  hook_teardown(holder_);
  EXPECT_FALSE(holder_.viewer);
  EXPECT_TRUE(holder_.targets.empty());
  EXPECT_EQ(holder_.shown_target, 0u);
  EXPECT_EQ(device_.released_targets.size(), 4u);
  EXPECT_FALSE(holder_.device);
  EXPECT_TRUE(device_.misuse.empty());
  calls_.clear();
  repaint();
  EXPECT_TRUE(calls_.empty());
}

}  // namespace
}  // namespace ferlo::viewer
