// Which voxels of one octree node are taken. A grid starts as a short list, becomes a hash
// set past 16 voxels and a dense bitset once the set would cost more than the bitset; the
// top levels are dense from the start. Each change reports its effect on a memory account
// in the fixed estimate the allowance is compared with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ferlo {

class VoxelGrid {
 public:
  // A grid for a node of span^3 voxels; `dense` skips the list and set forms.
  VoxelGrid(uint32_t span, bool dense);

  // Marks voxel v; true when it was free. `account` changes by the estimate's rules.
  bool test_and_set(uint32_t v, int64_t& account);

  bool is_dense() const { return form_ == Form::Dense; }
  // The bytes the grid's storage really takes; never more than its account.
  uint64_t held_bytes() const {
    return slots_.capacity() * sizeof(uint32_t) + bits_.capacity() * sizeof(uint64_t);
  }
  // ceil(span^3 / 64) * 8: the bitset's bytes for a span.
  static uint64_t dense_bytes(uint32_t span);

 private:
  enum class Form : uint8_t { List, Set, Dense };

  bool list_test_and_set(uint32_t v, int64_t& account);
  bool set_test_and_set(uint32_t v, int64_t& account);
  bool set_insert(uint32_t v);
  void set_grow();
  void to_set();
  void to_dense(int64_t& account);

  uint32_t span_;
  Form form_;
  uint32_t size_ = 0;            // voxels taken (list and set forms)
  std::vector<uint32_t> slots_;  // the list's entries, or the set's open-addressed table
  std::vector<uint64_t> bits_;   // the dense form
};

}  // namespace ferlo
