// The keyed cells of the thinning indexes.
//
// Points come in scan order, so a point's neighbourhood is the neighbourhood of the points
// just before it. The tables keep neighbouring cells together in memory: cells are grouped
// into super-cells of 4 x 4 plan cells, a super-cell's hash chooses a bucket of 16 slots,
// and the cell's place inside its super-cell chooses the slot (scrambled per super-cell, so
// that a regular pattern of occupied cells still spreads over all 16). A taken slot sends
// the key on to the same slot of the next bucket: each of the 16 slot positions is a
// linear-probing table of its own over the super-cells, kept at most three quarters full.
#pragma once

#include <algorithm>
#include <array>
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

// splitmix64's finaliser.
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

// Where a key starts looking: the hash of its super-cell and its slot in a bucket.
struct Home {
  uint64_t hash;
  unsigned lane;
};

inline Home home_in_plan(int32_t ix, int32_t iy, uint64_t salt) {
  const uint64_t h = mix_key(pack_pair(ix >> 2, iy >> 2) ^ salt);
  const unsigned place = static_cast<unsigned>(((iy & 3) << 2) | (ix & 3));
  return {h, place ^ static_cast<unsigned>(h >> 60)};
}

// A cell of a plan grid.
struct PlanKey {
  int32_t ix = 0, iy = 0;
  bool operator==(const PlanKey&) const = default;
  Home home() const { return home_in_plan(ix, iy, 0); }
};

// A cell of a 3D grid; the cells of one plan super-cell at one height share a bucket.
struct CubeKey {
  int32_t ix = 0, iy = 0, iz = 0;
  bool operator==(const CubeKey&) const = default;
  Home home() const {
    return home_in_plan(ix, iy, uint64_t{static_cast<uint32_t>(iz)} * 0x9E3779B97F4A7C15ull);
  }
};

inline constexpr unsigned kLanes = 16;

// The bucket arithmetic both tables share: buckets of kLanes slots, per-lane fill counts.
class LaneIndex {
 public:
  uint64_t buckets() const { return buckets_; }
  uint64_t slot_of(uint64_t bucket, unsigned lane) const { return bucket * kLanes + lane; }
  uint64_t first_bucket(uint64_t hash) const { return hash & (buckets_ - 1); }
  uint64_t next_bucket(uint64_t bucket) const { return (bucket + 1) & (buckets_ - 1); }
  // Whether one more key in this lane would fill it past three quarters.
  bool full_for(unsigned lane) const { return (filled_[lane] + 1) * 4 > buckets_ * 3; }
  void count(unsigned lane) { ++filled_[lane]; }
  void reset(uint64_t buckets) {
    buckets_ = buckets;
    filled_.fill(0);
  }

 private:
  uint64_t buckets_ = 0;
  std::array<uint64_t, kLanes> filled_{};
};

// Plan cells, each with one 64-bit value (the by-density index's list head). The cells live
// in the slots themselves, so a slot number is valid until the table grows; generation()
// changes when it does.
class PlanCellTable {
 public:
  static constexpr uint64_t kNone = ~uint64_t{0};

  uint64_t size() const { return size_; }
  uint64_t generation() const { return generation_; }
  uint64_t& value(uint64_t slot) { return slots_[slot].value; }

  // The slot of the key, or kNone.
  uint64_t find(const PlanKey& k) const {
    if (size_ == 0) return kNone;
    const Home h = k.home();
    for (uint64_t b = index_.first_bucket(h.hash);; b = index_.next_bucket(b)) {
      const uint64_t s = index_.slot_of(b, h.lane);
      const Slot& slot = slots_[s];
      if (slot.value == kNone) return kNone;
      if (slot.key == k) return s;
    }
  }

  // Adds a key that is not in the table with a value other than kNone; its slot.
  uint64_t insert(const PlanKey& k, uint64_t value) {
    const Home h = k.home();
    if (index_.buckets() == 0 || index_.full_for(h.lane)) grow();
    ++size_;
    index_.count(h.lane);
    return place(k, h, value);
  }

  uint64_t bytes() const { return slots_.size() * sizeof(Slot); }

 private:
  struct Slot {
    PlanKey key;
    uint64_t value = kNone;  // kNone: the slot is free
  };

  uint64_t place(const PlanKey& k, const Home& h, uint64_t value) {
    for (uint64_t b = index_.first_bucket(h.hash);; b = index_.next_bucket(b)) {
      const uint64_t s = index_.slot_of(b, h.lane);
      if (slots_[s].value == kNone) {
        slots_[s] = Slot{k, value};
        return s;
      }
    }
  }

  void grow() {
    std::vector<Slot> old;
    old.swap(slots_);
    index_.reset(index_.buckets() == 0 ? 64 : index_.buckets() * 2);
    slots_.assign(index_.buckets() * kLanes, Slot{});
    for (const Slot& s : old) {
      if (s.value == kNone) continue;
      const Home h = s.key.home();
      index_.count(h.lane);
      place(s.key, h, s.value);
    }
    ++generation_;
  }

  std::vector<Slot> slots_;
  LaneIndex index_;
  uint64_t size_ = 0;
  uint64_t generation_ = 0;
};

// 3D cells whose entries (type Entry, with a member `key` of type CubeKey) live in blocks
// that never move: an entry's number stays valid as the table grows. A slot holds the entry's
// number plus one (0: free) in 32 bits, so that a 28-byte entry and its slots stay within 40
// bytes a cell; past 2^32 - 2 entries the slots widen to 64 bits. The key asked last is
// answered without probing.
template <class Entry>
class CubeCellTable {
 public:
  static constexpr uint64_t kNone = ~uint64_t{0};

  uint64_t size() const { return entries_.size(); }
  Entry& operator[](uint64_t n) { return entries_[n]; }
  const Entry& operator[](uint64_t n) const { return entries_[n]; }

  // The entry number of the key, or kNone.
  uint64_t find(const CubeKey& k) {
    if (last_ != kNone && last_key_ == k) return last_;
    if (entries_.size() == 0) return kNone;
    const Home h = k.home();
    for (uint64_t b = index_.first_bucket(h.hash);; b = index_.next_bucket(b)) {
      const uint64_t v = slot(index_.slot_of(b, h.lane));
      if (v == 0) return kNone;
      if (entries_[v - 1].key == k) {
        last_key_ = k;
        return last_ = v - 1;
      }
    }
  }

  // Adds an entry whose key is not in the table; its number.
  uint64_t insert(const Entry& e) {
    const Home h = e.key.home();
    const bool full = index_.buckets() == 0 || index_.full_for(h.lane);
    const bool widen = wide_.empty() && entries_.size() + 1 >= kNarrowLimit;
    if (full || widen) grow(full, widen);
    const uint64_t n = entries_.push(e);
    index_.count(h.lane);
    place(h, n + 1);
    last_key_ = e.key;
    return last_ = n;
  }

  // Bytes held: the entry blocks and the slots.
  uint64_t bytes() const {
    return entries_.bytes() + narrow_.size() * sizeof(uint32_t) + wide_.size() * sizeof(uint64_t);
  }

 private:
  static constexpr uint64_t kNarrowLimit = 0xFFFFFFFFull;

  uint64_t slot(uint64_t s) const { return wide_.empty() ? narrow_[s] : wide_[s]; }

  void place(const Home& h, uint64_t v) {
    for (uint64_t b = index_.first_bucket(h.hash);; b = index_.next_bucket(b)) {
      const uint64_t s = index_.slot_of(b, h.lane);
      if (slot(s) != 0) continue;
      if (wide_.empty()) {
        narrow_[s] = static_cast<uint32_t>(v);
      } else {
        wide_[s] = v;
      }
      return;
    }
  }

  // More buckets, or wider slots, or both.
  void grow(bool more, bool widen) {
    const uint64_t buckets = index_.buckets();
    index_.reset(buckets == 0 ? 64 : more ? buckets * 2 : buckets);
    if (widen || !wide_.empty()) {
      narrow_ = {};
      wide_.assign(index_.buckets() * kLanes, 0);
    } else {
      narrow_.assign(index_.buckets() * kLanes, 0);
    }
    for (uint64_t n = 0; n < entries_.size(); ++n) {
      const Home h = entries_[n].key.home();
      index_.count(h.lane);
      place(h, n + 1);
    }
  }

  BlockArena<Entry> entries_;
  std::vector<uint32_t> narrow_;
  std::vector<uint64_t> wide_;
  LaneIndex index_;
  uint64_t last_ = kNone;
  CubeKey last_key_{};
};

}  // namespace ferlo::thin
