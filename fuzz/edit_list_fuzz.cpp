// Feeds arbitrary bytes to the edit-list reader as a whole file. The cloud's stamp is taken
// from the input itself (where it has one) so that most inputs get past the identity check
// into the nodes and runs; a second read with another stamp must be refused.
//
// A list that reads must be canonical (no empty node, runs disjoint, ascending, never
// empty, no two touching with equal edits), count what its runs hold, write back to bytes
// that read as the same list and write the same bytes again, and land on a node's records
// without touching anything outside them. The file is also read from disk through a memory
// file, the way the programs read it.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "edits/edit_file.hpp"
#include "edits/edits.hpp"

namespace {

using namespace ferlo;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "edit list fuzz: %s\n", what);
  std::abort();
}

void check_canonical(const EditList& list) {
  for (const auto& entry : list.nodes) {
    const NodeEdits& node = entry.second;
    if (node.empty()) fail("a node without edits was kept");
    bool have = false;
    EditRun prev;
    uint64_t points = 0;
    node.for_each_run([&](const EditRun& r) {
      if (r.end <= r.first) fail("an empty run");
      if (r.edit.empty()) fail("a run of the empty edit");
      if (have && prev.end > r.first) fail("runs overlap or are out of order");
      if (have && prev.end == r.first && prev.edit == r.edit) fail("touching runs with one edit");
      if (!node.find(r.first) || !(*node.find(r.first) == r.edit)) fail("lookup disagrees");
      points += r.size();
      prev = r;
      have = true;
    });
    if (points != node.point_count()) fail("the point count disagrees with the runs");
  }
}

// The node's edits on 64 records of a legacy and an extended format: nothing outside the
// records changes, and a refusal leaves the caller a well-formed text.
void apply_to_records(const EditList& list) {
  constexpr size_t kPoints = 64;
  for (uint8_t format : {1, 7}) {
    const uint16_t len = format == 1 ? 28 : 36;
    std::vector<uint8_t> buf(kPoints * len + 16, 0x5A);
    for (const auto& [key, node] : list.nodes) {
      std::vector<uint8_t> recs(buf.begin(), buf.begin() + kPoints * len);
      Status st = apply_node_edits(recs, len, format, key, node);
      if (!st.ok() && st.error().empty()) fail("an empty refusal");
      if (recs.size() != kPoints * len) fail("the records changed size");
    }
  }
}

void read_from_disk(const uint8_t* data, size_t size, uint64_t stamp_size, uint64_t stamp_time,
                    const Result<EditList>& parsed) {
  static const int fd = ::memfd_create("edits", 0);
  if (fd < 0 || size > (1u << 20)) return;
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return;
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  // A cloud of every point: the size limit, which the parse from memory does not apply, never
  // comes into the comparison.
  auto loaded = load_edit_list(path, stamp_size, stamp_time, UINT64_MAX);
  if (loaded.ok() != parsed.ok()) fail("reading from disk and from memory disagree");
  if (loaded.ok() && !(*loaded == *parsed)) fail("the list from disk differs");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint64_t stamp_size = 0, stamp_time = 0;
  if (size >= 28) {
    stamp_size = load_le<uint64_t>(data + 12);
    stamp_time = load_le<uint64_t>(data + 20);
  }
  auto parsed = parse_edit_list(data, size, "fuzz.ferlo-edits", stamp_size, stamp_time);
  if (!parsed.ok() && parsed.error().rfind("fuzz.ferlo-edits ", 0) != 0) {
    fail("a refusal that does not name the list");
  }
  // Any other stamp is refused, nodes or not.
  auto other = parse_edit_list(data, size, "fuzz.ferlo-edits", stamp_size + 1, stamp_time);
  if (other.ok()) fail("a list read under another stamp");
  read_from_disk(data, size, stamp_size, stamp_time, parsed);
  if (!parsed.ok()) return 0;

  const EditList& list = *parsed;
  check_canonical(list);
  const EditCounts c = count_edits(list);
  if (c.deleted > c.points || c.reclassified > c.points) fail("counts beyond the points");
  const std::vector<uint8_t> bytes = edit_list_bytes(list, stamp_size, stamp_time);
  auto again = parse_edit_list(bytes.data(), bytes.size(), "again", stamp_size, stamp_time);
  if (!again.ok()) fail("a written list does not read");
  if (!(*again == list)) fail("a written list reads as another");
  if (edit_list_bytes(*again, stamp_size, stamp_time) != bytes) fail("writing is not stable");
  // A run read adds at most two runs to a node, so a list never grows past twice its file:
  // the bound on the reader's memory, seen from its output.
  if (bytes.size() > 2 * size + kEditListHeaderBytes) fail("the list grew past twice its file");
  apply_to_records(list);
  return 0;
}
