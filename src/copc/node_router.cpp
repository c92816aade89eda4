/*
 * Sorts the input's records into one memory buffer per node for a single write group. For each
 * batch, compute_slots works out in parallel which buffer a record belongs to, and append_records
 * then converts and copies on one thread, using the shared slots_ array. first_mismatch is
 * meaningful once the group's last batch has been routed, when the arrivals should equal the
 * counts of the first pass.
 */
#include "copc/node_router.hpp"

#include "base/pool.hpp"
#include "copc/records.hpp"
#include "lasio/layout.hpp"

namespace ferlo {
namespace {

constexpr size_t kChunkPoints = 16'384;
// Marks a record whose node is outside this group. Both markers lie at the top of the 32-bit
// range, out of the way of real slot numbers.
constexpr uint32_t kNoSlot = 0xFFFFFFFFu;
constexpr uint32_t kBeyondLevels = 0xFFFFFFFEu;

}  // namespace

NodeRouter::NodeRouter(const CopcOctree& tree, WriteGroup group)
    : tree_(tree),
      begin_(group.begin),
      end_(group.end),
      record_length_(tree.layout.output_record_length) {
  const size_t n = node_count();
  slot_of_.reserve(n);
  for (size_t i = 0; i < n; ++i) slot_of_.emplace(node(i).key, static_cast<uint32_t>(i));
  // A merged-away node's points go straight to the slot of the node that took them.
  for (const auto& [from, to] : tree.collapse) {
    if (auto it = slot_of_.find(to); it != slot_of_.end()) slot_of_.emplace(from, it->second);
  }
  buffers_.resize(n);
  for (size_t i = 0; i < n; ++i) {
    // Left uninitialised, as records overwrite it; the bytes are complete only when arrivals reach
    // the node's count.
    buffers_[i] = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(buffer_bytes(i)));
  }
  arrived_.assign(n, 0);
}

void NodeRouter::route_batch(const RawPointBatch& batch, uint64_t first_index) {
  compute_slots(batch, first_index);
  append_records(batch);
}

void NodeRouter::compute_slots(const RawPointBatch& batch, uint64_t first_index) {
  slots_.resize(batch.count);
  const Quantiser quantise(tree_.cube, tree_.span);
  const int log2_span = log2_of(tree_.span);
  const std::vector<uint8_t>& levels = tree_.levels;
  // Rounds up, so 40,000 records make 3 chunks. Each chunk writes only its own part of slots_ and
  // only looks up slot_of_, so no lock is needed.
  pool_for_each((batch.count + kChunkPoints - 1) / kChunkPoints, [&](size_t c) {
    const size_t b = c * kChunkPoints;
    const size_t e = std::min(batch.count, b + kChunkPoints);
    // Level -1 matches no real node, which forces a lookup for the first record. Later records in
    // the same node skip the hash table.
    VoxelKey last_key{-1, 0, 0, 0};
    uint32_t last_slot = kNoSlot;
    for (size_t i = b; i < e; ++i) {
      const uint64_t at = first_index + i;
      if (at >= levels.size()) {
        slots_[i] = kBeyondLevels;
        continue;
      }
      const Xyz p = point_xyz(batch.record(i), batch.record_length, batch.transforms);
      const Quantised q{{quantise(0, p.x), quantise(1, p.y), quantise(2, p.z)}};
      const VoxelKey key = node_at(q, levels[at], log2_span);
      if (!(key == last_key)) {
        auto it = slot_of_.find(key);
        last_key = key;
        last_slot = it == slot_of_.end() ? kNoSlot : it->second;
      }
      slots_[i] = last_slot;
    }
  });
}

// On the calling thread, in file order, so every node keeps its records in file order.
void NodeRouter::append_records(const RawPointBatch& batch) {
  const CopcOutputLayout& layout = tree_.layout;
  for (size_t i = 0; i < batch.count; ++i) {
    const uint32_t s = slots_[i];
    if (s == kNoSlot) continue;
    if (s == kBeyondLevels) {
      ++beyond_levels_;
      continue;
    }
    uint64_t& n = arrived_[s];
    // `n` is both the arrival count and the next write position. Surplus records are counted
    // without being stored.
    if (n < node(s).count) {
      extend_point_record(layout, batch.record(i), buffers_[s].get() + n * record_length_);
    }
    ++n;
  }
}

std::optional<NodeRouter::Mismatch> NodeRouter::first_mismatch() const {
  if (beyond_levels_ > 0) {
    // More records than the first pass saw: name the root, which every pass counted.
    const NodeCount& root = tree_.nodes.front();
    // Only the group starting at node 0 has counted root arrivals; others assume the root was
    // right. With a root count of 10 and 3 extra records, 13 is reported.
    const uint64_t in_group = begin_ == 0 ? arrived_[0] : root.count;
    return Mismatch{root.key, root.count, in_group + beyond_levels_};
  }
  for (size_t i = 0; i < node_count(); ++i) {
    if (arrived_[i] != node(i).count) return Mismatch{node(i).key, node(i).count, arrived_[i]};
  }
  return std::nullopt;
}

}  // namespace ferlo
