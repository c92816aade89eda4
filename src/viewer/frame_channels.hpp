// What the frame takes in from the worker threads, before it draws: the ground thread's mesh,
// the stockpile thread's text and the fence thread's selection, in that order. Each channel
// answers once and is dropped after its answer, or once it is found disconnected; nothing
// waits.
#pragma once

#include <cstdint>

#include "viewer/gpu_backend.hpp"
#include "viewer/viewer.hpp"

namespace ferlo::viewer {

// The three channels, in their order.
void receive_worker_results(Viewer& viewer, GpuBackend& gpu);

// A mesh becomes the ground surface's buffers, replacing an earlier surface, with one line on
// standard error; an answer without a mesh changes nothing else.
void receive_ground_surface(Viewer& viewer, GpuBackend& gpu);
// The stockpile report, kept until the rendering hook takes it.
void receive_stockpile_result(Viewer& viewer);
// The fence's answer, applied by the job's mode.
void receive_fence_result(Viewer& viewer);

// A fence answer in mode 0 (replace), 1 (add) or 2 (remove): the selection changed, the nodes
// it touched rebuilt and the message line set; "cancelled" changes nothing, any other error
// becomes the warning "the fence failed: {}" and leaves the selection as it was.
void apply_fence_result(Viewer& viewer, uint8_t mode, FenceSelection answer);

}  // namespace ferlo::viewer
