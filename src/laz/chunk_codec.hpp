// One chunk of point records, compressed or decompressed whole. The pointwise codec
// (compressor 2, point formats 0-5) and the layered codec (compressor 3, formats 6-10)
// implement these; the chunked reader and writer and the single-chunk calls use them.
#pragma once

#include <cstddef>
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
  // The same for a count that only a hierarchy claims: `out` (whole records) grows as the
  // records decode, so that a chunk holding fewer fails once its bytes run out, having taken
  // room for about what it did decode instead of for the claim. On success `out` holds
  // `count` records. The growth may throw std::bad_alloc.
  virtual Status decode_growing(const uint8_t* data, size_t size, size_t count,
                                std::vector<uint8_t>& out) = 0;
};

// The records room is made for at a time while a claimed count decodes: the first step, then
// twice what is there, never more than the claim.
inline constexpr size_t kFirstDecodeRoom = size_t{1} << 16;
inline size_t grown_decode_room(size_t room, size_t count) {
  if (room == 0) return count < kFirstDecodeRoom ? count : kFirstDecodeRoom;
  return room > count / 2 ? count : 2 * room;
}

// The two decodes of ChunkDecoder over one of the decoder's own:
// `decode_into(data, size, count, room, place)` decodes `count` records into what `place(n)`
// gives (room for n records that keeps the ones before), asked for `room` records first and
// again only once they are all decoded. `record_length()` is the length of one record.
template <class Decoder>
class RoomedChunkDecoder : public ChunkDecoder {
 public:
  Status decode(const uint8_t* data, size_t size, size_t count, uint8_t* out) final {
    return self().decode_into(data, size, count, count, [out](size_t) { return out; });
  }

  Status decode_growing(const uint8_t* data, size_t size, size_t count,
                        std::vector<uint8_t>& out) final {
    out.clear();
    const size_t length = self().record_length();
    return self().decode_into(data, size, count, grown_decode_room(0, count),
                              [&out, length](size_t room) {
                                out.resize(room * length);
                                return out.data();
                              });
  }

 private:
  Decoder& self() { return static_cast<Decoder&>(*this); }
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
