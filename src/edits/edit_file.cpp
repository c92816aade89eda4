#include "edits/edit_file.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <new>

#include "base/bytes.hpp"
#include "base/files.hpp"
#include "base/text.hpp"
#include "laz/laz.hpp"

namespace ferlo {
namespace {

constexpr char kMagic[8] = {'F', 'E', 'R', 'L', 'O', 'E', 'D', 'T'};
constexpr size_t kNodeHeadBytes = 20;
constexpr size_t kRunBytes = 11;
constexpr uint16_t kClassUnchanged = 0xFFFF;
constexpr uint8_t kDeletionUnchanged = 0;
constexpr uint8_t kDeletionRestore = 1;
constexpr uint8_t kDeletionDelete = 2;

Error not_an_edit_list(std::string_view path) {
  return make_error(format("{} is not a Ferlo edit list", path));
}

// Takes fixed-size values from the front of the file's bytes; running short is the one
// failure, reported by the caller as "not an edit list".
class Cursor {
 public:
  Cursor(const uint8_t* data, size_t length) : p_(data), left_(length) {}
  size_t left() const { return left_; }
  template <class T>
  bool take(T& out) {
    if (left_ < sizeof(T)) return false;
    out = load_le<T>(p_);
    p_ += sizeof(T);
    left_ -= sizeof(T);
    return true;
  }
  bool take_bytes(uint8_t* out, size_t n) {
    if (left_ < n) return false;
    std::memcpy(out, p_, n);
    p_ += n;
    left_ -= n;
    return true;
  }

 private:
  const uint8_t* p_;
  size_t left_;
};

// Magic, version and the cloud's stamp, in that order, so that a list for another cloud is
// refused before any node is read.
Status check_header(Cursor& c, std::string_view path, uint64_t size, uint64_t modified) {
  uint8_t magic[8];
  if (!c.take_bytes(magic, sizeof magic) || std::memcmp(magic, kMagic, sizeof magic) != 0) {
    return not_an_edit_list(path);
  }
  uint32_t version = 0;
  if (!c.take(version)) return not_an_edit_list(path);
  if (version != kEditListVersion) {
    return make_error(
        format("{} is edit list version {}; this reads {}", path, version, kEditListVersion));
  }
  uint64_t stored_size = 0, stored_modified = 0;
  if (!c.take(stored_size) || !c.take(stored_modified)) return not_an_edit_list(path);
  if (stored_size != size || stored_modified != modified) {
    return make_error(format(
        "{} was made for a different version of the point cloud (it was {} bytes, saved at {}; "
        "the file is now {} bytes, saved at {}).\nIts edits name points by position, and would "
        "land on the wrong ones.",
        path, stored_size, utc_time_text(static_cast<int64_t>(stored_modified)), size,
        utc_time_text(static_cast<int64_t>(modified))));
  }
  return ok_status();
}

PointEdit run_edit(uint16_t class_word, uint8_t deletion) {
  PointEdit e;
  // Only the low byte is the class; writers leave the high byte 0.
  if (class_word != kClassUnchanged) e.class_ = static_cast<uint8_t>(class_word & 0xFF);
  if (deletion != kDeletionUnchanged) e.deleted = deletion != kDeletionRestore;
  return e;
}

// The nodes being read: a node may come back in a later record, whose runs apply after its
// earlier ones.
using NodeBuilders = std::map<VoxelKey, NodeEditsBuilder>;

// One node record: its key, its runs, each applied in file order.
Status read_node(Cursor& c, NodeBuilders& nodes, std::string_view path) {
  if (c.left() < kNodeHeadBytes) return not_an_edit_list(path);
  VoxelKey key;
  uint32_t runs = 0;
  (void)(c.take(key.level) && c.take(key.x) && c.take(key.y) && c.take(key.z) && c.take(runs));
  // Refused before any run is applied: the runs the node declares must all be there.
  if (runs > c.left() / kRunBytes) return not_an_edit_list(path);
  if (runs == 0) return ok_status();
  NodeEditsBuilder& node = nodes[key];
  for (uint32_t r = 0; r < runs; ++r) {
    uint32_t first = 0, count = 0;
    uint16_t class_word = 0;
    uint8_t deletion = 0;
    (void)(c.take(first) && c.take(count) && c.take(class_word) && c.take(deletion));
    // A kind the format does not have is damage, not a deletion: applied, it would withhold
    // points that nobody deleted.
    if (deletion > kDeletionDelete) {
      return make_error(format(
          "{} is damaged: a run of node {} (points from {}) has the edit kind {}, which no edit "
          "list holds (0 leaves a point's state, 1 restores it, 2 deletes it)",
          path, key_text(key), first, deletion));
    }
    const uint64_t end = std::min<uint64_t>(uint64_t{first} + count, kEditIndexEnd);
    node.assign(first, static_cast<uint32_t>(end), run_edit(class_word, deletion));
  }
  return ok_status();
}

}  // namespace

Result<IdentityStamp> identity_stamp(std::string_view cloud) {
  FERLO_ASSIGN(FileMetadata m, file_metadata(cloud));
  return IdentityStamp{m.size,
                       m.modified_seconds < 0 ? 0 : static_cast<uint64_t>(m.modified_seconds)};
}

std::string default_edit_list_path(std::string_view cloud) {
  return std::string(cloud) + ".ferlo-edits";
}

std::string edit_list_temp_path(std::string_view list) {
  const std::string ext = path_extension(list);
  std::string stem(list);
  // The extension's dot goes with it; a name without one gets the new extension appended.
  if (!ext.empty()) stem.resize(stem.size() - ext.size() - 1);
  return stem + ".ferlo-edits.tmp";
}

Result<EditList> parse_edit_list(const uint8_t* data, size_t length, std::string_view path,
                                 uint64_t size, uint64_t modified) {
  Cursor c(data, length);
  FERLO_TRY(check_header(c, path, size, modified));
  uint32_t nodes = 0;
  if (!c.take(nodes)) return not_an_edit_list(path);
  NodeBuilders builders;
  for (uint32_t n = 0; n < nodes; ++n) FERLO_TRY(read_node(c, builders, path));
  // Bytes after the last node are not the list's.
  EditList list;
  for (auto& [key, builder] : builders) {
    NodeEdits node = std::move(builder).finish();
    if (!node.empty()) list.nodes.emplace_hint(list.nodes.end(), key, std::move(node));
  }
  return list;
}

uint64_t editable_points(const std::vector<Entry>& entries, uint64_t cloud_bytes) {
  constexpr uint64_t kMost = std::numeric_limits<uint64_t>::max();
  uint64_t points = 0;
  for (const Entry& e : entries) {
    if (e.point_count <= 0) continue;
    const auto n = static_cast<uint64_t>(e.point_count);
    if (e.byte_size < 0 || !laz::chunk_claim_plausible(n, static_cast<uint64_t>(e.byte_size)))
      continue;
    points = n > kMost - points ? kMost : points + n;
  }
  return std::min(points, laz::most_records_in_file(cloud_bytes));
}

uint64_t edit_list_byte_limit(uint64_t cloud_points) {
  constexpr uint64_t kPerPoint = kNodeHeadBytes + kRunBytes;
  const uint64_t most = std::numeric_limits<uint64_t>::max();
  if (cloud_points > (most - kEditListHeaderBytes) / kPerPoint) return most;
  return kEditListHeaderBytes + cloud_points * kPerPoint;
}

Result<EditList> load_edit_list(std::string_view path, uint64_t size, uint64_t modified,
                                uint64_t cloud_points) {
  auto file = InFile::open(path);
  if (!file) return make_error(format("{}: {}", path, file.error()));
  // By its size, before a byte is read: a list larger than any for this cloud (a sparse file of
  // gigabytes) would otherwise take the memory it names.
  const uint64_t limit = edit_list_byte_limit(cloud_points);
  if (file->size() > limit) {
    return make_error(
        format("{} is {} bytes, more than the {} that an edit list for the {} points of its cloud "
               "can hold, so it is not read",
               path, file->size(), limit, cloud_points));
  }
  // The header alone first: a file that is no list for this cloud is refused without
  // reading the rest of it, however large it is.
  std::vector<uint8_t> data(
      static_cast<size_t>(std::min<uint64_t>(file->size(), kEditListHeaderBytes)));
  Status st = file->read(data.data(), data.size());
  if (!st) return make_error(format("{}: {}", path, st.error()));
  Cursor head(data.data(), data.size());
  FERLO_TRY(check_header(head, path, size, modified));
  if (file->size() > std::numeric_limits<size_t>::max()) return not_an_edit_list(path);
  // Within the limit a list can still be larger than the memory there is: refused, not thrown.
  try {
    const size_t have = data.size();
    data.resize(static_cast<size_t>(file->size()));
    st = file->read(data.data() + have, data.size() - have);
    if (!st) return make_error(format("{}: {}", path, st.error()));
    return parse_edit_list(data.data(), data.size(), path, size, modified);
  } catch (const std::bad_alloc&) {
    return make_error(
        format("{} is {} bytes, more than fit in memory, so it is not read", path, file->size()));
  }
}

std::vector<uint8_t> edit_list_bytes(const EditList& list, uint64_t size, uint64_t modified) {
  size_t total = kEditListHeaderBytes;
  for (const auto& [key, node] : list.nodes) total += kNodeHeadBytes + kRunBytes * node.run_count();
  std::vector<uint8_t> out;
  out.reserve(total);
  ByteWriter w(out);
  w.put<uint64_t>(load_le<uint64_t>(reinterpret_cast<const uint8_t*>(kMagic)));
  w.put<uint32_t>(kEditListVersion);
  w.put<uint64_t>(size);
  w.put<uint64_t>(modified);
  w.put<uint32_t>(static_cast<uint32_t>(list.nodes.size()));
  for (const auto& [key, node] : list.nodes) {
    w.put<int32_t>(key.level);
    w.put<int32_t>(key.x);
    w.put<int32_t>(key.y);
    w.put<int32_t>(key.z);
    w.put<uint32_t>(static_cast<uint32_t>(node.run_count()));
    node.for_each_run([&](const EditRun& r) {
      w.put<uint32_t>(r.first);
      w.put<uint32_t>(static_cast<uint32_t>(r.size()));
      w.put<uint16_t>(r.edit.class_ ? uint16_t{*r.edit.class_} : kClassUnchanged);
      w.put<uint8_t>(!r.edit.deleted   ? kDeletionUnchanged
                     : *r.edit.deleted ? kDeletionDelete
                                       : kDeletionRestore);
    });
  }
  return out;
}

Status write_edit_list(const EditList& list, std::string_view path, uint64_t size,
                       uint64_t modified) {
  // A list's node count and a node's run count are u32 fields; no real list comes near.
  if (list.nodes.size() > std::numeric_limits<uint32_t>::max()) {
    return make_error(
        format("{}: {} edited nodes are more than an edit list can hold", path, list.nodes.size()));
  }
  for (const auto& [key, node] : list.nodes) {
    if (node.run_count() > std::numeric_limits<uint32_t>::max()) {
      return make_error(format("{}: node {} has more runs of edits than an edit list can hold",
                               path, key_text(key)));
    }
  }
  const std::vector<uint8_t> bytes = edit_list_bytes(list, size, modified);
  const std::string temp = edit_list_temp_path(path);
  // A temporary file left by a save that was cut short is stale: this save replaces it. A
  // folder there is named, which the exclusive create could only call "File exists".
  FERLO_TRY(clear_stale_temp(temp));
  auto out = OutFile::create_new(temp);
  if (!out) return make_error(format("{}: {}", temp, out.error()));
  Status st = out->write(bytes.data(), bytes.size());
  // On the disk before the rename, so that the name never points at a list still in flight.
  if (st) st = out->sync();
  if (st) st = out->close();
  if (!st) {
    remove_file_quietly(temp);
    return make_error(format("{}: {}", temp, st.error()));
  }
  st = rename_file(temp, path);
  if (!st) {
    remove_file_quietly(temp);
    return make_error(format("{}: {}", path, st.error()));
  }
  sync_folder_of(path);
  return ok_status();
}

}  // namespace ferlo
