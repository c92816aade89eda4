// The coder outside its hot calls: model set-up and rescaling, raw bits and bytes, the
// stream's start and end.
#include "laz/coder.hpp"

#include <climits>

namespace ferlo::laz {

using namespace coder_detail;

// ---- BitModel ----

BitModel::BitModel() { reset(); }

// count0_ starts at 1 of count_ 2, so the first update() works from the same one half as prob0_
// does here.
void BitModel::reset() {
  // Start at p(0) = 1/2 and adapt quickly: the update interval grows from 4 to 64.
  count0_ = 1;
  count_ = 2;
  prob0_ = 1u << (kBitShift - 1);
  cycle_ = until_update_ = 4;
}

// ---- SymbolModel ----

SymbolModel::SymbolModel(uint32_t symbols) {
  if (symbols < 2) symbols = 2;
  if (symbols > 2048) symbols = 2048;
  symbols_ = symbols;
  last_ = symbols - 1;
  // The table gets about a quarter as many slots as there are symbols: 256 symbols give 6 bits,
  // hence 64 slots and a shift of 9. Smaller models keep table_bits_ at 0, which sends
  // decode_symbol to its plain binary search.
  if (symbols > 16) {
    uint32_t bits = 3;
    while (symbols > (1u << (bits + 2))) ++bits;
    table_bits_ = bits;
    table_shift_ = kSymShift - bits;
    table_.assign((1u << bits) + 2, 0);
  }
  dist_.assign(symbols, 0);
  count_.assign(symbols, 0);
  reset();
}

void SymbolModel::reset() {
  total_ = 0;
  // update() adds cycle_ to total_, so lending it symbols_ makes the total match the counts of one
  // set below. The real first interval replaces it afterwards, 131 for 256 symbols.
  cycle_ = symbols_;
  for (auto& c : count_) c = 1;
  update();
  cycle_ = until_update_ = (symbols_ + 6) >> 1;
}

// Encoder and decoder both run this after the same number of symbols, so their models stay
// identical without side data. Each coded symbol adds one to a count, which is why adding cycle_
// brings total_ up to date.
void SymbolModel::update() {
  total_ += cycle_;
  if (total_ > kSymMaxCount) {
    // Halve the counts (never to zero) so that the model keeps adapting.
    total_ = 0;
    for (auto& c : count_) {
      c = (c + 1) >> 1;
      total_ += c;
    }
  }
  // With total_ held to 2^15, scale is at least 2^16, so even a count of one keeps a nonzero width
  // in dist_. The product stays within 2^31 and cannot overflow.
  const uint32_t scale = 0x80000000u / total_;
  uint32_t sum = 0;
  for (uint32_t k = 0; k < symbols_; ++k) {
    dist_[k] = (scale * sum) >> (31 - kSymShift);
    sum += count_[k];
  }
  table_stale_ = true;
  cycle_ = (5 * cycle_) >> 2;
  const uint32_t max_cycle = (symbols_ + 6) << 3;
  if (cycle_ > max_cycle) cycle_ = max_cycle;
  until_update_ = cycle_;
}

void SymbolModel::build_table() {
  const uint32_t size = 1u << table_bits_;
  uint32_t s = 0;
  for (uint32_t k = 0; k < symbols_; ++k) {
    // Slot s receives the last symbol whose cumulative value starts in an earlier slot, a lower
    // bound for the search. dist_[0] is 0, so k - 1 is never taken at k = 0.
    const uint32_t w = dist_[k] >> table_shift_;
    while (s < w) table_[++s] = k - 1;
  }
  table_[0] = 0;
  while (s <= size) table_[++s] = symbols_ - 1;
  table_stale_ = false;
}

// ---- ArithmeticEncoder ----

ArithmeticEncoder::ArithmeticEncoder(std::vector<uint8_t>& out) : out_(&out), start_(out.size()) {}

// Adds one to the bytes already written after base_ wrapped: 12 FF FF becomes 13 00 00. Stopping
// at start_ protects whatever the vector held before this stream.
void ArithmeticEncoder::carry() {
  auto& out = *out_;
  for (size_t i = out.size(); i > start_;) {
    --i;
    if (out[i] != 0xFF) {
      ++out[i];
      return;
    }
    out[i] = 0;
  }
}

// The body runs at least once, which done() relies on; other callers test length_ first.
void ArithmeticEncoder::renorm() {
  do {
    out_->push_back(static_cast<uint8_t>(base_ >> 24));
    base_ <<= 8;
  } while ((length_ <<= 8) < kMinLength);
}

void ArithmeticEncoder::write_bits(uint32_t bits, uint32_t value) {
  // length_ is at least 2^24 here, so a shift of up to 19 leaves 32 or more. Wider values go out
  // low 16 bits first, the order read_bits expects.
  if (bits > 19) {
    write_short(static_cast<uint16_t>(value & 0xFFFF));
    value >>= 16;
    bits -= 16;
  }
  const uint32_t before = base_;
  length_ >>= bits;
  base_ += value * length_;
  if (before > base_) carry();
  if (length_ < kMinLength) renorm();
}

void ArithmeticEncoder::write_byte(uint8_t v) {
  const uint32_t before = base_;
  length_ >>= 8;
  base_ += uint32_t{v} * length_;
  if (before > base_) carry();
  if (length_ < kMinLength) renorm();
}

void ArithmeticEncoder::write_short(uint16_t v) {
  const uint32_t before = base_;
  length_ >>= 16;
  base_ += uint32_t{v} * length_;
  if (before > base_) carry();
  if (length_ < kMinLength) renorm();
}

void ArithmeticEncoder::write_int(uint32_t v) {
  write_short(static_cast<uint16_t>(v & 0xFFFF));
  write_short(static_cast<uint16_t>(v >> 16));
}

void ArithmeticEncoder::write_int64(uint64_t v) {
  write_int(static_cast<uint32_t>(v));
  write_int(static_cast<uint32_t>(v >> 32));
}

void ArithmeticEncoder::done() {
  // Pick a final value inside the interval that needs one or two more bytes, then pad
  // with zeros so that a decoder's four-byte look-ahead stays inside the stream.
  const uint32_t before = base_;
  bool extra_zero = true;
  // The first branch makes renorm() emit one byte and the second two, so with the padding each
  // adds four bytes.
  if (length_ > 2 * kMinLength) {
    base_ += kMinLength;
    length_ = kMinLength >> 1;
  } else {
    base_ += kMinLength >> 1;
    length_ = kMinLength >> 9;
    extra_zero = false;
  }
  if (before > base_) carry();
  renorm();
  out_->push_back(0);
  out_->push_back(0);
  if (extra_zero) out_->push_back(0);
}

// ---- ArithmeticDecoder ----

ArithmeticDecoder::ArithmeticDecoder(const uint8_t* data, size_t size)
    : data_(data), size_(data ? size : 0) {}

// Must run before any decoding call, since value_ has to hold the first four bytes, most
// significant first.
bool ArithmeticDecoder::init() {
  length_ = kMaxLength;
  value_ = 0;
  for (int i = 0; i < 4; ++i) value_ = (value_ << 8) | next_byte();
  return !overran_;
}

uint32_t ArithmeticDecoder::read_bits(uint32_t bits) {
  if (bits > 19) {
    const uint32_t low = read_short();
    const uint32_t high = read_bits(bits - 16);
    return (high << 16) | low;
  }
  length_ >>= bits;
  uint32_t sym = value_ / length_;
  value_ -= length_ * sym;
  if (length_ < kMinLength) renorm();
  // A well-formed stream never yields more bits than asked for.
  return sym & (bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1);
}

uint8_t ArithmeticDecoder::read_byte() { return static_cast<uint8_t>(read_bits(8)); }

uint16_t ArithmeticDecoder::read_short() { return static_cast<uint16_t>(read_bits(16)); }

uint32_t ArithmeticDecoder::read_int() {
  const uint32_t low = read_short();
  const uint32_t high = read_short();
  return (high << 16) | low;
}

uint64_t ArithmeticDecoder::read_int64() {
  const uint64_t low = read_int();
  const uint64_t high = read_int();
  return (high << 32) | low;
}

// ---- IntegerCompressor ----

IntegerCompressor::IntegerCompressor(uint32_t bits, uint32_t contexts, uint32_t bits_high,
                                     uint32_t range)
    : contexts_(contexts == 0 ? 1 : contexts), bits_high_(bits_high) {
  if (range != 0) {
    corr_range_ = range;
    while (range) {
      range >>= 1;
      ++corr_bits_;
    }
    // The loop counts the bits of range itself, one too many for a power of two: 256 gives 9 and
    // is corrected to 8, while 1000 stays at 10 with limits -500 and 499.
    if (corr_range_ == (1u << (corr_bits_ - 1))) --corr_bits_;
    corr_min_ = -static_cast<int32_t>(corr_range_ / 2);
    corr_max_ = static_cast<int32_t>(static_cast<uint32_t>(corr_min_) + corr_range_ - 1);
  } else if (bits != 0 && bits < 32) {
    corr_bits_ = bits;
    corr_range_ = 1u << bits;
    corr_min_ = -static_cast<int32_t>(corr_range_ / 2);
    corr_max_ = static_cast<int32_t>(static_cast<uint32_t>(corr_min_) + corr_range_ - 1);
  } else {
    corr_bits_ = 32;
    // Zero stands for 2^32, so the range corrections in compress and decompress change nothing and
    // plain unsigned wrap-around does the work.
    corr_range_ = 0;
    corr_min_ = INT32_MIN;
    corr_max_ = INT32_MAX;
  }
}

void IntegerCompressor::init_models() {
  k_ = 0;
  zero_class_.reset();
  if (classes_.empty()) {
    classes_.reserve(contexts_);
    // Classes run from 0 to corr_bits_ inclusive, as corr_min_ can need the top one: -32768 with
    // 16 bits is class 16.
    for (uint32_t i = 0; i < contexts_; ++i) classes_.emplace_back(corr_bits_ + 1);
    correctors_.reserve(corr_bits_);
    for (uint32_t k = 1; k <= corr_bits_; ++k) {
      // Above bits_high_ only the leading bits are modelled; with 8, class 12 uses 256 symbols and
      // sends 4 raw bits.
      correctors_.emplace_back(k <= bits_high_ ? 1u << k : 1u << bits_high_);
    }
    return;
  }
  for (auto& m : classes_) m.reset();
  for (auto& m : correctors_) m.reset();
}

void IntegerCompressor::init_encoder() { init_models(); }

void IntegerCompressor::init_decoder() { init_models(); }

}  // namespace ferlo::laz
