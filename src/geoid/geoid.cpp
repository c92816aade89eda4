/*
 * Opens a geoid grid by its file extension and cuts windows out of grids already in memory. The
 * extension, folded to lower case, picks the route: gtx and ggf go through a GridSource to their
 * readers, tif and tiff through a TiffReader, and anything else is answered with advice on
 * converting the file. The overloads that take bytes wrap them in a GridSource and join the same
 * readers. Cropping copies nodes into a new grid and leaves its input unchanged.
 */
#include "geoid/geoid.hpp"

#include <cmath>

#include "base/files.hpp"
#include "base/text.hpp"
#include "geoid/grid_source.hpp"
#include "tiff/tiff_file.hpp"

namespace ferlo {
namespace {

// Folds A to Z alone, so the result does not depend on the locale and bytes above 127 pass
// unchanged.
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

}  // namespace

Result<GeoidGrid> open_geoid_grid(std::string_view path, double sign) {
  if (!std::isfinite(sign)) {
    return make_error(format("the geoid sign must be a finite number, not {}", sign));
  }
  const std::string ext = lower_ascii(path_extension(path));
  if (ext == "gtx" || ext == "ggf") {
    auto opened = GridSource::open_file(path);
    if (!opened) return make_error(format("{}: {}", path, opened.error()));
    // Refers into `opened`, which stays alive until the reader has returned.
    const GridSource& src = *opened;
    return ext == "gtx" ? read_gtx_grid(path, src, sign) : read_ggf_grid(path, src, sign);
  }
  if (ext == "tif" || ext == "tiff") return open_geotiff(path, sign);
  return make_error(conversion_advice(path, ext));
}

Result<GeoidGrid> read_gtx_grid(std::string_view path, std::span<const uint8_t> bytes,
                                double sign) {
  // `src` is a GridSource, so the call below resolves to the overload that takes one and does not
  // recurse.
  GridSource src = GridSource::from_memory(bytes);
  return read_gtx_grid(path, src, sign);
}

Result<GeoidGrid> read_ggf_grid(std::string_view path, std::span<const uint8_t> bytes,
                                double sign) {
  GridSource src = GridSource::from_memory(bytes);
  return read_ggf_grid(path, src, sign);
}

// The window is compared with the grid's own longitudes as given; the 360 degree shift that
// locate() makes is not applied here.
Result<GeoidGrid> crop_geoid_grid(const GeoidGrid& g, double west, double south, double east,
                                  double north) {
  // Written as a negated "greater than" so that a NaN bound is refused as well.
  if (!(east > west && north > south)) {
    // The window runs from its south-west corner to its north-east one; the reason names the
    // side on which the first corner is not below and left of the second.
    const bool across = !(east > west), up = !(north > south);
    std::string why;
    if (across) why = format("west {} must be less than east {}", west, east);
    if (across && up) why += " and ";
    if (up) why += format("south {} must be less than north {}", south, north);
    return make_error(format(
        "{}, {} .. {}, {} is not a window: its south-west corner {}, {} is not {} its north-east "
        "corner {}, {} ({})",
        west, south, east, north, west, south,
        across && up ? "below and left of"
        : across     ? "left of"
                     : "below",
        east, north, why));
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
  // Floor on the south-west side and ceil on the north-east side snap outwards, then both are
  // clamped to the grid. With lon0 10 and dlon 0.5, a window from 10.7 to 11.2 gives floor(1.4) =
  // 1 and ceil(2.4) = 3, so columns 1 to 3 are kept and the new lon0 is 10.5.
  const double c0 = std::min(last_col, std::max(0.0, std::floor((west - g.lon0) / g.dlon)));
  const double r0 = std::min(last_row, std::max(0.0, std::floor((south - g.lat0) / g.dlat)));
  const double c1 = std::min(last_col, std::max(0.0, std::ceil((east - g.lon0) / g.dlon)));
  const double r1 = std::min(last_row, std::max(0.0, std::ceil((north - g.lat0) / g.dlat)));
  // Reached when the window merely touches an edge: with east equal to lon0 both columns are 0.
  // Passing it leaves at least two nodes each way, which the cell lookup needs for its `cols - 2`
  // and `rows - 2`.
  if (!(c0 < c1 && r0 < r1)) return make_error("the window is smaller than one grid cell");
  const uint64_t col0 = static_cast<uint64_t>(c0), col1 = static_cast<uint64_t>(c1);
  const uint64_t row0 = static_cast<uint64_t>(r0), row1 = static_cast<uint64_t>(r1);
  GeoidGrid out;
  out.path = g.path;
  out.sign = g.sign;
  out.dlat = g.dlat;
  out.dlon = g.dlon;
  // Both end nodes belong to the crop, hence the 1.
  out.cols = col1 - col0 + 1;
  out.rows = row1 - row0 + 1;
  out.lat0 = g.lat0 + static_cast<double>(row0) * g.dlat;
  out.lon0 = g.lon0 + static_cast<double>(col0) * g.dlon;
  out.values.reserve(out.rows * out.cols);
  for (uint64_t r = row0; r <= row1; ++r) {
    // Rows lie one after another from the south, so a row's part of the window is one contiguous
    // run.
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
  // Reached only by a value outside the enumerators; without a default label the compiler can warn
  // when a new one has no case.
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
