// Helpers of the geoid and orthomosaic tests: grid files written byte by byte, the outside
// references (PROJ's cct with +proj=vgridshift, GDAL's command-line tools), and PROJ's data
// folder with the real EGM96 grid.
#pragma once

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/files.hpp"
#include "support/crs_fixture.hpp"
#include "support/test_support.hpp"
#include "tiff/tiff_file.hpp"

namespace ferlo::test {

// A grid as the files state it: nodes row-major from the south-west.
struct GridSpec {
  double lat0 = 13, lon0 = 100, dlat = 0.25, dlon = 0.25;
  int32_t rows = 5, cols = 7;
  std::vector<float> values;  // rows x cols; filled by smooth_values() when empty

  double east() const { return lon0 + dlon * (cols - 1); }
  double north() const { return lat0 + dlat * (rows - 1); }
  float& at(int r, int c) { return values[size_t(r) * cols + c]; }
};

// A smooth, non-linear surface of N values between about -41 and -19 m, so that bilinear
// interpolation is not exact by accident.
inline void smooth_values(GridSpec& g) {
  g.values.resize(size_t(g.rows) * g.cols);
  for (int r = 0; r < g.rows; ++r) {
    for (int c = 0; c < g.cols; ++c) {
      const double lat = g.lat0 + r * g.dlat, lon = g.lon0 + c * g.dlon;
      g.at(r, c) = static_cast<float>(-30 + 4 * std::sin(lat * 1.7) + 3 * std::cos(lon * 0.9) +
                                      2 * std::sin(r * 0.37) - 1.5 * std::cos(c * 0.21) +
                                      0.5 * std::sin(0.013 * r * c));
    }
  }
}

inline void put_bytes(std::vector<uint8_t>& out, const void* p, size_t n, bool big_endian) {
  const auto* b = static_cast<const uint8_t*>(p);
  for (size_t i = 0; i < n; ++i) out.push_back(big_endian ? b[n - 1 - i] : b[i]);
}
template <class T>
void put(std::vector<uint8_t>& out, T v, bool big_endian) {
  put_bytes(out, &v, sizeof v, big_endian);
}

inline std::vector<uint8_t> gtx_bytes(GridSpec g, bool big_endian = true) {
  if (g.values.empty()) smooth_values(g);
  std::vector<uint8_t> out;
  put(out, g.lat0, big_endian);
  put(out, g.lon0, big_endian);
  put(out, g.dlat, big_endian);
  put(out, g.dlon, big_endian);
  put(out, g.rows, big_endian);
  put(out, g.cols, big_endian);
  for (float v : g.values) put(out, v, big_endian);
  return out;
}

// A GGF file: the marker, the little-endian header, `padding` bytes, then the nodes.
inline std::vector<uint8_t> ggf_bytes(GridSpec g, size_t padding = 28) {
  if (g.values.empty()) smooth_values(g);
  std::vector<uint8_t> out(104 + padding + 4 * g.values.size(), 0xAB);
  std::fill(out.begin(), out.begin() + 104, uint8_t{0});
  std::memcpy(out.data() + 2, "TNL GRID FILE", 13);
  const double head[6] = {g.lat0, g.north(), g.lon0, g.east(), g.dlat, g.dlon};
  std::memcpy(out.data() + 48, head, sizeof head);
  std::memcpy(out.data() + 96, &g.rows, 4);
  std::memcpy(out.data() + 100, &g.cols, 4);
  std::memcpy(out.data() + 104 + padding, g.values.data(), 4 * g.values.size());
  return out;
}

inline std::string write_gtx(const TempDir& dir, const std::string& name, const GridSpec& g,
                             bool big_endian = true) {
  const std::string p = dir.file(name);
  write_file_bytes(p, gtx_bytes(g, big_endian));
  return p;
}

// A GTX grid over 100..102 E, 12..14 N at 0.25 degrees, every node holding `value`.
inline std::string constant_grid(const TempDir& dir, const std::string& name, float value) {
  GridSpec g;
  g.lat0 = 12;
  g.lon0 = 100;
  g.rows = 9;
  g.cols = 9;
  g.values.assign(81, value);
  return write_gtx(dir, name, g);
}

// A grid over every longitude and latitude, the poles included, at 10 degrees, every node
// holding `value`: once round the globe, as a global model wraps.
inline GridSpec world_grid(float value) {
  GridSpec g;
  g.lat0 = -90;
  g.lon0 = -180;
  g.dlat = g.dlon = 10;
  g.rows = 19;
  g.cols = 36;
  g.values.assign(19 * 36, value);
  return g;
}

// Where PROJ keeps its grids: the folder of `projinfo --searchpaths` holding egm96_15.gtx.
inline std::string proj_egm96_path() {
  std::string out;
  if (run_command("projinfo --searchpaths 2>/dev/null", &out) != 0) return {};
  std::istringstream lines(out);
  for (std::string dir; std::getline(lines, dir);) {
    const std::string p = dir + "/egm96_15.gtx";
    if (std::ifstream(p).good()) return p;
  }
  return {};
}

// The third column of each output line of cct run over `input_lines` with `operation`:
// z after the operation (inf where PROJ gives no value). Fails the test on a failed run.
inline std::vector<double> cct_z(const TempDir& dir, const std::string& operation,
                                 const std::string& input_lines, size_t expected) {
  const std::string in = dir.file("cct_in.txt");
  {
    std::ofstream f(in);
    f << input_lines;
  }
  std::string out;
  const int rc = run_command("cct -d 9 " + operation + " " + in + " 2>/dev/null", &out);
  EXPECT_EQ(rc, 0) << "cct " << operation;
  std::vector<double> z;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos || line[first] == '(') continue;  // a failure's reason
    if (line[first] == '#') {  // "# Record N TRANSFORMATION ERROR: ..."
      z.push_back(INFINITY);
      continue;
    }
    std::istringstream words(line);
    std::string a, b, c;
    if (!(words >> a >> b >> c)) continue;
    z.push_back(c == "inf" ? INFINITY : std::strtod(c.c_str(), nullptr));
  }
  EXPECT_EQ(z.size(), expected) << out.substr(0, 500);
  return z;
}

// N at (lon, lat) points from PROJ's vgridshift over `grid`.
inline std::vector<double> cct_geoid_n(const TempDir& dir, const std::string& grid,
                                       const std::vector<std::pair<double, double>>& points) {
  std::string text;
  char buf[96];
  for (const auto& [lon, lat] : points) {
    std::snprintf(buf, sizeof buf, "%.12f %.12f 0\n", lon, lat);
    text += buf;
  }
  return cct_z(dir, "+proj=vgridshift +grids=" + grid + " +multiplier=1", text, points.size());
}

// A TIFF made directly with libtiff, for layouts and tags the GDAL tools would not write.
struct TiffSpec {
  uint32_t width = 2, height = 2;
  uint16_t bits = 32, format = SAMPLEFORMAT_IEEEFP, samples = 1;
  uint16_t photometric = PHOTOMETRIC_MINISBLACK;
  uint16_t compression = COMPRESSION_NONE;
  uint32_t rows_per_strip = 0;  // 0: the whole image in one strip
  std::vector<uint8_t> data;    // interleaved samples, the top row first; zeros when empty
  std::optional<std::vector<double>> scale, tie, transform;
  std::optional<uint16_t> raster_type;
  std::optional<std::string> nodata;
  std::optional<std::vector<uint16_t>> geokeys;  // a whole GeoKey directory, written as it is
};

// An 8-bit RGB image of `width` x `height` square pixels `pixel` map units wide, its
// north-west corner at (west, north), every sample `fill`.
inline TiffSpec rgb_tiff(uint32_t width, uint32_t height, double pixel, double west, double north,
                         uint8_t fill) {
  TiffSpec s;
  s.width = width;
  s.height = height;
  s.bits = 8;
  s.format = SAMPLEFORMAT_UINT;
  s.samples = 3;
  s.photometric = PHOTOMETRIC_RGB;
  s.scale = {{pixel, pixel, 0}};
  s.tie = {{0, 0, 0, west, north, 0}};
  s.data.assign(size_t(width) * height * 3, fill);
  return s;
}

inline void write_tiff(const std::string& path, const TiffSpec& s) {
  auto file = OutFile::create_new(path);
  ASSERT_TRUE(file.ok()) << file.error();
  auto w = TiffWriter::create(std::move(*file));
  ASSERT_TRUE(w.ok()) << w.error();
  TIFF* t = w->get();
  const uint32_t rps = s.rows_per_strip == 0 ? s.height : s.rows_per_strip;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, s.width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, s.height);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, s.bits);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, s.samples);
  TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, s.format);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, s.photometric);
  TIFFSetField(t, TIFFTAG_COMPRESSION, s.compression);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rps);
  if (s.samples == 4 && s.photometric == PHOTOMETRIC_RGB) {
    const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  if (s.scale) TIFFSetField(t, kModelPixelScaleTag, int(s.scale->size()), s.scale->data());
  if (s.tie) TIFFSetField(t, kModelTiepointTag, int(s.tie->size()), s.tie->data());
  if (s.transform) {
    TIFFSetField(t, kModelTransformationTag, int(s.transform->size()), s.transform->data());
  }
  if (s.nodata) {
    // GDAL's no-data tag is not among libtiff's own: declared for this file.
    static const TIFFFieldInfo info = {
        TIFFTAG_GDAL_NODATA, -1,   -1,    TIFF_ASCII,
        FIELD_CUSTOM,        true, false, const_cast<char*>("GDAL_NODATA")};
    ASSERT_EQ(TIFFMergeFieldInfo(t, &info, 1), 0);
    ASSERT_EQ(TIFFSetField(t, TIFFTAG_GDAL_NODATA, s.nodata->c_str()), 1);
  }
  if (s.raster_type) {
    ASSERT_TRUE(tiff_write_raster_type_key(t, *s.raster_type).ok());
  }
  if (s.geokeys) {
    ASSERT_EQ(TIFFSetField(t, kGeoKeyDirectoryTag, int(s.geokeys->size()), s.geokeys->data()), 1);
  }
  const size_t row_bytes = size_t(s.width) * s.samples * (s.bits / 8);
  std::vector<uint8_t> data = s.data;
  data.resize(row_bytes * s.height, 0);
  for (uint32_t first = 0, strip = 0; first < s.height; first += rps, ++strip) {
    const uint32_t n = std::min(rps, s.height - first);
    ASSERT_GE(
        TIFFWriteEncodedStrip(t, strip, data.data() + first * row_bytes, tmsize_t(n * row_bytes)),
        0)
        << w->error_text();
  }
  Status closed = w->close();
  ASSERT_TRUE(closed.ok()) << closed.error();
}

// Float samples as the bytes of a TiffSpec.
inline std::vector<uint8_t> float_bytes(const std::vector<float>& v) {
  std::vector<uint8_t> out(v.size() * 4);
  std::memcpy(out.data(), v.data(), out.size());
  return out;
}

}  // namespace ferlo::test
