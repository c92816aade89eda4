/*
 * Turns a COPC file into one shared, read-only source and judges its hierarchy entries. Opening
 * gathers the hierarchy, fixed header fields and the parsed LASzip record, and fails before a
 * source exists when one of these cannot be read. It does not run check_node_entry, so a bad entry
 * can sit in the finished source until a caller asks about it. The largest-node search relies on
 * that check, while the count of unplaced entries only follows keys through by_key.
 */
#include "copcview/copc_source.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

#include "base/bytes.hpp"
#include "base/files.hpp"
#include "base/text.hpp"
#include "lasio/reader.hpp"

namespace ferlo::copcview {
namespace {

constexpr size_t kHeaderBytes = 375;
constexpr size_t kVlrHeaderBytes = 54;
constexpr char kLaszipUser[] = "laszip encoded";

// The payload of the first LASzip VLR, or nothing when the file has none.
Result<std::optional<std::vector<uint8_t>>> first_laszip_payload(InFile& file,
                                                                 std::string_view path,
                                                                 uint32_t vlr_count) {
  // Each step skips one VLR header and its data: a first VLR with 160 data bytes puts the next
  // header at 375 + 54 + 160 = 589.
  uint64_t at = kHeaderBytes;
  for (uint32_t i = 0; i < vlr_count; ++i) {
    uint8_t head[kVlrHeaderBytes];
    Status st = file.read_at(at, head, sizeof head);
    if (!st) return make_error(format("{}: {}", path, st.error()));
    const uint16_t id = load_le<uint16_t>(head + 18);
    const uint16_t length = load_le<uint16_t>(head + 20);
    // The length leaves out the literal's closing zero, so a user id that goes on after these 14
    // characters still matches.
    if (id == laz::kLaszipRecordId &&
        std::memcmp(head + 2, kLaszipUser, sizeof kLaszipUser - 1) == 0) {
      std::vector<uint8_t> payload(length);
      st = file.read_at(at + kVlrHeaderBytes, payload.data(), payload.size());
      if (!st) return make_error(format("{}: {}", path, st.error()));
      return std::optional<std::vector<uint8_t>>(std::move(payload));
    }
    at += kVlrHeaderBytes + length;
  }
  // Having no such VLR is a success with an empty optional, which keeps it apart from a failed
  // read; the caller words that refusal itself.
  return std::optional<std::vector<uint8_t>>();
}

}  // namespace

Result<SharedSource> open_copc_source(std::string_view path) {
  FERLO_ASSIGN(CopcHierarchy h, read_copc_hierarchy(path));
  auto file = InFile::open(path);
  if (!file) return make_error(format("{}: {}", path, file.error()));
  uint8_t header[kHeaderBytes];
  Status st = file->read_at(0, header, sizeof header);
  if (!st) return make_error(format("{}: {}", path, st.error()));
  FERLO_ASSIGN(auto payload, first_laszip_payload(*file, path, load_le<uint32_t>(header + 100)));
  if (!payload) return make_error(format("{} has no laszip record", path));
  auto record = laz::parse_laszip_record(payload->data(), payload->size());
  if (!record) return make_error(format("laszip record: {}", record.error()));
  // Checked once here, so that no node of the file is decoded with a record that does not fit.
  st = laz::check_laszip_record(*record, h.point_format, h.point_record_length);
  if (!st) return make_error(format("laszip record: {}", st.error()));

  auto s = std::make_shared<CopcSource>();
  s->path = std::string(path);
  s->centre = h.centre;
  s->half_size = h.half_size;
  s->spacing = h.spacing;
  s->point_count = h.point_count;
  s->record_length = h.point_record_length;
  s->point_format = h.point_format;
  // Three doubles in a row for each: the scales start at bytes 131, 139 and 147, the offsets at
  // 155, 163 and 171.
  for (size_t a = 0; a < 3; ++a) {
    s->scale[a] = load_le<double>(header + 131 + 8 * a);
    s->offset[a] = load_le<double>(header + 155 + 8 * a);
  }
  // Max and min of X, Y and Z follow one another from byte 179.
  for (size_t a = 0; a < 3; ++a) {
    // The stride is 16 because each axis stores its max and then its min: for Z that is bytes 211
    // and 219. The centre is taken off to give view coordinates.
    s->bounds_hi[a] = load_le<double>(header + 179 + 16 * a) - h.centre[a];
    s->bounds_lo[a] = load_le<double>(header + 187 + 16 * a) - h.centre[a];
  }
  s->z_max = s->bounds_hi[2];
  s->z_min = s->bounds_lo[2];
  s->has_rgb = h.point_format == 7 || h.point_format == 8;
  s->laszip = std::move(record).value();
  // A header whose records cannot be read leaves the units at metres, as the view always took
  // them; the points are no less viewable.
  if (const Result<LasHeader> full = read_las_header(path)) s->units = declared_cloud_units(*full);
  s->by_key.reserve(h.entries.size());
  // emplace keeps the first entry of a key, so a repeated key would stay in the entry list but
  // have only one place in the map. The map must be filled before the list is moved away below.
  for (const Entry& e : h.entries) s->by_key.emplace(e.key, e);
  s->entries = std::move(h.entries);
  return SharedSource(std::move(s));
}

// The tests build on one another: the level is checked first because the shift that follows is
// only defined for a small, non-negative count.
Status check_node_entry(const CopcSource& source, const Entry& e) {
  const VoxelKey& k = e.key;
  if (k.level < 0 || k.level > kDeepestLevel) {
    return make_error(format("reading {}: no key addresses a node of level {} (levels 0 to {})",
                             key_text(k), k.level, kDeepestLevel));
  }
  // Level 2 has 4 nodes a side, so coordinates 0 to 3 pass. At level 31 the side is 2^31, which an
  // int32_t cannot hold, hence the 64-bit type; there only negative coordinates can fail.
  const int64_t side = int64_t{1} << k.level;
  const auto outside = [side](int32_t c) { return c < 0 || c >= side; };
  if (outside(k.x) || outside(k.y) || outside(k.z)) {
    return make_error(
        format("reading {}: the key lies outside the octree, whose level {} runs "
               "from 0 to {} on each axis",
               key_text(k), k.level, side - 1));
  }
  // Clamped before the cast, since -1 turned into an unsigned 64-bit number would be enormous. A
  // negative count therefore passes the tests below as 0.
  const uint64_t points = static_cast<uint64_t>(std::max(e.point_count, 0));
  const uint64_t bytes = static_cast<uint64_t>(std::max(e.byte_size, 0));
  if (points > source.point_count) {
    return make_error(
        format("reading {}: its entry gives {} points, more than the {} of the "
               "whole file",
               key_text(k), points, source.point_count));
  }
  if (!laz::chunk_claim_plausible(points, bytes)) {
    return make_error(format("reading {}: a chunk of {} bytes cannot hold {} points", key_text(k),
                             bytes, points));
  }
  return ok_status();
}

uint64_t largest_node_points(const CopcSource& source) {
  int32_t most = 0;
  for (const Entry& e : source.entries) {
    // The cheap comparison comes first, so only an entry that would raise the maximum is checked.
    // With counts 5, 9 and 7, where the 9 is refused, the result is 7.
    if (e.point_count > most && check_node_entry(source, e)) most = e.point_count;
  }
  return static_cast<uint64_t>(most);
}

// Starts with every entry counted as unplaced and takes off each one the walk reaches. Reaching
// depends on keys alone, so an entry that check_node_entry refuses still counts as placed.
UnplacedEntries unplaced_entries(const CopcSource& source) {
  UnplacedEntries left;
  for (const Entry& e : source.entries) {
    ++left.nodes;
    left.points += static_cast<uint64_t>(std::max(e.point_count, 0));
  }
  const auto root = source.by_key.find(VoxelKey{0, 0, 0, 0});
  if (root == source.by_key.end()) return left;
  // Breadth first from the root, as the viewer's octree is built; below the deepest level no
  // key can name a child, so none is looked for.
  std::vector<const Entry*> reached{&root->second};
  // The list is both queue and record of the walk and grows while it runs, so it is indexed afresh
  // each time. A key has just one parent, so no entry is reached twice and the subtractions cannot
  // go below zero.
  for (size_t at = 0; at < reached.size(); ++at) {
    // This refers to the entry inside the map, not to the list's element, so it stays valid when
    // push_back moves the list.
    const Entry& e = *reached[at];
    --left.nodes;
    left.points -= static_cast<uint64_t>(std::max(e.point_count, 0));
    const VoxelKey& k = e.key;
    // Stopping here also keeps the doubling below within 32 bits: from level 30 the largest child
    // coordinate is 2^31 - 1.
    if (k.level >= kDeepestLevel) continue;
    for (int slot = 0; slot < 8; ++slot) {
      // The slot's bits pick the upper half on x (4), y (2) and z (1). Slot 5 of a node at x 0, y
      // 1, z 0 is the child at x 1, y 2, z 1.
      const VoxelKey child{k.level + 1, 2 * k.x + (slot >> 2), 2 * k.y + ((slot >> 1) & 1),
                           2 * k.z + (slot & 1)};
      const auto found = source.by_key.find(child);
      if (found != source.by_key.end()) reached.push_back(&found->second);
    }
  }
  return left;
}

}  // namespace ferlo::copcview
