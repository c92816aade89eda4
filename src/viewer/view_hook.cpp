/*
 * Decides before each repaint whether a frame is drawn, and alternates the drawing between two
 * textures. hook_before_rendering first turns away repaints that cannot draw, then does the
 * pending GPU clean-up, and calls the frame function only if the size changed or the viewer has
 * work. Replaced textures wait in retired_targets until a later repaint finds them no longer
 * shown.
 */
#include "viewer/view_hook.hpp"

#include <cmath>
#include <utility>

#include "base/text.hpp"
#include "viewer/lod.hpp"
#include "viewer/open.hpp"

namespace ferlo::viewer {
namespace {

uint32_t physical_pixels(float logical, double scale_factor) {
  const double v = std::round(static_cast<double>(logical) * scale_factor);
  if (!(v > 0)) return 0;  // negative or not a number
  // Converting a double beyond the range of uint32_t is undefined, so the limit is applied before
  // the cast.
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<uint32_t>(v);
}

// Textures replaced on an earlier repaint go, unless the page still shows one.
void release_retired(HolderState& h, GpuBackend& device) {
  std::vector<GpuTextureId> kept;
  for (GpuTextureId t : h.retired_targets) {
    // shown_target moves on only after a successful frame, so a retired texture can stay here
    // through several repaints.
    if (t == h.shown_target) {
      kept.push_back(t);
    } else {
      device.release_view_target(t);
    }
  }
  h.retired_targets = std::move(kept);
}

void replace_targets(HolderState& h, GpuBackend& device, uint32_t width, uint32_t height) {
  h.retired_targets.insert(h.retired_targets.end(), h.targets.begin(), h.targets.end());
  h.targets = {device.create_view_target(width, height), device.create_view_target(width, height)};
  h.target_size = {width, height};
}

}  // namespace

std::array<uint32_t, 2> physical_view_size(std::array<float, 2> logical, double scale_factor) {
  return {physical_pixels(logical[0], scale_factor), physical_pixels(logical[1], scale_factor)};
}

HookOutcome hook_before_rendering(HolderState& h, const HookWindow& window,
                                  const FrameFunction& frame) {
  HookOutcome out;
  // A repaint that draws nothing is a wait: the frame after it must not count it as frame time.
  const auto not_drawn = [&h] {
    if (h.viewer) h.viewer->back_to_back = false;
  };
  if (!window.exists || window.current_tab != kViewTab) {
    not_drawn();
    return out;
  }
  const auto [width, height] = physical_view_size(h.view_size, window.scale_factor);
  if (width < kSmallestView || height < kSmallestView) {
    not_drawn();
    out.another_frame = true;
    return out;
  }
  if (!h.device || !h.viewer) return out;
  Viewer& v = *h.viewer;
  GpuBackend& device = *h.device;
  release_retired(h, device);
  // Comes before the idle test, so deferred work is carried out even when this repaint draws
  // nothing.
  apply_deferred_gpu_work(v, device);

  // Also false on the first repaint and after a teardown, when there are no targets yet.
  const bool fits =
      h.targets.size() == 2 && h.target_size == std::array<uint32_t, 2>{width, height};
  if (fits && !view_needs_redraw(v)) {
    not_drawn();
    return out;
  }
  if (!fits) {
    // New textures hold no picture yet, so a frame is due even if nothing else changed.
    v.redraw = true;
    replace_targets(h, device, width, height);
  }
  h.target_index = h.target_index == 0 ? 1 : 0;
  const GpuTextureId target = h.targets[h.target_index];
  const Status drawn = frame(v, target, width, height, window.scale_factor);

  // The exchange empties the viewer's copy, so each report is handed on once, even if this frame
  // failed.
  if (v.speed_report) out.speed_report = std::exchange(v.speed_report, std::nullopt);
  if (v.stockpile_text) out.stockpile_text = std::exchange(v.stockpile_text, std::nullopt);
  if (!drawn) {
    out.status = format("3D view: {}", drawn.error());
  } else {
    h.shown_target = target;
    out.picture_changed = true;
  }
  // Asked after the frame, which may itself have finished or left work.
  out.another_frame = view_needs_redraw(v);
  return out;
}

void hook_teardown(HolderState& h) {
  h.viewer.reset();
  // The textures are released through the device, so it has to outlive these loops and is reset
  // last.
  if (h.device) {
    for (GpuTextureId t : h.targets) h.device->release_view_target(t);
    for (GpuTextureId t : h.retired_targets) h.device->release_view_target(t);
  }
  h.targets.clear();
  h.retired_targets.clear();
  h.target_size = {0, 0};
  h.shown_target = 0;
  h.target_index = 0;
  h.device.reset();
}

}  // namespace ferlo::viewer
