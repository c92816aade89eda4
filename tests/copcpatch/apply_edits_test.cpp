// Apply-edits on COPC files we wrote and on the real ones of the sample files: exactly the
// edits land, everything else is copied, and the copy is still a valid COPC file.
#include "copcpatch/apply_edits.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/bytes.hpp"
#include "base/pool.hpp"
#include "copc/fixtures.hpp"
#include "copc/index.hpp"
#include "copcpatch/patch_check.hpp"
#include "support/test_support.hpp"

namespace ferlo {
namespace {

// A COPC file of random points of a format, indexed with a small span so that it has many
// nodes of few points.
std::string small_copc(test::TempDir& dir, uint8_t format, uint16_t extra, uint64_t points,
                       uint32_t span = 8) {
  const LasHeader h = test::copc_fixture_header(format, 4, extra);
  const std::string las = dir.file("in" + std::to_string(format) + ".las");
  std::vector<uint8_t> records = test::random_records(h, points, format);
  // Classes and flags as a survey's are, mostly alike, so that edits change the size of the
  // chunks they land in (among random bytes a new class costs as much as the old one did).
  for (size_t i = 0; i < points; ++i) {
    uint8_t* r = records.data() + i * h.record_length;
    r[15] = i % 50 == 0 ? 0x04 : 0x00;
    r[16] = i % 7 == 0 ? 5 : 2;
  }
  test::write_point_file(las, h, records);
  const std::string copc = dir.file("in" + std::to_string(format) + ".copc.laz");
  auto r = index_to_copc(las, copc, {4.0, span});
  EXPECT_TRUE(r.ok()) << r.error();
  return copc;
}

// The report with its took line and sizes left out (they vary).
std::string report_counts(const std::string& report) {
  std::string out;
  size_t at = 0;
  while (at < report.size()) {
    const size_t nl = report.find('\n', at);
    const std::string line = report.substr(at, nl - at);
    if (line.rfind("  took", 0) != 0 && line.rfind("  size", 0) != 0) out += line + "\n";
    at = nl + 1;
  }
  return out;
}

// The file's bytes with its LASzip record emptied: moved behind the other VLRs with a length
// of 0, its bytes left as a gap before the point data, which stays where it was.
std::vector<uint8_t> with_empty_laszip_record(std::vector<uint8_t> bytes) {
  const uint16_t header_size = load_le<uint16_t>(bytes.data() + 94);
  const uint32_t count = load_le<uint32_t>(bytes.data() + 100);
  std::vector<uint8_t> others, laszip;
  size_t at = header_size;
  for (uint32_t i = 0; i < count; ++i) {
    const size_t size = 54 + load_le<uint16_t>(bytes.data() + at + 20);
    const bool is_laszip = load_le<uint16_t>(bytes.data() + at + 18) == 22204;
    std::vector<uint8_t>& to = is_laszip ? laszip : others;
    to.insert(to.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
              bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
    at += size;
  }
  EXPECT_FALSE(laszip.empty());
  std::vector<uint8_t> area = others;
  area.insert(area.end(), laszip.begin(), laszip.begin() + 54);
  store_le<uint16_t>(area.data() + others.size() + 20, 0);
  area.resize(at - header_size, 0);
  std::copy(area.begin(), area.end(), bytes.begin() + header_size);
  return bytes;
}

size_t nodes_with_points(const CopcHierarchy& h) {
  size_t n = 0;
  for (const Entry& e : h.entries) n += e.point_count > 0;
  return n;
}

TEST(ApplyEdits, EditsExactlyTheNamedPointsOfFilesWeWrite) {
  test::TempDir dir;
  for (uint8_t format : {6, 7, 8}) {
    SCOPED_TRACE(int(format));
    const std::string in = small_copc(dir, format, format == 8 ? 3 : 0, 60000);
    auto h = read_copc_hierarchy(in);
    ASSERT_TRUE(h.ok()) << h.error();
    ASSERT_GT(h->entries.size(), 50u);
    const EditList edits = test::random_edits(*h, format);
    const std::string out = dir.file("out" + std::to_string(format) + ".copc.laz");
    rebuild_pool_for_tests(8);
    auto r = apply_edits(in, edits, out);
    ASSERT_TRUE(r.ok()) << r.error();
    test::expect_edited_copy(in, out, edits);
    // The edits moved chunks: the copy's offsets are its own, not the input's.
    auto ho = read_copc_hierarchy(out);
    ASSERT_TRUE(ho.ok());
    size_t resized = 0;
    for (size_t i = 0; i < ho->entries.size(); ++i) {
      resized += ho->entries[i].byte_size != h->entries[i].byte_size;
    }
    EXPECT_GT(resized, edits.nodes.size() / 2);

    uint64_t rewritten = 0;
    for (const auto& [key, node] : edits.nodes) {
      for (const Entry& e : h->entries) rewritten += e.key == key ? e.point_count : 0;
    }
    const EditCounts c = count_edits(edits);
    EXPECT_EQ(report_counts(*r),
              "wrote " + out + "\n  edits           " + std::to_string(c.points) + " points (" +
                  std::to_string(c.deleted) + " withheld, " + std::to_string(c.reclassified) +
                  " reclassified)\n  rewritten       " + std::to_string(rewritten) + " points in " +
                  std::to_string(edits.nodes.size()) + " of " + std::to_string(h->entries.size()) +
                  " nodes (the rest copied as they were)\n");
    EXPECT_NE(r->find("\n  size            "), std::string::npos);
    EXPECT_EQ(r->substr(r->size() - 3), " s\n");

    // The same copy with one worker, and again: byte for byte.
    rebuild_pool_for_tests(1);
    const std::string again = dir.file("again" + std::to_string(format) + ".copc.laz");
    ASSERT_TRUE(apply_edits(in, edits, again).ok());
    EXPECT_EQ(test::read_file_bytes(again), test::read_file_bytes(out));
  }
  rebuild_pool_for_tests(0);
}

TEST(ApplyEdits, EditsTheRealCopcFiles) {
  FERLO_REQUIRE_SHARED_DATA();
  test::TempDir dir;
  for (const char* name :
       {"simple.copc.laz", "simple_with_page.copc.laz", "autzen_clip_native.copc.laz",
        "autzen.copc.laz", "ellipsoid.copc.laz"}) {
    SCOPED_TRACE(name);
    const std::string in = test::data_path(name);
    auto h = read_copc_hierarchy(in);
    ASSERT_TRUE(h.ok()) << h.error();
    EditList edits = test::random_edits(*h, 7);
    // Every file gets an edit in its root, whatever the draw.
    set_run_edit(edits, h->entries.front().key, 0, 5, {2, true});
    const std::string out = dir.file(std::string("edited-") + name);
    auto r = apply_edits(in, edits, out);
    ASSERT_TRUE(r.ok()) << r.error();
    test::expect_edited_copy(in, out, edits);
    EXPECT_NE(r->find(" of " + std::to_string(nodes_with_points(*h)) + " nodes"), std::string::npos)
        << *r;
  }
}

TEST(ApplyEdits, AnEmptyListCopiesEveryChunk) {
  FERLO_REQUIRE_SHARED_DATA();
  test::TempDir dir;
  const std::string in = test::data_path("simple_with_page.copc.laz");
  const std::string out = dir.file("copy.copc.laz");
  auto r = apply_edits(in, EditList{}, out);
  ASSERT_TRUE(r.ok()) << r.error();
  test::expect_edited_copy(in, out, EditList{});
  EXPECT_EQ(report_counts(*r), "wrote " + out +
                                   "\n  edits           0 points (0 withheld, 0 reclassified)\n"
                                   "  rewritten       0 points in 0 of 65 nodes (the rest copied "
                                   "as they were)\n");
}

// Groups of a few kilobytes: many groups, chunks straddling no group, a chunk larger than the
// bound alone in its group; the file is the same as with the one large group, and progress
// runs through the chunk bytes to their total.
TEST(ApplyEdits, ManyGroupsWriteTheSameFile) {
  test::TempDir dir;
  const std::string in = small_copc(dir, 7, 0, 60000);
  auto h = read_copc_hierarchy(in);
  ASSERT_TRUE(h.ok());
  const EditList edits = test::random_edits(*h, 3);
  const std::string whole = dir.file("whole.copc.laz");
  ASSERT_TRUE(apply_edits(in, edits, whole).ok());

  uint64_t total_bytes = 0, largest = 0;
  for (const Entry& e : h->entries) {
    total_bytes += static_cast<uint64_t>(e.byte_size);
    largest = std::max<uint64_t>(largest, static_cast<uint64_t>(e.byte_size));
  }
  const std::string grouped = dir.file("grouped.copc.laz");
  auto job = prepare_copc_patch(in, edits, grouped);
  ASSERT_TRUE(job.ok()) << job.error();
  job->group_bytes = largest / 2;
  std::vector<uint64_t> seen;
  auto done = write_patched_copc(*job, [&](uint64_t d, uint64_t t) {
    EXPECT_EQ(t, total_bytes);
    seen.push_back(d);
    return true;
  });
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(test::read_file_bytes(grouped), test::read_file_bytes(whole));
  ASSERT_GT(seen.size(), 10u);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(seen.back(), total_bytes);
  EXPECT_EQ(done->output_size, test::read_file_bytes(whole).size());

  // A callback that says stop ends the write with "cancelled".
  const std::string stopped = dir.file("stopped.copc.laz");
  auto job2 = prepare_copc_patch(in, edits, stopped);
  ASSERT_TRUE(job2.ok());
  job2->group_bytes = largest / 2;
  int calls = 0;
  auto r = write_patched_copc(*job2, [&](uint64_t, uint64_t) { return ++calls < 3; });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "cancelled");
  EXPECT_EQ(calls, 3);
}

// Chunks whose file order is not the key order, and a node of no points: the copy keeps the
// file order, and edits of the empty node are reported apart, never as applied.
TEST(ApplyEdits, KeepsTheFileOrderAndDoesNotCountEditsOfEmptyNodes) {
  test::TempDir dir;
  const std::string ours = small_copc(dir, 6, 0, 20000);
  const std::string in = dir.file("reordered.copc.laz");
  const VoxelKey empty = test::write_reordered_copy(ours, in);
  auto h = read_copc_hierarchy(in);
  ASSERT_TRUE(h.ok()) << h.error();
  EditList edits;
  set_run_edit(edits, h->entries.front().key, 0, 3, {5, std::nullopt});
  set_run_edit(edits, empty, 0, 7, {2, true});
  const std::string out = dir.file("out.copc.laz");
  auto r = apply_edits(in, edits, out);
  ASSERT_TRUE(r.ok()) << r.error();
  test::expect_edited_copy(in, out, edits);
  EXPECT_NE(r->find("\n  edits           3 points (0 withheld, 3 reclassified)\n  WARNING: 7 "
                    "edited points lie in 1 nodes that hold no points; they were not applied\n"
                    "  rewritten       "),
            std::string::npos)
      << *r;
  // Without the empty node's edits the copy is the same, byte for byte.
  set_run_edit(edits, empty, 0, 7, {});
  const std::string plain = dir.file("plain.copc.laz");
  ASSERT_TRUE(apply_edits(in, edits, plain).ok());
  EXPECT_EQ(test::read_file_bytes(plain), test::read_file_bytes(out));
}

TEST(ApplyEdits, RefusesWhatItCannotDoAndLeavesNoOutput) {
  FERLO_REQUIRE_SHARED_DATA();
  test::TempDir dir;
  const std::string in = dir.file("in.copc.laz");
  std::filesystem::copy_file(test::data_path("simple.copc.laz"), in);
  auto h = read_copc_hierarchy(in);
  ASSERT_TRUE(h.ok());
  const std::string out = dir.file("out.copc.laz");
  const std::string existing = dir.file("existing.copc.laz");
  test::write_file_bytes(existing, {1, 2, 3});

  // A point past the last node's points: found only when that node is patched, after the
  // output was created; it is removed again.
  const Entry& last = h->entries.back();
  EditList past;
  set_point_edit(past, h->entries.front().key, 0, {1, std::nullopt});
  set_point_edit(past, last.key, static_cast<uint32_t>(last.point_count), {1, std::nullopt});
  EditList foreign;
  set_point_edit(foreign, {9, 0, 0, 0}, 0, {1, std::nullopt});

  // A header that says it is 227 bytes; chunks that are not back to back.
  const std::string short_header = dir.file("short.copc.laz");
  std::vector<uint8_t> bytes = test::read_file_bytes(in);
  store_le<uint16_t>(bytes.data() + 94, 227);
  test::write_file_bytes(short_header, bytes);
  const std::string gap = dir.file("gap.copc.laz");
  bytes = test::read_file_bytes(in);
  const uint64_t page = load_le<uint64_t>(bytes.data() + 469);
  // The page's second entry, whichever node it is, moves one byte on.
  const Entry moved = parse_entry(bytes.data() + page + 32);
  const uint64_t second = moved.offset;
  store_le<uint64_t>(bytes.data() + page + 32 + 16, second + 1);
  test::write_file_bytes(gap, bytes);
  // A LASzip record of 0 bytes: nothing to read, and nothing to decode the chunks with.
  const std::string empty_laszip = dir.file("empty-laszip.copc.laz");
  test::write_file_bytes(empty_laszip, with_empty_laszip_record(test::read_file_bytes(in)));

  // The root's entry claims one point fewer than its chunk holds: patched to that count, the
  // copy would lose the chunk's last point.
  const std::string fewer = dir.file("fewer.copc.laz");
  bytes = test::read_file_bytes(in);
  const Entry root = h->entries.front();
  ASSERT_EQ(root.key, (VoxelKey{0, 0, 0, 0}));
  const uint64_t page_size = load_le<uint64_t>(bytes.data() + 477);
  for (uint64_t at = page; at < page + page_size; at += kEntryBytes) {
    Entry e = parse_entry(bytes.data() + at);
    if (e.key != root.key) continue;
    e.point_count -= 1;
    store_entry(e, bytes.data() + at);
  }
  test::write_file_bytes(fewer, bytes);
  EditList first;
  set_point_edit(first, root.key, 0, {1, std::nullopt});

  struct Case {
    std::string input;
    const EditList* edits;
    std::string output;
    std::string error;
  };
  const EditList none;
  const Case cases[] = {
      {in, &none, dir.path() + "/./in.copc.laz",
       dir.path() + "/./in.copc.laz is both the input and the output"},
      {in, &none, existing, "refusing to overwrite a file that already exists:\n  " + existing},
      {test::data_path("simple.laz"), &none, out,
       test::data_path("simple.laz") +
           " has no COPC info record at offset 375; it is an ordinary LAS or LAZ file"},
      {dir.file("missing.copc.laz"), &none, out,
       dir.file("missing.copc.laz") + ": No such file or directory (os error 2)"},
      {in, &foreign, out,
       "the edits name a node Key { level: 9, x: 0, y: 0, z: 0 } that " + in +
           " does not have: they are for a different file"},
      {in, &past, out,
       "an edit names point " + std::to_string(last.point_count) + " of node " +
           key_text(last.key) + ", which has only " + std::to_string(last.point_count) +
           " points: the edits are for a different file"},
      {short_header, &none, out, short_header + ": a header of 227 bytes, not 375"},
      {gap, &none, out,
       gap + " lays its chunks out in a way this does not handle (node " + key_text(moved.key) +
           " is at byte " + std::to_string(second + 1) + ", expected " + std::to_string(second) +
           "); it needs the chunks back to back after the point data offset"},
      {empty_laszip, &none, out,
       "laszip record: the LASzip record is 0 bytes long, too short for its 34 fixed bytes"},
      {fewer, &first, out,
       "node " + key_text(root.key) +
           ": decoding the chunk: " + std::to_string(root.point_count - 1) +
           " points were asked for, but it holds " + std::to_string(root.point_count)},
  };
  for (const Case& c : cases) {
    auto r = apply_edits(c.input, *c.edits, c.output);
    ASSERT_FALSE(r.ok()) << c.error;
    EXPECT_EQ(r.error(), c.error);
    EXPECT_FALSE(path_exists(out)) << c.error;
  }
  EXPECT_EQ(test::read_file_bytes(existing), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(test::read_file_bytes(in), test::read_file_bytes(test::data_path("simple.copc.laz")));
}

}  // namespace
}  // namespace ferlo
