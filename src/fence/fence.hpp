// The fence selection's worker: every point of the open cloud, at full resolution, whose
// projection on the picture falls inside an outline drawn there, provided its class is shown,
// it lies in the clip box and it is not deleted unless deleted points are shown. It runs on a
// thread of its own, reads the candidate nodes in parallel on the process-wide pool and answers
// once.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "base/channel.hpp"
#include "base/result.hpp"
#include "copc/hierarchy.hpp"
#include "copcview/copc_source.hpp"
#include "copcview/view_node.hpp"
#include "edits/edits.hpp"

namespace ferlo::fence {

// Selected point indices per node, each list ascending. A point's index is its position in the
// node's records, as the edit list names it.
using Selection = std::unordered_map<VoxelKey, std::vector<uint32_t>, VoxelKeyHash>;
// The worker's answer: the nodes with at least one selected point, or an error text
// ("cancelled" when a newer fence or another cloud took its place).
using FenceSelection = Result<Selection>;

// The clip box in view coordinates (metres from the cloud's centre).
struct FenceClip {
  std::array<float, 3> lo{};
  std::array<float, 3> hi{};
  bool on = false;
};

// What the worker takes with it: everything it reads, fixed when the fence was closed.
struct FenceRequest {
  Sender<FenceSelection> sender;
  std::vector<std::array<double, 2>> outline;  // picture pixels, y downwards
  std::array<double, 16> view_projection{};    // column-major
  double width = 1, height = 1;                // the picture, pixels
  uint32_t class_mask = 0xffffffffu;
  bool show_deleted = false;
  copcview::SharedSource cloud;
  std::shared_ptr<const EditList> edits;  // a snapshot: later edits copy the list first
  std::shared_ptr<std::atomic<bool>> cancel;
  FenceClip clip;
  copcview::NodeRecordOpener open;  // the cloud's nodes; each piece of the pass opens it once
};

// The thread's body: the selection, sent once; a receiver that is gone is no error.
void run_fence_selection(FenceRequest request);

// The selection itself, as the thread sends it.
FenceSelection fence_selection(const FenceRequest& request);

// One answer per key, in the keys' order: the node's selected indices (possibly none), or the
// text of what went wrong with it. The keys are spread over the pool in runs, each of which
// opens the file once.
std::vector<Result<std::vector<uint32_t>>> fence_select_nodes(const std::vector<VoxelKey>& keys,
                                                              const FenceRequest& request);

bool inside_clip_box(const FenceClip& clip, const std::array<float, 3>& p);

}  // namespace ferlo::fence
