/*
 * Checks a written COPC file by decoding it again, for tests that build one. The full check walks
 * the hierarchy entries in order, decompresses each node from the file's bytes, and gathers the
 * records to compare with the header and with the input converted to the output format. A looser
 * check needs no input and looks only at whether the points lie in their nodes' cubes and add up
 * to the header's count. Failures are reported through gtest, and an ASSERT ends only the function
 * it stands in.
 */
#include "copc/copc_check.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <set>

#include "copc/fixtures.hpp"
#include "copc/hierarchy.hpp"
#include "copc/records.hpp"
#include "lasio/header.hpp"
#include "lasio/layout.hpp"
#include "lasio/reader.hpp"
#include "laz/laz.hpp"
#include "support/oracle.hpp"
#include "support/test_support.hpp"

namespace ferlo::test {
namespace {

// The input's records converted to the output format, as a multiset digest.
std::string converted_input_digest(const LasHeader& h, const std::vector<uint8_t>& records,
                                   uint16_t* out_length) {
  auto layout = copc_output_format(h.point_format, h.record_length);
  EXPECT_TRUE(layout.ok());
  // Without a layout the digest is empty and *out_length is left as the caller set it.
  if (!layout) return {};
  const size_t n = records.size() / h.record_length;
  std::vector<uint8_t> out(n * layout->output_record_length);
  for (size_t i = 0; i < n; ++i) {
    extend_point_record(*layout, records.data() + i * h.record_length,
                        out.data() + i * layout->output_record_length);
  }
  *out_length = layout->output_record_length;
  return record_multiset_digest(out.data(), n, layout->output_record_length);
}

// Counts by return number (1 to 15; 0 is not counted) and the raw coordinate range of a set
// of records, written out here rather than taken from the library, whose tally is under test.
struct Tally {
  std::array<uint64_t, 15> by_return{};
  // The limits start inverted so that the first record sets both. With no records they stay
  // inverted, so they must not be used as bounds.
  int32_t lo[3] = {INT32_MAX, INT32_MAX, INT32_MAX};
  int32_t hi[3] = {INT32_MIN, INT32_MIN, INT32_MIN};
};

Tally tally(const std::vector<uint8_t>& records, size_t record_length, uint8_t point_format) {
  Tally t;
  // Formats 0-5 keep the return number in bits 0-2 of byte 14, formats 6-10 in bits 0-3.
  const uint8_t mask = point_format >= 6 ? 0x0F : 0x07;
  for (size_t at = 0; at + record_length <= records.size(); at += record_length) {
    const unsigned rn = records[at + 14] & mask;
    if (rn >= 1) ++t.by_return[rn - 1];
    for (int a = 0; a < 3; ++a) {
      const int32_t v = read_i32(&records[at + 4 * static_cast<size_t>(a)]);
      t.lo[a] = std::min(t.lo[a], v);
      t.hi[a] = std::max(t.hi[a], v);
    }
  }
  return t;
}

// The written header's totals describe the records decoded from the file, and those carry
// the input's return numbers.
void expect_header_totals(const LasHeader& out, const std::vector<uint8_t>& decoded,
                          const LasHeader& in, const std::vector<uint8_t>& input) {
  // Each side is tallied with its own record length and format, since the conversion can change
  // both.
  const Tally got = tally(decoded, out.record_length, out.point_format);
  const Tally want = tally(input, in.record_length, in.point_format);
  for (size_t r = 0; r < 15; ++r) {
    // Two comparisons tell the causes apart: the first fails when the header miscounts its own
    // records, the second when the return numbers changed on the way from the input.
    EXPECT_EQ(out.counts_by_return[r], got.by_return[r]) << "header count of return " << r + 1;
    EXPECT_EQ(got.by_return[r], want.by_return[r]) << "records of return " << r + 1;
  }
  if (decoded.empty()) return;
  const AxisTransforms& t = out.transforms;
  const double scale[3] = {t.x_scale, t.y_scale, t.z_scale};
  const double offset[3] = {t.x_offset, t.y_offset, t.z_offset};
  const double min[3] = {out.bounds.min_x, out.bounds.min_y, out.bounds.min_z};
  const double max[3] = {out.bounds.max_x, out.bounds.max_y, out.bounds.max_z};
  for (int a = 0; a < 3; ++a) {
    EXPECT_DOUBLE_EQ(min[a], got.lo[a] * scale[a] + offset[a]) << "min of axis " << a;
    EXPECT_DOUBLE_EQ(max[a], got.hi[a] * scale[a] + offset[a]) << "max of axis " << a;
  }
}

// Is every point of the node inside its cube (one scale step of slack for rounding)?
size_t points_outside(const CopcHierarchy& h, const LasHeader& lh, const Entry& e,
                      const std::vector<uint8_t>& recs) {
  // The root cube's edge halves with each level. With half_size 8 and centre 100, a level 2 node
  // has edge 16 / 4 = 4, and cell 3 spans 100 - 8 + 12 = 104 to 108.
  const double edge = 2 * h.half_size / std::ldexp(1.0, e.key.level);
  const int32_t cell[3] = {e.key.x, e.key.y, e.key.z};
  const double scale[3] = {lh.transforms.x_scale, lh.transforms.y_scale, lh.transforms.z_scale};
  size_t outside = 0;
  for (size_t i = 0; i < static_cast<size_t>(e.point_count); ++i) {
    const Xyz p =
        point_xyz(recs.data() + i * h.point_record_length, h.point_record_length, lh.transforms);
    const double v[3] = {p.x, p.y, p.z};
    for (int a = 0; a < 3; ++a) {
      const double lo = h.centre[a] - h.half_size + cell[a] * edge;
      // Both faces are inclusive, so a point on a face shared by two cubes is accepted in either.
      // The break counts a point once even if it is outside on several axes.
      if (v[a] < lo - scale[a] || v[a] > lo + edge + scale[a]) {
        ++outside;
        break;
      }
    }
  }
  return outside;
}

// Finds the first string value of the key by plain text search, so the JSON must have exactly one
// space after the colon. An absent key gives an empty string.
std::string json_string(const std::string& json, const std::string& key) {
  const std::string pat = "\"" + key + "\": \"";
  const size_t at = json.find(pat);
  if (at == std::string::npos) return {};
  return json.substr(at + pat.size(), json.find('"', at + pat.size()) - at - pat.size());
}

void expect_oracle_agrees(const std::string& copc, size_t nodes, const std::string& digest) {
  FERLO_REQUIRE_ORACLE();
  const std::string json = oracle_copc_check(copc);
  EXPECT_NE(json.find("\"ok\": true"), std::string::npos) << json.substr(0, 4000);
  // The comma closes the number; without it, 12 nodes would also match a count of 123.
  EXPECT_NE(json.find("\"node_count\": " + std::to_string(nodes) + ","), std::string::npos);
  EXPECT_EQ(json_string(json, "sorted_sha256"), digest);
}

}  // namespace

// Stricter than the COPC layout has to be: the LASzip record must be the second VLR, no entry may
// be empty, parents must come before children, and the chunks must follow one another without
// gaps.
void expect_valid_copc(const std::string& copc, const std::string& input, bool oracle) {
  SCOPED_TRACE(copc);
  auto h = read_copc_hierarchy(copc);
  ASSERT_TRUE(h.ok()) << h.error();
  auto lh = read_las_header(copc);
  ASSERT_TRUE(lh.ok()) << lh.error();
  ASSERT_GE(lh->vlrs.size(), 2u);
  const Vlr& lz = lh->vlrs[1];
  ASSERT_EQ(lz.record_id, laz::kLaszipRecordId);
  auto record = laz::parse_laszip_record(lz.data.data(), lz.data.size());
  ASSERT_TRUE(record.ok()) << record.error();

  const std::vector<uint8_t> file = read_file_bytes(copc);
  std::set<VoxelKey> keys;
  // LAZ point data opens with an 8-byte offset to the chunk table, so the first chunk starts after
  // it. With point data at 1000, the first node is at 1008, and if it takes 500 bytes the next is
  // at 1508.
  uint64_t expected_offset = uint64_t{h->offset_to_point_data} + 8;
  uint64_t total = 0;
  std::vector<uint8_t> all;
  for (const Entry& e : h->entries) {
    // This must come before the casts below, as a negative count would turn into a huge buffer
    // size.
    ASSERT_GT(e.point_count, 0) << key_text(e.key);
    EXPECT_EQ(e.offset, expected_offset) << key_text(e.key);
    expected_offset = e.offset + static_cast<uint64_t>(e.byte_size);
    if (e.key.level > 0) {
      // Only keys already visited are in the set, so this checks the order of the entries as well
      // as the parent's presence.
      EXPECT_EQ(keys.count(e.key.parent()), 1u) << key_text(e.key);
    }
    keys.insert(e.key);
    total += static_cast<uint64_t>(e.point_count);
    std::vector<uint8_t> recs(static_cast<size_t>(e.point_count) * h->point_record_length);
    Status st = laz::decompress_chunk(*record, h->point_record_length, file.data() + e.offset,
                                      static_cast<size_t>(e.byte_size),
                                      static_cast<size_t>(e.point_count), recs.data());
    ASSERT_TRUE(st.ok()) << key_text(e.key) << ": " << st.error();
    EXPECT_EQ(points_outside(*h, *lh, e, recs), 0u) << key_text(e.key);
    all.insert(all.end(), recs.begin(), recs.end());
  }
  EXPECT_EQ(total, h->point_count);
  EXPECT_EQ(lh->point_count, total);
  // LAS 1.4 leaves the legacy point counts 0 for formats 6-10.
  for (size_t at = 107; at < 131; ++at) EXPECT_EQ(file[at], 0) << "legacy count byte " << at;

  auto in = open_point_file(input);
  ASSERT_TRUE(in.ok()) << in.error();
  const std::vector<uint8_t> input_records = read_all_records(input);
  expect_header_totals(*lh, all, in->header(), input_records);
  uint16_t out_length = 0;
  const std::string digest = converted_input_digest(in->header(), input_records, &out_length);
  EXPECT_EQ(out_length, h->point_record_length);
  // Indexing regroups the points by node, so the records are compared as multisets: order is
  // ignored, but a lost, repeated or altered record changes the digest.
  EXPECT_EQ(record_multiset_digest(all.data(), all.size() / h->point_record_length,
                                   h->point_record_length),
            digest);
  if (oracle) expect_oracle_agrees(copc, h->entries.size(), digest);
}

// Unlike expect_valid_copc, this accepts empty entries, any order of nodes and chunks, and the
// LASzip record at any place among the VLRs.
void expect_nodes_in_their_cubes(const std::string& copc) {
  SCOPED_TRACE(copc);
  auto h = read_copc_hierarchy(copc);
  ASSERT_TRUE(h.ok()) << h.error();
  auto lh = read_las_header(copc);
  ASSERT_TRUE(lh.ok()) << lh.error();
  const Vlr* lz = nullptr;
  for (const Vlr& v : lh->vlrs) {
    // The pointer refers into lh's own list, so lh has to stay alive and unchanged while lz is
    // used.
    if (v.record_id == laz::kLaszipRecordId) lz = &v;
  }
  ASSERT_NE(lz, nullptr);
  auto record = laz::parse_laszip_record(lz->data.data(), lz->data.size());
  ASSERT_TRUE(record.ok()) << record.error();
  const std::vector<uint8_t> file = read_file_bytes(copc);
  uint64_t total = 0;
  for (const Entry& e : h->entries) {
    // An empty node has no points to decode or place.
    if (e.point_count == 0) continue;
    std::vector<uint8_t> recs(static_cast<size_t>(e.point_count) * h->point_record_length);
    Status st = laz::decompress_chunk(*record, h->point_record_length, file.data() + e.offset,
                                      static_cast<size_t>(e.byte_size),
                                      static_cast<size_t>(e.point_count), recs.data());
    ASSERT_TRUE(st.ok()) << key_text(e.key) << ": " << st.error();
    EXPECT_EQ(points_outside(*h, *lh, e, recs), 0u) << key_text(e.key);
    total += static_cast<uint64_t>(e.point_count);
  }
  // Without this total, points missing from the hierarchy would go unnoticed, since the loop sees
  // only what the entries list.
  EXPECT_EQ(total, lh->point_count);
}

}  // namespace ferlo::test
