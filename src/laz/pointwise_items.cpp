// The field codecs of the pointwise compressor. The encoder and decoder of each field
// sit side by side so that their context choices can be read against each other.
#include "laz/pointwise_items.hpp"

namespace ferlo::laz::pointwise {
namespace {

// Context of a return within its pulse, from (number of returns, return number). Also
// separates the odd combinations that broken files carry.
constexpr uint8_t kReturnMap[8][8] = {
    {15, 14, 13, 12, 11, 10, 9, 8},  {14, 0, 1, 3, 6, 10, 10, 9},
    {13, 1, 2, 4, 7, 11, 11, 10},    {12, 3, 4, 5, 8, 12, 12, 11},
    {11, 6, 7, 8, 9, 13, 13, 12},    {10, 10, 11, 12, 13, 14, 14, 13},
    {9, 10, 11, 12, 13, 14, 15, 14}, {8, 9, 10, 11, 12, 13, 14, 15}};

// The distance of a return from the last one of its pulse: returns at the same level
// share a height prediction.
constexpr uint8_t level_of(uint32_t n, uint32_t r) { return n > r ? n - r : r - n; }

// Coordinates are subtracted as unsigned values, so a step across the ends of the 32-bit range
// wraps instead of overflowing a signed type. INT32_MIN minus 1 gives INT32_MAX here, and wrap_add
// turns that difference back into the same coordinate.
int32_t wrap_sub(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }
uint32_t wrap_add(uint32_t a, int32_t b) { return a + static_cast<uint32_t>(b); }
// A multiple times the last time difference can leave the 32-bit range. A difference of
// 2,100,000,000 over a last one of 840,000,000 has ratio 2.5, rounds to 3, and the product
// 2,520,000,000 wraps to -1,774,967,296. Encoder and decoder both predict through this function,
// so they wrap alike.
int32_t wrap_mul(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// Keeps a predicted colour byte within 0 to 255. Both directions must clamp before the correction
// is applied, or their predictions part ways.
uint8_t clamp_u8(int32_t v) { return v <= 0 ? 0 : (v >= 255 ? 255 : static_cast<uint8_t>(v)); }

}  // namespace

// ---- Median5 ----

void Median5::add(int32_t x) {
  // Inserts x in sorted place and drops one end value: the largest while high_ is set, the
  // smallest otherwise. The side changes only when x lands in the half being dropped from. From
  // five zeros, adding 5, 7 and 6 gives 0 0 0 0 5, then 0 0 0 5 7, then 0 0 5 6 7, so the median
  // becomes 5. Encoder and decoder must make the same adds in the same order.
  auto& v = v_;
  if (high_) {
    // Below the median: the upper values shift up over v[4], the old v[1] or x becomes the median,
    // and high_ stays set, so the next add drops from the top again.
    if (x < v[2]) {
      v[4] = v[3];
      v[3] = v[2];
      if (x < v[0]) {
        v[2] = v[1];
        v[1] = v[0];
        v[0] = x;
      } else if (x < v[1]) {
        v[2] = v[1];
        v[1] = x;
      } else {
        v[2] = x;
      }
    } else {
      if (x < v[3]) {
        v[4] = v[3];
        v[3] = x;
      } else {
        v[4] = x;
      }
      high_ = false;
    }
    return;
  }
  // The mirror case, dropping v[0]. A value equal to the median goes to the lower half here, while
  // with high_ set it goes to the upper half.
  if (v[2] < x) {
    v[0] = v[1];
    v[1] = v[2];
    if (v[4] < x) {
      v[2] = v[3];
      v[3] = v[4];
      v[4] = x;
    } else if (v[3] < x) {
      v[2] = v[3];
      v[3] = x;
    } else {
      v[2] = x;
    }
  } else {
    if (v[1] < x) {
      v[0] = v[1];
      v[1] = x;
    } else {
      v[0] = x;
    }
    high_ = true;
  }
}

// ---- POINT10 ----
// Record bytes: x 0, y 4, z 8, intensity 12, return byte 14 (return number bits 0-2,
// number of returns 3-5, scan direction 6, edge 7), class 15, scan angle 16, user 17,
// point source 18.

Point10Codec::Point10Codec() = default;

// The key is the previous value of the field, which both directions know before the new one is
// coded, so they create each model at the same point of the stream.
SymbolModel& Point10Codec::lazy(LazyModels& models, uint8_t key) {
  if (!models[key]) models[key] = std::make_unique<SymbolModel>(256);
  return *models[key];
}

// Serves both directions, and must run before the first encode or decode of a chunk. The first
// item is the raw record, so coding begins with the second point.
void Point10Codec::start(const uint8_t* first) {
  for (int i = 0; i < 16; ++i) {
    x_median_[i].reset();
    y_median_[i].reset();
    last_intensity_[i] = 0;
  }
  // Heights are predicted per return level and not from the first record, so the first point coded
  // at each level is predicted from 0.
  for (auto& z : last_z_) z = 0;
  changed_.reset();
  scan_angle_[0].reset();
  scan_angle_[1].reset();
  intensity_.init_encoder();
  source_.init_encoder();
  dx_.init_encoder();
  dy_.init_encoder();
  z_.init_encoder();
  // Models made in an earlier chunk are kept and reset; empty slots stay empty until lazy() fills
  // them.
  for (auto* set : {&returns_, &class_, &user_}) {
    for (auto& m : *set) {
      if (m) m->reset();
    }
  }
  std::memcpy(last_, first, 20);
  // The first intensity is not a prediction for the second point: it starts from 0.
  st16(last_ + 12, 0);
}

void Point10Codec::encode(ArithmeticEncoder& enc, const uint8_t* item) {
  // Both numbers are three bits wide, so they stay within the 8 by 8 table. A return byte of 0x11
  // is return 1 of 2: r = 1, n = 2, context m = 1, level l = 1. A single return has m = 0 and l =
  // 0.
  const uint32_t r = item[14] & 7, n = (item[14] >> 3) & 7;
  const uint32_t m = kReturnMap[n][r], l = level_of(n, r);
  const uint16_t intensity = ld16(item + 12);
  // One bit per field that differs, from the return byte at 32 down to the point source at 1.
  // Intensity is compared with the last one in context m, not with the previous point. If just
  // intensity and class differ, the symbol is 16 + 8 = 24.
  const uint32_t changed =
      (uint32_t{last_[14] != item[14]} << 5) | (uint32_t{last_intensity_[m] != intensity} << 4) |
      (uint32_t{last_[15] != item[15]} << 3) | (uint32_t{last_[16] != item[16]} << 2) |
      (uint32_t{last_[17] != item[17]} << 1) | uint32_t{ld16(last_ + 18) != ld16(item + 18)};
  enc.encode_symbol(changed_, changed);
  // The return byte goes first because the contexts of intensity, scan angle and coordinates come
  // from its new value. Its own model can be keyed only by the old value, which is all the decoder
  // has by then.
  if (changed & 32) enc.encode_symbol(lazy(returns_, last_[14]), item[14]);
  if (changed & 16) {
    // Contexts from 3 upwards share one slot, which matches the four contexts intensity_ is built
    // with.
    intensity_.compress(enc, last_intensity_[m], intensity, m < 3 ? m : 3);
    last_intensity_[m] = intensity;
  }
  if (changed & 8) enc.encode_symbol(lazy(class_, last_[15]), item[15]);
  if (changed & 4) {
    // The change is taken modulo 256: from 250 to 3 it is 9, and the decoder's 250 + 9 wraps back
    // to 3. The model is picked by the scan direction bit of the new return byte.
    enc.encode_symbol(scan_angle_[(item[14] >> 6) & 1], static_cast<uint8_t>(item[16] - last_[16]));
  }
  if (changed & 2) enc.encode_symbol(lazy(user_, last_[17]), item[17]);
  if (changed & 1) source_.compress(enc, ld16(last_ + 18), ld16(item + 18));

  const uint32_t single = n == 1;
  const int32_t dx = wrap_sub(ld32(item), ld32(last_));
  // The median is read before dx is added to it, since the decoder has to predict dx before
  // knowing it.
  dx_.compress(enc, x_median_[m].get(), dx, single);
  x_median_[m].add(dx);
  // k() is read after dx has been coded, when the decoder can obtain the same number. It then
  // helps to choose the context for dy.
  uint32_t kb = dx_.k();
  const int32_t dy = wrap_sub(ld32(item + 4), ld32(last_ + 4));
  // Clearing the low bit of kb leaves room for the single-return flag. With kb = 7 and a single
  // return the context is 1 + 6 = 7; with kb = 25 and several returns it is 20. The highest is 21,
  // within the 22 contexts of dy_.
  dy_.compress(enc, y_median_[m].get(), dy, single + (kb < 20 ? (kb & ~1u) : 20));
  y_median_[m].add(dy);
  // The height context uses the mean of both k() values, so z must come after x and y. Values 9
  // and 6 give 15 / 2 = 7, hence context 6 or 7. The cap at 18 keeps the context below the 20 that
  // z_ has.
  kb = (dx_.k() + dy_.k()) / 2;
  const int32_t z = static_cast<int32_t>(ld32(item + 8));
  z_.compress(enc, last_z_[l], z, single + (kb < 18 ? (kb & ~1u) : 18));
  last_z_[l] = z;
  std::memcpy(last_, item, 20);
}

// Rebuilds the point in place in last_, field by field in the order encode wrote them, and copies
// it out at the end. Each prediction must be read from last_ before that field is overwritten.
void Point10Codec::decode(ArithmeticDecoder& dec, uint8_t* item) {
  const uint32_t changed = dec.decode_symbol(changed_);
  uint32_t r, n, m;
  if (changed) {
    if (changed & 32)
      last_[14] = static_cast<uint8_t>(dec.decode_symbol(lazy(returns_, last_[14])));
    // Taken after the return byte has been updated, to match encode, which derives its contexts
    // from the new item.
    r = last_[14] & 7;
    n = (last_[14] >> 3) & 7;
    m = kReturnMap[n][r];
    if (changed & 16) {
      last_intensity_[m] =
          static_cast<uint16_t>(intensity_.decompress(dec, last_intensity_[m], m < 3 ? m : 3));
    }
    // Needed even when the intensity flag is clear: a new return byte can select another context,
    // and last_ still holds the intensity of the previous point.
    st16(last_ + 12, last_intensity_[m]);
    if (changed & 8) last_[15] = static_cast<uint8_t>(dec.decode_symbol(lazy(class_, last_[15])));
    if (changed & 4) {
      last_[16] =
          static_cast<uint8_t>(dec.decode_symbol(scan_angle_[(last_[14] >> 6) & 1]) + last_[16]);
    }
    if (changed & 2) last_[17] = static_cast<uint8_t>(dec.decode_symbol(lazy(user_, last_[17])));
    if (changed & 1) {
      st16(last_ + 18, static_cast<uint16_t>(source_.decompress(dec, ld16(last_ + 18))));
    }
  } else {
    r = last_[14] & 7;
    n = (last_[14] >> 3) & 7;
    m = kReturnMap[n][r];
    st16(last_ + 12, last_intensity_[m]);
  }
  const uint32_t l = level_of(n, r);
  const uint32_t single = n == 1;
  const int32_t dx = dx_.decompress(dec, x_median_[m].get(), single);
  st32(last_, wrap_add(ld32(last_), dx));
  x_median_[m].add(dx);
  uint32_t kb = dx_.k();
  const int32_t dy = dy_.decompress(dec, y_median_[m].get(), single + (kb < 20 ? (kb & ~1u) : 20));
  st32(last_ + 4, wrap_add(ld32(last_ + 4), dy));
  y_median_[m].add(dy);
  kb = (dx_.k() + dy_.k()) / 2;
  // The level's height is updated first and then copied into the record, because the previous
  // point may have belonged to another level.
  last_z_[l] = z_.decompress(dec, last_z_[l], single + (kb < 18 ? (kb & ~1u) : 18));
  st32(last_ + 8, static_cast<uint32_t>(last_z_[l]));
  std::memcpy(item, last_, 20);
}

// ---- GPSTIME11 ----
// Symbols of the multiplier model: 0 "no usable multiple", 1..499 the multiple of the
// last difference, 500 "500 or more", 501..509 the negative multiples -1..-9, 510 "-10
// or less", 511 unchanged, 512 a new sequence, 513..515 a switch to sequence +1..+3.

namespace {
constexpr int32_t kMultiMax = 500;
constexpr int32_t kMultiMin = -10;
constexpr uint32_t kUnchanged = kMultiMax - kMultiMin + 1;     // 511
constexpr uint32_t kNewSequence = kMultiMax - kMultiMin + 2;   // 512
// The highest symbol is kNewSequence + 3 = 515, so the model needs 516 symbols.
constexpr uint32_t kMultiSymbols = kMultiMax - kMultiMin + 6;  // 516

// The ratio of two differences rounded half away from zero in single precision, with
// the x86 answer for a ratio beyond the 32-bit range.
int32_t rounded_ratio(int32_t num, int32_t den) {
  // The divisor must not be 0; encode calls encode_multiple only when the stored difference is
  // nonzero. A ratio of 2.5 gives 3 and -2.5 gives -3. The decoder reads the multiple from the
  // stream and does not compute a ratio.
  const float f = static_cast<float>(num) / static_cast<float>(den);
  const float g = f >= 0 ? f + 0.5f : f - 0.5f;
  // Converting an out-of-range float to int32_t is undefined in C++, so the range is tested first.
  // INT32_MIN over -1 ends here, and its result falls into the "-10 or less" case of
  // encode_multiple.
  if (!(g > -2147483648.0f && g < 2147483648.0f)) return INT32_MIN;
  return static_cast<int32_t>(g);
}

// The cast keeps the low 32 bits, so the comparison holds just for values from -2^31 to 2^31 - 1.
bool fits32(int64_t v) { return v == static_cast<int32_t>(v); }
}  // namespace

GpsTime11Codec::GpsTime11Codec() : multi_(kMultiSymbols) {}

// Sequence 0 takes the first time. The other three start at time 0 and are candidates in
// other_sequence from the beginning. With every difference at 0, the first symbol comes from
// zero_diff_.
void GpsTime11Codec::start(const uint8_t* first) {
  last_ = next_ = 0;
  for (int i = 0; i < 4; ++i) {
    diff_[i] = 0;
    extreme_[i] = 0;
    time_[i] = 0;
  }
  multi_.reset();
  zero_diff_.reset();
  ic_.init_encoder();
  time_[0] = ld64(first);
}

// Returns how many steps ahead of the current sequence, 1 to 3, the nearest slot within 32-bit
// reach of t lies, or 0 if none is. The current sequence is not tested, as encode has already
// ruled it out.
int GpsTime11Codec::other_sequence(uint64_t t) const {
  for (int i = 1; i < 4; ++i) {
    if (fits32(static_cast<int64_t>(t - time_[(last_ + i) & 3]))) return i;
  }
  return 0;
}

// The upper half of the time is predicted from the sequence being left, so it must be coded before
// last_ moves; the lower half is written raw. Slots are reused in turn through next_. The caller
// stores the time itself.
void GpsTime11Codec::start_sequence(ArithmeticEncoder& enc, uint64_t t) {
  ic_.compress(enc, static_cast<int32_t>(time_[last_] >> 32), static_cast<int32_t>(t >> 32), 8);
  enc.write_int(static_cast<uint32_t>(t));
  next_ = (next_ + 1) & 3;
  last_ = next_;
  diff_[last_] = 0;
  extreme_[last_] = 0;
}

void GpsTime11Codec::read_sequence(ArithmeticDecoder& dec) {
  next_ = (next_ + 1) & 3;
  // The upper half is decoded before time_ is written, because after earlier switches next_ can be
  // the same slot as last_, whose old time is the prediction.
  const uint32_t high =
      static_cast<uint32_t>(ic_.decompress(dec, static_cast<int32_t>(time_[last_] >> 32), 8));
  time_[next_] = (uint64_t{high} << 32) | dec.read_int();
  last_ = next_;
  diff_[last_] = 0;
  extreme_[last_] = 0;
}

// A difference far from the last one: after four in a row it becomes the new one.
void GpsTime11Codec::count_extreme(int32_t diff) {
  // The fourth such difference replaces the stored one. A multiple of exactly 1 clears the count,
  // while multiples of 2 to 499 and -1 to -9 leave it as it is.
  if (++extreme_[last_] > 3) {
    diff_[last_] = diff;
    extreme_[last_] = 0;
  }
}

// Codes which multiple of the stored difference comes closest, then diff against that prediction.
// With 100 stored and a diff of 307 the multiple is 3, the prediction 300, and 100 stays stored.
// The last argument of compress gives each class of multiple its own context, which
// decode_multiple must repeat.
void GpsTime11Codec::encode_multiple(ArithmeticEncoder& enc, int32_t diff) {
  const int32_t last = diff_[last_];
  const int32_t multi = rounded_ratio(diff, last);
  if (multi == 1) {
    enc.encode_symbol(multi_, 1);
    ic_.compress(enc, last, diff, 1);
    extreme_[last_] = 0;
  } else if (multi > 0 && multi < kMultiMax) {
    enc.encode_symbol(multi_, static_cast<uint32_t>(multi));
    ic_.compress(enc, wrap_mul(multi, last), diff, multi < 10 ? 2 : 3);
  } else if (multi >= kMultiMax) {
    enc.encode_symbol(multi_, kMultiMax);
    ic_.compress(enc, wrap_mul(kMultiMax, last), diff, 4);
    count_extreme(diff);
  } else if (multi < 0 && multi > kMultiMin) {
    // Negative multiples are placed after 500: -3 becomes symbol 503.
    enc.encode_symbol(multi_, static_cast<uint32_t>(kMultiMax - multi));
    ic_.compress(enc, wrap_mul(multi, last), diff, 5);
  } else if (multi < 0) {
    enc.encode_symbol(multi_, kMultiMax - kMultiMin);
    ic_.compress(enc, wrap_mul(kMultiMin, last), diff, 6);
    count_extreme(diff);
  } else {
    // A ratio that rounds to 0, such as 40 over 100, makes the stored difference useless as a
    // prediction, so diff is predicted from 0.
    enc.encode_symbol(multi_, 0);
    ic_.compress(enc, 0, diff, 7);
    count_extreme(diff);
  }
}

void GpsTime11Codec::encode(ArithmeticEncoder& enc, const uint8_t* item) {
  const uint64_t t = ld64(item);
  // At most one switch of sequence: the sequence switched to takes the difference.
  for (;;) {
    const bool zero = diff_[last_] == 0;
    SymbolModel& model = zero ? zero_diff_ : multi_;
    // A repeated time costs one symbol and leaves the sequence state untouched.
    if (t == time_[last_]) {
      enc.encode_symbol(model, zero ? 0 : kUnchanged);
      return;
    }
    // Times are compared as bit patterns, not as seconds. Near 200,000,000 s neighbouring doubles
    // are 2^-25 s apart, so a 32-bit difference reaches about 64 s either way.
    const int64_t d64 = static_cast<int64_t>(t - time_[last_]);
    if (fits32(d64)) {
      const int32_t d = static_cast<int32_t>(d64);
      if (zero) {
        enc.encode_symbol(zero_diff_, 1);
        ic_.compress(enc, 0, d, 0);
        diff_[last_] = d;
        extreme_[last_] = 0;
      } else {
        encode_multiple(enc, d);
      }
    } else if (const int i = other_sequence(t); i != 0) {
      // A switch by i is symbol 3 to 5 in the small model and 513 to 515 in the large one. The
      // loop then codes t again with the model that suits the sequence switched to.
      enc.encode_symbol(model, zero ? static_cast<uint32_t>(i + 2) : kNewSequence + i);
      last_ = (last_ + i) & 3;
      continue;
    } else {
      enc.encode_symbol(model, zero ? 2 : kNewSequence);
      start_sequence(enc, t);
    }
    // Runs after start_sequence may have moved last_, so the time lands in the new slot.
    time_[last_] = t;
    return;
  }
}

void GpsTime11Codec::decode_multiple(ArithmeticDecoder& dec, uint32_t multi) {
  const int32_t last = diff_[last_];
  int32_t diff;
  if (multi == 1) {
    diff = ic_.decompress(dec, last, 1);
    extreme_[last_] = 0;
  } else if (multi == 0) {
    diff = ic_.decompress(dec, 0, 7);
    count_extreme(diff);
  } else if (multi < static_cast<uint32_t>(kMultiMax)) {
    const int32_t m = static_cast<int32_t>(multi);
    diff = ic_.decompress(dec, wrap_mul(m, last), m < 10 ? 2 : 3);
  } else if (multi == static_cast<uint32_t>(kMultiMax)) {
    diff = ic_.decompress(dec, wrap_mul(kMultiMax, last), 4);
    count_extreme(diff);
  } else {
    // Undoes the mapping of the encoder: 503 gives -3 and 510 gives -10. The caller passes symbols
    // below 511 only, so m is not below -10.
    const int32_t m = kMultiMax - static_cast<int32_t>(multi);
    if (m > kMultiMin) {
      diff = ic_.decompress(dec, wrap_mul(m, last), 5);
    } else {
      diff = ic_.decompress(dec, wrap_mul(kMultiMin, last), 6);
      count_extreme(diff);
    }
  }
  // The difference is sign-extended to 64 bits first, so a negative one moves the time back.
  time_[last_] += static_cast<uint64_t>(static_cast<int64_t>(diff));
}

void GpsTime11Codec::decode(ArithmeticDecoder& dec, uint8_t* item) {
  // A well-formed stream switches sequence at most once per point; a corrupt one is
  // not allowed to loop.
  for (int hops = 0; hops < 4; ++hops) {
    // The stored difference decides which model the next symbol belongs to, just as in encode, and
    // is looked at again after each switch. Symbol 0 here, or 511 in the other model, matches no
    // branch and leaves the time as it was.
    if (diff_[last_] == 0) {
      const uint32_t multi = dec.decode_symbol(zero_diff_);
      if (multi == 1) {
        diff_[last_] = ic_.decompress(dec, 0, 0);
        time_[last_] += static_cast<uint64_t>(static_cast<int64_t>(diff_[last_]));
        extreme_[last_] = 0;
      } else if (multi == 2) {
        read_sequence(dec);
      } else if (multi > 2) {
        last_ = (last_ + multi - 2) & 3;
        continue;
      }
    } else {
      const uint32_t multi = dec.decode_symbol(multi_);
      if (multi < kUnchanged) {
        decode_multiple(dec, multi);
      } else if (multi == kNewSequence) {
        read_sequence(dec);
      } else if (multi > kNewSequence) {
        last_ = (last_ + multi - kNewSequence) & 3;
        continue;
      }
    }
    break;
  }
  st64(item, time_[last_]);
}

// ---- RGB12 ----
// Each colour is two bytes; the low and high bytes are coded apart. Green and blue are
// predicted from red's change (and blue also from green's) when they differ from red.

Rgb12Codec::Rgb12Codec()
    : diff_{SymbolModel(256), SymbolModel(256), SymbolModel(256),
            SymbolModel(256), SymbolModel(256), SymbolModel(256)} {}

void Rgb12Codec::start(const uint8_t* first) {
  used_.reset();
  for (auto& m : diff_) m.reset();
  for (int i = 0; i < 3; ++i) last_[i] = ld16(first + 2 * i);
}

void Rgb12Codec::encode(ArithmeticEncoder& enc, const uint8_t* item) {
  const uint16_t c[3] = {ld16(item), ld16(item + 2), ld16(item + 4)};
  const auto lo = [](uint16_t v) { return static_cast<int32_t>(v & 0xFF); };
  const auto hi = [](uint16_t v) { return static_cast<int32_t>(v >> 8); };
  // Bits 0 to 5 mark changed bytes, low then high for red, green and blue. Bit 6 means the colours
  // are not all equal; when it is clear, only red's bytes are coded and the decoder copies red to
  // the others.
  uint32_t sym = 0;
  for (int i = 0; i < 3; ++i) {
    sym |= uint32_t{lo(last_[i]) != lo(c[i])} << (2 * i);
    sym |= uint32_t{hi(last_[i]) != hi(c[i])} << (2 * i + 1);
  }
  const bool grey =
      lo(c[0]) == lo(c[1]) && lo(c[0]) == lo(c[2]) && hi(c[0]) == hi(c[1]) && hi(c[0]) == hi(c[2]);
  sym |= uint32_t{!grey} << 6;
  enc.encode_symbol(used_, sym);
  int32_t dl = 0, dh = 0;
  if (sym & 1) {
    dl = lo(c[0]) - lo(last_[0]);
    enc.encode_symbol(diff_[0], static_cast<uint8_t>(dl));
  }
  if (sym & 2) {
    dh = hi(c[0]) - hi(last_[0]);
    enc.encode_symbol(diff_[1], static_cast<uint8_t>(dh));
  }
  if (sym & 64) {
    if (sym & 4) {
      // If red's low byte goes from 100 to 110 and green's from 60 to 72, green is predicted as 70
      // and the correction is 2.
      enc.encode_symbol(diff_[2], static_cast<uint8_t>(lo(c[1]) - clamp_u8(dl + lo(last_[1]))));
    }
    if (sym & 16) {
      // Blue uses the mean change of red and green, here (10 + 12) / 2 = 11. The division
      // truncates towards zero, and decode has to do the same. Both low bytes come before the high
      // ones, so the models are used in the order 2, 4, 3, 5.
      dl = (dl + lo(c[1]) - lo(last_[1])) / 2;
      enc.encode_symbol(diff_[4], static_cast<uint8_t>(lo(c[2]) - clamp_u8(dl + lo(last_[2]))));
    }
    if (sym & 8) {
      enc.encode_symbol(diff_[3], static_cast<uint8_t>(hi(c[1]) - clamp_u8(dh + hi(last_[1]))));
    }
    if (sym & 32) {
      dh = (dh + hi(c[1]) - hi(last_[1])) / 2;
      enc.encode_symbol(diff_[5], static_cast<uint8_t>(hi(c[2]) - clamp_u8(dh + hi(last_[2]))));
    }
  }
  for (int i = 0; i < 3; ++i) last_[i] = c[i];
}

void Rgb12Codec::decode(ArithmeticDecoder& dec, uint8_t* item) {
  const auto lo = [](uint16_t v) { return static_cast<int32_t>(v & 0xFF); };
  const auto hi = [](uint16_t v) { return static_cast<int32_t>(v >> 8); };
  const auto add = [](uint32_t corr, int32_t base) { return static_cast<uint8_t>(corr + base); };
  const uint32_t sym = dec.decode_symbol(used_);
  uint16_t c[3];
  uint32_t l0 = (sym & 1) ? add(dec.decode_symbol(diff_[0]), lo(last_[0])) : lo(last_[0]);
  uint32_t h0 = (sym & 2) ? add(dec.decode_symbol(diff_[1]), hi(last_[0])) : hi(last_[0]);
  c[0] = static_cast<uint16_t>(l0 | (h0 << 8));
  if (sym & 64) {
    // Red's change is recomputed from the decoded byte. It is 0 when the byte was not coded, which
    // equals the dl that encode starts from.
    int32_t d = static_cast<int32_t>(l0) - lo(last_[0]);
    uint32_t l1 =
        (sym & 4) ? add(dec.decode_symbol(diff_[2]), clamp_u8(d + lo(last_[1]))) : lo(last_[1]);
    uint32_t l2 = lo(last_[2]);
    if (sym & 16) {
      d = (d + static_cast<int32_t>(l1) - lo(last_[1])) / 2;
      l2 = add(dec.decode_symbol(diff_[4]), clamp_u8(d + lo(last_[2])));
    }
    d = static_cast<int32_t>(h0) - hi(last_[0]);
    uint32_t h1 =
        (sym & 8) ? add(dec.decode_symbol(diff_[3]), clamp_u8(d + hi(last_[1]))) : hi(last_[1]);
    uint32_t h2 = hi(last_[2]);
    if (sym & 32) {
      d = (d + static_cast<int32_t>(h1) - hi(last_[1])) / 2;
      h2 = add(dec.decode_symbol(diff_[5]), clamp_u8(d + hi(last_[2])));
    }
    c[1] = static_cast<uint16_t>(l1 | (h1 << 8));
    c[2] = static_cast<uint16_t>(l2 | (h2 << 8));
  } else {
    c[1] = c[2] = c[0];
  }
  // last_ is replaced only here, since the predictions above need all the old colours.
  for (int i = 0; i < 3; ++i) {
    st16(item + 2 * i, c[i]);
    last_[i] = c[i];
  }
}

// ---- BYTE ----

ByteCodec::ByteCodec(uint16_t size) : last_(size) {
  models_.reserve(size);
  for (uint16_t i = 0; i < size; ++i) models_.emplace_back(256);
}

void ByteCodec::start(const uint8_t* first) {
  for (auto& m : models_) m.reset();
  // The item size is fixed by the constructor, so first must point to at least that many bytes.
  std::memcpy(last_.data(), first, last_.size());
}

void ByteCodec::encode(ArithmeticEncoder& enc, const uint8_t* item) {
  for (size_t i = 0; i < last_.size(); ++i) {
    // Changes wrap modulo 256: from 250 to 2 is coded as 8, and decode adds 8 to 250 to get 2.
    enc.encode_symbol(models_[i], static_cast<uint8_t>(item[i] - last_[i]));
    last_[i] = item[i];
  }
}

void ByteCodec::decode(ArithmeticDecoder& dec, uint8_t* item) {
  for (size_t i = 0; i < last_.size(); ++i) {
    last_[i] = static_cast<uint8_t>(last_[i] + dec.decode_symbol(models_[i]));
    item[i] = last_[i];
  }
}

// ---- WAVEPACKET13 ----
// After the index byte: offset 0 (8 bytes), packet size 8, return point 12, x 16, y 20,
// z 24 (the floats are coded as their bit patterns).

WavePacket13Codec::WavePacket13Codec() = default;

void WavePacket13Codec::start(const uint8_t* first) {
  last_diff_ = 0;
  offset_case_ = 0;
  index_.reset();
  for (auto& m : offset_) m.reset();
  offset_diff_.init_encoder();
  size_.init_encoder();
  return_point_.init_encoder();
  xyz_.init_encoder();
  std::memcpy(last_, first + 1, 28);
}

void WavePacket13Codec::encode(ArithmeticEncoder& enc, const uint8_t* item) {
  // The index byte is coded as it is, without a prediction, which is why last_ holds just the 28
  // bytes after it.
  enc.encode_symbol(index_, item[0]);
  const uint8_t* p = item + 1;
  const uint64_t offset = ld64(p), last_offset = ld64(last_);
  const int64_t d64 = static_cast<int64_t>(offset - last_offset);
  // The model is chosen by how the previous offset was coded, so the reference must be taken
  // before offset_case_ changes below.
  SymbolModel& model = offset_[offset_case_];
  // The offset is most often the last one, or the last one plus its packet's size.
  if (fits32(d64)) {
    const int32_t d = static_cast<int32_t>(d64);
    // Tested first, so a repeated offset is case 0 even when the packet size is 0 and both tests
    // would match.
    if (d == 0) {
      offset_case_ = 0;
    } else if (d == static_cast<int32_t>(ld32(last_ + 8))) {
      offset_case_ = 1;
    } else {
      offset_case_ = 2;
    }
    enc.encode_symbol(model, offset_case_);
    if (offset_case_ == 2) {
      offset_diff_.compress(enc, last_diff_, d);
      // Updated in case 2 alone, in both directions, so repeats and full offsets in between do not
      // disturb the prediction.
      last_diff_ = d;
    }
  } else {
    // Too far for a 32-bit difference: the whole offset is written, and the next record picks its
    // model by case 3.
    offset_case_ = 3;
    enc.encode_symbol(model, 3);
    enc.write_int64(offset);
  }
  size_.compress(enc, static_cast<int32_t>(ld32(last_ + 8)), static_cast<int32_t>(ld32(p + 8)));
  return_point_.compress(enc, static_cast<int32_t>(ld32(last_ + 12)),
                         static_cast<int32_t>(ld32(p + 12)));
  // Each component is predicted from its own previous value, with its index as the context.
  for (uint32_t i = 0; i < 3; ++i) {
    xyz_.compress(enc, static_cast<int32_t>(ld32(last_ + 16 + 4 * i)),
                  static_cast<int32_t>(ld32(p + 16 + 4 * i)), i);
  }
  std::memcpy(last_, p, 28);
}

void WavePacket13Codec::decode(ArithmeticDecoder& dec, uint8_t* item) {
  item[0] = static_cast<uint8_t>(dec.decode_symbol(index_));
  uint8_t* p = item + 1;
  // The old case selects the model, and the decoded symbol then becomes the case for this record
  // and the context of the next.
  offset_case_ = dec.decode_symbol(offset_[offset_case_]);
  const uint64_t last_offset = ld64(last_);
  uint64_t offset;
  switch (offset_case_) {
    case 0:
      offset = last_offset;
      break;
    case 1:
      offset = last_offset + ld32(last_ + 8);
      break;
    case 2:
      last_diff_ = offset_diff_.decompress(dec, last_diff_);
      offset = last_offset + static_cast<uint64_t>(static_cast<int64_t>(last_diff_));
      break;
    default:
      offset = dec.read_int64();
      break;
  }
  st64(p, offset);
  st32(p + 8, static_cast<uint32_t>(size_.decompress(dec, static_cast<int32_t>(ld32(last_ + 8)))));
  st32(p + 12, static_cast<uint32_t>(
                   return_point_.decompress(dec, static_cast<int32_t>(ld32(last_ + 12)))));
  for (uint32_t i = 0; i < 3; ++i) {
    st32(p + 16 + 4 * i, static_cast<uint32_t>(xyz_.decompress(
                             dec, static_cast<int32_t>(ld32(last_ + 16 + 4 * i)), i)));
  }
  // Copied last, because every field above is predicted from the previous record.
  std::memcpy(last_, p, 28);
}

}  // namespace ferlo::laz::pointwise
