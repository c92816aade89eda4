// The COPC file layout shared by the writer and every reader: octree keys, hierarchy
// entries, the info record, and the hierarchy reader.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace ferlo {

// One octree node: the root is level 0; x, y, z run from 0 to 2^level - 1.
struct VoxelKey {
  int32_t level = 0;
  int32_t x = 0;
  int32_t y = 0;
  int32_t z = 0;

  // By level, then x, y, z: the order of every node list in files and reports.
  auto operator<=>(const VoxelKey&) const = default;
  bool operator==(const VoxelKey&) const = default;

  // (level - 1, x >> 1, y >> 1, z >> 1); the root has no parent (the caller checks).
  VoxelKey parent() const { return {level - 1, x >> 1, y >> 1, z >> 1}; }
};

struct VoxelKeyHash {
  size_t operator()(const VoxelKey& k) const noexcept {
    uint64_t h = static_cast<uint32_t>(k.level) * 0x9E3779B97F4A7C15ull;
    h ^= (static_cast<uint64_t>(static_cast<uint32_t>(k.x)) << 32 | static_cast<uint32_t>(k.y)) +
         0xBF58476D1CE4E5B9ull + (h << 6) + (h >> 2);
    h ^= static_cast<uint32_t>(k.z) * 0x94D049BB133111EBull + (h << 6) + (h >> 2);
    h ^= h >> 31;
    return static_cast<size_t>(h * 0xD6E8FEB86659FD93ull);
  }
};

// "Key { level: 2, x: 1, y: 3, z: 0 }", as messages name a node.
std::string key_text(const VoxelKey& k);

// One 32-byte hierarchy entry. A point count of -1 names a child hierarchy page (offset and
// byte size are the page's); otherwise the entry is a node and its LAZ chunk.
struct Entry {
  VoxelKey key;
  uint64_t offset = 0;
  int32_t byte_size = 0;
  int32_t point_count = 0;
  bool operator==(const Entry&) const = default;
};

inline constexpr size_t kEntryBytes = 32;
Entry parse_entry(const uint8_t* p);
void store_entry(const Entry& e, uint8_t* p);
// The entries as one hierarchy page.
std::vector<uint8_t> hierarchy_page_bytes(const std::vector<Entry>& entries);

// The 160-byte COPC info record.
struct CopcInfo {
  std::array<double, 3> centre{};
  double half_size = 0;
  double spacing = 0;
  uint64_t root_page_offset = 0;
  uint64_t root_page_size = 0;
  double gps_time_min = 0;
  double gps_time_max = 0;
  bool operator==(const CopcInfo&) const = default;
};

inline constexpr size_t kCopcInfoBytes = 160;
// Where the record's data sits: right after the 375-byte header and a 54-byte VLR header.
inline constexpr uint64_t kCopcInfoOffset = 429;
// The header, the info VLR's header and the info record.
inline constexpr size_t kCopcPrologueBytes = 589;

CopcInfo parse_copc_info(const uint8_t* p);
std::vector<uint8_t> copc_info_bytes(const CopcInfo& info);

// Every node of a COPC file, sorted by key, with the facts readers need from the header.
struct CopcHierarchy {
  std::vector<Entry> entries;  // nodes only (no child-page entries), ascending keys
  std::array<double, 3> centre{};
  double half_size = 0;
  double spacing = 0;
  double gps_time_min = 0;
  double gps_time_max = 0;
  uint64_t point_count = 0;
  uint32_t offset_to_point_data = 0;
  uint16_t point_record_length = 0;
  uint8_t point_format = 0;  // without the compression bits
};

// Reads the header, the info record and every hierarchy page; decompresses nothing.
// Every offset and size read from the file is checked against the file's length first.
Result<CopcHierarchy> read_copc_hierarchy(std::string_view path);

// Whether the file carries the mark of a COPC file: "LASF" at its start and "copc" at byte 377,
// the user id of its first record. A marked file whose hierarchy does not read is a damaged
// COPC file, not an ordinary LAS or LAZ file; a file that cannot be read has no mark.
bool has_copc_mark(std::string_view path);

// A hierarchy reader reads at most this many pages.
inline constexpr size_t kMaxHierarchyPages = 4095;

}  // namespace ferlo
