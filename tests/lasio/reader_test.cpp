// Reading a LAS file batch by batch while the next batch is read ahead on the pool: any
// sequence of batch sizes, on one worker or eight, gives the file's records in order.
#include "lasio/reader.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "base/pool.hpp"
#include "lasio/synth.hpp"

namespace ferlo {
namespace {

TEST(ReadBatch, AnySequenceOfSizesGivesTheRecordsInOrder) {
  test::TempDir dir;
  const std::string path = dir.file("in.las");
  const test::SynthSpec spec{.point_format = 3, .points = 700'003};
  test::write_synth(path, spec);
  const std::vector<uint8_t> whole = test::synth_records(spec, 0, spec.points);
  const std::vector<std::vector<size_t>> sequences = {
      {1'000'000}, {100'000}, {1000, 1000, 7, 7, 7, 250'000, 250'000, 3}, {1}};
  for (const unsigned workers : {1u, 8u}) {
    rebuild_pool_for_tests(workers);
    for (const auto& sizes : sequences) {
      SCOPED_TRACE(std::to_string(workers) + " workers, first size " + std::to_string(sizes[0]));
      auto reader = open_point_file(path);
      ASSERT_TRUE(reader.ok()) << reader.error();
      std::vector<uint8_t> got;
      RawPointBatch batch;
      for (size_t i = 0;; ++i) {
        // Sizes of one record go on only for a while: a whole file of them would be slow.
        const size_t want =
            sizes[i % sizes.size()] == 1 && i > 5000 ? 300'000 : sizes[i % sizes.size()];
        ASSERT_TRUE(reader->read_batch(batch, want).ok());
        if (batch.count == 0) break;
        ASSERT_LE(batch.count, want);
        ASSERT_EQ(batch.bytes.size(), batch.count * batch.record_length);
        got.insert(got.end(), batch.bytes.begin(), batch.bytes.end());
        // What the caller does with its buffer between reads is its own business.
        std::memset(batch.bytes.data(), 0xEE, batch.bytes.size());
      }
      EXPECT_EQ(reader->records_read(), spec.points);
      EXPECT_TRUE(got == whole);
    }
  }
  rebuild_pool_for_tests(0);
}

}  // namespace
}  // namespace ferlo
