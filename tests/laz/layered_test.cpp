// The layered chunk codec (point formats 6-10) on its own: real chunks decoded to their
// published hashes, our chunks against the reference writers' bytes, synthetic records
// through a round trip, and damaged chunks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "las_fixture.hpp"
#include "laz/chunk_codec.hpp"
#include "laz/chunk_table.hpp"
#include "support/test_support.hpp"

namespace ferlo::laz {
namespace {

using test::LasFile;
using test::parse_las;

LasFile load(const std::string& name) {
  return parse_las(ferlo::test::read_file_bytes(ferlo::test::data_path(name)));
}

// data points into the bytes of the LasFile the chunk came from, so that object must outlive the
// chunk.
struct Chunk {
  const uint8_t* data;
  size_t size;
  size_t points;
};

// The chunks of a LAZ file, from its chunk table.
std::vector<Chunk> chunks_of(const LasFile& f) {
  const auto& b = f.bytes;
  // The point data opens with eight bytes holding the file position of the chunk table. The first
  // chunk follows them, which is why at starts 8 further on.
  const uint64_t table = test::get<uint64_t>(b, f.point_offset);
  EXPECT_LT(table, b.size());
  const bool variable = f.laszip->chunk_size == kVariableChunkSize;
  auto rows = decode_chunk_table(b.data() + table, b.size() - table, variable, f.laszip->chunk_size,
                                 1 << 20);
  EXPECT_TRUE(rows.ok()) << rows.error();
  std::vector<Chunk> out;
  uint64_t at = f.point_offset + 8;
  uint64_t left = f.point_count;
  for (const ChunkRow& row : *rows) {
    // Capped by the points still due: if a row says 50000 and 1065 are left, the chunk gets 1065.
    const size_t points = static_cast<size_t>(std::min<uint64_t>(row.points, left));
    out.push_back({b.data() + at, static_cast<size_t>(row.bytes), points});
    at += row.bytes;
    left -= points;
  }
  EXPECT_EQ(left, 0u);
  // The chunks have to end exactly where the table begins; a gap or an overlap means that a row
  // was misread.
  EXPECT_EQ(at, table);
  return out;
}

// On failure the error is recorded and null returned, as an EXPECT doesn't leave the function.
// Callers that can go on therefore assert the pointer first.
std::unique_ptr<ChunkDecoder> decoder_for(const LaszipRecord& r, uint16_t record_length) {
  auto dec = make_layered_decoder(r, record_length);
  EXPECT_TRUE(dec.ok()) << dec.error();
  return dec.ok() ? std::move(*dec) : nullptr;
}

std::unique_ptr<ChunkEncoder> encoder_for(const LaszipRecord& r, uint16_t record_length) {
  auto enc = make_layered_encoder(r, record_length);
  EXPECT_TRUE(enc.ok()) << enc.error();
  return enc.ok() ? std::move(*enc) : nullptr;
}

struct HashCase {
  const char* file;
  const char* points_sha256;  // first 16 hex digits
};

// The two "simple" files share a hash because the decoded records are hashed, not the files around
// them.
const HashCase kFiles[] = {
    {"1_4_w_evlr.laz", "923571fd0bdbfdc8"},
    {"ellipsoid-1.4.laz", "55166e53a2de04cc"},
    {"append-bug.laz", "da661009d733479c"},
    {"fullwave.laz", "b49cab16bf6befbb"},
    {"simple.copc.laz", "361eda6829430490"},
    {"simple_with_page.copc.laz", "361eda6829430490"},
    {"autzen_clip_native.copc.laz", "7ac65a4ee0e592bd"},
    {"autzen.copc.laz", "4207ec2b64218878"},
    {"ellipsoid.copc.laz", "f441db6de8fe6d19"},
};

// Decodes every chunk, and encodes the decoded records again: the chunks written by
// the reference tools must come out byte for byte.
TEST(LayeredCodec, DecodesRealChunksToPublishedHashesAndBack) {
  FERLO_REQUIRE_SHARED_DATA();
  for (const HashCase& c : kFiles) {
    const LasFile f = load(c.file);
    ASSERT_TRUE(f.laszip.has_value()) << c.file;
    // One decoder and one encoder serve all chunks of a file, so anything carried over from one
    // chunk would spoil the next.
    auto dec = decoder_for(*f.laszip, f.record_length);
    auto enc = encoder_for(*f.laszip, f.record_length);
    ASSERT_TRUE(dec && enc) << c.file;
    std::vector<uint8_t> points(f.point_count * f.record_length);
    size_t done = 0;
    for (const Chunk& ch : chunks_of(f)) {
      // Each chunk is decoded right behind the one before, which makes points the whole file's
      // records in order, ready for the hash.
      uint8_t* at = points.data() + done * f.record_length;
      const Status s = dec->decode(ch.data, ch.size, ch.points, at);
      ASSERT_TRUE(s.ok()) << c.file << ": " << s.error();
      std::vector<uint8_t> again;
      enc->encode(at, ch.points, again);
      // The size is compared first, so that std::equal never runs past the end of the original
      // chunk.
      EXPECT_TRUE(again.size() == ch.size && std::equal(again.begin(), again.end(), ch.data))
          << c.file << " chunk at record " << done;
      done += ch.points;
    }
    EXPECT_EQ(ferlo::test::sha256_hex(points).substr(0, 16), c.points_sha256) << c.file;
  }
}

struct EncodeCase {
  const char* las;
  const char* laz;  // written by a reference tool from the same points
};

const EncodeCase kEncodeCases[] = {
    {"1_4_w_evlr.las", "1_4_w_evlr.laz"},
    {"derived/append-bug.pf8.las", "append-bug.laz"},
    {"derived/fullwave.pf10.las", "fullwave.laz"},
};

TEST(LayeredCodec, EncodesChunksLikeTheReferenceWriters) {
  FERLO_REQUIRE_SHARED_DATA();
  for (const EncodeCase& c : kEncodeCases) {
    const LasFile las = load(c.las);
    const LasFile ref = load(c.laz);
    ASSERT_TRUE(ref.laszip.has_value()) << c.laz;
    // Equal record lengths and counts are needed before the loop, which steps through the LAS
    // records by the chunk sizes of the LAZ file.
    ASSERT_EQ(las.record_length, ref.record_length) << c.las;
    ASSERT_EQ(las.point_count, ref.point_count) << c.las;
    // The encoder is set up from the reference file's own LASzip record, as item versions and
    // sizes affect the bytes written.
    auto enc = encoder_for(*ref.laszip, ref.record_length);
    ASSERT_TRUE(enc);
    const uint8_t* records = las.bytes.data() + las.point_offset;
    for (const Chunk& ch : chunks_of(ref)) {
      std::vector<uint8_t> ours;
      enc->encode(records, ch.points, ours);
      ASSERT_EQ(ours.size(), ch.size) << c.las;
      EXPECT_TRUE(std::equal(ours.begin(), ours.end(), ch.data)) << c.las;
      // records moves by uncompressed bytes, while the chunk's size counts compressed ones.
      records += ch.points * las.record_length;
    }
  }
}

// Version 4 items differ from version 3 only when records leave scanner channel 0, so
// chunks that stay on channel 0 decode the same when labelled version 4.
TEST(LayeredCodec, VersionFourDecodesLikeThreeOnOneChannel) {
  FERLO_REQUIRE_SHARED_DATA();
  for (const char* name : {"1_4_w_evlr.laz", "append-bug.laz", "fullwave.laz"}) {
    const LasFile f = load(name);
    // Only the labels in this copy change; the compressed bytes given to both decoders are the
    // same.
    LaszipRecord v4 = *f.laszip;
    for (LaszipItem& item : v4.items) item.version = 4;
    auto dec3 = decoder_for(*f.laszip, f.record_length);
    auto dec4 = decoder_for(v4, f.record_length);
    ASSERT_TRUE(dec3 && dec4);
    const Chunk c = chunks_of(f).front();
    std::vector<uint8_t> a(c.points * f.record_length), b(a.size());
    ASSERT_TRUE(dec3->decode(c.data, c.size, c.points, a.data()).ok()) << name;
    ASSERT_TRUE(dec4->decode(c.data, c.size, c.points, b.data()).ok()) << name;
    EXPECT_TRUE(a == b) << name;
  }
}

// ---- synthetic records ----

LaszipRecord layered_record(uint8_t format, uint16_t extra, uint16_t version) {
  // Describes a record by its parts, in the order in which they lie in it: point, colour, wave
  // packet, extra bytes. Format 10 with 4 extra bytes gives 30 + 8 + 29 + 4 = 71 bytes. Format 6
  // has the point item alone.
  LaszipRecord r;
  r.compressor = 3;
  r.chunk_size = kDefaultChunkSize;
  auto add = [&](ItemType t, uint16_t size) {
    r.items.push_back({static_cast<uint16_t>(t), size, version});
  };
  add(ItemType::Point14, 30);
  if (format == 7) add(ItemType::Rgb14, 6);
  if (format == 8 || format == 10) add(ItemType::RgbNir14, 8);
  if (format == 9 || format == 10) add(ItemType::WavePacket14, 29);
  if (extra > 0) add(ItemType::Byte14, extra);
  return r;
}

uint16_t record_length_of(const LaszipRecord& r) {
  uint16_t n = 0;
  for (const LaszipItem& i : r.items) n = static_cast<uint16_t>(n + i.size);
  return n;
}

template <class T>
void put(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// Records that walk through the awkward corners: channel switches, returns up to 15
// (and nonsense ones), classes above 31, time jumps between sequences, coordinate
// wrap-around, wave packets that follow each other or jump.
class RecordMaker {
  // One walk for each scanner channel, so switching channels goes back to that channel's own
  // position and time. x and y are unsigned because they are meant to wrap, which is undefined for
  // signed numbers.
  struct State {
    uint32_t x = 1000, y = 5000;
    int32_t z = 0;
    double time = 1000.0;
    double lines[4] = {1000.0, 1000.0, 1000.0, 1000.0};
  };

 public:
  // Offsets and sizes are stored under the item type's number, and a size of 0 means that the item
  // is absent. The sum of the sizes becomes the record length.
  RecordMaker(const LaszipRecord& r, uint32_t seed) : rng_(seed) {
    uint32_t at = 0;
    for (const LaszipItem& i : r.items) {
      offsets_[i.type] = at;
      sizes_[i.type] = i.size;
      at += i.size;
    }
    length_ = at;
  }

  // The walk goes on from call to call, so later chunks start from wherever the last one left the
  // channels, colours and wave offset.
  std::vector<uint8_t> make(size_t count) {
    std::vector<uint8_t> out(count * length_);
    for (size_t i = 0; i < count; ++i) fill(out.data() + i * length_);
    return out;
  }

 private:
  // Gives 0 to n - 1. n must be at least 1, because n - 1 would wrap for 0.
  uint32_t pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng_); }
  // True for that many draws in a hundred: chance(8) holds for 0 to 7.
  bool chance(uint32_t percent) { return pick(100) < percent; }

  void fill(uint8_t* rec) {
    if (chance(8)) channel_ = pick(4);
    State& s = state_[channel_];
    // X jumps anywhere now and then, so its differences wrap around.
    s.x += chance(2) ? rng_() : pick(200) - 100;
    // The difference is unsigned, so a draw of 0 adds 2^32 - 1000, which wraps to a step of -1000.
    s.y += pick(2000) - 1000;
    s.z = chance(50) ? s.z : static_cast<int32_t>(rng_());
    put(rec + 0, static_cast<int32_t>(s.x));
    put(rec + 4, static_cast<int32_t>(s.y));
    put(rec + 8, s.z);
    put(rec + 12, static_cast<uint16_t>(chance(30) ? pick(65536) : 100 + pick(5)));
    // Usually 1 to 15 returns, but one time in twenty anything from 0 to 15, so a count of 0
    // occurs too.
    const uint32_t n = chance(5) ? pick(16) : 1 + pick(15);
    // Usually within 1 to n. When n is 0 the inner choice asks for pick(1), since pick(0) is not
    // allowed.
    const uint32_t r = chance(5) ? pick(16) : 1 + pick(n == 0 ? 1 : n);
    rec[14] = static_cast<uint8_t>((r & 15) | (n << 4));
    // Bits 0 to 3 are flags, bits 4 and 5 the scanner channel, bit 6 the scan direction and bit 7
    // the edge of the flight line. Channel 2 therefore gives 0x20. The round trip test reads the
    // channel back from here.
    rec[15] = static_cast<uint8_t>((chance(10) ? pick(16) : 0) | (channel_ << 4) |
                                   (chance(50) ? 0x40 : 0) | (chance(3) ? 0x80 : 0));
    rec[16] = static_cast<uint8_t>(chance(20) ? pick(256) : 2 + pick(3));
    rec[17] = static_cast<uint8_t>(chance(10) ? pick(256) : 7);
    put(rec + 18, static_cast<int16_t>(chance(30) ? static_cast<int32_t>(pick(60001)) - 30000 : 0));
    put(rec + 20, static_cast<uint16_t>(chance(2) ? pick(65536) : 17));
    put(rec + 22, next_time(s));
    fill_items(rec);
  }

  // Mostly regular pulses; now and then a step of an odd multiple (small, backwards,
  // huge), a jump to a new flight line, or a return to an earlier one.
  double next_time(State& s) {
    static constexpr double kSteps[] = {0.1, 2.0, 37.0, 800.0, -3.0, -60.0};
    // Each branch draws again, so the rates apply to what the earlier ones left over. If none is
    // taken, the time stays the same, as for several returns of one pulse.
    if (chance(1)) {
      // The time before the jump is kept in one of four slots, so that the swap below can later go
      // back to it.
      s.lines[pick(4)] = s.time;
      s.time += 1e7 * (1 + pick(5));
    } else if (chance(1)) {
      std::swap(s.time, s.lines[pick(4)]);
    } else if (chance(3)) {
      s.time += 1e-5 * kSteps[pick(6)];
    } else if (chance(70)) {
      s.time += 1e-5 * (1 + pick(3));
    }
    // The NaN goes into the record but not into s.time, which would otherwise stay NaN for the
    // rest of the walk.
    if (chance(1)) return std::nan("");
    return s.time;
  }

  void fill_items(uint8_t* rec) {
    if (has(ItemType::Rgb14) || has(ItemType::RgbNir14)) {
      // 11 and 12 are the item type numbers of the two colour layouts, the same index that has()
      // uses.
      uint8_t* c = rec + offsets_[has(ItemType::Rgb14) ? 11 : 12];
      if (chance(40)) rgb_[0] = static_cast<uint16_t>(rgb_[0] + pick(600) - 300);
      // Half of these changes copy the first channel and the other half are random, so grey-like
      // and unrelated colours both occur.
      if (chance(40)) rgb_[1] = chance(50) ? rgb_[0] : static_cast<uint16_t>(pick(65536));
      if (chance(40)) rgb_[2] = static_cast<uint16_t>(rgb_[1] + pick(9));
      if (chance(20)) rgb_[3] = static_cast<uint16_t>(pick(65536));
      for (int i = 0; i < (has(ItemType::Rgb14) ? 3 : 4); ++i) put(c + 2 * i, rgb_[i]);
    }
    if (has(ItemType::WavePacket14)) {
      // The 29 bytes are an index byte, an 8-byte offset, a 4-byte size and four floats, at 0, 1,
      // 9 and 13.
      uint8_t* w = rec + offsets_[13];
      w[0] = static_cast<uint8_t>(chance(5) ? pick(256) : 1);
      // Mostly the offset grows by this size, from 60 to 316 for 256 bytes. Otherwise it moves by
      // 0, 1000 or 2000, or jumps anywhere in 64 bits.
      const uint32_t size = chance(10) ? pick(1000) : 256;
      wave_offset_ = chance(5) ? (uint64_t{rng_()} << 32) | rng_()
                               : wave_offset_ + (chance(70) ? size : pick(3) * 1000);
      put(w + 1, wave_offset_);
      put(w + 9, size);
      for (int i = 0; i < 4; ++i) put(w + 13 + 4 * i, static_cast<float>(pick(1000)) * 0.25f);
    }
    if (has(ItemType::Byte14)) {
      uint8_t* e = rec + offsets_[14];
      for (uint32_t i = 0; i < sizes_[14]; ++i) {
        // Byte 0 stays constant, so its layer is left out of every chunk.
        e[i] = i == 0 ? 42 : static_cast<uint8_t>(chance(50) ? i : pick(256));
      }
    }
  }

  bool has(ItemType t) const { return sizes_[static_cast<int>(t)] != 0; }

  std::mt19937 rng_;
  uint32_t offsets_[16] = {};
  uint32_t sizes_[16] = {};
  uint32_t length_ = 0;
  uint32_t channel_ = 0;
  State state_[4];
  uint16_t rgb_[4] = {100, 200, 300, 400};
  uint64_t wave_offset_ = 60;
};

struct RoundTripCase {
  uint8_t format;
  uint16_t extra;
  uint16_t version;
};

// Covers each format from 6 to 10 under version 3, with and without extra bytes, then two under
// version 4.
const RoundTripCase kRoundTrips[] = {
    {6, 0, 3}, {6, 5, 3}, {7, 2, 3}, {8, 3, 3}, {9, 0, 3}, {10, 1, 3}, {7, 2, 4}, {10, 4, 4},
};

TEST(LayeredCodec, SyntheticRecordsRoundTrip) {
  for (const RoundTripCase& c : kRoundTrips) {
    const LaszipRecord r = layered_record(c.format, c.extra, c.version);
    const uint16_t length = record_length_of(r);
    auto enc = encoder_for(r, length);
    auto dec = decoder_for(r, length);
    ASSERT_TRUE(enc && dec);
    // The version is not part of the seed, so format 7 with 2 extra bytes gets the same records,
    // from seed 702, under versions 3 and 4.
    RecordMaker maker(r, c.format * 100 + c.extra);
    // The same objects serve chunk after chunk, of any size.
    for (size_t count : {size_t{1}, size_t{2}, size_t{20000}, size_t{3}}) {
      const std::vector<uint8_t> records = maker.make(count);
      std::vector<uint8_t> chunk;
      enc->encode(records.data(), count, chunk);
      std::vector<uint8_t> back(records.size());
      const Status s = dec->decode(chunk.data(), chunk.size(), count, back.data());
      bool several_channels = false;
      // Tests the channel bits of byte 15. A single record off channel 0 is enough, even if it is
      // the only record in the chunk.
      for (size_t i = 0; i < count; ++i) several_channels |= (records[i * length + 15] & 0x30) != 0;
      if (c.version == 4 && several_channels) {
        // Several scanner channels: where versions 3 and 4 part ways, reading is refused.
        ASSERT_FALSE(s.ok());
        EXPECT_NE(s.error().find("version-4 layered items"), std::string::npos) << s.error();
        continue;
      }
      ASSERT_TRUE(s.ok()) << "format " << int(c.format) << ": " << s.error();
      EXPECT_TRUE(back == records) << "format " << int(c.format) << " count " << count;
    }
  }
}

TEST(LayeredCodec, UnchangedFieldsLeaveTheirLayersEmpty) {
  const LaszipRecord r = layered_record(6, 0, 3);
  std::vector<uint8_t> records(30 * 100, 0);
  // Record i holds X = i and zeros elsewhere, so every other field equals that of the record
  // before.
  for (int i = 0; i < 100; ++i) put(records.data() + 30 * i, int32_t{i});  // only X moves
  std::vector<uint8_t> chunk;
  encoder_for(r, 30)->encode(records.data(), 100, chunk);
  // First record, count, then the nine layer sizes: XY and Z are always written.
  const uint8_t* sizes = chunk.data() + 30 + 4;
  // The count sits at byte 30, behind the raw first record. The nine sizes of 4 bytes follow at 34
  // and end at 70.
  EXPECT_EQ(test::get<uint32_t>(chunk, 30), 100u);
  for (int i = 0; i < 9; ++i) {
    uint32_t size;
    std::memcpy(&size, sizes + 4 * i, 4);
    EXPECT_EQ(size > 0, i < 2) << "layer " << i;
  }
}

// ---- damaged chunks ----

TEST(LayeredCodec, TruncatedChunksAreErrors) {
  FERLO_REQUIRE_SHARED_DATA();
  // The chunk is a copy because the LasFile it is taken from is gone before the loop that cuts it.
  struct Source {
    LaszipRecord record;
    std::vector<uint8_t> chunk;
    size_t count;
  };
  std::vector<Source> sources;
  {
    const LasFile f = load("append-bug.laz");
    const Chunk c = chunks_of(f).front();
    sources.push_back({*f.laszip, std::vector<uint8_t>(c.data, c.data + c.size), c.points});
  }
  for (uint8_t format : {9, 10}) {
    const LaszipRecord r = layered_record(format, 3, 3);
    const std::vector<uint8_t> records = RecordMaker(r, format).make(3000);
    Source s{r, {}, 3000};
    encoder_for(r, record_length_of(r))->encode(records.data(), 3000, s.chunk);
    sources.push_back(std::move(s));
  }
  for (const Source& s : sources) {
    const uint16_t length = record_length_of(s.record);
    auto dec = decoder_for(s.record, length);
    std::vector<uint8_t> out(s.count * length);
    // Near the start each length is tried, as the first record and the sizes of a synthetic chunk
    // lie there. Beyond 400 bytes a chunk of 30000 is cut every 20, which keeps the number of
    // decodes near 1500.
    const size_t step = std::max<size_t>(1, s.chunk.size() / 1500);
    for (size_t cut = 0; cut < s.chunk.size(); cut += (cut < 400 ? 1 : step)) {
      // A copy of just the cut bytes, so that a read past them is seen by the sanitizers.
      const std::vector<uint8_t> part(s.chunk.begin(), s.chunk.begin() + cut);
      EXPECT_FALSE(dec->decode(part.data(), part.size(), s.count, out.data()).ok()) << cut;
    }
    // The same decoder has just failed on every cut, so this also shows that a failed decode
    // leaves nothing behind that harms the next one.
    EXPECT_TRUE(dec->decode(s.chunk.data(), s.chunk.size(), s.count, out.data()).ok());
  }
}

TEST(LayeredCodec, CorruptChunksNeverCrash) {
  const LaszipRecord r = layered_record(10, 2, 3);
  const uint16_t length = record_length_of(r);
  const std::vector<uint8_t> records = RecordMaker(r, 7).make(2000);
  std::vector<uint8_t> chunk;
  encoder_for(r, length)->encode(records.data(), 2000, chunk);
  auto dec = decoder_for(r, length);
  std::vector<uint8_t> out(records.size());
  std::mt19937 rng(11);
  for (int trial = 0; trial < 300; ++trial) {
    // Damage starts from the good chunk each time, with one to five bytes overwritten, so it
    // doesn't build up over the trials.
    std::vector<uint8_t> bad = chunk;
    for (int k = 0; k < 1 + trial % 5; ++k) {
      // Past the first record: a changed first record is still a valid chunk.
      const size_t at = length + rng() % (bad.size() - length);
      bad[at] = static_cast<uint8_t>(rng());
    }
    (void)dec->decode(bad.data(), bad.size(), 2000, out.data());  // ok or an error, no crash
  }
  // Layer sizes that promise more than the chunk holds.
  std::vector<uint8_t> huge = chunk;
  // The first layer size follows the record and the 4-byte count. It is 16 below 2^32, so adding
  // the other sizes in 32 bits could wrap to a small total and hide that the chunk is too short.
  put(huge.data() + length + 4, uint32_t{0xFFFFFFF0u});
  EXPECT_FALSE(dec->decode(huge.data(), huge.size(), 2000, out.data()).ok());
  // The decoder still works after all that.
  ASSERT_TRUE(dec->decode(chunk.data(), chunk.size(), 2000, out.data()).ok());
  // The records are compared too, as success alone wouldn't show that the decoder's state is
  // intact.
  EXPECT_TRUE(out == records);
}

TEST(LayeredCodec, RefusesRecordsItCannotCode) {
  struct Case {
    const char* what;
    void (*change)(LaszipRecord&);
    // Follows the changed items where it can, so that the length is not what gets refused: 30 + 8
    // = 38 for the wrong colour size, 20 + 6 = 26 for the old point item. Only the last case
    // disagrees on purpose, 40 against 36.
    uint16_t record_length;
  };
  const Case cases[] = {
      {"pointwise compressor", [](LaszipRecord& r) { r.compressor = 2; }, 36},
      {"item version 1", [](LaszipRecord& r) { r.items[1].version = 1; }, 36},
      {"item version 5", [](LaszipRecord& r) { r.items[0].version = 5; }, 36},
      {"colour of wrong size", [](LaszipRecord& r) { r.items[1].size = 8; }, 38},
      {"no point item first", [](LaszipRecord& r) { std::swap(r.items[0], r.items[1]); }, 36},
      {"old point item",
       [](LaszipRecord& r) {
         r.items[0].type = 6;
         r.items[0].size = 20;
       },
       26},
      {"records longer than the items", [](LaszipRecord&) {}, 40},
  };
  for (const Case& c : cases) {
    LaszipRecord r = layered_record(7, 0, 3);
    c.change(r);
    // Made directly and not through decoder_for, which would count the expected refusal as a test
    // failure.
    auto dec = make_layered_decoder(r, c.record_length);
    auto enc = make_layered_encoder(r, c.record_length);
    EXPECT_FALSE(dec.ok()) << c.what;
    EXPECT_FALSE(enc.ok()) << c.what;
    if (!dec.ok()) {
      EXPECT_FALSE(dec.error().empty());
    }
  }
}

}  // namespace
}  // namespace ferlo::laz
