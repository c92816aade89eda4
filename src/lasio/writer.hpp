// An open output point file: LAZ when the extension is "laz" in any case, else LAS.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/files.hpp"
#include "base/result.hpp"
#include "lasio/batch.hpp"
#include "lasio/header.hpp"

namespace ferlo {

namespace laz {
class ChunkedWriter;
}

class PointWriter {
 public:
  // Creates the file exclusively. The header is validated; its point count, counts by
  // return and bounds are ignored and rewritten at close from the records written.
  // Errors are bare texts (the caller adds the path context). A LAZ file gets the codec's
  // usual chunk size unless one is given.
  static Result<PointWriter> create(std::string_view path, const LasHeader& header,
                                    std::optional<uint32_t> laz_chunk_size = std::nullopt);

  PointWriter(PointWriter&&) noexcept;
  PointWriter& operator=(PointWriter&&) noexcept;
  ~PointWriter();

  const LasHeader& header() const { return header_; }
  // Accepts only batches with the header's point format, record length and transforms.
  // The records are written while the caller goes on (compressed on the pool for LAZ,
  // written by a pool task for LAS): the batch's buffer may be exchanged for another of
  // unspecified contents, ready to be refilled. A write's failure is reported by the next
  // write_batch, write_records or finish_writes.
  Status write_batch(RawPointBatch& batch);
  // Copies the records; written like a batch.
  Status write_records(const uint8_t* records, size_t count);
  // Waits until every record handed over is written; the first write failure, if any.
  Status finish_writes();
  // Finishes compression, writes the EVLRs and the header with the totals.
  Status close();

 private:
  PointWriter() = default;
  Status write_prologue();
  void accumulate(const uint8_t* records, size_t count);

  std::unique_ptr<OutFile> file_;
  LasHeader header_;
  uint32_t offset_to_point_data_ = 0;
  uint64_t count_ = 0;
  std::array<uint64_t, 15> by_return_{};
  int32_t min_[3] = {INT32_MAX, INT32_MAX, INT32_MAX};
  int32_t max_[3] = {INT32_MIN, INT32_MIN, INT32_MIN};
  std::unique_ptr<laz::ChunkedWriter> laz_;
  bool closed_ = false;
  // Records of a LAS file being written by a pool task. Declared last: it is destroyed
  // (waiting for the task) before the file it writes to.
  struct WriteBehind;
  std::unique_ptr<WriteBehind> behind_;
};

// Whether a writer for this path compresses.
bool is_laz_path(std::string_view path);

}  // namespace ferlo
