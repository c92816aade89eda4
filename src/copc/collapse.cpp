// Merging small nodes into their parents, and cutting the nodes into write passes.
#include <algorithm>
#include <cstdlib>
#include <unordered_set>

#include "copc/octree.hpp"

namespace ferlo {

CollapseMap collapse_small_nodes(NodeCountMap& counts, uint32_t span) {
  std::vector<VoxelKey> order;
  order.reserve(counts.size());
  for (const auto& [key, n] : counts) order.push_back(key);
  std::sort(order.begin(), order.end(), [](const VoxelKey& a, const VoxelKey& b) {
    if (a.level != b.level) return a.level > b.level;
    return a < b;
  });
  const uint64_t small = uint64_t{span} * span / 8;
  const uint64_t parent_limit = 8 * uint64_t{span} * span;
  std::unordered_set<VoxelKey, VoxelKeyHash> pinned;
  CollapseMap collapse;
  for (const VoxelKey& key : order) {
    if (key.level == 0) continue;
    const uint64_t n = counts.find(key)->second;
    const VoxelKey parent = key.parent();
    auto p = counts.find(parent);
    // A point reaches a level only when its voxel one level up was taken.
    if (p == counts.end()) std::abort();
    if (pinned.count(key) != 0 || n >= small || p->second + n > parent_limit) {
      pinned.insert(parent);
      continue;
    }
    p->second += n;
    counts.erase(key);
    collapse.emplace(key, parent);
  }
  // Point every merged node at the kept node its points finally went to.
  for (auto& [from, to] : collapse) {
    for (auto next = collapse.find(to); next != collapse.end(); next = collapse.find(to)) {
      to = next->second;
    }
  }
  return collapse;
}

std::vector<WriteGroup> cut_write_groups(const std::vector<NodeCount>& nodes,
                                         uint16_t record_length, uint64_t budget) {
  std::vector<WriteGroup> groups;
  uint64_t sum = 0;
  size_t begin = 0;
  for (size_t i = 0; i < nodes.size(); ++i) {
    const uint64_t bytes = nodes[i].count * record_length;
    if (sum > 0 && (sum + bytes > budget || sum + bytes < sum)) {
      groups.push_back({begin, i});
      begin = i;
      sum = 0;
    }
    sum += bytes;
  }
  if (begin < nodes.size()) groups.push_back({begin, nodes.size()});
  return groups;
}

}  // namespace ferlo
