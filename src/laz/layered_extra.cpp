// The extra-bytes item (one layer per byte) and the wave-packet item (one layer) of the
// layered codec.
#include <memory>

#include "laz/layered.hpp"

namespace ferlo::laz::layered {
namespace {

// ---- extra bytes ----

struct BytesChannel {
  // `last` gets its final length here, and begin() uses that length as the number of bytes to
  // copy.
  explicit BytesChannel(uint32_t count) : last(count, 0) {
    models.reserve(count);
    for (uint32_t i = 0; i < count; ++i) models.emplace_back(256);
  }
  // `from` must hold at least as many bytes as the item has. It is either the item that opens a
  // chunk or another channel's `last`.
  void begin(const uint8_t* from) {
    for (SymbolModel& m : models) m.reset();
    std::memcpy(last.data(), from, last.size());
  }
  std::vector<uint8_t> last;
  std::vector<SymbolModel> models;  // one per byte
};

class BytesStates {
 public:
  BytesStates(uint32_t count, bool follow_switch) : count_(count) {
    tracker_.follow_switch = follow_switch;
  }
  uint32_t count() const { return count_; }
  void begin(const uint8_t* item, uint32_t channel) {
    tracker_.begin(channel);
    state(channel).begin(item);
  }
  // Works like ColorStates::select: the new state is filled before `pred` is taken, and `pred` may
  // point into a different state from the one returned. The vectors in `last` are never resized,
  // so the pointer stays valid while the caller writes through it.
  BytesChannel& select(uint32_t channel, uint8_t*& pred) {
    int from = -1;
    const uint32_t p = tracker_.select(channel, from);
    if (from >= 0) state(channel).begin(states_[from]->last.data());
    pred = states_[p]->last.data();
    return *states_[channel];
  }

 private:
  BytesChannel& state(uint32_t c) {
    // Made on first use: a record can carry thousands of extra bytes.
    if (!states_[c]) states_[c] = std::make_unique<BytesChannel>(count_);
    return *states_[c];
  }
  uint32_t count_;
  ChannelTracker tracker_;
  std::unique_ptr<BytesChannel> states_[4];
};

// Gives each extra byte its own layer and its own model, so a byte's stream can be decoded without
// reading the others.
class BytesEncoder final : public ItemEncoder {
 public:
  BytesEncoder(uint32_t count, bool follow_switch)
      : states_(count, follow_switch), layers_(new LayerOut[count]) {}
  uint32_t layer_count() const override { return states_.count(); }
  void begin_chunk(const uint8_t* item, uint32_t channel) override {
    for (uint32_t i = 0; i < states_.count(); ++i) layers_[i].begin();
    states_.begin(item, channel);
  }
  void encode(const uint8_t* item, uint32_t channel) override {
    uint8_t* last = nullptr;
    BytesChannel& m = states_.select(channel, last);
    for (uint32_t i = 0; i < states_.count(); ++i) {
      // The bytes are promoted to int, so the difference runs from -255 to 255 before fold() makes
      // a symbol of it.
      const int32_t diff = item[i] - last[i];
      // Coded even when the byte is unchanged, because the decoder reads one symbol per record
      // from an active layer. The mark below separately notes whether the byte ever changed.
      layers_[i].enc().encode_symbol(m.models[i], fold(diff));
      layers_[i].mark(diff != 0);
      last[i] = item[i];
    }
  }
  // `sizes` needs one entry per extra byte. append_layers writes the layers in the same order and
  // relies on them being finished.
  void finish_chunk(uint32_t* sizes) override {
    for (uint32_t i = 0; i < states_.count(); ++i) sizes[i] = layers_[i].finish();
  }
  void append_layers(std::vector<uint8_t>& out) const override {
    for (uint32_t i = 0; i < states_.count(); ++i) layers_[i].append_to(out);
  }

 private:
  BytesStates states_;
  std::unique_ptr<LayerOut[]> layers_;
};

class BytesDecoder final : public ItemDecoder {
 public:
  BytesDecoder(uint32_t count, bool follow_switch)
      : states_(count, follow_switch), layers_(new LayerIn[count]) {}
  uint32_t layer_count() const override { return states_.count(); }
  // `layers` must have one entry per extra byte, in the order the encoder wrote them.
  bool begin_chunk(const uint8_t* item, uint32_t channel, const LayerBytes* layers) override {
    for (uint32_t i = 0; i < states_.count(); ++i) {
      if (!layers_[i].begin(layers[i])) return false;
    }
    states_.begin(item, channel);
    return true;
  }
  void decode(uint8_t* item, uint32_t channel) override {
    uint8_t* last = nullptr;
    BytesChannel& m = states_.select(channel, last);
    for (uint32_t i = 0; i < states_.count(); ++i) {
      if (layers_[i].active()) {
        // The cast wraps the sum modulo 256, which undoes the encoder's folded difference: 250
        // plus symbol 11 gives 5. For an inactive layer the last byte is simply repeated.
        last[i] = static_cast<uint8_t>(last[i] + layers_[i].dec().decode_symbol(m.models[i]));
      }
      item[i] = last[i];
    }
  }
  bool failed() const override {
    // One layer that ran past its end is enough to report failure, even if the other bytes decoded
    // well.
    for (uint32_t i = 0; i < states_.count(); ++i) {
      if (layers_[i].overran()) return true;
    }
    return false;
  }

 private:
  BytesStates states_;
  std::unique_ptr<LayerIn[]> layers_;
};

// ---- wave packets ----

constexpr uint32_t kWaveSize = 29;

// The packet after its descriptor index byte; the floats are coded as their bits.
struct WavePacket {
  uint64_t offset = 0;
  uint32_t size = 0;
  int32_t return_point = 0, x = 0, y = 0, z = 0;
};

// The fields start at odd offsets (1, 9, 13, 17, 21, 25), so they are read through get() and not
// through a cast pointer. The last one ends at 29, which is kWaveSize. Byte 0, the descriptor
// index, is left to the callers.
WavePacket unpack_wave(const uint8_t* item) {
  WavePacket w;
  w.offset = get<uint64_t>(item + 1);
  w.size = get<uint32_t>(item + 9);
  w.return_point = get<int32_t>(item + 13);
  w.x = get<int32_t>(item + 17);
  w.y = get<int32_t>(item + 21);
  w.z = get<int32_t>(item + 25);
  return w;
}

// Leaves byte 0 untouched; the decoder stores the descriptor index there itself.
void pack_wave(const WavePacket& w, uint8_t* item) {
  put(item + 1, w.offset);
  put(item + 9, w.size);
  put(item + 13, w.return_point);
  put(item + 17, w.x);
  put(item + 21, w.y);
  put(item + 25, w.z);
}

// How a packet's offset follows from the last one's.
enum OffsetStep : uint32_t { kSameOffset = 0, kNextPacket = 1, kOffsetDiff = 2, kFullOffset = 3 };

// Models and last packet of one channel. x, y and z share one compressor but use contexts 0, 1 and
// 2, so their statistics stay apart.
struct WaveChannel {
  WaveChannel()
      : index(256),
        offset_step{SymbolModel(4), SymbolModel(4), SymbolModel(4), SymbolModel(4)},
        offset_diff(32),
        size(32),
        return_point(32),
        xyz(32, 3) {}
  // A compressor is initialised for one direction only, hence the flag. Everything else starts
  // alike on both sides, as the two must choose the same models from the first packet on.
  void begin(const uint8_t* from, bool for_encoder) {
    index.reset();
    for (SymbolModel& m : offset_step) m.reset();
    IntegerCompressor* ics[] = {&offset_diff, &size, &return_point, &xyz};
    for (IntegerCompressor* ic : ics) {
      if (for_encoder) {
        ic->init_encoder();
      } else {
        ic->init_decoder();
      }
    }
    last_diff = 0;
    last_step = kSameOffset;
    std::memcpy(last, from, kWaveSize);
  }
  uint8_t last[kWaveSize] = {};
  // The last difference coded as kOffsetDiff. The other steps leave it alone, so it still predicts
  // the next such difference after a run of adjoining packets.
  int32_t last_diff = 0;
  uint32_t last_step = kSameOffset;
  SymbolModel index;
  SymbolModel offset_step[4];  // by the last step
  IntegerCompressor offset_diff, size, return_point, xyz;
};

class WaveStates {
 public:
  // The direction is fixed for the object's life, since select() may have to start a channel in
  // the middle of a chunk.
  WaveStates(bool follow_switch, bool for_encoder) : for_encoder_(for_encoder) {
    tracker_.follow_switch = follow_switch;
  }
  void begin(const uint8_t* item, uint32_t channel) {
    tracker_.begin(channel);
    state(channel).begin(item, for_encoder_);
  }
  WaveChannel& select(uint32_t channel, uint8_t*& pred) {
    int from = -1;
    const uint32_t p = tracker_.select(channel, from);
    // Copies the packet bytes only. The new channel begins with last_diff at zero and kSameOffset
    // as its last step, whatever the old channel held.
    if (from >= 0) state(channel).begin(states_[from]->last, for_encoder_);
    pred = states_[p]->last;
    return *states_[channel];
  }

 private:
  WaveChannel& state(uint32_t c) {
    if (!states_[c]) states_[c] = std::make_unique<WaveChannel>();
    return *states_[c];
  }
  bool for_encoder_;
  ChannelTracker tracker_;
  std::unique_ptr<WaveChannel> states_[4];
};

class WaveEncoder final : public ItemEncoder {
 public:
  explicit WaveEncoder(bool follow_switch) : states_(follow_switch, true) {}
  uint32_t layer_count() const override { return 1; }
  void begin_chunk(const uint8_t* item, uint32_t channel) override {
    layer_.begin();
    states_.begin(item, channel);
  }
  void encode(const uint8_t* item, uint32_t channel) override {
    uint8_t* last = nullptr;
    WaveChannel& m = states_.select(channel, last);
    ArithmeticEncoder& enc = layer_.enc();
    // Compares all 29 bytes, so it must run before `last` is overwritten at the end.
    layer_.mark(std::memcmp(item, last, kWaveSize) != 0);
    enc.encode_symbol(m.index, item[0]);
    const WavePacket cur = unpack_wave(item);
    // A copy taken from `last`, used as the prediction for the fields below. They share one
    // stream, so their order is part of the format and WaveDecoder::decode repeats it.
    const WavePacket prev = unpack_wave(last);
    encode_offset(enc, m, cur, prev);
    // The casts only reinterpret the 32 bits for the signed compressor; the decoder casts the
    // result back.
    m.size.compress(enc, static_cast<int32_t>(prev.size), static_cast<int32_t>(cur.size));
    m.return_point.compress(enc, prev.return_point, cur.return_point);
    m.xyz.compress(enc, prev.x, cur.x, 0);
    m.xyz.compress(enc, prev.y, cur.y, 1);
    m.xyz.compress(enc, prev.z, cur.z, 2);
    std::memcpy(last, item, kWaveSize);
  }
  void finish_chunk(uint32_t* sizes) override { sizes[0] = layer_.finish(); }
  void append_layers(std::vector<uint8_t>& out) const override { layer_.append_to(out); }

 private:
  static void encode_offset(ArithmeticEncoder& enc, WaveChannel& m, const WavePacket& cur,
                            const WavePacket& prev) {
    // Subtracting unsigned and then converting lets an offset go backwards: 900 after 1000 gives
    // -100.
    const int64_t d64 = static_cast<int64_t>(cur.offset - prev.offset);
    const int32_t d32 = static_cast<int32_t>(d64);
    uint32_t step = kFullOffset;
    // True only if the difference survives the cut to 32 bits. A jump of 2^31 does not and is sent
    // as a full offset.
    if (d64 == d32) {
      // Zero is tested first, so an unchanged offset after an empty packet is kSameOffset. With a
      // last offset of 60 and size of 128, an offset of 188 is kNextPacket.
      step = d32 == 0 ? kSameOffset
                      : (d32 == static_cast<int32_t>(prev.size) ? kNextPacket : kOffsetDiff);
    }
    // The model is picked by the step before this one, so last_step may change only after the
    // symbol is coded.
    enc.encode_symbol(m.offset_step[m.last_step], step);
    m.last_step = step;
    if (step == kOffsetDiff) {
      m.offset_diff.compress(enc, m.last_diff, d32);
      m.last_diff = d32;
    } else if (step == kFullOffset) {
      enc.write_int64(cur.offset);
    }
  }

  WaveStates states_;
  LayerOut layer_;
};

class WaveDecoder final : public ItemDecoder {
 public:
  explicit WaveDecoder(bool follow_switch) : states_(follow_switch, false) {}
  uint32_t layer_count() const override { return 1; }
  bool begin_chunk(const uint8_t* item, uint32_t channel, const LayerBytes* layers) override {
    if (!layer_.begin(layers[0])) return false;
    states_.begin(item, channel);
    return true;
  }
  void decode(uint8_t* item, uint32_t channel) override {
    uint8_t* last = nullptr;
    WaveChannel& m = states_.select(channel, last);
    if (layer_.active()) {
      ArithmeticDecoder& dec = layer_.dec();
      // Unpacked before `last` is changed, because the fields below are decoded against the old
      // packet.
      const WavePacket prev = unpack_wave(last);
      WavePacket cur;
      last[0] = static_cast<uint8_t>(dec.decode_symbol(m.index));
      // The old step picks the model and is then replaced. decode_offset reads the new value, so
      // this line must come first.
      m.last_step = dec.decode_symbol(m.offset_step[m.last_step]);
      cur.offset = decode_offset(dec, m, prev);
      cur.size = static_cast<uint32_t>(m.size.decompress(dec, static_cast<int32_t>(prev.size)));
      cur.return_point = m.return_point.decompress(dec, prev.return_point);
      cur.x = m.xyz.decompress(dec, prev.x, 0);
      cur.y = m.xyz.decompress(dec, prev.y, 1);
      cur.z = m.xyz.decompress(dec, prev.z, 2);
      // Fills bytes 1 to 28; byte 0 was set above. If the layer is inactive, the old packet goes
      // out unchanged.
      pack_wave(cur, last);
    }
    std::memcpy(item, last, kWaveSize);
  }
  bool failed() const override { return layer_.overran(); }

 private:
  static uint64_t decode_offset(ArithmeticDecoder& dec, WaveChannel& m, const WavePacket& prev) {
    switch (m.last_step) {
      case kSameOffset:
        return prev.offset;
      case kNextPacket:
        return prev.offset + prev.size;
      case kOffsetDiff:
        m.last_diff = m.offset_diff.decompress(dec, m.last_diff);
        // The difference is widened with its sign before the unsigned addition, so -100 moves the
        // offset back by 100.
        return prev.offset + static_cast<uint64_t>(static_cast<int64_t>(m.last_diff));
      default:
        // The step model has four symbols, so this is kFullOffset. The eight raw bytes need no
        // prediction, and last_diff keeps its value.
        return dec.read_int64();
    }
  }

  WaveStates states_;
  LayerIn layer_;
};

}  // namespace

std::unique_ptr<ItemEncoder> make_bytes_encoder(uint32_t count, bool follow_switch) {
  return std::make_unique<BytesEncoder>(count, follow_switch);
}

std::unique_ptr<ItemDecoder> make_bytes_decoder(uint32_t count, bool follow_switch) {
  return std::make_unique<BytesDecoder>(count, follow_switch);
}

// Unlike the extra bytes, a wave packet has a fixed size, so no count is needed.
std::unique_ptr<ItemEncoder> make_wavepacket_encoder(bool follow_switch) {
  return std::make_unique<WaveEncoder>(follow_switch);
}

std::unique_ptr<ItemDecoder> make_wavepacket_decoder(bool follow_switch) {
  return std::make_unique<WaveDecoder>(follow_switch);
}

}  // namespace ferlo::laz::layered
