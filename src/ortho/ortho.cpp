#include "ortho/ortho.hpp"

#include <tiffio.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <utility>
#include <vector>

#include "base/pool.hpp"
#include "base/text.hpp"
#include "tiff/tiff_file.hpp"

namespace ferlo {
namespace {

// A size in decimal megabytes below 1 GB, else gigabytes, with `decimals` decimals.
std::string size_text(double bytes, int decimals) {
  const bool mb = bytes < 1e9;
  return fmt::format("{:.{}f} {}", bytes / (mb ? 1e6 : 1e9), decimals, mb ? "MB" : "GB");
}

// The image's size and the ceiling it is over, each with one decimal, or as many more as it
// takes for the two to read differently (down to the byte).
std::pair<std::string, std::string> sizes_that_differ(double size, double ceiling) {
  for (int decimals = 1;; ++decimals) {
    std::string a = size_text(size, decimals), b = size_text(ceiling, decimals);
    if (a != b || decimals >= 9) return {std::move(a), std::move(b)};
  }
}

// A tile larger than this is not an orthomosaic's: each band task holds one.
constexpr uint64_t kMaxTileBytes = uint64_t{1} << 30;

std::string georef_error(std::string_view path, std::string_view why) {
  return format(
      "{}: {}\nThe file must be a north-up GeoTIFF carrying ModelPixelScale and ModelTiepoint (or "
      "an axis-aligned ModelTransformation).",
      path, why);
}

// What the decoder says of the first image's samples.
struct SampleLayout {
  uint16_t bits = 1, samples = 1, format = SAMPLEFORMAT_UINT, photometric = 0xFFFF;
  uint16_t compression = COMPRESSION_NONE, planar = PLANARCONFIG_CONTIG;
  bool has_photometric = false;
};

SampleLayout sample_layout(TIFF* tif) {
  SampleLayout s;
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &s.bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &s.samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &s.format);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &s.compression);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &s.planar);
  s.has_photometric = TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &s.photometric) == 1;
  return s;
}

// JPEG-compressed YCbCr, which libtiff hands out as RGB when asked.
bool is_jpeg_ycbcr(const SampleLayout& s) {
  return s.compression == COMPRESSION_JPEG && s.has_photometric &&
         s.photometric == PHOTOMETRIC_YCBCR && s.samples == 3;
}

bool is_supported(const SampleLayout& s) {
  if (s.bits != 8 || s.format != SAMPLEFORMAT_UINT) return false;
  if (is_jpeg_ycbcr(s)) return true;
  return s.has_photometric && s.photometric == PHOTOMETRIC_RGB &&
         (s.samples == 3 || s.samples == 4);
}

// "16-bit RGB", "8-bit grey", "32-bit floating-point grey", "8-bit palette", ...
std::string describe(const SampleLayout& s) {
  std::string kind;
  switch (s.has_photometric ? s.photometric : 0xFFFF) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
      kind = s.samples == 1 ? "grey" : s.samples == 2 ? "grey with alpha" : "";
      if (kind.empty()) kind = format("grey with {} samples per pixel", s.samples);
      break;
    case PHOTOMETRIC_RGB:
      kind = s.samples == 3 ? "RGB" : s.samples == 4 ? "RGBA" : "";
      if (kind.empty()) kind = format("RGB with {} samples per pixel", s.samples);
      break;
    case PHOTOMETRIC_PALETTE:
      kind = "palette";
      break;
    case PHOTOMETRIC_SEPARATED:
      kind = "CMYK";
      break;
    case PHOTOMETRIC_YCBCR:
      kind = s.compression == COMPRESSION_JPEG
                 ? format("YCbCr with {} samples per pixel", s.samples)
                 : "YCbCr without JPEG compression";
      break;
    case 0xFFFF:
      kind =
          format("an image without a photometric interpretation ({} samples per pixel)", s.samples);
      break;
    default:
      kind = format("photometric interpretation {}", s.photometric);
  }
  const char* type = s.format == SAMPLEFORMAT_IEEEFP ? " floating-point"
                     : s.format == SAMPLEFORMAT_INT  ? " signed"
                     : s.format == SAMPLEFORMAT_UINT ? ""
                                                     : " complex";
  return format("{}-bit{} {}", s.bits, type, kind);
}

// The chunks of the image: strips (the whole width) or tiles.
struct ChunkGrid {
  uint32_t width = 0, height = 0;  // pixels
  uint32_t cw = 0, ch = 0;         // chunk size in pixels
  uint32_t across = 0;             // chunks per chunk row
  uint32_t chunk_rows = 0;
  bool tiled = false;
  bool separate = false;  // one plane per sample
  uint64_t bands = 0;
  bool jpeg_rgb = false;

  // libtiff's chunk number of (chunk row, chunk column, plane).
  uint32_t index(uint32_t row, uint32_t col, uint32_t plane) const {
    const uint64_t per_plane = uint64_t{chunk_rows} * across;
    return static_cast<uint32_t>(plane * per_plane + uint64_t{row} * across + col);
  }
  uint64_t chunk_bytes(bool one_plane) const {
    return mul_saturating(uint64_t{cw} * ch, one_plane ? 1 : bands);
  }
};

// A chunk that a sparse file leaves out (offset and byte count both 0, as GDAL writes with
// SPARSE_OK): it holds no imagery, and its pixels stay 0.
bool chunk_absent(TIFF* tif, uint32_t idx) {
  int err = 0;
  const uint64_t offset = TIFFGetStrileOffsetWithErr(tif, idx, &err);
  if (err != 0) return false;
  const uint64_t count = TIFFGetStrileByteCountWithErr(tif, idx, &err);
  return err == 0 && offset == 0 && count == 0;
}

// The bytes that the chunks present in the file decode to (a sparse file holds only those):
// a tile decodes whole, even past the image's edge; a strip only to the image's last row.
uint64_t stored_bytes(TIFF* tif, const ChunkGrid& g) {
  const uint32_t planes = g.separate ? static_cast<uint32_t>(g.bands) : 1;
  const uint64_t per_pixel = g.separate ? 1 : g.bands;
  uint64_t bytes = 0;
  for (uint32_t p = 0; p < planes; ++p) {
    for (uint32_t r = 0; r < g.chunk_rows; ++r) {
      const uint64_t rows =
          g.tiled ? g.ch : std::min<uint64_t>(g.ch, g.height - uint64_t{r} * g.ch);
      for (uint32_t c = 0; c < g.across; ++c) {
        if (chunk_absent(tif, g.index(r, c, p))) continue;
        const uint64_t chunk = mul_saturating(rows * g.cw, per_pixel);
        bytes = chunk > UINT64_MAX - bytes ? UINT64_MAX : bytes + chunk;
      }
    }
  }
  return bytes;
}

void ask_for_rgb(TIFF* tif, const ChunkGrid& g) {
  if (g.jpeg_rgb) TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
}

// Decodes chunk rows [first, last) into `band`, whose first pixel row is `first` x ch.
Status decode_raster_chunks(std::string_view path, const ChunkGrid& g, uint32_t first,
                            uint32_t last, uint8_t* band) {
  auto opened = TiffReader::open_file(path);
  if (!opened) return make_error(format("{}: {}", path, opened.error()));
  TiffReader& reader = *opened;
  TIFF* tif = reader.get();
  ask_for_rgb(tif, g);
  const uint64_t w = g.width, bands = g.bands;
  const uint64_t band_row0 = uint64_t{first} * g.ch;
  const bool direct = !g.tiled && !g.separate;
  std::vector<uint8_t> buf(direct ? 0 : g.chunk_bytes(g.separate));
  for (uint32_t cr = first; cr < last; ++cr) {
    const uint64_t row0 = uint64_t{cr} * g.ch;
    const uint64_t rows = std::min<uint64_t>(g.ch, g.height - row0);
    for (uint32_t cc = 0; cc < g.across; ++cc) {
      const uint64_t x0 = uint64_t{cc} * g.cw;
      const uint64_t cols = std::min<uint64_t>(g.cw, w - x0);
      const uint32_t planes = g.separate ? static_cast<uint32_t>(bands) : 1;
      for (uint32_t p = 0; p < planes; ++p) {
        const uint32_t idx = g.index(cr, cc, p);
        if (chunk_absent(tif, idx)) continue;
        reader.clear_error();
        uint8_t* dst_rows = band + (row0 - band_row0) * w * bands;
        if (direct) {
          // Strips of interleaved samples are rows of the image: decoded in place.
          const tmsize_t want = static_cast<tmsize_t>(rows * w * bands);
          if (TIFFReadEncodedStrip(tif, idx, dst_rows, want) != want) {
            return make_error(format("{}: chunk {}: {}", path, idx,
                                     reader.error_text("the chunk did not decode in full")));
          }
          continue;
        }
        const tmsize_t size = static_cast<tmsize_t>(buf.size());
        const tmsize_t got = g.tiled ? TIFFReadEncodedTile(tif, idx, buf.data(), size)
                                     : TIFFReadEncodedStrip(tif, idx, buf.data(), size);
        const uint64_t chunk_pixels_per_row = g.cw;
        const uint64_t step = g.separate ? 1 : bands;
        if (got < 0 ||
            static_cast<uint64_t>(got) < ((rows - 1) * chunk_pixels_per_row + cols) * step) {
          return make_error(format("{}: chunk {}: {}", path, idx,
                                   reader.error_text("the chunk did not decode in full")));
        }
        for (uint64_t r = 0; r < rows; ++r) {
          const uint8_t* src = buf.data() + r * chunk_pixels_per_row * step;
          uint8_t* dst = dst_rows + (r * w + x0) * bands;
          if (!g.separate) {
            std::copy(src, src + cols * bands, dst);
          } else {
            for (uint64_t c = 0; c < cols; ++c) dst[c * bands + p] = src[c];
          }
        }
      }
    }
  }
  return ok_status();
}

Result<ChunkGrid> chunk_grid(TIFF* tif, std::string_view path, const SampleLayout& s,
                             uint32_t width, uint32_t height) {
  ChunkGrid g;
  g.width = width;
  g.height = height;
  g.bands = s.samples;
  g.separate = s.planar == PLANARCONFIG_SEPARATE && s.samples > 1;
  g.jpeg_rgb = is_jpeg_ycbcr(s);
  g.tiled = TIFFIsTiled(tif) != 0;
  if (g.tiled) {
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &g.cw);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &g.ch);
  } else {
    uint32_t rps = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
    g.cw = width;
    g.ch = std::min(rps, height);
  }
  if (g.cw == 0 || g.ch == 0) return make_error(format("{}: zero-sized chunks", path));
  if (g.tiled && g.chunk_bytes(g.separate) > kMaxTileBytes) {
    return make_error(
        format("{}: its tiles of {} x {} pixels are too large to decode", path, g.cw, g.ch));
  }
  g.across = static_cast<uint32_t>((uint64_t{width} + g.cw - 1) / g.cw);
  g.chunk_rows = static_cast<uint32_t>((uint64_t{height} + g.ch - 1) / g.ch);
  return g;
}

}  // namespace

PixelBuffer PixelBuffer::zeroed(uint64_t size) {
  PixelBuffer b;
  if (size == 0 || size > SIZE_MAX) return b;
  b.data_.reset(static_cast<uint8_t*>(std::calloc(static_cast<size_t>(size), 1)));
  if (b.data_) b.size_ = size;
  return b;
}

uint64_t gigabytes_to_bytes(double gigabytes) {
  const double bytes = gigabytes * 1e9;
  if (!(bytes > 0)) return 0;
  if (bytes >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<uint64_t>(bytes);
}

Result<Georeferencing> read_georeferencing(TIFF* tif, std::string_view path) {
  const auto scale = tiff_tag_doubles(tif, kModelPixelScaleTag);
  const auto tie = tiff_tag_doubles(tif, kModelTiepointTag);
  if (scale && tie && scale->size() >= 2 && tie->size() >= 6 && (*scale)[0] > 0 &&
      (*scale)[1] > 0) {
    const double sx = (*scale)[0], sy = (*scale)[1];
    return Georeferencing{(*tie)[3] - (*tie)[0] * sx, (*tie)[4] + (*tie)[1] * sy, sx, sy};
  }
  if (const auto m = tiff_tag_doubles(tif, kModelTransformationTag); m && m->size() >= 16) {
    const std::vector<double>& t = *m;
    if (std::fabs(t[1]) > 1e-12 || std::fabs(t[4]) > 1e-12) {
      return make_error(georef_error(path, "the image is rotated, which is not supported"));
    }
    if (t[0] > 0 && t[5] < 0) return Georeferencing{t[3], t[7], t[0], -t[5]};
  }
  return make_error(georef_error(path, "no usable georeferencing found"));
}

namespace {

// The georeferencing of the pixel corners. A file marked PixelIsPoint ties its raster points
// to pixel centres, so its corner lies half a pixel west and north of what the tags say; a
// file marked PixelIsArea, or not marked, is tied to corners already (as GDAL reads both).
Georeferencing pixel_corner_georeferencing(TIFF* tif, Georeferencing geo) {
  const auto directory = tiff_geokey_directory(tif);
  if (directory && geokey_short_value(*directory, kGtRasterTypeGeoKey) == kRasterPixelIsPoint) {
    geo.origin_x -= geo.pixel_size_x / 2;
    geo.origin_y += geo.pixel_size_y / 2;
  }
  return geo;
}

// The EPSG code the GeoTIFF keys name the system by: ProjectedCSTypeGeoKey, else
// GeographicTypeGeoKey; none for keys that describe it otherwise (user-defined).
std::optional<std::string> declared_code(TIFF* tif) {
  const auto directory = tiff_geokey_directory(tif);
  if (!directory) return std::nullopt;
  for (const uint16_t key : {uint16_t{3072}, uint16_t{2048}}) {
    const std::optional<uint16_t> code = geokey_short_value(*directory, key);
    if (code && *code > 0 && *code < 32767) return format("EPSG:{}", *code);
  }
  return std::nullopt;
}

}  // namespace

Result<OrthoImage> load_orthomosaic(std::string_view path, uint64_t ceiling) {
  auto opened = TiffReader::open_file(path);
  if (!opened) return make_error(format("{}: {}", path, opened.error()));
  TIFF* tif = opened->get();
  uint32_t width = 0, height = 0;
  if (TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) != 1 ||
      TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height) != 1) {
    return make_error(format("{}: {}", path, opened->error_text("the image has no size")));
  }
  const SampleLayout layout = sample_layout(tif);
  if (!is_supported(layout)) {
    return make_error(
        format("{}: {} is not supported; an 8-bit RGB or RGBA orthomosaic is expected", path,
               describe(layout)));
  }
  FERLO_ASSIGN(const Georeferencing tags, read_georeferencing(tif, path));
  const Georeferencing geo = pixel_corner_georeferencing(tif, tags);
  const uint64_t bands = layout.samples;
  const uint64_t size = mul_saturating(uint64_t{width} * height, bands);
  if (size > ceiling) {
    const auto [image_size, limit] = sizes_that_differ(
        double(width) * double(height) * double(bands), static_cast<double>(ceiling));
    return make_error(
        format("{} decodes to {} ({} x {} x {} bands), over the {} limit.\nRaise it with "
               "--max-ram-gb if the machine has the memory.",
               path, image_size, width, height, bands, limit));
  }
  FERLO_ASSIGN(const ChunkGrid grid, chunk_grid(tif, path, layout, width, height));
  if (size == 0) return make_error(format("{}: the image has no pixels", path));
  const uint64_t stored = std::min(size, stored_bytes(tif, grid));
  if (!tiff_size_plausible(stored, opened->source_size(), layout.compression)) {
    return make_error(format(
        "{}: {} x {} pixels of {} bands cannot come out of its {} bytes; the file is truncated or "
        "its header is wrong",
        path, width, height, bands, opened->source_size()));
  }
  OrthoImage image;
  image.pixels = PixelBuffer::zeroed(size);
  if (image.pixels.data() == nullptr) {
    return make_error(
        format("{}: cannot take {:.1f} GB of memory for its pixels", path, double(size) / 1e9));
  }
  // Bands of whole chunk rows, at most one per worker, so that no chunk decodes twice.
  const uint32_t workers = std::max(1u, pool_workers());
  const uint32_t per_band = (grid.chunk_rows + workers - 1) / workers;
  const uint32_t band_count = (grid.chunk_rows + per_band - 1) / per_band;
  std::mutex failed_lock;
  std::optional<std::string> failed;
  pool_for_each(band_count, [&](size_t b) {
    const uint32_t first = static_cast<uint32_t>(b) * per_band;
    const uint32_t last = std::min(grid.chunk_rows, first + per_band);
    uint8_t* dst = image.pixels.data() + uint64_t{first} * grid.ch * width * bands;
    Status st = decode_raster_chunks(path, grid, first, last, dst);
    if (!st) {
      std::lock_guard lock(failed_lock);
      if (!failed) failed = st.error();
    }
  });
  if (failed) return make_error(*failed);
  image.path = std::string(path);
  image.origin_x = geo.origin_x;
  image.origin_y = geo.origin_y;
  image.pixel_size_x = geo.pixel_size_x;
  image.pixel_size_y = geo.pixel_size_y;
  image.bands = bands;
  image.width = width;
  image.height = height;
  image.crs = declared_code(tif);
  return image;
}

OrthoSample ortho_pixel_at(const OrthoImage& image, double x, double y) {
  const double col = (x - image.origin_x) / image.pixel_size_x;
  const double row = (image.origin_y - y) / image.pixel_size_y;
  // Written so that not-a-number is outside too.
  if (!(col >= 0 && row >= 0 && col < image.width && row < image.height)) return {};
  const uint64_t c = static_cast<uint64_t>(col), r = static_cast<uint64_t>(row);
  const uint8_t* p = image.pixels.data() + (r * image.width + c) * image.bands;
  if ((image.bands == 4 && p[3] == 0) || (p[0] == 0 && p[1] == 0 && p[2] == 0)) {
    return {PixelKind::Blank, 0, 0, 0};
  }
  return {PixelKind::Colour, p[0], p[1], p[2]};
}

}  // namespace ferlo
