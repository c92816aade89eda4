/*
 * Turns the viewer's settings, the camera and the view size into the plain float and integer
 * blocks declared in gpu_layout.hpp. The point and marker blocks start from one shared base
 * holding the projection, the viewport and the value ranges, and then differ in size, colour mode,
 * clipping and class mask. Nothing here changes the viewer or talks to the GPU; each function
 * returns a fresh value.
 */
#include "viewer/frame_uniforms.hpp"

#include <algorithm>
#include <cmath>

namespace ferlo::viewer {
namespace {

// The fourth component is 0 because this is a direction, and the block stores it as four floats.
std::array<float, 4> direction(const Vec3& v) {
  return {static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2]), 0.0f};
}

PointUniforms common_uniforms(const Viewer& v, const Mat4& vp, uint32_t width, uint32_t height) {
  PointUniforms u;
  std::transform(vp.begin(), vp.end(), u.vp.begin(),
                 [](double x) { return static_cast<float>(x); });
  // A size of 0 becomes 1, so that dividing by the viewport stays finite.
  u.viewport = {static_cast<float>(std::max<uint32_t>(width, 1)),
                static_cast<float>(std::max<uint32_t>(height, 1))};
  if (v.cloud) {
    u.zr = {static_cast<float>(v.cloud->z_min), static_cast<float>(v.cloud->z_max)};
  }
  u.ir = {static_cast<float>(v.intensity_range[0]), static_cast<float>(v.intensity_range[1])};
  return u;
}

}  // namespace

PointUniforms point_uniforms(const Viewer& v, const Mat4& vp, uint32_t width, uint32_t height) {
  PointUniforms u = common_uniforms(v, vp, width, height);
  u.size = v.point_size;
  // Modes 1 to 3 pass through unchanged; mode 0 becomes 1 when no cloud is open or the cloud has
  // no colour.
  u.mode = v.colour_mode == 0 && !(v.cloud && v.cloud->has_rgb) ? 1u : v.colour_mode;
  u.clip_lo = {v.clip.lo[0], v.clip.lo[1], v.clip.lo[2], v.clip.on ? 1.0f : 0.0f};
  u.clip_hi = {v.clip.hi[0], v.clip.hi[1], v.clip.hi[2], 0.0f};
  u.class_mask = v.class_mask;
  u.edit_mode = v.show_deleted ? 1u : 0u;
  return u;
}

PointUniforms marker_uniforms(const Viewer& v, const Mat4& vp, uint32_t width, uint32_t height) {
  PointUniforms u = common_uniforms(v, vp, width, height);
  u.size = 16.0f;
  u.mode = 0;
  // An all-zero clip_lo also clears its fourth component, the switch for the clip box, so markers
  // outside the box stay visible.
  u.clip_lo = {};
  u.clip_hi = {};
  u.class_mask = 0xffffffffu;
  u.edit_mode = 0;
  return u;
}

std::vector<copcview::ViewVertex> marker_vertices(const Viewer& v) {
  constexpr std::array<std::array<uint8_t, 3>, 2> kColours{{{255, 230, 0}, {255, 0, 220}}};
  std::vector<copcview::ViewVertex> out;
  for (size_t i = 0; i < v.picks.size() && i < kColours.size(); ++i) {
    copcview::ViewVertex m;
    m.x = static_cast<float>(v.picks[i][0]);
    m.y = static_cast<float>(v.picks[i][1]);
    m.z = static_cast<float>(v.picks[i][2]);
    m.red = kColours[i][0];
    m.green = kColours[i][1];
    m.blue = kColours[i][2];
    m.alpha = 255;
    m.info = 0;
    out.push_back(m);
  }
  return out;
}

EdlUniforms edl_uniforms(const Viewer& v, double far, uint32_t width, uint32_t height) {
  // Clamped before the aspect ratio is taken below, which would otherwise divide by a zero height.
  width = std::max<uint32_t>(width, 1);
  height = std::max<uint32_t>(height, 1);
  EdlUniforms e;
  e.near = static_cast<float>(near_plane(v));
  e.far = static_cast<float>(far);
  // Comparing needs the strength even with the shading switched off, since one half of the picture
  // shows it.
  e.strength = v.edl_on || v.compare ? v.edl_strength : 0.0f;
  e.radius = 1.0f;
  e.viewport = {static_cast<float>(width), static_cast<float>(height)};
  // A picture 1920 wide is divided at column 960.
  e.split = v.compare ? static_cast<float>(width) / 2.0f : -1.0f;
  const CameraAxes b = camera_axes(v.yaw, v.pitch);
  e.fwd = direction(b.forward);
  e.right = direction(b.right);
  e.up = direction(b.up);
  e.sky = {static_cast<float>(kTanHalfFov), static_cast<float>(static_cast<double>(width) / height),
           static_cast<float>(v.background), 0.0f};
  return e;
}

TextUniforms text_uniforms(uint32_t width, uint32_t height, float scale) {
  TextUniforms t;
  t.viewport = {static_cast<float>(std::max<uint32_t>(width, 1)),
                static_cast<float>(std::max<uint32_t>(height, 1))};
  t.scale = scale;
  return t;
}

}  // namespace ferlo::viewer
