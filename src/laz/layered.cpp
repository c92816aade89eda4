// The layered chunk codec: chunk framing and the record layout its items imply.
#include "laz/layered.hpp"

#include <fmt/format.h>

#include "laz/chunk_codec.hpp"
#include "laz/layered_point.hpp"

namespace ferlo::laz {
namespace {

using layered::ItemDecoder;
using layered::ItemEncoder;
using layered::LayerBytes;

constexpr uint32_t kWavePacketSize = 29;

// One item after the point, where it sits in the record and which codec variant.
struct ItemPlace {
  // Selects the codec in item_encoder() and item_decoder().
  ItemType type;
  // Counted in bytes from the start of the record, so it includes the point item that comes first.
  uint32_t offset;
  uint32_t size;
  bool follow_switch;  // version 4 items predict from the new channel after a switch
};

// What layout_for() hands to the encoder and decoder after validation. The point has no place of
// its own because it sits at offset 0; `others` keeps record order, which is also the order of the
// items' layers in a chunk.
struct Layout {
  bool point_version4 = false;
  std::vector<ItemPlace> others;
};

const char* item_name(uint16_t type) {
  switch (static_cast<ItemType>(type)) {
    case ItemType::Point14:
      return "POINT14";
    case ItemType::Rgb14:
      return "RGB14";
    case ItemType::RgbNir14:
      return "RGBNIR14";
    case ItemType::WavePacket14:
      return "WAVEPACKET14";
    case ItemType::Byte14:
      return "BYTE14";
    default:
      return "unknown";
  }
}

Status check_version(const LaszipItem& item) {
  // Version 4 differs from 3 only in how the scanner channel reaches the items after
  // the point and how they pick their prediction after a switch; both variants are
  // implemented.
  // Early layered writers labelled the colour and byte items version 2; they are 3.
  const bool early = item.version == 2 && (item.type == static_cast<uint16_t>(ItemType::Rgb14) ||
                                           item.type == static_cast<uint16_t>(ItemType::RgbNir14) ||
                                           item.type == static_cast<uint16_t>(ItemType::Byte14));
  // An early version 2 item is accepted here and then treated as version 3, since layout_for()
  // turns on the follow switch for version 4 alone.
  if (item.version == 3 || item.version == 4 || early) return ok_status();
  return make_error(fmt::format(
      "The LAZ item {} has version {}; layered LAZ items of version 3 and 4 are supported.",
      item_name(item.type), item.version));
}

// Also acts as the filter on item types: only the five layered ones get through, and later steps
// in layout_for() and the codec factories rely on that.
Status check_item_size(const LaszipItem& item) {
  uint32_t want = 0;
  switch (static_cast<ItemType>(item.type)) {
    case ItemType::Point14:
      want = layered::kPointSize;
      break;
    case ItemType::Rgb14:
      want = 6;
      break;
    case ItemType::RgbNir14:
      want = 8;
      break;
    case ItemType::WavePacket14:
      want = kWavePacketSize;
      break;
    case ItemType::Byte14:
      // Extra bytes have no fixed size, so any size but 0 will do; their total is checked against
      // the record length in layout_for().
      if (item.size > 0) return ok_status();
      return make_error("The LAZ item BYTE14 has size 0.");
    default:
      return make_error(fmt::format(
          "The LAZ item of type {} cannot be part of a layered (compressor 3) record.", item.type));
  }
  if (item.size == want) return ok_status();
  return make_error(fmt::format("The LAZ item {} has size {}; it must be {}.", item_name(item.type),
                                item.size, want));
}

// Checks the record and turns its item list into offsets by a running sum. For POINT14 (30), RGB14
// (6) and a 4-byte BYTE14 the offsets are 0, 30 and 36, and the sum 40 must equal the record
// length.
Result<Layout> layout_for(const LaszipRecord& r, uint16_t record_length) {
  if (r.compressor != 3) {
    return make_error(
        fmt::format("The layered LAZ codec was given compressor {}; it handles 3.", r.compressor));
  }
  if (r.coder != 0) {
    return make_error(
        fmt::format("The LAZ coder {} is unknown; only 0 (arithmetic) exists.", r.coder));
  }
  // The other items take their scanner channel from the point, which the codecs therefore handle
  // first and expect at the start of the record.
  if (r.items.empty() || r.items[0].type != static_cast<uint16_t>(ItemType::Point14)) {
    return make_error("A layered LAZ record must start with the POINT14 item.");
  }
  Layout layout;
  uint32_t offset = 0;
  uint32_t seen = 0;
  for (size_t i = 0; i < r.items.size(); ++i) {
    const LaszipItem& item = r.items[i];
    FERLO_TRY(check_item_size(item));
    FERLO_TRY(check_version(item));
    // One bit per item type marks what has been seen. The mask keeps the shift within 32 bits;
    // check_item_size() has already refused foreign types, so they can't share a bit with a real
    // one.
    const uint32_t bit = 1u << (item.type & 31);
    if (seen & bit) {
      return make_error(
          fmt::format("The LAZ item {} appears twice in the record.", item_name(item.type)));
    }
    seen |= bit;
    const bool follow = item.version == 4;
    if (i == 0) {
      layout.point_version4 = follow;
    } else {
      layout.others.push_back({static_cast<ItemType>(item.type), offset, item.size, follow});
    }
    offset += item.size;
  }
  // Items that cover too few or too many bytes would leave part of a record uncoded or reach into
  // the next one.
  if (offset != record_length) {
    return make_error(
        fmt::format("The LAZ items describe records of {} bytes, but the records have {} bytes.",
                    offset, record_length));
  }
  return layout;
}

// The default case means BYTE14, as layout_for() lets no other type through. RGB14 and RGBNIR14
// share one codec, with the first argument telling whether NIR is present.
std::unique_ptr<ItemEncoder> item_encoder(const ItemPlace& s) {
  switch (s.type) {
    case ItemType::Rgb14:
      return layered::make_rgb_encoder(false, s.follow_switch);
    case ItemType::RgbNir14:
      return layered::make_rgb_encoder(true, s.follow_switch);
    case ItemType::WavePacket14:
      return layered::make_wavepacket_encoder(s.follow_switch);
    default:
      return layered::make_bytes_encoder(s.size, s.follow_switch);
  }
}

// Must pair each type with the same variant and switch as item_encoder(), or the decoder would
// read the symbols with the wrong models.
std::unique_ptr<ItemDecoder> item_decoder(const ItemPlace& s) {
  switch (s.type) {
    case ItemType::Rgb14:
      return layered::make_rgb_decoder(false, s.follow_switch);
    case ItemType::RgbNir14:
      return layered::make_rgb_decoder(true, s.follow_switch);
    case ItemType::WavePacket14:
      return layered::make_wavepacket_decoder(s.follow_switch);
    default:
      return layered::make_bytes_decoder(s.size, s.follow_switch);
  }
}

void append_u32(std::vector<uint8_t>& out, uint32_t v) {
  uint8_t b[4];
  layered::put(b, v);
  out.insert(out.end(), b, b + 4);
}

// Writes one whole chunk per encode() call: the raw first record, the count, the layer sizes, then
// the layers. items_ and offsets_ run in parallel, and one channel value from the point coder
// drives all items of a record.
class LayeredEncoder final : public ChunkEncoder {
 public:
  LayeredEncoder(const Layout& layout, uint16_t record_length)
      : record_length_(record_length), point_(layout.point_version4) {
    // One size slot per layer, the point's first and then each item's in record order.
    uint32_t layers = layered::kPointLayers;
    for (const ItemPlace& s : layout.others) {
      offsets_.push_back(s.offset);
      items_.push_back(item_encoder(s));
      layers += items_.back()->layer_count();
    }
    sizes_.resize(layers);
  }

  void encode(const uint8_t* records, size_t count, std::vector<uint8_t>& out) override {
    // An empty chunk adds nothing to `out`, not even a count.
    if (count == 0) return;
    // The first record is stored raw because it is what the later ones are predicted from; begin()
    // seeds the coders with the same record, so the loop starts at 1.
    out.insert(out.end(), records, records + record_length_);
    begin(records);
    for (size_t i = 1; i < count; ++i) encode_record(records + i * record_length_);
    finish(static_cast<uint32_t>(count), out);
  }

 private:
  void begin(const uint8_t* rec) {
    point_.begin_chunk(rec);
    const uint32_t channel = layered::scanner_channel(rec);
    for (size_t j = 0; j < items_.size(); ++j) items_[j]->begin_chunk(rec + offsets_[j], channel);
  }

  void encode_record(const uint8_t* rec) {
    // The point goes first, since item_context() gives the channel for the record just coded.
    point_.encode(rec);
    const uint32_t channel = point_.item_context();
    for (size_t j = 0; j < items_.size(); ++j) items_[j]->encode(rec + offsets_[j], channel);
  }

  // The sizes stand before the layers in the chunk, yet are known only once the coders are
  // flushed. So all finish_chunk() calls come first, then the sizes are written, and only then the
  // layer bytes, in the same order as their sizes.
  void finish(uint32_t count, std::vector<uint8_t>& out) {
    append_u32(out, count);
    point_.finish_chunk(sizes_.data());
    // Index of the current item's first slot in sizes_; it moves on by that item's layer count.
    uint32_t at = layered::kPointLayers;
    for (auto& item : items_) {
      item->finish_chunk(sizes_.data() + at);
      at += item->layer_count();
    }
    for (uint32_t s : sizes_) append_u32(out, s);
    point_.append_layers(out);
    for (auto& item : items_) item->append_layers(out);
  }

  uint16_t record_length_;
  layered::PointEncoder point_;
  std::vector<std::unique_ptr<ItemEncoder>> items_;
  std::vector<uint32_t> offsets_;
  std::vector<uint32_t> sizes_;
};

// Reverses LayeredEncoder: the raw first record seeds the coders, split_layers() finds the layers,
// and the remaining records are decoded one by one into room that can grow on the way.
class LayeredDecoder final : public RoomedChunkDecoder<LayeredDecoder> {
 public:
  LayeredDecoder(const Layout& layout, uint16_t record_length)
      : record_length_(record_length),
        point_(layout.point_version4),
        version4_(layout.point_version4) {
    uint32_t layers = layered::kPointLayers;
    for (const ItemPlace& s : layout.others) {
      // Set if the point or at least one other item is version 4, which makes decode_into() check
      // the scanner channels afterwards.
      version4_ = version4_ || s.follow_switch;
      offsets_.push_back(s.offset);
      items_.push_back(item_decoder(s));
      layers += items_.back()->layer_count();
    }
    layers_.resize(layers);
  }

 private:
  // The base class template calls the private record_length() and decode_into() of this class.
  friend class RoomedChunkDecoder<LayeredDecoder>;

  size_t record_length() const { return record_length_; }

  // The records' decode, into room as RoomedChunkDecoder asks for it.
  template <typename Place>
  Status decode_into(const uint8_t* data, size_t size, size_t count, size_t room, Place&& place) {
    if (count == 0) return ok_status();
    if (size < record_length_) {
      return make_error(fmt::format(
          "A layered LAZ chunk of {} bytes is too short to hold its first record of {} bytes.",
          size, record_length_));
    }
    // `room` counts records, not bytes. `out` points to record 0 and has to be taken again
    // whenever the room grows, because the buffer may have moved.
    uint8_t* out = place(room);
    std::memcpy(out, data, record_length_);
    FERLO_TRY(split_layers(data + record_length_, size - record_length_, count));
    if (!begin(out)) return make_error("A layer of a layered LAZ chunk is too short to start.");
    for (size_t i = 1; i < count; ++i) {
      if (i == room) {
        // No more room for records that have run past the chunk's bytes already.
        if (failed()) break;
        room = grown_decode_room(room, count);
        out = place(room);
      }
      decode_record(out + i * record_length_);
      // Checked now and then so that a corrupt chunk stops early.
      if ((i & 4095) == 0 && failed()) break;
    }
    // Catches errors since the last periodic check and also both early exits from the loop, so a
    // partly decoded chunk is not reported as good.
    if (failed()) return make_error("A layered LAZ chunk is truncated or corrupt.");
    if (version4_) return check_version4_agrees(out, count);
    return ok_status();
  }

  // Version 4 items decode like version 3 as long as every record stays on scanner
  // channel 0; past that the two versions predict from different channels, and no
  // version-4 file has been seen to check that reading against.
  Status check_version4_agrees(const uint8_t* out, size_t count) const {
    // Looks at finished records, so it runs only after decoding has succeeded. One record on a
    // channel other than 0 is enough to refuse the chunk.
    for (size_t i = 0; i < count; ++i) {
      if (layered::scanner_channel(out + i * record_length_) != 0) {
        return make_error(
            "This LAZ file has version-4 layered items and points from more than one scanner "
            "channel, which this program does not read yet; re-compress it with a current LAZ "
            "tool that writes version-3 items, or split it by scanner channel.");
      }
    }
    return ok_status();
  }

  // Reads the record count and the layer sizes and finds every layer's bytes.
  Status split_layers(const uint8_t* p, size_t size, size_t count) {
    // Four bytes for the record count and four per layer; with 10 layers that is 44 bytes.
    const size_t header = 4 + 4 * layers_.size();
    if (size < header) {
      return make_error("A layered LAZ chunk ends before the sizes of its layers.");
    }
    // The stored record count is not used: the chunk table (or the caller) is the
    // authority, as for every LAZ reader.
    uint64_t total = 0;
    // The total is kept in 64 bits, as a sum of 32-bit sizes could wrap around and pass the test
    // below.
    for (size_t i = 0; i < layers_.size(); ++i) {
      layers_[i].size = layered::get<uint32_t>(p + 4 + 4 * i);
      total += layers_[i].size;
    }
    // The subtraction can't go below zero, because a size smaller than the header was refused
    // above. Bytes left over after the last layer are accepted.
    if (total > size - header) {
      return make_error(fmt::format(
          "The layers of a layered LAZ chunk need {} bytes, but only {} follow their sizes.", total,
          size - header));
    }
    const uint8_t* at = p + header;
    // Layers lie end to end without padding. An empty one gets the address of the next with size
    // 0, which LayerIn takes as a field that never changes.
    for (LayerBytes& l : layers_) {
      l.data = at;
      at += l.size;
    }
    // LayerIn would accept the empty layer as inactive, so it has to be refused here. The encoder
    // always keeps the point's XY layer, even if nothing changed; a chunk of one record has
    // nothing to decode and may pass.
    if (count > 1 && layers_[0].size == 0) {
      return make_error("A layered LAZ chunk of several records has an empty coordinate layer.");
    }
    return ok_status();
  }

  // Hands out the layers in the order in which finish() wrote them: the point's first, then each
  // item's from index `at`. It returns false when a layer that isn't empty can't start its coder.
  bool begin(const uint8_t* rec) {
    if (!point_.begin_chunk(rec, layers_.data())) return false;
    const uint32_t channel = layered::scanner_channel(rec);
    uint32_t at = layered::kPointLayers;
    for (size_t j = 0; j < items_.size(); ++j) {
      if (!items_[j]->begin_chunk(rec + offsets_[j], channel, layers_.data() + at)) return false;
      at += items_[j]->layer_count();
    }
    return true;
  }

  // As in encoding, the point comes first: its decode settles the record's channel, which the
  // items need to pick their state.
  void decode_record(uint8_t* rec) {
    point_.decode(rec);
    const uint32_t channel = point_.item_context();
    for (size_t j = 0; j < items_.size(); ++j) items_[j]->decode(rec + offsets_[j], channel);
  }

  // The coders don't report errors record by record, so this asks each of them whether it has
  // failed so far.
  bool failed() const {
    if (point_.failed()) return true;
    for (const auto& item : items_) {
      if (item->failed()) return true;
    }
    return false;
  }

  uint16_t record_length_;
  layered::PointDecoder point_;
  bool version4_;
  std::vector<std::unique_ptr<ItemDecoder>> items_;
  std::vector<uint32_t> offsets_;
  // These point into the chunk passed to decode_into(), so they hold only during that call and are
  // set anew by split_layers() for each chunk.
  std::vector<LayerBytes> layers_;
};

}  // namespace

// The record is validated before the encoder is built, so the constructor can use the layout
// without checks of its own; a bad record returns layout_for()'s error.
Result<std::unique_ptr<ChunkEncoder>> make_layered_encoder(const LaszipRecord& r,
                                                           uint16_t record_length) {
  FERLO_ASSIGN(Layout layout, layout_for(r, record_length));
  return std::unique_ptr<ChunkEncoder>(std::make_unique<LayeredEncoder>(layout, record_length));
}

Result<std::unique_ptr<ChunkDecoder>> make_layered_decoder(const LaszipRecord& r,
                                                           uint16_t record_length) {
  FERLO_ASSIGN(Layout layout, layout_for(r, record_length));
  return std::unique_ptr<ChunkDecoder>(std::make_unique<LayeredDecoder>(layout, record_length));
}

// Reads the count that the encoder stored right after the raw first record, at bytes 30 to 33 for
// 30-byte records. There is no value for other compressors or for a chunk too short to hold it.
// The decoder itself doesn't compare this count with the one it is given.
std::optional<uint64_t> layered_chunk_count(const LaszipRecord& r, uint16_t record_length,
                                            const uint8_t* chunk, size_t size) {
  if (r.compressor != 3 || size < size_t{record_length} + 4) return std::nullopt;
  return layered::get<uint32_t>(chunk + record_length);
}

}  // namespace ferlo::laz
