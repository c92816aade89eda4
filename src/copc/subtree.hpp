// One level-3 subtree of the octree during the first pass: it owns the voxel grids and
// counts of every node from level 3 down, so the 512 subtrees fill in parallel without
// sharing anything.
#pragma once

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "copc/cube.hpp"
#include "copc/voxel_grid.hpp"

namespace ferlo {

inline constexpr int kSubtreeLevel = 3;
inline constexpr size_t kSubtreeCount = 512;

// The subtree (0 to 511) of a point: its level-3 node, numbered x + 8y + 64z.
inline size_t subtree_of(const Quantised& p, int log2_span) {
  const VoxelKey k = node_at(p, kSubtreeLevel, log2_span);
  return static_cast<size_t>(k.x + 8 * k.y + 64 * k.z);
}

class Subtree {
 public:
  struct Node {
    VoxelKey key;
    uint64_t count = 0;
    VoxelGrid grid;
  };

  Subtree(uint32_t span);

  // Places the handed points (batch indices, in file order) from level 3 down and writes
  // the level each ends at into levels[index].
  void fill_voxel_grids(const Quantised* points, const uint32_t* handed, size_t count,
                        uint8_t* levels);

  const std::vector<Node>& nodes() const { return nodes_; }
  uint64_t coincident() const { return coincident_; }
  // The memory account of the estimate, never below 0.
  uint64_t account() const { return account_ > 0 ? static_cast<uint64_t>(account_) : 0; }

 private:
  Node& node_for(const VoxelKey& key);

  uint32_t span_;
  int log2_span_;
  std::vector<Node> nodes_;
  std::unordered_map<VoxelKey, uint32_t, VoxelKeyHash> index_;
  // The node last used at each level: points in file order are mostly near each other.
  std::array<VoxelKey, kMaxOctreeLevel + 1> last_key_{};
  std::array<uint32_t, kMaxOctreeLevel + 1> last_node_{};
  int64_t account_ = 0;
  uint64_t coincident_ = 0;
};

}  // namespace ferlo
