// The GPS time layer of the layered point codec. Times are coded as 64-bit integers
// (the bits of the double): mostly as a multiple of the last difference plus a small
// correction, with up to four time sequences tracked for interleaved flight lines.
#pragma once

#include <cstdint>

#include "laz/coder.hpp"

namespace ferlo::laz::layered {

class GpsTimeState {
 public:
  GpsTimeState();
  // Restarts from a first time (as its bits).
  void begin(uint64_t first_bits, bool for_encoder);
  void encode(ArithmeticEncoder& enc, uint64_t bits);
  // Returns false for a stream no encoder writes (a corrupt chunk).
  bool decode(ArithmeticDecoder& dec);
  uint64_t current() const { return last_time_[last_]; }

 private:
  // Multipliers from 1 to kMulti - 1 are coded directly, down to kMultiMinus below zero.
  static constexpr int32_t kMulti = 500;
  static constexpr int32_t kMultiMinus = -10;
  static constexpr uint32_t kCodeFull = kMulti - kMultiMinus + 1;  // a new sequence
  static constexpr uint32_t kMultiSymbols = kMulti - kMultiMinus + 5;

  bool encode_first_diff(ArithmeticEncoder& enc, uint64_t bits);
  bool encode_multiple(ArithmeticEncoder& enc, uint64_t bits);
  uint32_t other_sequence(uint64_t bits) const;
  void start_sequence(ArithmeticEncoder& enc, uint64_t bits);
  void read_sequence(ArithmeticDecoder& dec);
  int32_t decode_multiple(ArithmeticDecoder& dec, uint32_t multi);
  void count_extreme(int32_t diff);

  uint32_t last_ = 0;
  uint32_t next_ = 0;
  uint64_t last_time_[4] = {};
  int32_t last_diff_[4] = {};
  int32_t extreme_count_[4] = {};
  SymbolModel multi_;
  SymbolModel zero_diff_;
  IntegerCompressor ic_;
};

}  // namespace ferlo::laz::layered
