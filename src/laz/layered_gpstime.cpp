/*
 * Codes each time against the current one of four sequences, as a multiple of that sequence's
 * reference difference plus a correction, or as a plain difference while no reference is known. A
 * time too far away moves to another sequence within 32-bit reach or starts a new one. Encoder and
 * decoder change the same state in the same order, so a change to one side's updates needs its
 * match on the other. begin() must come before the first encode() or decode().
 */
#include "laz/layered_gpstime.hpp"

namespace ferlo::laz::layered {
namespace {

int64_t difference(uint64_t a, uint64_t b) { return static_cast<int64_t>(a - b); }

// True if v survives the cut to 32 bits and back.
bool fits_32(int64_t v) { return v == static_cast<int64_t>(static_cast<int32_t>(v)); }

// Multiplies unsigned because signed overflow is undefined, and both sides must get the same
// prediction: 500 times 10000000 wraps to 705032704.
int32_t wrapping_product(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// Rounds the ratio of two differences to the nearest integer. A ratio beyond the
// 32-bit range converts to INT32_MIN, as it does on the x86 machines that write LAZ;
// the choice of model context depends on it, so we must agree.
int32_t round_ratio(float ratio) {
  // Halves go away from zero: 2.5 becomes 3 and -2.5 becomes -3.
  const float r = ratio >= 0 ? ratio + 0.5f : ratio - 0.5f;
  // Must precede the cast, which is undefined for a value out of range. The negated form also
  // catches NaN.
  if (!(r < 2147483648.0f && r >= -2147483648.0f)) return INT32_MIN;
  return static_cast<int32_t>(r);
}

}  // namespace

// zero_diff_ has five symbols: 0 for a difference, 1 for a new sequence, 2 to 4 for a switch. ic_
// has nine contexts: 0 for first differences, 1 to 7 for multiples, 8 for the high half of a full
// time.
GpsTimeState::GpsTimeState() : multi_(kMultiSymbols), zero_diff_(5), ic_(32, 9) {}

void GpsTimeState::begin(uint64_t first_bits, bool for_encoder) {
  last_ = next_ = 0;
  for (int i = 0; i < 4; ++i) {
    last_time_[i] = 0;
    last_diff_[i] = 0;
    extreme_count_[i] = 0;
  }
  last_time_[0] = first_bits;
  multi_.reset();
  zero_diff_.reset();
  if (for_encoder) {
    ic_.init_encoder();
  } else {
    ic_.init_decoder();
  }
}

void GpsTimeState::encode(ArithmeticEncoder& enc, uint64_t bits) {
  // A switch to another sequence is always followed by a difference that fits in 32
  // bits, so this loop runs at most twice.
  for (;;) {
    const bool done =
        last_diff_[last_] == 0 ? encode_first_diff(enc, bits) : encode_multiple(enc, bits);
    if (done) return;
  }
}

// Returns how many slots ahead of last_ the first match lies, or 0 for none. With last_ at 2, a
// result of 3 means slot 1.
uint32_t GpsTimeState::other_sequence(uint64_t bits) const {
  for (uint32_t i = 1; i < 4; ++i) {
    if (fits_32(difference(bits, last_time_[(last_ + i) & 3]))) return i;
  }
  return 0;
}

void GpsTimeState::start_sequence(ArithmeticEncoder& enc, uint64_t bits) {
  // Predicts the high half from the sequence being left, so it must run before last_ moves. The
  // low half is written raw.
  ic_.compress(enc, static_cast<int32_t>(last_time_[last_] >> 32), static_cast<int32_t>(bits >> 32),
               8);
  enc.write_int(static_cast<uint32_t>(bits));
  // Slots are filled in a circle, so a fifth sequence overwrites the oldest one.
  next_ = (next_ + 1) & 3;
  last_ = next_;
  last_diff_[last_] = 0;
  extreme_count_[last_] = 0;
  last_time_[last_] = bits;
}

void GpsTimeState::count_extreme(int32_t diff) {
  // A multiplier at the edge of the coded range, four times in a row, becomes the new
  // reference difference.
  if (++extreme_count_[last_] > 3) {
    last_diff_[last_] = diff;
    extreme_count_[last_] = 0;
  }
}

bool GpsTimeState::encode_first_diff(ArithmeticEncoder& enc, uint64_t bits) {
  const int64_t d = difference(bits, last_time_[last_]);
  if (fits_32(d)) {
    enc.encode_symbol(zero_diff_, 0);
    ic_.compress(enc, 0, static_cast<int32_t>(d), 0);
    // A repeated time stores 0 here, so the next time is again coded as a first difference.
    last_diff_[last_] = static_cast<int32_t>(d);
    extreme_count_[last_] = 0;
    last_time_[last_] = bits;
    return true;
  }
  if (const uint32_t i = other_sequence(bits)) {
    enc.encode_symbol(zero_diff_, i + 1);
    last_ = (last_ + i) & 3;
    // Only the switch has been coded so far; encode() loops to code the time against the new
    // sequence.
    return false;
  }
  enc.encode_symbol(zero_diff_, 1);
  start_sequence(enc, bits);
  return true;
}

bool GpsTimeState::encode_multiple(ArithmeticEncoder& enc, uint64_t bits) {
  const int64_t d64 = difference(bits, last_time_[last_]);
  if (!fits_32(d64)) {
    if (const uint32_t i = other_sequence(bits)) {
      enc.encode_symbol(multi_, kCodeFull + i);
      last_ = (last_ + i) & 3;
      return false;
    }
    enc.encode_symbol(multi_, kCodeFull);
    start_sequence(enc, bits);
    return true;
  }
  const int32_t d = static_cast<int32_t>(d64);
  const int32_t ref = last_diff_[last_];
  // With a reference of 1000, a difference of 2010 gives multiplier 2, and 2010 is coded against a
  // prediction of 2000. The decoder gets the multiplier as a symbol and never computes the ratio.
  const int32_t multi = round_ratio(static_cast<float>(d) / static_cast<float>(ref));
  if (multi == 1) {
    enc.encode_symbol(multi_, 1);
    ic_.compress(enc, ref, d, 1);
    extreme_count_[last_] = 0;
  } else if (multi > 0 && multi < kMulti) {
    enc.encode_symbol(multi_, static_cast<uint32_t>(multi));
    ic_.compress(enc, wrapping_product(multi, ref), d, multi < 10 ? 2 : 3);
  } else if (multi >= kMulti) {
    enc.encode_symbol(multi_, kMulti);
    ic_.compress(enc, wrapping_product(kMulti, ref), d, 4);
    count_extreme(d);
  } else if (multi < 0 && multi > kMultiMinus) {
    // Multipliers -1 to -9 become symbols 501 to 509; 510 stands for -10 and below.
    enc.encode_symbol(multi_, static_cast<uint32_t>(kMulti - multi));
    ic_.compress(enc, wrapping_product(multi, ref), d, 5);
  } else if (multi < 0) {
    enc.encode_symbol(multi_, kMulti - kMultiMinus);
    ic_.compress(enc, wrapping_product(kMultiMinus, ref), d, 6);
    count_extreme(d);
  } else {
    enc.encode_symbol(multi_, 0);
    ic_.compress(enc, 0, d, 7);
    count_extreme(d);
  }
  // The reference difference is kept even when d differs from it; only count_extreme replaces it
  // here.
  last_time_[last_] = bits;
  return true;
}

void GpsTimeState::read_sequence(ArithmeticDecoder& dec) {
  next_ = (next_ + 1) & 3;
  // Reads last_ while it still names the old sequence, as start_sequence does when writing.
  const int32_t high = ic_.decompress(dec, static_cast<int32_t>(last_time_[last_] >> 32), 8);
  const uint32_t low = dec.read_int();
  last_time_[next_] = (static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | low;
  last_ = next_;
  last_diff_[last_] = 0;
  extreme_count_[last_] = 0;
}

// Returns the difference only; decode() adds it to the time. `ref` is read first because
// count_extreme may replace it.
int32_t GpsTimeState::decode_multiple(ArithmeticDecoder& dec, uint32_t multi) {
  const int32_t ref = last_diff_[last_];
  int32_t d;
  if (multi == 1) {
    d = ic_.decompress(dec, ref, 1);
    extreme_count_[last_] = 0;
  } else if (multi == 0) {
    d = ic_.decompress(dec, 0, 7);
    count_extreme(d);
  } else if (multi < static_cast<uint32_t>(kMulti)) {
    const int32_t m = static_cast<int32_t>(multi);
    d = ic_.decompress(dec, wrapping_product(m, ref), m < 10 ? 2 : 3);
  } else if (multi == static_cast<uint32_t>(kMulti)) {
    d = ic_.decompress(dec, wrapping_product(kMulti, ref), 4);
    count_extreme(d);
  } else {
    const int32_t m = kMulti - static_cast<int32_t>(multi);
    if (m > kMultiMinus) {
      d = ic_.decompress(dec, wrapping_product(m, ref), 5);
    } else {
      d = ic_.decompress(dec, wrapping_product(kMultiMinus, ref), 6);
      count_extreme(d);
    }
  }
  return d;
}

bool GpsTimeState::decode(ArithmeticDecoder& dec) {
  // An encoder switches sequence at most once per time; a second switch means the
  // stream is corrupt (and looping on it could go on for ever).
  for (int pass = 0; pass < 2; ++pass) {
    if (last_diff_[last_] == 0) {
      const uint32_t code = dec.decode_symbol(zero_diff_);
      if (code == 0) {
        const int32_t d = ic_.decompress(dec, 0, 0);
        last_diff_[last_] = d;
        last_time_[last_] += static_cast<uint64_t>(static_cast<int64_t>(d));
        extreme_count_[last_] = 0;
        return true;
      }
      if (code == 1) {
        read_sequence(dec);
        return true;
      }
      // Codes 2 to 4 move one to three slots on: from slot 3, code 2 leads to slot 0. The next
      // pass then tests the new sequence's own reference.
      last_ = (last_ + code - 1) & 3;
      continue;
    }
    const uint32_t code = dec.decode_symbol(multi_);
    if (code < kCodeFull) {
      const int32_t d = decode_multiple(dec, code);
      last_time_[last_] += static_cast<uint64_t>(static_cast<int64_t>(d));
      return true;
    }
    if (code == kCodeFull) {
      read_sequence(dec);
      return true;
    }
    last_ = (last_ + code - kCodeFull) & 3;
  }
  return false;
}

}  // namespace ferlo::laz::layered
