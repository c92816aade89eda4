// An open input point file (LAS or LAZ) with its header.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/files.hpp"
#include "base/result.hpp"
#include "lasio/batch.hpp"
#include "lasio/header.hpp"

namespace ferlo {

namespace laz {
class ChunkedReader;
}

class PointReader {
 public:
  PointReader(PointReader&&) noexcept;
  PointReader& operator=(PointReader&&) noexcept;
  ~PointReader();

  const LasHeader& header() const { return header_; }
  const std::string& path() const { return path_; }
  // Fills `batch` with up to `max_records` records in file order (reusing its buffer, or
  // exchanging it for another); a batch with count 0 means the end. Errors are the codec's
  // or the system's text. While the caller works on a batch, the next one of the same size
  // is being read (LAS) or decoded (LAZ) on the pool.
  Status read_batch(RawPointBatch& batch, size_t max_records);
  // Records handed out so far.
  uint64_t records_read() const { return done_; }

 private:
  friend Result<PointReader> open_point_file(std::string_view path);
  PointReader(std::string path, InFile file, LasHeader header);

  std::string path_;
  std::unique_ptr<InFile> file_;
  LasHeader header_;
  uint64_t point_data_offset_ = 0;
  uint64_t done_ = 0;
  std::unique_ptr<laz::ChunkedReader> laz_;
  // The next batch of a LAS file, read by a pool task while the caller works on this one.
  // Declared last: it is destroyed (waiting for the task) before the file it reads.
  struct ReadAhead;
  std::unique_ptr<ReadAhead> ahead_;
};

// Opens a LAS/LAZ file and reads its header, VLRs and EVLRs. Failure: "{path}: {text}", or,
// for a scale of 0 or a scale or offset that is not finite, "{path} has a damaged header: ..."
// naming the field.
Result<PointReader> open_point_file(std::string_view path);

// Reads just the header, VLRs and EVLRs (with the point data checked against the file);
// the error is the bare codec/system text, without the path.
Result<LasHeader> read_las_header(std::string_view path);

}  // namespace ferlo
