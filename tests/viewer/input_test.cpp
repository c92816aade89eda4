// The key, pointer and wheel bindings of the 3D view, the speed bar and the clip box's planes.
#include "viewer/input.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "viewer/camera.hpp"
#include "viewer/open.hpp"
#include "viewer/synthetic_cloud.hpp"

namespace ferlo::viewer {
namespace {

using test::show;
using test::synthetic_cloud;

// A holder whose viewer shows a small synthetic cloud (or none).
struct Fixture {
  ViewerHolder holder{2};
  explicit Fixture(bool cloud = true) {
    auto h = holder.borrow();
    Viewer& v = create_viewer(*h, {});
    if (cloud) show(v, synthetic_cloud({{VoxelKey{}, 10}}), 1000, 600);
    v.redraw = false;
  }
  Viewer& viewer() { return *holder.borrow()->viewer; }
  bool key(const std::string& text, bool pressed = true, bool repeat = false) {
    return view_key(holder, text, pressed, repeat, now);
  }
  bool pointer(int kind, int button, float x, float y) {
    return pointer_event(*holder.borrow(), kind, button, x, y);
  }
  SteadyTime now = std::chrono::steady_clock::now();
};

// The UTF-8 text of one character.
std::string ch(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

TEST(ViewKeys, HeldKeysFollowPressAndReleaseWithOrWithoutACloud) {
  const std::pair<char32_t, HeldKey> cases[] = {
      {U'w', kForward},  {U'W', kForward},  {kKeyUp, kForward},  {U's', kBack},
      {kKeyDown, kBack}, {U'd', kRight},    {kKeyRight, kRight}, {U'a', kLeft},
      {U'A', kLeft},     {kKeyLeft, kLeft}, {U'e', kUp},         {U'q', kDown},
      {0x10, kShift},    {0x15, kShift},    {0x11, kControl},    {0x16, kControl}};
  for (bool cloud : {true, false}) {
    for (const auto& [c, held] : cases) {
      Fixture f(cloud);
      SCOPED_TRACE(static_cast<uint32_t>(c));
      EXPECT_TRUE(f.key(ch(c)));
      std::array<bool, 8> want{};
      want[held] = true;
      EXPECT_EQ(f.viewer().held, want);
      EXPECT_TRUE(f.viewer().redraw);
      // An auto-repeated press changes nothing at all; the release clears the flag.
      f.viewer().redraw = false;
      EXPECT_FALSE(f.key(ch(c), true, true));
      EXPECT_FALSE(f.viewer().redraw);
      EXPECT_TRUE(f.key(ch(c), false));
      EXPECT_EQ(f.viewer().held, (std::array<bool, 8>{}));
    }
  }
}

TEST(ViewKeys, IgnoredTextsTouchNothing) {
  Fixture f;
  for (const std::string& text :
       {std::string(), std::string("ww"), std::string("fx"), ch(0x20AC), ch(0x18), ch(U'k'),
        std::string("\xE0\x80"), std::string("\xFF")}) {
    EXPECT_FALSE(f.key(text)) << text;
    EXPECT_FALSE(f.viewer().redraw) << text;
    EXPECT_EQ(f.viewer().held, (std::array<bool, 8>{}));
  }
  // The control characters of Ctrl+Z and Ctrl+Y are their letters.
  EXPECT_TRUE(f.key(ch(0x1A)));
  EXPECT_TRUE(f.key(ch(0x19)));
}

// Each action key, pressed once with a cloud open: the field it changes.
TEST(ViewKeys, EachActionKeyChangesItsSetting) {
  struct Case {
    std::string text;
    std::function<void(Viewer&)> before;
    std::function<void(const Viewer&)> check;
  };
  auto none = [](Viewer&) {};
  const std::vector<Case> cases = {
      {"h", none, [](const Viewer& v) { EXPECT_EQ(v.text_mode, 1); }},
      {"H", [](Viewer& v) { v.text_mode = 2; }, [](const Viewer& v) { EXPECT_EQ(v.text_mode, 0); }},
      {"l", none, [](const Viewer& v) { EXPECT_FALSE(v.edl_on); }},
      {"c", none, [](const Viewer& v) { EXPECT_TRUE(v.compare); }},
      {"g", [](Viewer& v) { v.background = 3; },
       [](const Viewer& v) { EXPECT_EQ(v.background, 0u); }},
      {"G", none, [](const Viewer& v) { EXPECT_EQ(v.background, 1u); }},
      {"t", none, [](const Viewer& v) { EXPECT_TRUE(v.ground_shown); }},
      {"T", [](Viewer& v) { v.ground_shown = true; },
       [](const Viewer& v) { EXPECT_FALSE(v.ground_shown); }},
      {"2", none, [](const Viewer& v) { EXPECT_EQ(v.colour_mode, 1u); }},
      {"4", none, [](const Viewer& v) { EXPECT_EQ(v.colour_mode, 3u); }},
      {"1", [](Viewer& v) { v.colour_mode = 2; },
       [](const Viewer& v) { EXPECT_EQ(v.colour_mode, 0u); }},
      {"0", [](Viewer& v) { v.fly_speed = 99; },
       [](const Viewer& v) { EXPECT_EQ(v.fly_speed, 2.5); }},
      {"+", [](Viewer& v) { v.point_budget = 100000; },
       [](const Viewer& v) { EXPECT_EQ(v.point_budget, 125000u); }},
      {"=", none, [](const Viewer& v) { EXPECT_EQ(v.point_budget, 7500000u); }},
      {"-", [](Viewer& v) { v.point_budget = 100000; },
       [](const Viewer& v) { EXPECT_EQ(v.point_budget, 100000u); }},
      {"_", none, [](const Viewer& v) { EXPECT_EQ(v.point_budget, 4800000u); }},
      {"+", [](Viewer& v) { v.point_budget = 0xF000000000000000u; },
       [](const Viewer& v) { EXPECT_EQ(v.point_budget, std::numeric_limits<uint64_t>::max()); }},
      {"]", [](Viewer& v) { v.point_size = 16; },
       [](const Viewer& v) { EXPECT_EQ(v.point_size, 16); }},
      {"}", none, [](const Viewer& v) { EXPECT_EQ(v.point_size, 2.5); }},
      {"[", [](Viewer& v) { v.point_size = 1; },
       [](const Viewer& v) { EXPECT_EQ(v.point_size, 1); }},
      {"{", none, [](const Viewer& v) { EXPECT_EQ(v.point_size, 1.5); }},
      {".", none, [](const Viewer& v) { EXPECT_FLOAT_EQ(v.edl_strength, 0.5f); }},
      {">", [](Viewer& v) { v.edl_strength = 2.9f; },
       [](const Viewer& v) { EXPECT_EQ(v.edl_strength, 3.0f); }},
      {",", [](Viewer& v) { v.edl_strength = 0.02f; },
       [](const Viewer& v) { EXPECT_EQ(v.edl_strength, 0.02f); }},
      {"<", none, [](const Viewer& v) { EXPECT_FLOAT_EQ(v.edl_strength, 0.32f); }},
      {"'", none, [](const Viewer& v) { EXPECT_EQ(v.detail, 1.875); }},
      {"\"", [](Viewer& v) { v.detail = 18; }, [](const Viewer& v) { EXPECT_EQ(v.detail, 20); }},
      {";", [](Viewer& v) { v.detail = 0.25; }, [](const Viewer& v) { EXPECT_EQ(v.detail, 0.25); }},
      {":", none, [](const Viewer& v) { EXPECT_DOUBLE_EQ(v.detail, 1.2); }},
      {"f",
       [](Viewer& v) {
         v.eye = {1, 1, 1};
       },
       [](const Viewer& v) {
         EXPECT_EQ(v.eye, (Vec3{0, -170, 100}));
       }},
      {"x",
       [](Viewer& v) {
         v.clip.on = true;
         v.clip.lo = {1, 2, 3};
       },
       [](const Viewer& v) {
         EXPECT_FALSE(v.clip.on);
         EXPECT_EQ(v.clip.lo, (std::array<float, 3>{std::numeric_limits<float>::lowest(),
                                                    std::numeric_limits<float>::lowest(), -20}));
         EXPECT_EQ(v.clip.hi[2], 30);
       }},
      {"b",
       [](Viewer& v) {
         v.picks = {Vec3{1, 2, 3}};
       },
       [](const Viewer& v) {
         EXPECT_FALSE(v.clip.on);
         EXPECT_EQ(v.messages,
                   (std::vector<HudLine>{{"pick two points (click, click), then B", kInfoColour}}));
       }},
      {"B",
       [](Viewer& v) {
         v.picks = {Vec3{5, -2, 3}, Vec3{1, 2, -3}};
       },
       [](const Viewer& v) {
         EXPECT_TRUE(v.clip.on);
         EXPECT_EQ(v.clip.lo, (std::array<float, 3>{1, -2, -3}));
         EXPECT_EQ(v.clip.hi, (std::array<float, 3>{5, 2, 3}));
       }},
      {"p", none, [](const Viewer& v) { EXPECT_TRUE(v.speed_test.start); }},
      {"v",
       [](Viewer& v) {
         auto list = std::make_shared<EditList>();
         set_point_edit(*list, VoxelKey{1, 0, 0, 0}, 3, {std::nullopt, true});
         v.edits = list;
       },
       [](const Viewer& v) {
         EXPECT_TRUE(v.show_deleted);
         EXPECT_EQ(v.gpu_work.refresh, (std::vector<VoxelKey>{{1, 0, 0, 0}}));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Fixture f;
    c.before(f.viewer());
    EXPECT_TRUE(f.key(c.text));
    EXPECT_TRUE(f.viewer().redraw);
    c.check(f.viewer());
  }
}

TEST(ViewKeys, ActionsWaitForAPressAndACloud) {
  Fixture f;
  EXPECT_TRUE(f.key("l", false));
  EXPECT_TRUE(f.viewer().edl_on);
  EXPECT_TRUE(f.viewer().redraw);
  Fixture empty(false);
  EXPECT_TRUE(empty.key("l"));
  EXPECT_TRUE(empty.key(ch(kKeyPageDown)));  // no cloud: no clip plane to step
  EXPECT_TRUE(empty.viewer().edl_on);
  EXPECT_TRUE(empty.viewer().redraw);
  // Without a viewer nothing changes, but the window is asked to draw.
  ViewerHolder bare;
  EXPECT_TRUE(view_key(bare, "l", true, false, {}));
  EXPECT_FALSE(view_key(bare, "k", true, false, {}));
}

TEST(ViewClip, StepsKeepThePlanesInsideTheRangeAndApart) {
  // The height range is 50 m (-20 to 30): steps of 0.5 m, 5 m with Shift, 5 cm with Control.
  Fixture f;
  const float range = 50, gap = 0.0001f * range;
  EXPECT_TRUE(f.key(ch(kKeyPageDown)));
  EXPECT_TRUE(f.viewer().clip.on);
  EXPECT_FLOAT_EQ(f.viewer().clip.hi[2], 29.5f);
  f.key(ch(0x10));
  f.key(ch(kKeyEnd));  // the bottom one, at its lowest, stays
  EXPECT_EQ(f.viewer().clip.lo[2], -20);
  f.key(ch(kKeyHome));
  EXPECT_FLOAT_EQ(f.viewer().clip.lo[2], -15);
  f.key(ch(0x11));  // Shift and Control together: 1 %
  const float hi = f.viewer().clip.hi[2];
  f.key(ch(kKeyPageUp));
  EXPECT_FLOAT_EQ(f.viewer().clip.hi[2], std::min(30.0f, hi + 0.5f));
  f.key(ch(kKeyPageDown));
  EXPECT_NEAR(f.viewer().clip.hi[2], hi, 1e-5);
  f.key(ch(0x10), false);
  f.key(ch(0x11), false);
  // Page Down again and again: the top plane comes down to 0.01 % above the bottom one.
  for (int i = 0; i < 200; ++i) f.key(ch(kKeyPageDown));
  const Viewer& v = f.viewer();
  EXPECT_EQ(v.clip.hi[2], v.clip.lo[2] + gap);
  f.key(ch(kKeyPageDown));
  EXPECT_EQ(v.clip.hi[2], v.clip.lo[2] + gap);
  // Home again and again: the bottom plane rises to 0.01 % below the top one.
  for (int i = 0; i < 10; ++i) f.key(ch(kKeyHome));
  EXPECT_EQ(v.clip.lo[2], v.clip.hi[2] - gap);
}

TEST(ViewClip, APlaneWithNoPlaceToGoStays) {
  // A box thinner than the gap at the very top of the range: the top plane has no position
  // both at most the top and at least the gap above the bottom.
  Fixture f;
  Viewer& v = f.viewer();
  v.clip.lo[2] = 29.9999f;
  v.clip.hi[2] = 29.99995f;
  step_clip_plane(v, true, true);
  EXPECT_EQ(v.clip.hi[2], 29.99995f);
  step_clip_plane(v, true, false);
  EXPECT_EQ(v.clip.hi[2], 29.99995f);
  v.clip.lo[2] = -19.99995f;
  v.clip.hi[2] = -19.9999f;
  step_clip_plane(v, false, false);
  EXPECT_EQ(v.clip.lo[2], -19.99995f);
  step_clip_plane(v, false, true);
  EXPECT_EQ(v.clip.lo[2], -19.99995f);
}

TEST(ViewPointer, ClicksAndDragsByTheDistanceMoved) {
  struct Case {
    const char* what;
    std::vector<std::pair<float, float>> moves;  // after a left press at (100, 100)
    bool click;
  };
  const Case cases[] = {
      {"3 px to the right", {{103, 100}}, true},
      {"4 px to the right", {{104, 100}}, false},
      {"2 to the right, then 2 down", {{102, 100}, {102, 102}}, false},
      {"there and back, 2 + 2", {{102, 100}, {100, 100}}, false},
      {"no move", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.pointer(kMove, kOtherButton, 100, 100);
    EXPECT_FALSE(f.pointer(kPress, kLeftButton, 100, 100));
    EXPECT_TRUE(f.viewer().ground_pan);
    for (const auto& [x, y] : c.moves) f.pointer(kMove, kOtherButton, x, y);
    EXPECT_EQ(f.pointer(kRelease, kLeftButton, c.moves.empty() ? 100 : c.moves.back().first,
                        c.moves.empty() ? 100 : c.moves.back().second),
              c.click);
    EXPECT_FALSE(f.viewer().ground_pan);
  }
}

TEST(ViewPointer, ButtonsLookPanAndALeftClickDuringALookIsAClick) {
  Fixture f;
  Viewer& v = f.viewer();
  v.scale_factor = 2;  // logical pixels become two physical ones
  f.pointer(kPress, kRightButton, 10, 10);
  EXPECT_TRUE(v.look);
  EXPECT_EQ(v.cursor, (std::array<double, 2>{20, 20}));
  const double yaw = v.yaw;
  f.pointer(kMove, kOtherButton, 60, 10);
  EXPECT_DOUBLE_EQ(v.yaw, yaw - 0.3);
  f.pointer(kPress, kLeftButton, 60, 10);
  f.pointer(kMove, kOtherButton, 100, 40);
  EXPECT_TRUE(f.pointer(kRelease, kLeftButton, 100, 40));
  f.pointer(kRelease, kRightButton, 100, 40);
  EXPECT_FALSE(v.look);
  f.pointer(kPress, kMiddleButton, 100, 40);
  EXPECT_TRUE(v.vertical_pan);
  const double z = v.eye[2];
  f.pointer(kMove, kOtherButton, 100, 45);
  EXPECT_NEAR(v.eye[2], z + 10 * 0.004 * v.fly_speed, 1e-12);
  EXPECT_FALSE(f.pointer(kRelease, kMiddleButton, 100, 45));
  EXPECT_FALSE(v.vertical_pan);
}

TEST(ViewPointer, CancelOtherButtonsAndNoCloud) {
  Fixture f;
  Viewer& v = f.viewer();
  f.key("w");
  f.key(ch(0x10));
  f.pointer(kPress, kRightButton, 10, 10);
  f.pointer(kPress, kLeftButton, 10, 10);
  v.redraw = false;
  f.pointer(kCancel, kOtherButton, 50, 50);
  EXPECT_TRUE(v.redraw);
  EXPECT_EQ(v.held, (std::array<bool, 8>{}));
  EXPECT_FALSE(v.look || v.ground_pan || v.vertical_pan || v.speed_drag);
  EXPECT_EQ((*f.holder.borrow()->last_pointer), (std::array<double, 2>{10, 10}));
  // A button other than left, right and middle: ignored, the last position kept.
  f.pointer(kPress, kOtherButton, 70, 70);
  EXPECT_EQ((*f.holder.borrow()->last_pointer), (std::array<double, 2>{10, 10}));
  EXPECT_FALSE(v.ground_pan);

  Fixture empty(false);
  empty.pointer(kPress, kLeftButton, 30, 40);
  EXPECT_FALSE(empty.viewer().ground_pan);
  EXPECT_FALSE(empty.viewer().redraw);
  EXPECT_EQ((*empty.holder.borrow()->last_pointer), (std::array<double, 2>{30, 40}));
  // Focus loss clears held keys and buttons as a cancel does.
  empty.key("a");
  EXPECT_TRUE(view_focus_lost(empty.holder));
  EXPECT_EQ(empty.viewer().held, (std::array<bool, 8>{}));
}

// At 1000 physical pixels wide and scale 1 the bar's scale is 2: it runs from x 792 to 992 at
// y 46 to 58, and its hit area from 782 to 1002 and from y 18 to 68.
TEST(ViewSpeedBar, TheHitAreaAndTheSpeedAtX) {
  Fixture f;
  Viewer& v = f.viewer();
  const SpeedBar bar = speed_bar(v);
  EXPECT_EQ(bar.left, 792);
  EXPECT_EQ(bar.top, 46);
  EXPECT_EQ(bar.width, 200);
  EXPECT_EQ(bar.height, 12);
  const std::pair<std::array<double, 2>, bool> hits[] = {
      {{782, 18}, true},    {{1002, 68}, true},   {{781.9, 40}, false},
      {{900, 17.9}, false}, {{900, 68.1}, false}, {{1002.1, 40}, false}};
  for (const auto& [at, in] : hits) EXPECT_EQ(in_speed_bar_hit_area(v, at[0], at[1]), in) << at[0];
  EXPECT_DOUBLE_EQ(speed_at(v, 700), 0.5);
  EXPECT_DOUBLE_EQ(speed_at(v, 792), 0.5);
  EXPECT_NEAR(speed_at(v, 892), 0.5 * std::sqrt(4000.0), 1e-9);
  EXPECT_DOUBLE_EQ(speed_at(v, 992), 2000);
  EXPECT_DOUBLE_EQ(speed_at(v, 1001), 2000);
  v.scale_factor = 2;  // scale 3: the bar is 300 wide, from 692
  EXPECT_EQ(speed_bar(v).left, 692);
}

// The bar's speeds and the near plane are metres whatever the cloud is in: in feet the bar runs
// from 1.64 to 6,562 ft/s, the wheel keeps the speed within that, and the near plane lies
// 0.98 ft from the eye; with heights in metres under x and y in feet, the same across.
TEST(ViewSpeedBar, InACloudInFeetTheBarAndTheNearPlaneAreTheSameMetres) {
  const double us = 1200.0 / 3937;
  const std::pair<CloudUnits, double> cases[] = {{{"ft", "ft", 0.3048, 0.3048}, 0.3048},
                                                 {{"ftUS", "m", us, 1.0}, us}};
  for (const auto& [units, metres] : cases) {
    SCOPED_TRACE(units.length);
    Fixture f;
    Viewer& v = f.viewer();
    std::const_pointer_cast<copcview::CopcSource>(v.cloud)->units = units;
    EXPECT_NEAR(speed_at(v, 792), 0.5 / metres, 1e-9);
    EXPECT_NEAR(speed_at(v, 892), 0.5 * std::sqrt(4000.0) / metres, 1e-9);
    EXPECT_NEAR(speed_at(v, 992), 2000 / metres, 1e-9);
    f.key(ch(0x11));
    v.fly_speed = 10;
    view_wheel(f.holder, 6000);
    EXPECT_NEAR(v.fly_speed, 2000 / metres, 1e-9);
    view_wheel(f.holder, -60000);
    EXPECT_NEAR(v.fly_speed, 0.5 / metres, 1e-9);
    EXPECT_NEAR(near_plane(v), 0.3 / metres, 1e-12);
    // Depth 0 at the near plane: a point that far ahead of the eye.
    const Mat4 vp = view_projection(v);
    const CameraAxes a = camera_axes(v.yaw, v.pitch);
    Vec3 p{};
    for (int k = 0; k < 3; ++k) p[k] = v.eye[k] + a.forward[k] * near_plane(v);
    double clip_z = vp[14], clip_w = vp[15];
    for (int k = 0; k < 3; ++k) {
      clip_z += vp[k * 4 + 2] * p[k];
      clip_w += vp[k * 4 + 3] * p[k];
    }
    EXPECT_NEAR(clip_z / clip_w, 0, 1e-6);
  }
  Fixture m;
  EXPECT_EQ(near_plane(m.viewer()), 0.3);
  EXPECT_EQ(speed_at(m.viewer(), 992), 2000);
}

TEST(ViewSpeedBar, ALeftDragOnTheBarSetsTheSpeed) {
  Fixture f;
  Viewer& v = f.viewer();
  EXPECT_FALSE(f.pointer(kPress, kLeftButton, 892, 50));
  EXPECT_TRUE(v.speed_drag);
  EXPECT_FALSE(v.ground_pan);
  EXPECT_NEAR(v.fly_speed, 0.5 * std::sqrt(4000.0), 1e-9);
  // Every event of the drag follows x, even far outside the bar.
  f.pointer(kMove, kOtherButton, 400, 300);
  EXPECT_DOUBLE_EQ(v.fly_speed, 0.5);
  EXPECT_FALSE(f.pointer(kRelease, kLeftButton, 992, 300));
  EXPECT_DOUBLE_EQ(v.fly_speed, 2000);
  EXPECT_FALSE(v.speed_drag);
  // With no text the bar is not there: the press pans.
  v.text_mode = 2;
  f.pointer(kPress, kLeftButton, 892, 50);
  EXPECT_FALSE(v.speed_drag);
  EXPECT_TRUE(v.ground_pan);
}

TEST(ViewWheel, MovesAlongTheRayOrChangesTheSpeed) {
  Fixture f;
  Viewer& v = f.viewer();
  v.fly_speed = 10;
  v.cursor = {500, 300};
  const Vec3 eye = v.eye;
  const Vec3 ray = *screen_ray(v);
  EXPECT_TRUE(view_wheel(f.holder, 60));
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(v.eye[k], eye[k] + 3.3 * ray[k], 1e-9);
  f.key(ch(0x10));
  view_wheel(f.holder, -30);  // half a notch back, five times as far
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(v.eye[k], eye[k] + (3.3 - 8.25) * ray[k], 1e-9);
  f.key(ch(0x10), false);
  f.key(ch(0x11));
  view_wheel(f.holder, 60);
  EXPECT_DOUBLE_EQ(v.fly_speed, 12.5);
  view_wheel(f.holder, -180);
  EXPECT_NEAR(v.fly_speed, 12.5 / std::pow(1.25, 3), 1e-12);
  view_wheel(f.holder, 6000);
  EXPECT_EQ(v.fly_speed, 2000);
  view_wheel(f.holder, -60000);
  EXPECT_EQ(v.fly_speed, 0.5);
  f.key(ch(0x11), false);
  // Over the speed bar the wheel changes the speed, unless the text is off.
  v.cursor = {900, 40};
  view_wheel(f.holder, 60);
  EXPECT_EQ(v.fly_speed, 0.625);
  v.text_mode = 2;
  const Vec3 before = v.eye;
  view_wheel(f.holder, 60);
  EXPECT_EQ(v.fly_speed, 0.625);
  EXPECT_NE(v.eye, before);
}

}  // namespace
}  // namespace ferlo::viewer
