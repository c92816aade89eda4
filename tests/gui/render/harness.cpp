#include "render/harness.hpp"

#include <QGuiApplication>
#include <QImage>
#include <QSurfaceFormat>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace ferlo::gui::test {

Rgb Picture::at(uint32_t x, uint32_t y) const {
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
    return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
  };
  return {byte(c[0]), byte(c[1]), byte(c[2])};
}

GlContext* GlContext::get(std::string* why) {
  static GlContext* made = nullptr;
  static std::string reason;
  static bool tried = false;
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
        made = c.release();
      }
    }
  }
  if (why != nullptr) *why = reason;
  return made;
}

std::unique_ptr<GlBackend> GlContext::backend(viewgl::GlOptions options) {
  auto b = GlBackend::create(context_, options);
  if (!b) return nullptr;
  return std::move(b).value();
}

Picture render(GlBackend& gl, viewgl::PointsPass points, viewgl::FinalPass final_pass,
               uint32_t width, uint32_t height) {
  const viewer::GpuTextureId target = gl.create_view_target(width, height);
  points.width = width;
  points.height = height;
  gl.draw_points(points);
  gl.draw_final(target, final_pass);
  Picture p{width, height, gl.read_pixels(target)};
  gl.release_view_target(target);
  return p;
}

Mat4 view_projection(const viewer::Vec3& eye, double yaw, double pitch, uint32_t width,
                     uint32_t height, double far) {
  const double f = 1.7320508075688774, near = 0.3;
  const double aspect = static_cast<double>(width) / height;
  // Column-major.
  Mat4 p{};
  p[0] = f / aspect;
  p[5] = f;
  p[10] = far / (near - far);
  p[11] = -1;
  p[14] = near * far / (near - far);
  const viewer::CameraBasis b = viewer::camera_basis(yaw, pitch);
  const auto dot = [](const viewer::Vec3& a, const viewer::Vec3& c) {
    return a[0] * c[0] + a[1] * c[1] + a[2] * c[2];
  };
  // Rows: right, up, -forward; translation by -eye.
  Mat4 v{};
  for (int i = 0; i < 3; ++i) {
    v[i * 4 + 0] = b.right[i];
    v[i * 4 + 1] = b.up[i];
    v[i * 4 + 2] = -b.forward[i];
  }
  v[12] = -dot(b.right, eye);
  v[13] = -dot(b.up, eye);
  v[14] = dot(b.forward, eye);
  v[15] = 1;
  Mat4 out{};
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) {
      double s = 0;
      for (int k = 0; k < 4; ++k) s += p[k * 4 + r] * v[c * 4 + k];
      out[c * 4 + r] = s;
    }
  }
  return out;
}

Mat4 identity_projection() {
  Mat4 m{};
  m[0] = m[5] = m[10] = m[15] = 1;
  return m;
}

std::array<float, 2> pixel_centre_ndc(uint32_t px, uint32_t py, uint32_t width, uint32_t height) {
  return {static_cast<float>((px + 0.5) / width * 2 - 1),
          static_cast<float>(1 - (py + 0.5) / height * 2)};
}

}  // namespace ferlo::gui::test
