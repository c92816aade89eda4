// Round trips through the arithmetic coder, its models and the integer compressor.
#include "laz/coder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace ferlo::laz {
namespace {

// The decoder has to ask for the same kinds of values in the same order and with the same widths
// as they were written, because the stream carries no markers to find its place again.
TEST(Coder, BitsSymbolsAndRawValuesRoundTrip) {
  std::mt19937 rng(7);
  const int n = 20000;
  std::vector<uint32_t> bits(n), syms(n), raw(n), widths(n);
  for (int i = 0; i < n; ++i) {
    bits[i] = (rng() % 10) < 8 ? 0 : 1;  // skewed, so that the model adapts
    // About six in seven symbols fall in 0 to 4 and the rest anywhere below 300, so both frequent
    // and rare symbols are coded.
    syms[i] = (rng() % 7 == 0) ? rng() % 300 : rng() % 5;
    widths[i] = 1 + rng() % 32;
    // Width 32 has its own branch because shifting a 32-bit one by 32 is undefined. Width 5, for
    // example, masks with 31.
    raw[i] = widths[i] == 32 ? rng() : rng() & ((1u << widths[i]) - 1);
  }
  std::vector<uint8_t> out = {0xAA};  // the encoder appends after what is there
  {
    ArithmeticEncoder enc(out);
    BitModel bm;
    SymbolModel sm(300);
    for (int i = 0; i < n; ++i) {
      enc.encode_bit(bm, bits[i]);
      enc.encode_symbol(sm, syms[i]);
      enc.write_bits(widths[i], raw[i]);
      // Now and then the fixed-width writes are mixed in between model-coded values, which checks
      // that they share one stream without disturbing it.
      if (i % 100 == 0) {
        enc.write_byte(static_cast<uint8_t>(i));
        enc.write_short(static_cast<uint16_t>(i * 7));
        enc.write_int(static_cast<uint32_t>(i) * 2654435761u);
        enc.write_int64(uint64_t(i) * 0x9E3779B97F4A7C15ull);
      }
    }
    enc.done();
  }
  ASSERT_EQ(out[0], 0xAA);
  // Decoding starts one byte in, behind the marker that was there before the encoder.
  ArithmeticDecoder dec(out.data() + 1, out.size() - 1);
  ASSERT_TRUE(dec.init());
  // New models, not the encoder's: both sides must start equal and adapt by the same values. One
  // wrong value would put all later ones out of step, so the loop stops at the first mismatch.
  BitModel bm;
  SymbolModel sm(300);
  for (int i = 0; i < n; ++i) {
    ASSERT_EQ(dec.decode_bit(bm), bits[i]) << i;
    ASSERT_EQ(dec.decode_symbol(sm), syms[i]) << i;
    ASSERT_EQ(dec.read_bits(widths[i]), raw[i]) << i;
    if (i % 100 == 0) {
      ASSERT_EQ(dec.read_byte(), static_cast<uint8_t>(i));
      ASSERT_EQ(dec.read_short(), static_cast<uint16_t>(i * 7));
      ASSERT_EQ(dec.read_int(), static_cast<uint32_t>(i) * 2654435761u);
      ASSERT_EQ(dec.read_int64(), uint64_t(i) * 0x9E3779B97F4A7C15ull);
    }
  }
  EXPECT_FALSE(dec.overran());
  EXPECT_LE(dec.position(), out.size() - 1);
}

TEST(Coder, SymbolModelsOfEverySizeClass) {
  for (uint32_t symbols : {2u, 3u, 16u, 17u, 64u, 256u, 511u, 2048u}) {
    std::mt19937 rng(symbols);
    std::vector<uint32_t> v(5000);
    // Two thirds of the draws hit the two highest symbols, so the skew sits at the far end of the
    // table. With 2 symbols this gives 1 or 0, so the subtraction can't go below zero.
    for (auto& s : v) s = (rng() % 3 == 0) ? rng() % symbols : symbols - 1 - rng() % 2;
    std::vector<uint8_t> out;
    ArithmeticEncoder enc(out);
    SymbolModel em(symbols);
    for (auto s : v) enc.encode_symbol(em, s);
    enc.done();
    ArithmeticDecoder dec(out.data(), out.size());
    ASSERT_TRUE(dec.init());
    SymbolModel dm(symbols);
    for (size_t i = 0; i < v.size(); ++i) ASSERT_EQ(dec.decode_symbol(dm), v[i]) << symbols;
    EXPECT_FALSE(dec.overran());
  }
}

// The first four fields are the constructor arguments of IntegerCompressor, in order. The case
// with bits 0 gives a range of 1000 instead, for values 0 to 999.
struct IcCase {
  uint32_t bits, contexts, bits_high, range;
  int64_t lo, hi;  // the values compressed are drawn from [lo, hi]
};

TEST(Coder, IntegerCompressorAcrossRangesAndContexts) {
  const IcCase cases[] = {
      {16, 1, 8, 0, 0, 65535},
      {16, 4, 8, 0, 0, 300},
      {32, 2, 8, 0, INT32_MIN, INT32_MAX},
      {32, 22, 8, 0, -1000, 1000},
      {8, 1, 8, 0, 0, 255},
      {32, 9, 8, 0, -5, 5},
      {0, 3, 8, 1000, 0, 999},
      {24, 2, 11, 0, 0, (1 << 24) - 1},
  };
  for (const auto& c : cases) {
    // The seed comes from the case, 16 * 31 + 4 = 500 for the second one, so a failure repeats on
    // every run.
    std::mt19937_64 rng(c.bits * 31 + c.contexts);
    // Drawn as 64-bit numbers so that a prediction near INT32_MAX plus up to 20 doesn't overflow
    // before it is clamped to the case's limits.
    std::uniform_int_distribution<int64_t> dist(c.lo, c.hi);
    const int n = 4000;
    std::vector<int32_t> pred(n), real(n);
    std::vector<uint32_t> ctx(n), ks(n);
    for (int i = 0; i < n; ++i) {
      pred[i] = static_cast<int32_t>(dist(rng));
      // Mostly close to the prediction, sometimes anywhere in the range.
      real[i] = (i % 5 == 0) ? static_cast<int32_t>(dist(rng))
                             : static_cast<int32_t>(std::clamp<int64_t>(
                                   pred[i] + static_cast<int64_t>(rng() % 41) - 20, c.lo, c.hi));
      ctx[i] = static_cast<uint32_t>(rng() % c.contexts);
    }
    std::vector<uint8_t> out;
    ArithmeticEncoder enc(out);
    IntegerCompressor ic(c.bits, c.contexts, c.bits_high, c.range);
    ic.init_encoder();
    for (int i = 0; i < n; ++i) {
      ic.compress(enc, pred[i], real[i], ctx[i]);
      // k() is noted after each value and must be the same after decoding it, so that a caller may
      // choose contexts by it on both sides.
      ks[i] = ic.k();
    }
    enc.done();
    ArithmeticDecoder dec(out.data(), out.size());
    ASSERT_TRUE(dec.init());
    IntegerCompressor id(c.bits, c.contexts, c.bits_high, c.range);
    id.init_decoder();
    for (int i = 0; i < n; ++i) {
      ASSERT_EQ(id.decompress(dec, pred[i], ctx[i]), real[i]) << c.bits << " " << i;
      ASSERT_EQ(id.k(), ks[i]);
    }
    EXPECT_FALSE(dec.overran());
  }
}

TEST(Coder, DecoderStaysInsideItsRange) {
  // Garbage and short inputs decode to garbage but never read outside the range.
  std::mt19937 rng(3);
  for (size_t size : {0u, 2u, 4u, 9u, 64u}) {
    std::vector<uint8_t> data(size);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    ArithmeticDecoder dec(data.data(), data.size());
    // Starting up takes four bytes, so sizes 0 and 2 fail here. The loop below still uses such a
    // decoder, which must stay within bounds as well.
    EXPECT_EQ(dec.init(), size >= 4);
    SymbolModel sm(256);
    BitModel bm;
    IntegerCompressor ic(32, 2);
    ic.init_decoder();
    for (int i = 0; i < 500; ++i) {
      (void)dec.decode_symbol(sm);
      (void)dec.decode_bit(bm);
      (void)ic.decompress(dec, i, i & 1);
      (void)dec.read_bits(27);
    }
    // The raw reads alone ask for 500 * 27 = 13500 bits, about 1688 bytes, far more than the
    // largest input of 64, so the overrun has to be reported.
    EXPECT_TRUE(dec.overran());
    EXPECT_LE(dec.position(), data.size());
  }
}

}  // namespace
}  // namespace ferlo::laz
