// The keyed cells of the thinning indexes. Entries live in fixed blocks that never move, so
// an entry's number stays valid while the table grows and memory grows by one block at a
// time instead of doubling; an open-addressed array of entry numbers finds them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace ferlo::thin {

// A sequence that grows by blocks of 65,536 elements and never moves what it holds.
template <class T>
class BlockArena {
 public:
  static constexpr unsigned kBlockBits = 16;
  static constexpr uint64_t kBlock = uint64_t{1} << kBlockBits;

  uint64_t size() const { return size_; }
  T& operator[](uint64_t i) { return blocks_[i >> kBlockBits][i & (kBlock - 1)]; }
  const T& operator[](uint64_t i) const { return blocks_[i >> kBlockBits][i & (kBlock - 1)]; }
  // Appends and returns the new element's number.
  uint64_t push(const T& v) {
    if ((size_ & (kBlock - 1)) == 0 && (size_ >> kBlockBits) == blocks_.size()) {
      blocks_.push_back(std::make_unique_for_overwrite<T[]>(kBlock));
    }
    (*this)[size_] = v;
    return size_++;
  }
  // Bytes held by the blocks.
  uint64_t bytes() const { return blocks_.size() * kBlock * sizeof(T); }

 private:
  std::vector<std::unique_ptr<T[]>> blocks_;
  uint64_t size_ = 0;
};

// splitmix64's finaliser: spreads neighbouring cell keys over the whole table.
inline uint64_t mix_key(uint64_t x) {
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

inline uint64_t pack_pair(int32_t a, int32_t b) {
  return static_cast<uint32_t>(a) | (uint64_t{static_cast<uint32_t>(b)} << 32);
}

// A cell of a plan grid.
struct PlanKey {
  int32_t ix = 0, iy = 0;
  bool operator==(const PlanKey&) const = default;
  uint64_t hash() const { return mix_key(pack_pair(ix, iy)); }
};

// A cell of a 3D grid.
struct CubeKey {
  int32_t ix = 0, iy = 0, iz = 0;
  bool operator==(const CubeKey&) const = default;
  uint64_t hash() const {
    return mix_key(pack_pair(ix, iy) ^
                   (uint64_t{static_cast<uint32_t>(iz)} * 0x9E3779B97F4A7C15ull));
  }
};

// Entries have a member `key` of a key type above. Lookups of the key asked last are
// answered without probing: points come in scan order, so neighbours share cells.
template <class Entry>
class CellTable {
 public:
  using Key = decltype(Entry::key);
  static constexpr uint64_t kNone = ~uint64_t{0};

  uint64_t size() const { return entries_.size(); }
  Entry& operator[](uint64_t n) { return entries_[n]; }
  const Entry& operator[](uint64_t n) const { return entries_[n]; }

  // The entry number of the key, or kNone.
  uint64_t find(const Key& k) {
    if (last_ != kNone && last_key_ == k) return last_;
    if (slots_.empty()) return kNone;
    for (uint64_t s = k.hash() & mask_;; s = (s + 1) & mask_) {
      const uint64_t v = slots_[s];
      if (v == 0) return kNone;
      if (entries_[v - 1].key == k) {
        last_key_ = k;
        return last_ = v - 1;
      }
    }
  }

  // Adds an entry whose key is not in the table; its number.
  uint64_t insert(const Entry& e) {
    if ((entries_.size() + 1) * 4 > slots_.size() * 3) grow();
    const uint64_t n = entries_.push(e);
    place(e.key.hash(), n);
    last_key_ = e.key;
    return last_ = n;
  }

  // Bytes held: the entry blocks and the slot array.
  uint64_t bytes() const { return entries_.bytes() + slots_.size() * sizeof(uint64_t); }

 private:
  void place(uint64_t hash, uint64_t n) {
    uint64_t s = hash & mask_;
    while (slots_[s] != 0) s = (s + 1) & mask_;
    slots_[s] = n + 1;
  }
  void grow() {
    const uint64_t cap = slots_.empty() ? 1024 : slots_.size() * 2;
    slots_.assign(cap, 0);
    mask_ = cap - 1;
    for (uint64_t n = 0; n < entries_.size(); ++n) place(entries_[n].key.hash(), n);
  }

  BlockArena<Entry> entries_;
  std::vector<uint64_t> slots_;
  uint64_t mask_ = 0;
  uint64_t last_ = kNone;
  Key last_key_{};
};

}  // namespace ferlo::thin
