// The height conversion pass: every height of a generated cloud against PROJ's own pipeline
// (inverse UTM, then vgridshift) at that point, the CRS records it declares, and the ways a
// run fails without leaving an output.
#include "lasio/convert_heights.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "base/bytes.hpp"
#include "base/pool.hpp"
#include "lasio/layout.hpp"
#include "lasio/reader.hpp"
#include "lasio/writer.hpp"
#include "support/grid_fixture.hpp"

namespace ferlo {
namespace {

using test::GridSpec;
using test::TempDir;

// Around the fixture generator's scene in UTM zone 47N (easting 661000, northing 1521000).
GridSpec scene_grid() {
  GridSpec g;
  g.lat0 = 13.70;
  g.lon0 = 100.45;
  g.dlat = 0.0005;
  g.dlon = 0.0005;
  g.rows = 200;
  g.cols = 200;
  test::smooth_values(g);
  return g;
}

std::string make_cloud(const TempDir& dir, const std::string& name, uint64_t points,
                       const std::string& extra = "--crs wkt") {
  const std::string path = dir.file(name);
  std::string out;
  EXPECT_EQ(test::run_command(test::fixture_tool() + " --out " + path + " --points " +
                                  std::to_string(points) + " " + extra + " 2>&1",
                              &out),
            0)
      << out;
  return path;
}

GeoidGrid grid_file(const TempDir& dir, const std::string& name, const GridSpec& g,
                    double sign = 1) {
  const std::string p = test::write_gtx(dir, name, g);
  auto r = open_geoid_grid(p, sign);
  EXPECT_TRUE(r.ok()) << r.error();
  return std::move(*r);
}

ResolvedCrs crs(const std::string& code) {
  auto r = resolve_crs(code);
  EXPECT_TRUE(r.ok()) << r.error();
  return *r;
}

// X and Y of every record as cct input lines, "x y 0".
std::string xy_lines(const std::string& path) {
  auto reader = open_point_file(path);
  EXPECT_TRUE(reader.ok());
  const AxisTransforms& t = reader->header().transforms;
  const uint16_t len = reader->header().record_length;
  const std::vector<uint8_t> rec = test::read_all_records(path);
  std::string text;
  char buf[80];
  for (size_t at = 0; at < rec.size(); at += len) {
    const Xyz p = point_xyz(&rec[at], len, t);
    std::snprintf(buf, sizeof buf, "%.6f %.6f 0\n", p.x, p.y);
    text += buf;
  }
  return text;
}

// N at every record from PROJ: inverse UTM 47N, then the grid (inf where PROJ has none).
std::vector<double> proj_n(const TempDir& dir, const std::string& cloud, const std::string& grid,
                           size_t points) {
  return test::cct_z(dir,
                     "+proj=pipeline +step +inv +proj=utm +zone=47 +ellps=WGS84 +step "
                     "+proj=vgridshift +grids=" +
                         grid + " +multiplier=1",
                     xy_lines(cloud), points);
}

const Vlr* find_vlr(const LasHeader& h, uint16_t id) {
  for (const Vlr& v : h.vlrs) {
    if (v.record_id == id) return &v;
  }
  return nullptr;
}

std::vector<Vlr> non_crs_vlrs(const LasHeader& h) {
  std::vector<Vlr> out;
  for (const Vlr& v : h.vlrs) {
    if (!is_crs_record_id(v.record_id)) out.push_back(v);
  }
  return out;
}

std::optional<uint16_t> geokey(const LasHeader& h, uint16_t key) {
  const Vlr* dir = find_vlr(h, kGeoKeyDirectoryRecordId);
  if (dir == nullptr) return std::nullopt;
  std::vector<uint16_t> w(dir->data.size() / 2);
  std::memcpy(w.data(), dir->data.data(), w.size() * 2);
  return geokey_short_value(w, key);
}

class Workers {
 public:
  explicit Workers(unsigned n) { rebuild_pool_for_tests(n); }
  ~Workers() { rebuild_pool_for_tests(0); }
};

// More than one batch on 8 workers: every output height is h - N with N as PROJ gives it at
// that point, within a millimetre and half a Z step; only Z and the CRS records change.
TEST(ConvertHeights, EveryHeightIsHMinusProjsN) {
  FERLO_REQUIRE_TOOL("cct");
  TempDir dir;
  Workers workers(8);
  const uint64_t points = 1'200'000;
  const std::string in = make_cloud(dir, "in.las", points);
  const std::string out = dir.file("out.las");
  const GridSpec spec = scene_grid();
  const GeoidGrid grid = grid_file(dir, "TGM2017.gtx", spec);
  auto report = convert_heights(in, out, grid, crs("EPSG:32647"), HeightDirection::ToOrthometric,
                                false, std::nullopt);
  ASSERT_TRUE(report.ok()) << report.error();
  const std::vector<double> n = proj_n(dir, in, grid.path, points);
  ASSERT_EQ(n.size(), points);

  auto a = open_point_file(in);
  auto b = open_point_file(out);
  ASSERT_TRUE(a.ok() && b.ok());
  const LasHeader& ha = a->header();
  const LasHeader& hb = b->header();
  const uint16_t len = ha.record_length;
  const std::vector<uint8_t> ra = test::read_all_records(in), rb = test::read_all_records(out);
  ASSERT_EQ(ra.size(), rb.size());
  const double tolerance = 0.001 + ha.transforms.z_scale / 2;
  size_t wrong = 0, other = 0;
  double lo = INFINITY, hi = -INFINITY, sum = 0;
  for (size_t i = 0; i < points; ++i) {
    const uint8_t* pa = &ra[i * len];
    const uint8_t* pb = &rb[i * len];
    const double h = point_xyz(pa, len, ha.transforms).z;
    const double z = point_xyz(pb, len, hb.transforms).z;
    ASSERT_TRUE(std::isfinite(n[i])) << "PROJ has no N at record " << i;
    if (std::fabs(z - (h - n[i])) > tolerance) ++wrong;
    for (size_t k = 0; k < len; ++k) other += (k < 8 || k >= 12) && pa[k] != pb[k];
    lo = std::min(lo, n[i]);
    hi = std::max(hi, n[i]);
    sum += n[i];
  }
  EXPECT_EQ(wrong, 0u) << "heights that are not h - N";
  EXPECT_EQ(other, 0u) << "bytes other than Z changed";
  EXPECT_GT(hi - lo, 1.0) << "the cloud should cross several cells of the grid";

  EXPECT_EQ(hb.point_count, ha.point_count);
  EXPECT_EQ(hb.transforms, ha.transforms);
  EXPECT_EQ(hb.bounds.min_x, ha.bounds.min_x);
  EXPECT_EQ(hb.bounds.max_y, ha.bounds.max_y);
  EXPECT_EQ(non_crs_vlrs(hb), non_crs_vlrs(ha));
  EXPECT_EQ(hb.evlrs, ha.evlrs);
  // The compound WKT and the GeoTIFF keys of the declared datum.
  const std::optional<std::string> wkt = find_wkt_record(hb);
  ASSERT_TRUE(wkt);
  EXPECT_EQ(wkt->rfind("COMPD_CS[\"WGS 84 / UTM zone 47N + TGM2017 height\",", 0), 0u) << *wkt;
  EXPECT_NE(wkt->find("VERT_CS[\"TGM2017 height\",VERT_DATUM[\"Thai Geoid Model 2017\",2005]"),
            std::string::npos)
      << *wkt;
  EXPECT_EQ(geokey(hb, 4096), 32767);
  EXPECT_EQ(geokey(hb, 4098), 32767);
  const Vlr* ascii = find_vlr(hb, kGeoAsciiParamsRecordId);
  ASSERT_NE(ascii, nullptr);
  EXPECT_NE(std::string(ascii->data.begin(), ascii->data.end()).find("TGM2017 height"),
            std::string::npos);

  const std::string r = *report;
  const double mean = sum / double(points);
  EXPECT_EQ(r.rfind("wrote " + out +
                        "\n"
                        "  direction       ellipsoidal -> orthometric (H = h - N)\n"
                        "  declared as     TGM2017 height\n"
                        "  points          1200000\n"
                        "  converted       1200000\n",
                    0),
            0u)
      << r;
  char expect[200];
  std::snprintf(expect, sizeof expect, "  N applied       %+.3f .. %+.3f m (mean %+.3f)\n", lo, hi,
                mean);
  EXPECT_NE(r.find(expect), std::string::npos) << r << "\n" << expect;
  std::snprintf(expect, sizeof expect, "  heights moved   by %+.3f m on average\n", -mean);
  EXPECT_NE(r.find(expect), std::string::npos) << r;
  EXPECT_NE(r.find("  took            "), std::string::npos);
  EXPECT_NE(r.find("8 threads)\n"), std::string::npos) << r;
  EXPECT_EQ(r.find("off-grid"), std::string::npos);
  EXPECT_EQ(r.find("WARNING"), std::string::npos);
}

// A grid whose N changes by up to 20 m from node to node 11 m apart, and heights stored to a
// tenth of a millimetre: a point placed 2e-9 degrees (0.2 mm) off where PROJ puts it would
// show as a height off by more than the tolerance.
TEST(ConvertHeights, PositionsAreProjsToATenthOfAMillimetre) {
  FERLO_REQUIRE_TOOL("cct");
  TempDir dir;
  Workers workers(8);
  const uint64_t points = 300'000;
  const std::string in = make_cloud(dir, "in.las", points, "--crs wkt --scale 0.0001");
  GridSpec g;
  g.lat0 = 13.75;
  g.lon0 = 100.485;
  g.dlat = 0.0001;
  g.dlon = 0.0001;
  g.rows = 100;
  g.cols = 100;
  g.values.resize(size_t(g.rows) * g.cols);
  for (size_t i = 0; i < g.values.size(); ++i) {
    g.values[i] = float(-40 + double(test::mix64(i) % 20000) / 1000);
  }
  const GeoidGrid grid = grid_file(dir, "rough.gtx", g);
  const std::string out = dir.file("out.las");
  auto report = convert_heights(in, out, grid, crs("EPSG:32647"), HeightDirection::ToOrthometric,
                                false, std::nullopt);
  ASSERT_TRUE(report.ok()) << report.error();
  const std::vector<double> n = proj_n(dir, in, grid.path, points);
  auto a = open_point_file(in);
  const AxisTransforms t = a->header().transforms;
  ASSERT_EQ(t.z_scale, 0.0001);
  const std::vector<uint8_t> ra = test::read_all_records(in), rb = test::read_all_records(out);
  double worst = 0;
  for (size_t i = 0; i < points; ++i) {
    const double h = point_xyz(&ra[i * 34], 34, t).z, z = point_xyz(&rb[i * 34], 34, t).z;
    worst = std::max(worst, std::fabs(z - (h - n[i])));
  }
  EXPECT_LE(worst, 0.5 * t.z_scale + 2.5e-4);
}

// A copy of `in` whose only CRS record is `wkt`.
std::string with_wkt(const std::string& in, const std::string& out, const std::string& wkt) {
  HeaderEdit edit = [&](LasHeader& h) -> Status {
    FERLO_ASSIGN(h, strip_crs_records(h, wkt, std::nullopt));
    return ok_status();
  };
  ChunkBody same = [](uint8_t*, size_t, uint16_t, const TransformPair&) { return ChunkCounters{}; };
  auto r = rewrite_point_file(in, out, edit, same, {});
  EXPECT_TRUE(r.ok()) << r.error();
  return out;
}

// A smooth grid of 0.0005 degrees around where `proj` puts the middle of the cloud.
GeoidGrid grid_around(const TempDir& dir, const std::string& name, const std::string& cloud,
                      const std::string& proj) {
  auto reader = open_point_file(cloud);
  EXPECT_TRUE(reader.ok());
  const Bounds& b = reader->header().bounds;
  double lon = (b.min_x + b.max_x) / 2, lat = (b.min_y + b.max_y) / 2, z = 0;
  auto to_lonlat = ProjTransform::create(proj, kGeoidLookupCrs);
  EXPECT_TRUE(to_lonlat.ok() && to_lonlat->transform(lon, lat, z));
  GridSpec g;
  g.dlat = g.dlon = 0.0005;
  g.rows = g.cols = 200;
  g.lat0 = lat - 0.05;
  g.lon0 = lon - 0.05;
  test::smooth_values(g);
  return grid_file(dir, name, g);
}

// Heights in feet, however the cloud or the run says so: every height moves by N in feet, as
// PROJ's cct moves it with the same grid through the same system (within half a Z step), the
// report says in which unit, and the output declares its heights in that unit, so that a run
// back restores them.
TEST(ConvertHeights, HeightsInFeetMoveByNInFeet) {
  FERLO_REQUIRE_TOOL("cct");
  TempDir dir;
  Workers workers(4);
  const uint64_t points = 120'000;
  const std::string plain = make_cloud(dir, "plain.las", points);
  const std::string utm_wkt = *find_wkt_record(open_point_file(plain)->header());
  const std::string compound =
      "COMPD_CS[\"WGS 84 / UTM zone 47N + height (ftUS)\"," + horizontal_wkt(utm_wkt) +
      ",VERT_CS[\"height (ftUS)\",VERT_DATUM[\"unknown\",2005],UNIT[\"US survey foot\","
      "0.304800609601219],AXIS[\"Up\",UP]]]";
  const std::string in_feet = with_wkt(plain, dir.file("compound.las"), compound);
  // The same in WKT2, whose writers leave the unit's code out.
  const std::string compound2 =
      R"~(COMPOUNDCRS["WGS 84 / UTM zone 47N + height (ftUS)",PROJCRS["WGS 84 / UTM zone 47N",BASEGEOGCRS["WGS 84",DATUM["World Geodetic System 1984",ELLIPSOID["WGS 84",6378137,298.257223563]]],CONVERSION["UTM zone 47N",METHOD["Transverse Mercator"],PARAMETER["Longitude of natural origin",99,ANGLEUNIT["degree",0.0174532925199433]],PARAMETER["Scale factor at natural origin",0.9996,SCALEUNIT["unity",1]],PARAMETER["False easting",500000,LENGTHUNIT["metre",1]]],CS[Cartesian,2],AXIS["easting",east,LENGTHUNIT["metre",1]],AXIS["northing",north,LENGTHUNIT["metre",1]]],VERTCRS["height (ftUS)",VDATUM["unknown"],CS[vertical,1],AXIS["gravity-related height (H)",up,LENGTHUNIT["US survey foot",0.304800609601219]]]])~";
  const std::string in_feet2 = with_wkt(plain, dir.file("compound2.las"), compound2);
  const std::string us_line = "  heights in      US survey foot (N converted, x 3.2808333)\n";
  const std::string ft_line = "  heights in      foot (N converted, x 3.2808399)\n";
  const std::string utm = "+proj=utm +zone=47 +datum=WGS84";
  // vertical_units: the VerticalUnits code both runs write; map_units: the ProjLinearUnits
  // of the keys, which say the system of the WKT kept (UTM 47N in metres in every input),
  // whatever the run's string says of the map axes (0: the catalogue's keys of EPSG:32647, whose
  // WKT it is, a code without such key).
  const struct {
    std::string input, run_crs, oracle, unit_line, vert_unit;
    uint16_t vertical_units, map_units;
  } cases[] = {
      {plain, utm + " +units=us-ft", utm + " +units=us-ft", us_line, "UNIT[\"US survey foot\",",
       9003, 9001},
      {plain, utm + " +units=ft", utm + " +units=ft", ft_line,
       "UNIT[\"foot\",0.3048,AUTHORITY[\"EPSG\",\"9002\"]]", 9002, 9001},
      {plain, utm + " +vunits=us-ft", utm + " +vunits=us-ft", us_line, "UNIT[\"US survey foot\",",
       9003, 9001},
      // The compound system the file declares decides over the run's metres.
      {in_feet, "EPSG:32647", utm + " +vunits=us-ft", us_line, "UNIT[\"US survey foot\",", 9003, 0},
      // A WKT2 text of that system is no catalogue text: its keys are made from it.
      {in_feet2, "EPSG:32647", utm + " +vunits=us-ft", us_line, "LENGTHUNIT[\"US survey foot\",",
       9003, 9001},
      // Metres said outright: no line, and N as it is.
      {plain, utm + " +units=us-ft +vunits=m", utm + " +units=us-ft +vunits=m", "",
       "UNIT[\"metre\",1.0,AUTHORITY[\"EPSG\",\"9001\"]]", 9001, 9001},
  };
  int k = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.run_crs);
    const std::string tag = std::to_string(k++);
    const GeoidGrid grid = grid_around(dir, "g" + tag + ".gtx", c.input, c.oracle);
    const std::string out = dir.file("out" + tag + ".las");
    auto report = convert_heights(c.input, out, grid, crs(c.run_crs),
                                  HeightDirection::ToOrthometric, false, std::nullopt);
    ASSERT_TRUE(report.ok()) << report.error();
    const std::vector<double> theirs = test::cct_z(
        dir,
        "+proj=pipeline +step +inv " + c.oracle + " +step +proj=vgridshift +grids=" + grid.path +
            " +multiplier=-1 +step " + c.oracle,
        [&] {
          // x y z lines with the cloud's own heights.
          auto reader = open_point_file(c.input);
          const AxisTransforms& t = reader->header().transforms;
          const std::vector<uint8_t> rec = test::read_all_records(c.input);
          std::string text;
          char buf[96];
          for (size_t at = 0; at < rec.size(); at += 34) {
            const Xyz p = point_xyz(&rec[at], 34, t);
            std::snprintf(buf, sizeof buf, "%.6f %.6f %.6f\n", p.x, p.y, p.z);
            text += buf;
          }
          return text;
        }(),
        points);
    ASSERT_EQ(theirs.size(), points);
    auto written = open_point_file(out);
    ASSERT_TRUE(written.ok());
    const AxisTransforms& t = written->header().transforms;
    const std::vector<uint8_t> ours = test::read_all_records(out);
    size_t wrong = 0;
    double worst = 0;
    for (size_t i = 0; i < points; ++i) {
      const double d = std::fabs(point_xyz(&ours[i * 34], 34, t).z - theirs[i]);
      worst = std::max(worst, d);
      wrong += !(d <= 0.5 * t.z_scale + 1e-4);
    }
    EXPECT_EQ(wrong, 0u) << "worst " << worst;
    if (c.unit_line.empty()) {
      EXPECT_EQ(report->find("heights in"), std::string::npos) << *report;
    } else {
      EXPECT_NE(report->find("  converted       120000\n" + c.unit_line + "  N applied  "),
                std::string::npos)
          << *report;
    }
    const std::string wkt = *find_wkt_record(written->header());
    const std::string vertical =
        wkt.rfind("COMPOUNDCRS[", 0) == 0
            ? "VERTCRS[\"Orthometric height (g" + tag + ")\",VDATUM[\"Geoid model g" + tag +
                  "\"],CS[vertical,1],AXIS[\"gravity-related height (H)\",up," + c.vert_unit
            : "VERT_CS[\"Orthometric height (g" + tag + ")\",VERT_DATUM[\"Geoid model g" + tag +
                  "\",2005]," + c.vert_unit;
    EXPECT_NE(wkt.find(vertical), std::string::npos) << wkt;
    // Both records name the unit's code: the WKT's vertical unit and VerticalUnits.
    const std::string code = std::to_string(c.vertical_units);
    const std::string unit_code = wkt.rfind("COMPOUNDCRS[", 0) == 0
                                      ? ",ID[\"EPSG\"," + code + "]]]]"
                                      : ",AUTHORITY[\"EPSG\",\"" + code + "\"]],AXIS[\"Up\",UP]]]";
    EXPECT_NE(wkt.find(unit_code), std::string::npos) << wkt;
    EXPECT_EQ(geokey(written->header(), 4099), c.vertical_units);
    EXPECT_EQ(geokey(written->header(), 3076),
              c.map_units != 0 ? std::optional<uint16_t>(c.map_units) : std::nullopt);
    // Back to the ellipsoid with the same run: the declared unit is read back, and declared
    // again with the same code.
    const std::string back = dir.file("back" + tag + ".las");
    auto again = convert_heights(out, back, grid, crs(c.run_crs), HeightDirection::ToEllipsoidal,
                                 false, std::nullopt);
    ASSERT_TRUE(again.ok()) << again.error();
    auto second = open_point_file(back);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(geokey(second->header(), 4099), c.vertical_units);
    EXPECT_NE(find_wkt_record(second->header())->find(unit_code), std::string::npos);
    const std::vector<uint8_t> a = test::read_all_records(c.input),
                               b = test::read_all_records(back);
    size_t moved = 0;
    for (size_t at = 0; at < a.size(); at += 34) {
      moved += std::abs(read_i32(&a[at + 8]) - read_i32(&b[at + 8])) > 1;
    }
    EXPECT_EQ(moved, 0u);
  }
}

// The keys of a header as a one-pixel GeoTIFF, decoded by GDAL into a PROJ string; libgeotiff's
// listing of them comes back in `listing`.
std::string gdal_proj_of_keys(const TempDir& dir, const LasHeader& h, std::string& listing,
                              const std::string& format = "proj4") {
  const Vlr* keys = find_vlr(h, kGeoKeyDirectoryRecordId);
  const Vlr* doubles = find_vlr(h, kGeoDoubleParamsRecordId);
  const Vlr* ascii = find_vlr(h, kGeoAsciiParamsRecordId);
  EXPECT_NE(keys, nullptr);
  if (keys == nullptr) return {};
  std::vector<double> d(doubles != nullptr ? doubles->data.size() / 8 : 0);
  if (!d.empty()) std::memcpy(d.data(), doubles->data.data(), d.size() * 8);
  const std::string text =
      ascii != nullptr ? std::string(ascii->data.begin(), ascii->data.end()) : std::string();
  const std::string tif = dir.file("keys.tif");
  std::filesystem::remove(tif);
  test::write_file_bytes(tif, test::tiny_geotiff(keys->data, d, text));
  listing = test::command_output("listgeo " + tif);
  std::string proj =
      test::command_output("gdalsrsinfo --single-line -o " + format + " " + tif + " 2>/dev/null");
  while (!proj.empty() && (proj.back() == '\n' || proj.back() == ' ')) proj.pop_back();
  return proj;
}

// A Lambert system with two standard parallels in feet, run on the autzen sample (whose own
// WKT is that system): libgeotiff and GDAL read the keys written beside the WKT as Lambert
// 2SP in feet, heights in feet, and GDAL puts the cloud where the WKT puts it, near Eugene,
// Oregon.
TEST(ConvertHeights, KeysOfALambertSystemInFeetPlaceTheCloudWhereItsWktDoes) {
  FERLO_REQUIRE_SHARED_DATA();
  FERLO_REQUIRE_TOOL("gdalsrsinfo");
  FERLO_REQUIRE_TOOL("listgeo");
  TempDir dir;
  const std::string in = test::data_path("autzen_trim.las");
  const std::string oregon =
      "+proj=lcc +lat_0=41.75 +lon_0=-120.5 +lat_1=43 +lat_2=45.5 +x_0=399999.9999984 +y_0=0 "
      "+ellps=GRS80 +units=ft +no_defs";
  const GeoidGrid grid = grid_around(dir, "or.gtx", in, oregon);
  const std::string out = dir.file("out.las");
  auto report =
      convert_heights(in, out, grid, crs(oregon), HeightDirection::ToOrthometric, false, {});
  ASSERT_TRUE(report.ok()) << report.error();
  auto written = open_point_file(out);
  ASSERT_TRUE(written.ok());
  const LasHeader& h = written->header();
  std::string listing;
  const std::string decoded = gdal_proj_of_keys(dir, h, listing);
  EXPECT_NE(listing.find("CT_LambertConfConic_2SP"), std::string::npos) << listing;
  EXPECT_NE(listing.find("ProjLinearUnitsGeoKey (Short,1): Linear_Foot\n"), std::string::npos)
      << listing;
  // The heights stay in the cloud's feet, and the keys say so too.
  EXPECT_NE(listing.find("VerticalUnitsGeoKey (Short,1): Linear_Foot\n"), std::string::npos)
      << listing;
  ASSERT_FALSE(decoded.empty()) << listing;
  const std::vector<uint8_t> rec = test::read_all_records(out);
  ASSERT_FALSE(rec.empty());
  const Xyz p = point_xyz(rec.data(), h.record_length, h.transforms);
  auto to_lonlat = ProjTransform::create(decoded, kGeoidLookupCrs);
  ASSERT_TRUE(to_lonlat.ok()) << to_lonlat.error() << "\n" << decoded;
  double lon = p.x, lat = p.y, z = 0;
  ASSERT_TRUE(to_lonlat->transform(lon, lat, z));
  EXPECT_NEAR(lon, -123.07, 0.02) << decoded << "\n" << listing;
  EXPECT_NEAR(lat, 44.05, 0.02) << decoded << "\n" << listing;
  // The keys and the WKT written beside them are one system, corner to corner.
  const Bounds& b = h.bounds;
  auto same = same_horizontal_system(
      decoded, horizontal_wkt(*find_wkt_record(h)),
      {{b.min_x, b.min_y}, {b.max_x, b.max_y}, {b.min_x, b.max_y}, {p.x, p.y}});
  ASSERT_TRUE(same.ok()) << same.error();
  EXPECT_TRUE(*same) << decoded << "\n" << *find_wkt_record(h);
}

// Where a system puts a point on WGS 84, as longitude and latitude; none when PROJ cannot.
std::optional<std::pair<double, double>> lonlat_of(const std::string& system, double x, double y) {
  auto t = ProjTransform::create(system, kGeoidLookupCrs);
  EXPECT_TRUE(t.ok()) << (t.ok() ? "" : t.error()) << "\n" << system;
  double z = 0;
  if (!t.ok() || !t->transform(x, y, z)) return std::nullopt;
  return std::pair{x, y};
}

// A small LAS 1.2 cloud whose only CRS record is the WKT of `proj`, as projinfo writes it,
// around (x, y) in that system.
std::string cloud_with_wkt_of(const TempDir& dir, const std::string& name, const std::string& proj,
                              double x, double y) {
  std::string wkt = test::command_output("projinfo -q -o WKT1_GDAL --single-line \"" + proj +
                                         " +type=crs\" 2>/dev/null");
  while (!wkt.empty() && (wkt.back() == '\n' || wkt.back() == ' ')) wkt.pop_back();
  EXPECT_EQ(wkt.rfind("PROJCS[", 0), 0u) << wkt;
  LasHeader h = test::header_with({test::crs_vlr(kWktRecordId, test::bytes_of(wkt))});
  h.version_minor = 2;
  h.global_encoding = 0;
  h.transforms.x_scale = h.transforms.y_scale = h.transforms.z_scale = 0.01;
  h.transforms.x_offset = x;
  h.transforms.y_offset = y;
  const std::string path = dir.file(name);
  test::write_las(path, h, 200);
  return path;
}

// The keys written beside the WKT a run keeps say that WKT's system, whatever text the run was
// given: GDAL, reading them from a one-pixel GeoTIFF, puts the first point where the WKT does.
// The autzen sample (NAD83(HARN), international feet) run with its Lambert as a PROJ string on
// the bare GRS80 ellipsoid; a North Carolina State Plane on NAD83 in US survey feet, a PROJ
// string the keys once could not say; and UTM 47N in metres, the catalogue's WKT of EPSG:32647,
// which keeps the catalogue's keys.
TEST(ConvertHeights, KeysReadByGdalPlaceTheFirstPointWhereTheKeptWktDoes) {
  FERLO_REQUIRE_SHARED_DATA();
  FERLO_REQUIRE_TOOL("gdalsrsinfo");
  FERLO_REQUIRE_TOOL("listgeo");
  FERLO_REQUIRE_TOOL("projinfo");
  TempDir dir;
  Workers workers(8);
  const std::string nc =
      "+proj=lcc +lat_0=33.75 +lon_0=-79 +lat_1=36.1666666666667 +lat_2=34.3333333333333 "
      "+x_0=609601.219202438 +y_0=0 +datum=NAD83 +units=us-ft +no_defs";
  struct Case {
    std::string input, run_crs;
    std::string keys;    // a line libgeotiff lists for the keys
    uint16_t map_units;  // ProjLinearUnits; 0: none, as in the catalogue's keys of a code
  };
  const std::vector<Case> cases = {
      {test::data_path("autzen_trim.las"),
       "+proj=lcc +lat_0=41.75 +lon_0=-120.5 +lat_1=43 +lat_2=45.5 +x_0=399999.9999984 +y_0=0 "
       "+ellps=GRS80 +units=ft +no_defs",
       "GeogGeodeticDatumGeoKey (Short,1): Code-6152", 9002},
      {cloud_with_wkt_of(dir, "nc.las", nc, 2105000, 740000), nc,
       "GeographicTypeGeoKey (Short,1): GCS_NAD83", 9003},
      {make_cloud(dir, "utm.las", 120000), "EPSG:32647",
       "ProjectedCSTypeGeoKey (Short,1): PCS_WGS84_UTM_zone_47N", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const std::string stem = std::filesystem::path(c.input).stem().string();
    const GeoidGrid grid = grid_around(dir, stem + ".gtx", c.input, crs(c.run_crs).proj);
    // The run, then the run back on its output: the second keeps what the first wrote.
    std::string from = c.input;
    for (const HeightDirection direction :
         {HeightDirection::ToOrthometric, HeightDirection::ToEllipsoidal}) {
      const std::string out =
          dir.file(stem + (direction == HeightDirection::ToOrthometric ? "_h.las" : "_he.las"));
      SCOPED_TRACE(out);
      auto report =
          convert_heights(from, out, grid, crs(c.run_crs), direction, false, std::nullopt);
      ASSERT_TRUE(report.ok()) << report.error();
      from = out;
      auto written = open_point_file(out);
      ASSERT_TRUE(written.ok());
      const LasHeader& h = written->header();
      ASSERT_NE(find_vlr(h, kGeoKeyDirectoryRecordId), nullptr) << "no GeoTIFF keys";
      std::string listing;
      const std::string decoded = horizontal_wkt(gdal_proj_of_keys(dir, h, listing, "wkt2"));
      EXPECT_NE(listing.find(c.keys), std::string::npos) << listing;
      EXPECT_EQ(geokey(h, 3076),
                c.map_units != 0 ? std::optional<uint16_t>(c.map_units) : std::nullopt)
          << listing;
      EXPECT_NE(geokey(h, 4096), std::nullopt) << listing;
      ASSERT_FALSE(decoded.empty()) << listing;
      const std::vector<uint8_t> rec = test::read_all_records(out);
      ASSERT_FALSE(rec.empty());
      const Xyz p = point_xyz(rec.data(), h.record_length, h.transforms);
      const auto by_keys = lonlat_of(decoded, p.x, p.y);
      const auto by_wkt = lonlat_of(horizontal_wkt(*find_wkt_record(h)), p.x, p.y);
      ASSERT_TRUE(by_keys && by_wkt);
      const double north = (by_keys->second - by_wkt->second) * 111320;
      const double east =
          (by_keys->first - by_wkt->first) * 111320 * std::cos(by_wkt->second * M_PI / 180);
      EXPECT_LT(std::hypot(north, east), 0.05) << decoded << "\n" << listing;
    }
  }
}

TEST(ConvertHeights, ThereAndBackRestoresEveryHeight) {
  TempDir dir;
  Workers workers(3);
  const std::string in = make_cloud(dir, "in.laz", 60000);
  const GeoidGrid grid = grid_file(dir, "g.gtx", scene_grid());
  const std::string up = dir.file("up.laz"), back = dir.file("back.laz");
  auto first = convert_heights(in, up, grid, crs("EPSG:32647"), HeightDirection::ToEllipsoidal,
                               false, std::nullopt);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_NE(first->find("orthometric -> ellipsoidal (h = H + N)"), std::string::npos);
  EXPECT_NE(first->find("declared as     WGS 84 ellipsoidal height"), std::string::npos);
  auto second = convert_heights(up, back, grid, crs("EPSG:32647"), HeightDirection::ToOrthometric,
                                false, std::nullopt);
  ASSERT_TRUE(second.ok()) << second.error();
  const std::vector<uint8_t> a = test::read_all_records(in), b = test::read_all_records(back),
                             u = test::read_all_records(up);
  const size_t len = 34;
  ASSERT_EQ(a.size(), b.size());
  size_t moved = 0;
  for (size_t at = 0; at < a.size(); at += len) {
    EXPECT_LE(std::abs(read_i32(&a[at + 8]) - read_i32(&b[at + 8])), 1) << at / len;
    moved += read_i32(&a[at + 8]) != read_i32(&u[at + 8]);
  }
  EXPECT_EQ(moved, a.size() / len);
  // The second run declares orthometric heights again.
  auto h = open_point_file(back);
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(vertical_kind_of_wkt(*find_wkt_record(h->header())), VerticalDatum::Msl);
}

// Points off the grid fail the run (no output) unless they are to be kept, and then they keep
// their heights; the count is PROJ's.
TEST(ConvertHeights, PointsOffTheGrid) {
  FERLO_REQUIRE_TOOL("cct");
  TempDir dir;
  Workers workers(8);
  const uint64_t points = 200000;
  const std::string in = make_cloud(dir, "in.las", points);
  // The grid ends in the middle of the scene.
  GridSpec g = scene_grid();
  g.cols = 80;  // east edge 100.4895
  g.values.clear();
  test::smooth_values(g);
  const GeoidGrid grid = grid_file(dir, "half.gtx", g);
  const std::vector<double> n = proj_n(dir, in, grid.path, points);
  size_t outside = 0;
  for (double v : n) outside += !std::isfinite(v);
  ASSERT_GT(outside, 1000u);
  ASSERT_LT(outside, points - 1000);
  const std::string out = dir.file("out.las");
  auto failed = convert_heights(in, out, grid, crs("EPSG:32647"), HeightDirection::ToOrthometric,
                                false, std::nullopt);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(),
            std::to_string(outside) +
                " point(s) fall outside the geoid grid.\nGrid covers lon 100.4500 .. 100.4895, lat "
                "13.7000 .. 13.7995.\nCheck --crs is the cloud's actual CRS, or pass "
                "--keep-off-grid to leave those heights unchanged.");
  EXPECT_FALSE(std::filesystem::exists(out));

  auto kept = convert_heights(in, out, grid, crs("EPSG:32647"), HeightDirection::ToOrthometric,
                              true, std::nullopt);
  ASSERT_TRUE(kept.ok()) << kept.error();
  EXPECT_NE(kept->find("  converted       " + std::to_string(points - outside) + "\n" +
                       "  off-grid (kept) " + std::to_string(outside) + "\n"),
            std::string::npos)
      << *kept;
  const std::vector<uint8_t> a = test::read_all_records(in), b = test::read_all_records(out);
  size_t unchanged_outside = 0;
  for (size_t i = 0; i < points; ++i) {
    if (!std::isfinite(n[i]))
      unchanged_outside += read_i32(&a[i * 34 + 8]) == read_i32(&b[i * 34 + 8]);
  }
  EXPECT_EQ(unchanged_outside, outside);

  // The wrong CRS puts every point far from the grid.
  std::filesystem::remove(out);
  auto wrong = convert_heights(in, out, grid, crs("EPSG:32648"), HeightDirection::ToOrthometric,
                               false, std::nullopt);
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().rfind(std::to_string(points) + " point(s) fall outside", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(out));
  // Kept off the grid, but none on it: nothing converted is no conversion, and the output,
  // which would declare heights it does not hold, goes.
  auto none = convert_heights(in, out, grid, crs("EPSG:32648"), HeightDirection::ToOrthometric,
                              true, std::nullopt);
  ASSERT_FALSE(none.ok());
  // The same refusal, without the advice to pass the flag it was given.
  EXPECT_EQ(none.error(),
            std::to_string(points) +
                " point(s) fall outside the geoid grid.\nGrid covers lon 100.4500 .. 100.4895, lat "
                "13.7000 .. 13.7995.\nCheck --crs is the cloud's actual CRS.");
  EXPECT_FALSE(std::filesystem::exists(out));
}

// Void nodes give no N: those points are off the grid, never converted with a marker value.
TEST(ConvertHeights, VoidNodesAreOffTheGrid) {
  TempDir dir;
  const std::string in = make_cloud(dir, "in.las", 50000);
  GridSpec g = scene_grid();
  // A void column through the scene (lon 100.4890): the cells on both sides of it hold the
  // scene's western part, the cells east of those its eastern part.
  for (int r = 100; r < 200; ++r) g.at(r, 78) = -88.8888f;
  const GeoidGrid grid = grid_file(dir, "void.gtx", g);
  const std::string out = dir.file("out.las");
  auto failed = convert_heights(in, out, grid, crs("EPSG:32647"), HeightDirection::ToOrthometric,
                                false, std::nullopt);
  ASSERT_FALSE(failed.ok());
  auto kept = convert_heights(in, out, grid, crs("EPSG:32647"), HeightDirection::ToOrthometric,
                              true, std::nullopt);
  ASSERT_TRUE(kept.ok()) << kept.error();
  const std::vector<uint8_t> a = test::read_all_records(in), b = test::read_all_records(out);
  size_t unchanged = 0, implausible = 0;
  for (size_t at = 0; at < a.size(); at += 34) {
    const int32_t d = read_i32(&b[at + 8]) - read_i32(&a[at + 8]);
    unchanged += d == 0;
    implausible += d != 0 && (d < 1500 || d > 4500);  // N is between -41 and -19 m
  }
  EXPECT_GT(unchanged, 0u);
  EXPECT_LT(unchanged, a.size() / 34) << "the scene's eastern part is on the grid";
  EXPECT_EQ(implausible, 0u);
  EXPECT_NE(kept->find("  off-grid (kept) " + std::to_string(unchanged) + "\n"), std::string::npos)
      << *kept;
  // Every point is inside the grid's bounds: the refusal says the grid holds no value there.
  EXPECT_EQ(failed.error(),
            std::to_string(unchanged) +
                " point(s) lie where the geoid grid holds no value (void nodes of the model), "
                "inside its extent lon 100.4500 .. 100.5495, lat 13.7000 .. 13.7995.\nUse a grid "
                "that holds values over the cloud, or pass --keep-off-grid to leave those heights "
                "unchanged.");

  // The grid cut short through the scene (its north edge at 13.7540) as well: the points past
  // its edge fall outside it, those west of the void column inside it lie on its voids, and the
  // rest are converted; each is said as what it is.
  std::filesystem::remove(out);
  g.rows = 109;
  g.values.clear();
  test::smooth_values(g);
  const GeoidGrid voidless = grid_file(dir, "voidless.gtx", g);
  for (int r = 100; r < 109; ++r) g.at(r, 78) = -88.8888f;
  const GeoidGrid cut = grid_file(dir, "cut.gtx", g);
  auto cut_kept = convert_heights(in, out, cut, crs("EPSG:32647"), HeightDirection::ToOrthometric,
                                  true, std::nullopt);
  ASSERT_TRUE(cut_kept.ok()) << cut_kept.error();
  std::filesystem::remove(out);
  auto voidless_kept = convert_heights(in, out, voidless, crs("EPSG:32647"),
                                       HeightDirection::ToOrthometric, true, std::nullopt);
  ASSERT_TRUE(voidless_kept.ok()) << voidless_kept.error();
  std::filesystem::remove(out);
  const auto kept_count = [](const std::string& report) {
    const std::string key = "  off-grid (kept) ";
    const size_t at = report.find(key);
    return at == std::string::npos ? uint64_t{0} : std::stoull(report.substr(at + key.size()));
  };
  const uint64_t outside = kept_count(*voidless_kept), all = kept_count(*cut_kept);
  ASSERT_GT(outside, 0u);
  ASSERT_GT(all, outside);
  auto mixed = convert_heights(in, out, cut, crs("EPSG:32647"), HeightDirection::ToOrthometric,
                               false, std::nullopt);
  ASSERT_FALSE(mixed.ok());
  EXPECT_EQ(mixed.error(),
            std::to_string(outside) +
                " point(s) fall outside the geoid grid.\nGrid covers lon 100.4500 .. 100.5495, lat "
                "13.7000 .. 13.7540.\n" +
                std::to_string(all - outside) +
                " more lie inside it where it holds no value (void nodes of the model).\nCheck "
                "--crs is the cloud's actual CRS, or pass --keep-off-grid to leave those heights "
                "unchanged.");
  EXPECT_FALSE(std::filesystem::exists(out));
}

// The refusal of points the source system places nowhere, after their count.
const std::string kNowhere =
    " point(s) lie nowhere on the Earth in the source CRS (it gives them no longitude and "
    "latitude that lead back to their X and Y).\nCheck --crs is the cloud's actual CRS and the "
    "header's scale and offset are sound";

// A damaged header that puts the points nowhere on the Earth (an X offset of +-1e308, an X
// scale of 1e300: finite, so the file opens): each point's position is none, so every point
// is off the grid, with or without --keep-off-grid, the refusal says they lie nowhere (never
// outside a grid that covers the globe), and no output is left; never N at the
// South Pole, or at a longitude wrapped back onto the globe. PROJ places such points on the
// pole of a Lambert cone or on the edge of a Mercator map without complaint, so only the trip
// back to X and Y, or the range of the longitude, shows them. Chunks of both sizes: the
// lattice of a large one and the points of a small one one by one.
TEST(ConvertHeights, PositionsThatAreNoPlaceOnEarthAreOffTheGrid) {
  TempDir dir;
  const GeoidGrid grid = grid_file(dir, "world.gtx", test::world_grid(-29.5f));
  const std::string lcc =
      "+proj=lcc +lat_0=41.75 +lon_0=-120.5 +lat_1=43 +lat_2=45.5 +x_0=399999.9999984 +y_0=0 "
      "+ellps=GRS80 +units=ft +no_defs";
  // The header's X scale lies at byte 131, the Y scale at 139, the X offset at 155, the Y
  // offset at 163.
  const struct {
    const char* name;
    std::string proj;
    std::vector<std::pair<size_t, double>> damage;
  } cases[] = {
      {"lcc, X offset 1e308", lcc, {{155, 1e308}}},
      {"lcc, X offset -1e308", lcc, {{155, -1e308}}},
      {"lcc, X scale 1e300", lcc, {{131, 1e300}}},
      {"mercator, X offset 1e308", "+proj=merc +datum=WGS84", {{155, 1e308}}},
      // Only the northing is out: the pole, where the longitude still comes back, but the
      // northing does not.
      {"mercator, Y offset 1e308", "+proj=merc +datum=WGS84", {{163, 1e308}}},
      {"mercator, Y offset -1e308", "+proj=merc +datum=WGS84", {{163, -1e308}}},
      // Latitudes of 15 degrees, and longitudes of 1e308, which a wrap would bring back.
      {"longitude and latitude, X offset 1e308",
       "+proj=longlat +datum=WGS84",
       {{155, 1e308}, {139, 1e-7}}},
  };
  for (const uint64_t points : {uint64_t{5000}, uint64_t{600}}) {
    // No offset, so that no record's raw X is 0 and every damaged X is far out.
    const std::string made = make_cloud(dir, "made" + std::to_string(points) + ".las", points,
                                        "--crs wkt --offset-x 0 --offset-y 0");
    const std::vector<uint8_t> intact = test::read_file_bytes(made);
    int k = 0;
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(points) + " points");
      std::vector<uint8_t> bytes = intact;
      for (const auto& [at, value] : c.damage) store_le<double>(bytes.data() + at, value);
      const std::string in =
          dir.file("in" + std::to_string(points) + "_" + std::to_string(k++) + ".las");
      test::write_file_bytes(in, bytes);
      ASSERT_TRUE(open_point_file(in).ok());
      const std::string out = dir.file("out.las");
      for (const bool keep : {false, true}) {
        auto r = convert_heights(in, out, grid, crs(c.proj), HeightDirection::ToOrthometric, keep,
                                 std::nullopt);
        if (r.ok()) {
          ADD_FAILURE() << "converted:\n" << *r;
          std::filesystem::remove(out);
          continue;
        }
        // A scale coarser than the extent is the header's own damage, refused as such; other
        // damage by its cause, not a grid's edge: the grid covers the whole Earth.
        if (c.damage.front().first == 131) {
          const std::string expected =
              in + " has a damaged header: its X scale is 1e300, coarser than the whole X";
          EXPECT_EQ(r.error().rfind(expected, 0), 0u) << r.error();
        } else {
          EXPECT_EQ(r.error(), std::to_string(points) + kNowhere +
                                   (keep ? "."
                                         : ", or pass --keep-off-grid to leave those "
                                           "heights unchanged."));
        }
        EXPECT_FALSE(std::filesystem::exists(out));
      }
    }
  }
}

// A cloud of `points` format-0 records on a square of about 1.2 km from (x0, y0), in the unit
// of its coordinates (`unit_metres` metres), with heights of 40 to 60 units; no CRS record.
std::string cloud_at(const TempDir& dir, const std::string& name, double x0, double y0,
                     double unit_metres, uint64_t points) {
  LasHeader h = test::header_with({});
  const double step = 1200 / unit_metres / std::ceil(std::sqrt(double(points)));
  h.transforms = {0.001, std::round(x0), 0.001, std::round(y0), 0.001, 0};
  const std::string path = dir.file(name);
  auto w = PointWriter::create(path, h);
  EXPECT_TRUE(w.ok()) << w.error();
  const uint64_t side = uint64_t(std::ceil(std::sqrt(double(points))));
  std::vector<uint8_t> rec(size_t(points) * h.record_length, 0);
  for (uint64_t i = 0; i < points; ++i) {
    uint8_t* r = &rec[i * h.record_length];
    write_i32(r, int32_t(std::lround(double(i % side) * step / 0.001)));
    write_i32(r + 4, int32_t(std::lround(double(i / side) * step / 0.001)));
    write_i32(r + 8, int32_t(40000 + test::mix64(i) % 20000));
  }
  EXPECT_TRUE(w->write_records(rec.data(), points).ok());
  EXPECT_TRUE(w->close().ok());
  return path;
}

// Longitude and latitude on WGS 84 of every record, from PROJ's cs2cs through `proj`.
std::vector<std::pair<double, double>> cs2cs_lonlat(const TempDir& dir, const std::string& proj,
                                                    const std::string& cloud, size_t points) {
  const std::string in = dir.file("cs2cs_in.txt");
  test::write_file_bytes(in, [&] {
    const std::string t = xy_lines(cloud);
    return std::vector<uint8_t>(t.begin(), t.end());
  }());
  std::string out;
  EXPECT_EQ(
      test::run_command("cs2cs -f %.12f " + proj + " +to +proj=longlat +datum=WGS84 " + in, &out),
      0);
  std::vector<std::pair<double, double>> lonlat;
  std::istringstream lines(out);
  for (double lon, lat, z; lines >> lon >> lat >> z;) lonlat.emplace_back(lon, lat);
  EXPECT_EQ(lonlat.size(), points);
  return lonlat;
}

// Systems with a shift to WGS 84 (+towgs84) whose trip back from longitude and latitude misses
// by millimetres (RD New's 7 parameters, 2 to 5 mm) to a quarter of a metre (the largest shift
// PROJ knows, 2.9 km and 90"): each is a place on the Earth, converted with N from PROJ's grid
// at the longitude and latitude cs2cs gives, in metres and in feet, through the lattice of a
// large chunk on 8 workers and point by point in a small one; never refused as outside a grid
// that covers the globe.
TEST(ConvertHeights, SystemsWithADatumShiftConvertWhereProjPutsThem) {
  FERLO_REQUIRE_TOOL("cct");
  FERLO_REQUIRE_TOOL("cs2cs");
  const std::string egm = test::proj_egm96_path();
  if (egm.empty()) {
    if (std::getenv("CI") != nullptr) FAIL() << "egm96_15.gtx is missing (proj-data)";
    GTEST_SKIP() << "egm96_15.gtx is missing";
  }
  auto opened = open_geoid_grid(egm, 1);
  ASSERT_TRUE(opened.ok()) << opened.error();
  const GeoidGrid& grid = *opened;
  TempDir dir;
  Workers workers(8);
  // PSAD56 / UTM zone 19N.
  const std::string utm19 = "+proj=utm +zone=19 +ellps=intl +towgs84=-288,175,-376";
  const struct {
    const char* name;
    std::string proj;
    double x0, y0, unit_metres;
  } cases[] = {
      {"RD New, 7 parameters, Amsterdam",
       "+proj=sterea +lat_0=52.15616055555555 +lon_0=5.38763888888889 +k=0.9999079 "
       "+x_0=155000 +y_0=463000 +ellps=bessel "
       "+towgs84=565.4171,50.3319,465.5524,1.9342,-1.6677,9.1019,4.0725 +units=m +no_defs",
       121000, 487000, 1},
      {"UTM 19N on the international ellipsoid, 3 parameters, Venezuela", utm19 + " +units=m",
       500000, 1000000, 1},
      {"the same in US survey feet", utm19 + " +units=us-ft", 500000 / 0.3048006096012192,
       1000000 / 0.3048006096012192, 0.3048006096012192},
      {"UTM 7S, Fatu Iva's 7 parameters",
       "+proj=utm +zone=7 +south +ellps=intl "
       "+towgs84=347.175,1077.618,2623.677,33.9058,-70.6776,9.4013,186.0647 +units=m",
       756000, 8840500, 1},
  };
  int k = 0;
  for (const auto& c : cases) {
    for (const uint64_t points : {uint64_t{40000}, uint64_t{1000}}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(points) + " points");
      const std::string tag = std::to_string(k++);
      const std::string in = cloud_at(dir, "in" + tag + ".las", c.x0, c.y0, c.unit_metres, points);
      const std::string out = dir.file("out" + tag + ".las");
      auto report = convert_heights(in, out, grid, crs(c.proj), HeightDirection::ToOrthometric,
                                    false, std::nullopt);
      if (!report.ok()) {
        ADD_FAILURE() << report.error();
        continue;
      }
      EXPECT_NE(report->find("  converted       " + std::to_string(points) + "\n"),
                std::string::npos)
          << *report;
      const std::vector<double> n =
          test::cct_geoid_n(dir, egm, cs2cs_lonlat(dir, c.proj, in, points));
      ASSERT_EQ(n.size(), points);
      const AxisTransforms t = open_point_file(in)->header().transforms;
      const std::vector<uint8_t> a = test::read_all_records(in), b = test::read_all_records(out);
      size_t wrong = 0;
      double worst = 0;
      for (size_t i = 0; i < points; ++i) {
        const double h = point_xyz(&a[i * 20], 20, t).z, z = point_xyz(&b[i * 20], 20, t).z;
        const double d = std::fabs(z - (h - n[i] / c.unit_metres));
        worst = std::max(worst, d);
        wrong += !(d <= 0.5 * t.z_scale + 1e-4);
      }
      EXPECT_EQ(wrong, 0u) << "worst " << worst;
    }
  }
}

// What the output declares: the datum named by --vertical or the direction, the grid's name
// when it can go into the texts, nothing new when the input has no WKT.
TEST(ConvertHeights, DeclaredDatum) {
  TempDir dir;
  const GridSpec g = scene_grid();
  const std::string wkt_in = make_cloud(dir, "wkt.las", 2000);
  struct Case {
    std::string grid, vertical_label, datum, report;
    std::optional<VerticalDatum> declare;
  };
  const std::vector<Case> cases = {
      {"egm08.gtx", "Orthometric height (egm08)", "Geoid model egm08", "Orthometric height (egm08)",
       std::nullopt},
      {"ge\"oid.gtx", "Orthometric height", "Geoid", "Orthometric height", std::nullopt},
      {" TGM2017-cropped .gtx", "TGM2017 height", "Thai Geoid Model 2017", "TGM2017 height",
       std::nullopt},
      {"egm08.gtx", "WGS 84 ellipsoidal height", "WGS 84 ellipsoid", "WGS 84 ellipsoidal height",
       VerticalDatum::Ellipsoidal},
  };
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.grid);
    const std::string gdir = dir.file(std::string("g").append(std::to_string(k)));
    std::filesystem::create_directory(gdir);
    const std::string gpath = gdir + "/" + c.grid;
    test::write_file_bytes(gpath, test::gtx_bytes(g));
    auto grid = open_geoid_grid(gpath, 1);
    ASSERT_TRUE(grid.ok()) << grid.error();
    const std::string out = dir.file(std::string("out").append(std::to_string(k++)) + ".las");
    auto r = convert_heights(wkt_in, out, *grid, crs("EPSG:32647"), HeightDirection::ToOrthometric,
                             false, c.declare);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_NE(r->find("  declared as     " + c.report + "\n"), std::string::npos) << *r;
    auto h = open_point_file(out);
    const std::string wkt = *find_wkt_record(h->header());
    EXPECT_NE(wkt.find("VERT_CS[\"" + c.vertical_label + "\",VERT_DATUM[\"" + c.datum + "\","),
              std::string::npos)
        << wkt;
  }
  // Without any CRS record the records are copied unchanged, and the report does not claim
  // otherwise.
  {
    const std::string in = make_cloud(dir, "plain.las", 2000, "--crs none");
    const std::string out = dir.file("plain_out.las");
    const GeoidGrid grid = grid_file(dir, "TGM2017.gtx", g);
    auto r = convert_heights(in, out, grid, crs("EPSG:32647"), HeightDirection::ToOrthometric,
                             false, std::nullopt);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_NE(r->find("  declared as     unchanged (the input has no WKT, so its CRS records were "
                      "copied as they were)\n"),
              std::string::npos)
        << *r;
    EXPECT_EQ(r->find("TGM2017 height"), std::string::npos);
    EXPECT_EQ(open_point_file(out)->header().vlrs, open_point_file(in)->header().vlrs);
  }
}

// The horizontal keys of a header, as the reader resolves them: everything but 4096 to 4099.
std::vector<GeoKeyValue> horizontal_keys(const LasHeader& h) {
  std::vector<GeoKeyValue> out = find_geokeys(h).value_or(HeaderGeoKeys{}).keys;
  std::erase_if(out, [](const GeoKeyValue& k) { return k.id >= 4096 && k.id <= 4099; });
  return out;
}

// A system stated in GeoTIFF keys alone: the converted heights are declared in the vertical
// keys beside the horizontal ones, which stay as they were (the text they point at included);
// GDAL reads the datum back, and a second conversion is warned of as one of a file with a WKT.
TEST(ConvertHeights, KeysOnlyInputsDeclareTheNewHeightsInTheirKeys) {
  TempDir dir;
  const GeoidGrid grid = grid_file(dir, "TGM2017.gtx", scene_grid());
  const struct {
    const char* kind;
    std::optional<VerticalDatum> declare;
    HeightDirection direction;
    uint16_t cs_type;
    std::string citation;
    VerticalDatum read_back;
  } cases[] = {
      {"--crs geotiff", std::nullopt, HeightDirection::ToOrthometric, 32767, "TGM2017 height",
       VerticalDatum::Msl},
      {"--crs geotiff", VerticalDatum::Msl, HeightDirection::ToOrthometric, 32767, "TGM2017 height",
       VerticalDatum::Msl},
      {"--crs geotiff", std::nullopt, HeightDirection::ToEllipsoidal, 5030,
       "WGS 84 ellipsoidal height", VerticalDatum::Ellipsoidal},
      {"--crs wkt", std::nullopt, HeightDirection::ToOrthometric, 32767, "TGM2017 height",
       VerticalDatum::Msl},
  };
  int k = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(k));
    const std::string in = make_cloud(dir, "in" + std::to_string(k) + ".las", 120000, c.kind);
    const std::string out = dir.file("out" + std::to_string(k) + ".las");
    const std::string again = dir.file("again" + std::to_string(k++) + ".las");
    Workers eight(8);
    auto r = convert_heights(in, out, grid, crs("EPSG:32647"), c.direction, false, c.declare);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_NE(r->find("  declared as     " + c.citation + "\n"), std::string::npos) << *r;
    EXPECT_EQ(r->find("WARNING"), std::string::npos) << *r;
    auto written = open_point_file(out);
    ASSERT_TRUE(written.ok());
    const LasHeader& h = written->header();
    EXPECT_EQ(geokey(h, 4096), c.cs_type);
    EXPECT_EQ(geokey(h, 4099), 9001);
    const auto keys = find_geokeys(h);
    ASSERT_TRUE(keys.has_value());
    EXPECT_EQ(vertical_name_in_geokeys(*keys), c.citation);
    EXPECT_EQ(vertical_kind_of_geokeys(*keys), c.read_back);
    auto input = open_point_file(in);
    if (!find_wkt_record(input->header())) {
      EXPECT_EQ(horizontal_keys(h), horizontal_keys(input->header()));
      EXPECT_FALSE(find_wkt_record(h).has_value());
    }
    // The same conversion again is warned of, whichever record declares the heights.
    auto second =
        convert_heights(out, again, grid, crs("EPSG:32647"), c.direction, false, c.declare);
    ASSERT_TRUE(second.ok()) << second.error();
    const std::string word =
        c.direction == HeightDirection::ToOrthometric ? "orthometric" : "ellipsoidal";
    EXPECT_NE(second->find("  WARNING: the input declares " + word + " heights already (" +
                           c.citation + "): converting them to " + word +
                           " again moves every height by N once more\n"),
              std::string::npos)
        << *second;
  }
}

// GDAL and libgeotiff read the vertical keys of a keys-only input's output: the horizontal
// system as it was, and the vertical datum declared.
TEST(ConvertHeights, KeysOnlyOutputsReadBackInGdal) {
  FERLO_REQUIRE_TOOL("gdalsrsinfo");
  FERLO_REQUIRE_TOOL("listgeo");
  TempDir dir;
  const GeoidGrid grid = grid_file(dir, "TGM2017.gtx", scene_grid());
  const std::string in = make_cloud(dir, "in.las", 3000, "--crs geotiff");
  const std::string out = dir.file("out.las");
  auto r = convert_heights(in, out, grid, crs("EPSG:32647"), HeightDirection::ToOrthometric, false,
                           std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error();
  auto written = open_point_file(out);
  ASSERT_TRUE(written.ok());
  std::string listing;
  const std::string decoded = gdal_proj_of_keys(dir, written->header(), listing);
  EXPECT_NE(listing.find("VerticalCSTypeGeoKey (Short,1): User-Defined"), std::string::npos)
      << listing;
  EXPECT_NE(listing.find("VerticalCitationGeoKey (Ascii,15): \"TGM2017 height\""),
            std::string::npos)
      << listing;
  EXPECT_NE(listing.find("VerticalUnitsGeoKey (Short,1): Linear_Meter"), std::string::npos)
      << listing;
  EXPECT_NE(listing.find("ProjectedCSTypeGeoKey (Short,1): PCS_WGS84_UTM_zone_47N"),
            std::string::npos)
      << listing;
  // GDAL states the vertical system of a GeoTIFF only when asked to.
  const std::string wkt =
      test::command_output("gdalsrsinfo --config GTIFF_REPORT_COMPD_CS YES --single-line -o wkt1 " +
                           dir.file("keys.tif") + " 2>/dev/null");
  EXPECT_NE(wkt.find("VERT_CS[\"TGM2017 height\""), std::string::npos) << wkt;
  EXPECT_NE(wkt.find("WGS 84 / UTM zone 47N"), std::string::npos) << wkt;
  EXPECT_NE(decoded.find("+proj=utm +zone=47"), std::string::npos) << decoded;
}

TEST(ConvertHeights, VerticalNameOfAGridPath) {
  EXPECT_EQ(geoid_vertical_name("/a/b/TGM2017.gtx"), "TGM2017");
  EXPECT_EQ(geoid_vertical_name("grid.gtx.bak"), "grid.gtx");
  EXPECT_EQ(geoid_vertical_name(".gtx"), ".gtx");
  EXPECT_EQ(geoid_vertical_name("  padded  .tif"), "padded");
  EXPECT_EQ(geoid_vertical_name("dir/.tif"), ".tif");
  EXPECT_EQ(geoid_vertical_name("a\\b.gtx"), std::nullopt);
  EXPECT_EQ(geoid_vertical_name("q\"q.gtx"), std::nullopt);
  EXPECT_EQ(geoid_vertical_name("tab\there.gtx"), std::nullopt);
  EXPECT_EQ(geoid_vertical_name("c1\xC2\x85x.gtx"), std::nullopt);  // U+0085 within
  EXPECT_EQ(geoid_vertical_name("c1\xC2\x85.gtx"), "c1");  // U+0085 is white space: trimmed
  EXPECT_EQ(geoid_vertical_name("c1\xC2\x80.gtx"), std::nullopt);
  EXPECT_EQ(geoid_vertical_name("bad\xFF.gtx"), std::nullopt);
  EXPECT_EQ(geoid_vertical_name("   .gtx"), std::nullopt);
  EXPECT_EQ(geoid_vertical_name("th\xC3\xA1i.gtx"), "th\xC3\xA1i");
}

TEST(ConvertHeights, ImplausibleNAndUnstorableHeights) {
  TempDir dir;
  const std::string in = make_cloud(dir, "in.las", 20000);
  // A grid in centimetres: a warning, and the run still succeeds.
  GridSpec cm = scene_grid();
  for (float& v : cm.values) v *= 100;
  const GeoidGrid grid = grid_file(dir, "cm.gtx", cm);
  auto warned = convert_heights(in, dir.file("cm.las"), grid, crs("EPSG:32647"),
                                HeightDirection::ToOrthometric, false, std::nullopt);
  ASSERT_TRUE(warned.ok()) << warned.error();
  EXPECT_NE(warned->find("\n  WARNING: |N| exceeded 120 m, which is not physically"
                         "                  plausible anywhere on Earth. Verify the grid's units "
                         "and sign.\n  took"),
            std::string::npos)
      << *warned;
  // Heights the Z scale and offset cannot hold: the run fails with the count and no output.
  GridSpec huge = scene_grid();
  for (float& v : huge.values) v = 3.0e7f;
  const GeoidGrid big = grid_file(dir, "huge.gtx", huge);
  const std::string out = dir.file("huge.las");
  auto failed = convert_heights(in, out, big, crs("EPSG:32647"), HeightDirection::ToEllipsoidal,
                                false, std::nullopt);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(),
            "20000 shifted height(s) exceeded the range this file's Z scale/offset can store. "
            "Re-scale the cloud (a larger z scale, or a z offset nearer the new heights) and run "
            "again.");
  EXPECT_FALSE(std::filesystem::exists(out));
  // A source CRS PROJ cannot build fails before any file is touched.
  ResolvedCrs broken{"x", "+proj=nonesuch", "x", std::nullopt};
  auto refused =
      convert_heights(in, out, grid, broken, HeightDirection::ToOrthometric, false, std::nullopt);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().rfind("source CRS: ", 0), 0u);
  EXPECT_NE(refused.error().find("\n  +proj=nonesuch"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(out));
  // A cancelled run removes its output.
  auto cancelled = convert_heights(in, out, grid, crs("EPSG:32647"), HeightDirection::ToOrthometric,
                                   false, std::nullopt, [](uint64_t, uint64_t) { return false; });
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.error(), "cancelled");
  EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
}  // namespace ferlo
