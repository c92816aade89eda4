// One chunk of point records, compressed or decompressed whole. The pointwise codec
// (compressor 2, point formats 0-5) and the layered codec (compressor 3, formats 6-10)
// implement these; the chunked reader and writer and the single-chunk calls use them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/result.hpp"
#include "laz/laz.hpp"

namespace ferlo::laz {

// Not thread-safe: one object per thread; it may be reused for chunk after chunk.
class ChunkEncoder {
 public:
  virtual ~ChunkEncoder() = default;
  // Appends the compressed chunk of `count` records to `out`.
  virtual void encode(const uint8_t* records, size_t count, std::vector<uint8_t>& out) = 0;
};

class ChunkDecoder {
 public:
  virtual ~ChunkDecoder() = default;
  // Decodes `count` records from exactly the chunk's bytes; a truncated or corrupt chunk
  // is an error text, never a read outside [data, data + size).
  virtual Status decode(const uint8_t* data, size_t size, size_t count, uint8_t* out) = 0;
};

// Dispatch on the record's compressor (after check_laszip_record accepted it).
Result<std::unique_ptr<ChunkEncoder>> make_chunk_encoder(const LaszipRecord& r,
                                                         uint16_t record_length);
Result<std::unique_ptr<ChunkDecoder>> make_chunk_decoder(const LaszipRecord& r,
                                                         uint16_t record_length);

// The two codecs behind the dispatch.
Result<std::unique_ptr<ChunkEncoder>> make_pointwise_encoder(const LaszipRecord& r,
                                                             uint16_t record_length);
Result<std::unique_ptr<ChunkDecoder>> make_pointwise_decoder(const LaszipRecord& r,
                                                             uint16_t record_length);
Result<std::unique_ptr<ChunkEncoder>> make_layered_encoder(const LaszipRecord& r,
                                                           uint16_t record_length);
Result<std::unique_ptr<ChunkDecoder>> make_layered_decoder(const LaszipRecord& r,
                                                           uint16_t record_length);

}  // namespace ferlo::laz
