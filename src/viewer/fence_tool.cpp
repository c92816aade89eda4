/*
 * Collects a fence's outline click by click and, once it closes, starts a detached thread that
 * selects the points inside. The request carries the view, filters, cloud and edits as they are at
 * that moment, while the viewer keeps a job with the receiving end of the channel, the mode and
 * the cancel flag.
 */
#include "viewer/fence_tool.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>
#include <utility>

#include "base/pool.hpp"
#include "base/text.hpp"
#include "fence/fence.hpp"
#include "viewer/actions.hpp"
#include "viewer/camera.hpp"
#include "viewer/holder.hpp"
#include "viewer/lod.hpp"
#include "viewer/picking.hpp"
#include "viewer/point_edits.hpp"
#include "viewer/tools.hpp"

namespace ferlo::viewer {
namespace {

void start_fence_thread(fence::FenceRequest request) {
  try {
    // The selection runs on the pool: the hold keeps the process's end from tearing the pool
    // down under it.
    std::thread([r = std::move(request), hold = PoolThreadHold()]() mutable {
      const PoolThreadHold held = std::move(hold);
      fence::run_fence_selection(std::move(r));
    }).detach();
  } catch (const std::system_error&) {
    viewer_invariant_failed("the fence thread could not be started");
  }
}

}  // namespace

void fence_click(Viewer& v) {
  const std::array<double, 2> at = v.cursor;
  // A closing click is not added as a vertex. With the first vertex at (100, 100), a click at
  // (106, 108) is exactly 10 pixels away and closes the fence; one at (107, 108) becomes another
  // vertex.
  if (v.fence_outline.size() >= 3) {
    const auto& first = v.fence_outline.front();
    if (std::hypot(at[0] - first[0], at[1] - first[1]) <= kFenceClosingDistance) {
      start_fence_selection(v);
      return;
    }
  }
  v.fence_outline.push_back(at);
}

void start_fence_selection(Viewer& v) {
  if (v.fence_outline.size() < 3) {
    v.fence_outline.clear();
    return;
  }
  // Without a cloud the outline stays as drawn, since it is taken out only further down.
  if (!v.cloud) return;
  fence::FenceRequest r;
  r.view_projection = view_projection(v);
  r.outline = std::exchange(v.fence_outline, {});
  const uint8_t mode = v.held[kShift] ? 1 : v.held[kControl] ? 2 : 0;
  // The earlier worker is told to stop, and dropping its job drops the receiver, so a late answer
  // cannot reach the selection.
  if (v.fence_job) {
    v.fence_job->cancel->store(true);
    v.fence_job.reset();
  }
  // The request and the job share this flag, which lets a later fence cancel the worker.
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto [sender, receiver] = make_channel<FenceSelection>();
  r.sender = std::move(sender);
  r.width = v.view_width;
  r.height = v.view_height;
  r.class_mask = v.class_mask;
  r.show_deleted = v.show_deleted;
  r.cloud = v.cloud;
  r.edits = v.edits;
  r.cancel = cancel;
  r.clip = fence::FenceClip{v.clip.lo, v.clip.hi, v.clip.on};
  r.open = node_records(v);
  v.fence_job = FenceJob{std::move(receiver), mode, cancel};
  start_fence_thread(std::move(r));
  set_message(v, "selecting...", kInfoColour);
}

void switch_fence_tool(Viewer& v) {
  v.redraw = true;
  start_stockpile(v);
  v.fence_outline.clear();
  v.tool = v.tool == kFenceTool ? 0 : kFenceTool;
}

}  // namespace ferlo::viewer
