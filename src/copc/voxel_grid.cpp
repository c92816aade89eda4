#include "copc/voxel_grid.hpp"

namespace ferlo {
namespace {

constexpr uint32_t kEmpty = 0xFFFFFFFFu;  // voxel indices stay below 2^24
constexpr uint32_t kListMax = 16;
constexpr int64_t kListEntryBytes = 4;
constexpr int64_t kSetEntryBytes = 9;

// The set's table is at most 3/4 full and grows by half, so it never costs more than
// 8 bytes a voxel (4 bytes a slot at 1/2 full just after growing): within the 9 bytes the
// memory estimate books for each, so the estimate bounds the real memory.
constexpr size_t kSetFirstSlots = 32;

inline bool set_too_full(size_t entries, size_t slots) { return entries * 4 > slots * 3; }

// A slot in [0, slots) from the voxel's hash, without a power-of-two table.
inline size_t slot_of(uint32_t v, size_t slots) {
  const uint32_t h = (v * 0x9E3779B1u) ^ (v >> 15);
  return static_cast<size_t>((uint64_t{h} * slots) >> 32);
}

inline size_t next_slot(size_t i, size_t slots) { return i + 1 == slots ? 0 : i + 1; }

}  // namespace

uint64_t VoxelGrid::dense_bytes(uint32_t span) {
  const uint64_t voxels = uint64_t{span} * span * span;
  return (voxels + 63) / 64 * 8;
}

VoxelGrid::VoxelGrid(uint32_t span, bool dense) : span_(span), form_(Form::List) {
  if (dense) {
    form_ = Form::Dense;
    bits_.assign(static_cast<size_t>(dense_bytes(span) / 8), 0);
  }
}

bool VoxelGrid::test_and_set(uint32_t v, int64_t& account) {
  switch (form_) {
    case Form::Dense: {
      uint64_t& word = bits_[v >> 6];
      const uint64_t bit = uint64_t{1} << (v & 63);
      if (word & bit) return false;
      word |= bit;
      return true;
    }
    case Form::List:
      return list_test_and_set(v, account);
    case Form::Set:
      return set_test_and_set(v, account);
  }
  return false;
}

bool VoxelGrid::list_test_and_set(uint32_t v, int64_t& account) {
  for (uint32_t i = 0; i < size_; ++i) {
    if (slots_[i] == v) return false;
  }
  if (size_ == kListMax) {
    to_set();
    set_insert(v);
    ++size_;
    account += kSetEntryBytes * size_ - kListEntryBytes * kListMax;
    if (kSetEntryBytes * uint64_t{size_} > dense_bytes(span_)) to_dense(account);
    return true;
  }
  if (size_ == slots_.size()) {
    // The list's storage grows 4, 8, 16 entries.
    const size_t grown = slots_.empty() ? 4 : slots_.size() * 2;
    account += kListEntryBytes * static_cast<int64_t>(grown - slots_.size());
    slots_.resize(grown);
  }
  slots_[size_++] = v;
  return true;
}

bool VoxelGrid::set_test_and_set(uint32_t v, int64_t& account) {
  if (!set_insert(v)) return false;
  ++size_;
  account += kSetEntryBytes;
  if (kSetEntryBytes * uint64_t{size_} > dense_bytes(span_)) to_dense(account);
  return true;
}

bool VoxelGrid::set_insert(uint32_t v) {
  if (slots_.empty() || set_too_full(size_ + 1, slots_.size())) set_grow();
  const size_t n = slots_.size();
  for (size_t i = slot_of(v, n);; i = next_slot(i, n)) {
    if (slots_[i] == v) return false;
    if (slots_[i] == kEmpty) {
      slots_[i] = v;
      return true;
    }
  }
}

void VoxelGrid::set_grow() {
  std::vector<uint32_t> old;
  old.swap(slots_);
  slots_.assign(old.empty() ? kSetFirstSlots : old.size() + old.size() / 2, kEmpty);
  const size_t n = slots_.size();
  for (uint32_t v : old) {
    if (v == kEmpty) continue;
    size_t i = slot_of(v, n);
    while (slots_[i] != kEmpty) i = next_slot(i, n);
    slots_[i] = v;
  }
}

// The caller books the change in the account once the new voxel is in.
void VoxelGrid::to_set() {
  std::vector<uint32_t> list;
  list.swap(slots_);
  form_ = Form::Set;
  const uint32_t n = size_;
  size_ = 0;
  for (uint32_t i = 0; i < n; ++i) {
    set_insert(list[i]);
    ++size_;
  }
}

void VoxelGrid::to_dense(int64_t& account) {
  bits_.assign(static_cast<size_t>(dense_bytes(span_) / 8), 0);
  for (uint32_t v : slots_) {
    if (v != kEmpty) bits_[v >> 6] |= uint64_t{1} << (v & 63);
  }
  account += static_cast<int64_t>(dense_bytes(span_)) - kSetEntryBytes * size_;
  std::vector<uint32_t>().swap(slots_);
  form_ = Form::Dense;
}

}  // namespace ferlo
