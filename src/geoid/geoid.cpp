#include "geoid/geoid.hpp"

#include <cmath>

#include "base/files.hpp"
#include "base/text.hpp"
#include "geoid/grid_source.hpp"
#include "tiff/tiff_file.hpp"

namespace ferlo {
namespace {

std::string lower_ascii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

std::string conversion_advice(std::string_view path, std::string_view ext) {
  return format(
      "{} is a .{} grid; \nconvert it once to GeoTIFF with the raster translation tool of a "
      "desktop GIS (GDAL's gdal_translate, which QGIS ships), then use the result:\n"
      "  gdal_translate -of GTiff \"{}\" geoid.tif",
      path, ext, path);
}

Result<GeoidGrid> open_geotiff(std::string_view path, double sign) {
  auto tiff = TiffReader::open_file(path);
  if (!tiff) return make_error(format("{}: {}", path, tiff.error()));
  return read_geotiff_grid(path, *tiff, sign);
}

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

}  // namespace

Result<GeoidGrid> open_geoid_grid(std::string_view path, double sign) {
  if (!std::isfinite(sign)) {
    return make_error(format("the geoid sign must be a finite number, not {}", sign));
  }
  const std::string ext = lower_ascii(path_extension(path));
  if (ext == "gtx" || ext == "ggf") {
    auto opened = GridSource::open_file(path);
    if (!opened) return make_error(format("{}: {}", path, opened.error()));
    const GridSource& src = *opened;
    return ext == "gtx" ? read_gtx_grid(path, src, sign) : read_ggf_grid(path, src, sign);
  }
  if (ext == "tif" || ext == "tiff") return open_geotiff(path, sign);
  return make_error(conversion_advice(path, ext));
}

Result<GeoidGrid> read_gtx_grid(std::string_view path, std::span<const uint8_t> bytes,
                                double sign) {
  GridSource src = GridSource::from_memory(bytes);
  return read_gtx_grid(path, src, sign);
}

Result<GeoidGrid> read_ggf_grid(std::string_view path, std::span<const uint8_t> bytes,
                                double sign) {
  GridSource src = GridSource::from_memory(bytes);
  return read_ggf_grid(path, src, sign);
}

bool geoid_covers(const GeoidGrid& grid, double lon, double lat) {
  Cell cell;
  return locate(grid, lon, lat, cell);
}

std::optional<double> geoid_n_at(const GeoidGrid& g, double lon, double lat) {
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

Result<GeoidGrid> crop_geoid_grid(const GeoidGrid& g, double west, double south, double east,
                                  double north) {
  if (!(east > west && north > south)) {
    return make_error(format("{}, {} .. {}, {} is not a window", west, south, east, north));
  }
  const double lon_n = g.lon_east(), lat_n = g.lat_north();
  if (east < g.lon0 || north < g.lat0 || west > lon_n || south > lat_n) {
    return make_error(
        format("the window {}..{}, {}..{} does not overlap the grid, which covers lon {:.4f} .. "
               "{:.4f}, lat {:.4f} .. {:.4f}",
               west, east, south, north, g.lon0, lon_n, g.lat0, lat_n));
  }
  const double last_col = static_cast<double>(g.cols - 1);
  const double last_row = static_cast<double>(g.rows - 1);
  const double c0 = std::min(last_col, std::max(0.0, std::floor((west - g.lon0) / g.dlon)));
  const double r0 = std::min(last_row, std::max(0.0, std::floor((south - g.lat0) / g.dlat)));
  const double c1 = std::min(last_col, std::max(0.0, std::ceil((east - g.lon0) / g.dlon)));
  const double r1 = std::min(last_row, std::max(0.0, std::ceil((north - g.lat0) / g.dlat)));
  if (!(c0 < c1 && r0 < r1)) return make_error("the window is smaller than one grid cell");
  const uint64_t col0 = static_cast<uint64_t>(c0), col1 = static_cast<uint64_t>(c1);
  const uint64_t row0 = static_cast<uint64_t>(r0), row1 = static_cast<uint64_t>(r1);
  GeoidGrid out;
  out.path = g.path;
  out.sign = g.sign;
  out.dlat = g.dlat;
  out.dlon = g.dlon;
  out.cols = col1 - col0 + 1;
  out.rows = row1 - row0 + 1;
  out.lat0 = g.lat0 + static_cast<double>(row0) * g.dlat;
  out.lon0 = g.lon0 + static_cast<double>(col0) * g.dlon;
  out.values.reserve(out.rows * out.cols);
  for (uint64_t r = row0; r <= row1; ++r) {
    const float* from = g.values.data() + r * g.cols + col0;
    out.values.insert(out.values.end(), from, from + out.cols);
  }
  return out;
}

std::string sample_type_name(SampleType type) {
  switch (type) {
    case SampleType::U8:
      return "8-bit unsigned";
    case SampleType::U16:
      return "16-bit unsigned";
    case SampleType::U32:
      return "32-bit unsigned";
    case SampleType::U64:
      return "64-bit unsigned";
    case SampleType::I8:
      return "8-bit signed";
    case SampleType::I16:
      return "16-bit signed";
    case SampleType::I32:
      return "32-bit signed";
    case SampleType::I64:
      return "64-bit signed";
  }
  return "unknown";
}

std::vector<float> samples_to_f32(std::span<const double> samples) {
  std::vector<float> out(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) out[i] = static_cast<float>(samples[i]);
  return out;
}

std::string short_grid_error(std::string_view path, uint64_t rows, uint64_t cols,
                             uint64_t file_length) {
  return format("{} declares {}x{} nodes but is only {} bytes", path, rows, cols, file_length);
}

}  // namespace ferlo
