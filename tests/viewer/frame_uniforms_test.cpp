// What a frame writes into the uniform blocks and the marker stream.
#include "viewer/frame_uniforms.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace ferlo::viewer {
namespace {

// The heights are exact in a float as well as a double, so the range the uniforms carry can be
// compared with plain equality; fields not set here keep the defaults of CopcSource.
std::shared_ptr<copcview::CopcSource> cloud(bool rgb) {
  auto c = std::make_shared<copcview::CopcSource>();
  c->has_rgb = rgb;
  c->z_min = -12.5;
  c->z_max = 30.25;
  c->half_size = 100;
  return c;
}

// Sixteen different values, from -1/3 at element 0 to about 7.167 at element 15. Two elements that
// change places cannot go unnoticed, and because of the third none of them is exact in a float, so
// the narrowing itself is under test.
Mat4 some_matrix() {
  Mat4 m{};
  for (size_t i = 0; i < 16; ++i) m[i] = 0.5 * static_cast<double>(i) - 1.0 / 3.0;
  return m;
}

TEST(FrameUniforms, PointsCarryTheDisplaySettings) {
  struct Case {
    uint32_t mode;
    bool rgb;
    uint32_t sent;
  };
  // File colour falls back to elevation on a cloud without colours; other modes pass as they
  // are.
  for (const Case& c : {Case{0, true, 0}, Case{0, false, 1}, Case{1, true, 1}, Case{2, false, 2},
                        Case{3, false, 3}}) {
    // The first constructor argument comes back below as the class mask; bits 0, 2 and 31 are set,
    // so the top bit has to survive too.
    Viewer v(0x80000005u, {});
    v.cloud = cloud(c.rgb);
    v.colour_mode = c.mode;
    const PointUniforms u = point_uniforms(v, some_matrix(), 800, 600);
    EXPECT_EQ(u.mode, c.sent) << "mode " << c.mode << " rgb " << c.rgb;
  }
  Viewer v(0x80000005u, {});
  v.cloud = cloud(true);
  v.point_size = 3.5f;
  v.intensity_range = {120, 4000};
  v.show_deleted = true;
  v.clip = {{-1, -2, -3}, {4, 5, 6}, true};
  const Mat4 vp = some_matrix();
  PointUniforms u = point_uniforms(v, vp, 800, 600);
  // Exact equality holds only if each element is narrowed from double once, with no arithmetic
  // done in float.
  for (size_t i = 0; i < 16; ++i) EXPECT_EQ(u.vp[i], static_cast<float>(vp[i]));
  EXPECT_EQ(u.viewport, (std::array<float, 2>{800, 600}));
  EXPECT_EQ(u.size, 3.5f);
  EXPECT_EQ(u.zr, (std::array<float, 2>{-12.5f, 30.25f}));
  EXPECT_EQ(u.ir, (std::array<float, 2>{120, 4000}));
  // The fourth component is the switch for clipping, 1 while the clip is on; in clip_hi it stays
  // 0.
  EXPECT_EQ(u.clip_lo, (std::array<float, 4>{-1, -2, -3, 1}));
  EXPECT_EQ(u.clip_hi, (std::array<float, 4>{4, 5, 6, 0}));
  EXPECT_EQ(u.class_mask, 0x80000005u);
  EXPECT_EQ(u.edit_mode, 1u);
  v.clip.on = false;
  v.show_deleted = false;
  u = point_uniforms(v, vp, 800, 600);
  // Only the switch is tested here, as the bounds mean nothing to the test once the clip is off.
  EXPECT_EQ(u.clip_lo[3], 0.0f);
  EXPECT_EQ(u.edit_mode, 0u);

  // The markers: same view, their own colours at 16 pixels, nothing hidden or clipped.
  v.clip.on = true;
  // Together with the clip switched on again, this gives the viewer settings the markers must
  // ignore: their mode must still be 0 and both clip vectors all zero.
  v.colour_mode = 2;
  const PointUniforms m = marker_uniforms(v, vp, 800, 600);
  // The point uniforms in u were taken before the clip and mode changed, which does not matter for
  // the four members compared with them.
  EXPECT_EQ(m.vp, u.vp);
  EXPECT_EQ(m.viewport, u.viewport);
  EXPECT_EQ(m.zr, u.zr);
  EXPECT_EQ(m.ir, u.ir);
  EXPECT_EQ(m.size, 16.0f);
  EXPECT_EQ(m.mode, 0u);
  EXPECT_EQ(m.clip_lo, (std::array<float, 4>{}));
  EXPECT_EQ(m.clip_hi, (std::array<float, 4>{}));
  // All 32 bits are set although the viewer itself keeps only 0x80000005, so hiding a class cannot
  // hide a marker.
  EXPECT_EQ(m.class_mask, 0xffffffffu);
  EXPECT_EQ(m.edit_mode, 0u);
}

TEST(FrameUniforms, MarkersAreTheFirstTwoPicks) {
  Viewer v(kAllClasses, {});
  EXPECT_TRUE(marker_vertices(v).empty());
  // The third pick must be dropped: two vertices come back, in the order of the picks.
  v.picks = {{1, 2, 3}, {-4, 5.5, 6}, {7, 8, 9}};
  const auto m = marker_vertices(v);
  // An ASSERT, because the lines below index both elements.
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].x, 1.0f);
  EXPECT_EQ(m[1].y, 5.5f);
  EXPECT_EQ((std::array<int, 4>{m[0].red, m[0].green, m[0].blue, m[0].alpha}),
            (std::array<int, 4>{255, 230, 0, 255}));
  EXPECT_EQ((std::array<int, 4>{m[1].red, m[1].green, m[1].blue, m[1].alpha}),
            (std::array<int, 4>{255, 0, 220, 255}));
  EXPECT_EQ(m[0].info, 0u);
}

TEST(FrameUniforms, EdlStrengthSplitAndSky) {
  struct Case {
    bool edl, compare;
    uint32_t width;
    float strength, split;
  };
  // Strength is 0 only when both switches are off, since comparing needs the effect even with
  // edl_on false. The split is half the width while comparing, 641 / 2 = 320.5 with the half pixel
  // kept, and -1 otherwise.
  for (const Case& c : {Case{true, false, 640, 0.4f, -1}, Case{false, false, 640, 0, -1},
                        Case{false, true, 640, 0.4f, 320}, Case{true, true, 641, 0.4f, 320.5f}}) {
    Viewer v(kAllClasses, {});
    v.edl_on = c.edl;
    v.compare = c.compare;
    v.background = 2;
    const EdlUniforms e = edl_uniforms(v, 4000, c.width, 480);
    // The test never sets edl_strength, so 0.4 is the viewer's default.
    EXPECT_EQ(e.strength, c.strength) << c.edl << c.compare;
    EXPECT_EQ(e.split, c.split) << c.edl << c.compare;
    EXPECT_EQ(e.near, 0.3f);
    EXPECT_EQ(e.far, 4000.0f);
    EXPECT_EQ(e.radius, 1.0f);
    EXPECT_EQ(e.viewport, (std::array<float, 2>{static_cast<float>(c.width), 480}));
    // The second component is the aspect, divided in double and then narrowed (640 / 480 = 1.333),
    // and the third is the background number set above.
    EXPECT_EQ(e.sky,
              (std::array<float, 4>{0.57735026f, static_cast<float>(c.width / 480.0), 2, 0}));
  }
}

TEST(FrameUniforms, CameraVectorsFromYawAndPitch) {
  struct Case {
    double yaw, pitch;
    Vec3 forward, right, up;
  };
  // Sine and cosine of 45 degrees, the only value besides 0 and 1 in the expected axes.
  const double h = std::numbers::sqrt2 / 2;
  // Yaw turns forward from +x towards +y and positive pitch lifts it towards +z. Right stays level
  // at any of these pitches, and up is right cross forward: (0, -1, 0) x (h, 0, h) = (-h, 0, h).
  const std::vector<Case> cases = {
      {0, 0, {1, 0, 0}, {0, -1, 0}, {0, 0, 1}},
      {std::numbers::pi / 2, 0, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}},
      {0, std::numbers::pi / 4, {h, 0, h}, {0, -1, 0}, {-h, 0, h}},
      {std::numbers::pi, -std::numbers::pi / 4, {-h, 0, -h}, {0, 1, 0}, {-h, 0, h}},
  };
  for (const Case& c : cases) {
    const CameraAxes b = camera_axes(c.yaw, c.pitch);
    for (int i = 0; i < 3; ++i) {
      // A tolerance is needed because pi / 2 is not exact in a double, so its cosine comes out
      // near 6e-17 instead of 0.
      EXPECT_NEAR(b.forward[i], c.forward[i], 1e-12) << c.yaw << " " << c.pitch;
      EXPECT_NEAR(b.right[i], c.right[i], 1e-12) << c.yaw << " " << c.pitch;
      EXPECT_NEAR(b.up[i], c.up[i], 1e-12) << c.yaw << " " << c.pitch;
    }
    Viewer v(kAllClasses, {});
    v.yaw = c.yaw;
    v.pitch = c.pitch;
    const EdlUniforms e = edl_uniforms(v, 100, 10, 10);
    // Here equality is exact: the uniforms must hold the same axes narrowed to float, with a zero
    // fourth component filling each vec4.
    EXPECT_EQ(e.fwd[0], static_cast<float>(b.forward[0]));
    EXPECT_EQ(e.up[2], static_cast<float>(b.up[2]));
    EXPECT_EQ(e.right[3], 0.0f);
  }
}

}  // namespace
}  // namespace ferlo::viewer
