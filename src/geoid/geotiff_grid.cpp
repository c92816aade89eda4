// Grids as GeoTIFF: read from a latitude/longitude image of floating-point samples, written
// as one band of 32-bit floats whose raster points are the nodes.
#include <geotiff/xtiffio.h>
#include <tiffio.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "base/interrupt.hpp"
#include "base/text.hpp"
#include "geoid/geoid.hpp"
#include "ortho/ortho.hpp"
#include "tiff/tiff_file.hpp"

namespace ferlo {
namespace {

// Upper bound (1 GiB) for the buffer decode_nodes allocates for one tile, since the tile's size
// comes from the file's header.
constexpr uint64_t kMaxTileBytes = uint64_t{1} << 30;

std::string integer_samples_text(std::string_view path, SampleType type) {
  return format(
      "{} stores {} samples, not floating point.\nInteger grids carry a SCALE and OFFSET in their "
      "metadata; read raw they would be out by that factor. Convert it once:\n"
      "  gdal_translate -ot Float32 -unscale \"{}\" geoid.tif",
      path, sample_type_name(type), path);
}

// Any format other than SAMPLEFORMAT_INT counts as unsigned, untyped samples included. A width
// such as 12 bits gives none, and grid_samples then falls through to its general message.
std::optional<SampleType> integer_type(uint16_t format, uint16_t bits) {
  const bool is_signed = format == SAMPLEFORMAT_INT;
  switch (bits) {
    case 8:
      return is_signed ? SampleType::I8 : SampleType::U8;
    case 16:
      return is_signed ? SampleType::I16 : SampleType::U16;
    case 32:
      return is_signed ? SampleType::I32 : SampleType::U32;
    case 64:
      return is_signed ? SampleType::I64 : SampleType::U64;
  }
  return std::nullopt;
}

// The samples' layout and how the nodes are taken from them.
struct GridSamples {
  // grid_samples overwrites these from the tags; libtiff supplies its own default where a tag is
  // absent.
  uint16_t bits = 32, samples = 1, compression = COMPRESSION_NONE;
  bool separate = false;         // one plane per sample: only the first plane is read
  std::optional<double> nodata;  // GDAL's no-data value, when the file declares one
  uint64_t step() const { return separate ? 1 : samples; }  // samples from pixel to pixel
};

// The tag holds text, and the whole of it must be one number, trailing spaces aside: "-9999 "
// gives -9999, while "-9999m" gives none. A text of "nan" parses to a value equal to nothing,
// which does no harm because take_nodes turns NaN samples into void nodes anyway.
std::optional<double> gdal_nodata(TIFF* tif) {
  const std::optional<std::string> t = tiff_tag_text(tif, TIFFTAG_GDAL_NODATA);
  if (!t) return std::nullopt;
  const char* text = t->c_str();
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  if (end == text) return std::nullopt;
  while (*end == ' ') ++end;
  if (*end != '\0') return std::nullopt;
  return v;
}

// The first sample of each of `count` pixels at `src`, as nodes (void and non-finite: NaN).
void take_nodes(const uint8_t* src, uint64_t count, const GridSamples& s, float* out) {
  // Bytes from one pixel to the next: three interleaved 32-bit samples give 12, the same samples
  // in separate planes give 4.
  const uint64_t stride = s.step() * (s.bits / 8);
  constexpr float kVoid = std::numeric_limits<float>::quiet_NaN();
  for (uint64_t i = 0; i < count; ++i, src += stride) {
    float v;
    if (s.bits == 64) {
      double d;
      // Copied rather than read through a cast pointer, because the byte buffer promises no
      // alignment for a double.
      std::memcpy(&d, src, 8);
      // Compared as a double, before narrowing could make a neighbouring value look like the void.
      v = (s.nodata && d == *s.nodata) ? kVoid : static_cast<float>(d);
    } else {
      std::memcpy(&v, src, 4);
      // The declared value is also narrowed to a float for the comparison: a void of -88.8888 has
      // no exact float, so the stored sample widened to double differs slightly from the number
      // parsed from the text.
      if (s.nodata && (double(v) == *s.nodata || v == static_cast<float>(*s.nodata))) v = kVoid;
    }
    out[i] = std::isfinite(v) ? v : kVoid;
  }
}

// Image row i becomes grid row rows - 1 - i (the image is north up, the grid south first).
Status decode_nodes(TiffReader& reader, std::string_view path, uint64_t rows, uint64_t cols,
                    const GridSamples& s, std::vector<float>& values) {
  // `values` must already hold rows x cols floats; both branches below write straight into it.
  TIFF* tif = reader.get();
  auto failed = [&](std::string_view fallback) {
    return make_error(format("{}: {}", path, reader.error_text(fallback)));
  };
  if (!TIFFIsTiled(tif)) {
    // Row by row, so that a strip of the whole image never needs a buffer of its own.
    std::vector<uint8_t> line(static_cast<size_t>(TIFFScanlineSize64(tif)));
    // take_nodes reads this many bytes from the line, so a shorter buffer would be read past its
    // end.
    if (line.size() < cols * s.step() * (s.bits / 8)) return failed("rows of an unexpected size");
    // Ascending order lets libtiff carry on through a compressed strip instead of decoding it
    // again from its start.
    for (uint64_t i = 0; i < rows; ++i) {
      reader.clear_error();
      if (TIFFReadScanline(tif, line.data(), static_cast<uint32_t>(i), 0) != 1) {
        return failed("a row did not decode");
      }
      // With 5 rows, image row 0 lands in grid row 4 and image row 4 in grid row 0.
      take_nodes(line.data(), cols, s, values.data() + (rows - 1 - i) * cols);
    }
    return ok_status();
  }
  // A missing tag leaves its zero in place, which the check below refuses; a zero step would also
  // keep the tile loops from advancing.
  uint32_t tw = 0, th = 0;
  TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
  TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
  const uint64_t tile_bytes = static_cast<uint64_t>(TIFFTileSize64(tif));
  if (tw == 0 || th == 0 || tile_bytes == 0)
    return make_error(format("{}: zero-sized chunks", path));
  // The lower bound protects take_nodes, which walks the tile by width, height and pixel size; the
  // upper one limits the allocation that follows.
  if (tile_bytes > kMaxTileBytes || tile_bytes < uint64_t{tw} * th * s.step() * (s.bits / 8)) {
    return make_error(format("{}: its tiles of {} x {} pixels cannot be decoded", path, tw, th));
  }
  std::vector<uint8_t> tile(static_cast<size_t>(tile_bytes));
  const uint64_t pixel_bytes = s.step() * (s.bits / 8);
  for (uint64_t y0 = 0; y0 < rows; y0 += th) {
    for (uint64_t x0 = 0; x0 < cols; x0 += tw) {
      reader.clear_error();
      if (TIFFReadTile(tif, tile.data(), static_cast<uint32_t>(x0), static_cast<uint32_t>(y0), 0,
                       0) < 0) {
        return failed("a tile did not decode");
      }
      // Tiles on the right and bottom edges are padded beyond the image. With 600 columns and
      // tiles 256 wide, the tile at x0 = 512 yields 88 columns.
      const uint64_t n_rows = std::min<uint64_t>(th, rows - y0);
      const uint64_t n_cols = std::min<uint64_t>(tw, cols - x0);
      for (uint64_t r = 0; r < n_rows; ++r) {
        const uint64_t i = y0 + r;
        // The source advances by the full tile width even where fewer columns are taken, as the
        // padding is part of the decoded tile.
        take_nodes(tile.data() + r * tw * pixel_bytes, n_cols, s,
                   values.data() + (rows - 1 - i) * cols + x0);
      }
    }
  }
  return ok_status();
}

// Accepts 32- and 64-bit floating point and refuses the rest with a message fitted to the reason,
// before any pixel is decoded.
Result<GridSamples> grid_samples(TIFF* tif, std::string_view path) {
  // A file without a sample format tag counts as unsigned, so its samples are refused as integers.
  uint16_t format_code = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG;
  GridSamples s;
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &s.bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &s.samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format_code);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &s.compression);
  // With a single sample the planar setting makes no difference to the step, so it counts only for
  // two or more.
  s.separate = planar == PLANARCONFIG_SEPARATE && s.samples > 1;
  if (s.samples == 0) return make_error(format("{}: the image has no samples", path));
  if (format_code == SAMPLEFORMAT_IEEEFP) {
    if (s.bits == 32 || s.bits == 64) {
      s.nodata = gdal_nodata(tif);
      return s;
    }
    return make_error(format(
        "{} stores {}-bit floating-point samples; this reads 32- and 64-bit floats. Convert it "
        "once:\n  gdal_translate -ot Float32 \"{}\" geoid.tif",
        path, s.bits, path));
  }
  if (format_code == SAMPLEFORMAT_UINT || format_code == SAMPLEFORMAT_INT ||
      format_code == SAMPLEFORMAT_VOID) {
    if (const auto type = integer_type(format_code, s.bits)) {
      return make_error(integer_samples_text(path, *type));
    }
  }
  return make_error(format("{} stores {}-bit samples of sample format {}, which are not a grid's",
                           path, s.bits, format_code));
}

}  // namespace

// The checks run from cheap to costly: size, georeferencing, sample layout, then file length. The
// nodes are allocated after all of them, so a header that declares more than the file can hold is
// refused first.
Result<GeoidGrid> read_geotiff_grid(std::string_view path, TiffReader& reader, double sign) {
  TIFF* tif = reader.get();
  uint32_t width = 0, height = 0;
  if (TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) != 1 ||
      TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height) != 1) {
    return make_error(format("{}: {}", path, reader.error_text("the image has no size")));
  }
  FERLO_ASSIGN(const Georeferencing geo, read_georeferencing(tif, path));
  const uint64_t rows = height, cols = width;
  const double x = geo.origin_x, y = geo.origin_y, sx = geo.pixel_size_x, sy = geo.pixel_size_y;
  // Tells degrees from projected metres by magnitude. An origin at 90 with 721 rows of 0.25 puts
  // the last row at 90 - 720 x 0.25 = -90 and passes, while a northing in the millions fails.
  // Longitudes up to 360 either way are let through, and a NaN fails the negated test. Two rows
  // and two columns are the least that make an interpolation cell.
  if (!(std::fabs(y - static_cast<double>(rows - 1) * sy) <= 90 && std::fabs(x) <= 360 && sx > 0 &&
        sx <= 10 && sy > 0 && sy <= 10 && rows >= 2 && cols >= 2 && rows * cols < kMaxGridNodes)) {
    return make_error(format(
        "{} is georeferenced at {:.1f}, {:.1f} with {:.4f} x {:.4f} pixels, which is not a lat/lon "
        "geoid grid.\nA vertical grid must be in degrees; this looks like a projected raster.",
        path, x, y, sx, sy));
  }
  const auto directory = tiff_geokey_directory(tif);
  const bool area =
      directory && geokey_short_value(*directory, kGtRasterTypeGeoKey) == kRasterPixelIsArea;
  FERLO_ASSIGN(const GridSamples samples, grid_samples(tif, path));
  // The bytes the samples take once decoded, counting every interleaved sample although one per
  // pixel is kept. The compression goes into the test because a compressed file may be much
  // smaller than that.
  const uint64_t decoded = mul_saturating(rows * cols, samples.step() * (samples.bits / 8));
  if (!tiff_size_plausible(decoded, reader.source_size(), samples.compression)) {
    return make_error(
        format("{} declares {}x{} but holds {} bytes, too few for that many samples; the file is "
               "truncated or its header is wrong",
               path, rows, cols, reader.source_size()));
  }
  GeoidGrid grid;
  grid.path = std::string(path);
  grid.rows = rows;
  grid.cols = cols;
  grid.sign = sign;
  grid.values.assign(rows * cols, 0.0f);
  FERLO_TRY(decode_nodes(reader, path, rows, cols, samples, grid.values));
  // Where pixels are areas, the node is the pixel's centre, half a pixel east and south of the
  // origin. With 721 rows of 0.25 and an origin at -0.125, 90.125, lon0 becomes 0 and lat0 becomes
  // 90.125 - 0.125 - 180 = -90.
  const double half_x = area ? sx / 2 : 0, half_y = area ? sy / 2 : 0;
  grid.lat0 = y - half_y - static_cast<double>(rows - 1) * sy;
  grid.lon0 = x + half_x;
  grid.dlat = sy;
  grid.dlon = sx;
  return grid;
}

namespace {

// Takes over the open file and writes tags first, then strips from north to south. `path` is the
// final name and serves the messages alone, so errors do not mention the temporary one.
Status write_grid_image(const GeoidGrid& g, OutFile file, std::string_view path) {
  auto created = TiffWriter::create(std::move(file));
  if (!created) return make_error(format("{}: {}", path, created.error()));
  TiffWriter& w = *created;
  TIFF* t = w.get();
  const uint64_t cols = g.cols, rows = g.rows;
  // Strips of about 1 MB; one row each when a row is longer.
  const uint64_t rows_per_strip =
      std::min<uint64_t>(rows, std::max<uint64_t>(1, (1'000'000 + cols * 4 - 1) / (cols * 4)));
  const double scale[3] = {g.dlon, g.dlat, 0};
  // Ties raster point 0, 0 to the north-west node, since the image starts in the north and the
  // grid in the south.
  const double tie[6] = {0, 0, 0, g.lon0, g.lat_north(), 0};
  const bool set =
      TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(cols)) == 1 &&
      TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(rows)) == 1 &&
      TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 32) == 1 &&
      TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1) == 1 &&
      TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP) == 1 &&
      TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK) == 1 &&
      TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE) == 1 &&
      TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == 1 &&
      TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(rows_per_strip)) == 1 &&
      TIFFSetField(t, TIFFTAG_GEOPIXELSCALE, 3, scale) == 1 &&
      TIFFSetField(t, TIFFTAG_GEOTIEPOINTS, 6, tie) == 1;
  if (!set) return make_error(format("{}: {}", path, w.error_text()));
  // Agrees with the tie point, which sits on a node: read_geotiff_grid then adds no half-pixel
  // shift, and the grid reads back at the same coordinates.
  if (Status keys = tiff_write_raster_type_key(t, kRasterPixelIsPoint); !keys) {
    return make_error(format("{}: {}", path, w.error_text(keys.error())));
  }
  std::vector<float> strip(rows_per_strip * cols);
  // Rounded up, so a shorter last strip is counted. With 1440 columns a row is 5760 bytes and a
  // strip has 174 rows; 721 rows then make 5 strips, the last of 25 rows.
  const uint64_t strips = (rows + rows_per_strip - 1) / rows_per_strip;
  for (uint64_t s = 0; s < strips; ++s) {
    const uint64_t first = s * rows_per_strip;
    const uint64_t n = std::min(rows_per_strip, rows - first);
    for (uint64_t k = 0; k < n; ++k) {
      // Undoes the flip made on reading: image row 0 comes from grid row rows - 1. Void nodes go
      // out as NaN, which take_nodes reads back as void.
      const float* from = g.values.data() + (rows - 1 - (first + k)) * cols;
      std::copy(from, from + cols, strip.data() + k * cols);
    }
    const tmsize_t bytes = static_cast<tmsize_t>(n * cols * 4);
    // libtiff returns the number of bytes written, or -1, so anything but the full count is a
    // failure.
    if (TIFFWriteEncodedStrip(t, static_cast<uint32_t>(s), strip.data(), bytes) != bytes) {
      return make_error(format("{}: {}", path, w.error_text()));
    }
  }
  // Closed here explicitly so that an error in finishing the file is returned before the caller
  // renames it into place.
  if (Status closed = w.close(); !closed) {
    return make_error(format("{}: {}", path, closed.error()));
  }
  return ok_status();
}

}  // namespace

Status write_geoid_geotiff(const GeoidGrid& grid, std::string_view path) {
  // Written beside the destination and renamed over it when complete, so that a failure or
  // an interrupt never leaves a half-written grid under the requested name.
  const std::string part = format("{}.partial-{}", path, ::getpid());
  // Registered before the file exists, so that there is no moment at which a partial file is
  // present but unknown to the interrupt handling.
  hold_until_kept(part);
  auto file = OutFile::create_new(part);
  if (!file) {
    // Nothing was created, so the name is released and whatever may already bear it is left in
    // place.
    keep_on_interrupt(part);
    return make_error(format("{}: {}", path, file.error()));
  }
  Status st = write_grid_image(grid, std::move(*file), path);
  // The writer went out of scope inside write_grid_image, so the partial file is removed after its
  // use has ended.
  if (!st) {
    remove_file_quietly(part);
    return st;
  }
  // The partial name extends the destination's own path, so both are in one directory and the
  // rename replaces the old file in a single step.
  if (std::rename(part.c_str(), std::string(path).c_str()) != 0) {
    // Saved first, because removing the partial file may change errno.
    const int err = errno;
    remove_file_quietly(part);
    return make_error(format("{}: {}", path, os_error_text(err)));
  }
  // Released only after the rename; doing so earlier would let an interrupt leave the partial file
  // behind.
  keep_on_interrupt(part);
  return ok_status();
}

}  // namespace ferlo
