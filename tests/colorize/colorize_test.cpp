// The colouring pass: every colour against GDAL's gdallocationinfo at the point's position for
// the layouts and compressions gdal_translate writes, the same file from any number of
// workers, the colour field of every colour-capable point format, the edges of the image,
// and refusals that leave no output.
#include "colorize/colorize.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/pool.hpp"
#include "base/text.hpp"
#include "lasio/layout.hpp"
#include "lasio/reader.hpp"
#include "lasio/synth.hpp"
#include "lasio/writer.hpp"
#include "support/grid_fixture.hpp"

namespace ferlo {
namespace {

using test::TempDir;
using test::TiffSpec;

constexpr uint32_t kWidth = 300, kHeight = 200;
constexpr double kOriginX = 742000, kOriginY = 1612000, kPixel = 0.1;

class Workers {
 public:
  explicit Workers(unsigned n) { rebuild_pool_for_tests(n); }
  ~Workers() { rebuild_pool_for_tests(0); }
};

// A pattern with black pixels (no imagery) in places and, with four bands, transparent
// areas; `bright` keeps every sample well above black, for the lossy JPEG. `hole` zeroes every
// sample of rows 64 to 127: the tiles of 64 x 32 and the strips of 16 rows there hold nothing,
// and a sparse file leaves them out.
TiffSpec mosaic(uint16_t bands, bool bright, bool hole = false) {
  TiffSpec s;
  s.width = kWidth;
  s.height = kHeight;
  s.bits = 8;
  s.format = SAMPLEFORMAT_UINT;
  s.samples = bands;
  s.photometric = PHOTOMETRIC_RGB;
  s.rows_per_strip = 16;
  s.scale = {{kPixel, kPixel, 0}};
  s.tie = {{0, 0, 0, kOriginX, kOriginY, 0}};
  s.data.resize(size_t(kWidth) * kHeight * bands);
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      uint8_t* p = &s.data[(size_t(y) * kWidth + x) * bands];
      // Smooth enough for JPEG to keep, varied enough to tell pixels apart.
      p[0] = uint8_t(40 + (x * 7 / 10 + y / 3) % 200);
      p[1] = uint8_t(40 + (y * 9 / 10) % 200);
      p[2] = uint8_t(40 + ((x + y) / 2) % 200);
      if (!bright && (x / 20 + y / 20) % 7 == 3) p[0] = p[1] = p[2] = 0;
      if (bands == 4) p[3] = (x / 25 + 2 * (y / 25)) % 5 == 0 ? 0 : 255;
      if (hole && y >= 64 && y < 128) std::fill(p, p + bands, uint8_t{0});
    }
  }
  return s;
}

// Points spread over the image and a margin around it, none within 5% of a pixel edge so
// that no rounding decides the pixel.
struct Cloud {
  uint64_t points = 40'000;
  uint8_t format = 3;
  double margin = 3;  // metres outside the image on every side
  uint64_t seed = 5;
};

void write_cloud(const std::string& path, const Cloud& c) {
  test::SynthSpec spec{
      .point_format = c.format, .version_minor = 4, .points = c.points, .seed = c.seed};
  LasHeader h = test::synth_header(spec);
  h.transforms = {0.001, kOriginX, 0.001, kOriginY, 0.001, 0};
  std::vector<uint8_t> rec = test::synth_records(spec, 0, c.points);
  const double cols = kWidth + 2 * c.margin / kPixel, rows = kHeight + 2 * c.margin / kPixel;
  for (uint64_t i = 0; i < c.points; ++i) {
    uint8_t* r = rec.data() + i * h.record_length;
    const uint64_t m = test::mix64(c.seed * 31 + i);
    const double col = std::floor(double(m % 100000) / 100000 * cols) - c.margin / kPixel;
    const double row = std::floor(double((m >> 20) % 100000) / 100000 * rows) - c.margin / kPixel;
    const double fx = 0.05 + 0.9 * double((m >> 40) % 1000) / 1000;
    const double fy = 0.05 + 0.9 * double((m >> 50) % 1000) / 1000;
    const double x = kOriginX + (col + fx) * kPixel, y = kOriginY - (row + fy) * kPixel;
    write_i32(r, static_cast<int32_t>(std::llround((x - kOriginX) / 0.001)));
    write_i32(r + 4, static_cast<int32_t>(std::llround((y - kOriginY) / 0.001)));
  }
  auto w = PointWriter::create(path, h);
  ASSERT_TRUE(w.ok()) << w.error();
  ASSERT_TRUE(w->write_records(rec.data(), c.points).ok());
  ASSERT_TRUE(w->close().ok());
}

struct Point {
  double x, y;
  std::array<uint16_t, 3> rgb;
};

std::vector<Point> points_of(const std::string& path) {
  auto reader = open_point_file(path);
  EXPECT_TRUE(reader.ok()) << path;
  if (!reader) return {};
  const LasHeader& h = reader->header();
  const int at = layout_for_format(h.point_format).rgb;
  const std::vector<uint8_t> rec = test::read_all_records(path);
  std::vector<Point> out;
  for (size_t i = 0; i < rec.size(); i += h.record_length) {
    const Xyz p = point_xyz(&rec[i], h.record_length, h.transforms);
    Point q{p.x, p.y, {}};
    for (int b = 0; b < 3; ++b) std::memcpy(&q.rgb[b], &rec[i + at + 2 * b], 2);
    out.push_back(q);
  }
  return out;
}

bool inside(const Point& p) {
  return p.x >= kOriginX && p.x < kOriginX + kWidth * kPixel && p.y <= kOriginY &&
         p.y > kOriginY - kHeight * kPixel;
}

// The strips or tiles that the file leaves out (offset and byte count 0).
uint64_t absent_chunks(const std::string& path) {
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (tif == nullptr) return 0;
  const uint32_t n = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  uint64_t absent = 0;
  for (uint32_t i = 0; i < n; ++i) {
    absent += TIFFGetStrileOffset(tif, i) == 0 && TIFFGetStrileByteCount(tif, i) == 0;
  }
  TIFFClose(tif);
  return absent;
}

// gdallocationinfo's samples at each point (which must lie inside the image).
std::vector<std::vector<int>> gdal_samples(const TempDir& dir, const std::string& tif,
                                           const std::vector<Point>& pts, int bands) {
  const std::string in = dir.file("where.txt");
  {
    std::ofstream f(in);
    char buf[80];
    for (const Point& p : pts) {
      std::snprintf(buf, sizeof buf, "%.4f %.4f\n", p.x, p.y);
      f << buf;
    }
  }
  std::string out;
  EXPECT_EQ(test::run_command("gdallocationinfo -valonly -geoloc " + tif + " < " + in, &out), 0);
  std::istringstream lines(out);
  std::vector<std::vector<int>> samples;
  for (size_t i = 0; i < pts.size(); ++i) {
    std::vector<int> s;
    for (int b = 0; b < bands; ++b) {
      std::string line;
      std::getline(lines, line);
      s.push_back(std::atoi(line.c_str()));
    }
    samples.push_back(s);
  }
  return samples;
}

uint64_t count_in(const std::string& report, const std::string& label) {
  const size_t at = report.find("\n  " + label);
  return at == std::string::npos ? 0 : std::stoull(report.substr(at + 3 + 16));
}

// Every point's colour is the one GDAL reads under it, times 256 (within 2 for JPEG); a point
// outside the image, over a transparent pixel or over black keeps its colour; the report
// counts what happened. 40,000 points on 8 workers.
TEST(Colorize, EveryColourIsTheOneGdalReadsThere) {
  FERLO_REQUIRE_TOOL("gdal_translate");
  FERLO_REQUIRE_TOOL("gdallocationinfo");
  TempDir dir;
  Workers workers(8);
  const std::string cloud = dir.file("cloud.las");
  write_cloud(cloud, {});
  const std::vector<Point> before = points_of(cloud);
  struct Case {
    const char* name;
    uint16_t bands;
    bool bright;
    const char* options;
    int tolerance;
    bool hole = false;
  } cases[] = {
      {"uncompressed strips", 3, false, "-co BLOCKYSIZE=16", 0},
      {"tiled deflate", 3, false,
       "-co TILED=YES -co COMPRESS=DEFLATE -co BLOCKXSIZE=64 "
       "-co BLOCKYSIZE=32",
       0},
      {"LZW", 3, false, "-co COMPRESS=LZW -co PREDICTOR=2", 0},
      {"JPEG", 3, true, "-co COMPRESS=JPEG -co PHOTOMETRIC=YCBCR -co JPEG_QUALITY=90", 2},
      {"RGBA with transparent areas", 4, false,
       "-co TILED=YES -co COMPRESS=DEFLATE -co BLOCKXSIZE=32 -co BLOCKYSIZE=32", 0},
      // Tied to pixel centres: GDAL moves the tiepoint half a pixel, the pixels stay put.
      {"PixelIsPoint", 3, false, "-mo AREA_OR_POINT=Point -co BLOCKYSIZE=16", 0},
      {"PixelIsPoint tiled RGBA", 4, false,
       "-mo AREA_OR_POINT=Point -co TILED=YES -co BLOCKXSIZE=64 -co BLOCKYSIZE=32", 0},
      // Tiles and strips that hold nothing are left out of the file.
      {"sparse tiles", 3, false,
       "-co TILED=YES -co SPARSE_OK=TRUE -co BLOCKXSIZE=64 -co BLOCKYSIZE=32", 0, true},
      {"sparse RGBA strips", 4, false, "-co SPARSE_OK=TRUE -co BLOCKYSIZE=16", 0, true},
      {"sparse planar deflate tiles", 3, false,
       "-co TILED=YES -co SPARSE_OK=TRUE -co INTERLEAVE=BAND -co COMPRESS=DEFLATE "
       "-co BLOCKXSIZE=64 -co BLOCKYSIZE=32",
       0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string base = dir.file(std::string("base-") + c.name + ".tif");
    test::write_tiff(base, mosaic(c.bands, c.bright, c.hole));
    const std::string tif = dir.file(std::string(c.name) + ".tif");
    ASSERT_EQ(test::run_command("gdal_translate -q " + std::string(c.options) + " '" + base +
                                "' '" + tif + "'"),
              0);
    if (c.hole) {
      EXPECT_GE(absent_chunks(tif), 4u);
    }
    auto image = load_orthomosaic(tif, UINT64_MAX);
    ASSERT_TRUE(image.ok()) << image.error();
    const std::string out = dir.file(std::string(c.name) + ".laz");
    auto report = colorize_file(cloud, out, *image);
    ASSERT_TRUE(report.ok()) << report.error();
    const std::vector<Point> after = points_of(out);
    ASSERT_EQ(after.size(), before.size());
    std::vector<Point> in_image;
    std::vector<size_t> index;
    uint64_t outside = 0;
    for (size_t i = 0; i < before.size(); ++i) {
      if (inside(before[i])) {
        in_image.push_back(before[i]);
        index.push_back(i);
      } else {
        ++outside;
        EXPECT_EQ(after[i].rgb, before[i].rgb) << i;
      }
    }
    const auto gdal = gdal_samples(dir, "'" + tif + "'", in_image, c.bands);
    uint64_t coloured = 0, blank = 0, wrong = 0;
    for (size_t k = 0; k < in_image.size(); ++k) {
      const std::vector<int>& g = gdal[k];
      const Point& was = before[index[k]];
      const Point& now = after[index[k]];
      const bool transparent = c.bands == 4 && g[3] == 0;
      // JPEG never leaves a pixel black here; elsewhere black is exactly 0, 0, 0.
      if (transparent || (g[0] == 0 && g[1] == 0 && g[2] == 0)) {
        ++blank;
        wrong += now.rgb != was.rgb ? 1 : 0;
        continue;
      }
      ++coloured;
      for (int b = 0; b < 3; ++b) {
        wrong += (now.rgb[b] & 0xFF) != 0 || std::abs((now.rgb[b] >> 8) - g[b]) > c.tolerance;
      }
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_GT(outside, 1000u);
    EXPECT_GT(coloured, 10000u);
    if (!c.bright) {
      EXPECT_GT(blank, 1000u);
    }
    EXPECT_EQ(count_in(*report, "coloured"), coloured);
    EXPECT_EQ(count_in(*report, "no imagery"), blank);
    EXPECT_EQ(count_in(*report, "outside ortho"), outside);
  }
}

// More than one batch into LAZ: the same bytes with one worker as with eight.
TEST(Colorize, OneWorkerWritesWhatEightWrite) {
  TempDir dir;
  const std::string cloud = dir.file("cloud.las"), tif = dir.file("m.tif");
  write_cloud(cloud, {.points = 1'100'000, .format = 7});
  test::write_tiff(tif, mosaic(4, false));
  std::vector<std::string> hashes;
  for (const unsigned n : {1u, 8u}) {
    Workers workers(n);
    auto image = load_orthomosaic(tif, UINT64_MAX);
    ASSERT_TRUE(image.ok()) << image.error();
    const std::string out = dir.file("out" + std::to_string(n) + ".laz");
    auto r = colorize_file(cloud, out, *image);
    ASSERT_TRUE(r.ok()) << r.error();
    // Two empty files would agree too: each output must decode to every point.
    EXPECT_EQ(test::read_all_records(out).size(),
              1'100'000u * read_las_header(cloud)->record_length)
        << n << " workers";
    hashes.push_back(test::sha256_hex(test::read_file_bytes(out)));
  }
  EXPECT_EQ(hashes[0], hashes[1]);
}

// A 2 x 1 image of (200, 100, 50) and (1, 2, 3): the colour goes into the three 16-bit fields
// of every colour-capable format (200 as 51200), nothing else changes; a point exactly on the
// west edge takes column 0, one exactly on the east edge is outside.
TEST(Colorize, TheColourFieldOfEveryFormatAndTheEdges) {
  TempDir dir;
  TiffSpec s = test::rgb_tiff(2, 1, 1, 1000, 2000, 0);
  s.data = {200, 100, 50, 1, 2, 3};
  const std::string tif = dir.file("two.tif");
  test::write_tiff(tif, s);
  auto image = load_orthomosaic(tif, UINT64_MAX);
  ASSERT_TRUE(image.ok()) << image.error();
  for (const uint8_t format : {2, 3, 5, 7, 8, 10}) {
    SCOPED_TRACE(int(format));
    test::SynthSpec spec{.point_format = format, .version_minor = 4, .points = 3};
    LasHeader h = test::synth_header(spec);
    h.transforms = {0.01, 1000, 0.01, 2000, 0.01, 0};
    std::vector<uint8_t> rec = test::synth_records(spec, 0, 3);
    const int32_t xs[3] = {0, 150, 200};  // west edge, the second pixel, east edge
    for (int i = 0; i < 3; ++i) {
      write_i32(&rec[i * h.record_length], xs[i]);
      write_i32(&rec[i * h.record_length + 4], -50);
    }
    const std::string stem = dir.file(ferlo::format("f{}", format));
    const std::string in = stem + ".las", out = stem + "-out.las";
    {
      auto w = PointWriter::create(in, h);
      ASSERT_TRUE(w.ok()) << w.error();
      ASSERT_TRUE(w->write_records(rec.data(), 3).ok());
      ASSERT_TRUE(w->close().ok());
    }
    auto r = colorize_file(in, out, *image);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_NE(r->find("  coloured        2 (66.7%)\n  outside ortho   1 (33.3%) - colour kept\n"
                      "  heights         untouched\n"),
              std::string::npos)
        << *r;
    const std::vector<uint8_t> got = test::read_all_records(out);
    const int at = layout_for_format(format).rgb;
    std::vector<uint8_t> want = rec;
    const uint16_t colours[2][3] = {{51200, 25600, 12800}, {256, 512, 768}};
    for (int i = 0; i < 2; ++i) std::memcpy(&want[i * h.record_length + at], colours[i], 6);
    EXPECT_EQ(got, want);
  }
}

// The refusals and failures of the pass, before and after its output was created: none
// leaves an output.
TEST(Colorize, FailuresLeaveNoOutput) {
  TempDir dir;
  const std::string tif = dir.file("m.tif"), clear = dir.file("clear.tif");
  test::write_tiff(tif, mosaic(3, false));
  TiffSpec transparent = mosaic(4, false);
  for (size_t i = 3; i < transparent.data.size(); i += 4) transparent.data[i] = 0;
  test::write_tiff(clear, transparent);
  auto image = load_orthomosaic(tif, UINT64_MAX);
  auto clear_image = load_orthomosaic(clear, UINT64_MAX);
  ASSERT_TRUE(image.ok() && clear_image.ok());
  const std::string cloud = dir.file("cloud.las"), no_colour = dir.file("pf1.las");
  write_cloud(cloud, {.points = 5000});
  write_cloud(no_colour, {.points = 100, .format = 1});
  // Entirely east of the image, and one whose west edge touches the image's east edge.
  const std::string east = dir.file("east.las"), touching = dir.file("touching.las");
  {
    test::SynthSpec spec{.point_format = 3, .points = 2};
    LasHeader h = test::synth_header(spec);
    h.transforms = {0.001, kOriginX, 0.001, kOriginY, 0.001, 0};
    for (const auto& [path, x0] : {std::pair{east, 31000}, std::pair{touching, 30000}}) {
      std::vector<uint8_t> rec = test::synth_records(spec, 0, 2);
      for (int i = 0; i < 2; ++i) {
        write_i32(&rec[i * h.record_length], x0 + 1000 * i);
        write_i32(&rec[i * h.record_length + 4], -5000 - 1000 * i);
      }
      auto w = PointWriter::create(path, h);
      ASSERT_TRUE(w.ok());
      ASSERT_TRUE(w->write_records(rec.data(), 2).ok());
      ASSERT_TRUE(w->close().ok());
    }
  }
  const std::string no_colour_hit =
      "no point received a colour. The cloud overlaps the orthomosaic's extent but every sample "
      "was blank -- check that the imagery actually covers this area.";
  struct Case {
    const char* what;
    std::string input;
    const OrthoImage* image;
    std::string text;  // the whole error, or its first line
  } cases[] = {
      {"format without colour", no_colour, &*image,
       "point format 1 has no colour field, so there is nowhere to put the colour.\nConvert it "
       "to a colour-capable format first, e.g.\n  pdal translate " +
           no_colour + " " + dir.file("pf1-format7.las") +
           " --writers.las.minor_version=4 --writers.las.dataformat_id=7"},
      {"no overlap", east, &*image,
       "the cloud and the orthomosaic do not overlap at all.\ncloud  X 742031.0 .. 742032.0   Y "
       "1611994.0 .. 1611995.0\northo  X 742000.0 .. 742030.0   Y 1611980.0 .. 1612000.0\nThey "
       "are probably in different coordinate systems; this command does not reproject. Run "
       "`ferlo reproject` first."},
      // Touching counts as meeting; but the point on the east edge is outside.
      {"touching the east edge", touching, &*image, no_colour_hit},
      {"transparent everywhere", cloud, &*clear_image, no_colour_hit},
      {"the input as output", cloud, &*image,
       "refusing to overwrite a file that already exists:\n  " + cloud},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out =
        std::string(c.what) == "the input as output" ? cloud : dir.file("o.laz");
    const std::vector<uint8_t> input_bytes = test::read_file_bytes(c.input);
    auto r = colorize_file(c.input, out, *c.image);
    ASSERT_FALSE(r.ok()) << *r;
    EXPECT_EQ(r.error(), c.text);
    EXPECT_FALSE(path_exists(dir.file("o.laz")));
    EXPECT_EQ(test::read_file_bytes(c.input), input_bytes);
  }
}

}  // namespace
}  // namespace ferlo
