// Internals of the layered chunk codec (compressor 3, point formats 6-10).
//
// A layered chunk stores its first record raw, then the number of records, then the
// byte count of every layer, then the layers. Each field group of the records is coded
// into its own layer by its own arithmetic coder, so a reader could skip what it does
// not need; a layer whose field never changed within the chunk is left out (size 0).
// All item codecs keep separate state per scanner channel (four of them); the point
// item decides the channel and the others follow it.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "laz/coder.hpp"

namespace ferlo::laz::layered {

template <class T>
inline T get(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);  // LAS is little-endian, and so are our targets
  return v;
}

template <class T>
inline void put(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// The byte range of one layer inside a chunk.
struct LayerBytes {
  const uint8_t* data = nullptr;
  uint32_t size = 0;
};

// One layer being written: its own bytes and coder, and whether its field changed.
class LayerOut {
 public:
  LayerOut() = default;
  LayerOut(const LayerOut&) = delete;  // the coder points at bytes_
  LayerOut& operator=(const LayerOut&) = delete;

  void begin() {
    bytes_.clear();
    enc_.emplace(bytes_);
    changed_ = false;
  }
  ArithmeticEncoder& enc() { return *enc_; }
  void mark(bool changed) { changed_ |= changed; }
  // Flushes the coder; a layer whose field never changed is dropped whole.
  uint32_t finish() {
    enc_->done();
    return changed_ ? static_cast<uint32_t>(bytes_.size()) : 0;
  }
  void append_to(std::vector<uint8_t>& out) const {
    if (changed_) out.insert(out.end(), bytes_.begin(), bytes_.end());
  }
  // For layers that are always kept (the point's XY and Z layers).
  void keep() { changed_ = true; }

 private:
  std::vector<uint8_t> bytes_;
  std::optional<ArithmeticEncoder> enc_;
  bool changed_ = false;
};

// One layer being read. An empty layer is inactive: its field keeps the value of the
// chunk's first record.
class LayerIn {
 public:
  // False when the layer is too short to start its coder.
  bool begin(LayerBytes b) {
    active_ = b.size > 0;
    if (!active_) return true;
    dec_.emplace(b.data, b.size);
    return dec_->init();
  }
  bool active() const { return active_; }
  ArithmeticDecoder& dec() { return *dec_; }
  bool overran() const { return active_ && dec_->overran(); }

 private:
  std::optional<ArithmeticDecoder> dec_;
  bool active_ = false;
};

// Symbol models that are reset on their first use after their owner's (re)start rather
// than all at once: most of a channel's classification and user-data contexts are never
// touched in a chunk.
class LazyModels {
 public:
  LazyModels(uint32_t count, uint32_t symbols) : stamps_(count, 0) {
    models_.reserve(count);
    for (uint32_t i = 0; i < count; ++i) models_.emplace_back(symbols);
  }
  SymbolModel& at(uint32_t i, uint32_t epoch) {
    if (stamps_[i] != epoch) {
      models_[i].reset();
      stamps_[i] = epoch;
    }
    return models_[i];
  }

 private:
  std::vector<SymbolModel> models_;
  std::vector<uint32_t> stamps_;
};

// The value in [0, 255] congruent to `v` modulo 256, for byte differences.
inline uint32_t fold(int32_t v) { return static_cast<uint8_t>(v); }

inline int32_t clamp_byte(int32_t v) { return v <= 0 ? 0 : (v >= 255 ? 255 : v); }

// Which channel's state an item other than the point predicts from after a switch.
// Items of version 3 keep predicting from the channel they were on when they switch to
// a channel already seen in the chunk (a quirk every version-3 writer shares, so we
// must reproduce it); version 4 items predict from the new channel.
struct ChannelTracker {
  bool follow_switch = false;
  uint32_t current = 0;
  bool used[4] = {false, false, false, false};

  void begin(uint32_t channel) {
    current = channel;
    used[0] = used[1] = used[2] = used[3] = false;
    used[channel] = true;
  }
  // Switches to `channel`. Returns the channel whose last values predict this record;
  // `start_from` is the channel a channel new to the chunk starts from, else -1.
  uint32_t select(uint32_t channel, int& start_from) {
    start_from = -1;
    if (channel == current) return current;
    const uint32_t old = current;
    current = channel;
    if (!used[channel]) {
      used[channel] = true;
      start_from = static_cast<int>(old);
      return channel;
    }
    return follow_switch ? channel : old;
  }
};

// The codec of one item other than the point (colour, NIR, wave packet, extra bytes).
class ItemEncoder {
 public:
  virtual ~ItemEncoder() = default;
  virtual uint32_t layer_count() const = 0;
  // Starts a chunk whose first record (written raw) holds `item`.
  virtual void begin_chunk(const uint8_t* item, uint32_t channel) = 0;
  virtual void encode(const uint8_t* item, uint32_t channel) = 0;
  // Flushes the layers and stores their sizes.
  virtual void finish_chunk(uint32_t* sizes) = 0;
  virtual void append_layers(std::vector<uint8_t>& out) const = 0;
};

class ItemDecoder {
 public:
  virtual ~ItemDecoder() = default;
  virtual uint32_t layer_count() const = 0;
  // False when a layer is too short to start.
  virtual bool begin_chunk(const uint8_t* item, uint32_t channel, const LayerBytes* layers) = 0;
  virtual void decode(uint8_t* item, uint32_t channel) = 0;
  virtual bool failed() const = 0;
};

std::unique_ptr<ItemEncoder> make_rgb_encoder(bool with_nir, bool follow_switch);
std::unique_ptr<ItemDecoder> make_rgb_decoder(bool with_nir, bool follow_switch);
std::unique_ptr<ItemEncoder> make_bytes_encoder(uint32_t count, bool follow_switch);
std::unique_ptr<ItemDecoder> make_bytes_decoder(uint32_t count, bool follow_switch);
std::unique_ptr<ItemEncoder> make_wavepacket_encoder(bool follow_switch);
std::unique_ptr<ItemDecoder> make_wavepacket_decoder(bool follow_switch);

}  // namespace ferlo::laz::layered
