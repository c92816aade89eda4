/*
 * Sinks each point from level 3 until it meets a free voxel, creating nodes on first visit. New
 * nodes and newly marked voxels both book memory into account_. Earlier points win voxels, so the
 * order of the handed indices decides the result.
 */
#include "copc/subtree.hpp"

namespace ferlo {
namespace {

constexpr int64_t kNodeBytes = 72;
constexpr uint32_t kNoNode = 0xFFFFFFFFu;

}  // namespace

Subtree::Subtree(uint32_t span) : span_(span), log2_span_(log2_of(span)) {
  // 0 is a valid index, so unused slots need their own marker.
  last_node_.fill(kNoNode);
}

// Caches positions, not pointers, because push_back may move the nodes; the returned reference
// holds only until the next insertion.
Subtree::Node& Subtree::node_for(const VoxelKey& key) {
  const int level = key.level;
  if (last_node_[level] != kNoNode && last_key_[level] == key) return nodes_[last_node_[level]];
  auto [it, fresh] = index_.try_emplace(key, static_cast<uint32_t>(nodes_.size()));
  if (fresh) {
    nodes_.push_back(Node{key, 0, VoxelGrid(span_, false)});
    account_ += kNodeBytes;
  }
  last_key_[level] = key;
  last_node_[level] = it->second;
  return nodes_[it->second];
}

void Subtree::fill_voxel_grids(const Quantised* points, const uint32_t* handed, size_t count,
                               uint8_t* levels) {
  for (size_t h = 0; h < count; ++h) {
    const uint32_t index = handed[h];
    const Quantised& p = points[index];
    int level = kSubtreeLevel;
    for (; level <= kMaxOctreeLevel; ++level) {
      Node& node = node_for(node_at(p, level, log2_span_));
      if (node.grid.test_and_set(voxel_at(p, level, log2_span_), account_)) {
        ++node.count;
        break;
      }
    }
    if (level > kMaxOctreeLevel) {
      // Taken at every level: the point shares its deepest voxel and is stored there.
      level = kMaxOctreeLevel;
      // No voxel is marked, so this node's count can exceed its taken voxels.
      ++node_for(node_at(p, level, log2_span_)).count;
      ++coincident_;
    }
    levels[index] = static_cast<uint8_t>(level);
  }
}

}  // namespace ferlo
