// Colouring LAZ -> LAZ of the fixture generator's 20 M points of format 3 from a 20,000 x
// 20,000 px RGB orthomosaic (tiles of 512 px, deflate) over the same 1.6 km of land. Each
// repetition loads the orthomosaic (decoded in parallel, as `ferlo colorize` does) and colours
// the cloud; the points per second are the pass's alone. peak_rss_MB is the resident
// high-water mark over the load and the pass together, set beside the decoded image
// (image_MB) and the memory ceiling the command line applies by default (12 GB, ceiling_MB).
// FERLO_BENCH_LAZ_POINTS sets the size (default 20 M), FERLO_BENCH_WORKERS the pool,
// FERLO_BENCH_OUT where the output goes (default /dev/shm); the orthomosaic is made once in
// FERLO_BENCH_DIR (default /tmp).
#include "colorize/colorize.hpp"

#include <tiffio.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "bench_support.hpp"
#include "ortho/ortho.hpp"
#include "tiff/tiff_file.hpp"

namespace {

using namespace ferlo::bench;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kSide = 20000, kTile = 512;
// Over the generator's land: 660997 .. 662603 E, 1521000 .. 1522600 N.
constexpr double kOriginX = 660990, kOriginY = 1522610, kPixel = 0.081;
constexpr double kCeilingGb = 12;  // the command line's --max-ram-gb default

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// The orthomosaic, made once: a smooth pattern with some texture, so that it compresses as
// imagery does rather than to nothing.
std::string orthomosaic() {
  const std::string path = env_or("FERLO_BENCH_DIR", "/tmp") + "/ferlo-bench-ortho-20000-rgb.tif";
  if (ferlo::path_exists(path)) return path;
  const std::string part = path + ".part" + std::to_string(::getpid());
  ferlo::remove_file_quietly(part);
  auto file = ferlo::OutFile::create_new(part);
  if (!file) die(file.error());
  auto w = ferlo::TiffWriter::create(std::move(*file));
  if (!w) die(w.error());
  TIFF* t = w->get();
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kSide);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, kSide);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_TILEWIDTH, kTile);
  TIFFSetField(t, TIFFTAG_TILELENGTH, kTile);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  TIFFSetField(t, TIFFTAG_ZIPQUALITY, 1);
  const double scale[3] = {kPixel, kPixel, 0};
  const double tie[6] = {0, 0, 0, kOriginX, kOriginY, 0};
  TIFFSetField(t, ferlo::kModelPixelScaleTag, 3, scale);
  TIFFSetField(t, ferlo::kModelTiepointTag, 6, tie);
  std::vector<uint8_t> tile(size_t(kTile) * kTile * 3);
  const uint32_t across = (kSide + kTile - 1) / kTile;
  for (uint32_t ty = 0; ty < across; ++ty) {
    for (uint32_t tx = 0; tx < across; ++tx) {
      for (uint32_t y = 0; y < kTile; ++y) {
        for (uint32_t x = 0; x < kTile; ++x) {
          const uint32_t gx = tx * kTile + x, gy = ty * kTile + y;
          const uint32_t noise = (gx * 2654435761u ^ gy * 40503u) >> 28;
          uint8_t* p = &tile[(size_t(y) * kTile + x) * 3];
          p[0] = uint8_t(60 + (gx / 37 + gy / 53) % 150 + noise);
          p[1] = uint8_t(80 + (gy / 29) % 120 + noise);
          p[2] = uint8_t(40 + ((gx + gy) / 71) % 160 + noise);
        }
      }
      const tmsize_t size = static_cast<tmsize_t>(tile.size());
      if (TIFFWriteEncodedTile(t, TIFFComputeTile(t, tx * kTile, ty * kTile, 0, 0), tile.data(),
                               size) != size) {
        die("writing " + part + ": " + w->error_text());
      }
    }
  }
  ferlo::Status closed = w->close();
  if (!closed) die("closing " + part + ": " + closed.error());
  std::error_code ec;
  std::filesystem::rename(part, path, ec);
  if (ec) die("cannot rename " + part + ": " + ec.message());
  return path;
}

void BM_ColorizeLaz(benchmark::State& state) {
  const std::string in = generated_input("FERLO_BENCH_LAZ_POINTS", "20000000", "laz");
  const std::string out = env_or("FERLO_BENCH_OUT", "/dev/shm") + "/ferlo-bench-colorize-out.laz";
  const std::string tif = orthomosaic();
  for (auto _ : state) {
    ferlo::remove_file_quietly(out);
    const PeakMemory peak;
    const auto load_start = Clock::now();
    auto image = ferlo::load_orthomosaic(tif, ferlo::gigabytes_to_bytes(kCeilingGb));
    if (!image) die(image.error());
    const double load = seconds_since(load_start);
    const auto start = Clock::now();
    auto r = ferlo::colorize_file(in, out, *image);
    const double seconds = seconds_since(start);
    if (!r) die(r.error());
    const double points = static_cast<double>(report_points(*r));
    const double image_mb = static_cast<double>(image->pixels.size()) / 1e6;
    image = ferlo::make_error("");  // the pixels go before the high-water mark is read
    ferlo::remove_file_quietly(out);
    state.SetIterationTime(seconds);
    state.counters["Mpts/s"] = points / seconds / 1e6;
    state.counters["load_s"] = load;
    state.counters["image_MB"] = image_mb;
    state.counters["ceiling_MB"] = kCeilingGb * 1e3;
    state.counters["workers"] = ferlo::pool_workers();
    if (peak.available()) {
      const double peak_mb = peak.peak_mb();
      state.counters["peak_rss_MB"] = peak_mb;
      state.counters["peak_vs_ceiling"] = peak_mb / (kCeilingGb * 1e3);
    }
  }
}
BENCHMARK(BM_ColorizeLaz)
    ->Unit(benchmark::kSecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(false)
    ->DisplayAggregatesOnly(true);

}  // namespace

FERLO_BENCH_MAIN()
