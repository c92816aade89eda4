// One frame of the 3D view: the camera moved (the speed test's orbit, or flying), the workers'
// answers taken in, nodes chosen, requested, uploaded and evicted, the passes' settings
// filled, the frame rate and status line kept, the overlay composed and the whole frame
// handed to the GPU back end as one plan. Nothing here waits: every channel is polled.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/result.hpp"
#include "viewer/gpu_backend.hpp"
#include "viewer/viewer.hpp"

namespace ferlo::viewer {

// What one frame drew. A frame without a cloud gives all zeros.
struct FrameStats {
  uint64_t drawn_points = 0;   // the point counts of the drawn resident nodes
  uint64_t missing_nodes = 0;  // chosen nodes not resident yet (failed ones left out)
  double selection_ms = 0;     // the time the node choice took
  double upload_ms = 0;        // the time the uploads took
  uint64_t resident_nodes = 0;
  uint64_t in_flight = 0;  // node requests not answered yet
  bool operator==(const FrameStats&) const = default;
};

// The monotonic clock the frame reads; tests give their own.
using FrameClock = std::function<SteadyTime()>;
SteadyTime steady_now();

// The seconds of a speed test's orbit, and after which frame it ends.
inline constexpr double kSpeedTestSeconds = 10;
// The status line is rebuilt after this long.
inline constexpr double kStatusSeconds = 0.25;
// The camera never moves more than this many seconds' worth in one frame.
inline constexpr double kLongestStep = 0.1;

// Draws the viewer into `target` (its size taken as at least 1 x 1). A node that failed to
// load ends the frame at once with its text: nothing is drawn, and the redraw and loading
// flags keep their values.
Result<FrameStats> draw_view_frame(Viewer& viewer, GpuBackend& gpu, GpuTextureId target,
                                   uint32_t width, uint32_t height, double scale_factor,
                                   const FrameClock& clock = steady_now);

// The overlay's whole-number text scale: 1.5 times the window's scale factor, halves rounded
// away from zero, at least 1.
float text_scale(double scale_factor);

// Moves the eye by the held movement keys over `dt` seconds (at most 0.1 s' worth): the
// directions add up unnormalised, up and down at 0.3 of the speed, Shift five times as fast.
void fly(Viewer& viewer, double dt);

// The camera on the speed test's orbit `t` seconds after its start, looking at the centre.
void speed_test_orbit(Viewer& viewer, double t);

// The four lines of a finished speed test.
std::string speed_test_report(const Viewer& viewer, uint64_t frames, uint64_t points,
                              double seconds, const GpuAdapter& adapter);

}  // namespace ferlo::viewer
