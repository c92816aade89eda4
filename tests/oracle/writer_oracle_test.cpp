// The LAZ this project writes decodes in laz-perf (and in the copc package, which a COPC viewer
// uses) to exactly the records that went in: whole files from PointWriter, and single chunks
// from compress_chunk as the COPC writer makes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "lasio/header.hpp"
#include "lasio/layout.hpp"
#include "lasio/writer.hpp"
#include "laz/laz.hpp"
#include "support/oracle.hpp"
#include "support/test_support.hpp"

namespace ferlo::test {
namespace {

// ---------------------------------------------------------------------------------------------
// Records

class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed * 0x2545F4914F6CDD1Dull + 1) {}
  uint64_t next() {
    uint64_t x = (state_ += 0x9E3779B97F4A7C15ull);
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
  }
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }
  int32_t between(int32_t lo, int32_t hi) { return lo + static_cast<int32_t>(below(hi - lo + 1)); }
  bool per_mille(uint32_t p) { return below(1000) < p; }

 private:
  uint64_t state_;
};

enum class Kind {
  Realistic,  // survey-like: pulses of returns, GPS time rising, scanner channels switching
  Random,     // every byte pseudo-random
  Mixed,      // realistic with random records and random stretches in between
};

const char* kind_name(Kind k) {
  switch (k) {
    case Kind::Realistic:
      return "Realistic";
    case Kind::Random:
      return "Random";
    case Kind::Mixed:
      return "Mixed";
  }
  return "?";
}

void put_u16(uint8_t* p, uint32_t v) {
  const uint16_t u = static_cast<uint16_t>(v);
  std::memcpy(p, &u, 2);
}
void put_f64(uint8_t* p, double v) { std::memcpy(p, &v, 8); }

void fill_random(Rng& rng, uint8_t* r, size_t len) {
  for (size_t b = 0; b < len; ++b) r[b] = static_cast<uint8_t>(rng.next());
}

// What one scanner channel (or the single scanner of formats 0-5) is doing. Each channel has
// its own position, sweep and clock, so records switching channel jump between streams.
struct Channel {
  int32_t x = 0, y = 0, z = 0;
  double gps = 0;
  int32_t angle = 0;  // in 1/100 degree
  int dir = 1;
};

// Survey-like records: pulses of 1 to 7 (formats 0-5) or 15 (formats 6-8) returns sharing a
// GPS time, a scan that sweeps back and forth, flight-line jumps in time and space, colours
// that drift, and now and then the odd record a real file holds: an exact repeat of the
// previous one, a return number of 0 or above the number of returns, set flag bits.
void fill_realistic(Rng& rng, uint8_t format, uint16_t len, size_t count, uint8_t* out,
                    bool mixed) {
  const PointRecordLayout lay = layout_for_format(format);
  const bool ext = is_extended_format(format);
  const unsigned max_returns = ext ? 15 : 7;
  const size_t extra = len - lay.core_length;

  Channel chans[4];
  for (int c = 0; c < 4; ++c) {
    chans[c].x = 100000 + 2000 * c;
    chans[c].y = -250000 + 1500 * c;
    chans[c].z = 12000;
    chans[c].gps = 1.3e9 + 0.25 * c;  // adjusted standard GPS time
    chans[c].angle = -1500 + 700 * c;
  }
  uint16_t source = 101;
  uint8_t user = 0;
  unsigned ch_base = 0, run_left = 0;
  bool interleave = false;
  uint32_t rgb[3] = {30000, 28000, 26000};
  bool eight_bit_colour = false;
  size_t random_run = 0;
  uint64_t pulse = 0;

  size_t i = 0;
  while (i < count) {
    if (mixed && random_run == 0 && rng.per_mille(2)) random_run = 1 + rng.below(1500);
    if (random_run > 0) {
      fill_random(rng, out + i * len, len);
      --random_run;
      ++i;
      continue;
    }
    // Formats 6-8 have four scanner channels: long runs on one channel, and stretches where
    // two channels alternate point by point as a dual-channel scanner delivers them.
    if (ext) {
      if (run_left == 0) {
        interleave = rng.per_mille(350);
        ch_base = rng.below(4);
        run_left = 1 + rng.below(rng.per_mille(200) ? 3 : 600);
      }
      --run_left;
    }
    const unsigned ch = ext ? (interleave ? (ch_base + pulse % 2) % 4 : ch_base) : 0;
    Channel& c = chans[ch];
    ++pulse;

    if (rng.per_mille(1)) {  // a new flight line: seconds later, elsewhere
      c.gps += 20.0 + rng.below(900);
      c.y += rng.between(-400000, 400000);
      c.z += rng.between(-3000, 3000);
      ++source;
    } else if (rng.per_mille(1)) {  // an earlier flight line follows a later one
      c.gps -= 50.0 + rng.below(5000);
    }
    c.gps += 1e-6 * (4 + rng.below(12));
    c.angle += c.dir * (9 + static_cast<int32_t>(rng.below(4)));
    bool edge = false;
    if (c.angle > 2000 || c.angle < -2000) {
      c.dir = -c.dir;
      c.y += 35 + rng.between(-3, 3);
      edge = true;
    }
    c.x += c.dir * (8 + rng.between(-2, 2));
    c.z += rng.between(-40, 40);
    if (rng.per_mille(5)) c.z += rng.between(-2500, 2500);  // a roof edge, a wall
    if (rng.per_mille(20)) eight_bit_colour = !eight_bit_colour;
    if (rng.per_mille(30)) user = static_cast<uint8_t>(rng.below(4));
    if (rng.per_mille(25)) {
      for (uint32_t& v : rgb) v = rng.below(65536);
    }

    const uint32_t pick = rng.below(1000);
    unsigned n = pick < 550 ? 1 : pick < 800 ? 2 : pick < 930 ? 3 : 4 + rng.below(max_returns - 3);
    const uint16_t base_intensity = static_cast<uint16_t>(300 + rng.below(3000));
    for (unsigned k = 1; k <= n && i < count; ++k, ++i) {
      uint8_t* r = out + i * len;
      if (i > 0 && rng.per_mille(3)) {  // the same record twice
        std::memcpy(r, r - len, len);
        continue;
      }
      std::memset(r, 0, len);
      write_i32(r + 0, c.x + rng.between(-2, 2));
      write_i32(r + 4, c.y + rng.between(-2, 2));
      write_i32(r + 8, c.z - static_cast<int32_t>(k - 1) * (150 + rng.between(0, 900)));
      put_u16(r + 12, base_intensity / k + rng.below(40));

      unsigned ret = k, num = n;
      if (rng.per_mille(2)) ret = 0;
      if (rng.per_mille(2)) ret = std::min(max_returns, n + 1 + rng.below(3));
      if (rng.per_mille(1)) num = 0;
      const uint8_t cls_pick = static_cast<uint8_t>(rng.below(10));
      uint8_t cls = k < n ? 1 : (cls_pick < 5 ? 2 : cls_pick < 7 ? 6 : cls_pick < 9 ? 5 : 9);
      if (ext && rng.per_mille(5)) cls = static_cast<uint8_t>(32 + rng.below(200));
      const uint8_t flags =
          rng.per_mille(10) ? static_cast<uint8_t>(1 + rng.below(ext ? 15 : 7)) : 0;
      const uint8_t dir_bit = c.dir > 0 ? 1 : 0;
      const uint8_t edge_bit = edge && k == n ? 1 : 0;
      if (ext) {
        r[14] = static_cast<uint8_t>((ret & 0x0F) | (num << 4));
        r[15] = static_cast<uint8_t>(flags | (ch << 4) | (dir_bit << 6) | (edge_bit << 7));
        r[16] = cls;
        r[17] = user;
        put_u16(r + 18, static_cast<uint32_t>(static_cast<int16_t>(c.angle * 5 / 3)));
        put_u16(r + 20, source);
      } else {
        r[14] =
            static_cast<uint8_t>((ret & 7) | ((num & 7) << 3) | (dir_bit << 6) | (edge_bit << 7));
        r[15] = static_cast<uint8_t>((cls & 0x1F) | (flags << 5));
        r[16] = static_cast<uint8_t>(static_cast<int8_t>(c.angle / 100));
        r[17] = user;
        put_u16(r + 18, source);
      }
      if (lay.gps_time >= 0) put_f64(r + lay.gps_time, c.gps);
      if (lay.rgb >= 0) {
        uint32_t v[3];
        for (int a = 0; a < 3; ++a) {
          v[a] = std::min<uint32_t>(65535, rgb[a] + rng.below(600));
          if (eight_bit_colour) v[a] = (v[a] >> 8) * 257;
        }
        if (rng.per_mille(100)) v[1] = v[2] = v[0];  // grey
        for (int a = 0; a < 3; ++a) put_u16(r + lay.rgb + 2 * a, v[a]);
      }
      if (lay.nir >= 0)
        put_u16(r + lay.nir, std::min<uint32_t>(65535, base_intensity * 12u + rng.below(900)));
      // Extra bytes: a slowly varying 16-bit value, a constant, a counter, then bytes that
      // change only now and then.
      uint8_t* e = r + lay.core_length;
      for (size_t b = 0; b < extra; ++b) {
        uint8_t v = 0;
        if (b < 2) {
          v = static_cast<uint8_t>((1000 + (i / 7) % 5000 + k) >> (8 * b));
        } else if (b == 2) {
          v = 7;
        } else if (b == 3) {
          v = static_cast<uint8_t>(i);
        } else {
          v = (i > 0 && !rng.per_mille(100)) ? r[static_cast<ptrdiff_t>(lay.core_length + b) - len]
                                             : static_cast<uint8_t>(rng.next());
        }
        e[b] = v;
      }
      if (mixed && rng.per_mille(20)) fill_random(rng, r, len);
    }
  }
}

std::vector<uint8_t> make_records(uint8_t format, uint16_t len, Kind kind, size_t count,
                                  uint64_t seed) {
  std::vector<uint8_t> out(count * len);
  Rng rng(seed);
  if (kind == Kind::Random) {
    fill_random(rng, out.data(), out.size());
  } else {
    fill_realistic(rng, format, len, count, out.data(), kind == Kind::Mixed);
  }
  return out;
}

uint16_t record_length(uint8_t format, uint16_t extra) {
  return static_cast<uint16_t>(core_record_length(format) + extra);
}

// ---------------------------------------------------------------------------------------------
// Whole files written by PointWriter

struct FileCase {
  uint8_t format;
  uint8_t minor;
  uint16_t extra;
  Kind kind;
  size_t points;
  std::string name = "out.laz";
};

void PrintTo(const FileCase& c, std::ostream* os) {
  *os << "format " << int(c.format) << " LAS 1." << int(c.minor) << " +" << c.extra << " "
      << kind_name(c.kind) << " " << c.points << " " << c.name;
}

std::vector<FileCase> file_cases() {
  std::vector<FileCase> cases;
  // 120,000 points: two full chunks of the default 50,000 and a short one.
  for (uint8_t f : {0, 1, 2, 3, 6, 7, 8}) {
    for (uint16_t extra : {0, 5}) {
      for (Kind k : {Kind::Realistic, Kind::Random, Kind::Mixed}) {
        cases.push_back({f, static_cast<uint8_t>(f >= 6 ? 4 : 2), extra, k, 120'000});
      }
    }
  }
  // Chunk boundaries and headers off the main grid.
  cases.push_back({6, 4, 0, Kind::Realistic, 100'000});  // the last chunk exactly full
  cases.push_back({3, 2, 5, Kind::Realistic, 50'001});   // one point in the last chunk
  cases.push_back({8, 4, 5, Kind::Realistic, 50'001});
  cases.push_back({7, 4, 0, Kind::Realistic, 1});
  cases.push_back({1, 2, 0, Kind::Realistic, 1});
  cases.push_back({0, 0, 0, Kind::Realistic, 60'000});  // LAS 1.0
  cases.push_back({1, 4, 5, Kind::Mixed, 60'000});      // formats 0-5 in a 1.4 header
  cases.push_back({3, 4, 0, Kind::Realistic, 60'000});
  cases.push_back({2, 2, 1, Kind::Random, 60'000, "upper.LAZ"});
  cases.push_back({6, 4, 1, Kind::Mixed, 60'000, "mixed.LaZ"});
  return cases;
}

std::string file_case_name(const testing::TestParamInfo<FileCase>& info) {
  const FileCase& c = info.param;
  std::string name = "F" + std::to_string(c.format) + "_v1" + std::to_string(c.minor) + "_eb" +
                     std::to_string(c.extra) + "_" + kind_name(c.kind) + "_" +
                     std::to_string(c.points);
  if (c.name != "out.laz") name += "_" + c.name.substr(0, c.name.find('.'));
  return name;
}

LasHeader header_for(const FileCase& c) {
  LasHeader h;
  h.version_major = 1;
  h.version_minor = c.minor;
  h.point_format = c.format;
  h.record_length = record_length(c.format, c.extra);
  h.system_identifier = "oracle check";
  h.generating_software = "ferlo tests";
  h.transforms = {0.01, 400000, 0.01, 5000000, 0.001, 0};
  return h;
}

class WrittenLazInOracle : public testing::TestWithParam<FileCase> {};

TEST_P(WrittenLazInOracle, DecodesToTheRecordsWritten) {
  FERLO_REQUIRE_ORACLE();
  const FileCase& c = GetParam();
  const uint16_t len = record_length(c.format, c.extra);
  const std::vector<uint8_t> records =
      make_records(c.format, len, c.kind, c.points, 1000 * c.format + c.extra + c.points);

  TempDir dir;
  const std::string path = dir.file(c.name);
  auto w = PointWriter::create(path, header_for(c));
  ASSERT_TRUE(w.ok()) << w.error();
  // Uneven batches, so chunks fill across write calls.
  Rng batches(c.points);
  for (size_t at = 0; at < c.points;) {
    const size_t n = std::min<size_t>(c.points - at, 1 + batches.below(23'000));
    Status st = w->write_records(records.data() + at * len, n);
    ASSERT_TRUE(st.ok()) << st.error();
    at += n;
  }
  Status st = w->close();
  ASSERT_TRUE(st.ok()) << st.error();

  const std::vector<uint8_t> file = read_file_bytes(path);
  ASSERT_GT(file.size(), 105u);
  EXPECT_EQ(file[104] & 0x80, 0x80) << "the point format byte does not say compressed";
  // Survey-like records must really be predictable, or these cases would only repeat the
  // random ones; a working LASzip codec stores them in well under half their size.
  if (c.kind == Kind::Realistic && c.points >= 50'000) {
    EXPECT_LT(file.size(), records.size() / 2);
  }
  EXPECT_EQ(oracle_laz_hash(path), sha256_hex(records))
      << "laz-perf's decode of the file differs from the records written (an empty hash: "
         "laz-perf refused the file, see its message above)";
}

// The survey-like records of formats 6-8 reach what the layered codec keeps separate: all four
// scanner channels, in long runs and switching point by point, and up to 15 returns.
TEST(WrittenLazInOracle, RealisticRecordsSwitchChannelsAndReachFifteenReturns) {
  const uint16_t len = record_length(6, 0);
  const size_t count = 120'000;
  const std::vector<uint8_t> recs = make_records(6, len, Kind::Realistic, count, 3);
  size_t switches = 0, adjacent_switches = 0, many_returns = 0;
  bool seen[4] = {false, false, false, false};
  unsigned prev = 0, prev_prev = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* r = recs.data() + i * len;
    const unsigned ch = (r[15] >> 4) & 3;
    seen[ch] = true;
    if (i > 0 && ch != prev) ++switches;
    if (i > 1 && ch != prev && prev != prev_prev) ++adjacent_switches;
    if ((r[14] >> 4) > 7) ++many_returns;
    prev_prev = prev;
    prev = ch;
  }
  EXPECT_TRUE(seen[0] && seen[1] && seen[2] && seen[3]);
  EXPECT_GT(switches, 1000u);
  EXPECT_GT(adjacent_switches, 1000u);
  EXPECT_GT(many_returns, 100u);
}

INSTANTIATE_TEST_SUITE_P(Cases, WrittenLazInOracle, testing::ValuesIn(file_cases()),
                         file_case_name);

// ---------------------------------------------------------------------------------------------
// Single chunks from compress_chunk

struct ChunkCase {
  uint8_t format;
  uint16_t extra;
};

void PrintTo(const ChunkCase& c, std::ostream* os) {
  *os << "format " << int(c.format) << " +" << c.extra;
}

std::string chunk_case_name(const testing::TestParamInfo<ChunkCase>& info) {
  return "F" + std::to_string(info.param.format) + "_eb" + std::to_string(info.param.extra);
}

class ChunkInOracle : public testing::TestWithParam<ChunkCase> {};

TEST_P(ChunkInOracle, DecodesToTheRecordsCompressed) {
  FERLO_REQUIRE_ORACLE();
  const ChunkCase& c = GetParam();
  const uint16_t len = record_length(c.format, c.extra);
  auto laszip = laz::laszip_record_for(c.format, len);
  ASSERT_TRUE(laszip.ok()) << laszip.error();

  struct Sub {
    size_t count;
    Kind kind;
  };
  // One record (nothing but the first, stored whole), two (one predicted), and full-size
  // chunks with every model in play.
  const Sub subs[] = {{1, Kind::Realistic}, {1, Kind::Random},    {2, Kind::Realistic},
                      {2, Kind::Random},    {7, Kind::Mixed},     {5000, Kind::Realistic},
                      {5000, Kind::Random}, {20'000, Kind::Mixed}};
  TempDir dir;
  for (const Sub& s : subs) {
    SCOPED_TRACE(std::to_string(s.count) + " " + kind_name(s.kind) + " records");
    const std::vector<uint8_t> records =
        make_records(c.format, len, s.kind, s.count, 77 * s.count + c.format + c.extra);
    auto chunk = laz::compress_chunk(*laszip, len, records.data(), s.count);
    ASSERT_TRUE(chunk.ok()) << chunk.error();
    const std::string path = dir.file("chunk" + std::to_string(s.count) + kind_name(s.kind));
    write_file_bytes(path, *chunk);
    const std::string want = sha256_hex(records);
    EXPECT_EQ(oracle_chunk_hash(path, c.format, len, s.count), want) << "laz-perf ChunkDecoder";
    EXPECT_EQ(oracle_chunk_hash(path, c.format, len, s.count, true), want)
        << "copc Las.PointData.decompressChunk";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ChunkInOracle,
                         testing::Values(ChunkCase{0, 0}, ChunkCase{0, 3}, ChunkCase{1, 0},
                                         ChunkCase{1, 3}, ChunkCase{2, 0}, ChunkCase{2, 3},
                                         ChunkCase{3, 0}, ChunkCase{3, 3}, ChunkCase{6, 0},
                                         ChunkCase{6, 3}, ChunkCase{7, 0}, ChunkCase{7, 3},
                                         ChunkCase{8, 0}, ChunkCase{8, 3}),
                         chunk_case_name);

// The chunk oracle is a judge, not a mirror: a chunk cut short does not come back as the
// records' hash, and a format laz-perf cannot decode gives no hash at all.
TEST(ChunkInOracle, RejectsWrongChunks) {
  FERLO_REQUIRE_ORACLE();
  const uint8_t format = 7;
  const uint16_t len = record_length(format, 0);
  auto laszip = laz::laszip_record_for(format, len);
  ASSERT_TRUE(laszip.ok()) << laszip.error();
  const size_t count = 3000;
  const std::vector<uint8_t> records = make_records(format, len, Kind::Realistic, count, 5);
  auto chunk = laz::compress_chunk(*laszip, len, records.data(), count);
  ASSERT_TRUE(chunk.ok()) << chunk.error();
  TempDir dir;
  const std::string whole = dir.file("whole");
  write_file_bytes(whole, *chunk);
  const std::string want = sha256_hex(records);
  ASSERT_EQ(oracle_chunk_hash(whole, format, len, count), want);

  std::vector<uint8_t> cut(chunk->begin(), chunk->begin() + chunk->size() / 2);
  const std::string half = dir.file("half");
  write_file_bytes(half, cut);
  EXPECT_NE(oracle_chunk_hash(half, format, len, count), want);
  EXPECT_EQ(oracle_chunk_hash(whole, 4, len, count), "");  // laz-perf has no point format 4
}

}  // namespace
}  // namespace ferlo::test
