// Geoid grids: the undulation N at the nodes of a latitude/longitude grid, read from GTX
// (either byte order), Trimble GGF or GeoTIFF files; N at a point by bilinear interpolation;
// a window of a grid; a grid written as GeoTIFF.
#pragma once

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

// N in metres (the sign applied) at a longitude and latitude in degrees; none outside the
// grid and none where a node the interpolation needs has no value.
std::optional<double> geoid_n_at(const GeoidGrid& grid, double lon, double lat);

// Whether the point lies within the grid's nodes (after the longitude wrap), valued or not.
bool geoid_covers(const GeoidGrid& grid, double lon, double lat);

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
