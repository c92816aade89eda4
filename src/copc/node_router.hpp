// One write pass's routing: every input record goes to the buffer of its node when that
// node belongs to the pass's group. The node is recomputed from the record and its level
// byte exactly as the first pass placed it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "copc/octree.hpp"
#include "lasio/batch.hpp"

namespace ferlo {

class NodeRouter {
 public:
  NodeRouter(const CopcOctree& tree, WriteGroup group);

  // Routes one batch whose first record is record `first_index` of the file. Never writes
  // past a node's buffer or reads past the level array: records beyond what the first
  // pass counted are only counted, so the pass then fails with the mismatch.
  void route_batch(const RawPointBatch& batch, uint64_t first_index);

  struct Mismatch {
    VoxelKey key;
    uint64_t counted = 0;
    uint64_t arrived = 0;
  };
  // The first node (in key order) whose arrivals differ from its count.
  std::optional<Mismatch> first_mismatch() const;

  size_t node_count() const { return end_ - begin_; }
  const NodeCount& node(size_t i) const { return tree_.nodes[begin_ + i]; }
  const uint8_t* buffer(size_t i) const { return buffers_[i].get(); }
  uint64_t buffer_bytes(size_t i) const { return node(i).count * record_length_; }
  void release(size_t i) { buffers_[i].reset(); }

 private:
  void compute_slots(const RawPointBatch& batch, uint64_t first_index);
  void append_records(const RawPointBatch& batch);

  const CopcOctree& tree_;
  size_t begin_;
  size_t end_;
  uint16_t record_length_;
  std::unordered_map<VoxelKey, uint32_t, VoxelKeyHash> slot_of_;  // merged-away keys too
  std::vector<std::unique_ptr<uint8_t[]>> buffers_;
  std::vector<uint64_t> arrived_;
  uint64_t beyond_levels_ = 0;   // records past the first pass's count
  std::vector<uint32_t> slots_;  // one batch, reused
};

}  // namespace ferlo
