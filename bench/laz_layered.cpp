// One-thread throughput of the layered LAZ chunk codec (point formats 6 and 7) on real
// survey points: the 100,000 records of the ellipsoid COPC sample, as format 7 and cut
// to their 30 core bytes as format 6, in chunks of 50,000.
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "laz/chunk_codec.hpp"
#include "laz/laz.hpp"

namespace {

using namespace ferlo::laz;

// A count of 100,000 thus gives two chunks.
constexpr size_t kChunk = 50'000;

template <class T>
T get(const std::vector<uint8_t>& b, size_t at) {
  // Copying instead of casting a pointer allows unaligned offsets such as 105. Nothing checks the
  // range here: the caller must ensure that at + sizeof(T) lies within b.
  T v{};
  std::memcpy(&v, b.data() + at, sizeof v);
  return v;
}

// The records lie back to back, count * record_length bytes in all, and record lists items whose
// sizes add up to record_length. A count of 0 marks a sample that could not be loaded.
struct Sample {
  LaszipRecord record;
  uint16_t record_length = 0;
  size_t count = 0;
  std::vector<uint8_t> records;
};

// The records of a LAS 1.4 file, as point format 7 or cut to format 6.
Sample load(uint8_t format) {
  Sample s;
  const std::string path = std::string(FERLO_SHARED_DATA) + "/derived/ellipsoid.copc-points.las";
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), {});
  // 375 bytes is the LAS 1.4 header size, so the header fields read below are in range. A missing
  // file reads as empty and also returns here, with count still 0.
  if (b.size() < 375) return s;
  // Header fields at their LAS 1.4 places: start of the point data, record length, and the 64-bit
  // point count.
  const uint32_t offset = get<uint32_t>(b, 96);
  const uint16_t length = get<uint16_t>(b, 105);
  s.count = static_cast<size_t>(get<uint64_t>(b, 247));
  s.record_length = format == 6 ? 30 : length;
  s.records.resize(s.count * s.record_length);
  for (size_t i = 0; i < s.count; ++i) {
    // The source advances by the file's record length and the target by the possibly shorter one,
    // so format 6 keeps the first 30 bytes of each record and drops the rest.
    std::memcpy(s.records.data() + i * s.record_length, b.data() + offset + i * length,
                s.record_length);
  }
  s.record.compressor = 3;
  // Items are listed in the order their bytes have in the record: core, colour, then extra bytes.
  s.record.items.push_back({static_cast<uint16_t>(ItemType::Point14), 30, 3});
  if (format == 7) s.record.items.push_back({static_cast<uint16_t>(ItemType::Rgb14), 6, 3});
  // Extra bytes occur only with format 7: a length of 38 would give an item of 2 bytes. Format 6
  // was cut to exactly 30.
  if (s.record_length > (format == 7 ? 36 : 30)) {
    const uint16_t extra = static_cast<uint16_t>(s.record_length - (format == 7 ? 36 : 30));
    s.record.items.push_back({static_cast<uint16_t>(ItemType::Byte14), extra, 3});
  }
  return s;
}

std::vector<std::vector<uint8_t>> encode_all(const Sample& s, ChunkEncoder& enc) {
  std::vector<std::vector<uint8_t>> chunks;
  // The last chunk takes what is left: 120,000 points would give 50,000, 50,000 and 20,000.
  for (size_t at = 0; at < s.count; at += kChunk) {
    chunks.emplace_back();
    enc.encode(s.records.data() + at * s.record_length, std::min(kChunk, s.count - at),
               chunks.back());
  }
  return chunks;
}

void BM_LayeredEncode(benchmark::State& state) {
  const Sample s = load(static_cast<uint8_t>(state.range(0)));
  auto enc = make_layered_encoder(s.record, s.record_length);
  // Tested before enc is dereferenced, since a failed load still reaches make_layered_encoder with
  // an empty record.
  if (s.count == 0 || !enc.ok()) {
    state.SkipWithError("sample file missing or unusable");
    return;
  }
  for (auto _ : state) {
    // The chunk vectors are made anew each time, so their allocation counts in the encode time;
    // the encoder itself is reused.
    auto chunks = encode_all(s, **enc);
    benchmark::DoNotOptimize(chunks.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * s.count));
}

void BM_LayeredDecode(benchmark::State& state) {
  const Sample s = load(static_cast<uint8_t>(state.range(0)));
  auto enc = make_layered_encoder(s.record, s.record_length);
  auto dec = make_layered_decoder(s.record, s.record_length);
  if (s.count == 0 || !enc.ok() || !dec.ok()) {
    state.SkipWithError("sample file missing or unusable");
    return;
  }
  const auto chunks = encode_all(s, **enc);
  std::vector<uint8_t> out(s.records.size());
  for (auto _ : state) {
    size_t at = 0;
    for (const auto& c : chunks) {
      // Must repeat the split made by encode_all, as the point count of a chunk is not stored
      // beside it.
      const size_t n = std::min(kChunk, s.count - at);
      if (!(*dec)->decode(c.data(), c.size(), n, out.data() + at * s.record_length).ok()) {
        state.SkipWithError("decode failed");
        return;
      }
      at += n;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * s.count));
}

// The argument is the point format that load() receives through state.range(0).
BENCHMARK(BM_LayeredEncode)->Arg(6)->Arg(7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LayeredDecode)->Arg(6)->Arg(7)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
