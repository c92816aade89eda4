// The pointwise chunk codec (compressor 2): the chunk's first record raw, then every
// further record coded field by field into one arithmetic stream.
#include <fmt/format.h>

#include <cstring>

#include "laz/chunk_codec.hpp"
#include "laz/pointwise_items.hpp"

namespace ferlo::laz {
namespace {

using pointwise::ItemCodec;

// A codec and the byte position of its item within a record; encoder and decoder add the offset to
// a record's start, so each codec sees only its own field bytes.
struct PlacedItem {
  std::unique_ptr<ItemCodec> codec;
  size_t offset = 0;
};

// Type, size and version must all match a supported combination. A known type with another size or
// version breaks out of the switch and gets the same error as an unknown type.
Result<std::unique_ptr<ItemCodec>> make_item(const LaszipItem& item) {
  switch (static_cast<ItemType>(item.type)) {
    case ItemType::Point10:
      if (item.size == 20 && item.version == 2)
        return {std::make_unique<pointwise::Point10Codec>()};
      break;
    case ItemType::GpsTime11:
      if (item.size == 8 && item.version == 2) {
        return {std::make_unique<pointwise::GpsTime11Codec>()};
      }
      break;
    case ItemType::Rgb12:
      if (item.size == 6 && item.version == 2) return {std::make_unique<pointwise::Rgb12Codec>()};
      break;
    case ItemType::Byte:
      // One codec covers the whole run of bytes, whatever its length; a run of zero bytes is
      // refused.
      if (item.size > 0 && item.version == 2) {
        return {std::make_unique<pointwise::ByteCodec>(item.size)};
      }
      break;
    case ItemType::WavePacket13:
      if (item.size == 29 && item.version == 1) {
        return {std::make_unique<pointwise::WavePacket13Codec>()};
      }
      break;
    default:
      break;
  }
  return make_error(
      fmt::format("the pointwise LAZ codec has no item of type {}, size {}, "
                  "version {}",
                  item.type, item.size, item.version));
}

// Places the items back to back in the order the LASzip record lists them. Items of 20, 8 and 6
// bytes land at offsets 0, 20 and 28, and the record length must then be 34.
Result<std::vector<PlacedItem>> make_items(const LaszipRecord& r, uint16_t record_length) {
  std::vector<PlacedItem> items;
  size_t offset = 0;
  for (const auto& it : r.items) {
    FERLO_ASSIGN(auto codec, make_item(it));
    items.push_back(PlacedItem{std::move(codec), offset});
    offset += it.size;
  }
  // The codecs work at fixed offsets with no bounds check here, so a sum above the record length
  // would reach into the next record, and a smaller one would leave bytes uncoded. The empty test
  // also catches a record length of 0, which would equal the sum.
  if (items.empty() || offset != record_length) {
    return make_error(
        fmt::format("the LASzip record's items cover {} bytes, but the point "
                    "records are {} bytes long",
                    offset, record_length));
  }
  return items;
}

class PointwiseEncoder final : public ChunkEncoder {
 public:
  PointwiseEncoder(std::vector<PlacedItem> items, uint16_t record_length)
      : items_(std::move(items)), record_length_(record_length) {}

  void encode(const uint8_t* records, size_t count, std::vector<uint8_t>& out) override {
    // An empty chunk appends nothing, not even an empty stream.
    if (count == 0) return;
    out.insert(out.end(), records, records + record_length_);
    // Both sides start their codecs from the raw first record, so the first coded record has the
    // same predecessor when it is written and when it is read.
    for (auto& it : items_) it.codec->start(records + it.offset);
    ArithmeticEncoder enc(out);
    for (size_t i = 1; i < count; ++i) {
      const uint8_t* rec = records + i * record_length_;
      // All items share one stream, so the decoder must visit them in this same order.
      for (auto& it : items_) it.codec->encode(enc, rec + it.offset);
    }
    enc.done();
  }

 private:
  std::vector<PlacedItem> items_;
  size_t record_length_;
};

// The base class calls the private members below through its template parameter, hence the friend
// declaration.
class PointwiseDecoder final : public RoomedChunkDecoder<PointwiseDecoder> {
 public:
  PointwiseDecoder(std::vector<PlacedItem> items, uint16_t record_length)
      : items_(std::move(items)), record_length_(record_length) {}

 private:
  friend class RoomedChunkDecoder<PointwiseDecoder>;

  size_t record_length() const { return record_length_; }

  // The records' decode, into room as RoomedChunkDecoder asks for it.
  template <typename Place>
  Status decode_into(const uint8_t* data, size_t size, size_t count, size_t room, Place&& place) {
    if (count == 0) return ok_status();
    if (size < record_length_) {
      return make_error("the LAZ chunk is cut short: its first point is incomplete");
    }
    uint8_t* out = place(room);
    std::memcpy(out, data, record_length_);
    for (auto& it : items_) it.codec->start(out + it.offset);
    // The size check above keeps this subtraction from wrapping. The stream is opened even for a
    // single record, since the encoder writes one then too.
    ArithmeticDecoder dec(data + record_length_, size - record_length_);
    if (!dec.init()) return make_error("the LAZ chunk is cut short after its first point");
    for (size_t i = 1; i < count; ++i) {
      // Records 0 to room - 1 are filled at this point. Growing in steps keeps a false count from
      // claiming all its memory up front.
      if (i == room) {
        // No more room for records that have run past the chunk's bytes already.
        if (dec.overran()) break;
        room = grown_decode_room(room, count);
        // The buffer may move, so the pointer is taken anew; the records decoded so far must still
        // be in it, as they are not decoded again.
        out = place(room);
      }
      uint8_t* rec = out + i * record_length_;
      for (auto& it : items_) it.codec->decode(dec, rec + it.offset);
      // A damaged stream decodes to garbage quickly; stop early rather than at the end.
      if ((i & 1023) == 0 && dec.overran()) break;
    }
    // Catches both early exits and an overrun since the last periodic test, which runs only at
    // multiples of 1024: a chunk of 500 records is tested just here.
    if (dec.overran()) {
      return make_error("the LAZ chunk is truncated or corrupt: its points run past its bytes");
    }
    return ok_status();
  }

  std::vector<PlacedItem> items_;
  size_t record_length_;
};

}  // namespace

Result<std::unique_ptr<ChunkEncoder>> make_pointwise_encoder(const LaszipRecord& r,
                                                             uint16_t record_length) {
  FERLO_ASSIGN(auto items, make_items(r, record_length));
  return {std::make_unique<PointwiseEncoder>(std::move(items), record_length)};
}

Result<std::unique_ptr<ChunkDecoder>> make_pointwise_decoder(const LaszipRecord& r,
                                                             uint16_t record_length) {
  FERLO_ASSIGN(auto items, make_items(r, record_length));
  return {std::make_unique<PointwiseDecoder>(std::move(items), record_length)};
}

// Picks the codec by compressor number; the chosen factory then checks the items, so an
// unsupported item fails here and not during encoding.
Result<std::unique_ptr<ChunkEncoder>> make_chunk_encoder(const LaszipRecord& r,
                                                         uint16_t record_length) {
  if (r.compressor == 2) return make_pointwise_encoder(r, record_length);
  if (r.compressor == 3) return make_layered_encoder(r, record_length);
  return make_error(fmt::format("LAZ compressor {} cannot be written", r.compressor));
}

Result<std::unique_ptr<ChunkDecoder>> make_chunk_decoder(const LaszipRecord& r,
                                                         uint16_t record_length) {
  if (r.compressor == 2) return make_pointwise_decoder(r, record_length);
  if (r.compressor == 3) return make_layered_decoder(r, record_length);
  return make_error(fmt::format("LAZ compressor {} cannot be read", r.compressor));
}

}  // namespace ferlo::laz
