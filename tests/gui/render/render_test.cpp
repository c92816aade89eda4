// The viewer's GPU passes on OpenGL, checked on read-back pictures with probes computed from
// the shading formulas. Skipped when the renderer is not OpenGL, unless FERLO_EXPECT_GL says it
// must be.
#include <gtest/gtest.h>

#include <QtGlobal>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "render/harness.hpp"
#include "support/gl_pass.hpp"
#include "viewer/font_atlas.hpp"

namespace ferlo::gui::test {
namespace {

using copcview::ViewVertex;
using viewer::EdlUniforms;
using viewer::FramePlan;
using viewer::GlyphInstance;
using viewer::PointUniforms;

constexpr Rgb kDark{13, 15, 20};  // (0.05, 0.06, 0.08)
constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kWhite{255, 255, 255};
// Bit 24 of a point's info word. The class takes the low bits and the intensity starts at bit 8,
// so a 16-bit intensity ends at bit 23, just below this flag.
constexpr uint32_t kWithheld = 1u << 24;

// Status bits in the low part of a point's flags word. With kClassChanged set, the replacement
// class sits from bit 8 upwards: kClassChanged | (6u << 8) turns the point into class 6.
enum Flag : uint32_t { kDeleted = 1, kSelected = 2, kClassChanged = 4, kUndeleted = 8 };

ViewVertex vertex(std::array<float, 3> p, uint32_t info,
                  std::array<uint8_t, 3> rgb = {200, 90, 40}) {
  ViewVertex v;
  v.x = p[0];
  v.y = p[1];
  v.z = p[2];
  v.red = rgb[0];
  v.green = rgb[1];
  v.blue = rgb[2];
  v.info = info;
  return v;
}

// Narrows to float without reordering, so the matrix keeps whatever layout Mat4 has.
std::array<float, 16> to_f32(const Mat4& m) {
  std::array<float, 16> out{};
  std::transform(m.begin(), m.end(), out.begin(), [](double x) { return static_cast<float>(x); });
  return out;
}

// Baseline uniforms that tests adjust afterwards. Elevation spans 0..1 and intensity the full
// 16-bit range. The class mask, edit mode and clip box are not set here, so a test that depends on
// them must set them itself.
PointUniforms uniforms(const Mat4& vp, uint32_t w, uint32_t h, float size, uint32_t mode) {
  PointUniforms u;
  u.vp = to_f32(vp);
  u.viewport = {static_cast<float>(w), static_cast<float>(h)};
  u.size = size;
  u.mode = mode;
  u.zr = {0, 1};
  u.ir = {0, 65535};
  return u;
}

// The EDL block with no shading over a flat background.
EdlUniforms flat_edl(uint32_t w, uint32_t h, uint32_t background, float strength = 0,
                     float far = 100) {
  // Strength 0 means no darkening. The camera looks along +x with +y to the left and +z up, the
  // same view that walls() builds its matrix for, so depth and sky agree.
  EdlUniforms e;
  e.far = far;
  e.strength = strength;
  e.viewport = {static_cast<float>(w), static_cast<float>(h)};
  e.fwd = {1, 0, 0, 0};
  e.right = {0, -1, 0, 0};
  e.up = {0, 0, 1, 0};
  // The first component is tan(30 degrees), half of a 60-degree vertical field of view, and the
  // second is the aspect ratio. The third is the background mode: 0 draws the sky, 1 dark, 2 white
  // and 3 black.
  e.sky = {0.57735026f, static_cast<float>(w) / h, static_cast<float>(background), 0};
  return e;
}

// A plan's final pass: the EDL block, and text over it.
FramePlan framed(FramePlan plan, const EdlUniforms& e, std::vector<GlyphInstance> glyphs = {},
                 viewer::TextUniforms text = {}) {
  // The plan arrives by value, so a caller can frame one scene several times with different EDL
  // blocks.
  plan.edl = e;
  plan.glyphs = std::move(glyphs);
  plan.text = text;
  return plan;
}

double mix(double a, double b, double t) { return a + (b - a) * t; }
std::array<double, 3> mix3(std::array<double, 3> a, std::array<double, 3> b, double t) {
  return {mix(a[0], b[0], t), mix(a[1], b[1], t), mix(a[2], b[2], t)};
}

// The sky at pixel position (x, y), y downwards, as the shading formula gives it.
Rgb sky_at(const EdlUniforms& e, double x, double y) {
  // Maps pixels to -1..1 with y flipped, because rows count downwards while the camera's up axis
  // points up. Callers pass pixel centres, so column 0 of a 320-wide picture comes in as 0.5 and
  // gives nx = -0.996875.
  const double nx = x / e.viewport[0] * 2 - 1, ny = 1 - y / e.viewport[1] * 2;
  std::array<double, 3> ray{};
  for (int i = 0; i < 3; ++i) {
    ray[i] = e.fwd[i] + e.right[i] * (nx * e.sky[1] * e.sky[0]) + e.up[i] * (ny * e.sky[0]);
  }
  // The z part of the normalised ray, which is the sine of its angle above the horizon: 0 at the
  // horizon, 1 straight up.
  const double t = ray[2] / std::sqrt(ray[0] * ray[0] + ray[1] * ray[1] + ray[2] * ray[2]);
  // The upper gradient reaches its deepest blue at t = 0.625, where 1.6 * t is 1. The exponent 0.6
  // makes the colour change fastest close to the horizon.
  const auto above =
      mix3({0.74, 0.87, 0.97}, {0.12, 0.34, 0.80}, std::pow(std::clamp(1.6 * t, 0.0, 1.0), 0.6));
  // The haze below the horizon reaches its end colour at t = -0.5.
  const auto below = mix3({0.70, 0.82, 0.92}, {0.50, 0.62, 0.76}, std::clamp(-2 * t, 0.0, 1.0));
  // A smoothstep joins the two gradients over t from -0.02 to 0.02, so there is no hard line. At t
  // = 0, s is 0.5 and the result is an even mix.
  const double s = std::clamp((t + 0.02) / 0.04, 0.0, 1.0);
  return stored(mix3(below, above, s * s * (3 - 2 * s)));
}

// Five colours at t = 0, 0.25, 0.5, 0.75 and 1, with straight mixes between. For t = 0.4, x is
// 1.6, so the second segment is used at 0.6 and gives (0.12, 0.8, 0.48). At t = 1, x is 4 and the
// last return yields its end colour.
std::array<double, 3> ramp(double t) {
  const double x = std::clamp(t, 0.0, 1.0) * 4;
  if (x < 1) return mix3({0.1, 0.2, 0.8}, {0.0, 0.8, 0.9}, x);
  if (x < 2) return mix3({0.0, 0.8, 0.9}, {0.2, 0.8, 0.2}, x - 1);
  if (x < 3) return mix3({0.2, 0.8, 0.2}, {0.95, 0.9, 0.1}, x - 2);
  return mix3({0.95, 0.9, 0.1}, {0.9, 0.15, 0.1}, x - 3);
}

// Holds one back end per test and the buffers uploaded to it. Tests build a plan with
// points_plan(), complete it with framed(), and read the rendered picture back.
class RenderTest : public testing::Test {
 protected:
  void SetUp() override {
    FERLO_SKIP_IN_HEADLESS_PASS();
    std::string why;
    context_ = GlContext::get(&why);
    // Without a context the test is skipped, but where FERLO_EXPECT_GL is set it fails instead, so
    // a machine that should have OpenGL cannot pass by skipping everything.
    if (context_ == nullptr) {
      if (!qEnvironmentVariableIsEmpty("FERLO_EXPECT_GL")) FAIL() << why;
      GTEST_SKIP() << "the renderer is not OpenGL: " << why;
    }
    gl_ = context_->backend();
    ASSERT_NE(gl_, nullptr);
  }
  void TearDown() override {
    for (viewer::GpuBufferId b : buffers_) {
      // TearDown also runs after a skipped or failed SetUp, when no back end exists yet.
      if (gl_) gl_->release_buffer(b);
    }
  }

  template <class T>
  viewer::GpuBufferId buffer(const std::vector<T>& records) {
    // The id is recorded at upload so that TearDown releases it, even if the test stops early on a
    // fatal failure.
    buffers_.push_back(upload(*gl_, records));
    return buffers_.back();
  }

  // Points with their flags words (all zero when `flags` is empty), as one node.
  FramePlan points_plan(const PointUniforms& u, const std::vector<ViewVertex>& points,
                        std::vector<uint32_t> flags = {}) {
    if (flags.empty()) flags.assign(points.size(), 0);
    FramePlan pass;
    pass.uniforms = u;
    // The flags used by a node whose own flags id is 0. One word is read per point, so 1,024 words
    // cover the small nodes drawn here.
    pass.zero_flags = buffer(std::vector<uint32_t>(1024, 0));
    pass.nodes.push_back({buffer(points), buffer(flags), static_cast<uint32_t>(points.size())});
    return pass;
  }

  GlContext* context_ = nullptr;
  std::unique_ptr<GlBackend> gl_;
  std::vector<viewer::GpuBufferId> buffers_;
};

// The point cases below sit one per cell of a grid, each a 3-pixel square around its cell's
// centre pixel, which is probed.
struct GridSpot {
  uint32_t px, py;
};
constexpr uint32_t kGridW = 160, kGridH = 120;
GridSpot grid_spot(size_t i) {
  // Sixteen columns at a pitch of 9 pixels, starting at pixel 8: case 17 lands on (17, 17).
  // Squares of 3 pixels leave gaps of 6 between neighbours, so a probe cannot pick up the next
  // point.
  return {static_cast<uint32_t>(8 + (i % 16) * 9), static_cast<uint32_t>(8 + (i / 16) * 9)};
}
// Aims at the centre of the pixel, not its corner, so that a square with an odd side covers the
// same number of pixels on both sides of the probe.
std::array<float, 3> grid_position(size_t i, float z = 0.5f) {
  const GridSpot s = grid_spot(i);
  const auto ndc = pixel_centre_ndc(s.px, s.py, kGridW, kGridH);
  return {ndc[0], ndc[1], z};
}

TEST_F(RenderTest, FlatBackgroundsFillAnEmptyPicture) {
  struct Case {
    uint32_t mode;
    Rgb expected;
  };
  for (const Case& c : {Case{1, kDark}, Case{2, kWhite}, Case{3, kBlack}}) {
    const Picture p = render(*gl_, framed(FramePlan{}, flat_edl(96, 64, c.mode)), 96, 64);
    p.save("background-" + std::to_string(c.mode));
    // Tracks the worst pixel of the whole picture, so a mode that fails produces one message and
    // not thousands.
    int worst = 0;
    for (uint32_t y = 0; y < p.height; ++y) {
      for (uint32_t x = 0; x < p.width; ++x) {
        worst = std::max(worst, channel_distance(p.at(x, y), c.expected));
      }
    }
    EXPECT_LE(worst, 1) << "background mode " << c.mode;
  }
}

TEST_F(RenderTest, TheSkyFollowsTheCamera) {
  struct Case {
    double yaw, pitch;
  };
  const uint32_t w = 320, h = 200;
  for (const Case& c : {Case{0.7, 0.25}, Case{-2.0, -0.4}, Case{0.0, 0.0}}) {
    viewer::Viewer v(viewer::kAllClasses, {});
    v.yaw = c.yaw;
    v.pitch = c.pitch;
    v.background = 0;
    // The same uniforms feed the shader and sky_at(), so these probes compare the shading formula
    // on both sides. They would not notice a camera block that was itself turned the wrong way.
    const EdlUniforms e = viewer::edl_uniforms(v, 400, w, h);
    const Picture p = render(*gl_, framed(FramePlan{}, e), w, h);
    p.save("sky-yaw" + std::to_string(c.yaw) + "-pitch" + std::to_string(c.pitch));
    for (int i = 0; i < 20; ++i) {
      // The strides 71 and 53, wrapped by the picture's size, scatter the 20 probes: the first is
      // (37, 11), and the sixth wraps round to (72, 76).
      const uint32_t x = (37 + 71 * i) % w, y = (11 + 53 * i) % h;
      const Rgb want = sky_at(e, x + 0.5, y + 0.5);
      EXPECT_LE(channel_distance(p.at(x, y), want), 2)
          << "pixel " << x << "," << y << " yaw " << c.yaw << " pitch " << c.pitch;
    }
  }
  // Looking level, the upper half is sky above the horizon and the lower half haze below it.
  viewer::Viewer level(viewer::kAllClasses, {});
  const EdlUniforms e = viewer::edl_uniforms(level, 400, w, h);
  const Picture p = render(*gl_, framed(FramePlan{}, e), w, h);
  // Rows 25 and 174, which mirror each other about the horizon.
  const Rgb top = p.at(w / 2, h / 8), bottom = p.at(w / 2, h - 1 - h / 8);
  EXPECT_LE(channel_distance(top, sky_at(e, w / 2 + 0.5, h / 8 + 0.5)), 2);
  EXPECT_LE(channel_distance(bottom, sky_at(e, w / 2 + 0.5, h - 1 - h / 8 + 0.5)), 2);
  // Red drops towards the zenith and stays higher in the haze, so this catches a picture that is
  // upside down without relying on sky_at().
  EXPECT_LT(top.r, bottom.r - 20) << "the deeper blue of the sky belongs at the top";
}

TEST_F(RenderTest, APointCoversASquareOfItsSize) {
  const uint32_t w = 64, h = 48;
  for (const float size : {2.0f, 5.0f}) {
    const FramePlan pass =
        points_plan(uniforms(identity_projection(), w, h, size, 0), {vertex({0, 0, 0.5f}, 2)});
    const Picture p = render(*gl_, framed(pass, flat_edl(w, h, 3)), w, h);
    p.save("point-size-" + std::to_string(static_cast<int>(size)));
    // The bounds start inside out, so the first lit pixel sets all four of them.
    uint32_t lit = 0, x0 = w, x1 = 0, y0 = h, y1 = 0;
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        if (p.at(x, y) == kBlack) continue;
        ++lit;
        x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
      }
    }
    const auto side = static_cast<uint32_t>(size);
    // The area and both extents together prove a full square: a hole would lower the count, and a
    // stray pixel would widen the box or raise the count.
    EXPECT_EQ(lit, side * side) << "size " << size;
    EXPECT_EQ(x1 - x0 + 1, side) << "size " << size;
    EXPECT_EQ(y1 - y0 + 1, side) << "size " << size;
    // Centred on the picture's middle, which lies between pixels w/2 - 1 and w/2.
    EXPECT_LE(x0, w / 2 - 1);
    EXPECT_GE(x1, w / 2);
    EXPECT_LE(y0, h / 2 - 1);
    EXPECT_GE(y1, h / 2);
  }
}

// One grid of points for the rules that hide and colour points: each case is a point with its
// info and flags under one set of uniforms, and either hidden or a colour.
struct PointCase {
  const char* what;
  uint32_t mode;
  // The class in the low bits, plus kWithheld where the case needs it.
  uint32_t info;
  uint32_t flags;
  // Bit n lets class n through for classes 0 to 30. Class 31 and those above share bit 31.
  uint32_t class_mask;
  // With 0, deleted and withheld points are hidden. With 1 they are drawn in grey, unless they are
  // selected.
  uint32_t edit_mode;
  std::optional<Rgb> colour;  // none: hidden
  std::array<float, 3> rgb_or_z{};
};

TEST_F(RenderTest, ClassesEditsAndSelectionDecideWhatADrawnPointLooksLike) {
  const Rgb grey = stored({0.30, 0.30, 0.38});    // (77, 77, 97)
  const Rgb yellow = stored({1.0, 0.95, 0.0});    // (255, 242, 0)
  const Rgb ground = stored({0.65, 0.45, 0.25});  // (166, 115, 64)
  const Rgb purple = stored({0.60, 0.20, 0.70});  // (153, 51, 179)
  const Rgb file_colour{200, 90, 40};
  const uint32_t all = 0xffffffffu;
  // The cases fix an order of precedence. The class mask and deletion hide a point first, then the
  // selection turns it yellow in every colour mode, then a deleted or withheld point shown in edit
  // mode turns grey, and last comes the mode's own colour. kUndeleted cancels both the deleted and
  // the withheld state. The mask tests the class after a change, so a point moved from class 2 to
  // a masked class 5 disappears.
  const std::vector<PointCase> cases = {
      {"class 2", 2, 2, 0, all, 0, ground},
      {"class 12 unlisted", 2, 12, 0, all, 0, purple},
      {"class 19 unlisted", 2, 19, 0, all, 0, purple},
      {"class 17", 2, 17, 0, all, 0, stored({0.30, 0.75, 0.85})},
      {"class 18", 2, 18, 0, all, 0, stored({1.00, 1.00, 0.30})},
      {"class 9", 2, 9, 0, all, 0, stored({0.15, 0.40, 0.95})},
      {"class 0", 2, 0, 0, all, 0, stored({0.55, 0.55, 0.55})},
      {"changed class 2 to 6", 2, 2, kClassChanged | (6u << 8), all, 0, stored({0.90, 0.25, 0.20})},
      {"file colour", 0, 2, 0, all, 0, file_colour},
      {"withheld, deleted hidden", 2, 2 | kWithheld, 0, all, 0, std::nullopt},
      {"withheld, deleted shown", 2, 2 | kWithheld, 0, all, 1, grey},
      {"deleted, deleted hidden", 2, 2, kDeleted, all, 0, std::nullopt},
      {"deleted, deleted shown", 0, 2, kDeleted, all, 1, grey},
      {"withheld and undeleted", 2, 2 | kWithheld, kUndeleted, all, 0, ground},
      {"deleted and undeleted", 2, 2, kDeleted | kUndeleted, all, 0, ground},
      {"selected, file colour", 0, 2, kSelected, all, 0, yellow},
      {"selected, elevation", 1, 2, kSelected, all, 0, yellow},
      {"selected, class", 2, 2, kSelected, all, 0, yellow},
      {"selected, intensity", 3, 2, kSelected, all, 0, yellow},
      {"selected and deleted, shown", 2, 2, kSelected | kDeleted, all, 1, yellow},
      {"selected and deleted, hidden", 2, 2, kSelected | kDeleted, all, 0, std::nullopt},
      {"class 2 masked out", 2, 2, 0, ~(1u << 2), 0, std::nullopt},
      {"changed into a masked class", 2, 2, kClassChanged | (5u << 8), ~(1u << 5), 0, std::nullopt},
      {"class 40, bit 31 clear", 2, 40, 0, ~(1u << 31), 0, std::nullopt},
      {"class 31, bit 31 clear", 2, 31, 0, ~(1u << 31), 0, std::nullopt},
      {"class 30, bit 31 clear", 2, 30, 0, ~(1u << 31), 0, purple},
      {"class 40, bit 31 alone", 2, 40, 0, 1u << 31, 0, purple},
      {"class 2, bit 31 alone", 2, 2, 0, 1u << 31, 0, std::nullopt},
  };
  // Cases differ in their uniforms, so each is a picture of its own.
  for (size_t i = 0; i < cases.size(); ++i) {
    const PointCase& c = cases[i];
    PointUniforms u = uniforms(identity_projection(), kGridW, kGridH, 3, c.mode);
    // Overrides the baseline per case. These are uniforms and not per-point data, so two cases
    // with different masks cannot share a picture.
    u.class_mask = c.class_mask;
    u.edit_mode = c.edit_mode;
    const FramePlan pass = points_plan(u, {vertex(grid_position(i), c.info)}, {c.flags});
    const Picture p = render(*gl_, framed(pass, flat_edl(kGridW, kGridH, 3)), kGridW, kGridH);
    const GridSpot s = grid_spot(i);
    const Rgb got = p.at(s.px, s.py);
    // A drawn colour may be off by one step from rounding. A hidden point has to leave the black
    // background exactly as it was.
    if (c.colour) {
      EXPECT_LE(channel_distance(got, *c.colour), 1)
          << c.what << ": " << got.r << "," << got.g << "," << got.b;
    } else {
      EXPECT_EQ(got, kBlack) << c.what << " should be hidden";
    }
  }
}

TEST_F(RenderTest, ElevationAndIntensityRamps) {
  // Elevation over zr = (0, 1): the points' depth is their z here, inside 0..1.
  const std::vector<double> heights = {0.001, 0.1, 0.25, 0.4, 0.55, 0.7, 0.85, 0.999};
  std::vector<ViewVertex> points;
  // All heights share one set of uniforms, so a single picture holds the whole ramp.
  for (size_t i = 0; i < heights.size(); ++i) {
    points.push_back(vertex(grid_position(i, static_cast<float>(heights[i])), 2));
  }
  const Picture elev =
      render(*gl_,
             framed(points_plan(uniforms(identity_projection(), kGridW, kGridH, 3, 1), points),
                    flat_edl(kGridW, kGridH, 3)),
             kGridW, kGridH);
  elev.save("elevation-ramp");
  for (size_t i = 0; i < heights.size(); ++i) {
    const GridSpot s = grid_spot(i);
    EXPECT_LE(channel_distance(elev.at(s.px, s.py), stored(ramp(heights[i]))), 1)
        << "z " << heights[i];
  }

  // Intensity over ir = (100, 300), and over ir.x = ir.y = 200, where the divisor is 1 and
  // the grey steps at 200.
  struct Case {
    float lo, hi;
    uint32_t intensity;
    double t;
  };
  // t is (intensity - lo) / (hi - lo), clamped to 0..1: 250 over 100..300 gives 150 / 200 = 0.75,
  // and 60000 clamps to 1. With lo = hi = 200 the divisor becomes 1, so 201 gives 1, while 199
  // gives -1 and clamps to 0.
  const std::vector<Case> cases = {
      {100, 300, 100, 0.0}, {100, 300, 200, 0.5}, {100, 300, 250, 0.75}, {100, 300, 60000, 1.0},
      {200, 200, 200, 0.0}, {200, 200, 201, 1.0}, {200, 200, 199, 0.0}};
  for (size_t i = 0; i < cases.size(); ++i) {
    PointUniforms u = uniforms(identity_projection(), kGridW, kGridH, 3, 3);
    // The range is a uniform, so each case needs a picture of its own.
    u.ir = {cases[i].lo, cases[i].hi};
    const FramePlan pass =
        points_plan(u, {vertex(grid_position(i), 2 | (cases[i].intensity << 8))});
    const Picture p = render(*gl_, framed(pass, flat_edl(kGridW, kGridH, 3)), kGridW, kGridH);
    const GridSpot s = grid_spot(i);
    const double t = cases[i].t;
    EXPECT_LE(channel_distance(p.at(s.px, s.py), stored({t, t, t})), 1)
        << "intensity " << cases[i].intensity << " over " << cases[i].lo << ".." << cases[i].hi;
  }
}

TEST_F(RenderTest, TheClipBoxKeepsItsFacesAndDropsWhatLiesOutside) {
  const float lo = -0.5f, hi = 0.5f;
  // The next representable float beyond each face. Such a point differs from one on the face by
  // the smallest possible step, so the pair shows that the faces themselves belong to the box.
  const float outside_hi = std::nextafter(hi, 1.0f), outside_lo = std::nextafter(lo, -1.0f);
  struct Case {
    const char* what;
    std::array<float, 3> p;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"on the upper x face", {hi, 0, 0.5f}, true},
      {"just above the upper x face", {outside_hi, 0, 0.5f}, false},
      {"on the lower y face", {0, lo, 0.5f}, true},
      {"just below the lower y face", {0, outside_lo, 0.5f}, false},
      {"on the upper z face", {0.2f, 0.2f, 0.75f}, true},
      {"just above the upper z face", {0.2f, 0.2f, std::nextafter(0.75f, 1.0f)}, false},
      {"inside", {0.1f, -0.3f, 0.4f}, true},
  };
  // The second pass switches the box off and expects every point to appear, which proves that the
  // missing ones were removed by the box and not by the projection or the probe.
  for (const bool on : {true, false}) {
    for (const Case& c : cases) {
      PointUniforms u = uniforms(identity_projection(), kGridW, kGridH, 3, 0);
      // The fourth component of clip_lo is the switch for the box, and the first three are its
      // lower corner.
      u.clip_lo = {lo, lo, 0.25f, on ? 1.0f : 0.0f};
      u.clip_hi = {hi, hi, 0.75f, 0};
      const FramePlan pass = points_plan(u, {vertex(c.p, 2)});
      const Picture p = render(*gl_, framed(pass, flat_edl(kGridW, kGridH, 3)), kGridW, kGridH);
      // The pixel under the point.
      const auto px = static_cast<uint32_t>((c.p[0] + 1) / 2 * kGridW);
      // Rows count downwards, hence 1 - y: the lower y face at -0.5 maps to row 90 of 120. The
      // 3-pixel square still covers the probed pixel when a point falls on the border between two.
      const auto py = static_cast<uint32_t>((1 - c.p[1]) / 2 * kGridH);
      const bool drawn = p.at(std::min(px, kGridW - 1), std::min(py, kGridH - 1)) != kBlack;
      EXPECT_EQ(drawn, c.kept || !on) << c.what << (on ? " (clip on)" : " (clip off)");
    }
  }
}

// A rectangle facing a camera that looks along +x from the origin: at distance `depth`, from
// lateral offset `left` to `right` (+y is to the left of the picture) and from `bottom` to
// `top` in z.
void add_wall(std::vector<viewer::GroundVertex>& vertices, std::vector<uint32_t>& indices,
              float depth, float left, float right, float bottom, float top, uint32_t colour) {
  // Taken before the new corners are added, so that the indices below point at this wall and not
  // at one added earlier.
  const auto base = static_cast<uint32_t>(vertices.size());
  vertices.push_back({depth, left, bottom, colour});
  vertices.push_back({depth, right, bottom, colour});
  vertices.push_back({depth, right, top, colour});
  vertices.push_back({depth, left, top, colour});
  // Two triangles sharing the diagonal from corner 0 to corner 2. For a second wall base is 4,
  // which gives 4, 5, 6 and 4, 6, 7.
  for (uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) indices.push_back(base + i);
}

// Runs each test twice, on a back end with clip control and on one without it. The distances that
// EDL recovers from depth must give the same picture both ways.
class EdlTest : public RenderTest, public testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function. Going on would
    // use a context that may be null.
    if (IsSkipped() || HasFatalFailure()) return;
    // Replaces the back end made by the base class. No buffer has been uploaded yet, so no id from
    // the old one is left behind in buffers_.
    gl_ = context_->backend({GetParam()});
    ASSERT_NE(gl_, nullptr);
  }

  // The nearer wall: its lateral extent (+y to the left of the picture) and its heights.
  struct Near {
    float left, right, bottom, top;
  };
  // Two walls facing the camera: the nearer at z1, the farther at z2 behind it up to the height
  // `far_top` (above which the sky shows when it is low enough).
  FramePlan walls(uint32_t w, uint32_t h, double far, float z1, float z2, Near n,
                  float far_top = 60) {
    std::vector<viewer::GroundVertex> vertices;
    std::vector<uint32_t> indices;
    add_wall(vertices, indices, z1, n.left, n.right, n.bottom, n.top, 0xffc8c8c8u);
    // The farther wall reaches 60 to each side, well past the edges of the view at the distances
    // used, so that no side edge of its own adds shading. Only its top can be lowered into view.
    add_wall(vertices, indices, z2, 60, -60, -60, far_top, 0xff6496c8u);
    std::vector<ViewVertex> mesh;
    for (const auto& g : vertices) {
      ViewVertex v;
      v.x = g.x, v.y = g.y, v.z = g.z;
      // Colours are packed with red in the lowest byte: 0xff6496c8 unpacks to (200, 150, 100).
      v.red = g.colour & 0xff, v.green = (g.colour >> 8) & 0xff, v.blue = (g.colour >> 16) & 0xff;
      mesh.push_back(v);
    }
    FramePlan pass;
    // Camera at the origin, yaw and pitch 0. This has to match the axes in flat_edl(), and `far`
    // has to equal the far value given to the EDL block, because distances are worked out from
    // stored depth with it.
    pass.uniforms = uniforms(view_projection({0, 0, 0}, 0, 0, w, h, far), w, h, 2, 0);
    pass.ground = gl_->upload_ground_mesh(mesh, indices);
    // The mesh bypasses buffer(), so its two ids are registered by hand for TearDown.
    buffers_.push_back(pass.ground->vertices);
    buffers_.push_back(pass.ground->indices);
    return pass;
  }
  static constexpr double kFar = 400;
};

TEST_P(EdlTest, TheFartherWallDarkensBesideTheNearerOne) {
  const uint32_t w = 320, h = 200;
  const Rgb near_colour{200, 200, 200}, far_colour{200, 150, 100};
  // The nearer wall's edge lies on the view axis, so it falls between two columns or rows
  // through the middle: each placement darkens the farther wall through another neighbour.
  struct Placement {
    const char* side;
    Near wall;
    // far_edge is the farther wall's first pixel beside the nearer one, far_next is one pixel
    // further away, and near_edge lies just across the border. The two inside probes sit in the
    // middle of each wall's area.
    std::array<uint32_t, 2> far_edge, far_next, near_edge, near_inside, far_inside;
  };
  const uint32_t x = w / 2, y = h / 2;
  const std::vector<Placement> placements = {
      {"left",
       {0, 50, -50, 50},
       {x, y + 20},
       {x + 1, y + 20},
       {x - 1, y + 20},
       {w / 4, y},
       {3 * w / 4, y}},
      {"right",
       {-50, 0, -50, 50},
       {x - 1, y + 20},
       {x - 2, y + 20},
       {x, y + 20},
       {3 * w / 4, y},
       {w / 4, y}},
      {"top",
       {50, -50, 0, 50},
       {x + 20, y},
       {x + 20, y + 1},
       {x + 20, y - 1},
       {x, h / 4},
       {x, 3 * h / 4}},
      {"bottom",
       {50, -50, -50, 0},
       {x + 20, y - 1},
       {x + 20, y - 2},
       {x + 20, y},
       {x, 3 * h / 4},
       {x, h / 4}},
  };
  // The last set has strength 0 and serves as a control: the factor is exp(0) = 1, so the edge
  // must keep the plain wall colour.
  struct Depths {
    float z1, z2, strength;
    double far;
  };
  // The second pair lies far into the depth range, where a depth stored in the wrong range
  // would change the distances' ratio.
  for (const Depths& d : {Depths{10, 10.2f, 0.4f, kFar}, Depths{10, 10.2f, 0.15f, kFar},
                          Depths{10, 20, 0.02f, 40}, Depths{10, 20, 0, 40}}) {
    for (const Placement& at : placements) {
      EdlUniforms e = flat_edl(w, h, 0, d.strength, static_cast<float>(d.far));
      const Picture p = render(*gl_, framed(walls(w, h, d.far, d.z1, d.z2, at.wall), e), w, h);
      const std::string label = std::string(at.side) + ", z " + std::to_string(d.z1) + " and " +
                                std::to_string(d.z2) + ", strength " + std::to_string(d.strength);
      // Compared as a std::string because `side` is a char pointer, and == on two pointers would
      // compare addresses.
      if (at.side == std::string("left")) {
        p.save("edl-walls-" + std::to_string(d.z2) + "-" + std::to_string(d.strength) +
               (GetParam() ? "" : "-no-clip-control"));
      }
      // The response depends on the ratio of the distances and not on their difference: 10 and
      // 10.2 give log2(1.02), about 0.0286, while 10 and 20 give 1.
      const double response = std::log2(double{d.z2}) - std::log2(double{d.z1});
      // One of the four neighbours lies on the nearer wall, hence the quarter. For 10 and 10.2 at
      // strength 0.4 the exponent is about -0.857 and the factor about 0.42, so the wall's red of
      // 200 drops to about 85.
      const double shade = std::exp(-(response / 4) * 300 * d.strength);
      const Rgb darkened = stored(
          {far_colour.r * shade / 255, far_colour.g * shade / 255, far_colour.b * shade / 255});
      const auto probe = [&](std::array<uint32_t, 2> q) { return p.at(q[0], q[1]); };
      EXPECT_LE(channel_distance(probe(at.far_edge), darkened), 2) << label << ", far edge";
      // One pixel further the neighbours are all on the farther wall.
      EXPECT_LE(channel_distance(probe(at.far_next), far_colour), 2) << label << ", next to it";
      // Darkening works one way: a neighbour that is farther off adds nothing, so the nearer wall
      // keeps its colour right up to the border.
      EXPECT_LE(channel_distance(probe(at.near_edge), near_colour), 2) << label << ", near edge";
      EXPECT_LE(channel_distance(probe(at.near_inside), near_colour), 2) << label;
      EXPECT_LE(channel_distance(probe(at.far_inside), far_colour), 2) << label;
    }
  }
  // Where the farther wall meets the sky, the background never darkens it.
  EdlUniforms e = flat_edl(w, h, 0, 0.4f, static_cast<float>(kFar));
  const Picture p =
      render(*gl_, framed(walls(w, h, kFar, 10, 10.2f, {0, 50, -50, 50}, 2), e), w, h);
  p.save("edl-walls-sky");
  uint32_t top = 0;  // the farther wall's first row under the sky
  while (top < h && p.at(3 * w / 4, top) != far_colour) ++top;
  // The search above ends at h when no pixel matches, and the probe below would then read the
  // wrong place.
  ASSERT_LT(top, h);
  EXPECT_GT(top, 5u);
  // The search looks for the undarkened colour. Had the sky darkened the wall's top row, the
  // search would have stopped one row lower and the row above it would not match the sky. That row
  // is top - 1, so its centre is at top - 0.5.
  EXPECT_LE(channel_distance(p.at(3 * w / 4, top - 1), sky_at(e, 3 * w / 4 + 0.5, top - 0.5)), 2);
}

TEST_P(EdlTest, TheCompareDividerSplitsUnshadedFromShaded) {
  const uint32_t h = 160;
  // An even and an odd width, because the middle falls between two columns in the first and inside
  // a column in the second.
  for (const uint32_t w : {640u, 641u}) {
    // The nearer wall's edge sits in the right half, so the shaded edge is on the EDL side.
    const FramePlan scene = walls(w, h, kFar, 10, 10.2f, {50, -3, -50, 50}, 2);
    EdlUniforms plain = flat_edl(w, h, 0, 0, static_cast<float>(kFar));
    EdlUniforms shaded = flat_edl(w, h, 0, 0.4f, static_cast<float>(kFar));
    EdlUniforms compare = shaded;
    // The divider's position in pixels: 320 for a width of 640, and 320.5 for 641.
    compare.split = static_cast<float>(w) / 2;
    const Picture off = render(*gl_, framed(scene, plain), w, h);
    const Picture on = render(*gl_, framed(scene, shaded), w, h);
    const Picture both = render(*gl_, framed(scene, compare), w, h);
    both.save("edl-compare-" + std::to_string(w));
    std::vector<uint32_t> white_columns;
    for (uint32_t x = 0; x < w; ++x) {
      bool white = true;
      // A column counts only if it is white from top to bottom, so bright scene pixels cannot pass
      // for the divider.
      for (uint32_t y = 0; y < h; ++y) white = white && both.at(x, y) == kWhite;
      if (white) white_columns.push_back(x);
    }
    // The divider covers the columns that touch the middle: 319 and 320 at width 640, and column
    // 320 alone at 641.
    const std::vector<uint32_t> want =
        w % 2 == 0 ? std::vector<uint32_t>{w / 2 - 1, w / 2} : std::vector<uint32_t>{w / 2};
    EXPECT_EQ(white_columns, want) << "width " << w;
    int left = 0, right = 0;
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        if (x + 1 < want.front())
          left = std::max(left, channel_distance(both.at(x, y), off.at(x, y)));
        if (x > want.back()) right = std::max(right, channel_distance(both.at(x, y), on.at(x, y)));
      }
    }
    // An exact match is required, since both sides come from the same scene and the same pass, and
    // only the strength differs.
    EXPECT_EQ(left, 0) << "the left half is the picture without EDL, width " << w;
    EXPECT_EQ(right, 0) << "the right half is the shaded picture, width " << w;
    // The shaded edge does show on the right.
    bool darker = false;
    // Guards the comparisons above: if nothing were shaded, both halves would match trivially. A
    // difference of more than 20 cannot come from rounding.
    for (uint32_t x = w / 2 + 1; x < w; ++x) {
      darker = darker || channel_distance(on.at(x, h / 2 + 20), off.at(x, h / 2 + 20)) > 20;
    }
    EXPECT_TRUE(darker) << "width " << w;
  }
}

INSTANTIATE_TEST_SUITE_P(DepthRange, EdlTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& p) {
                           return p.param ? "ClipControl" : "CorrectedProjection";
                         });

TEST_F(RenderTest, MarkersShowThroughWhatIsInFront) {
  const uint32_t w = 96, h = 64;
  // A wall of large points nearer than the marker covers the middle of the picture.
  std::vector<ViewVertex> wall;
  for (int i = -4; i <= 4; ++i) {
    // The points lie 4.8 pixels apart across and 3.2 down. At 8 pixels each they overlap into a
    // solid patch of about 46 by 34, larger than the marker.
    for (int j = -4; j <= 4; ++j) wall.push_back(vertex({i * 0.1f, j * 0.1f, 0.2f}, 2));
  }
  FramePlan pass = points_plan(uniforms(identity_projection(), w, h, 8, 0), wall);
  // Markers have uniforms of their own, so their size of 16 is independent of the 8 used for the
  // points.
  PointUniforms mu = uniforms(identity_projection(), w, h, 16, 0);
  pass.marker_uniforms = mu;
  ViewVertex marker = vertex({0, 0, 0.9f}, 0, {255, 230, 0});
  pass.markers = {marker};
  const Picture p = render(*gl_, framed(pass, flat_edl(w, h, 3)), w, h);
  p.save("marker");
  uint32_t yellow = 0;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) yellow += p.at(x, y) == Rgb{255, 230, 0};
  }
  // The exact full square of 256 pixels: any part of the marker hidden by the nearer wall would
  // lower the count.
  EXPECT_EQ(yellow, 16u * 16u);
}

// The hint line as the overlay lays it out at text scale s: a background cell for every
// character and a glyph for every one but spaces, at the bottom left.
std::vector<GlyphInstance> hint_line(const std::string& text, uint32_t h, float s) {
  std::vector<GlyphInstance> backgrounds, glyphs;
  const float g = 8 * s;
  // For a height of 120 and scale 2 this is row 92, the h - 28 that the test below probes from.
  const float y = h - 8 - 10 * s;
  for (size_t i = 0; i < text.size(); ++i) {
    const std::array<float, 2> at{8 + i * g, y};
    // Black with alpha 0x96 = 150, so 105 / 255 of the picture underneath remains.
    backgrounds.push_back({at, {g, g}, viewer::kSolidGlyph, 0x96000000u, 0});
    if (text[i] != ' ') {
      glyphs.push_back({at, {g, g}, static_cast<uint32_t>(text[i]), 0xffb9afaau, 0});
    }
  }
  // Backgrounds go first because later instances are drawn over earlier ones. In the other order
  // the translucent cells would dim the letters.
  backgrounds.insert(backgrounds.end(), glyphs.begin(), glyphs.end());
  return backgrounds;
}

TEST_F(RenderTest, TheHintLineBlendsItsCellsAndLightsItsGlyphs) {
  const uint32_t w = 200, h = 120;
  const std::string hint = "H  help";
  const std::vector<GlyphInstance> glyphs = hint_line(hint, h, 2);
  const Rgb text{170, 175, 185};
  for (const uint32_t background : {2u, 1u}) {
    const Rgb c = background == 2 ? kWhite : kDark;
    // What the cell leaves of the background: white becomes 105 and the dark red channel 13 * 105
    // / 255 = 5.
    const Rgb blended{c.r * 105 / 255, c.g * 105 / 255, c.b * 105 / 255};
    const FramePlan plan =
        framed(FramePlan{}, flat_edl(w, h, background), glyphs, viewer::text_uniforms(w, h, 2));
    const Picture p = render(*gl_, plan, w, h);
    p.save("hint-line-" + std::to_string(background));
    int wrong = 0;
    for (size_t i = 0; i < hint.size(); ++i) {
      const auto& rows = viewer::font_rows();
      for (uint32_t dy = 0; dy < 16; ++dy) {
        for (uint32_t dx = 0; dx < 16; ++dx) {
          const uint32_t x = 8 + static_cast<uint32_t>(i) * 16 + dx, y = h - 28 + dy;
          // The font stores eight row bytes per character, with the leftmost pixel in bit 0. At
          // scale 2 a font pixel covers 2 x 2 screen pixels, hence dy / 2 and dx / 2.
          const bool lit = (rows[8 * static_cast<uint8_t>(hint[i]) + dy / 2] >> (dx / 2)) & 1;
          const Rgb want = lit ? text : blended;
          if (channel_distance(p.at(x, y), want) > 1) ++wrong;
        }
      }
    }
    EXPECT_EQ(wrong, 0) << "background " << background;
    // Outside the line the background is untouched.
    EXPECT_LE(channel_distance(p.at(8 + 7 * 16 + 2, h - 20), c), 1);
    EXPECT_LE(channel_distance(p.at(4, h - 20), c), 1);
  }
}

TEST_F(RenderTest, TheSolidGlyphFillsItsRectangleAndTurnsAboutItsCentre) {
  const uint32_t w = 120, h = 90;
  const Rgb green{10, 200, 30};
  // The same green packed with red in the lowest byte: 0x0a = 10, 0xc8 = 200, 0x1e = 30, and full
  // alpha.
  const uint32_t colour = 0xff1ec80au;
  struct Case {
    float rot;
    uint32_t x0, y0, x1, y1;  // the covered pixels, inclusive
  };
  // A 40 x 10 block centred on (60, 45); turned by a quarter it stands 10 x 40.
  for (const Case& c :
       {Case{0, 40, 40, 79, 49}, Case{static_cast<float>(std::numbers::pi / 2), 55, 25, 64, 64}}) {
    const std::vector<GlyphInstance> block = {
        {{40, 40}, {40, 10}, viewer::kSolidGlyph, colour, c.rot}};
    const FramePlan plan =
        framed(FramePlan{}, flat_edl(w, h, 3), block, viewer::text_uniforms(w, h, 2));
    const Picture p = render(*gl_, plan, w, h);
    p.save("solid-glyph-rot" + std::to_string(c.rot));
    int wrong = 0;
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        const bool inside = x >= c.x0 && x <= c.x1 && y >= c.y0 && y <= c.y1;
        // Exact equality works because the edges of the block fall on pixel borders in both
        // positions, which leaves no partly covered pixels.
        if (p.at(x, y) != (inside ? green : kBlack)) ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0) << "rotation " << c.rot;
  }
  // A translucent block mixes by its alpha: the speed bar's fill over white.
  const std::vector<GlyphInstance> fill = {
      {{20, 20}, {30, 6}, viewer::kSolidGlyph, 0xebffaa46u, 0}};  // (70, 170, 255, 235)
  const FramePlan plan =
      framed(FramePlan{}, flat_edl(w, h, 2), fill, viewer::text_uniforms(w, h, 2));
  const Picture p = render(*gl_, plan, w, h);
  // Source-over blending with alpha 235: the white underneath keeps 20 / 255. A channel of 70
  // becomes (70 * 235 + 255 * 20) / 255, about 84.5, and the second division brings it to 0..1.
  const auto over_white = [](int c) { return (c * 235.0 + 255.0 * 20) / 255 / 255; };
  EXPECT_LE(
      channel_distance(p.at(30, 22), stored({over_white(70), over_white(170), over_white(255)})),
      1);
}

TEST_F(RenderTest, TheIdleFrameClearsDarkUnderTheText) {
  const uint32_t w = 96, h = 64;
  const std::vector<GlyphInstance> block = {
      {{10, 10}, {8, 8}, viewer::kSolidGlyph, 0xffffffffu, 0}};
  FramePlan plan = framed(FramePlan{}, flat_edl(w, h, 2), block, viewer::text_uniforms(w, h, 2));
  // The EDL block asks for a white background, so the dark pixel checked below shows that an idle
  // frame ignores it, while the text is still drawn.
  plan.idle = true;
  const Picture p = render(*gl_, plan, w, h);
  p.save("idle");
  EXPECT_LE(channel_distance(p.at(50, 40), kDark), 1);
  EXPECT_EQ(p.at(12, 12), kWhite);
}

TEST_F(RenderTest, AtMost24000GlyphsAreDrawn) {
  const uint32_t w = 64, h = 48;
  // 24,000 tiny blocks off the picture, then one on it that is not drawn.
  std::vector<GlyphInstance> glyphs(viewer::kMaxGlyphInstances,
                                    {{-10, -10}, {1, 1}, viewer::kSolidGlyph, 0xffffffffu, 0});
  // This is instance 24,001, one past the limit.
  glyphs.push_back({{20, 20}, {8, 8}, viewer::kSolidGlyph, 0xffffffffu, 0});
  Picture p = render(
      *gl_, framed(FramePlan{}, flat_edl(w, h, 3), glyphs, viewer::text_uniforms(w, h, 1)), w, h);
  EXPECT_EQ(p.at(24, 24), kBlack);
  // Dropping one hidden block moves the visible one to the last place that is drawn. Its
  // appearance now proves that the count alone kept it out before.
  glyphs.erase(glyphs.begin());
  p = render(*gl_, framed(FramePlan{}, flat_edl(w, h, 3), glyphs, viewer::text_uniforms(w, h, 1)),
             w, h);
  EXPECT_EQ(p.at(24, 24), kWhite);
}

// Edits and the selection rewrite a node's flags in place; the next frame draws them.
TEST_F(RenderTest, RewrittenFlagsShowInTheNextFrame) {
  std::vector<ViewVertex> points;
  for (size_t i = 0; i < 3; ++i) points.push_back(vertex(grid_position(i), 2));
  const FramePlan plan = points_plan(uniforms(identity_projection(), kGridW, kGridH, 3, 2), points);
  const viewer::GpuBufferId flags = plan.nodes[0].flags;
  const Rgb ground = stored({0.65, 0.45, 0.25}), yellow = stored({1.0, 0.95, 0.0});
  // Renders the same plan afresh on every call, so a change between two calls can come only from
  // the contents of the buffers.
  const auto colours = [&] {
    const Picture p = render(*gl_, framed(plan, flat_edl(kGridW, kGridH, 3)), kGridW, kGridH);
    std::vector<Rgb> out;
    for (size_t i = 0; i < 3; ++i) out.push_back(p.at(grid_spot(i).px, grid_spot(i).py));
    return out;
  };
  EXPECT_EQ(colours(), (std::vector<Rgb>{ground, ground, ground}));
  // write_buffer() takes an address, which an enumerator does not have, and the word must be
  // exactly 4 bytes wide.
  const uint32_t selected = kSelected, deleted = kDeleted;
  // Offsets are in bytes with 4 per point, so 4 is the second point's word and 8 the third's. The
  // first point is left alone to show that its neighbours' writes do not spill over.
  gl_->write_buffer(flags, 4, &selected, 4);
  gl_->write_buffer(flags, 8, &deleted, 4);
  EXPECT_EQ(colours(), (std::vector<Rgb>{ground, yellow, kBlack}));
  // A node without flags of its own draws with the shared zero flags.
  FramePlan shared = plan;
  // Point 1 is still marked as selected in the node's own buffer, so its ground colour below shows
  // that the shared zeros were read instead.
  shared.nodes[0].flags = 0;
  const Picture p = render(*gl_, framed(shared, flat_edl(kGridW, kGridH, 3)), kGridW, kGridH);
  EXPECT_EQ(p.at(grid_spot(1).px, grid_spot(1).py), ground);
}

TEST_F(RenderTest, AFrameNeedsATextureOfThisBackEnd) {
  FramePlan plan = framed(FramePlan{}, flat_edl(32, 32, 1));
  // An id that this back end did not hand out. Drawing and reading back must both report failure.
  plan.target = 987654;
  EXPECT_FALSE(gl_->draw_frame(plan));
  EXPECT_FALSE(gl_->read_pixels(987654));
  const viewer::GpuTextureId t = gl_->create_view_target(32, 32);
  gl_->release_view_target(t);
  // The id was valid until its release, so this checks that the back end forgets a released target
  // and does not draw into a stale one.
  plan.target = t;
  EXPECT_FALSE(gl_->draw_frame(plan));
}

}  // namespace
}  // namespace ferlo::gui::test
