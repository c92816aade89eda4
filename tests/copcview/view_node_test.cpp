// Reading and decoding the nodes of a COPC file into view vertices.
#include "copcview/view_node.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "base/bytes.hpp"
#include "base/files.hpp"
#include "base/text.hpp"
#include "copc/fixtures.hpp"
#include "copcview/allocation_probe.hpp"
#include "copcview/copc_source.hpp"
#include "copcview/view_fixtures.hpp"
#include "lasio/layout.hpp"
#include "lasio/reader.hpp"
#include "laz/chunk_codec.hpp"
#include "laz/laz.hpp"
#include "support/test_support.hpp"

namespace ferlo::copcview {
namespace {

using test::vertex_bytes;
using test::VertexBytes;

// One record of a format, with the given position, intensity, flag and class bytes and 16-bit
// colours (written where formats 7 and 8 keep them, and where format 3 keeps its own).
struct Rec {
  int32_t x, y, z;
  uint16_t intensity;
  uint8_t byte15, byte16;
  std::array<uint16_t, 3> rgb;
};

std::vector<uint8_t> records_of(uint8_t format, const std::vector<Rec>& recs) {
  const uint16_t length = core_record_length(format);
  const PointRecordLayout layout = layout_for_format(format);
  std::vector<uint8_t> out(recs.size() * length, 0);
  for (size_t i = 0; i < recs.size(); ++i) {
    uint8_t* r = out.data() + i * length;
    write_i32(r, recs[i].x);
    write_i32(r + 4, recs[i].y);
    write_i32(r + 8, recs[i].z);
    store_le<uint16_t>(r + 12, recs[i].intensity);
    r[14] = format >= 6 ? 0x11 : 0x09;
    r[15] = recs[i].byte15;
    if (format >= 6) r[16] = recs[i].byte16;
    if (layout.rgb >= 0) {
      for (int c = 0; c < 3; ++c) store_le<uint16_t>(r + layout.rgb + 2 * c, recs[i].rgb[c]);
    }
  }
  return out;
}

CopcSource source_of(uint8_t format) {
  CopcSource s;
  s.path = "memory";
  s.point_format = format;
  s.record_length = core_record_length(format);
  s.has_rgb = format == 7 || format == 8;
  s.scale = {0.01, 0.01, 0.01};
  s.offset = {1000, 2000, 0};
  s.centre = {1000.5, 2000.25, 10};
  return s;
}

struct Expect {
  std::array<uint8_t, 4> rgba;
  uint32_t info;
};

TEST(DecodeViewRecords, EveryFormatFlagAndColourCase) {
  struct Case {
    const char* what;
    uint8_t format;
    std::vector<Rec> recs;
    std::vector<Expect> want;
  };
  constexpr std::array<uint8_t, 4> grey{200, 200, 200, 255};
  const std::vector<Case> cases = {
      {"format 1, 0x82: class 2, withheld",
       1,
       {{150, 25, 1234, 0x1234, 0x82, 0, {}}},
       {{grey, 0x01123402}}},
      {"format 1, key point and class 31, not withheld",
       1,
       {{150, 25, 1234, 7, 0x5F, 0, {}}},
       {{grey, 0x0000071F}}},
      {"format 3 keeps its colours to itself",
       3,
       {{150, 25, 1234, 0xFFFF, 0x05, 0, {0xFFFF, 0x8000, 0x0001}}},
       {{grey, 0x00FFFF05}}},
      {"format 6, 0x04: withheld, class byte 40",
       6,
       {{150, 25, 1234, 1, 0x04, 40, {}}},
       {{grey, 0x01000128}}},
      {"format 6, synthetic, key point and overlap are not withheld",
       6,
       {{150, 25, 1234, 0, 0x0B, 255, {}}},
       {{grey, 0x000000FF}}},
      {"format 7, colours below 256 take the low bytes",
       7,
       {{150, 25, 1234, 2, 0, 1, {10, 20, 30}}, {-50, -25, 0, 3, 0, 2, {255, 0, 7}}},
       {{{10, 20, 30, 255}, 0x00000201}, {{255, 0, 7, 255}, 0x00000302}}},
      {"format 7, one colour of 256 switches the node to the high bytes",
       7,
       {{150, 25, 1234, 2, 0, 1, {10, 20, 30}}, {-50, -25, 0, 3, 0, 2, {0, 0, 256}}},
       {{{0, 0, 0, 255}, 0x00000201}, {{0, 0, 1, 255}, 0x00000302}}},
      {"format 7, 16-bit colours",
       7,
       {{150, 25, 1234, 2, 0x04, 6, {0x1234, 0x5678, 0x9ABC}}, {-50, -25, 0, 3, 0, 2, {255, 1, 0}}},
       {{{0x12, 0x56, 0x9A, 255}, 0x01000206}, {{0, 0, 0, 255}, 0x00000302}}},
      {"format 8 without colours is black",
       8,
       {{150, 25, 1234, 2, 0, 9, {0, 0, 0}}},
       {{{0, 0, 0, 255}, 0x00000209}}},
  };
  // The positions: X 150 is 1.5 + 1000 - 1000.5, Y 25 is 0.25 + 2000 - 2000.25, Z 1234 is
  // 12.34 - 10, and the second records sit at (-1, -0.5, -10).
  const std::array<std::array<float, 3>, 2> at = {
      {{1.0f, 0.0f, static_cast<float>(12.34 - 10)}, {-1.0f, -0.5f, -10.0f}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CopcSource s = source_of(c.format);
    std::vector<uint8_t> records = records_of(c.format, c.recs);
    records.push_back(0xEE);  // a remainder that is no whole record
    const DecodedNode node = decode_view_records(s, VoxelKey{2, 1, 0, 3}, records);
    EXPECT_EQ(node.key, (VoxelKey{2, 1, 0, 3}));
    const std::vector<ViewVertex> got = view_vertices(node);
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(vertex_bytes(got[i]),
                vertex_bytes(at[i][0], at[i][1], at[i][2], c.want[i].rgba, c.want[i].info))
          << "record " << i;
    }
  }
}

class ViewNodeFiles : public testing::Test {
 protected:
  test::TempDir dir_;
};

// The same decoding through a real file: records indexed into a COPC file of one node come
// back with exactly the bytes the table gives (the indexer keeps the order of nothing, so the
// vertices are matched by position).
TEST_F(ViewNodeFiles, ARootNodeDecodesToTheExactVertices) {
  for (uint8_t format : {6, 7, 8}) {
    SCOPED_TRACE(static_cast<int>(format));
    LasHeader h = test::copc_fixture_header(format, 4);
    h.transforms = {0.01, 1000, 0.01, 2000, 0.01, 0};
    const std::vector<Rec> recs = {{150, 25, 1234, 0x1234, 0x04, 40, {10, 20, 30}},
                                   {-50, -25, 0, 3, 0, 2, {255, 0, 256}},
                                   {300, 40, 500, 65535, 0x08, 255, {1, 2, 3}}};
    const std::string path =
        test::records_copc(dir_.path(), "f" + std::to_string(format), h, records_of(format, recs));
    const SharedSource s = test::open_source(path);
    ASSERT_EQ(s->entries.size(), 1u);
    auto file = InFile::open(path);
    ASSERT_TRUE(file);
    auto node = decode_view_node(*file, *s, VoxelKey{0, 0, 0, 0});
    ASSERT_TRUE(node) << node.error();
    std::vector<VertexBytes> got, want;
    for (const ViewVertex& v : view_vertices(*node)) got.push_back(vertex_bytes(v));
    for (const Rec& r : recs) {
      // One colour of 256 in the node: every colour takes its high byte.
      const std::array<uint8_t, 4> rgba =
          format == 6 ? std::array<uint8_t, 4>{200, 200, 200, 255}
                      : std::array<uint8_t, 4>{static_cast<uint8_t>(r.rgb[0] >> 8),
                                               static_cast<uint8_t>(r.rgb[1] >> 8),
                                               static_cast<uint8_t>(r.rgb[2] >> 8), 255};
      const uint32_t info =
          r.byte16 | uint32_t{r.intensity} << 8 | ((r.byte15 & 0x04) != 0 ? kInfoWithheld : 0);
      want.push_back(vertex_bytes(static_cast<float>(r.x * 0.01 + 1000 - s->centre[0]),
                                  static_cast<float>(r.y * 0.01 + 2000 - s->centre[1]),
                                  static_cast<float>(r.z * 0.01 + 0 - s->centre[2]), rgba, info));
    }
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
  }
}

// The generator's shapes in each point format, indexed into many nodes: every node decodes,
// and together they give back each source record's vertex exactly once, with its class
// (0 to 40), intensity, withheld flag and colour. Formats 1 and 3 reach the file as 6 and 7.
TEST_F(ViewNodeFiles, EveryNodeOfEveryFormatGivesBackTheSourcePoints) {
  const std::vector<std::pair<int, std::string>> cases = {
      {1, "cone"}, {3, "box"}, {6, "planes"}, {7, "cone"}, {8, "plane"}};
  for (const auto& [format, shape] : cases) {
    SCOPED_TRACE(shape + " format " + std::to_string(format));
    const std::string name = shape + std::to_string(format);
    const std::string path = test::shape_copc(dir_.path(), name, shape, format, 20000, 16);
    const SharedSource s = test::open_source(path);
    ASSERT_GT(s->entries.size(), 8u);
    EXPECT_EQ(s->has_rgb, format == 3 || format == 7 || format == 8);
    auto file = InFile::open(path);
    ASSERT_TRUE(file);
    std::vector<VertexBytes> got;
    for (const Entry& e : s->entries) {
      auto node = decode_view_node(*file, *s, e.key);
      ASSERT_TRUE(node) << node.error();
      ASSERT_EQ(node->infos.size(), static_cast<size_t>(e.point_count));
      for (const ViewVertex& v : view_vertices(*node)) got.push_back(vertex_bytes(v));
    }
    // The expected vertices, from the generator's own file.
    auto reader = open_point_file(dir_.file(name + ".laz"));
    ASSERT_TRUE(reader);
    const LasHeader& h = reader->header();
    const std::vector<uint8_t> raw = test::read_all_records(dir_.file(name + ".laz"));
    const bool extended = format >= 6;
    const PointRecordLayout layout = layout_for_format(h.point_format);
    std::vector<VertexBytes> want;
    for (size_t at = 0; at < raw.size(); at += h.record_length) {
      const uint8_t* r = raw.data() + at;
      const Xyz p = point_xyz(r, h.record_length, h.transforms);
      std::array<uint8_t, 4> rgba{200, 200, 200, 255};
      // The generator spreads 8-bit colours over 16 bits, so the high bytes are the colours.
      if (layout.rgb >= 0) {
        rgba = {r[layout.rgb + 1], r[layout.rgb + 3], r[layout.rgb + 5], 255};
      }
      const uint32_t info = record_class(r, extended) | uint32_t{load_le<uint16_t>(r + 12)} << 8 |
                            (record_withheld(r, extended) ? kInfoWithheld : 0);
      want.push_back(vertex_bytes(static_cast<float>(p.x - s->centre[0]),
                                  static_cast<float>(p.y - s->centre[1]),
                                  static_cast<float>(p.z - s->centre[2]), rgba, info));
    }
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
  }
}

TEST_F(ViewNodeFiles, TheSourceHasTheCloudsFacts) {
  const std::string path = test::shape_copc(dir_.path(), "cone", "cone", 7, 5000);
  const SharedSource s = test::open_source(path);
  auto h = read_copc_hierarchy(path);
  ASSERT_TRUE(h);
  EXPECT_EQ(s->path, path);
  EXPECT_EQ(s->point_count, 5000u);
  EXPECT_EQ(s->entries, h->entries);
  EXPECT_EQ(s->by_key.size(), h->entries.size());
  EXPECT_EQ(s->centre, h->centre);
  EXPECT_EQ(s->half_size, h->half_size);
  EXPECT_EQ(s->spacing, h->spacing);
  EXPECT_EQ(s->point_format, 7);
  EXPECT_EQ(s->record_length, 36);
  EXPECT_TRUE(s->has_rgb);
  EXPECT_EQ(s->scale, (std::array<double, 3>{0.01, 0.01, 0.01}));
  EXPECT_EQ(s->offset, (std::array<double, 3>{661000, 1521000, 0}));
  // The cone stands 30 m high on flat ground at 0.
  EXPECT_DOUBLE_EQ(s->z_min, 0 - h->centre[2]);
  EXPECT_DOUBLE_EQ(s->z_max, 30 - h->centre[2]);
  EXPECT_EQ(largest_node_points(*s), 5000u);
}

TEST_F(ViewNodeFiles, RefusedFilesKeepTheHierarchyReadersTexts) {
  const std::string laz = dir_.file("plain.laz");
  ASSERT_EQ(test::run_command(test::fixture_tool() + " --out " + laz +
                              " --shape plane --points 100 > /dev/null"),
            0);
  const std::string text = dir_.file("notes.txt");
  test::write_file_bytes(text, std::vector<uint8_t>(600, 'x'));
  struct Case {
    std::string path, want;
  };
  for (const Case& c :
       {Case{laz,
             laz + " has no COPC info record at offset 375; it is an ordinary LAS or LAZ file"},
        Case{text, text + " is not a LAS file"}}) {
    auto s = open_copc_source(c.path);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), c.want);
  }
  auto missing = open_copc_source(dir_.file("gone.copc.laz"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().rfind(dir_.file("gone.copc.laz") + ": ", 0), 0u) << missing.error();
}

// A hierarchy entry that a damaged or hostile file, or one cut short since it was opened,
// makes point past the file's end, claim more points than its bytes can hold, than the whole
// file holds or than its chunk was written with, or name a node no key of its level can
// address: the read fails with a text naming the node, and nothing near the claimed size is
// allocated.
TEST_F(ViewNodeFiles, ADamagedEntryFailsBeforeAnythingLargeIsAllocated) {
  const std::string path = test::shape_copc(dir_.path(), "box", "box", 7, 20000, 16);
  const SharedSource opened = test::open_source(path);
  const Entry deep = opened->entries.back();
  auto file = InFile::open(path);
  ASSERT_TRUE(file);
  const std::string key = key_text(deep.key);
  struct Case {
    const char* what;
    Entry entry;
    uint64_t file_points;  // the header's total
    bool refused_at_open;  // left out of the largest node that check_node_entry accepts
    std::string want;
  };
  const uint64_t total = opened->point_count;
  Entry huge = deep, far = deep, crowded = deep, beyond = deep, overstated = deep, deeper = deep,
        outside = deep, below = deep, west = deep, under = deep;
  huge.byte_size = 0x7FFFFFFF;
  far.offset = file->size() + 1;
  crowded.point_count = 0x7FFFFFFF;
  beyond.point_count = 100'000'000;
  // Few enough for any chunk's bytes, more than this chunk was written with.
  overstated.point_count = 1'000'000;
  deeper.key = {kDeepestLevel + 1, 0, 0, 0};
  outside.key = {2, 4, 0, 1};
  // Coordinates and levels below 0 address nothing either.
  below.key = {-1, 0, 0, 0};
  west.key = {2, -1, 0, 1};
  under.key = {3, 7, 7, std::numeric_limits<int32_t>::min()};
  const std::vector<Case> cases = {
      {"a size past the end", huge, total, false,
       format("reading {}: its chunk of 2147483647 bytes at byte {} runs past the end of the "
              "file ({} bytes)",
              key, deep.offset, file->size())},
      {"an offset past the end", far, total, false,
       format("reading {}: its chunk of {} bytes at byte {} runs past the end of the file ({} "
              "bytes)",
              key, deep.byte_size, file->size() + 1, file->size())},
      {"too many points for its bytes", crowded, uint64_t{1} << 40, true,
       format("reading {}: a chunk of {} bytes cannot hold 2147483647 points", key,
              deep.byte_size)},
      {"more points than the file", beyond, total, true,
       format("reading {}: its entry gives 100000000 points, more than the {} of the whole file",
              key, total)},
      {"more points than its chunk holds", overstated, uint64_t{1} << 40, false,
       format("{}: decoding the chunk: 1000000 points were asked for, but it holds {}", key,
              deep.point_count)},
      {"deeper than a key can address", deeper, total, true,
       "reading Key { level: 32, x: 0, y: 0, z: 0 }: no key addresses a node of level 32 "
       "(levels 0 to 31)"},
      {"outside the octree", outside, total, true,
       "reading Key { level: 2, x: 4, y: 0, z: 1 }: the key lies outside the octree, whose "
       "level 2 runs from 0 to 3 on each axis"},
      {"a level below the root", below, total, true,
       "reading Key { level: -1, x: 0, y: 0, z: 0 }: no key addresses a node of level -1 "
       "(levels 0 to 31)"},
      {"a coordinate below 0", west, total, true,
       "reading Key { level: 2, x: -1, y: 0, z: 1 }: the key lies outside the octree, whose "
       "level 2 runs from 0 to 3 on each axis"},
      {"the lowest coordinate a key holds", under, total, true,
       "reading Key { level: 3, x: 7, y: 7, z: -2147483648 }: the key lies outside the octree, "
       "whose level 3 runs from 0 to 7 on each axis"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CopcSource s = *opened;
    s.point_count = c.file_points;
    s.by_key[c.entry.key] = c.entry;
    test::reset_largest_allocation();
    auto node = decode_view_node(*file, s, c.entry.key);
    const size_t largest = test::largest_allocation();
    ASSERT_FALSE(node);
    EXPECT_EQ(node.error(), c.want);
    EXPECT_LT(largest, size_t{1} << 20);
    s.entries.push_back(c.entry);
    const uint64_t before = largest_node_points(*opened);
    EXPECT_EQ(
        largest_node_points(s),
        c.refused_at_open ? before : std::max(before, static_cast<uint64_t>(c.entry.point_count)));
  }
}

// An entry and its chunk that both claim 2^24 points, as a damaged or hostile file can (with a
// header total of 2^40 to back them): every check of the claim passes, and only decoding shows
// that the chunk's bytes hold a few thousand. The read fails with the codec's text, having
// taken room for about the records it decoded, never for the claim.
TEST_F(ViewNodeFiles, ACountTheChunkStatesTooTakesRoomOnlyAsItsRecordsDecode) {
  const std::string path = test::shape_copc(dir_.path(), "box", "box", 7, 60000, 128);
  const SharedSource opened = test::open_source(path);
  const Entry largest =
      *std::max_element(opened->entries.begin(), opened->entries.end(),
                        [](const Entry& a, const Entry& b) { return a.byte_size < b.byte_size; });
  const uint32_t claim = uint32_t{1} << 24;
  ASSERT_TRUE(laz::chunk_claim_plausible(claim, static_cast<uint64_t>(largest.byte_size)));
  std::vector<uint8_t> bytes = test::read_file_bytes(path);
  // A layered chunk stores its count after its first record.
  store_le<uint32_t>(bytes.data() + largest.offset + opened->record_length, claim);
  const std::string damaged = dir_.file("stated.copc.laz");
  test::write_file_bytes(damaged, bytes);
  auto file = InFile::open(damaged);
  ASSERT_TRUE(file);
  CopcSource s = *opened;
  s.point_count = uint64_t{1} << 40;
  Entry liar = largest;
  liar.point_count = static_cast<int32_t>(claim);
  s.by_key[liar.key] = liar;
  ASSERT_TRUE(check_node_entry(s, liar));
  test::reset_largest_allocation();
  auto node = read_view_node_chunk(s, *file, liar.key);
  const size_t most = test::largest_allocation();
  ASSERT_FALSE(node);
  EXPECT_EQ(node.error(), key_text(liar.key) +
                              ": decoding the chunk: A layered LAZ chunk is truncated or corrupt.");
  // The first room, or twice the records the chunk holds, whichever is more.
  EXPECT_LE(most,
            2 * std::max<size_t>(laz::kFirstDecodeRoom, static_cast<size_t>(largest.point_count)) *
                s.record_length);
  // The undamaged entry of the undamaged file still reads whole.
  auto good_file = InFile::open(path);
  ASSERT_TRUE(good_file);
  auto good = read_view_node_chunk(*opened, *good_file, largest.key);
  ASSERT_TRUE(good) << good.error();
  EXPECT_EQ(good->size(), static_cast<size_t>(largest.point_count) * s.record_length);
}

// An entry that claims fewer points than its chunk states: the rest of the chunk's points
// would go unseen (and an edited copy would lose them), so the read fails with a text that
// gives both counts, as for an entry that claims more.
TEST_F(ViewNodeFiles, AnEntryClaimingFewerPointsThanItsChunkHoldsFailsWithBothCounts) {
  const std::string path = test::shape_copc(dir_.path(), "box", "box", 6, 20000, 16);
  const SharedSource opened = test::open_source(path);
  auto file = InFile::open(path);
  ASSERT_TRUE(file);
  for (const Entry& e : {opened->entries.front(), opened->entries.back()}) {
    ASSERT_GT(e.point_count, 2);
    for (int32_t fewer : {0, 1, e.point_count - 1}) {
      SCOPED_TRACE(key_text(e.key) + format(" claims {}", fewer));
      CopcSource s = *opened;
      Entry liar = e;
      liar.point_count = fewer;
      s.by_key[e.key] = liar;
      auto node = read_view_node_chunk(s, *file, e.key);
      ASSERT_FALSE(node);
      EXPECT_EQ(node.error(),
                format("{}: decoding the chunk: {} {} asked for, but it holds {}", key_text(e.key),
                       fewer, fewer == 1 ? "point was" : "points were", e.point_count));
    }
  }
}

TEST_F(ViewNodeFiles, ReadFailuresNameTheNode) {
  const std::string path = test::shape_copc(dir_.path(), "plane", "plane", 6, 20000, 16);
  const SharedSource s = test::open_source(path);
  auto file = InFile::open(path);
  ASSERT_TRUE(file);
  auto missing = read_view_node_chunk(*s, *file, VoxelKey{3, 5, 2, 0});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "no node Key { level: 3, x: 5, y: 2, z: 0 }");
  CopcSource empty = *s;
  empty.by_key.clear();
  EXPECT_FALSE(read_view_node_chunk(empty, *file, VoxelKey{0, 0, 0, 0}));

  // A chunk whose bytes are damaged: the codec's text after the key.
  const Entry e = s->entries.front();
  std::vector<uint8_t> bytes = test::read_file_bytes(path);
  for (int32_t i = 0; i < e.byte_size; ++i) bytes[e.offset + static_cast<size_t>(i)] ^= 0xA5;
  const std::string damaged = dir_.file("damaged.copc.laz");
  test::write_file_bytes(damaged, bytes);
  auto other = InFile::open(damaged);
  ASSERT_TRUE(other);
  auto node = decode_view_node(*other, *s, e.key);
  ASSERT_FALSE(node);
  EXPECT_EQ(node.error().rfind(key_text(e.key) + ": decoding the chunk: ", 0), 0u) << node.error();

  // The file cut short after it was opened: the nodes past the cut cannot be read.
  const std::string cut = dir_.file("cut.copc.laz");
  bytes = test::read_file_bytes(path);
  bytes.resize(bytes.size() / 2);
  test::write_file_bytes(cut, bytes);
  auto short_file = InFile::open(cut);
  ASSERT_TRUE(short_file);
  size_t past = 0;
  for (const Entry& n : s->entries) {
    if (n.offset + static_cast<uint64_t>(n.byte_size) <= bytes.size()) continue;
    ++past;
    auto r = read_view_node_chunk(*s, *short_file, n.key);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("reading " + key_text(n.key) + ": ", 0), 0u) << r.error();
  }
  EXPECT_GT(past, 0u);
}

}  // namespace
}  // namespace ferlo::copcview
