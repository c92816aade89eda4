// Reading and writing real LAZ files: decoded points against their published hashes,
// and our writer's bytes against files written by the reference tools.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "base/files.hpp"
#include "las_fixture.hpp"
#include "laz/chunk_table.hpp"
#include "laz/laz.hpp"
#include "support/test_support.hpp"

namespace ferlo::laz {
namespace {

using test::LasFile;
using test::parse_las;

// The file is parsed from memory in full, so `bytes`, the offsets and the optional LASzip record
// all describe the same copy. Both .las and .laz names go through here.
LasFile load(const std::string& name) {
  return parse_las(ferlo::test::read_file_bytes(ferlo::test::data_path(name)));
}

// Decodes all points of a LAZ file, in reads of `step` records.
Result<std::vector<uint8_t>> decode_file(const std::string& path, size_t step) {
  // The header fields come from this parse, while the reader below opens the path again and
  // fetches the compressed bytes itself.
  LasFile f = parse_las(ferlo::test::read_file_bytes(path));
  if (!f.laszip) return make_error("no LASzip record");
  FERLO_TRY(check_laszip_record(*f.laszip, f.point_format, f.record_length));
  FERLO_ASSIGN(InFile in, InFile::open(path));
  FERLO_ASSIGN(auto reader, ChunkedReader::open(in, f.point_offset, f.data_end, f.point_count,
                                                f.record_length, *f.laszip));
  std::vector<uint8_t> points(f.point_count * f.record_length);
  size_t done = 0;
  while (done < f.point_count) {
    // The last request is cut to what is left: 1065 points in steps of 777 give reads of 777 and
    // 288. A step of 1 << 30 asks for the whole file in one read.
    const size_t want = std::min<size_t>(step, f.point_count - done);
    FERLO_ASSIGN(size_t got, reader->read(points.data() + done * f.record_length, want));
    // A read that returns nothing while points are still due would keep this loop running forever,
    // so it becomes an error.
    if (got == 0) return make_error("reader stopped early");
    done += got;
  }
  // One more record is asked for after the last point, and the reader has to answer 0. With a file
  // of no points the loop above is skipped and this is the only read.
  FERLO_ASSIGN(size_t extra, reader->read(points.data(), 1));
  if (extra != 0) return make_error("reader went past the end");
  return points;
}

struct HashCase {
  const char* file;
  const char* points_sha256;  // first 16 hex digits
};

const HashCase kHashCases[] = {
    {"simple.laz", "0717948a72e6bf71"},
    {"point10.las.laz", "d2033d0504e6b849"},
    {"point-color.las.laz", "b31e5bc003bae4f6"},
    {"1815.laz", "de5118b24b130f38"},
    {"extrabytes.laz", "c98294910637458e"},
    {"extrabytes-1.4.laz", "c98294910637458e"},
    {"autzen_trim.laz", "f4eb6d80bf1fa507"},
    {"no-points-1.3.laz", "e3b0c44298fc1c14"},
    {"derived/simple.laszip.laz", "0717948a72e6bf71"},
    {"derived/simple1_3.pf4.laszip.laz", "a999293b6ddf1411"},
};

TEST(LazFiles, DecodeToPublishedPointHashes) {
  FERLO_REQUIRE_SHARED_DATA();
  for (const auto& c : kHashCases) {
    // Whole-file reads and odd-sized reads that split chunks must agree.
    for (size_t step : {size_t{1} << 30, size_t{777}, size_t{49999}}) {
      auto points = decode_file(ferlo::test::data_path(c.file), step);
      ASSERT_TRUE(points.ok()) << c.file << ": " << points.error();
      EXPECT_EQ(ferlo::test::sha256_hex(*points).substr(0, 16), c.points_sha256)
          << c.file << " step " << step;
    }
  }
}

struct EncodeCase {
  const char* las;
  const char* laz;  // written by a reference tool from `las`
};

// simple.las stands here twice because two reference files were made from it; each is compared
// using the chunk size found in its own LASzip record.
const EncodeCase kEncodeCases[] = {
    {"simple.las", "simple.laz"},
    {"point10.las", "point10.las.laz"},
    {"point-color.las", "point-color.las.laz"},
    {"1815.las", "1815.laz"},
    {"extrabytes.las", "extrabytes.laz"},
    {"extrabytes-1.4.las", "extrabytes-1.4.laz"},
    {"autzen_trim.las", "autzen_trim.laz"},
    {"simple.las", "derived/simple.laszip.laz"},
    {"simple1_3.las", "derived/simple1_3.pf4.laszip.laz"},
    {"no-points-1.3.las", "no-points-1.3.laz"},
};

// Only for uncompressed LAS, where record i starts at point_offset + i * record_length. The copy
// ends after the last record, so whatever follows the points in the file stays out of it.
std::vector<uint8_t> raw_points(const LasFile& f) {
  const size_t n = f.point_count * f.record_length;
  return {f.bytes.begin() + f.point_offset, f.bytes.begin() + f.point_offset + n};
}

// Writes the points with our writer behind `prefix` bytes (so that file offsets match
// the reference's), in writes of `step` records; returns the whole file.
std::vector<uint8_t> encode_points(const std::vector<uint8_t>& prefix, const LasFile& las,
                                   uint32_t chunk_size, size_t step) {
  ferlo::test::TempDir dir;
  const std::string path = dir.file("out.laz");
  auto rec = laszip_record_for(las.point_format, las.record_length, chunk_size);
  // Checks in this helper use EXPECT because the fatal ASSERT macros return without a value and so
  // cannot be used in a function that returns a vector.
  EXPECT_TRUE(rec.ok());
  {
    auto out = OutFile::create_new(path);
    EXPECT_TRUE(out.ok());
    // The prefix goes out before the writer exists, so the point data starts at file offset
    // prefix.size(), for instance at 16 for a 16-byte prefix.
    EXPECT_TRUE(out->write(prefix.data(), prefix.size()).ok());
    auto w = ChunkedWriter::create(*out, las.record_length, *rec);
    EXPECT_TRUE(w.ok());
    const std::vector<uint8_t> pts = raw_points(las);
    // 1065 points in steps of 100 give ten writes of 100 and one of 65. Without points there is no
    // write() at all, and the file gets only what the writer itself adds.
    for (size_t i = 0; i < las.point_count; i += step) {
      const size_t n = std::min<size_t>(step, las.point_count - i);
      EXPECT_TRUE((*w)->write(pts.data() + i * las.record_length, n).ok());
    }
    // The writer works on `out`, so it has to finish while that file is still open; only after
    // close() is the file read back.
    EXPECT_TRUE((*w)->finish().ok());
    EXPECT_TRUE(out->close().ok());
  }
  return ferlo::test::read_file_bytes(path);
}

// Reads whose size changes from one to the next (smaller than a chunk, straddling chunks,
// larger than the rest), through both read calls, hand out every record once, in order;
// with chunks smaller than the reads, several reads are decoding ahead when the size changes.
TEST(LazFiles, ReadsOfChangingSizesHandOutEveryRecordOnce) {
  FERLO_REQUIRE_SHARED_DATA();
  const LasFile las = load("autzen_trim.las");  // 110,000 points
  const std::vector<uint8_t> pts = raw_points(las);
  ferlo::test::TempDir dir;
  const std::string path = dir.file("small-chunks.laz");
  // With an empty prefix the point data starts at offset 0, which is why the reader below is
  // opened from 0 to the file size. 110,000 points in chunks of 7,000 make 15 full chunks and a
  // last one of 5,000.
  ferlo::test::write_file_bytes(path, encode_points({}, las, 7'000, 1 << 30));
  auto rec = laszip_record_for(las.point_format, las.record_length, 7'000);
  ASSERT_TRUE(rec.ok());
  auto in = InFile::open(path);
  ASSERT_TRUE(in.ok());
  auto reader = ChunkedReader::open(*in, 0, in->size(), las.point_count, las.record_length, *rec);
  ASSERT_TRUE(reader.ok()) << reader.error();
  const size_t rl = las.record_length;
  std::vector<uint8_t> got, batch;
  // The first eight sizes add up to 71,003, so the final request for 1,000,000 finds 38,997
  // records left. The fourth read goes from record 20,003 to 27,002 and crosses the chunk border
  // at 21,000.
  const size_t sizes[] = {10'000, 10'000, 3, 6'999, 20'000, 20'000, 1, 4'000, 1'000'000};
  for (size_t i = 0; i < std::size(sizes); ++i) {
    size_t n = 0;
    // Both calls advance the same position in the reader. Even turns use read_into(), which sizes
    // `batch` itself, and so has to shrink it from 10,000 records to 3 on the third turn; odd
    // turns use read(), which needs the room made beforehand.
    if (i % 2 == 0) {
      auto r = (*reader)->read_into(batch, sizes[i]);
      ASSERT_TRUE(r.ok()) << r.error();
      n = *r;
      ASSERT_EQ(batch.size(), n * rl);
    } else {
      batch.resize(sizes[i] * rl);
      auto r = (*reader)->read(batch.data(), sizes[i]);
      ASSERT_TRUE(r.ok()) << r.error();
      n = *r;
    }
    // `got` does not yet hold this batch, so its size gives the number of records handed out
    // before this read.
    EXPECT_EQ(n, std::min<size_t>(sizes[i], las.point_count - got.size() / rl)) << i;
    got.insert(got.end(), batch.begin(), batch.begin() + n * rl);
  }
  EXPECT_TRUE(got == pts);
  // Reading at the end is no error: the call succeeds and reports 0 records.
  auto end = (*reader)->read_into(batch, 10);
  ASSERT_TRUE(end.ok());
  EXPECT_EQ(*end, 0u);
}

TEST(LazFiles, EncodingMatchesReferenceBytes) {
  FERLO_REQUIRE_SHARED_DATA();
  for (const auto& c : kEncodeCases) {
    const LasFile las = load(c.las);
    const LasFile ref = load(c.laz);
    ASSERT_TRUE(ref.laszip.has_value()) << c.laz;
    ASSERT_EQ(las.record_length, ref.record_length) << c.laz;
    // Everything before the reference's point data is taken over unchanged, so the comparison can
    // start at prefix.size() and covers only what our writer produced.
    const std::vector<uint8_t> prefix(ref.bytes.begin(), ref.bytes.begin() + ref.point_offset);
    const std::vector<uint8_t> ours = encode_points(prefix, las, ref.laszip->chunk_size, 1 << 30);
    ASSERT_GT(ours.size(), prefix.size());
    // The reference may go on after its chunk table, so it may be longer than ours. It must not be
    // shorter, because std::mismatch below reads as many reference bytes as ours has.
    ASSERT_LE(ours.size(), ref.bytes.size()) << c.laz;
    // From the point data start through the chunk table.
    const auto first_diff =
        std::mismatch(ours.begin() + prefix.size(), ours.end(), ref.bytes.begin() + prefix.size());
    EXPECT_TRUE(first_diff.first == ours.end())
        << c.laz << ": first difference at byte " << (first_diff.first - ours.begin()) << " of "
        << ours.size();
  }
}

TEST(LazFiles, ManySmallWritesGiveTheSameBytesAsOne) {
  FERLO_REQUIRE_SHARED_DATA();
  const LasFile las = load("simple.las");
  const std::vector<uint8_t> prefix(16, 0);
  const auto one = encode_points(prefix, las, 100, 1 << 30);
  // Chunk borders come from the chunk size of 100 and not from the calls: 1 and 7 fill a chunk
  // over many writes, 100 fits it exactly, and 333 spans several chunks in one write.
  for (size_t step : {1, 7, 100, 333}) {
    EXPECT_EQ(encode_points(prefix, las, 100, step), one) << step;
  }
}

TEST(LazFiles, VariableChunksRoundTrip) {
  FERLO_REQUIRE_SHARED_DATA();
  // Variable-size chunks: each write() is one chunk; the table stores the counts.
  const LasFile las = load("simple.las");
  const std::vector<uint8_t> pts = raw_points(las);
  ferlo::test::TempDir dir;
  const std::string path = dir.file("var.laz");
  auto rec = laszip_record_for(las.point_format, las.record_length, kVariableChunkSize);
  ASSERT_TRUE(rec.ok());
  const size_t sizes[] = {1, 64, 500, 2, 498};  // 1065 in all
  {
    auto out = OutFile::create_new(path);
    ASSERT_TRUE(out.ok());
    auto w = ChunkedWriter::create(*out, las.record_length, *rec);
    ASSERT_TRUE(w.ok());
    size_t at = 0;
    for (size_t n : sizes) {
      ASSERT_TRUE((*w)->write(pts.data() + at * las.record_length, n).ok());
      at += n;
    }
    ASSERT_TRUE((*w)->finish().ok());
    ASSERT_TRUE(out->close().ok());
  }
  auto in = InFile::open(path);
  ASSERT_TRUE(in.ok());
  // The variable chunk size tells the layout reader to take the point counts from the table, as
  // they cannot be worked out from a fixed size.
  auto layout = read_chunk_layout(*in, 0, in->size(), las.point_count, kVariableChunkSize);
  ASSERT_TRUE(layout.ok()) << layout.error();
  ASSERT_EQ(layout->rows.size(), std::size(sizes));
  for (size_t i = 0; i < std::size(sizes); ++i) EXPECT_EQ(layout->rows[i].points, sizes[i]);
  auto reader = ChunkedReader::open(*in, 0, in->size(), las.point_count, las.record_length, *rec);
  ASSERT_TRUE(reader.ok()) << reader.error();
  std::vector<uint8_t> back(pts.size());
  size_t done = 0;
  while (done < las.point_count) {
    // This request is not cut to the space left in `back`; the reader must stop at point_count. If
    // every read is filled, the fourth starts at record 900 and may return only 165.
    auto got = (*reader)->read(back.data() + done * las.record_length, 300);
    ASSERT_TRUE(got.ok()) << got.error();
    ASSERT_GT(*got, 0u);
    done += *got;
  }
  EXPECT_EQ(back, pts);
}

TEST(LazFiles, SeveralChunksAtOnceMatchOneWriteEach) {
  FERLO_REQUIRE_SHARED_DATA();
  // The COPC writer hands over a group of nodes at once; the file must be the same as with
  // one write() per chunk, and rows() must describe it.
  for (const char* name : {"simple.las", "1_4_w_evlr.las"}) {
    SCOPED_TRACE(name);
    const LasFile las = load(name);
    const std::vector<uint8_t> pts = raw_points(las);
    auto rec = laszip_record_for(las.point_format, las.record_length, kVariableChunkSize);
    ASSERT_TRUE(rec.ok());
    const size_t sizes[] = {1, 300, 2, 697};  // 1000 in all
    ferlo::test::TempDir dir;
    std::vector<ChunkRow> rows;
    // Pass 0 writes each chunk with its own write() into file "0"; pass 1 hands all of them to
    // write_chunks() for file "1".
    for (int at_once = 0; at_once < 2; ++at_once) {
      auto out = OutFile::create_new(dir.file(std::to_string(at_once)));
      ASSERT_TRUE(out.ok());
      auto w = ChunkedWriter::create(*out, las.record_length, *rec);
      ASSERT_TRUE(w.ok());
      // The pairs point into `pts` without copying, so `pts` has to stay alive and unchanged until
      // the chunks are written.
      std::vector<std::pair<const uint8_t*, size_t>> chunks;
      size_t at = 0;
      for (size_t n : sizes) {
        chunks.emplace_back(pts.data() + at * las.record_length, n);
        at += n;
      }
      if (at_once) {
        ASSERT_TRUE((*w)->write_chunks(chunks).ok());
      } else {
        for (const auto& [p, n] : chunks) ASSERT_TRUE((*w)->write(p, n).ok());
      }
      ASSERT_TRUE((*w)->finish().ok());
      ASSERT_TRUE(out->close().ok());
      ASSERT_EQ((*w)->rows().size(), std::size(sizes));
      for (size_t i = 0; i < std::size(sizes); ++i) EXPECT_EQ((*w)->rows()[i].points, sizes[i]);
      if (at_once) {
        EXPECT_EQ((*w)->rows(), rows);
      }
      // Set after the comparison, so pass 1 is checked against the rows of pass 0, and after the
      // loop `rows` describes file "1".
      rows = (*w)->rows();
    }
    EXPECT_EQ(ferlo::test::read_file_bytes(dir.file("0")),
              ferlo::test::read_file_bytes(dir.file("1")));
    auto in = InFile::open(dir.file("1"));
    // The count is 1000, the sum of the sizes, and not the point count of the source file, whose
    // further points were never written.
    auto layout = read_chunk_layout(*in, 0, in->size(), 1000, kVariableChunkSize);
    ASSERT_TRUE(layout.ok()) << layout.error();
    EXPECT_EQ(layout->rows, rows);
  }
  // Chunks of chosen sizes would break a fixed-size file.
  auto fixed = laszip_record_for(3, 34);
  ferlo::test::TempDir dir;
  auto out = OutFile::create_new(dir.file("f"));
  auto w = ChunkedWriter::create(*out, 34, *fixed);
  std::vector<uint8_t> rec(34);
  // The buffer holds one full record of 34 bytes, so the refusal can come only from the fixed
  // chunk size.
  EXPECT_FALSE((*w)->write_chunks({{rec.data(), 1}}).ok());
}

TEST(LazFiles, UnpatchedTableOffsetIsFoundAtTheFileEnd) {
  FERLO_REQUIRE_SHARED_DATA();
  // A streaming writer leaves the offset at -1 and appends it after the table.
  LasFile f = load("simple.laz");
  std::vector<uint8_t> b = f.bytes;
  // The first 8 bytes of the point data hold the file offset of the chunk table. It has to be
  // saved before the next line overwrites it.
  const uint64_t table = test::get<uint64_t>(b, f.point_offset);
  std::memset(b.data() + f.point_offset, 0xFF, 8);
  // The offset is appended with its lowest byte first: 0x0102 would become 02 01 and six zero
  // bytes.
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(table >> (8 * i)));
  ferlo::test::TempDir dir;
  ferlo::test::write_file_bytes(dir.file("s.laz"), b);
  auto points = decode_file(dir.file("s.laz"), 1 << 30);
  ASSERT_TRUE(points.ok()) << points.error();
  // The points must hash to the same value as those of the unchanged simple.laz in kHashCases.
  EXPECT_EQ(ferlo::test::sha256_hex(*points).substr(0, 16), "0717948a72e6bf71");
}

TEST(LazFiles, SingleChunkCallsRoundTrip) {
  FERLO_REQUIRE_SHARED_DATA();
  const LasFile las = load("simple1_3.las");
  const std::vector<uint8_t> pts = raw_points(las);
  auto rec = laszip_record_for(las.point_format, las.record_length);
  ASSERT_TRUE(rec.ok());
  // One record is the smallest chunk and two the smallest in which a record follows another. The
  // count is passed again when decoding, and `back` has room for exactly that many records.
  for (size_t count : {size_t{1}, size_t{2}, size_t{999}}) {
    auto chunk = compress_chunk(*rec, las.record_length, pts.data(), count);
    ASSERT_TRUE(chunk.ok());
    std::vector<uint8_t> back(count * las.record_length);
    ASSERT_TRUE(
        decompress_chunk(*rec, las.record_length, chunk->data(), chunk->size(), count, back.data())
            .ok());
    EXPECT_TRUE(std::equal(back.begin(), back.end(), pts.begin())) << count;
  }
}

}  // namespace
}  // namespace ferlo::laz
