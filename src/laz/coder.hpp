// The arithmetic coder of LAZ, its adaptive models and the integer compressor.
// Every field codec of the point formats is built from these.
//
// The hot calls are defined inline here: a point codec makes a dozen of them per point.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ferlo::laz {

namespace coder_detail {
// The interval never shrinks below 2^24 between calls; that keeps 8 bits of headroom
// for every renormalisation step.
inline constexpr uint32_t kMinLength = 0x01000000u;
inline constexpr uint32_t kMaxLength = 0xFFFFFFFFu;
// Probabilities of the binary model are 13-bit fixed point, those of the symbol
// model 15-bit.
inline constexpr uint32_t kBitShift = 13;
inline constexpr uint32_t kBitMaxCount = 1u << kBitShift;
inline constexpr uint32_t kSymShift = 15;
inline constexpr uint32_t kSymMaxCount = 1u << kSymShift;
}  // namespace coder_detail

class ArithmeticEncoder;
class ArithmeticDecoder;

// An adaptive binary model.
class BitModel {
 public:
  BitModel();
  void reset();

 private:
  friend class ArithmeticEncoder;
  friend class ArithmeticDecoder;
  void update();
  uint32_t prob0_ = 0;  // probability of a 0, scaled to 2^13
  uint32_t count0_ = 0;
  uint32_t count_ = 0;
  uint32_t cycle_ = 0;
  uint32_t until_update_ = 0;
};

// An adaptive model over `symbols` symbols (2 to 2048).
class SymbolModel {
 public:
  explicit SymbolModel(uint32_t symbols);
  void reset();
  uint32_t symbols() const { return symbols_; }

 private:
  friend class ArithmeticEncoder;
  friend class ArithmeticDecoder;
  void update();
  void build_table();
  uint32_t symbols_ = 0;
  uint32_t last_ = 0;
  uint32_t total_ = 0;
  uint32_t cycle_ = 0;
  uint32_t until_update_ = 0;
  // A lookup from the top bits of a scaled value to the first candidate symbol;
  // only models of more than 16 symbols have one, and only decoders fill it.
  uint32_t table_bits_ = 0;
  uint32_t table_shift_ = 0;
  bool table_stale_ = true;
  std::vector<uint32_t> dist_;   // cumulative probabilities, scaled to 2^15
  std::vector<uint32_t> count_;  // symbol counts since the last update
  std::vector<uint32_t> table_;  // (1 << table_bits_) + 2 entries
};

// Encodes into a byte vector (appending).
class ArithmeticEncoder {
 public:
  explicit ArithmeticEncoder(std::vector<uint8_t>& out);
  void encode_bit(BitModel& m, uint32_t bit);
  void encode_symbol(SymbolModel& m, uint32_t symbol);
  void write_bits(uint32_t bits, uint32_t value);  // 1 to 32 raw bits
  void write_byte(uint8_t v);
  void write_short(uint16_t v);
  void write_int(uint32_t v);
  void write_int64(uint64_t v);
  // Flushes the coder state; after done() the vector holds the whole stream.
  void done();

 private:
  void carry();
  void renorm();
  std::vector<uint8_t>* out_;
  size_t start_;  // where this stream's bytes begin in *out_
  uint32_t base_ = 0;
  uint32_t length_ = coder_detail::kMaxLength;
};

// Decodes from a byte range. Reading past the end never touches memory outside it: the
// decoder feeds zeros and remembers that it overran, which callers turn into an error.
class ArithmeticDecoder {
 public:
  ArithmeticDecoder(const uint8_t* data, size_t size);
  // Reads the initial 4 bytes; false when the range is too short.
  bool init();
  uint32_t decode_bit(BitModel& m);
  uint32_t decode_symbol(SymbolModel& m);
  uint32_t read_bits(uint32_t bits);
  uint8_t read_byte();
  uint16_t read_short();
  uint32_t read_int();
  uint64_t read_int64();
  bool overran() const { return overran_; }
  // Bytes consumed so far.
  size_t position() const { return pos_; }

 private:
  uint32_t next_byte() {
    if (pos_ < size_) return data_[pos_++];
    overran_ = true;
    return 0;
  }
  void renorm() {
    do {
      value_ = (value_ << 8) | next_byte();
    } while ((length_ <<= 8) < coder_detail::kMinLength);
  }
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  uint32_t value_ = 0;
  uint32_t length_ = coder_detail::kMaxLength;
  bool overran_ = false;
};

// Compresses integers as the difference to a prediction, in `contexts` contexts.
class IntegerCompressor {
 public:
  explicit IntegerCompressor(uint32_t bits = 16, uint32_t contexts = 1, uint32_t bits_high = 8,
                             uint32_t range = 0);
  void init_encoder();
  void init_decoder();
  void compress(ArithmeticEncoder& enc, int32_t pred, int32_t real, uint32_t context = 0);
  int32_t decompress(ArithmeticDecoder& dec, int32_t pred, uint32_t context = 0);
  // The number of the last difference's magnitude class (LASzip's "k"), used by callers
  // as context for the next field.
  uint32_t k() const { return k_; }

 private:
  void init_models();
  uint32_t contexts_;
  uint32_t bits_high_;
  uint32_t corr_bits_ = 0;
  uint32_t corr_range_ = 0;
  int32_t corr_min_ = 0;
  int32_t corr_max_ = 0;
  uint32_t k_ = 0;
  std::vector<SymbolModel> classes_;     // per context: which magnitude class k
  BitModel zero_class_;                  // k == 0: the difference is 0 or 1
  std::vector<SymbolModel> correctors_;  // [k - 1]: the value within class k
};

// ---- inline definitions of the hot calls ----

inline void BitModel::update() {
  using namespace coder_detail;
  count_ += cycle_;
  if (count_ > kBitMaxCount) {
    count_ = (count_ + 1) >> 1;
    count0_ = (count0_ + 1) >> 1;
    if (count0_ == count_) ++count_;
  }
  const uint32_t scale = 0x80000000u / count_;
  prob0_ = (count0_ * scale) >> (31 - kBitShift);
  cycle_ = (5 * cycle_) >> 2;
  if (cycle_ > 64) cycle_ = 64;
  until_update_ = cycle_;
}

inline void ArithmeticEncoder::encode_bit(BitModel& m, uint32_t bit) {
  const uint32_t x = m.prob0_ * (length_ >> coder_detail::kBitShift);
  if (bit == 0) {
    length_ = x;
    ++m.count0_;
  } else {
    const uint32_t before = base_;
    base_ += x;
    length_ -= x;
    if (before > base_) carry();
  }
  if (length_ < coder_detail::kMinLength) renorm();
  if (--m.until_update_ == 0) m.update();
}

inline void ArithmeticEncoder::encode_symbol(SymbolModel& m, uint32_t symbol) {
  const uint32_t before = base_;
  if (symbol == m.last_) {
    // The last symbol takes the rest of the interval: no product needed.
    const uint32_t x = m.dist_[symbol] * (length_ >> coder_detail::kSymShift);
    base_ += x;
    length_ -= x;
  } else {
    length_ >>= coder_detail::kSymShift;
    const uint32_t x = m.dist_[symbol] * length_;
    base_ += x;
    length_ = m.dist_[symbol + 1] * length_ - x;
  }
  if (before > base_) carry();
  if (length_ < coder_detail::kMinLength) renorm();
  ++m.count_[symbol];
  if (--m.until_update_ == 0) m.update();
}

inline uint32_t ArithmeticDecoder::decode_bit(BitModel& m) {
  const uint32_t x = m.prob0_ * (length_ >> coder_detail::kBitShift);
  uint32_t bit;
  if (value_ < x) {
    bit = 0;
    length_ = x;
    ++m.count0_;
  } else {
    bit = 1;
    value_ -= x;
    length_ -= x;
  }
  if (length_ < coder_detail::kMinLength) renorm();
  if (--m.until_update_ == 0) m.update();
  return bit;
}

inline uint32_t ArithmeticDecoder::decode_symbol(SymbolModel& m) {
  using namespace coder_detail;
  uint32_t sym, x, y = length_;
  if (m.table_bits_ != 0) {
    if (m.table_stale_) m.build_table();
    length_ >>= kSymShift;
    const uint32_t dv = value_ / length_;
    uint32_t t = dv >> m.table_shift_;
    // Only a corrupt stream takes the value past the interval; keep the lookup inside.
    const uint32_t table_size = 1u << m.table_bits_;
    if (t > table_size) t = table_size;
    sym = m.table_[t];
    uint32_t n = m.table_[t + 1] + 1;
    while (n > sym + 1) {
      const uint32_t k = (sym + n) >> 1;
      if (m.dist_[k] > dv) {
        n = k;
      } else {
        sym = k;
      }
    }
    x = m.dist_[sym] * length_;
    if (sym != m.last_) y = m.dist_[sym + 1] * length_;
  } else {
    x = sym = 0;
    length_ >>= kSymShift;
    uint32_t n = m.symbols_;
    uint32_t k = n >> 1;
    do {
      const uint32_t z = length_ * m.dist_[k];
      if (z > value_) {
        n = k;
        y = z;
      } else {
        sym = k;
        x = z;
      }
    } while ((k = (sym + n) >> 1) != sym);
  }
  value_ -= x;
  length_ = y - x;
  if (length_ < kMinLength) renorm();
  ++m.count_[sym];
  if (--m.until_update_ == 0) m.update();
  return sym;
}

inline void IntegerCompressor::compress(ArithmeticEncoder& enc, int32_t pred, int32_t real,
                                        uint32_t context) {
  // Differences wrap modulo 2^32 (or the corrector range), so a sum that overflows
  // still round-trips.
  int32_t c = static_cast<int32_t>(static_cast<uint32_t>(real) - static_cast<uint32_t>(pred));
  if (c < corr_min_) {
    c = static_cast<int32_t>(static_cast<uint32_t>(c) + corr_range_);
  } else if (c > corr_max_) {
    c = static_cast<int32_t>(static_cast<uint32_t>(c) - corr_range_);
  }
  // k is the number of bits of |c| (of c - 1 for positive c).
  uint32_t mag = c <= 0 ? 0u - static_cast<uint32_t>(c) : static_cast<uint32_t>(c) - 1;
  uint32_t k = 0;
  while (mag) {
    mag >>= 1;
    ++k;
  }
  k_ = k;
  enc.encode_symbol(classes_[context], k);
  if (k == 0) {
    enc.encode_bit(zero_class_, static_cast<uint32_t>(c));
    return;
  }
  if (k >= 32) return;
  // Map c into [0, 2^k): negatives below 2^(k-1), positives above.
  uint32_t v = c < 0 ? static_cast<uint32_t>(c) + ((1u << k) - 1) : static_cast<uint32_t>(c) - 1;
  if (k <= bits_high_) {
    enc.encode_symbol(correctors_[k - 1], v);
  } else {
    const uint32_t low_bits = k - bits_high_;
    enc.encode_symbol(correctors_[k - 1], v >> low_bits);
    enc.write_bits(low_bits, v & ((1u << low_bits) - 1));
  }
}

inline int32_t IntegerCompressor::decompress(ArithmeticDecoder& dec, int32_t pred,
                                             uint32_t context) {
  const uint32_t k = dec.decode_symbol(classes_[context]);
  k_ = k;
  int32_t c;
  if (k == 0) {
    c = static_cast<int32_t>(dec.decode_bit(zero_class_));
  } else if (k < 32) {
    uint32_t v;
    if (k <= bits_high_) {
      v = dec.decode_symbol(correctors_[k - 1]);
    } else {
      const uint32_t low_bits = k - bits_high_;
      v = dec.decode_symbol(correctors_[k - 1]);
      v = (v << low_bits) | dec.read_bits(low_bits);
    }
    if (v >= (1u << (k - 1))) {
      c = static_cast<int32_t>(v + 1);
    } else {
      c = static_cast<int32_t>(v - ((1u << k) - 1));
    }
  } else {
    c = corr_min_;
  }
  int32_t real = static_cast<int32_t>(static_cast<uint32_t>(pred) + static_cast<uint32_t>(c));
  if (real < 0) {
    real = static_cast<int32_t>(static_cast<uint32_t>(real) + corr_range_);
  } else if (static_cast<uint32_t>(real) >= corr_range_) {
    real = static_cast<int32_t>(static_cast<uint32_t>(real) - corr_range_);
  }
  return real;
}

}  // namespace ferlo::laz
