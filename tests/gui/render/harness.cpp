/*
 * Makes one OpenGL context for the process, gives each test that needs it a back end in that
 * context, and turns frame plans into pictures held in memory. A fixture's setup obtains the
 * context first and then the back end; render() draws a plan into a temporary target and copies
 * its pixels out, so the picture outlives the target. The remaining functions supply camera
 * matrices, pixel positions and colour comparisons for checking the result.
 */
#include "render/harness.hpp"

#include <QGuiApplication>
#include <QImage>
#include <QSurfaceFormat>
#include <QtGlobal>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "support/gl_pass.hpp"

namespace ferlo::gui::test {

Rgb Picture::at(uint32_t x, uint32_t y) const {
  // Four bytes per pixel, rows without padding: at width 320, pixel (10, 2) starts at byte (2 *
  // 320 + 10) * 4 = 2600. The coordinates must lie inside the picture.
  const size_t i = (size_t{y} * width + x) * 4;
  return {rgba[i], rgba[i + 1], rgba[i + 2]};
}

void Picture::save(const std::string& name) const {
  const char* dir = std::getenv("FERLO_GUI_TEST_BINARY_DIR");
  std::filesystem::path base =
      dir != nullptr ? dir : std::filesystem::temp_directory_path().string();
  base /= "screenshots";
  std::filesystem::create_directories(base);
  const QImage image(rgba.data(), static_cast<int>(width), static_cast<int>(height),
                     static_cast<qsizetype>(width) * 4, QImage::Format_RGBA8888);
  image.save(QString::fromStdString((base / (name + ".png")).string()));
}

int channel_distance(Rgb a, Rgb b) {
  return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

Rgb stored(std::array<double, 3> c) {
  const auto byte = [](double v) {
    // Rounds to nearest: 0.5 gives 127.5 and is stored as 128.
    return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
  };
  return {byte(c[0]), byte(c[1]), byte(c[2])};
}

GlContext* GlContext::get(std::string* why) {
  static GlContext* made = nullptr;
  static std::string reason;
  static bool tried = false;
  // A failure is remembered as well, so later calls return null with the same reason instead of
  // trying again.
  if (!tried) {
    tried = true;
    const QString platform = QGuiApplication::platformName();
    auto c = std::unique_ptr<GlContext>(new GlContext());
    if (platform == u"offscreen" || platform == u"minimal") {
      reason = "the " + platform.toStdString() + " platform renders without OpenGL";
    } else if (!c->context_.create()) {
      reason = "no OpenGL context can be made";
    } else {
      c->surface_.setFormat(c->context_.format());
      c->surface_.create();
      if (!c->surface_.isValid() || !c->context_.makeCurrent(&c->surface_)) {
        reason = "the OpenGL context cannot be made current";
      } else {
        // Released from its owner so that the context lasts until the process ends.
        made = c.release();
      }
    }
  }
  if (why != nullptr) *why = reason;
  return made;
}

void RenderFixture::SetUp() {
  FERLO_SKIP_IN_HEADLESS_PASS();
  std::string why;
  GlContext* context = GlContext::get(&why);
  if (context == nullptr) {
    if (!qEnvironmentVariableIsEmpty("FERLO_EXPECT_GL")) FAIL() << why;
    GTEST_SKIP() << "the renderer is not OpenGL: " << why;
  }
  gl_ = context->backend();
  ASSERT_NE(gl_, nullptr);
}

std::unique_ptr<GlBackend> GlContext::backend(viewgl::GlOptions options) {
  auto b = GlBackend::create(context_, options);
  if (!b) return nullptr;
  return std::move(b).value();
}

Picture render(GlBackend& gl, viewer::FramePlan plan, uint32_t width, uint32_t height) {
  // The plan is a copy, so the caller can draw its own again with changes.
  plan.target = gl.create_view_target(width, height);
  plan.width = width;
  plan.height = height;
  Picture p{width, height, {}};
  if (gl.draw_frame(plan)) {
    auto read = gl.read_pixels(plan.target);
    if (read) p.rgba = std::move(read->rgba);
  }
  gl.release_view_target(plan.target);
  // A failed draw or read yields zeroed pixels of full size, which keeps at() within range.
  if (p.rgba.empty()) p.rgba.assign(size_t{width} * height * 4, 0);
  return p;
}

Mat4 view_projection(const viewer::Vec3& eye, double yaw, double pitch, uint32_t width,
                     uint32_t height, double far) {
  return viewer::mul_mat4(
      viewer::projection_matrix(static_cast<double>(width) / static_cast<double>(height), far),
      viewer::view_matrix(eye, yaw, pitch));
}

Mat4 identity_projection() {
  Mat4 m{};
  m[0] = m[5] = m[10] = m[15] = 1;
  return m;
}

std::array<float, 2> pixel_centre_ndc(uint32_t px, uint32_t py, uint32_t width, uint32_t height) {
  // The half picks the pixel's centre, and y is flipped: in a 4 x 4 picture, pixel (0, 0) gives
  // (-0.75, 0.75).
  return {static_cast<float>((px + 0.5) / width * 2 - 1),
          static_cast<float>(1 - (py + 0.5) / height * 2)};
}

}  // namespace ferlo::gui::test
