// The render harness: an OpenGL context on an offscreen surface, the viewer's GL back end made
// in it, and frame passes drawn into a "3D view" target that is read back (top row first) and
// written as a PNG for a person to look at.
#pragma once

#include <gtest/gtest.h>

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bin/gui/viewgl/gl_backend.hpp"
#include "viewer/frame_uniforms.hpp"

namespace ferlo::gui::test {

using viewer::Mat4;
using viewgl::GlBackend;

struct Rgb {
  int r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

struct Picture {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;  // top row first
  Rgb at(uint32_t x, uint32_t y) const;
  // Writes screenshots/<name>.png beside the tests.
  void save(const std::string& name) const;
};

// The largest difference of one channel.
int channel_distance(Rgb a, Rgb b);
// A colour of reals in 0..1 as the target stores it.
Rgb stored(std::array<double, 3> c);

// The harness's context, made once per process; null when the renderer is not OpenGL, with
// the reason in `why`.
class GlContext {
 public:
  static GlContext* get(std::string* why);
  std::unique_ptr<GlBackend> backend(viewgl::GlOptions options = {});

 private:
  GlContext() = default;
  QOpenGLContext context_;
  QOffscreenSurface surface_;
};

// A test that draws with a back end of the harness's context: skipped when the renderer is not
// OpenGL, unless FERLO_EXPECT_GL says it must be.
class RenderFixture : public testing::Test {
 protected:
  void SetUp() override;
  std::unique_ptr<GlBackend> gl_;
};

// Draws the frame plan at width x height into a fresh "3D view" target and reads it back.
Picture render(GlBackend& gl, viewer::FramePlan plan, uint32_t width, uint32_t height);

// A buffer holding these records.
template <class T>
viewer::GpuBufferId upload(GlBackend& gl, const std::vector<T>& records) {
  return gl.create_vertex_buffer("test", records.data(), records.size() * sizeof(T));
}

// View-projection of a camera at `eye` with this yaw and pitch: the viewer's perspective (60
// degrees vertically, near 0.3, depth 0..1) times a right-handed look-at with +z up.
Mat4 view_projection(const viewer::Vec3& eye, double yaw, double pitch, uint32_t width,
                     uint32_t height, double far);
// Clip space equal to view coordinates: x and y are the picture's -1..1, z its depth.
Mat4 identity_projection();
// The x, y (in -1..1) whose square covers the centre of pixel (px, py), y counted downwards.
std::array<float, 2> pixel_centre_ndc(uint32_t px, uint32_t py, uint32_t width, uint32_t height);

}  // namespace ferlo::gui::test
