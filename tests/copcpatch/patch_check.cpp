/*
 * Checks a patched COPC file against its input by decoding both files completely and working out
 * separately what the edits should have produced. The main check runs from the fixed header bytes
 * through each node's chunk, the chunk table and the EVLRs, and only then hands the file to an
 * external oracle. Other helpers make the material for such tests: edit lists that a seed
 * reproduces, and a valid file whose chunks lie in a different order from its hierarchy entries.
 * Failures are reported through gtest expectations, so these functions must run inside a test. A
 * fatal one ends only the function it is in, and the caller goes on.
 */
#include "copcpatch/patch_check.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "base/bytes.hpp"
#include "lasio/header.hpp"
#include "lasio/layout.hpp"
#include "lasio/reader.hpp"
#include "laz/chunk_table.hpp"
#include "laz/laz.hpp"
#include "support/oracle.hpp"
#include "support/test_support.hpp"

namespace ferlo::test {
namespace {

// The LASzip record as the file states it (the last matching VLR), parsed here.
laz::LaszipRecord laszip_of(const LasHeader& h) {
  const Vlr* found = nullptr;
  for (const Vlr& v : h.vlrs) {
    // No break here: a later match replaces an earlier one, and the record id alone decides,
    // whatever the user id says.
    if (v.record_id == laz::kLaszipRecordId) found = &v;
  }
  EXPECT_NE(found, nullptr);
  if (found == nullptr) return {};
  auto r = laz::parse_laszip_record(found->data.data(), found->data.size());
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? *r : laz::LaszipRecord{};
}

// Nodes without points have no chunk, so they are dropped before sorting; otherwise their offsets
// would disturb the back-to-back check.
std::vector<Entry> by_offset(std::vector<Entry> entries) {
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [](const Entry& e) { return e.point_count <= 0; }),
                entries.end());
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.offset < b.offset; });
  return entries;
}

std::string json_string(const std::string& json, const std::string& key) {
  const std::string pat = "\"" + key + "\": \"";
  const size_t at = json.find(pat);
  if (at == std::string::npos) return {};
  // The length is the closing quote's position less the start of the value. For key a in the text
  // "a": "xy", the pattern is 6 characters long and the closing quote is at 8, so 8 - 0 - 6 = 2
  // characters are returned.
  return json.substr(at + pat.size(), json.find('"', at + pat.size()) - at - pat.size());
}

void expect_oracle_accepts(const std::string& output, const std::vector<uint8_t>& records,
                           uint16_t record_length) {
  // Where the oracle is not required this passes silently, leaving only the checks made in this
  // program.
  if (!oracle_required()) return;
  const std::string json = oracle_copc_check(output);
  EXPECT_NE(json.find("\"ok\": true"), std::string::npos) << json.substr(0, 3000);
  EXPECT_NE(json.find("\"page_count\": 1,"), std::string::npos) << "a single hierarchy page";
  EXPECT_EQ(json_string(json, "sorted_sha256"),
            record_multiset_digest(records.data(), records.size() / record_length, record_length));
}

// The EVLRs a copy keeps, as the reader of lasio sees them.
std::vector<Vlr> kept(const std::vector<Vlr>& evlrs) {
  std::vector<Vlr> out;
  for (const Vlr& v : evlrs) {
    if (keep_on_rewrite(v)) out.push_back(v);
  }
  return out;
}

}  // namespace

// On a failed read the result comes back with an empty file, which expect_edited_copy tests for
// before it indexes any bytes. Otherwise records runs parallel to hierarchy.entries, with an empty
// vector for a node of no points, so one index serves both.
DecodedCopc decode_copc(const std::string& path) {
  DecodedCopc d;
  auto h = read_copc_hierarchy(path);
  EXPECT_TRUE(h.ok()) << h.error();
  if (!h) return d;
  d.hierarchy = *h;
  auto lh = read_las_header(path);
  EXPECT_TRUE(lh.ok()) << lh.error();
  if (!lh) return d;
  const laz::LaszipRecord record = laszip_of(*lh);
  d.file = read_file_bytes(path);
  const uint16_t len = h->point_record_length;
  for (const Entry& e : h->entries) {
    // The clamp matters for a negative count, which would turn into an enormous size when cast to
    // size_t.
    std::vector<uint8_t> recs(static_cast<size_t>(std::max(e.point_count, 0)) * len);
    if (e.point_count > 0) {
      Status st = laz::decompress_chunk(record, len, d.file.data() + e.offset,
                                        static_cast<size_t>(e.byte_size),
                                        static_cast<size_t>(e.point_count), recs.data());
      EXPECT_TRUE(st.ok()) << key_text(e.key) << ": " << st.error();
    }
    d.records.push_back(std::move(recs));
  }
  return d;
}

// Computes the expected records straight from the runs, without calling apply_node_edits, so that
// a mistake there cannot hide itself. Points past the last record are ignored here rather than
// refused.
std::vector<uint8_t> edited_records(const std::vector<uint8_t>& records, uint16_t record_length,
                                    uint8_t point_format, const NodeEdits& edits) {
  std::vector<uint8_t> out = records;
  const bool ext = point_format >= 6;
  const size_t n = records.size() / record_length;
  edits.for_each_run([&](const EditRun& r) {
    for (uint64_t i = r.first; i < r.end && i < n; ++i) {
      uint8_t* rec = out.data() + i * record_length;
      if (r.edit.class_) set_record_class(rec, ext, *r.edit.class_);
      if (r.edit.deleted == true) set_record_withheld(rec, ext);
      // deleted has three states: true sets the flag, false clears it, and an unset value matches
      // neither comparison and leaves the byte alone. Withheld is bit 2 of byte 15 from format 6
      // on and bit 7 before, so 0x07 becomes 0x03 and 0x82 becomes 0x02 respectively.
      if (r.edit.deleted == false) rec[15] &= static_cast<uint8_t>(ext ? ~0x04 : ~0x80);
    }
  });
  return out;
}

void expect_edited_copy(const std::string& input, const std::string& output,
                        const EditList& edits) {
  SCOPED_TRACE(output);
  const DecodedCopc in = decode_copc(input);
  const DecodedCopc out = decode_copc(output);
  const CopcHierarchy& hi = in.hierarchy;
  const CopcHierarchy& ho = out.hierarchy;
  ASSERT_EQ(ho.entries.size(), hi.entries.size());
  ASSERT_FALSE(in.file.empty());
  ASSERT_FALSE(out.file.empty());

  // Header and VLRs: only the EVLR fields and the info record's root page may differ.
  const uint32_t pd = hi.offset_to_point_data;
  ASSERT_EQ(ho.offset_to_point_data, pd);
  for (size_t i = 0; i < pd; ++i) {
    // Bytes 235 to 246 hold the first EVLR's offset (8 bytes) and the EVLR count (4); bytes 469 to
    // 484 hold the root page's offset and size (8 each). Both change because resized chunks move
    // what follows them.
    const bool may_differ = (i >= 235 && i < 247) || (i >= 469 && i < 485);
    if (!may_differ) {
      ASSERT_EQ(out.file[i], in.file[i]) << "byte " << i;
    }
  }
  const uint64_t evlr_start = load_le<uint64_t>(out.file.data() + 235);
  // An EVLR header is 60 bytes, so the root page starts that far behind the EVLR. Its size of 32
  // bytes per entry means the whole hierarchy sits in this one page.
  EXPECT_EQ(load_le<uint64_t>(out.file.data() + 469), evlr_start + 60);
  EXPECT_EQ(load_le<uint64_t>(out.file.data() + 477), 32 * ho.entries.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.file.data() + evlr_start + 2), 4),
            "copc");
  EXPECT_EQ(load_le<uint16_t>(out.file.data() + evlr_start + 18), 1000);

  // Every node keeps its key and count; the edited ones carry exactly the edits, the others
  // their chunk byte for byte.
  std::vector<uint8_t> all;
  for (size_t i = 0; i < hi.entries.size(); ++i) {
    const Entry& a = hi.entries[i];
    const Entry& b = ho.entries[i];
    ASSERT_EQ(b.key, a.key);
    ASSERT_EQ(b.point_count, a.point_count) << key_text(a.key);
    const auto it = edits.nodes.find(a.key);
    if (a.point_count == 0) {
      // The whole entry is compared, offset and size included, even when the list names edits for
      // this node.
      EXPECT_EQ(b, a) << "an empty node keeps its entry";
      continue;
    }
    if (it == edits.nodes.end()) {
      ASSERT_EQ(b.byte_size, a.byte_size) << key_text(a.key);
      EXPECT_TRUE(std::equal(in.file.begin() + static_cast<std::ptrdiff_t>(a.offset),
                             in.file.begin() + static_cast<std::ptrdiff_t>(a.offset + a.byte_size),
                             out.file.begin() + static_cast<std::ptrdiff_t>(b.offset)))
          << "the chunk of " << key_text(a.key) << " was not copied as it was";
      EXPECT_EQ(out.records[i], in.records[i]);
    } else {
      const auto want =
          edited_records(in.records[i], hi.point_record_length, hi.point_format, it->second);
      EXPECT_TRUE(out.records[i] == want) << "the records of " << key_text(a.key);
    }
    all.insert(all.end(), out.records[i].begin(), out.records[i].end());
  }

  // Chunks in the input's file order, back to back, and the chunk table saying so.
  const std::vector<Entry> oi = by_offset(hi.entries), oo = by_offset(ho.entries);
  ASSERT_EQ(oo.size(), oi.size());
  // The point data begins with an 8-byte offset of the chunk table, so the first chunk starts at
  // pd + 8. With pd = 1000 and chunks of 300 and 200 bytes, the chunks must start at 1008 and
  // 1308, and at ends at 1508, where the table must be.
  uint64_t at = uint64_t{pd} + 8;
  std::vector<laz::ChunkRow> rows;
  for (size_t i = 0; i < oo.size(); ++i) {
    EXPECT_EQ(oo[i].key, oi[i].key) << "chunk " << i << " moved";
    EXPECT_EQ(oo[i].offset, at);
    at += static_cast<uint64_t>(oo[i].byte_size);
    rows.push_back(
        {static_cast<uint64_t>(oo[i].point_count), static_cast<uint64_t>(oo[i].byte_size)});
  }
  EXPECT_EQ(load_le<int64_t>(out.file.data() + pd), static_cast<int64_t>(at));
  const std::vector<uint8_t> table = laz::encode_chunk_table(rows, true);
  ASSERT_LE(at + table.size(), out.file.size());
  EXPECT_TRUE(
      std::equal(table.begin(), table.end(), out.file.begin() + static_cast<std::ptrdiff_t>(at)))
      << "the chunk table";
  EXPECT_EQ(evlr_start, at + table.size()) << "the hierarchy follows the chunk table";

  // The input's other EVLRs survive, its hierarchy does not come twice.
  auto li = read_las_header(input);
  auto lo = read_las_header(output);
  ASSERT_TRUE(li.ok() && lo.ok());
  ASSERT_FALSE(lo->evlrs.empty());
  // The first EVLR is skipped because it is the hierarchy, checked above at evlr_start; the rest
  // must match the input's kept ones in order.
  EXPECT_EQ(std::vector<Vlr>(lo->evlrs.begin() + 1, lo->evlrs.end()), kept(li->evlrs));
  EXPECT_EQ(lo->point_count, li->point_count);
  EXPECT_EQ(lo->bounds, li->bounds);
  EXPECT_EQ(lo->counts_by_return, li->counts_by_return);

  // A copy already found wrong can send the oracle through garbage for minutes.
  if (::testing::Test::HasFailure()) return;
  // HasFailure covers the whole running test, so a failure from before this call also skips the
  // oracle.
  expect_oracle_accepts(output, all, hi.point_record_length);
}

// Each draw follows from the one before, so the same hierarchy, seed and max_class give the same
// list. About a third of the nodes are picked, each with one to six runs, which may overlap.
EditList random_edits(const CopcHierarchy& h, uint64_t seed, uint8_t max_class) {
  EditList list;
  uint64_t s = seed;
  for (const Entry& e : h.entries) {
    s = mix64(s);
    if (s % 3 != 0) continue;
    // Empty nodes get edits now and then: they must not count as applied.
    const uint32_t n = e.point_count > 0 ? static_cast<uint32_t>(e.point_count) : 10;
    const int runs = 1 + static_cast<int>((s >> 8) % 6);
    for (int r = 0; r < runs; ++r) {
      s = mix64(s);
      const uint32_t first = static_cast<uint32_t>(s % n);
      // A run is 1 to 40 points long, cut at the node's end so that no edit is out of range. With
      // n = 10, first = 8 and a draw of 5, the end is min(10, 14) = 10, and points 8 and 9 are
      // edited.
      const uint32_t end = std::min<uint32_t>(n, first + 1 + static_cast<uint32_t>((s >> 20) % 40));
      const uint8_t cls = static_cast<uint8_t>((s >> 32) % (uint32_t{max_class} + 1));
      const PointEdit choices[] = {
          {cls, std::nullopt}, {std::nullopt, true}, {std::nullopt, false}, {cls, true}};
      set_run_edit(list, e.key, first, end, choices[(s >> 48) % 4]);
    }
  }
  return list;
}

VoxelKey write_reordered_copy(const std::string& input, const std::string& output) {
  const std::vector<uint8_t> in = read_file_bytes(input);
  auto h = read_copc_hierarchy(input);
  EXPECT_TRUE(h.ok());
  const uint32_t pd = h->offset_to_point_data;
  std::vector<uint8_t> out(in.begin(), in.begin() + pd);
  // Room for the chunk table's offset, which is known only once the chunks are written and is
  // filled in then.
  out.resize(out.size() + 8);
  std::vector<Entry> entries = h->entries;
  std::vector<laz::ChunkRow> rows;
  for (auto e = entries.rbegin(); e != entries.rend(); ++e) {
    // The old offset must be saved before the entry takes its new one, as the copy still reads
    // from the input's position.
    const uint64_t from = e->offset;
    e->offset = out.size();
    out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(from),
               in.begin() + static_cast<std::ptrdiff_t>(from + e->byte_size));
    rows.push_back({static_cast<uint64_t>(e->point_count), static_cast<uint64_t>(e->byte_size)});
  }
  store_le<int64_t>(out.data() + pd, static_cast<int64_t>(out.size()));
  const std::vector<uint8_t> table = laz::encode_chunk_table(rows, true);
  out.insert(out.end(), table.begin(), table.end());
  // An empty node under the deepest one.
  const Entry deepest =
      *std::max_element(entries.begin(), entries.end(),
                        [](const Entry& a, const Entry& b) { return a.key.level < b.key.level; });
  // Doubling the coordinates gives the first child of the deepest node: level 2 at 1, 0, 3 leads
  // to level 3 at 2, 0, 6. No existing entry is that deep, so the key is new.
  const VoxelKey empty{deepest.key.level + 1, 2 * deepest.key.x, 2 * deepest.key.y,
                       2 * deepest.key.z};
  entries.push_back({empty, 0, 0, 0});
  // Sorting restores key order in the page but leaves the offsets as they are, so page order and
  // file order now differ.
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.key < b.key; });
  Vlr evlr;
  evlr.user_id = "copc";
  evlr.record_id = 1000;
  evlr.description = "COPC EPT hierarchy";
  evlr.data = hierarchy_page_bytes(entries);
  const uint64_t evlr_start = out.size();
  const std::vector<uint8_t> bytes = serialize_evlr(evlr);
  out.insert(out.end(), bytes.begin(), bytes.end());
  store_le<uint64_t>(out.data() + 235, evlr_start);
  // The copy carries the hierarchy as its single EVLR; others the input may have are not brought
  // over.
  store_le<uint32_t>(out.data() + 243, 1);
  store_le<uint64_t>(out.data() + 469, evlr_start + 60);
  store_le<uint64_t>(out.data() + 477, evlr.data.size());
  write_file_bytes(output, out);
  return empty;
}

}  // namespace ferlo::test
