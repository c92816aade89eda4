// One-thread throughput of the pointwise LAZ chunk codec on synthetic survey-like
// records (scan lines, rising GPS times, varying intensities).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "laz/chunk_codec.hpp"
#include "laz/laz.hpp"

namespace {

using namespace ferlo::laz;

// Both benchmarks code all these points as a single chunk, and both rates and bytes/pt are worked
// out from this count.
constexpr size_t kPoints = 50'000;

void put(uint8_t* p, const void* v, size_t n) { std::memcpy(p, v, n); }

// Records of point format 1 (28 bytes) or 3 (34 bytes).
std::vector<uint8_t> make_records(uint8_t format) {
  const size_t rl = format == 3 ? 34 : 28;
  std::vector<uint8_t> out(kPoints * rl);
  std::mt19937 rng(42);
  std::normal_distribution<double> noise(0.0, 1.0);
  double t = 250'000.0;
  double z = 12'000;
  int32_t x = 0, y = 0;
  int line_pos = 0;
  for (size_t i = 0; i < kPoints; ++i) {
    uint8_t* r = out.data() + i * rl;
    // A scan line of 400 points, then back to the start a little further on.
    if (++line_pos == 400) {
      line_pos = 0;
      x = 0;
      y += 70;
    }
    // This noise stays in x and builds up along the line, while the noise in yy is added to a copy
    // and never reaches y. The casts cut toward zero.
    x += 25 + static_cast<int32_t>(noise(rng) * 3);
    const int32_t yy = y + static_cast<int32_t>(noise(rng) * 4);
    z += noise(rng) * 15;
    const int32_t zz = static_cast<int32_t>(z);
    const bool two = rng() % 8 == 0;
    // Return number in bits 0-2, number of returns in bits 3-5: a single return gives 9, a pair
    // gives 17 or 18.
    const uint8_t returns = two ? static_cast<uint8_t>((1 + rng() % 2) | (2 << 3)) : (1 | (1 << 3));
    const uint16_t intensity =
        static_cast<uint16_t>(300 + 120 * std::sin(i * 0.01) + noise(rng) * 20);
    const uint8_t cls = rng() % 5 == 0 ? 1 : 2;
    // Integer division changes the angle every 10 points, from -20 up to 19 at line_pos 399.
    const int8_t angle = static_cast<int8_t>(-20 + line_pos / 10);
    const uint16_t source = 7;
    put(r, &x, 4);
    put(r + 4, &yy, 4);
    put(r + 8, &zz, 4);
    put(r + 12, &intensity, 2);
    // Bit 6, the scan direction flag, is set for the first half of a line, so a single return
    // there is stored as 9 | 64 = 73.
    r[14] = returns | static_cast<uint8_t>((line_pos < 200) << 6);
    r[15] = cls;
    r[16] = static_cast<uint8_t>(angle);
    r[17] = 0;
    put(r + 18, &source, 2);
    // A second return (18 & 7 = 2) repeats the time of the record before it; any other record
    // moves the clock on.
    if (!two || (returns & 7) == 1) t += 1.0 / 150'000;
    put(r + 20, &t, 8);
    if (format == 3) {
      // Each channel is shifted into the high byte, leaving the low byte zero. The first runs from
      // 100 to 179, one step every 50 points, then wraps.
      const uint16_t c[3] = {static_cast<uint16_t>((100 + (i / 50) % 80) << 8),
                             static_cast<uint16_t>((120 + (i / 70) % 60) << 8),
                             static_cast<uint16_t>((90 + (i / 90) % 40) << 8)};
      put(r + 28, c, 6);
    }
  }
  return out;
}

LaszipRecord record_for(uint8_t format) {
  return laszip_record_for(format, format == 3 ? 34 : 28).value();
}

void BM_Encode(benchmark::State& state) {
  const auto format = static_cast<uint8_t>(state.range(0));
  const auto records = make_records(format);
  const auto rec = record_for(format);
  auto enc = make_chunk_encoder(rec, rec.items.size() == 3 ? 34 : 28).value();
  std::vector<uint8_t> out;
  out.reserve(records.size());
  for (auto _ : state) {
    // clear() keeps the reserved capacity, so iterations pay for no regrowth while the chunk stays
    // within the raw size.
    out.clear();
    enc->encode(records.data(), kPoints, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["Mpts/s"] = benchmark::Counter(
      static_cast<double>(kPoints) * state.iterations() / 1e6, benchmark::Counter::kIsRate);
  // Taken from the last iteration's chunk; compare with the raw 28 or 34 bytes.
  state.counters["bytes/pt"] = static_cast<double>(out.size()) / kPoints;
}

void BM_Decode(benchmark::State& state) {
  const auto format = static_cast<uint8_t>(state.range(0));
  const uint16_t rl = format == 3 ? 34 : 28;
  const auto records = make_records(format);
  const auto rec = record_for(format);
  std::vector<uint8_t> chunk;
  // Encoded once before the loop, so its cost stays out of the decode time.
  make_chunk_encoder(rec, rl).value()->encode(records.data(), kPoints, chunk);
  auto dec = make_chunk_decoder(rec, rl).value();
  std::vector<uint8_t> out(records.size());
  for (auto _ : state) {
    if (!dec->decode(chunk.data(), chunk.size(), kPoints, out.data()).ok()) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  // Compared after the loop to keep it untimed, so it checks what the last decode left in out.
  if (out != records) state.SkipWithError("round trip differs");
  state.counters["Mpts/s"] = benchmark::Counter(
      static_cast<double>(kPoints) * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_Encode)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
