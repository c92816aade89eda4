#include "viewer/frame.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <numbers>

#include "base/text.hpp"
#include "viewer/camera.hpp"
#include "viewer/frame_channels.hpp"
#include "viewer/frame_overlay.hpp"
#include "viewer/frame_uniforms.hpp"
#include "viewer/lod.hpp"
#include "viewer/open.hpp"

namespace ferlo::viewer {
namespace {

// Seconds from one time to a later one; 0 when the later one is not later.
double seconds_between(SteadyTime from, SteadyTime to) {
  const double s = std::chrono::duration<double>(to - from).count();
  return s > 0 ? s : 0;
}

double milliseconds_between(SteadyTime from, SteadyTime to) {
  return seconds_between(from, to) * 1000;
}

// The point size as its shortest decimal: "2", "2.5".
std::string shortest_size(float size) {
  std::array<char, 32> text{};
  const auto end = std::to_chars(text.data(), text.data() + text.size(), size).ptr;
  return std::string(text.data(), end);
}

// The plan the frame fills, its lists emptied but keeping their room.
FramePlan& fresh_plan(Viewer& v, GpuTextureId target, uint32_t w, uint32_t h) {
  if (!v.frame_plan) v.frame_plan = std::make_shared<FramePlan>();
  FramePlan& plan = *v.frame_plan;
  plan.target = target;
  plan.width = w;
  plan.height = h;
  plan.idle = false;
  plan.ground.reset();
  plan.nodes.clear();
  plan.markers.clear();
  plan.glyphs.clear();
  plan.zero_flags = v.zero_flags;
  return plan;
}

Status draw_idle_frame(Viewer& v, GpuBackend& gpu, FramePlan& plan, float s) {
  plan.idle = true;
  plan.text = text_uniforms(plan.width, plan.height, s);
  compose_idle_overlay(v, s, plan.glyphs);
  FERLO_TRY(gpu.draw_frame(plan));
  v.redraw = false;
  v.back_to_back = view_needs_redraw(v);
  return ok_status();
}

// Points pass: the ground where it is shown, every chosen resident node, the pick markers.
void plan_points_pass(Viewer& v, FramePlan& plan, FrameStats& stats) {
  // This frame's uploads may have made the zero flags anew, for a node larger than any before.
  plan.zero_flags = v.zero_flags;
  if (v.ground_shown && !v.clip.on && v.ground) plan.ground = *v.ground;
  for (const VoxelKey& key : v.drawn) {
    const GpuNode* node = mark_drawn(v, key);
    if (node == nullptr) {
      // A node that failed is settled: it is drawn as absent and never comes, so counting it
      // as still to load would keep a still view redrawing for ever.
      if (v.failed.count(key) == 0) ++stats.missing_nodes;
      continue;
    }
    stats.drawn_points += node->point_count;
    if (node->point_count > 0) {
      plan.nodes.push_back(
          {node->vertices, node->flags != 0 ? node->flags : v.zero_flags, node->point_count});
    }
  }
}

void finish_speed_test(Viewer& v, double elapsed, const GpuAdapter& adapter) {
  SpeedTest& test = v.speed_test;
  test.start.reset();
  v.speed_report = speed_test_report(v, test.frames, test.points, elapsed, adapter);
  v.eye = test.eye;
  v.yaw = test.yaw;
  v.pitch = test.pitch;
  v.redraw = true;
}

// The chosen nodes that are still to come: neither resident nor failed.
uint64_t nodes_to_come(const Viewer& v) {
  uint64_t n = 0;
  for (const VoxelKey& key : v.drawn) {
    if (v.gpu_nodes.count(key) == 0 && v.failed.count(key) == 0) ++n;
  }
  return n;
}

// Rebuilt at most every quarter second, so the rate stays readable, and also in the frame where
// loading settles: that frame may be the last before the view goes idle, and the line would
// otherwise keep saying nodes are loading under the finished picture. The budget has the drawn
// count's digits, so that a budget such as 125,000 does not read as less than what is drawn,
// and the loading count is of the chosen nodes not drawn yet.
void update_status_text(Viewer& v, SteadyTime now, const FrameStats& stats, bool settled) {
  if (!settled && !(seconds_between(v.status_time, now) > kStatusSeconds) &&
      !v.status_text.empty()) {
    return;
  }
  v.status_time = now;
  if (v.fps_frames > 0 && v.fps_seconds > 0) {
    // Below 10 fps a whole number would be far from the rate a slow renderer gives.
    const double rate = v.fps_frames / v.fps_seconds;
    const double ms = v.last_counted_seconds * 1000;
    v.fps_text = rate < 10 ? format("{:.1f} fps {:.1f} ms", rate, ms)
                           : format("{:.0f} fps {:.1f} ms", rate, ms);
  }
  v.fps_frames = 0;
  v.fps_seconds = 0;
  v.status_text = format("{}  {:.2f} of {:.2f} M pts  {} ({} loading)", v.fps_text,
                         static_cast<double>(stats.drawn_points) / 1e6,
                         static_cast<double>(v.point_budget) / 1e6,
                         quantity_text(stats.resident_nodes, "node", "nodes"), nodes_to_come(v));
}

}  // namespace

SteadyTime steady_now() { return std::chrono::steady_clock::now(); }

float text_scale(double scale_factor) {
  return std::max(static_cast<float>(std::round(scale_factor * 1.5)), 1.0f);
}

void fly(Viewer& v, double dt) {
  const CameraAxes a = camera_axes(v.yaw, v.pitch);
  Vec3 move{};
  const auto add = [&](const Vec3& d, double k) {
    for (int i = 0; i < 3; ++i) move[i] += d[i] * k;
  };
  if (v.held[kForward]) add(a.forward, 1);
  if (v.held[kBack]) add(a.forward, -1);
  if (v.held[kRight]) add(a.right, 1);
  if (v.held[kLeft]) add(a.right, -1);
  if (v.held[kUp]) add({0, 0, 1}, 0.3);
  if (v.held[kDown]) add({0, 0, 1}, -0.3);
  const double step = std::min(dt, kLongestStep) * v.fly_speed * (v.held[kShift] ? 5 : 1);
  for (int i = 0; i < 3; ++i) v.eye[i] += move[i] * step;
}

void speed_test_orbit(Viewer& v, double t) {
  const double r = v.cloud ? v.cloud->half_size : 0;
  const double a = std::min(t / kSpeedTestSeconds, 1.0) * 2 * std::numbers::pi;
  v.eye = {1.7 * r * std::sin(a), -1.7 * r * std::cos(a), r};
  v.yaw = std::atan2(-v.eye[1], -v.eye[0]);
  v.pitch = std::atan2(-v.eye[2], std::hypot(v.eye[0], v.eye[1]));
  v.redraw = true;
}

std::string speed_test_report(const Viewer& v, uint64_t frames, uint64_t points, double e,
                              const GpuAdapter& adapter) {
  const auto f = static_cast<double>(frames);
  const auto p = static_cast<double>(points);
  return format(
      "3D speed: {:.1f} fps avg ({} frames / {:.1f} s)\n"
      "               drawn {:.2f} M per frame, {:.0f} M total, {:.1f} M pts/s\n"
      "               {}x{}, budget {:.1f} M pts, size {} px, {}\n"
      "               gpu {} ({}, {})",
      f / e, frames, e, p / std::max(f, 1.0) / 1e6, p / 1e6, p / e / 1e6, v.view_width,
      v.view_height, static_cast<double>(v.point_budget) / 1e6, shortest_size(v.point_size),
      v.edl_on ? "EDL on" : "EDL off", adapter.name, adapter.device_type, adapter.backend);
}

Result<FrameStats> draw_view_frame(Viewer& v, GpuBackend& gpu, GpuTextureId target, uint32_t width,
                                   uint32_t height, double scale_factor, const FrameClock& clock) {
  const SteadyTime now = clock();
  const double dt = seconds_between(v.last_frame_time, now);
  if (v.speed_test.start && v.cloud) {
    speed_test_orbit(v, seconds_between(*v.speed_test.start, now));
  }
  v.last_frame_time = now;
  ++v.frame_counter;
  v.scale_factor = scale_factor;
  receive_worker_results(v, gpu);
  // A fence's answer changes the selection inside this frame: its flags are rebuilt now, so that
  // the frame that takes the change in is the one that draws it.
  apply_deferred_gpu_work(v, gpu);

  const uint32_t w = std::max<uint32_t>(width, 1), h = std::max<uint32_t>(height, 1);
  if (w != v.view_width || h != v.view_height) {
    v.view_width = w;
    v.view_height = h;
    v.redraw = true;
    gpu.create_edl_target(w, h);
    keep_home_view_fitted(v);
  }
  const float s = text_scale(scale_factor);
  FramePlan& plan = fresh_plan(v, target, w, h);
  if (!v.cloud) {
    FERLO_TRY(draw_idle_frame(v, gpu, plan, s));
    return FrameStats{};
  }

  fly(v, dt);
  const double far = 40 * v.cloud->half_size;
  const Mat4 vp = view_projection(v);

  FrameStats stats;
  SteadyTime began = clock();
  select_nodes(v, vp, v.eye, h);
  stats.selection_ms = milliseconds_between(began, clock());
  request_missing_nodes(v);
  began = clock();
  const Status uploaded = upload_loaded_nodes(v, gpu);
  stats.upload_ms = milliseconds_between(began, clock());
  FERLO_TRY(uploaded);
  evict_stale_nodes(v, gpu);

  plan.uniforms = point_uniforms(v, vp, w, h);
  plan.marker_uniforms = marker_uniforms(v, vp, w, h);
  plan.markers = marker_vertices(v);
  plan.edl = edl_uniforms(v, far, w, h);
  plan.text = text_uniforms(w, h, s);
  plan_points_pass(v, plan, stats);
  stats.resident_nodes = v.gpu_nodes.size();
  stats.in_flight = v.in_flight.size();

  // A frame drawn back to back with the one before counts however long that took, so a slow
  // renderer's rate is what the user gets; one that follows an idle wait would count the wait.
  if (v.back_to_back) {
    ++v.fps_frames;
    v.fps_seconds += dt;
    v.last_counted_seconds = dt;
  }
  bool test_ended = false;
  if (v.speed_test.start) {
    ++v.speed_test.frames;
    v.speed_test.points += stats.drawn_points;
    const double elapsed = seconds_between(*v.speed_test.start, now);
    if (elapsed >= kSpeedTestSeconds) {
      finish_speed_test(v, elapsed, gpu.adapter());
      test_ended = true;
    }
  }
  const bool loading = stats.in_flight > 0 || stats.missing_nodes > 0;
  update_status_text(v, now, stats, v.loading && !loading);
  compose_frame_overlay(v, vp, s, plan.glyphs);

  FERLO_TRY(gpu.draw_frame(plan));
  v.loading = loading;
  // This frame was drawn from the orbit; the camera put back needs a frame of its own.
  v.redraw = test_ended;
  v.back_to_back = view_needs_redraw(v);
  return stats;
}

}  // namespace ferlo::viewer
