// The free camera (an eye and two angles, no orbit centre), its matrices in f64, projecting
// points to the picture and rays from it, the home view, looking and panning, the clip box's
// planes, the speed bar and the speed test's start.
#pragma once

#include <array>
#include <optional>

#include "viewer/viewer.hpp"

namespace ferlo::viewer {

// 4 x 4, column-major: element (row r, column c) at [c * 4 + r].
using Mat4 = std::array<double, 16>;

Mat4 mul_mat4(const Mat4& a, const Mat4& b);

inline constexpr double kNearPlane = 0.3;  // metres
// The slowest and the fastest flying speeds the speed bar and the wheel give, metres a second.
inline constexpr double kSlowestSpeed = 0.5, kFastestSpeed = 2000;

// The fixed sizes of the view are metres whatever the cloud is in: its horizontal units in one
// metre (3.28 in feet), 1 without a cloud or where the unit is an angle.
double view_units_per_metre(const Viewer& v);
// The near plane, 0.3 m, in the view's units.
double near_plane(const Viewer& v);
// 1 / tan 30 degrees: the vertical field of view is 60 degrees.
inline constexpr double kFocal = 1.7320508075688774;
// tan 30 degrees.
inline constexpr double kTanHalfFov = 0.5773502691896257;
inline constexpr double kPitchLimit = 1.55;

struct CameraAxes {
  Vec3 forward, right, up;
};
// Forward from yaw and pitch; right = forward x +Z, normalised (+X when forward is vertical);
// up = right x forward.
CameraAxes camera_axes(double yaw, double pitch);

// Perspective with depth 0 at the near plane and 1 at `far`.
Mat4 projection_matrix(double aspect, double far, double near = kNearPlane);
// Looking from the eye along forward, with +Z as the world's up.
Mat4 view_matrix(const Vec3& eye, double yaw, double pitch);
// P x V for the viewer's camera, picture size and cloud (far plane 40 radii).
Mat4 view_projection(const Viewer& v);

// The pixel (from the top-left corner) where a point in view coordinates lands; nothing with
// no cloud open or for a point behind the eye.
std::optional<std::array<double, 2>> project_to_screen(const Viewer& v, const Vec3& p);
// The unit direction under the cursor; nothing with no cloud open.
std::optional<Vec3> screen_ray(const Viewer& v);

// The home view (with a cloud open); always asks for a frame.
void frame_cloud(Viewer& v);

// A pointer movement of (dx, dy) physical pixels with a button held: the right button turns
// the view, the left pans along the ground, the middle pans up and sideways.
void look_or_pan_view(Viewer& v, double dx, double dy);

// Steps the top (or bottom) plane of the clip box up (or down) by 1 % of the cloud's height
// range (10 % with Shift, 0.1 % with Control), keeping both planes inside the range and at least
// 0.01 % of it apart. A cloud must be open.
void step_clip_plane(Viewer& v, bool top, bool up);
// The box of the two picks (or the message asking for them), and the clip cleared.
void clip_to_picks(Viewer& v);
void clear_clip(Viewer& v);

// The speed bar at the top right of the picture, in physical pixels.
struct SpeedBar {
  double left, top, width, height;
};
SpeedBar speed_bar(const Viewer& v);
bool in_speed_bar_hit_area(const Viewer& v, double x, double y);
// 0.5 m/s at the bar's left end to 2000 m/s at its right end, in the view's units a second.
double speed_at(const Viewer& v, double x);

// With a cloud open and no test running: the camera saved and put in the home view.
void start_speed_test(Viewer& v, SteadyTime now);

}  // namespace ferlo::viewer
