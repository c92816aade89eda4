// The first pass of indexing: which octree node every input point belongs to.
//
// Every node is a cube of span^3 voxels; the first point (in file order) to reach an empty
// voxel stays in that node and a point whose voxel is taken goes one level deeper. Only the
// level each point ended at is kept (one byte a point); the write passes recompute the node
// from it. Small nodes are then merged into their parents and the nodes are cut into
// groups that each fit the memory budget of one write pass.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/progress.hpp"
#include "base/result.hpp"
#include "copc/cube.hpp"
#include "copc/hierarchy.hpp"
#include "copc/records.hpp"
#include "lasio/header.hpp"

namespace ferlo {

using CopcClock = std::chrono::steady_clock;

struct NodeCount {
  VoxelKey key;
  uint64_t count = 0;
  bool operator==(const NodeCount&) const = default;
};

// A run of consecutive nodes of the sorted node list, written in one pass over the input.
struct WriteGroup {
  size_t begin = 0;
  size_t end = 0;
  bool operator==(const WriteGroup&) const = default;
};

using NodeCountMap = std::unordered_map<VoxelKey, uint64_t, VoxelKeyHash>;
using CollapseMap = std::unordered_map<VoxelKey, VoxelKey, VoxelKeyHash>;

// What the first pass learned, for the writer and the report.
struct OctreeStats {
  uint64_t points_read = 0;
  std::array<uint64_t, 15> by_return{};
  Bounds extent;
  bool has_gps_time = false;
  double gps_time_min = 0;
  double gps_time_max = 0;
  uint64_t collapsed = 0;
  uint64_t coincident = 0;
  uint64_t voxel_grid_bytes = 0;
  uint64_t level_capacity = 0;
  double first_pass_seconds = 0;
};

struct CopcOctree {
  LasHeader header;  // the input's
  CopcOutputLayout layout;
  uint32_t span = 128;
  uint64_t allowance_bytes = 0;
  RootCube cube;
  std::vector<uint8_t> levels;   // the level each input point ended at, in file order
  CollapseMap collapse;          // merged-away node -> the kept node that took its points
  std::vector<NodeCount> nodes;  // ascending keys
  std::vector<WriteGroup> groups;
  int deepest_level = 0;
  uint64_t estimated_write_passes = 1;
  OctreeStats stats;
};

// Decimal gigabytes to bytes, saturating.
uint64_t allowance_bytes_of(double gigabytes);

// The write passes the progress scale assumes before the nodes are known:
// ceil(record length * points / max(allowance - points, 1)), at least 1.
uint64_t estimate_write_passes(uint16_t output_record_length, uint64_t points,
                               uint64_t allowance_bytes);

// Why indexing a file failed, as far as what could make it succeed goes.
enum class CopcRefusal {
  kOther,      // cancelled, unreadable or unwritable: the same file may index another time
  kAllowance,  // the memory allowance: a larger one may do
  kWaveforms,  // a waveform point format (4, 5, 9, 10), which no COPC format can hold
  kNoPoints,   // nothing to index
  kFile,       // something in the file itself, which its text names
};

// Reads the input once and places every point. `start` is the run's start instant, from
// which the first-pass time is measured. A failure says why in `refusal` when one is given.
Result<CopcOctree> build_copc_octree(std::string_view input, double max_memory_gb, uint32_t span,
                                     const ProgressCallback& progress,
                                     CopcClock::time_point start = CopcClock::now(),
                                     CopcRefusal* refusal = nullptr);

// Merges nodes of fewer than span^2 / 8 points into their parents, deepest first, while the
// parent stays at or below 8 * span^2 points; returns merged-away -> surviving node. The
// root is never merged.
CollapseMap collapse_small_nodes(NodeCountMap& counts, uint32_t span);

// Cuts the sorted nodes into consecutive groups of at most `budget` bytes of output
// records each (a node larger than the budget gets a group of its own).
std::vector<WriteGroup> cut_write_groups(const std::vector<NodeCount>& nodes,
                                         uint16_t record_length, uint64_t budget);

// A hierarchy entry counts a node's points in 32 bits; a larger node is refused.
inline constexpr uint64_t kMaxNodePoints = 2147483647;
Status check_entry_limits(const std::vector<NodeCount>& nodes);

}  // namespace ferlo
