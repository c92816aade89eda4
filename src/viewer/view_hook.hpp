// The rendering hook's rules before each repaint, without the window system: which repaints
// draw, the size of the picture in physical pixels, the two "3D view" textures that follow it,
// the GPU work the callbacks left for the hook, and what a frame's outcome changes on the page.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "viewer/gpu_backend.hpp"
#include "viewer/holder.hpp"

namespace ferlo::viewer {

inline constexpr int kViewTab = 7;
// Below this many pixels in either direction nothing is drawn (the page is still being laid
// out); the hook asks for another frame instead.
inline constexpr uint32_t kSmallestView = 16;

// One frame drawn into `target` of width x height pixels; an error text when it failed.
using FrameFunction = std::function<Status(Viewer& viewer, GpuTextureId target, uint32_t width,
                                           uint32_t height, double scale_factor)>;

// The window as one repaint sees it.
struct HookWindow {
  bool exists = false;
  int current_tab = 0;
  double scale_factor = 1.0;
};

// What the repaint changes outside the viewer.
struct HookOutcome {
  bool another_frame = false;
  bool picture_changed = false;               // `shown_target` names a new picture
  std::optional<std::string> status;          // "3D view: {}" after a failed frame
  std::optional<std::string> speed_report;    // a finished speed test, for the log and dialog
  std::optional<std::string> stockpile_text;  // a finished stockpile result, for its popup
};

// Logical size times the scale factor, rounded to the nearest integer and held within
// 0..4,294,967,295.
std::array<uint32_t, 2> physical_view_size(std::array<float, 2> logical, double scale_factor);

// The repaint: draws a frame when the 3D View page is shown, its picture is large enough, the
// holder has a device and a viewer, and either the textures do not fit the size or the viewer
// has work pending. The GPU work that callbacks left for the hook is carried out first.
HookOutcome hook_before_rendering(HolderState& holder, const HookWindow& window,
                                  const FrameFunction& frame);

// The teardown: the viewer with every GPU object it names, the textures and the device go; the
// next set-up starts afresh.
void hook_teardown(HolderState& holder);

}  // namespace ferlo::viewer
