// The ground surface as the GPU draws it: a mesh made by the ground module from a cone on flat
// ground, drawn under the points in the points pass, read back; and the whole road through the
// viewer's frames, from the open of a generated cloud to the T key and the clip box. The gaps
// between the points turn black instead of showing the sky, and the points themselves keep
// their colours.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>

#include "base/text.hpp"
#include "copcview/view_fixtures.hpp"
#include "ground/ground.hpp"
#include "render/harness.hpp"
#include "support/test_support.hpp"
#include "viewer/frame.hpp"
#include "viewer/ground_surface.hpp"
#include "viewer/input.hpp"
#include "viewer/lod.hpp"
#include "viewer/open.hpp"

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

class GroundRender : public RenderFixture {
 protected:
  void TearDown() override {
    for (viewer::GpuBufferId b : buffers_) gl_->release_buffer(b);
  }
  viewer::GpuBufferId keep(viewer::GpuBufferId b) {
    buffers_.push_back(b);
    return b;
  }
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

// The UTF-8 text of one character, as the page hands keys to the viewer.
std::string key_text(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// The viewer with its frames drawn by the OpenGL back end into one target.
class ViewerFrames {
 public:
  ViewerFrames(GlBackend& gl, uint32_t w, uint32_t h) : gl_(gl), w_(w), h_(h) {
    viewer::create_viewer(*holder_.borrow(), viewer::steady_now());
    target_ = gl_.create_view_target(w, h);
  }
  ~ViewerFrames() {
    holder_.borrow()->viewer.reset();
    gl_.release_view_target(target_);
  }
  viewer::ViewerHolder& holder() { return holder_; }
  viewer::Viewer& viewer() { return *holder_.borrow()->viewer; }

  // One frame, read back.
  Picture frame() {
    auto h = holder_.borrow();
    viewer::apply_deferred_gpu_work(*h->viewer, gl_);
    auto stats = viewer::draw_view_frame(*h->viewer, gl_, target_, w_, h_, 1.0);
    Picture p{w_, h_, {}};
    if (!stats) {
      ADD_FAILURE() << stats.error();
      return p;
    }
    auto read = gl_.read_pixels(target_);
    if (read) p.rgba = std::move(read->rgba);
    return p;
  }
  // Frames until every chosen node is drawn and the ground thread has answered; false when
  // that never comes within the bound.
  bool settle() {
    for (int i = 0; i < 5000; ++i) {
      frame();
      const viewer::Viewer& v = viewer();
      if (!v.loading && !v.ground_channel) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  void press(char32_t c) {
    viewer::view_key(holder_, key_text(c), true, false, viewer::steady_now());
    viewer::view_key(holder_, key_text(c), false, false, viewer::steady_now());
  }

 private:
  GlBackend& gl_;
  uint32_t w_, h_;
  viewer::ViewerHolder holder_{2};
  viewer::GpuTextureId target_ = 0;
};

// The generated cone on flat ground (class 2 on the flat part) opened in the viewer, looked at
// from the south, down on the flat part, with 1-pixel points: T blackens the gaps, T again
// takes the surface away, and with the clip box on it is not drawn. The same land in feet, and
// in US survey feet with heights in metres, gets the surface of the cloud in metres, its line
// naming the cells in the cloud's unit (6.6 ft), and is drawn alike, the camera put where it
// stands in metres. Where the heights are in metres and x and y in feet, the view shows the
// land 3.28 times flatter than it is: the surface's 0.6 m below the ground is a third as deep
// on the picture, and the shading of the points' edges meets it, so there only the gaps are
// compared. Where the heights are in metres and x and y in feet, the view shows the
// land 3.28 times flatter than it is: the surface's 0.6 m below the ground is a third as deep
// on the picture, and the shading of the points' edges meets it, so there only the gaps are
// compared.
TEST_F(GroundRender, TheTKeyShowsTheSurfaceUnderTheOpenCloud) {
  const double us = 1200.0 / 3937;
  const struct {
    const char* crs;
    const char* unit;
    double across;  // metres per horizontal unit
    bool one_unit;  // heights in the unit of x and y
  } clouds[] = {
      {"wkt", "m", 1.0, true}, {"wkt-ft", "ft", 0.3048, true}, {"wkt-us-ft-m", "ftUS", us, false}};
  size_t metre_vertices = 0, metre_triangles = 0;
  for (const auto& c : clouds) {
    SCOPED_TRACE(c.crs);
    ferlo::test::TempDir dir;
    const std::string path =
        ferlo::test::shape_copc(dir.path(), "cone", "cone", 7, 40000, 128,
                                std::string(" --classified --true-size --crs ") + c.crs);
    const auto cloud = ferlo::test::open_source(path);
    const std::optional<ground::GroundMesh> mesh = ground::ground_surface_of(*cloud);
    ASSERT_TRUE(mesh);
    if (c.across == 1.0) {
      metre_vertices = mesh->vertices.size();
      metre_triangles = mesh->indices.size() / 3;
    }
    EXPECT_EQ(mesh->vertices.size(), metre_vertices);
    EXPECT_EQ(mesh->indices.size() / 3, metre_triangles);

    const uint32_t w = 320, h = 240;
    ViewerFrames frames(*gl_, w, h);
    testing::internal::CaptureStderr();
    EXPECT_NE(viewer::open_from_page(frames.holder(), path).find("40,000 points"),
              std::string::npos);
    const bool settled = frames.settle();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(settled);
    EXPECT_NE(err.find(format("ground surface: {} vertices, {} triangles, {:.1f} {} cells\n",
                              metre_vertices, metre_triangles, 2.0 / c.across, c.unit)),
              std::string::npos)
        << err;
    {
      viewer::Viewer& v = frames.viewer();
      ASSERT_TRUE(v.ground);
      EXPECT_FALSE(v.ground_shown);
      v.point_size = 1;
      v.eye = {0, -60 / c.across, cloud->z_min + 40 / c.across};
      v.yaw = std::numbers::pi / 2;
      v.pitch = -std::numbers::pi / 4;
      v.text_mode = 2;   // no head-up text: the pictures are compared whole
      v.class_mask = 0;  // the sky alone first: where no point is drawn
      v.redraw = true;
    }
    const Picture sky = frames.frame();
    frames.viewer().class_mask = viewer::kAllClasses;
    const Picture bare = frames.frame();
    frames.press(U't');
    const Picture covered = frames.frame();
    frames.press(U't');
    const Picture again = frames.frame();
    frames.press(U't');
    frames.press(viewer::kKeyPageUp);  // the top clip plane: the clip box is on
    ASSERT_TRUE(frames.viewer().clip.on && frames.viewer().ground_shown);
    const Picture clipped = frames.frame();
    bare.save(std::string("ground-frame-off-") + c.crs);
    covered.save(std::string("ground-frame-on-") + c.crs);
    clipped.save(std::string("ground-frame-clipped-") + c.crs);
    ASSERT_EQ(covered.rgba.size(), size_t{w} * h * 4);

    size_t gaps = 0, points = 0, black_before = 0, black_after = 0, changed = 0;
    for (uint32_t y = h / 2; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        if (channel_distance(bare.at(x, y), sky.at(x, y)) > 1) {
          ++points;
          if (covered.at(x, y) != bare.at(x, y)) ++changed;
          continue;
        }
        ++gaps;
        if (is_black(bare.at(x, y))) ++black_before;
        if (is_black(covered.at(x, y))) ++black_after;
      }
    }
    // The lower half: a few percent of its pixels show points, the rest the sky.
    ASSERT_GT(points, size_t{w} * h / 2 / 20);
    ASSERT_GT(gaps, size_t{w} * h / 2 / 2);
    EXPECT_EQ(black_before, 0u);
    EXPECT_GE(black_after, gaps * 9 / 10) << black_after << " of " << gaps;
    if (c.one_unit) {
      EXPECT_EQ(changed, 0u) << "of " << points;
    }
    EXPECT_TRUE(again.rgba == bare.rgba) << "T again leaves the surface drawn";
    EXPECT_TRUE(clipped.rgba == bare.rgba) << "the surface is drawn with the clip box on";
  }
}

}  // namespace
}  // namespace ferlo::gui::test
