// The level of detail and the GPU node cache: each frame chooses, best first, the nodes worth
// drawing under the point budget, requests those that are not resident, uploads what the
// loaders have sent within a byte limit, and evicts the least recently drawn nodes once the
// cache holds more than three budgets.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/result.hpp"
#include "viewer/camera.hpp"
#include "viewer/gpu_backend.hpp"
#include "viewer/viewer.hpp"

namespace ferlo::viewer {

inline constexpr size_t kMaxInFlight = 12;
inline constexpr uint64_t kUploadBytesPerFrame = 25'165'824;  // 24 MiB
// 2 tan 30 degrees: the focal length in pixels is the picture height over this.
inline constexpr double kFocalDivisor = 1.1547005383792515;

std::shared_ptr<const LodTree> build_lod_tree(const copcview::CopcSource& cloud);

// The six planes (a, b, c, d) of a view-projection with depth 0 to 1; a point is inside each
// where a x + b y + c z + d >= 0.
using Frustum = std::array<std::array<double, 4>, 6>;
Frustum frustum_planes(const Mat4& vp);
// True when, for every plane, the box's corner farthest along it is inside (not a number is
// outside).
bool box_in_frustum(const Frustum& planes, const Vec3& lo, const Vec3& hi);

// The nodes to draw this frame, best first, into the viewer's drawn list (also returned). A
// node that failed to load counts no points; the node the budget stopped at is kept as the
// budget stop.
const std::vector<VoxelKey>& select_nodes(Viewer& v, const Mat4& vp, const Vec3& eye,
                                          double height);
// Requests the listed nodes that are neither resident, in flight nor failed, while fewer than
// twelve are in flight; then the budget stop, once in an open, the same way.
void request_missing_nodes(Viewer& v);
// Takes the loaders' answers while less than 24 MiB have been uploaded this frame. A failure
// ends the step with its text; its node leaves the in-flight set and is not requested again.
// The shared zero flags grow to the largest node uploaded.
Status upload_loaded_nodes(Viewer& v, GpuBackend& gpu);
// Releases the least recently drawn nodes not in this frame's list while the cache holds more
// than three budgets of points.
void evict_stale_nodes(Viewer& v, GpuBackend& gpu);
// Stamps a listed resident node as drawn in this frame.
GpuNode* mark_drawn(Viewer& v, const VoxelKey& key);

// One u32 per point of the node: 1 deleted, 8 restored, 4 and the class times 256 for a new
// class, 2 selected; nothing when neither the edits nor the selection touch the node.
std::optional<std::vector<uint32_t>> build_point_flags(const EditList& edits,
                                                       const Selection& selection,
                                                       const VoxelKey& key, uint32_t count);
// Notes nodes whose flags must be built again (the frame does it) and asks for a frame.
void refresh_edited_nodes(Viewer& v, const std::vector<VoxelKey>& keys);
// What callbacks left for the GPU: buffers released, the zero flags made anew, flags rebuilt.
void apply_deferred_gpu_work(Viewer& v, GpuBackend& gpu);

}  // namespace ferlo::viewer
