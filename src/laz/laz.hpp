// The LAZ (LASzip) codec as the point-file layer uses it: the LASzip record, and chunked
// reading and writing of the point records of a file. It knows bytes and records, not
// what a LAS header means.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/files.hpp"
#include "base/result.hpp"
#include "laz/chunk_table.hpp"

namespace ferlo::laz {

inline constexpr uint16_t kLaszipRecordId = 22204;
inline constexpr const char* kLaszipUserId = "laszip encoded";
inline constexpr uint32_t kDefaultChunkSize = 50'000;
inline constexpr uint32_t kVariableChunkSize = 0xFFFFFFFFu;

enum class ItemType : uint16_t {
  Byte = 0,
  Short = 1,
  Integer = 2,
  Long = 3,
  Float = 4,
  Double = 5,
  Point10 = 6,
  GpsTime11 = 7,
  Rgb12 = 8,
  WavePacket13 = 9,
  Point14 = 10,
  Rgb14 = 11,
  RgbNir14 = 12,
  WavePacket14 = 13,
  Byte14 = 14,
};

struct LaszipItem {
  uint16_t type = 0;
  uint16_t size = 0;
  uint16_t version = 0;
  bool operator==(const LaszipItem&) const = default;
};

// The LASzip VLR (user id "laszip encoded", record id 22204).
struct LaszipRecord {
  uint16_t compressor = 2;  // 1 pointwise (old), 2 pointwise chunked, 3 layered chunked
  uint16_t coder = 0;       // 0 arithmetic
  uint8_t version_major = 3;
  uint8_t version_minor = 4;
  uint16_t version_revision = 3;
  uint32_t options = 0;
  uint32_t chunk_size = kDefaultChunkSize;
  int64_t special_evlr_count = -1;
  int64_t special_evlr_offset = -1;
  std::vector<LaszipItem> items;
  bool operator==(const LaszipRecord&) const = default;
};

// Parses the VLR payload; refuses malformed records with a clear text.
Result<LaszipRecord> parse_laszip_record(const uint8_t* data, size_t size);
std::vector<uint8_t> serialize_laszip_record(const LaszipRecord& r);

// The record our writer uses for a point format and record length (extra bytes follow
// the format's core fields).
Result<LaszipRecord> laszip_record_for(uint8_t point_format, uint16_t record_length,
                                       uint32_t chunk_size = kDefaultChunkSize);

// Checks that a file's record matches its point format and record length and that this
// codec can decode it (old compressor-1 files and version-1 items are refused with a
// text that says to re-compress them with a current LAZ tool).
Status check_laszip_record(const LaszipRecord& r, uint8_t point_format, uint16_t record_length);

// Reads the point records of a LAZ file's point data. Decodes the chunks a read spans in
// parallel on the process-wide pool. Every size and count read from the file is checked
// against the file; a truncated or corrupt file gives an error text, never a crash.
class ChunkedReader {
 public:
  // `file` must outlive the reader; `point_data_offset` is where the point data begins
  // (the 8-byte chunk-table offset); `data_end` is where the point data must end at the
  // latest (the file size, or the start of the EVLRs).
  static Result<std::unique_ptr<ChunkedReader>> open(const InFile& file, uint64_t point_data_offset,
                                                     uint64_t data_end, uint64_t point_count,
                                                     uint16_t record_length,
                                                     const LaszipRecord& record);
  virtual ~ChunkedReader() = default;
  // Decodes max_records into dst (record_length * max_records bytes), fewer only where the
  // points end: a read is filled across chunk boundaries whatever the chunk sizes. Returns
  // the number decoded, 0 at the end.
  virtual Result<size_t> read(uint8_t* dst, size_t max_records) = 0;
  // The same into a vector, resized to the records read; the reader may exchange its own
  // buffer for the vector's storage instead of copying.
  virtual Result<size_t> read_into(std::vector<uint8_t>& out, size_t max_records) = 0;
};

// Compresses point records into a file: the 8-byte chunk-table offset is written at the
// current position by create(); write() compresses the complete chunks it can in
// parallel and writes them in order (output bytes do not depend on the worker count);
// finish() writes the last chunk and the chunk table and patches the offset. The file
// position after finish() is the end of the chunk table. With a variable chunk size
// (kVariableChunkSize) every write() call is one chunk.
class ChunkedWriter {
 public:
  static Result<std::unique_ptr<ChunkedWriter>> create(OutFile& file, uint16_t record_length,
                                                       const LaszipRecord& record);
  virtual ~ChunkedWriter() = default;
  virtual Status write(const uint8_t* records, size_t count) = 0;
  // The same for the first `count` records of a vector, whose storage the writer may take
  // in exchange for a buffer of unspecified contents.
  virtual Status write_taking(std::vector<uint8_t>& records, size_t count) = 0;
  // Several chunks at once, each (records, count) pair one chunk, compressed in parallel
  // and written in the order given before the call returns (for variable-size chunks,
  // such as one chunk per COPC node).
  virtual Status write_chunks(const std::vector<std::pair<const uint8_t*, size_t>>& chunks) = 0;
  virtual Status finish() = 0;
  // The (points, bytes) of every chunk written so far, in file order.
  virtual const std::vector<ChunkRow>& rows() const = 0;
};

// What ChunkedWriter::write_chunks holds at most besides the caller's records: this many
// chunks compress at once, each with an encoder (about kEncoderWorkingBytes) and its
// compressed bytes. Memory budgets count it.
size_t chunks_compressed_at_once();
inline constexpr uint64_t kEncoderWorkingBytes = uint64_t{1} << 20;

// Even runs of identical records cost a few bits per thousand: a chunk that claims more
// than a million records and more than 4096 per byte of its own is damaged. Readers refuse
// such a claim before they make room for the records.
inline constexpr uint64_t kMaxRecordsPerByte = 4096;
inline bool chunk_claim_plausible(uint64_t records, uint64_t bytes) {
  constexpr uint64_t kFreeRecords = uint64_t{1} << 20;
  return records <= kFreeRecords || records / kMaxRecordsPerByte <= bytes;
}

// The most records a whole file of `bytes` bytes can hold, at that rate (saturated): whatever
// its header and hierarchy claim, no more points can be in it.
inline uint64_t most_records_in_file(uint64_t bytes) {
  constexpr uint64_t kMost = ~uint64_t{0};
  return bytes > kMost / kMaxRecordsPerByte ? kMost : bytes * kMaxRecordsPerByte;
}

// The record count a layered chunk (compressor 3) stores after its first raw record; nothing
// for the pointwise codecs, whose chunks store no count, and for a chunk too short to hold one.
// A reader told to decode more records than this would decode past the chunk's points.
std::optional<uint64_t> layered_chunk_count(const LaszipRecord& r, uint16_t record_length,
                                            const uint8_t* chunk, size_t size);

// Single chunks, for the COPC writer and readers: compress `count` raw records into one
// chunk, and decode one chunk of `count` records from its bytes (its size is checked).
Result<std::vector<uint8_t>> compress_chunk(const LaszipRecord& record, uint16_t record_length,
                                            const uint8_t* records, size_t count);
Status decompress_chunk(const LaszipRecord& record, uint16_t record_length, const uint8_t* data,
                        size_t size, size_t count, uint8_t* out);

}  // namespace ferlo::laz
