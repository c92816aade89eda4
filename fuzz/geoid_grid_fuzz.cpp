// Feeds arbitrary bytes to the three geoid grid readers, and what they accept to the lookup,
// the crop and the comparison of a grid with itself.
//
// Input: byte 0 picks the reader (0 GTX, 1 Trimble GGF, 2 GeoTIFF); the rest is the file.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "geoid/geoid.hpp"
#include "tiff/tiff_file.hpp"

namespace {

using namespace ferlo;

Result<GeoidGrid> read(uint8_t kind, const uint8_t* p, size_t n) {
  const std::span<const uint8_t> bytes(p, n);
  switch (kind % 3) {
    case 0:
      return read_gtx_grid("fuzz.gtx", bytes, 1);
    case 1:
      return read_ggf_grid("fuzz.ggf", bytes, -1);
    default: {
      auto tiff = TiffReader::open_memory(p, n);
      if (!tiff) return make_error(tiff.error());
      return read_geotiff_grid("fuzz.tif", *tiff, 1);
    }
  }
}

// Walks a grid as its users do: lookups inside, on and beyond its edges, and windows of it.
void use(const GeoidGrid& g, const uint8_t* p, size_t n) {
  if (g.values.size() != g.rows * g.cols) __builtin_trap();
  const double west = g.lon0, east = g.lon_east(), south = g.lat0, north = g.lat_north();
  for (size_t i = 0; i < 16; ++i) {
    const double u = (p[i % n] / 255.0) * 1.2 - 0.1, v = (p[(i * 7 + 3) % n] / 255.0) * 1.2 - 0.1;
    const double lon = west + u * (east - west), lat = south + v * (north - south);
    const auto at = geoid_n_at(g, lon, lat);
    if (at && !std::isfinite(*at)) __builtin_trap();
    (void)geoid_n_at(g, lon + 360, lat);
    (void)geoid_n_at(g, lon - 720, lat);
    (void)geoid_covers(g, lon, lat);
  }
  (void)geoid_n_at(g, east, north);
  (void)geoid_n_at(g, west, south);
  (void)geoid_n_at(g, NAN, south);
  auto window = crop_geoid_grid(g, west + (east - west) * 0.3, south + (north - south) * 0.2,
                                east - (east - west) * 0.1, north);
  if (window && window->values.size() != window->rows * window->cols) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  auto grid = read(data[0], data + 1, size - 1);
  if (grid) use(*grid, data + 1, size - 1);
  return 0;
}
