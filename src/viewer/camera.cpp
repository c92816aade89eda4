/*
 * Turns the viewer's eye, yaw and pitch into matrices, screen positions and rays, and changes them
 * as the pointer moves. camera_axes is the common base: the view matrix, the cursor ray and
 * panning all take their directions from it, so they agree on what right and up mean. The rest
 * steps, sets and clears the clip box, lays out the speed bar and starts the speed test. Sizes
 * fixed in metres pass through view_units_per_metre.
 */
#include "viewer/camera.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "viewer/holder.hpp"
#include "viewer/open.hpp"

namespace ferlo::viewer {
namespace {

double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// The unit vector along v, or `otherwise` when v has no length.
Vec3 normalised(const Vec3& v, const Vec3& otherwise) {
  const double n = std::sqrt(dot(v, v));
  // Written as a negated test so that a NaN length takes the fallback too.
  if (!(n > 0)) return otherwise;
  return {v[0] / n, v[1] / n, v[2] / n};
}

constexpr Vec3 kPlusX{1, 0, 0};

// The text and bar scale of the picture: the window's scale factor times 1.5, rounded.
double picture_scale(const Viewer& v) {
  // A factor of 1 gives 2, since 1.5 rounds up; very small factors are held at 1 so the bar never
  // vanishes.
  return std::max(static_cast<double>(static_cast<float>(std::round(v.scale_factor * 1.5))), 1.0);
}

}  // namespace

// The product a x b applies b first, so view_projection passes the projection as a and the view as
// b.
Mat4 mul_mat4(const Mat4& a, const Mat4& b) {
  Mat4 out{};
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) {
      double s = 0;
      for (int k = 0; k < 4; ++k) s += a[k * 4 + r] * b[c * 4 + k];
      out[c * 4 + r] = s;
    }
  }
  return out;
}

// Yaw 0 and pitch 0 look along +X, with right at -Y and up at +Z. Right has no Z part, so the
// horizon stays level; up needs no normalising because right and forward are perpendicular unit
// vectors.
CameraAxes camera_axes(double yaw, double pitch) {
  const Vec3 f{std::cos(pitch) * std::cos(yaw), std::cos(pitch) * std::sin(yaw), std::sin(pitch)};
  const Vec3 r = normalised(cross(f, {0, 0, 1}), kPlusX);
  return {f, r, cross(r, f)};
}

double view_units_per_metre(const Viewer& v) {
  return v.cloud ? metres_across(v.cloud->units, 1.0) : 1.0;
}

double near_plane(const Viewer& v) { return kNearPlane * view_units_per_metre(v); }

Mat4 projection_matrix(double aspect, double far, double near) {
  Mat4 p{};
  p[0] = kFocal / aspect;
  p[5] = kFocal;
  p[10] = far / (near - far);
  // Makes w the distance in front of the eye, which project_to_screen relies on to reject points
  // behind it.
  p[11] = -1;
  p[14] = far * near / (near - far);
  return p;
}

Mat4 view_matrix(const Vec3& eye, double yaw, double pitch) {
  const CameraAxes a = camera_axes(yaw, pitch);
  Mat4 m{};
  for (int c = 0; c < 3; ++c) {
    m[c * 4 + 0] = a.right[c];
    m[c * 4 + 1] = a.up[c];
    m[c * 4 + 2] = -a.forward[c];
  }
  // These three terms move the eye to the origin; the third is positive because the forward row is
  // negated.
  m[12] = -dot(a.right, eye);
  m[13] = -dot(a.up, eye);
  m[14] = dot(a.forward, eye);
  m[15] = 1;
  return m;
}

Mat4 view_projection(const Viewer& v) {
  const double radius = v.cloud ? v.cloud->half_size : 0;
  const double aspect = static_cast<double>(v.view_width) / static_cast<double>(v.view_height);
  return mul_mat4(projection_matrix(aspect, 40 * radius, near_plane(v)),
                  view_matrix(v.eye, v.yaw, v.pitch));
}

std::optional<std::array<double, 2>> project_to_screen(const Viewer& v, const Vec3& p) {
  if (!v.cloud) return std::nullopt;
  const Mat4 m = view_projection(v);
  std::array<double, 4> c{};
  for (int r = 0; r < 4; ++r) {
    c[r] = m[r] * p[0] + m[4 + r] * p[1] + m[8 + r] * p[2] + m[12 + r];
  }
  // Must come before the division by w. Nothing else is tested, so a point beside the picture
  // still gets a pixel, one outside its bounds.
  if (!(c[3] > 0)) return std::nullopt;
  return std::array<double, 2>{(1 + c[0] / c[3]) * 0.5 * v.view_width,
                               (1 - c[1] / c[3]) * 0.5 * v.view_height};
}

std::optional<Vec3> screen_ray(const Viewer& v) {
  if (!v.cloud) return std::nullopt;
  const double w = v.view_width, h = v.view_height;
  // Undoes project_to_screen's mapping: in a picture 800 wide, x = 600 gives 0.5. Pixel rows grow
  // downwards, hence the flipped sign for y.
  const double nx = 2 * v.cursor[0] / w - 1;
  const double ny = 1 - 2 * v.cursor[1] / h;
  const CameraAxes a = camera_axes(v.yaw, v.pitch);
  const double sx = nx * kTanHalfFov * w / h, sy = ny * kTanHalfFov;
  Vec3 d;
  for (int k = 0; k < 3; ++k) d[k] = a.forward[k] + a.right[k] * sx + a.up[k] * sy;
  return normalised(d, a.forward);
}

void frame_cloud(Viewer& v) {
  v.redraw = true;
  home_camera(v);
}

void look_or_pan_view(Viewer& v, double dx, double dy) {
  // A speed drag gets past this check only to ask for a frame; it moves nothing here.
  if (!v.cloud || !(v.look || v.ground_pan || v.vertical_pan || v.speed_drag)) return;
  v.redraw = true;
  if (v.look) {
    v.yaw -= 0.003 * dx;
    // The limit of 1.55 lies just short of a quarter turn (about 1.571), so forward never becomes
    // vertical and right stays defined by the yaw.
    v.pitch = std::clamp(v.pitch - 0.003 * dy, -kPitchLimit, kPitchLimit);
    return;
  }
  if (!v.ground_pan && !v.vertical_pan) return;
  v.drag_distance += std::abs(dx) + std::abs(dy);
  // Panning scales with the flying speed: at speed 10, a drag of 100 pixels moves the eye 4 units.
  const double s = 0.004 * v.fly_speed;
  const CameraAxes a = camera_axes(v.yaw, v.pitch);
  for (int k = 0; k < 3; ++k) v.eye[k] -= a.right[k] * (dx * s);
  if (v.ground_pan) {
    // Forward is flattened and brought back to unit length, so the pan keeps the eye's height and
    // is as fast at a steep pitch as at a level one.
    const Vec3 g = normalised({a.forward[0], a.forward[1], 0}, kPlusX);
    for (int k = 0; k < 3; ++k) v.eye[k] += g[k] * (dy * s);
  } else {
    v.eye[2] += dy * s;
  }
}

void step_clip_plane(Viewer& v, bool top, bool up) {
  if (!v.cloud) viewer_invariant_failed("a clip plane was stepped with no cloud open");
  const float zlo = static_cast<float>(v.cloud->z_min);
  const float zhi = static_cast<float>(v.cloud->z_max);
  const float range = zhi - zlo;
  // For a range of 50 the step is 0.5, or 5 with Shift and 0.05 with Control; both together cancel
  // out to 0.5.
  float step = 0.01f * range;
  if (v.held[kShift]) step *= 10;
  if (v.held[kControl]) step *= 0.1f;
  if (!up) step = -step;
  const float gap = 0.0001f * range;
  v.clip.on = true;
  float& lo = v.clip.lo[2];
  float& hi = v.clip.hi[2];
  // A box thinner than the gap at the very top (or bottom) leaves the plane no place that
  // keeps both of its bounds: it stays where it is.
  if (top) {
    // With lo at 40, hi at 40.3 and a range of 50, a step down aims for 39.8 but stops at 40.005,
    // one gap above lo.
    if (lo + gap <= zhi) hi = std::min(zhi, std::max(lo + gap, hi + step));
  } else {
    if (hi - gap >= zlo) lo = std::min(hi - gap, std::max(zlo, lo + step));
  }
}

void clip_to_picks(Viewer& v) {
  if (v.picks.size() != 2) {
    set_message(v, "pick two points (click, click), then B", kInfoColour);
    return;
  }
  for (int k = 0; k < 3; ++k) {
    v.clip.lo[k] = static_cast<float>(std::min(v.picks[0][k], v.picks[1][k]));
    v.clip.hi[k] = static_cast<float>(std::max(v.picks[0][k], v.picks[1][k]));
  }
  v.clip.on = true;
}

// The heights are set back to the cloud's full range, so the next step_clip_plane starts from its
// top or bottom.
void clear_clip(Viewer& v) {
  v.clip = ClipBox{};
  if (v.cloud) {
    v.clip.lo[2] = static_cast<float>(v.cloud->z_min);
    v.clip.hi[2] = static_cast<float>(v.cloud->z_max);
  }
}

// At scale 2 in a picture 1000 wide, the bar starts at x = 792 and y = 46 and measures 200 by 12.
SpeedBar speed_bar(const Viewer& v) {
  const double s = picture_scale(v);
  return {v.view_width - 8 - 100 * s, 8 + 19 * s, 100 * s, 6 * s};
}

bool in_speed_bar_hit_area(const Viewer& v, double x, double y) {
  const double s = picture_scale(v);
  const SpeedBar b = speed_bar(v);
  return x >= b.left - 5 * s && x <= b.left + 100 * s + 5 * s && y >= 8 + 5 * s && y <= 8 + 30 * s;
}

// The scale is geometric, so equal distances multiply the speed equally: the middle gives about
// 31.6 m/s. Positions beyond the ends are clamped to them.
double speed_at(const Viewer& v, double x) {
  const SpeedBar b = speed_bar(v);
  const double t = std::clamp((x - b.left) / b.width, 0.0, 1.0);
  return kSlowestSpeed * std::pow(kFastestSpeed / kSlowestSpeed, t) * view_units_per_metre(v);
}

// The camera must be saved before home_camera overwrites it. A set start marks the test as
// running, so a second call does nothing.
void start_speed_test(Viewer& v, SteadyTime now) {
  if (!v.cloud || v.speed_test.start) return;
  v.speed_test.eye = v.eye;
  v.speed_test.yaw = v.yaw;
  v.speed_test.pitch = v.pitch;
  v.speed_test.frames = 0;
  v.speed_test.points = 0;
  home_camera(v);
  v.speed_test.start = now;
  v.redraw = true;
}

}  // namespace ferlo::viewer
