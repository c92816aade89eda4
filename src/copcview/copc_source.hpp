// A COPC file opened for viewing: its hierarchy, the header facts that decoding a node needs
// and its LASzip record. Made once per open and never changed afterwards, so the viewer and
// every worker thread can read one shared copy.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.hpp"
#include "copc/hierarchy.hpp"
#include "laz/laz.hpp"
#include "vertical/declared.hpp"

namespace ferlo::copcview {

struct CopcSource {
  std::string path;
  std::vector<Entry> entries;  // ascending keys, as the hierarchy gives them
  std::unordered_map<VoxelKey, Entry, VoxelKeyHash> by_key;
  // The COPC info record: the centre is the origin of view coordinates.
  std::array<double, 3> centre{};
  double half_size = 0;  // the cloud's radius
  double spacing = 0;    // at the root
  uint64_t point_count = 0;
  uint16_t record_length = 0;
  uint8_t point_format = 0;
  std::array<double, 3> scale{1, 1, 1};
  std::array<double, 3> offset{};
  // The header's z bounds, relative to the centre.
  double z_min = 0;
  double z_max = 0;
  // The header's bounds of the points on every axis, relative to the centre: the octree's cube
  // may be much larger than the data (a flat site's cube is as tall as it is wide).
  std::array<double, 3> bounds_lo{};
  std::array<double, 3> bounds_hi{};
  bool has_rgb = false;  // point formats 7 and 8
  laz::LaszipRecord laszip;
  // What the file's CRS records say its figures are in, metres where they say nothing.
  CloudUnits units;
};

using SharedSource = std::shared_ptr<const CopcSource>;

// Reads the hierarchy (its refusals pass through unchanged, among them the one of an ordinary
// LAS or LAZ file), then the header and the first LASzip record of the VLRs, and the units its
// CRS records declare.
Result<SharedSource> open_copc_source(std::string_view path);

// The deepest level a key can address: its coordinates are signed 32-bit integers, which hold
// the 2^31 nodes a side of level 31 and no more.
inline constexpr int32_t kDeepestLevel = 31;

// Whether a hierarchy entry can be read as a node of this cloud: its key is one a key of its
// level can address, and it holds no more points than the whole file nor than its chunk's bytes
// can describe (laz::chunk_claim_plausible). Each reader asks before
// it takes room for the node, so a damaged entry fails alone, with a text naming it, and never
// asks for more memory than the cloud can fill. Texts begin "reading {key}: ".
Status check_node_entry(const CopcSource& source, const Entry& e);

// The largest point count of any node that check_node_entry accepts (a negative count counts
// as 0).
uint64_t largest_node_points(const CopcSource& source);

// The hierarchy entries that no chain of children from the root reaches: a key no level holds,
// one whose parent has no entry, and everything below them (all of them when there is no root).
// A walk of the octree from its root never meets them, so the viewer can draw none of them.
struct UnplacedEntries {
  uint64_t nodes = 0;
  uint64_t points = 0;  // their point counts, a negative one as 0
};
UnplacedEntries unplaced_entries(const CopcSource& source);

}  // namespace ferlo::copcview
