// Files this codec refuses, and damaged files: always an error text, never a crash.
#include <gtest/gtest.h>

#include <random>

#include "base/files.hpp"
#include "las_fixture.hpp"
#include "laz/chunk_codec.hpp"
#include "laz/laz.hpp"
#include "support/test_support.hpp"

namespace ferlo::laz {
namespace {

using test::LasFile;
using test::parse_las;

struct RefusalCase {
  const char* file;
  const char* expected;  // part of the error text
};

TEST(LazRefusal, RecordsThisCodecDoesNotRead) {
  FERLO_REQUIRE_SHARED_DATA();
  // The checks run on the LASzip record alone; no point data is decoded for these files.
  const RefusalCase cases[] = {
      {"simple-laszip-compressor-version-1.2r0.laz", "old LAZ file"},
      {"negative/broken_compressor.laz", "compressor 16"},
      {"negative/broken_version.laz", "version 6"},
  };
  for (const auto& c : cases) {
    const LasFile f = parse_las(ferlo::test::read_file_bytes(ferlo::test::data_path(c.file)));
    ASSERT_TRUE(f.laszip.has_value()) << c.file;
    Status st = check_laszip_record(*f.laszip, f.point_format, f.record_length);
    ASSERT_FALSE(st.ok()) << c.file;
    EXPECT_NE(st.error().find(c.expected), std::string::npos) << c.file << ": " << st.error();
  }
  const LasFile old = parse_las(ferlo::test::read_file_bytes(
      ferlo::test::data_path("simple-laszip-compressor-version-1.2r0.laz")));
  // The text for an old file has to tell the user the way out as well as the reason.
  EXPECT_NE(check_laszip_record(*old.laszip, 3, 34).error().find("re-compress"), std::string::npos);
}

TEST(LazRefusal, RecordChecks) {
  auto good = laszip_record_for(3, 34);
  ASSERT_TRUE(good.ok());
  EXPECT_TRUE(check_laszip_record(*good, 3, 34).ok());
  // Serialising and parsing give the same record back.
  const auto bytes = serialize_laszip_record(*good);
  // This 34 is the fixed part of the LASzip record and only happens to equal the point length.
  // Format 3 has three items of 6 bytes each, which makes 52 bytes.
  EXPECT_EQ(bytes.size(), 34u + 6 * 3);
  auto back = parse_laszip_record(bytes.data(), bytes.size());
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, *good);
  // One byte less cuts the last item short, while 20 bytes end inside the fixed part; both must be
  // refused.
  EXPECT_FALSE(parse_laszip_record(bytes.data(), bytes.size() - 1).ok());
  EXPECT_FALSE(parse_laszip_record(bytes.data(), 20).ok());

  struct Case {
    const char* what;
    LaszipRecord r;
    uint8_t format;
    uint16_t length;
  };
  // Each bad record is a copy of the good one with a single field changed, so a refusal can be
  // traced to that field.
  LaszipRecord v1 = *good;
  v1.items[1].version = 1;
  LaszipRecord coder = *good;
  coder.coder = 1;
  LaszipRecord layered = *good;
  layered.compressor = 3;
  LaszipRecord zero_chunk = *good;
  zero_chunk.chunk_size = 0;
  // The last three cases keep the good record and change what it is checked against. Its items add
  // up to 34 bytes, so a length of 40 leaves 6 bytes without an item and 20 is too short for them.
  const Case bad[] = {
      {"old item version", v1, 3, 34},          {"other coder", coder, 3, 34},
      {"layered for format 3", layered, 3, 34}, {"chunk size 0", zero_chunk, 3, 34},
      {"wrong format", *good, 1, 28},           {"wrong length", *good, 3, 40},
      {"record too short", *good, 3, 20},
  };
  for (const auto& c : bad)
    EXPECT_FALSE(check_laszip_record(c.r, c.format, c.length).ok()) << c.what;

  // Extra bytes become a BYTE item; formats 4 and 5 carry the waveform item in version 1.
  auto extra = laszip_record_for(5, 63 + 3);
  ASSERT_TRUE(extra.ok());
  // The items cover 20 + 8 + 6 + 29 + 3 = 66 bytes, which puts the waveform item at index 3 and
  // the extra bytes at index 4.
  ASSERT_EQ(extra->items.size(), 5u);
  EXPECT_EQ(extra->items[3], (LaszipItem{9, 29, 1}));
  EXPECT_EQ(extra->items[4], (LaszipItem{0, 3, 2}));
  EXPECT_TRUE(check_laszip_record(*extra, 5, 66).ok());
  // Format 8 takes the layered compressor 3, the one refused above for format 3. Its 38 bytes are
  // a 30-byte point and an 8-byte colour item.
  auto layered_rec = laszip_record_for(8, 38);
  ASSERT_TRUE(layered_rec.ok());
  EXPECT_EQ(layered_rec->compressor, 3);
  EXPECT_EQ(layered_rec->items[1], (LaszipItem{12, 8, 3}));
}

// Opens and reads the whole file; returns the error text, or "" when it read.
std::string try_read(const std::vector<uint8_t>& bytes) {
  ferlo::test::TempDir dir;
  const std::string path = dir.file("t.laz");
  ferlo::test::write_file_bytes(path, bytes);
  LasFile f = parse_las(bytes);
  auto in = InFile::open(path);
  if (!in.ok()) return in.error();
  auto reader = ChunkedReader::open(*in, f.point_offset, f.data_end, f.point_count, f.record_length,
                                    *f.laszip);
  if (!reader.ok()) return reader.error();
  std::vector<uint8_t> buf(f.point_count * f.record_length);
  size_t done = 0;
  while (done < f.point_count) {
    auto got = (*reader)->read(buf.data() + done * f.record_length, f.point_count - done);
    if (!got.ok()) return got.error();
    // A read of 0 records counts as a failure, which also keeps a damaged file from holding this
    // loop forever.
    if (*got == 0) return "stopped early";
    done += *got;
  }
  return "";
}

TEST(LazRefusal, TruncatedFilesGiveErrors) {
  FERLO_REQUIRE_SHARED_DATA();
  for (const char* name : {"simple.laz", "derived/simple.laszip.laz", "autzen_trim.laz"}) {
    const auto bytes = ferlo::test::read_file_bytes(ferlo::test::data_path(name));
    const LasFile f = parse_las(bytes);
    // The whole file has to read first; otherwise the errors below would say nothing about the
    // cuts.
    ASSERT_EQ(try_read(bytes), "") << name;
    const size_t span = bytes.size() - f.point_offset;
    for (int i = 0; i < 40; ++i) {
      // The first cut leaves no point data at all, the one at i = 20 half of it, and the last 39
      // fortieths, so no round sees the complete file.
      const size_t cut = f.point_offset + span * i / 40;
      std::vector<uint8_t> t(bytes.begin(), bytes.begin() + cut);
      EXPECT_NE(try_read(t), "") << name << " cut at " << cut;
    }
  }
}

TEST(LazRefusal, DamagedBytesNeverCrash) {
  FERLO_REQUIRE_SHARED_DATA();
  // Damage in the chunks may decode to wrong points; damage must never crash or hang.
  const auto bytes =
      ferlo::test::read_file_bytes(ferlo::test::data_path("derived/simple.laszip.laz"));
  const LasFile f = parse_las(bytes);
  // The fixed seed gives the same damage in every run, so a failing round can be repeated.
  std::mt19937 rng(11);
  int errors = 0;
  for (int i = 0; i < 300; ++i) {
    std::vector<uint8_t> d = bytes;
    const int flips = 1 + static_cast<int>(rng() % 8);
    for (int k = 0; k < flips; ++k) {
      const size_t at = f.point_offset + rng() % (d.size() - f.point_offset);
      // The new byte may equal the old one, so a round can leave the file unchanged. That is one
      // more reason to ask only for some errors in total and not for one in each round.
      d[at] = static_cast<uint8_t>(rng());
    }
    if (!try_read(d).empty()) ++errors;
  }
  EXPECT_GT(errors, 0);
}

TEST(LazRefusal, ChunkDecoderChecksItsBytes) {
  FERLO_REQUIRE_SHARED_DATA();
  const LasFile las = parse_las(ferlo::test::read_file_bytes(ferlo::test::data_path("simple.las")));
  auto rec = laszip_record_for(3, 34);
  ASSERT_TRUE(rec.ok());
  const uint8_t* pts = las.bytes.data() + las.point_offset;
  auto chunk = compress_chunk(*rec, 34, pts, 1065);
  ASSERT_TRUE(chunk.ok());
  std::vector<uint8_t> out(1065 * 34);
  // A chunk of this format starts with its first record uncompressed: 10 bytes end inside that
  // record, 34 hold just the record, and 37 add three bytes of coded data. The output has room for
  // all 1065 records, so only the input is short.
  for (size_t keep :
       {size_t{0}, size_t{10}, size_t{34}, size_t{37}, chunk->size() / 2, chunk->size() - 8}) {
    // Copy into an exact-size buffer so that the sanitizers see any read beyond it.
    std::vector<uint8_t> part(chunk->begin(), chunk->begin() + keep);
    EXPECT_FALSE(decompress_chunk(*rec, 34, part.data(), part.size(), 1065, out.data()).ok())
        << keep;
  }
}

}  // namespace
}  // namespace ferlo::laz
