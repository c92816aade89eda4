/*
 * Converts COPC hierarchy entries and the info record between bytes and structs, and reads the
 * whole hierarchy of a file into one list sorted by key. Reading starts from a fixed-size
 * prologue, whose marks are checked before its info record is used to find the root page. From
 * there a walk follows child pages through a stack, checking sizes, offsets and duplicates as it
 * goes, and the first error ends it. The parse functions check nothing themselves; the walk does
 * that for the entries it reads.
 */
#include "copc/hierarchy.hpp"

#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <utility>

#include "base/bytes.hpp"
#include "base/files.hpp"
#include "base/text.hpp"

namespace ferlo {

std::string key_text(const VoxelKey& k) {
  return format("Key {{ level: {}, x: {}, y: {}, z: {} }}", k.level, k.x, k.y, k.z);
}

// Needs 32 readable bytes at p. Size and count are read as signed, because a count of -1 has a
// meaning of its own and a negative size has to be recognisable as damage.
Entry parse_entry(const uint8_t* p) {
  Entry e;
  e.key = {load_le<int32_t>(p), load_le<int32_t>(p + 4), load_le<int32_t>(p + 8),
           load_le<int32_t>(p + 12)};
  e.offset = load_le<uint64_t>(p + 16);
  e.byte_size = load_le<int32_t>(p + 24);
  e.point_count = load_le<int32_t>(p + 28);
  return e;
}

// The mirror of parse_entry: the byte positions in the two must change together, or written pages
// will not read back.
void store_entry(const Entry& e, uint8_t* p) {
  store_le<int32_t>(p, e.key.level);
  store_le<int32_t>(p + 4, e.key.x);
  store_le<int32_t>(p + 8, e.key.y);
  store_le<int32_t>(p + 12, e.key.z);
  store_le<uint64_t>(p + 16, e.offset);
  store_le<int32_t>(p + 24, e.byte_size);
  store_le<int32_t>(p + 28, e.point_count);
}

// Entries are stored back to back in the order given, with no header or padding, so 3 entries make
// 96 bytes and none make an empty page.
std::vector<uint8_t> hierarchy_page_bytes(const std::vector<Entry>& entries) {
  std::vector<uint8_t> page(entries.size() * kEntryBytes);
  for (size_t i = 0; i < entries.size(); ++i)
    store_entry(entries[i], page.data() + i * kEntryBytes);
  return page;
}

// Reads nine 8-byte values, 72 bytes in all, and leaves the reserved rest of the record unread.
CopcInfo parse_copc_info(const uint8_t* p) {
  CopcInfo info;
  for (size_t a = 0; a < 3; ++a) info.centre[a] = load_le<double>(p + 8 * a);
  info.half_size = load_le<double>(p + 24);
  info.spacing = load_le<double>(p + 32);
  info.root_page_offset = load_le<uint64_t>(p + 40);
  info.root_page_size = load_le<uint64_t>(p + 48);
  info.gps_time_min = load_le<double>(p + 56);
  info.gps_time_max = load_le<double>(p + 64);
  return info;
}

std::vector<uint8_t> copc_info_bytes(const CopcInfo& info) {
  std::vector<uint8_t> out;
  out.reserve(kCopcInfoBytes);
  ByteWriter w(out);
  for (double c : info.centre) w.put<double>(c);
  w.put<double>(info.half_size);
  w.put<double>(info.spacing);
  w.put<uint64_t>(info.root_page_offset);
  w.put<uint64_t>(info.root_page_size);
  w.put<double>(info.gps_time_min);
  w.put<double>(info.gps_time_max);
  out.resize(kCopcInfoBytes, 0);  // 11 reserved u64, all zero
  return out;
}

namespace {

// Where a page lies in the file, as its parent claims it; read_page checks the claim.
struct PageRef {
  uint64_t offset = 0;
  uint64_t size = 0;
};

// Walks the pages of one file; owns nothing beyond the call.
class HierarchyWalk {
 public:
  // Keeps a view of the path and a reference to the file, so both must outlive the walk.
  HierarchyWalk(std::string_view path, const InFile& file) : path_(path), file_(file) {}

  // Meant to be called once per object, since the collected nodes are moved out at the end. Pages
  // wait on an explicit stack instead of being read by recursion, so a long chain of child pages
  // cannot exhaust the call stack.
  Result<std::vector<Entry>> run(PageRef root) {
    stack_.push_back(root);
    size_t pages_read = 0;
    while (!stack_.empty()) {
      const PageRef page = stack_.back();
      stack_.pop_back();
      // Tested before the read: exactly kMaxHierarchyPages pages may be read, and one more waiting
      // is an error.
      if (pages_read == kMaxHierarchyPages) {
        return make_error(format("{}: the hierarchy has too many pages", path_));
      }
      ++pages_read;
      FERLO_TRY(read_page(page));
    }
    // The stack takes the last child page first, so the order of collection follows the file's
    // layout. Sorting by key makes the result independent of it.
    std::sort(nodes_.begin(), nodes_.end(),
              [](const Entry& a, const Entry& b) { return a.key < b.key; });
    return std::move(nodes_);
  }

 private:
  Status read_page(PageRef page) {
    if (page.size % kEntryBytes != 0) {
      return make_error(
          format("{}: a hierarchy page is {} bytes, not a whole number of 32-byte entries", path_,
                 page.size));
    }
    FERLO_TRY(check_in_file(page));
    // Remembered by offset and for the whole walk, so a page that names itself or an ancestor ends
    // in an error instead of a loop.
    if (!visited_.insert(page.offset).second) {
      return make_error(
          format("{}: the hierarchy names the page at offset {} twice", path_, page.offset));
    }
    // One buffer serves all pages. That works because take_entry only puts a child page on the
    // stack and does not read it, so the bytes being parsed in this loop are not overwritten.
    buffer_.resize(static_cast<size_t>(page.size));
    Status st = file_.read_at(page.offset, buffer_.data(), buffer_.size());
    if (!st) return make_error(format("{}: {}", path_, st.error()));
    for (size_t at = 0; at < buffer_.size(); at += kEntryBytes) {
      FERLO_TRY(take_entry(parse_entry(buffer_.data() + at)));
    }
    return ok_status();
  }

  // Checked before anything is allocated or read, so a damaged size cannot ask for more
  // memory than the file holds.
  Status check_in_file(PageRef page) const {
    const uint64_t len = file_.size();
    // Compares against the room left after the offset instead of adding offset and size, a sum
    // that could wrap around 64 bits. In a file of 1000 bytes, 200 bytes at offset 900 fail
    // because only 100 remain.
    if (page.offset > len || page.size > len - page.offset) {
      return make_error(format(
          "{}: a hierarchy page of {} bytes at offset {} runs past the end of the file ({} bytes)",
          path_, page.size, page.offset, len));
    }
    return ok_status();
  }

  Status take_entry(const Entry& e) {
    // Comes first because the size is cast to unsigned further on, where -1 would turn into an
    // enormous number.
    if (e.byte_size < 0) {
      return make_error(format(
          "{}: the hierarchy entry of {} gives a size of {} bytes; a size cannot be negative",
          path_, key_text(e.key), e.byte_size));
    }
    if (e.point_count < -1) {
      return make_error(
          format("{}: the hierarchy entry of {} gives {} points; a node holds 0 or "
                 "more, and -1 marks a child page",
                 path_, key_text(e.key), e.point_count));
    }
    // A pointer to a child page is not a node: its key stays out of keys_, so the child page can
    // list that same key as a node without being taken for a duplicate.
    if (e.point_count == -1) {
      stack_.push_back({e.offset, static_cast<uint64_t>(e.byte_size)});
      return ok_status();
    }
    // A node without points has no chunk to read, so its offset and size pass unchecked into the
    // result.
    if (e.point_count > 0) FERLO_TRY(check_chunk_in_file(e));
    // The set covers all pages, so a key repeated on a different page is found too.
    if (!keys_.insert(e.key).second) {
      return make_error(format("{}: the hierarchy lists {} twice", path_, key_text(e.key)));
    }
    nodes_.push_back(e);
    return ok_status();
  }

  Status check_chunk_in_file(const Entry& e) const {
    const uint64_t len = file_.size();
    const uint64_t size = static_cast<uint64_t>(e.byte_size);
    if (e.offset > len || size > len - e.offset) {
      return make_error(format(
          "{}: the chunk of {} ({} bytes at offset {}) runs past the end of the file ({} bytes)",
          path_, key_text(e.key), size, e.offset, len));
    }
    return ok_status();
  }

  std::string_view path_;
  const InFile& file_;
  std::vector<PageRef> stack_;
  std::vector<Entry> nodes_;
  std::unordered_set<VoxelKey, VoxelKeyHash> keys_;
  std::unordered_set<uint64_t> visited_;
  std::vector<uint8_t> buffer_;
};

// Expects the full prologue, as it reads up to byte 394. The record's header starts at 375 with
// two reserved bytes, then come 16 bytes of user id at 377 and the record id at 393. The LAS
// signature is tested first, so a file of another kind gets the plainer message.
Status check_prologue(std::string_view path, const uint8_t* p) {
  if (std::memcmp(p, "LASF", 4) != 0) return make_error(format("{} is not a LAS file", path));
  if (std::memcmp(p + 377, "copc", 4) != 0) {
    return make_error(format(
        "{} has no COPC info record at offset 375; it is an ordinary LAS or LAZ file", path));
  }
  const uint16_t record_id = load_le<uint16_t>(p + 393);
  if (record_id != 1) {
    return make_error(format("{} declares COPC record id {}, not 1", path, record_id));
  }
  return ok_status();
}

}  // namespace

Result<CopcHierarchy> read_copc_hierarchy(std::string_view path) {
  auto file = InFile::open(path);
  if (!file) return make_error(format("{}: {}", path, file.error()));
  uint8_t prologue[kCopcPrologueBytes];
  // Reads the whole prologue at once, so a file too short to hold it fails here, before any field
  // is looked at.
  Status st = file->read(prologue, sizeof prologue);
  if (!st) return make_error(format("{}: {}", path, st.error()));
  FERLO_TRY(check_prologue(path, prologue));

  const CopcInfo info = parse_copc_info(prologue + kCopcInfoOffset);
  CopcHierarchy h;
  h.centre = info.centre;
  h.half_size = info.half_size;
  h.spacing = info.spacing;
  h.gps_time_min = info.gps_time_min;
  h.gps_time_max = info.gps_time_max;
  h.point_count = load_le<uint64_t>(prologue + 247);
  h.offset_to_point_data = load_le<uint32_t>(prologue + 96);
  h.point_record_length = load_le<uint16_t>(prologue + 105);
  // The top two bits of the format byte can carry LAZ's compression mark, so they are masked off:
  // 0x87 gives format 7.
  h.point_format = static_cast<uint8_t>(prologue[104] & 0x3F);

  HierarchyWalk walk(path, *file);
  FERLO_ASSIGN(h.entries, walk.run({info.root_page_offset, info.root_page_size}));
  return h;
}

// A quick test that answers false for a file that cannot be opened, is too short or fails to read.
// It does not look at the record id or the hierarchy, so read_copc_hierarchy may still refuse a
// file that passes.
bool has_copc_mark(std::string_view path) {
  auto file = InFile::open(path);
  if (!file) return false;
  // Just enough to reach the end of the mark: 377 + 4 bytes.
  uint8_t head[381];
  if (file->size() < sizeof head || !file->read(head, sizeof head)) return false;
  return std::memcmp(head, "LASF", 4) == 0 && std::memcmp(head + 377, "copc", 4) == 0;
}

}  // namespace ferlo
