// The ground surface as the GPU draws it: a mesh made by the ground module from a cone on flat
// ground, drawn under the points in the points pass, read back. The gaps between the points
// turn black instead of showing the sky, and the points themselves keep their colours.
#include <gtest/gtest.h>

#include <QtGlobal>
#include <cmath>
#include <numbers>

#include "ground/ground.hpp"
#include "render/harness.hpp"
#include "viewer/ground_surface.hpp"

namespace ferlo::gui::test {
namespace {

using copcview::ViewVertex;

constexpr std::array<uint8_t, 3> kGroundPoint{110, 160, 90}, kConePoint{220, 70, 40};

// A 100 m square of class-2 ground at z = 0 around the origin, and a cone 30 m high of 25 m
// radius in its middle whose points are class 1; a point every `step` metres.
std::vector<ground::GroundSample> cone_on_flat_ground(double step) {
  std::vector<ground::GroundSample> out;
  const auto n = static_cast<int>(std::lround(100 / step));
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) {
      const double x = -50 + (i + 0.5) * step, y = -50 + (j + 0.5) * step;
      const double d = std::hypot(x, y);
      const bool cone = d < 25;
      out.push_back({static_cast<float>(x), static_cast<float>(y),
                     static_cast<float>(cone ? 30 * (1 - d / 25) : 0),
                     static_cast<uint8_t>(cone ? 1 : 2)});
    }
  }
  return out;
}

bool is_black(Rgb c) { return c.r <= 2 && c.g <= 2 && c.b <= 2; }
bool is_point(Rgb c) {
  return c == Rgb{kGroundPoint[0], kGroundPoint[1], kGroundPoint[2]} ||
         c == Rgb{kConePoint[0], kConePoint[1], kConePoint[2]};
}

class GroundRender : public testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    GlContext* context = GlContext::get(&why);
    if (context == nullptr) {
      if (!qEnvironmentVariableIsEmpty("FERLO_EXPECT_GL")) FAIL() << why;
      GTEST_SKIP() << "the renderer is not OpenGL: " << why;
    }
    gl_ = context->backend();
    ASSERT_NE(gl_, nullptr);
  }
  void TearDown() override {
    for (viewer::GpuBufferId b : buffers_) gl_->release_buffer(b);
  }
  viewer::GpuBufferId keep(viewer::GpuBufferId b) {
    buffers_.push_back(b);
    return b;
  }
  std::unique_ptr<GlBackend> gl_;
  std::vector<viewer::GpuBufferId> buffers_;
};

TEST_F(GroundRender, TheSurfaceFillsTheGapsBetweenThePointsWithBlack) {
  const std::vector<ground::GroundSample> samples = cone_on_flat_ground(0.5);
  const std::optional<ground::GroundMesh> mesh = ground::ground_mesh_from_samples(samples, 2.0);
  ASSERT_TRUE(mesh);
  std::vector<ViewVertex> points;
  for (const ground::GroundSample& s : samples) {
    const auto& rgb = s.class_ == 2 ? kGroundPoint : kConePoint;
    ViewVertex v;
    v.x = s.x, v.y = s.y, v.z = s.z;
    v.red = rgb[0], v.green = rgb[1], v.blue = rgb[2];
    v.info = s.class_;
    points.push_back(v);
  }

  // South of the cone, 40 m up, looking north and 45 degrees down: the lower half of the
  // picture is flat ground, the cone stands in the upper half.
  const uint32_t w = 320, h = 240;
  const double pitch = -std::numbers::pi / 4;
  viewer::FramePlan plan;
  plan.uniforms.vp = {};
  const viewer::Mat4 vp = view_projection({0, -60, 40}, std::numbers::pi / 2, pitch, w, h, 2000);
  for (size_t i = 0; i < 16; ++i) plan.uniforms.vp[i] = static_cast<float>(vp[i]);
  plan.uniforms.viewport = {static_cast<float>(w), static_cast<float>(h)};
  plan.uniforms.size = 1;
  plan.uniforms.mode = 0;  // the points' own colours
  plan.uniforms.zr = {0, 1};
  plan.uniforms.ir = {0, 65535};
  plan.zero_flags = keep(upload(*gl_, std::vector<uint32_t>(points.size(), 0)));
  plan.nodes.push_back({keep(upload(*gl_, points)), 0, static_cast<uint32_t>(points.size())});
  plan.edl.far = 2000;
  plan.edl.viewport = {static_cast<float>(w), static_cast<float>(h)};
  plan.edl.fwd = {0, static_cast<float>(std::cos(pitch)), static_cast<float>(std::sin(pitch)), 0};
  plan.edl.right = {1, 0, 0, 0};
  plan.edl.up = {0, static_cast<float>(-std::sin(pitch)), static_cast<float>(std::cos(pitch)), 0};
  plan.edl.sky = {0.57735026f, static_cast<float>(w) / h, 0, 0};  // the sky, no shading

  const Picture bare = render(*gl_, plan, w, h);
  const viewer::GroundSurface surface =
      gl_->upload_ground_mesh(viewer::ground_view_vertices(*mesh), mesh->indices);
  keep(surface.vertices);
  keep(surface.indices);
  plan.ground = surface;
  const Picture covered = render(*gl_, plan, w, h);
  bare.save("ground-off");
  covered.save("ground-on");
  ASSERT_EQ(bare.rgba.size(), size_t{w} * h * 4);
  ASSERT_EQ(covered.rgba.size(), bare.rgba.size());

  // In the lower half: black where no point is drawn, the points where they were.
  size_t gaps = 0, black_before = 0, black_after = 0, drawn = 0, changed = 0;
  for (uint32_t y = h / 2; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const Rgb before = bare.at(x, y), after = covered.at(x, y);
      if (is_point(before)) {
        ++drawn;
        if (after != before) ++changed;
        continue;
      }
      ++gaps;
      if (is_black(before)) ++black_before;
      if (is_black(after)) ++black_after;
    }
  }
  ASSERT_GT(drawn, size_t{w} * h / 20);
  ASSERT_GT(gaps, size_t{w} * h / 20);
  EXPECT_EQ(black_before, 0u);
  EXPECT_GE(black_after, gaps * 95 / 100) << black_after << " of " << gaps;
  EXPECT_EQ(changed, 0u);
  // The cone's points in the upper half keep their colour too.
  size_t cone = 0, cone_changed = 0;
  for (uint32_t y = 0; y < h / 2; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      if (bare.at(x, y) != Rgb{kConePoint[0], kConePoint[1], kConePoint[2]}) continue;
      ++cone;
      if (covered.at(x, y) != bare.at(x, y)) ++cone_changed;
    }
  }
  EXPECT_GT(cone, 100u);
  EXPECT_EQ(cone_changed, 0u);
}

}  // namespace
}  // namespace ferlo::gui::test
