// Geoid grids: the three readers against PROJ's vgridshift (cct) on the same nodes, the
// lookup's edges, void nodes, cropping and the GeoTIFF written back, and refusals of bad files.
#include "geoid/geoid.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "base/files.hpp"
#include "support/grid_fixture.hpp"
#include "tiff/tiff_file.hpp"

namespace ferlo {
namespace {

using test::GridSpec;
using test::TempDir;

GeoidGrid open_ok(const std::string& path, double sign = 1) {
  auto g = open_geoid_grid(path, sign);
  EXPECT_TRUE(g.ok()) << g.error();
  return g.ok() ? std::move(*g) : GeoidGrid{};
}

std::string open_error(const std::string& path) {
  auto g = open_geoid_grid(path, 1);
  EXPECT_FALSE(g.ok()) << path;
  return g.ok() ? std::string() : g.error();
}

// Random points inside the grid, then the corners, the last row and the last column.
std::vector<std::pair<double, double>> probe_points(const GridSpec& g, size_t n, uint64_t seed) {
  std::vector<std::pair<double, double>> p;
  for (size_t i = 0; i < n; ++i) {
    const double u = double(test::mix64(seed * 1000 + 2 * i) >> 11) / double(1ull << 53);
    const double v = double(test::mix64(seed * 1000 + 2 * i + 1) >> 11) / double(1ull << 53);
    p.emplace_back(g.lon0 + u * (g.east() - g.lon0), g.lat0 + v * (g.north() - g.lat0));
  }
  for (double lon : {g.lon0, g.east()}) {
    for (double lat : {g.lat0, g.north()}) p.emplace_back(lon, lat);
  }
  p.emplace_back(g.east(), (g.lat0 + g.north()) / 2 + 0.01 * g.dlat);
  p.emplace_back((g.lon0 + g.east()) / 2 + 0.01 * g.dlon, g.north());
  return p;
}

// Whether one of the four nodes around the point has no value.
bool cell_has_void(const GeoidGrid& g, double lon, double lat) {
  const double fx = (lon - g.lon0) / g.dlon, fy = (lat - g.lat0) / g.dlat;
  if (!(fx >= 0 && fy >= 0 && fx <= double(g.cols - 1) && fy <= double(g.rows - 1))) return false;
  const uint64_t c = std::min<uint64_t>(uint64_t(fx), g.cols - 2);
  const uint64_t r = std::min<uint64_t>(uint64_t(fy), g.rows - 2);
  for (uint64_t i :
       {r * g.cols + c, r * g.cols + c + 1, (r + 1) * g.cols + c, (r + 1) * g.cols + c + 1}) {
    if (std::isnan(g.values[i])) return true;
  }
  return false;
}

// Every point's N from our grid equals PROJ's within a micrometre, and both agree on where
// there is none. Where a node of the cell is void we give none, while PROJ spreads the
// weights over the other nodes.
void expect_matches_proj(const TempDir& dir, const GeoidGrid& ours, const std::string& proj_grid,
                         const std::vector<std::pair<double, double>>& points) {
  const std::vector<double> ref = test::cct_geoid_n(dir, proj_grid, points);
  ASSERT_EQ(ref.size(), points.size());
  size_t valued = 0;
  for (size_t i = 0; i < points.size(); ++i) {
    const auto [lon, lat] = points[i];
    const std::optional<double> n = geoid_n_at(ours, lon, lat);
    if (cell_has_void(ours, lon, lat)) {
      EXPECT_FALSE(n) << "a void node lies next to " << lon << ", " << lat;
      continue;
    }
    if (!std::isfinite(ref[i])) {
      // PROJ works in radians: a point exactly on the western or southern edge may come back
      // from degrees a hair outside. The edges are checked against the nodes elsewhere.
      const bool on_edge = std::fabs(lon - ours.lon0) < 1e-9 || std::fabs(lat - ours.lat0) < 1e-9 ||
                           std::fabs(lon - ours.lon_east()) < 1e-9 ||
                           std::fabs(lat - ours.lat_north()) < 1e-9;
      if (!on_edge) {
        EXPECT_FALSE(n) << "PROJ has no N at " << lon << ", " << lat << "; we have " << *n;
      }
      continue;
    }
    ASSERT_TRUE(n) << "no N at " << lon << ", " << lat << "; PROJ has " << ref[i];
    EXPECT_NEAR(*n, ref[i], 1e-6) << lon << ", " << lat;
    ++valued;
  }
  EXPECT_GT(valued, points.size() / 2);
}

GridSpec reference_grid() {
  GridSpec g;
  g.lat0 = 12.5;
  g.lon0 = 99.75;
  g.dlat = 0.0625;  // spacings that binary fractions hold exactly
  g.dlon = 0.03125;
  g.rows = 37;
  g.cols = 45;
  test::smooth_values(g);
  return g;
}

TEST(GeoidGrid, GtxInBothByteOrdersAndGgfMatchProj) {
  FERLO_REQUIRE_TOOL("cct");
  TempDir dir;
  const GridSpec spec = reference_grid();
  const std::string be = test::write_gtx(dir, "ref.gtx", spec, true);
  const std::string le = test::write_gtx(dir, "ref_le.GTX", spec, false);
  const std::string ggf = dir.file("ref.ggf");
  test::write_file_bytes(ggf, test::ggf_bytes(spec));
  const auto points = probe_points(spec, 400, 1);
  for (const std::string& p : {be, le, ggf}) {
    SCOPED_TRACE(p);
    const GeoidGrid g = open_ok(p);
    EXPECT_EQ(g.rows, 37u);
    EXPECT_EQ(g.cols, 45u);
    EXPECT_EQ(g.lat0, spec.lat0);
    EXPECT_EQ(g.lon0, spec.lon0);
    EXPECT_EQ(g.values, spec.values);
    // PROJ reads GTX big-endian only: the reference is always the big-endian file.
    expect_matches_proj(dir, g, be, points);
  }
}

// The GeoTIFF reader over what GDAL writes in several compressions and layouts, against PROJ
// reading the same grid: GDAL's files are pixel-is-area unless told otherwise.
TEST(GeoidGrid, GeoTiffsOfEveryLayoutMatchProj) {
  FERLO_REQUIRE_TOOL("cct");
  FERLO_REQUIRE_TOOL("gdal_translate");
  TempDir dir;
  GridSpec spec = reference_grid();
  const std::string gtx = test::write_gtx(dir, "ref.gtx", spec);
  const auto points = probe_points(spec, 300, 2);
  const std::vector<std::pair<std::string, std::string>> layouts = {
      {"plain", "-co COMPRESS=NONE"},
      {"lzw_strips", "-co COMPRESS=LZW -co PREDICTOR=3 -co BLOCKYSIZE=5"},
      {"deflate_tiles", "-co COMPRESS=DEFLATE -co TILED=YES -co BLOCKXSIZE=16 -co BLOCKYSIZE=16"},
      {"packbits_rows", "-co COMPRESS=PACKBITS -co BLOCKYSIZE=1"},
      {"float64", "-ot Float64 -co COMPRESS=DEFLATE -co PREDICTOR=3"},
      {"point", "-mo AREA_OR_POINT=Point -co COMPRESS=LZW"},
      {"two_bands_pixel", "-b 1 -b 1 -co INTERLEAVE=PIXEL -co COMPRESS=DEFLATE"},
      {"two_bands_planar", "-b 1 -b 1 -co INTERLEAVE=BAND -co COMPRESS=LZW"},
      {"planar_tiles",
       "-b 1 -b 1 -co INTERLEAVE=BAND -co TILED=YES -co BLOCKXSIZE=16 -co BLOCKYSIZE=32"},
      {"bigtiff", "-co BIGTIFF=YES -co COMPRESS=DEFLATE"},
  };
  for (const auto& [name, options] : layouts) {
    SCOPED_TRACE(name);
    const std::string tif = dir.file(name + ".tif");
    ASSERT_EQ(test::run_command("gdal_translate -q " + options + " " + gtx + " " + tif), 0);
    const GeoidGrid g = open_ok(tif);
    EXPECT_EQ(g.rows, 37u);
    EXPECT_EQ(g.cols, 45u);
    EXPECT_NEAR(g.lat0, spec.lat0, 1e-9);
    EXPECT_NEAR(g.lon0, spec.lon0, 1e-9);
    EXPECT_NEAR(g.dlat, spec.dlat, 1e-12);
    EXPECT_NEAR(g.dlon, spec.dlon, 1e-12);
    EXPECT_EQ(g.values, spec.values);
    expect_matches_proj(dir, g, tif, points);
  }
}

// The real EGM96 grid PROJ installs: a large real input, global, with a seam at 180 degrees.
TEST(GeoidGrid, RealEgm96MatchesProjEverywhere) {
  FERLO_REQUIRE_TOOL("cct");
  FERLO_REQUIRE_TOOL("projinfo");
  const std::string egm = test::proj_egm96_path();
  if (egm.empty()) {
    if (std::getenv("CI") != nullptr) FAIL() << "egm96_15.gtx is missing (proj-data)";
    GTEST_SKIP() << "egm96_15.gtx is missing";
  }
  TempDir dir;
  const GeoidGrid g = open_ok(egm);
  EXPECT_EQ(g.rows, 721u);
  EXPECT_EQ(g.cols, 1440u);
  std::vector<std::pair<double, double>> points;
  for (size_t i = 0; i < 3000; ++i) {
    const double u = double(test::mix64(2 * i) >> 11) / double(1ull << 53);
    const double v = double(test::mix64(2 * i + 1) >> 11) / double(1ull << 53);
    points.emplace_back(-180 + 360 * u, -90 + 180 * v);
  }
  // Across the seam between the last column (179.75) and the first (-180), and beyond.
  for (double lon : {179.8, 179.99, 180.0, -180.0, -179.9, 359.5, -359.5, 540.25}) {
    points.emplace_back(lon, 13.7);
  }
  expect_matches_proj(dir, g, egm, points);
}

TEST(GeoidGrid, ReaderIsChosenByTheExtensionInAnyCase) {
  TempDir dir;
  const std::vector<uint8_t> gtx = test::gtx_bytes(reference_grid());
  for (const std::string name : {"Grid.GTX", "grid.Gtx"}) {
    test::write_file_bytes(dir.file(name), gtx);
    EXPECT_EQ(open_ok(dir.file(name)).rows, 37u);
  }
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"grid.gtx.bak", "is a .bak grid; \n"},
      {"grid", "is a . grid; \n"},
      {".gtx", "is a . grid; \n"},
      {"grid.BIN", "is a .bin grid; \n"}};
  for (const auto& [name, text] : refused) {
    test::write_file_bytes(dir.file(name), gtx);
    const std::string e = open_error(dir.file(name));
    EXPECT_EQ(e.rfind(dir.file(name) + " " + text, 0), 0u) << e;
    EXPECT_NE(e.find("gdal_translate"), std::string::npos) << e;
    std::string quoted = dir.file(name);
    quoted.insert(quoted.begin(), '"');
    quoted.append("\" geoid.tif");
    EXPECT_NE(e.find(quoted), std::string::npos) << e;
  }
  // A missing file names itself; nothing is opened for a refused extension.
  EXPECT_NE(open_error(dir.file("none.gtx")).find(dir.file("none.gtx") + ": "), std::string::npos);
  EXPECT_NE(open_error(dir.file("none.tif")).find(dir.file("none.tif") + ": "), std::string::npos);
  EXPECT_EQ(open_geoid_grid(dir.file("Grid.GTX"), std::nan("")).error(),
            "the geoid sign must be a finite number, not NaN");
}

TEST(GeoidGrid, GtxByteOrderAndSize) {
  TempDir dir;
  GridSpec g = reference_grid();
  // Exactly 40 + 4 x rows x cols bytes is whole; one byte less is short.
  std::vector<uint8_t> bytes = test::gtx_bytes(g);
  ASSERT_EQ(bytes.size(), 40u + 4 * 37 * 45);
  EXPECT_TRUE(read_gtx_grid("g.gtx", bytes, 1).ok());
  bytes.pop_back();
  EXPECT_EQ(read_gtx_grid("g.gtx", bytes, 1).error(),
            "g.gtx declares 37x45 values but holds only 6659 bytes of data");
  // Trailing bytes are ignored.
  bytes = test::gtx_bytes(g);
  bytes.resize(bytes.size() + 11, 0x55);
  EXPECT_EQ(read_gtx_grid("g.gtx", bytes, 1)->values, g.values);
  // A header that reads plausibly both ways is big-endian: rows 00 00 00 02 and cols
  // 02 00 00 00 are 2 x 33554432 read big-endian, 33554432 x 2 read little-endian.
  std::vector<uint8_t> both(40, 0);
  const uint8_t one[8] = {0x3F, 0xF0, 0, 0, 0, 0, 0xF0, 0x3F};  // ~1 in either order
  std::memcpy(both.data() + 16, one, 8);
  std::memcpy(both.data() + 24, one, 8);
  both[35] = 2;
  both[36] = 2;
  EXPECT_EQ(read_gtx_grid("b.gtx", both, 1).error(),
            "b.gtx declares 2x33554432 values but holds only 0 bytes of data");
}

// Bad headers: each refused with its text, naming the file, before any node memory is taken.
TEST(GeoidGrid, BadGtxAndGgfHeadersAreRefused) {
  auto gtx_with = [](auto edit) {
    GridSpec g = reference_grid();
    edit(g);
    return test::gtx_bytes(g);
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::string unreadable = "x.gtx does not have a readable GTX header in either byte order";
  const std::vector<std::pair<std::vector<uint8_t>, std::string>> gtx_cases = {
      {std::vector<uint8_t>(39, 0), "x.gtx is too short to be a GTX file"},
      {gtx_with([&](GridSpec& g) { g.lat0 = nan; }), unreadable},
      {gtx_with([](GridSpec& g) { g.lat0 = 90.5; }), unreadable},
      {gtx_with([](GridSpec& g) { g.lon0 = -361; }), unreadable},
      {gtx_with([](GridSpec& g) { g.dlat = 0; }), unreadable},
      {gtx_with([](GridSpec& g) { g.dlon = -0.25; }), unreadable},
      {gtx_with([](GridSpec& g) { g.dlon = 10.5; }), unreadable},
      {gtx_with([&](GridSpec& g) { g.dlat = std::numeric_limits<double>::infinity(); }),
       unreadable},
      {gtx_with([](GridSpec& g) { g.rows = 1; }), unreadable},
      {gtx_with([](GridSpec& g) { g.cols = -45; }), unreadable},
      // 25,000 x 20,000 is 500,000,000 nodes: one too many.
      {gtx_with([](GridSpec& g) {
         g.rows = 25000;
         g.cols = 20000;
       }),
       unreadable},
      {gtx_with([](GridSpec& g) {
         g.rows = 22000;
         g.cols = 22000;
       }),
       "x.gtx declares 22000x22000 values but holds only 6660 bytes of data"},
  };
  for (const auto& [bytes, text] : gtx_cases) {
    SCOPED_TRACE(text);
    auto r = read_gtx_grid("x.gtx", bytes, 1);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), text);
  }

  auto ggf_with = [](auto edit) {
    GridSpec g = reference_grid();
    std::vector<uint8_t> b = test::ggf_bytes(g);
    edit(b);
    return b;
  };
  auto set_f64 = [](std::vector<uint8_t>& b, size_t at, double v) { std::memcpy(&b[at], &v, 8); };
  auto set_i32 = [](std::vector<uint8_t>& b, size_t at, int32_t v) { std::memcpy(&b[at], &v, 4); };
  const std::vector<std::pair<std::vector<uint8_t>, std::string>> ggf_cases = {
      {std::vector<uint8_t>(103, 0), "x.ggf is too short to be a GGF file"},
      {ggf_with([](std::vector<uint8_t>& b) { b[5] = 'X'; }),
       "x.ggf does not carry the \"TNL GRID FILE\" marker of a Trimble grid"},
      {ggf_with([&](std::vector<uint8_t>& b) { set_f64(b, 80, -0.0625); }),
       "x.ggf: the GGF header describes lat 12.5 .. 14.75, lon 99.75 .. 101.125, -0.0625 x "
       "0.03125, 37 x 45, which is not a grid on Earth"},
      {ggf_with([&](std::vector<uint8_t>& b) { set_f64(b, 48, nan); }),
       "x.ggf: the GGF header describes lat NaN .. 14.75, lon 99.75 .. 101.125, 0.0625 x 0.03125, "
       "37 x 45, which is not a grid on Earth"},
      {ggf_with([&](std::vector<uint8_t>& b) { set_i32(b, 100, 1); }),
       "x.ggf: the GGF header describes lat 12.5 .. 14.75, lon 99.75 .. 101.125, 0.0625 x "
       "0.03125, 37 x 1, which is not a grid on Earth"},
      // The stated extent gives one row more than the row count.
      {ggf_with([&](std::vector<uint8_t>& b) { set_f64(b, 56, 14.8125); }),
       "x.ggf: the header declares 37 x 45 nodes, but its extent and spacing come to 38 x 45"},
      {ggf_with([&](std::vector<uint8_t>& b) { set_f64(b, 72, nan); }),
       "x.ggf: the header declares 37 x 45 nodes, but its extent and spacing come to 37 x 1"},
      {ggf_with([&](std::vector<uint8_t>& b) { b.resize(104 + 4 * 37 * 45 - 1); }),
       "x.ggf declares more nodes than it has room for"},
      {ggf_with([&](std::vector<uint8_t>& b) {
         set_i32(b, 96, 370);
         set_f64(b, 56, 12.5 + 369 * 0.0625);
       }),
       "x.ggf declares 370x45 nodes but is only 6792 bytes"},
  };
  for (const auto& [bytes, text] : ggf_cases) {
    SCOPED_TRACE(text);
    auto r = read_ggf_grid("x.ggf", bytes, 1);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), text);
  }
  // The nodes are the last bytes of the file, however long the part in between.
  GridSpec g = reference_grid();
  EXPECT_EQ(read_ggf_grid("x.ggf", test::ggf_bytes(g, 0), 1)->values, g.values);
  EXPECT_EQ(read_ggf_grid("x.ggf", test::ggf_bytes(g, 5000), 1)->values, g.values);
}

// Every prefix of a valid file, and bytes flipped at random: a refusal or a grid, never a read
// outside the bytes (the sanitizer build checks that) and never a node count the bytes cannot
// hold.
TEST(GeoidGrid, TruncatedAndMangledFilesNeverReadOutOfBounds) {
  TempDir dir;
  GridSpec g = reference_grid();
  g.rows = 6;
  g.cols = 5;
  g.values.clear();
  const std::vector<uint8_t> gtx = test::gtx_bytes(g), ggf = test::ggf_bytes(g);
  FERLO_REQUIRE_TOOL("gdal_translate");
  const std::string src = test::write_gtx(dir, "s.gtx", g);
  std::vector<std::vector<uint8_t>> tiffs;
  for (const std::string opts : {"-co COMPRESS=NONE", "-co COMPRESS=DEFLATE -co TILED=YES",
                                 "-co COMPRESS=LZW -co PREDICTOR=3"}) {
    const std::string tif = dir.file("s" + std::to_string(tiffs.size()) + ".tif");
    ASSERT_EQ(test::run_command("gdal_translate -q " + opts + " " + src + " " + tif), 0);
    tiffs.push_back(test::read_file_bytes(tif));
  }
  auto read_any = [](int kind, const std::vector<uint8_t>& b) -> Result<GeoidGrid> {
    if (kind == 0) return read_gtx_grid("f", b, 1);
    if (kind == 1) return read_ggf_grid("f", b, 1);
    auto t = TiffReader::open_memory(b.data(), b.size());
    if (!t) return make_error(t.error());
    return read_geotiff_grid("f", *t, 1);
  };
  auto check = [&](int kind, const std::vector<uint8_t>& b) {
    auto r = read_any(kind, b);
    if (r.ok()) {
      EXPECT_EQ(r->values.size(), r->rows * r->cols);
      EXPECT_LE(r->values.size() * 4, b.size() * 4096);
    } else {
      EXPECT_FALSE(r.error().empty());
    }
  };
  std::vector<std::pair<int, std::vector<uint8_t>>> files = {{0, gtx}, {1, ggf}};
  for (const auto& t : tiffs) files.emplace_back(2, t);
  for (const auto& [kind, bytes] : files) {
    for (size_t n = 0; n < bytes.size(); ++n) {
      check(kind, std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(n)));
    }
    for (uint64_t i = 0; i < 3000; ++i) {
      std::vector<uint8_t> b = bytes;
      const uint64_t r = test::mix64(i * 7 + uint64_t(kind));
      for (int k = 0; k < 1 + int(r % 4); ++k) {
        b[(r >> (8 + 12 * k)) % b.size()] ^= static_cast<uint8_t>(1 + (r >> (40 + k)) % 255);
      }
      check(kind, b);
    }
  }
}

TEST(GeoidGrid, LookupEdges) {
  // lon0 = 0 with 1441 columns of 0.25 degrees: -170 is looked up at 190.
  GridSpec wide;
  wide.lat0 = -10;
  wide.lon0 = 0;
  wide.rows = 3;
  wide.cols = 1441;
  test::smooth_values(wide);
  const GeoidGrid w = *read_gtx_grid("w.gtx", test::gtx_bytes(wide), 1);
  ASSERT_TRUE(geoid_n_at(w, 190, -9.9));
  EXPECT_EQ(geoid_n_at(w, -170, -9.9), geoid_n_at(w, 190, -9.9));
  EXPECT_EQ(geoid_n_at(w, -0.5, -9.9), geoid_n_at(w, 359.5, -9.9));
  EXPECT_FALSE(geoid_n_at(w, 5, -10.0001));
  EXPECT_FALSE(geoid_n_at(w, 5, -9.4999));
  EXPECT_TRUE(geoid_n_at(w, 360.01, -9.9));  // beyond the eastern column: 0.01

  // 97 to 106 degrees: the eastern column is inside, a little beyond it is not.
  GridSpec g;
  g.lat0 = 5;
  g.lon0 = 97;
  g.dlat = 0.5;
  g.dlon = 0.5;
  g.rows = 33;
  g.cols = 19;
  test::smooth_values(g);
  const GeoidGrid grid = *read_gtx_grid("g.gtx", test::gtx_bytes(g), -1);
  ASSERT_TRUE(geoid_n_at(grid, 106, 13.3));
  const double ty = (13.3 - 13.0) / 0.5;
  const double east = g.at(16, 18) + ty * (g.at(17, 18) - g.at(16, 18));
  EXPECT_NEAR(*geoid_n_at(grid, 106, 13.3), -east, 1e-12);
  EXPECT_FALSE(geoid_n_at(grid, 106.0001, 13.3));
  EXPECT_FALSE(geoid_n_at(grid, 100, 21.0001));
  EXPECT_FALSE(geoid_n_at(grid, std::nan(""), 13));
  EXPECT_FALSE(geoid_n_at(grid, 100, std::numeric_limits<double>::infinity()));
  // At a node, that node's value times the sign exactly, the north-east corner included.
  for (int r : {0, 7, 31, 32}) {
    for (int c : {0, 4, 17, 18}) {
      const auto n = geoid_n_at(grid, 97 + 0.5 * c, 5 + 0.5 * r);
      ASSERT_TRUE(n);
      EXPECT_EQ(*n, -double(g.at(r, c))) << r << " " << c;
    }
  }
}

// Void nodes (GTX's -88.8888, NaN, a GeoTIFF's declared no-data value) give no N wherever
// they would enter the interpolation; PROJ agrees on where there is none.
TEST(GeoidGrid, VoidNodesGiveNoN) {
  FERLO_REQUIRE_TOOL("cct");
  FERLO_REQUIRE_TOOL("gdal_translate");
  TempDir dir;
  GridSpec g = reference_grid();
  g.at(10, 20) = -88.8888f;
  g.at(25, 5) = std::numeric_limits<float>::quiet_NaN();
  g.at(36, 44) = -88.8888f;  // the north-east corner
  const std::string gtx = test::write_gtx(dir, "void.gtx", g);
  const GeoidGrid ours = open_ok(gtx);
  auto at = [&](double r, double c) {
    return std::make_pair(g.lon0 + c * g.dlon, g.lat0 + r * g.dlat);
  };
  // The four cells around each void node, and cells away from them.
  std::vector<std::pair<double, double>> points;
  for (double dr : {-0.5, 0.5}) {
    for (double dc : {-0.5, 0.5}) {
      points.push_back(at(10 + dr, 20 + dc));
      EXPECT_FALSE(geoid_n_at(ours, at(10 + dr, 20 + dc).first, at(10 + dr, 20 + dc).second));
      EXPECT_FALSE(geoid_n_at(ours, at(25 + dr, 5 + dc).first, at(25 + dr, 5 + dc).second));
    }
  }
  EXPECT_FALSE(geoid_n_at(ours, at(35.5, 43.5).first, at(35.5, 43.5).second));
  EXPECT_TRUE(geoid_covers(ours, at(35.5, 43.5).first, at(35.5, 43.5).second));
  EXPECT_TRUE(geoid_n_at(ours, at(12.5, 20.5).first, at(12.5, 20.5).second));
  // A point on a valued node next to a void one still has that node's value.
  EXPECT_EQ(geoid_n_at(ours, at(10, 21).first, at(10, 21).second), double(g.at(10, 21)));
  for (const auto& p : probe_points(g, 300, 3)) points.push_back(p);
  expect_matches_proj(dir, ours, gtx, points);
  // The same grid as GeoTIFF, its void written as GDAL's no-data value.
  const std::string tif = dir.file("void.tif");
  ASSERT_EQ(test::run_command("gdal_translate -q -a_nodata -88.8888 " + gtx + " " + tif), 0);
  const GeoidGrid from_tif = open_ok(tif);
  EXPECT_TRUE(std::isnan(from_tif.values[10 * 45 + 20]));
  expect_matches_proj(dir, from_tif, gtx, points);
  // A 64-bit grid whose no-data value is not a float: compared before narrowing.
  test::TiffSpec s;
  s.width = 3;
  s.height = 2;
  s.bits = 64;
  std::vector<double> six = {1, 2, -9999.123456789, 4, 5, 6};
  s.data.resize(48);
  std::memcpy(s.data.data(), six.data(), 48);
  s.scale = {{0.5, 0.5, 0}};
  s.tie = {{0, 0, 0, 100, 14, 0}};
  s.raster_type = kRasterPixelIsPoint;
  s.nodata = "-9999.123456789";
  test::write_tiff(dir.file("nd64.tif"), s);
  const GeoidGrid nd = open_ok(dir.file("nd64.tif"));
  EXPECT_TRUE(std::isnan(nd.values[3 + 2]));  // image row 0 is the northern grid row
  EXPECT_EQ(nd.values[3 + 0], 1.0f);
}

TEST(GeoidGrid, GeoTiffRasterTypeSamplesAndRefusals) {
  TempDir dir;
  test::TiffSpec s;
  s.width = 4;
  s.height = 3;
  s.scale = {{0.01, 0.01, 0}};
  s.tie = {{0, 0, 0, 97, 21, 0}};
  s.raster_type = kRasterPixelIsArea;
  test::write_tiff(dir.file("area.tif"), s);
  const GeoidGrid area = open_ok(dir.file("area.tif"));
  EXPECT_NEAR(area.lon0, 97.005, 1e-12);
  EXPECT_NEAR(area.lat0, 21 - 0.005 - 2 * 0.01, 1e-12);
  s.raster_type = kRasterPixelIsPoint;
  test::write_tiff(dir.file("point.tif"), s);
  EXPECT_EQ(open_ok(dir.file("point.tif")).lon0, 97);
  s.raster_type.reset();  // no key directory: point
  test::write_tiff(dir.file("nokeys.tif"), s);
  EXPECT_EQ(open_ok(dir.file("nokeys.tif")).lon0, 97);

  // Integer samples name their type; other sample kinds are refused too.
  const std::vector<std::tuple<uint16_t, uint16_t, std::string>> types = {
      {16, SAMPLEFORMAT_UINT, "stores 16-bit unsigned samples, not floating point.\n"},
      {16, SAMPLEFORMAT_INT, "stores 16-bit signed samples, not floating point.\n"},
      {8, SAMPLEFORMAT_UINT, "stores 8-bit unsigned samples, not floating point.\n"},
      {32, SAMPLEFORMAT_INT, "stores 32-bit signed samples, not floating point.\n"},
      {16, SAMPLEFORMAT_IEEEFP, "stores 16-bit floating-point samples; this reads 32- and 64-bit"},
  };
  for (const auto& [bits, format, text] : types) {
    s.bits = bits;
    s.format = format;
    const std::string p =
        dir.file("t" + std::to_string(bits) + "_" + std::to_string(format) + ".tif");
    test::write_tiff(p, s);
    const std::string e = open_error(p);
    EXPECT_EQ(e.rfind(p + " " + text, 0), 0u) << e;
    EXPECT_NE(e.find("geoid.tif"), std::string::npos) << e;
  }
  s.bits = 32;
  s.format = SAMPLEFORMAT_IEEEFP;
  // A projected raster, and one without georeferencing.
  s.scale = {{1, 1, 0}};
  s.tie = {{0, 0, 0, 661000, 1521000, 0}};
  test::write_tiff(dir.file("utm.tif"), s);
  EXPECT_EQ(open_error(dir.file("utm.tif")),
            dir.file("utm.tif") +
                " is georeferenced at 661000.0, 1521000.0 with 1.0000 x 1.0000 pixels, which is "
                "not a lat/lon geoid grid.\nA vertical grid must be in degrees; this looks like a "
                "projected raster.");
  s.scale.reset();
  s.tie.reset();
  test::write_tiff(dir.file("bare.tif"), s);
  EXPECT_NE(open_error(dir.file("bare.tif")).find("no usable georeferencing found"),
            std::string::npos);
  // Not a TIFF at all.
  test::write_file_bytes(dir.file("text.tif"), {'h', 'e', 'l', 'l', 'o', '\n'});
  EXPECT_EQ(open_error(dir.file("text.tif")).rfind(dir.file("text.tif") + ": ", 0), 0u);
  // A header promising far more pixels than the file could hold is refused before the nodes
  // are taken.
  s.width = 20000;
  s.height = 20000;
  s.scale = {{0.001, 0.001, 0}};
  s.tie = {{0, 0, 0, 97, 21, 0}};
  s.rows_per_strip = 1;
  s.data.clear();
  const std::string big = dir.file("big.tif");
  {
    // Only the first strip is written: libtiff leaves the others empty.
    auto file = OutFile::create_new(big);
    ASSERT_TRUE(file.ok());
    auto w = TiffWriter::create(std::move(*file));
    TIFF* t = w->get();
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 20000);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 20000);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 32);
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, kModelPixelScaleTag, 3, s.scale->data());
    TIFFSetField(t, kModelTiepointTag, 6, s.tie->data());
    std::vector<float> row(20000, 1.0f);
    ASSERT_GT(TIFFWriteEncodedStrip(t, 0, row.data(), 80000), 0);
    ASSERT_TRUE(w->close().ok());
  }
  EXPECT_NE(open_error(big).find("declares 20000x20000 but holds"), std::string::npos);
}

TEST(GeoidGrid, CroppingSnapsOutwardsToWholeNodes) {
  GridSpec g;
  g.lat0 = 5;
  g.lon0 = 97;
  g.dlat = 0.5;
  g.dlon = 0.5;
  g.rows = 33;
  g.cols = 19;
  test::smooth_values(g);
  const GeoidGrid grid = *read_gtx_grid("g.gtx", test::gtx_bytes(g), 1);
  // Inside one cell: the 2 x 2 nodes around it.
  auto one = crop_geoid_grid(grid, 100.1, 10.2, 100.3, 10.4);
  ASSERT_TRUE(one.ok()) << one.error();
  EXPECT_EQ(one->rows, 2u);
  EXPECT_EQ(one->cols, 2u);
  EXPECT_EQ(one->lon0, 100);
  EXPECT_EQ(one->lat0, 10);
  EXPECT_EQ(one->values, (std::vector<float>{g.at(10, 6), g.at(10, 7), g.at(11, 6), g.at(11, 7)}));
  // Interpolation inside the window is the whole grid's.
  EXPECT_EQ(geoid_n_at(*one, 100.2, 10.3), geoid_n_at(grid, 100.2, 10.3));
  // Larger than the grid: the whole grid.
  auto all = crop_geoid_grid(grid, 90, -10, 120, 40);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all->values, grid.values);
  EXPECT_EQ(all->lat0, grid.lat0);
  const std::vector<std::tuple<double, double, double, double, std::string>> refused = {
      // The reason names the side on which the first corner is not below and left of the
      // second.
      {100, 10, 100, 11,
       "100, 10 .. 100, 11 is not a window: its south-west corner 100, 10 is not left of its "
       "north-east corner 100, 11 (west 100 must be less than east 100)"},
      {100, 11, 101, 10,
       "100, 11 .. 101, 10 is not a window: its south-west corner 100, 11 is not below its "
       "north-east corner 101, 10 (south 11 must be less than north 10)"},
      {106, 21, 97, 5,
       "106, 21 .. 97, 5 is not a window: its south-west corner 106, 21 is not below and left "
       "of its north-east corner 97, 5 (west 106 must be less than east 97 and south 21 must "
       "be less than north 5)"},
      {std::nan(""), 10, 101, 11,
       "NaN, 10 .. 101, 11 is not a window: its south-west corner NaN, 10 is not left of its "
       "north-east corner 101, 11 (west NaN must be less than east 101)"},
      {106, 10, 107, 11, "the window is smaller than one grid cell"},
      {100, 21, 101, 22, "the window is smaller than one grid cell"},
      {107, 10, 108, 11,
       "the window 107..108, 10..11 does not overlap the grid, which covers lon 97.0000 .. "
       "106.0000, lat 5.0000 .. 21.0000"},
      {90, 10, 96.9, 11,
       "the window 90..96.9, 10..11 does not overlap the grid, which covers lon 97.0000 .. "
       "106.0000, lat 5.0000 .. 21.0000"},
  };
  for (const auto& [w, s, e, n, text] : refused) {
    auto r = crop_geoid_grid(grid, w, s, e, n);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error(), text);
  }
}

// The window written as GeoTIFF reads back with the same nodes, origin and spacing, here and
// in GDAL, with exactly the tags it should carry.
TEST(GeoidGrid, WrittenGeoTiffReadsBackHereAndInGdal) {
  FERLO_REQUIRE_TOOL("gdal_translate");
  TempDir dir;
  GridSpec g = reference_grid();
  g.at(3, 4) = std::numeric_limits<float>::quiet_NaN();
  // A row of 300,000 nodes is longer than a strip: one row per strip there.
  for (const auto& [rows, cols] : std::vector<std::pair<int, int>>{{37, 45}, {3, 300000}}) {
    GridSpec s = g;
    if (cols != 45) {
      s.rows = rows;
      s.cols = cols;
      s.dlon = 0.001;
      s.values.clear();
      test::smooth_values(s);
    }
    const GeoidGrid grid = *read_gtx_grid("g.gtx", test::gtx_bytes(s), 1);
    const std::string out = dir.file("w" + std::to_string(cols) + ".tif");
    Status st = write_geoid_geotiff(grid, out);
    ASSERT_TRUE(st.ok()) << st.error();
    const GeoidGrid back = open_ok(out);
    EXPECT_EQ(back.rows, grid.rows);
    EXPECT_EQ(back.cols, grid.cols);
    EXPECT_NEAR(back.lat0, grid.lat0, 1e-9);
    EXPECT_NEAR(back.lon0, grid.lon0, 1e-12);
    EXPECT_EQ(back.dlat, grid.dlat);
    EXPECT_EQ(back.dlon, grid.dlon);
    ASSERT_EQ(back.values.size(), grid.values.size());
    EXPECT_EQ(0, std::memcmp(back.values.data(), grid.values.data(), grid.values.size() * 4));
    auto t = TiffReader::open_file(out);
    ASSERT_TRUE(t.ok());
    EXPECT_EQ(tiff_geokey_directory(t->get()), (std::vector<uint16_t>{1, 1, 0, 1, 1025, 0, 1, 2}));
    uint32_t rps = 0;
    TIFFGetField(t->get(), TIFFTAG_ROWSPERSTRIP, &rps);
    EXPECT_EQ(rps, cols == 45 ? std::min<uint32_t>(37, (1'000'000 + 179) / 180) : 1u);
    const auto bytes = test::read_file_bytes(out);
    EXPECT_EQ(bytes[0], 'I');
    EXPECT_EQ(bytes[2], 42);
  }
  // GDAL reads the nodes at the node positions.
  const GeoidGrid grid = *read_gtx_grid("g.gtx", test::gtx_bytes(g), 1);
  const std::string out = dir.file("w45.tif");
  std::string info;
  ASSERT_EQ(test::run_command("gdalinfo " + out, &info), 0);
  EXPECT_NE(info.find("AREA_OR_POINT=Point"), std::string::npos) << info;
  const std::string xyz = dir.file("w.xyz");
  ASSERT_EQ(
      test::run_command("gdal_translate -q -of XYZ -co DECIMAL_PRECISION=10 " + out + " " + xyz),
      0);
  std::ifstream f(xyz);
  size_t n = 0;
  for (std::string xs, ys, vs; f >> xs >> ys >> vs; ++n) {
    const double x = std::strtod(xs.c_str(), nullptr), y = std::strtod(ys.c_str(), nullptr);
    const double v = std::strtod(vs.c_str(), nullptr);
    const uint64_t c = n % 45, image_row = n / 45;
    const uint64_t r = 36 - image_row;
    EXPECT_NEAR(x, grid.lon0 + c * grid.dlon, 1e-9);
    EXPECT_NEAR(y, grid.lat0 + r * grid.dlat, 1e-9);
    const float node = grid.values[r * 45 + c];
    if (std::isnan(node)) {
      EXPECT_TRUE(std::isnan(v));
    } else {
      EXPECT_NEAR(v, node, 1e-5);
    }
  }
  EXPECT_EQ(n, 37u * 45u);
  // An existing file of that name is replaced; a folder that cannot take it is an error.
  ASSERT_TRUE(write_geoid_geotiff(grid, out).ok());
  auto bad = write_geoid_geotiff(grid, dir.file("no/such/folder.tif"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().rfind(dir.file("no/such/folder.tif") + ": ", 0), 0u) << bad.error();
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    files += e.path().string().find(".partial-") != std::string::npos;
  }
  EXPECT_EQ(files, 0u);
}

TEST(GeoidGrid, SmallHelpers) {
  EXPECT_EQ(sample_type_name(SampleType::U16), "16-bit unsigned");
  EXPECT_EQ(sample_type_name(SampleType::I64), "64-bit signed");
  EXPECT_EQ(short_grid_error("a.ggf", 3, 4, 40), "a.ggf declares 3x4 nodes but is only 40 bytes");
  const std::vector<double> d = {0.1, -1e300, 1.0 + 1e-9};
  const std::vector<float> f = samples_to_f32(d);
  EXPECT_EQ(f[0], 0.1f);
  EXPECT_EQ(f[2], 1.0f);
  EXPECT_TRUE(std::isinf(f[1]));
}

}  // namespace
}  // namespace ferlo
