// The colour items of the layered codec: RGB (one layer) and RGB plus NIR (two layers).
// Each 16-bit channel is coded as two bytes; green and blue are predicted from red's
// change.
#include <memory>

#include "laz/layered.hpp"

namespace ferlo::laz::layered {
namespace {

// Reserving first lets the models be built in place, so none is moved or copied as the vector
// grows.
std::vector<SymbolModel> symbol_models(uint32_t count, uint32_t symbols) {
  std::vector<SymbolModel> v;
  v.reserve(count);
  for (uint32_t i = 0; i < count; ++i) v.emplace_back(symbols);
  return v;
}

// One channel's models and last colour. The alphabet sizes follow from what is coded: 7 mask bits
// give 128 symbols, a byte gives 256, and NIR's two change bits give 4.
struct ColorChannel {
  ColorChannel()
      : rgb_used(128),
        rgb_diff(symbol_models(6, 256)),
        nir_used(4),
        nir_diff(symbol_models(2, 256)) {}
  // Takes four values even when there is no NIR; load_color fills the fourth with zero for this.
  void begin(const uint16_t* from) {
    rgb_used.reset();
    for (SymbolModel& m : rgb_diff) m.reset();
    nir_used.reset();
    for (SymbolModel& m : nir_diff) m.reset();
    for (int i = 0; i < 4; ++i) last[i] = from[i];
  }
  uint16_t last[4] = {};
  SymbolModel rgb_used;  // which bytes changed, and whether the three channels differ
  // Indexed like the mask bits: 0 and 1 are red's low and high byte, 2 and 3 green's, 4 and 5
  // blue's.
  std::vector<SymbolModel> rgb_diff;
  SymbolModel nir_used;
  std::vector<SymbolModel> nir_diff;
};

void load_color(const uint8_t* item, uint32_t values, uint16_t* out) {
  for (uint32_t i = 0; i < values; ++i) out[i] = get<uint16_t>(item + 2 * i);
  for (uint32_t i = values; i < 4; ++i) out[i] = 0;
}

int32_t lo(uint32_t v) { return static_cast<int32_t>(v & 0xFF); }
int32_t hi(uint32_t v) { return static_cast<int32_t>(v >> 8); }

// Codes red, green, blue; returns whether any of them changed.
bool encode_rgb(ArithmeticEncoder& enc, ColorChannel& m, const uint16_t* last,
                const uint16_t* cur) {
  uint32_t sym = 0;
  for (uint32_t i = 0; i < 3; ++i) {
    sym |= (lo(last[i]) != lo(cur[i]) ? 1u : 0u) << (2 * i);
    sym |= (hi(last[i]) != hi(cur[i]) ? 1u : 0u) << (2 * i + 1);
  }
  // With bit 6 clear the colour is grey and only red's bytes follow. For example, 10, 20, 30
  // followed by 10, 10, 10 gives mask 20 (bits 2 and 4) and no further symbols, since the decoder
  // copies red.
  if (cur[0] != cur[1] || cur[0] != cur[2]) sym |= 1u << 6;
  enc.encode_symbol(m.rgb_used, sym);
  int32_t diff_lo = 0;
  int32_t diff_hi = 0;
  if (sym & 1) {
    diff_lo = lo(cur[0]) - lo(last[0]);
    // The decoder adds the symbol to the prediction modulo 256, so the difference matters only
    // modulo 256: 250 to 5 is -245, which equals 11, and 250 + 11 wraps back to 5.
    enc.encode_symbol(m.rgb_diff[0], fold(diff_lo));
  }
  if (sym & 2) {
    diff_hi = hi(cur[0]) - hi(last[0]);
    enc.encode_symbol(m.rgb_diff[1], fold(diff_hi));
  }
  if (sym & (1u << 6)) {
    if (sym & 4) {
      // Green is expected to move as red did. The clamp keeps the prediction within a byte: red up
      // by 10 and a last green of 250 predict 255, not 260.
      enc.encode_symbol(m.rgb_diff[2], fold(lo(cur[1]) - clamp_byte(diff_lo + lo(last[1]))));
    }
    // Blue's prediction uses the mean change of red and green, truncated towards zero: +5 and +2
    // give 3, -5 and -2 give -3. Both low bytes come before green's high byte, and the decoder
    // must read in that order.
    if (sym & 16) {
      diff_lo = (diff_lo + lo(cur[1]) - lo(last[1])) / 2;
      enc.encode_symbol(m.rgb_diff[4], fold(lo(cur[2]) - clamp_byte(diff_lo + lo(last[2]))));
    }
    if (sym & 8) {
      enc.encode_symbol(m.rgb_diff[3], fold(hi(cur[1]) - clamp_byte(diff_hi + hi(last[1]))));
    }
    if (sym & 32) {
      diff_hi = (diff_hi + hi(cur[1]) - hi(last[1])) / 2;
      enc.encode_symbol(m.rgb_diff[5], fold(hi(cur[2]) - clamp_byte(diff_hi + hi(last[2]))));
    }
  }
  // False means the new colour equals the last. Bit 6 counts too, so a repeated 1, 2, 3 gives 64
  // and returns true.
  return sym != 0;
}

// A byte coded as a difference to `pred`.
uint32_t decode_byte(ArithmeticDecoder& dec, SymbolModel& m, int32_t pred) {
  return (dec.decode_symbol(m) + static_cast<uint32_t>(pred)) & 0xFF;
}

// Reads in encode_rgb's order: the mask, red, then the low and the high bytes of green and blue.
// `out` must not alias `last`, whose old values are still needed after out[0] is written.
void decode_rgb(ArithmeticDecoder& dec, ColorChannel& m, const uint16_t* last, uint16_t* out) {
  const uint32_t sym = dec.decode_symbol(m.rgb_used);
  const uint32_t r_lo = sym & 1 ? decode_byte(dec, m.rgb_diff[0], lo(last[0])) : lo(last[0]);
  const uint32_t r_hi = sym & 2 ? decode_byte(dec, m.rgb_diff[1], hi(last[0])) : hi(last[0]);
  out[0] = static_cast<uint16_t>(r_lo | (r_hi << 8));
  if (!(sym & (1u << 6))) {
    out[1] = out[2] = out[0];
    return;
  }
  // Equals the encoder's diff_lo, and is zero when red's low byte was not coded.
  int32_t diff = static_cast<int32_t>(r_lo) - lo(last[0]);
  const uint32_t g_lo =
      sym & 4 ? decode_byte(dec, m.rgb_diff[2], clamp_byte(diff + lo(last[1]))) : lo(last[1]);
  uint32_t b_lo = lo(last[2]);
  if (sym & 16) {
    diff = (diff + static_cast<int32_t>(g_lo) - lo(last[1])) / 2;
    b_lo = decode_byte(dec, m.rgb_diff[4], clamp_byte(diff + lo(last[2])));
  }
  diff = static_cast<int32_t>(r_hi) - hi(last[0]);
  const uint32_t g_hi =
      sym & 8 ? decode_byte(dec, m.rgb_diff[3], clamp_byte(diff + hi(last[1]))) : hi(last[1]);
  uint32_t b_hi = hi(last[2]);
  if (sym & 32) {
    diff = (diff + static_cast<int32_t>(g_hi) - hi(last[1])) / 2;
    b_hi = decode_byte(dec, m.rgb_diff[5], clamp_byte(diff + hi(last[2])));
  }
  out[1] = static_cast<uint16_t>(g_lo | (g_hi << 8));
  out[2] = static_cast<uint16_t>(b_lo | (b_hi << 8));
}

// Uses nothing from the RGB values, so its layer can be decoded when the RGB layer is not active.
bool encode_nir(ArithmeticEncoder& enc, ColorChannel& m, uint16_t last, uint16_t cur) {
  const uint32_t sym = (lo(last) != lo(cur) ? 1u : 0u) | (hi(last) != hi(cur) ? 2u : 0u);
  enc.encode_symbol(m.nir_used, sym);
  if (sym & 1) enc.encode_symbol(m.nir_diff[0], fold(lo(cur) - lo(last)));
  if (sym & 2) enc.encode_symbol(m.nir_diff[1], fold(hi(cur) - hi(last)));
  return sym != 0;
}

uint16_t decode_nir(ArithmeticDecoder& dec, ColorChannel& m, uint16_t last) {
  const uint32_t sym = dec.decode_symbol(m.nir_used);
  const uint32_t l = sym & 1 ? decode_byte(dec, m.nir_diff[0], lo(last)) : lo(last);
  const uint32_t h = sym & 2 ? decode_byte(dec, m.nir_diff[1], hi(last)) : hi(last);
  return static_cast<uint16_t>(l | (h << 8));
}

// What the colour encoder and decoder share: the channel states and their switching.
class ColorStates {
 public:
  ColorStates(bool with_nir, bool follow_switch) : values_(with_nir ? 4 : 3) {
    tracker_.follow_switch = follow_switch;
  }
  uint32_t values() const { return values_; }
  void begin(const uint8_t* item, uint32_t channel) {
    uint16_t v[4];
    load_color(item, values_, v);
    tracker_.begin(channel);
    state(channel).begin(v);
  }
  // Returns the models' channel; `pred` gets the values predicting this record.
  ColorChannel& select(uint32_t channel, uint16_t*& pred) {
    // Stays -1 unless the tracker wants this channel started from another state. That start must
    // come before the pointers are handed out. The predicting state p need not be `channel`, so
    // the models and the last values may belong to different states; callers write the new values
    // back through `pred`.
    int from = -1;
    const uint32_t p = tracker_.select(channel, from);
    if (from >= 0) state(channel).begin(states_[from]->last);
    pred = states_[p]->last;
    return *states_[channel];
  }

 private:
  ColorChannel& state(uint32_t c) {
    // Kept once made, so later chunks reuse the memory and begin() resets the contents.
    if (!states_[c]) states_[c] = std::make_unique<ColorChannel>();
    return *states_[c];
  }
  uint32_t values_;
  ChannelTracker tracker_;
  std::unique_ptr<ColorChannel> states_[4];
};

class ColorEncoder final : public ItemEncoder {
 public:
  ColorEncoder(bool with_nir, bool follow_switch) : states_(with_nir, follow_switch) {}
  uint32_t layer_count() const override { return states_.values() == 4 ? 2 : 1; }
  // The chunk's first item is not coded here; it only seeds the prediction, and encode() takes the
  // items after it.
  void begin_chunk(const uint8_t* item, uint32_t channel) override {
    for (LayerOut& l : layers_) l.begin();
    states_.begin(item, channel);
  }
  void encode(const uint8_t* item, uint32_t channel) override {
    uint16_t cur[4];
    load_color(item, states_.values(), cur);
    uint16_t* last = nullptr;
    ColorChannel& m = states_.select(channel, last);
    // Both layers must be coded before `last` is overwritten below, since they are coded against
    // the old values.
    layers_[0].mark(encode_rgb(layers_[0].enc(), m, last, cur));
    if (states_.values() == 4) layers_[1].mark(encode_nir(layers_[1].enc(), m, last[3], cur[3]));
    for (int i = 0; i < 4; ++i) last[i] = cur[i];
  }
  void finish_chunk(uint32_t* sizes) override {
    for (uint32_t i = 0; i < layer_count(); ++i) sizes[i] = layers_[i].finish();
  }
  // Follows the order of the sizes from finish_chunk, which must run first.
  void append_layers(std::vector<uint8_t>& out) const override {
    for (uint32_t i = 0; i < layer_count(); ++i) layers_[i].append_to(out);
  }

 private:
  ColorStates states_;
  LayerOut layers_[2];
};

class ColorDecoder final : public ItemDecoder {
 public:
  ColorDecoder(bool with_nir, bool follow_switch) : states_(with_nir, follow_switch) {}
  uint32_t layer_count() const override { return states_.values() == 4 ? 2 : 1; }
  bool begin_chunk(const uint8_t* item, uint32_t channel, const LayerBytes* layers) override {
    for (uint32_t i = 0; i < layer_count(); ++i) {
      // A layer that cannot be started ends the call before the channel states are touched.
      if (!layers_[i].begin(layers[i])) return false;
    }
    states_.begin(item, channel);
    return true;
  }
  void decode(uint8_t* item, uint32_t channel) override {
    uint16_t* last = nullptr;
    ColorChannel& m = states_.select(channel, last);
    // An inactive layer leaves its part of `last` alone, so the item repeats those values. The two
    // layers are tested separately, so one can be decoded without the other.
    if (layers_[0].active()) {
      uint16_t rgb[3];
      decode_rgb(layers_[0].dec(), m, last, rgb);
      for (int i = 0; i < 3; ++i) last[i] = rgb[i];
    }
    if (states_.values() == 4 && layers_[1].active()) {
      last[3] = decode_nir(layers_[1].dec(), m, last[3]);
    }
    for (uint32_t i = 0; i < states_.values(); ++i) put(item + 2 * i, last[i]);
  }
  bool failed() const override { return layers_[0].overran() || layers_[1].overran(); }

 private:
  ColorStates states_;
  LayerIn layers_[2];
};

}  // namespace

std::unique_ptr<ItemEncoder> make_rgb_encoder(bool with_nir, bool follow_switch) {
  return std::make_unique<ColorEncoder>(with_nir, follow_switch);
}

std::unique_ptr<ItemDecoder> make_rgb_decoder(bool with_nir, bool follow_switch) {
  return std::make_unique<ColorDecoder>(with_nir, follow_switch);
}

}  // namespace ferlo::laz::layered
