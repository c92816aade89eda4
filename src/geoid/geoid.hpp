// Geoid grids: the undulation N at the nodes of a latitude/longitude grid, read from GTX
// (either byte order), Trimble GGF or GeoTIFF files; N at a point by bilinear interpolation;
// a window of a grid; a grid written as GeoTIFF.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace ferlo {

class TiffReader;

// Never changed once built; shared read-only by any number of threads.
struct GeoidGrid {
  std::string path;           // as the caller passed it
  std::vector<float> values;  // rows x cols, row 0 the southernmost, column 0 the westernmost;
                              // a node without a value (void or not finite) is NaN
  double lat0 = 0, lon0 = 0;  // degrees, of row 0 and column 0
  double dlat = 0, dlon = 0;  // node spacing in degrees, above 0
  uint64_t rows = 0, cols = 0;
  double sign = 1;  // applied to every interpolated value

  double lon_east() const { return lon0 + dlon * static_cast<double>(cols - 1); }
  double lat_north() const { return lat0 + dlat * static_cast<double>(rows - 1); }
};

// The void value GTX files conventionally store where the model has no value.
inline constexpr float kGtxVoid = -88.8888f;
// A grid holds fewer nodes than this (2 GB of nodes).
inline constexpr uint64_t kMaxGridNodes = 500'000'000;

// Reads a grid, choosing the reader by the extension ("gtx", "ggf", "tif", "tiff" in any
// case). A sign that is not a finite number is refused before anything is opened.
Result<GeoidGrid> open_geoid_grid(std::string_view path, double sign);

// The readers over a file's bytes (`path` names it in messages).
Result<GeoidGrid> read_gtx_grid(std::string_view path, std::span<const uint8_t> bytes, double sign);
Result<GeoidGrid> read_ggf_grid(std::string_view path, std::span<const uint8_t> bytes, double sign);
// Over an open TIFF decoder positioned on the first image.
Result<GeoidGrid> read_geotiff_grid(std::string_view path, TiffReader& tiff, double sign);

// The lookup is inline: it runs once per point of every height conversion.
namespace geoid_detail {

// a + t (b - a), where a weight of exactly 0 or 1 takes one node alone: a point on a node
// gets that node's value exactly, whatever its neighbours hold.
inline double lerp(double a, double b, double t) {
  if (t == 0) return a;
  if (t == 1) return b;
  return a + t * (b - a);
}

// A grid whose columns go once round the globe without repeating its first column at the
// end: the cell east of its last column closes on column 0.
inline bool wraps_globe(const GeoidGrid& g) {
  return std::fabs(static_cast<double>(g.cols) * g.dlon - 360.0) <= 1e-9 * 360.0;
}

// The cell of a point: its south-west node, the column east of it, and the weights.
struct Cell {
  uint64_t col = 0, east = 0, row = 0;
  double tx = 0, ty = 0;
};

// False outside the grid (written so that not-a-number is outside).
inline bool locate(const GeoidGrid& g, double lon, double lat, Cell& cell) {
  const double fy = (lat - g.lat0) / g.dlat;
  if (!(fy >= 0 && fy <= static_cast<double>(g.rows - 1))) return false;
  cell.row = std::min(static_cast<uint64_t>(fy), g.rows - 2);
  cell.ty = fy - static_cast<double>(cell.row);
  if (wraps_globe(g)) {
    double x = lon - g.lon0;
    if (x < 0) {
      x += 360.0;
    } else if (x >= 360.0) {
      x -= 360.0;
    }
    if (!(x >= 0 && x < 360.0)) {
      x = std::fmod(x, 360.0);
      if (x < 0) x += 360.0;
    }
    const double fx = x / g.dlon;
    if (!(fx >= 0 && fx < static_cast<double>(g.cols) + 1)) return false;
    cell.col = std::min(static_cast<uint64_t>(fx), g.cols - 1);
    cell.east = cell.col + 1 == g.cols ? 0 : cell.col + 1;
    cell.tx = std::min(1.0, fx - static_cast<double>(cell.col));
    return true;
  }
  if (lon < g.lon0) lon += 360;
  if (lon > g.lon_east()) lon -= 360;
  const double fx = (lon - g.lon0) / g.dlon;
  if (!(fx >= 0 && fx <= static_cast<double>(g.cols - 1))) return false;
  cell.col = std::min(static_cast<uint64_t>(fx), g.cols - 2);
  cell.east = cell.col + 1;
  cell.tx = fx - static_cast<double>(cell.col);
  return true;
}

}  // namespace geoid_detail

// Whether the point lies within the grid's nodes (after the longitude wrap), valued or not.
inline bool geoid_covers(const GeoidGrid& grid, double lon, double lat) {
  using namespace geoid_detail;
  Cell cell;
  return locate(grid, lon, lat, cell);
}

// N in metres (the sign applied) at a longitude and latitude in degrees; none outside the
// grid and none where a node the interpolation needs has no value. Constant time, no lock,
// no allocation: any number of threads may ask at once.
inline std::optional<double> geoid_n_at(const GeoidGrid& g, double lon, double lat) {
  using namespace geoid_detail;
  Cell cell;
  if (!locate(g, lon, lat, cell)) return std::nullopt;
  const float* south = g.values.data() + cell.row * g.cols;
  const float* north = south + g.cols;
  const double s = lerp(south[cell.col], south[cell.east], cell.tx);
  const double n = lerp(north[cell.col], north[cell.east], cell.tx);
  const double v = lerp(s, n, cell.ty) * g.sign;
  // A void node (NaN) anywhere the weights reach gives no value: the point is off the grid.
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

// The nodes that cover the window (degrees), snapped outwards to whole nodes.
Result<GeoidGrid> crop_geoid_grid(const GeoidGrid& grid, double west, double south, double east,
                                  double north);

// Writes the grid as a one-band 32-bit float GeoTIFF (pixel is point), replacing a file of
// that name only once the new one is complete.
Status write_geoid_geotiff(const GeoidGrid& grid, std::string_view path);

enum class SampleType { U8, U16, U32, U64, I8, I16, I32, I64 };
// "8-bit unsigned", ..., "64-bit signed".
std::string sample_type_name(SampleType type);

// Each value rounded to the nearest 32-bit float.
std::vector<float> samples_to_f32(std::span<const double> samples);

// "{} declares {}x{} nodes but is only {} bytes"
std::string short_grid_error(std::string_view path, uint64_t rows, uint64_t cols,
                             uint64_t file_length);

}  // namespace ferlo
