// One node's chunk: the LASzip record of a file, decoding, encoding and patching.
#include "copcpatch/chunk_patch.hpp"

#include <gtest/gtest.h>

#include "base/bytes.hpp"
#include "copc/fixtures.hpp"
#include "lasio/header.hpp"
#include "laz/chunk_codec.hpp"
#include "support/test_support.hpp"

namespace ferlo {
namespace {

// A file of a LAS 1.4 header of point format 6 and the given VLRs, and no points.
std::vector<uint8_t> header_with_vlrs(const std::vector<Vlr>& vlrs, uint8_t format = 6) {
  LasHeader h = test::copc_fixture_header(format, 4);
  h.compressed = true;
  uint32_t offset = 375;
  for (const Vlr& v : vlrs) offset += static_cast<uint32_t>(54 + v.data.size());
  std::vector<uint8_t> out =
      serialize_fixed_header(h, offset, static_cast<uint32_t>(vlrs.size()), 0, 0, 0);
  out[104] = static_cast<uint8_t>(format | 0x80);
  for (const Vlr& v : vlrs) {
    const auto b = serialize_vlr(v);
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

Vlr laszip_vlr(const laz::LaszipRecord& r, const char* user = "laszip encoded") {
  Vlr v;
  v.user_id = user;
  v.record_id = laz::kLaszipRecordId;
  v.data = laz::serialize_laszip_record(r);
  return v;
}

TEST(ReadLaszipRecord, TakesTheLastMatchingRecordAndChecksIt) {
  test::TempDir dir;
  const std::string p = dir.file("f.laz");
  auto first = laz::laszip_record_for(6, 30, 50000);
  auto second = laz::laszip_record_for(6, 30, laz::kVariableChunkSize);
  ASSERT_TRUE(first.ok() && second.ok());
  Vlr other;
  other.user_id = "someone else";
  other.record_id = laz::kLaszipRecordId;
  other.data = {1, 2, 3};
  test::write_file_bytes(
      p, header_with_vlrs({laszip_vlr(*first), other, laszip_vlr(*second, "laszip encodedX")}));
  auto r = read_laszip_record(p);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, *second);

  test::write_file_bytes(p, header_with_vlrs({other}));
  r = read_laszip_record(p);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), p + " has no laszip record");

  Vlr broken = laszip_vlr(*first);
  broken.data.resize(10);
  test::write_file_bytes(p, header_with_vlrs({broken}));
  r = read_laszip_record(p);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("laszip record: ", 0), 0u) << r.error();

  // A record for other records than the header's is refused before any chunk is decoded.
  auto format7 = laz::laszip_record_for(7, 36, laz::kVariableChunkSize);
  test::write_file_bytes(p, header_with_vlrs({laszip_vlr(*format7)}));
  r = read_laszip_record(p);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("laszip record: ", 0), 0u) << r.error();

  // More VLRs declared than the file holds: the system's text alone.
  std::vector<uint8_t> bytes = header_with_vlrs({});
  store_le<uint32_t>(bytes.data() + 100, 3);
  test::write_file_bytes(p, bytes);
  r = read_laszip_record(p);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "unexpected end of file");

  r = read_laszip_record(dir.file("none.laz"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), dir.file("none.laz") + ": No such file or directory (os error 2)");
}

TEST(PatchNode, DecodesEditsAndEncodesOneChunk) {
  for (uint8_t format : {6, 7, 8}) {
    const uint16_t extra = 3;
    const LasHeader h = test::copc_fixture_header(format, 4, extra);
    auto record = laz::laszip_record_for(format, h.record_length, laz::kVariableChunkSize);
    ASSERT_TRUE(record.ok()) << record.error();
    const std::vector<uint8_t> recs = test::random_records(h, 1000, format);
    auto chunk = encode_chunk(recs, h.record_length, *record);
    ASSERT_TRUE(chunk.ok()) << chunk.error();
    auto back = decode_chunk(chunk->data(), chunk->size(), 1000, *record, h.record_length);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, recs);

    const VoxelKey key{1, 0, 1, 1};
    NodeEdits edits;
    edits.assign(10, 20, {9, true});
    edits.assign(999, 1000, {std::nullopt, false});
    auto patched = patch_node(chunk->data(), chunk->size(), key, 1000, *record, format,
                              h.record_length, edits);
    ASSERT_TRUE(patched.ok()) << patched.error();
    auto decoded = decode_chunk(patched->data(), patched->size(), 1000, *record, h.record_length);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    std::vector<uint8_t> want = recs;
    ASSERT_TRUE(apply_node_edits(want, h.record_length, format, key, edits).ok());
    EXPECT_EQ(*decoded, want);

    // A point past the node: the edit's own text, unwrapped.
    NodeEdits past;
    past.assign(1000, 1001, {1, std::nullopt});
    auto r =
        patch_node(chunk->data(), chunk->size(), key, 1000, *record, format, h.record_length, past);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(),
              "an edit names point 1000 of node Key { level: 1, x: 0, y: 1, z: 1 }, which has "
              "only 1000 points: the edits are for a different file");
    // A damaged chunk: the codec's text inside the node's.
    r = patch_node(chunk->data(), chunk->size() / 3, key, 1000, *record, format, h.record_length,
                   edits);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("node Key { level: 1, x: 0, y: 1, z: 1 }: decoding the chunk: ", 0),
              0u)
        << r.error();
  }
}

TEST(PatchNode, RefusesAChunkThatClaimsMorePointsThanItsBytesCanHold) {
  auto record = laz::laszip_record_for(6, 30, laz::kVariableChunkSize);
  const std::vector<uint8_t> tiny(100, 0);
  // Two billion points of 30 bytes would be 60 GB: refused before any room is taken.
  auto r = decode_chunk(tiny.data(), tiny.size(), 2'000'000'000, *record, 30);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "decoding the chunk: it claims 2000000000 points in only 100 bytes");
  // A record the codec cannot open.
  laz::LaszipRecord bad = *record;
  bad.compressor = 9;
  r = decode_chunk(tiny.data(), tiny.size(), 1, bad, 30);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("opening the chunk: ", 0), 0u) << r.error();
  auto e = encode_chunk(std::vector<uint8_t>(30), 30, bad);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().rfind("starting the compressor: ", 0), 0u) << e.error();
}

// A claimed count decodes into room that grows with the records: the chunk's own records come
// back whole, and a claim far past them fails once the chunk's bytes run out, with room taken
// for about what was decoded rather than for the claim. Both codecs, formats with and without
// colours, and a chunk of more records than the first room holds.
TEST(ChunkDecoders, RoomForAClaimedCountGrowsOnlyAsTheRecordsDecode) {
  struct Case {
    uint8_t format;
    uint64_t points;
  };
  const Case cases[] = {{1, 3000}, {3, 150'000}, {6, 3000}, {7, 150'000}, {8, 40'000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.format});
    const LasHeader h = test::copc_fixture_header(c.format, c.format >= 6 ? 4 : 2);
    const uint32_t chunk_size = c.format >= 6 ? laz::kVariableChunkSize : 1'000'000;
    auto record = laz::laszip_record_for(c.format, h.record_length, chunk_size);
    ASSERT_TRUE(record.ok()) << record.error();
    const std::vector<uint8_t> recs = test::random_records(h, c.points, c.format, 1000);
    auto chunk = laz::compress_chunk(*record, h.record_length, recs.data(), c.points);
    ASSERT_TRUE(chunk.ok()) << chunk.error();
    auto decoder = laz::make_chunk_decoder(*record, h.record_length);
    ASSERT_TRUE(decoder.ok()) << decoder.error();

    std::vector<uint8_t> out;
    Status st = (*decoder)->decode_growing(chunk->data(), chunk->size(), c.points, out);
    ASSERT_TRUE(st.ok()) << st.error();
    EXPECT_EQ(out, recs);

    // 2^24 records would be hundreds of megabytes.
    const size_t claim = size_t{1} << 24;
    out.clear();
    out.shrink_to_fit();
    st = (*decoder)->decode_growing(chunk->data(), chunk->size(), claim, out);
    EXPECT_FALSE(st.ok());
    EXPECT_LE(out.capacity(),
              2 * std::max<size_t>(c.points, laz::kFirstDecodeRoom) * h.record_length);
    // The same decoder goes on to decode the next chunk as if nothing had happened.
    st = (*decoder)->decode_growing(chunk->data(), chunk->size(), c.points, out);
    ASSERT_TRUE(st.ok()) << st.error();
    EXPECT_EQ(out, recs);
  }
}

}  // namespace
}  // namespace ferlo
