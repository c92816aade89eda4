// Picking the point under the cursor: the ray through the cursor, the candidate nodes among
// those the last frame drew that are still resident, each read again from the file on the pool,
// and the point nearest the eye inside a narrow cone around the ray. What becomes of the picked
// point depends on the tool (the tools are in viewer/tools).
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "copcview/view_node.hpp"
#include "edits/point_shown.hpp"
#include "viewer/viewer.hpp"

namespace ferlo::viewer {

inline constexpr double kPickTolerance = 5;  // pixels: the cone's radius at t is 5 t / F
inline constexpr double kBoxGrowth = 0.866;  // half the diagonal of a unit cube
inline constexpr double kParallelRay = 1e-12;

struct PickRay {
  Vec3 origin{};
  Vec3 direction{};  // unit
};

struct PickResult {
  VoxelKey key;
  Vec3 point{};  // view coordinates
};

// The candidates, one at a time: the nodes of the drawn list, in its order, that are resident
// and whose box, grown by the cone's radius at its centre, the ray crosses.
struct PickedNodeWalk {
  const std::vector<VoxelKey>* drawn = nullptr;
  const std::unordered_map<VoxelKey, GpuNode, VoxelKeyHash>* resident = nullptr;
  PickRay ray;
  double half_size = 0;
  double tolerance = kPickTolerance;
  double focal = 1;  // pixels
  size_t next = 0;
};
std::optional<VoxelKey> next_picked_node(PickedNodeWalk& walk);

// The slab test of one node's grown box.
bool ray_crosses_grown_box(const PickRay& ray, const VoxelKey& key, double half_size,
                           double tolerance, double focal);

// What the picture shows of the points: the classes showing, whether deleted points are
// drawn, and the edits that change a point's class or state (none: the records decide).
struct PickFilter {
  ShownPoints shown;
  const EditList* edits = nullptr;
};
// The viewer's filter as its frames draw.
PickFilter pick_filter(const Viewer& v);

// The point nearest the eye inside the cone among the points the picture shows, the candidates
// read in parallel on the pool with one handle each (a node that cannot be opened or read is
// passed over): the strictly nearer point along the ray wins, and of equal ones the one in the
// earlier candidate.
std::optional<PickResult> pick_nearest_point(const std::vector<VoxelKey>& candidates,
                                             const PickRay& ray, double tolerance, double focal,
                                             const ClipBox& clip, const PickFilter& filter,
                                             const copcview::CopcSource& cloud,
                                             const copcview::NodeRecordOpener& open);

// The viewer's way to its cloud's nodes: its own opener, else the cloud's file.
copcview::NodeRecordOpener node_records(const Viewer& v);

// The focal length in pixels for a picture `height` pixels high.
double focal_length(double height);

}  // namespace ferlo::viewer
