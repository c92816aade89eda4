// Clouds of more than a batch through every road between LAS, LAZ and COPC: fixed chunks that
// do and do not divide the batch, variable chunks, reads that straddle chunks, one worker and
// many. Every file written is read back through the point reader and compared record by
// record with what it must hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>

#include "base/pool.hpp"
#include "copc/hierarchy.hpp"
#include "copc/index.hpp"
#include "lasio/level_shift.hpp"
#include "lasio/reader.hpp"
#include "lasio/writer.hpp"
#include "laz/laz.hpp"
#include "support/test_support.hpp"

namespace ferlo::test {
namespace {

// More than a batch of the passes (1,000,000), and not a multiple of any chunk size below.
constexpr uint64_t kPoints = 1'630'017;

struct Records {
  std::vector<uint8_t> bytes;
  size_t length = 0;
  size_t count() const { return length == 0 ? 0 : bytes.size() / length; }
};

// Every record of a file, read in batches of `batch`.
Records read_records(const std::string& path, size_t batch) {
  Records r;
  auto reader = open_point_file(path);
  EXPECT_TRUE(reader.ok()) << reader.error();
  if (!reader) return r;
  r.length = reader->header().record_length;
  RawPointBatch b;
  for (;;) {
    Status st = reader->read_batch(b, batch);
    EXPECT_TRUE(st.ok()) << path << ": " << st.error();
    if (!st || b.count == 0) break;
    r.bytes.insert(r.bytes.end(), b.bytes.begin(), b.bytes.begin() + b.count * b.record_length);
  }
  EXPECT_EQ(r.count(), reader->header().point_count) << path;
  return r;
}

// Equal record by record; on a difference, the first record that differs.
::testing::AssertionResult same_records(const Records& want, const Records& got) {
  if (want.length != got.length) {
    return ::testing::AssertionFailure()
           << "record length " << got.length << ", not " << want.length;
  }
  if (want.count() != got.count()) {
    return ::testing::AssertionFailure() << got.count() << " records, not " << want.count();
  }
  const auto diff = std::mismatch(want.bytes.begin(), want.bytes.end(), got.bytes.begin());
  if (diff.first != want.bytes.end()) {
    return ::testing::AssertionFailure()
           << "record " << (diff.first - want.bytes.begin()) / static_cast<long>(want.length)
           << " differs";
  }
  return ::testing::AssertionSuccess();
}

// The records in a canonical order, for files whose order is the octree's.
Records sorted(const Records& r) {
  std::vector<size_t> order(r.count());
  std::iota(order.begin(), order.end(), size_t{0});
  const uint8_t* base = r.bytes.data();
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return std::memcmp(base + a * r.length, base + b * r.length, r.length) < 0;
  });
  Records out;
  out.length = r.length;
  out.bytes.resize(r.bytes.size());
  for (size_t i = 0; i < order.size(); ++i) {
    std::memcpy(out.bytes.data() + i * r.length, base + order[i] * r.length, r.length);
  }
  return out;
}

// A COPC file's records node by node, each chunk decoded on its own: an order the chunked
// reader must reproduce without sharing any of its code.
Records copc_records_by_node(const std::string& path) {
  Records r;
  auto h = read_copc_hierarchy(path);
  EXPECT_TRUE(h.ok()) << h.error();
  auto lh = read_las_header(path);
  EXPECT_TRUE(lh.ok()) << lh.error();
  if (!h || !lh) return r;
  const Vlr* lz = nullptr;
  for (const Vlr& v : lh->vlrs) {
    if (v.record_id == laz::kLaszipRecordId) lz = &v;
  }
  EXPECT_NE(lz, nullptr);
  if (lz == nullptr) return r;
  auto record = laz::parse_laszip_record(lz->data.data(), lz->data.size());
  EXPECT_TRUE(record.ok());
  EXPECT_EQ(record->chunk_size, laz::kVariableChunkSize);
  const std::vector<uint8_t> file = read_file_bytes(path);
  std::vector<const Entry*> nodes;
  for (const Entry& e : h->entries) {
    if (e.point_count > 0) nodes.push_back(&e);
  }
  std::sort(nodes.begin(), nodes.end(), [](auto* a, auto* b) { return a->offset < b->offset; });
  r.length = h->point_record_length;
  for (const Entry* e : nodes) {
    const size_t at = r.bytes.size();
    r.bytes.resize(at + static_cast<size_t>(e->point_count) * r.length);
    Status st = laz::decompress_chunk(*record, static_cast<uint16_t>(r.length),
                                      file.data() + e->offset, static_cast<size_t>(e->byte_size),
                                      static_cast<size_t>(e->point_count), r.bytes.data() + at);
    EXPECT_TRUE(st.ok()) << st.error();
  }
  return r;
}

// Writes `records` with the writer, handing them over in pieces of the sizes `sizes` cycles
// through (each piece is one chunk when the chunk size is variable).
void write_laz(const std::string& in_las, const std::string& out, uint32_t chunk,
               const std::vector<size_t>& sizes) {
  auto reader = open_point_file(in_las);
  ASSERT_TRUE(reader.ok()) << reader.error();
  auto writer = PointWriter::create(out, reader->header(), chunk);
  ASSERT_TRUE(writer.ok()) << writer.error();
  RawPointBatch b;
  for (size_t i = 0;; ++i) {
    ASSERT_TRUE(reader->read_batch(b, sizes[i % sizes.size()]).ok());
    if (b.count == 0) break;
    ASSERT_TRUE(writer->write_batch(b).ok());
  }
  ASSERT_TRUE(writer->close().ok());
}

struct Road {
  const char* name;
  uint32_t chunk;  // of the LAZ file written from the LAS source
  unsigned workers;
};

void PrintTo(const Road& r, std::ostream* os) { *os << r.name; }

class Roundtrip : public ::testing::TestWithParam<Road> {};

TEST_P(Roundtrip, EveryRoadKeepsEveryRecord) {
  const Road road = GetParam();
  rebuild_pool_for_tests(road.workers);
  ASSERT_EQ(pool_workers(), road.workers);
  TempDir dir;
  const std::string las = dir.file("src.las"), laz = dir.file("src.laz");
  std::string out;
  ASSERT_EQ(run_command(fixture_tool() + " --out " + las + " --points " + std::to_string(kPoints) +
                            " --format 1 --seed 5",
                        &out),
            0)
      << out;
  const Records source = read_records(las, 1'000'000);
  ASSERT_EQ(source.count(), kPoints);

  // LAS -> LAZ: whole batches as the passes hand them over, and (variable chunks) pieces of
  // uneven sizes that make uneven chunks.
  const bool variable = road.chunk == laz::kVariableChunkSize;
  write_laz(las, laz, road.chunk,
            variable ? std::vector<size_t>{170'000, 9'999, 420'001, 61'000}
                     : std::vector<size_t>{1'000'000});
  for (size_t batch : {size_t{30'000}, size_t{1'000'000}, size_t{777'777}}) {
    SCOPED_TRACE(batch);
    EXPECT_TRUE(same_records(source, read_records(laz, batch)));
  }

  // LAZ -> LAS and LAZ -> LAZ through the batch rewrite.
  ASSERT_TRUE(level_shift_file(laz, dir.file("back.las"), 0.0).ok());
  EXPECT_TRUE(same_records(source, read_records(dir.file("back.las"), 1'000'000)));
  ASSERT_TRUE(level_shift_file(laz, dir.file("again.laz"), 0.0).ok());
  EXPECT_TRUE(same_records(source, read_records(dir.file("again.laz"), 30'000)));

  // LAZ -> COPC: the octree's order, read back by the chunked reader in reads that straddle
  // nodes, equals the nodes decoded one by one, and holds the input's records converted.
  const std::string copc = dir.file("a.copc.laz");
  auto indexed = index_to_copc(laz, copc, {4.0, 64});
  ASSERT_TRUE(indexed.ok()) << indexed.error();
  const Records nodes = copc_records_by_node(copc);
  ASSERT_EQ(nodes.count(), kPoints);
  for (size_t batch : {size_t{30'000}, size_t{1'000'000}}) {
    SCOPED_TRACE(batch);
    EXPECT_TRUE(same_records(nodes, read_records(copc, batch)));
  }
  const Records converted = sorted(nodes);

  // COPC -> LAS, and COPC -> COPC (the indexer reading a COPC file).
  ASSERT_TRUE(level_shift_file(copc, dir.file("copc.las"), 0.0).ok());
  EXPECT_TRUE(same_records(nodes, read_records(dir.file("copc.las"), 1'000'000)));
  const std::string copc2 = dir.file("b.copc.laz");
  auto reindexed = index_to_copc(copc, copc2, {4.0, 128});
  ASSERT_TRUE(reindexed.ok()) << reindexed.error();
  const Records nodes2 = copc_records_by_node(copc2);
  EXPECT_TRUE(same_records(nodes2, read_records(copc2, 30'000)));
  EXPECT_TRUE(same_records(converted, sorted(nodes2)));
}

INSTANTIATE_TEST_SUITE_P(
    Chunks, Roundtrip,
    ::testing::Values(Road{"c50000_w1", 50'000, 1}, Road{"c50000_w8", 50'000, 8},
                      Road{"c75000_w1", 75'000, 1}, Road{"c75000_w8", 75'000, 8},
                      Road{"c300000_w1", 300'000, 1}, Road{"c300000_w8", 300'000, 8},
                      Road{"variable_w1", laz::kVariableChunkSize, 1},
                      Road{"variable_w8", laz::kVariableChunkSize, 8}),
    [](const ::testing::TestParamInfo<Road>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace ferlo::test
