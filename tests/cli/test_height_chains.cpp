// Heights along a chain of commands: what one command writes of the heights' unit and datum is
// what the next one reads. A copy reprojected from a system in feet still holds feet, says so,
// and converts to the heights the input converts to; the input's own vertical system goes on
// as it is; a vertical unit that cannot be read stops every pass that would apply a number to
// the heights.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "base/bytes.hpp"
#include "cli_test_util.hpp"
#include "crs/resolve.hpp"
#include "lasio/reader.hpp"
#include "lasio/writer.hpp"
#include "support/crs_fixture.hpp"
#include "support/grid_fixture.hpp"
#include "support/test_support.hpp"
#include "vertical/crs_records.hpp"
#include "vertical/declared.hpp"

namespace ferlo::cli::test {
namespace {

using ferlo::test::cloud_with;
using ferlo::test::TempDir;

Outcome run_line(const std::vector<std::string>& args) { return run_ferlo(args); }

// A real file's case of a test is left out where the sample files are not there: one line says
// so, and under CI the test fails.
void left_out_without_samples() {
  if (std::getenv("CI") != nullptr) ADD_FAILURE() << ferlo::test::shared_data_missing_text();
  std::cout << "the real file's case is left out: " << ferlo::test::shared_data_missing_text()
            << "\n";
}

std::string fixture_cloud(const TempDir& dir, const std::string& name, const std::string& crs,
                          uint64_t points) {
  const std::string path = dir.file(name);
  std::string out;
  EXPECT_EQ(ferlo::test::run_command(ferlo::test::fixture_tool() + " --out " + path + " --points " +
                                         std::to_string(points) + " --crs " + crs + " 2>&1",
                                     &out),
            0)
      << out;
  return path;
}

// Every record's height in metres, by the unit the file's own records give its heights.
std::vector<double> heights_in_metres(const std::string& path) {
  auto reader = open_point_file(path);
  EXPECT_TRUE(reader.ok()) << path;
  if (!reader.ok()) return {};
  const LasHeader& h = reader->header();
  const Result<std::optional<LengthUnit>> unit = read_height_unit(h);
  EXPECT_TRUE(unit.ok()) << unit.error();
  const double metres = unit.ok() && *unit ? (*unit)->metres : 1.0;
  const std::vector<uint8_t> rec = ferlo::test::read_all_records(path);
  std::vector<double> z;
  for (size_t at = 0; at + h.record_length <= rec.size(); at += h.record_length) {
    z.push_back((read_i32(&rec[at + 8]) * h.transforms.z_scale + h.transforms.z_offset) * metres);
  }
  return z;
}

// How far apart two files' heights in metres are at most; infinity when they differ in count.
double largest_gap(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size() || a.empty()) return INFINITY;
  double gap = 0;
  for (size_t i = 0; i < a.size(); ++i) gap = std::max(gap, std::fabs(a[i] - b[i]));
  return gap;
}

std::string line_of(const std::string& report, const std::string& label) {
  const size_t at = report.find("\n  " + label);
  if (at == std::string::npos) return {};
  return report.substr(at + 1, report.find('\n', at + 1) - at - 1);
}

struct ChainCase {
  std::string name;
  std::string input;  // a path; empty: the fixture cloud of `fixture_crs`
  std::string fixture_crs;
  std::string from, to;  // the input's system, and the target's
  std::string unit;      // of the heights; empty: metres
  double metres_per_unit = 1;
};

// Reprojecting a cloud whose heights are in feet into a system in metres: the copy's records
// state the feet, so converting the copy with a geoid gives, within a Z step, the heights in
// metres that converting the input gives; the level shift on the copy moves the feet's amount;
// info names the unit. A cloud in metres is the control: its copy declares nothing new.
void check_chain(const TempDir& dir, const std::string& grid, const ChainCase& c) {
  SCOPED_TRACE(c.name);
  const std::string in =
      c.input.empty() ? fixture_cloud(dir, c.name + ".las", c.fixture_crs, 30000) : c.input;
  const std::string copy = dir.file(c.name + "-copy.las");
  const Outcome r = run_line({"reproject", in, copy, "--from", c.from, "--to", c.to});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(line_of(r.out, "heights"), "  heights         untouched" +
                                           (c.unit.empty() ? "" : ", in " + c.unit) +
                                           ", vertical datum not declared")
      << r.out;
  // The copy's records state the unit, and no datum.
  auto copied = open_point_file(copy);
  ASSERT_TRUE(copied.ok());
  const Result<std::optional<LengthUnit>> unit = read_height_unit(copied->header());
  ASSERT_TRUE(unit.ok()) << unit.error();
  EXPECT_EQ(*unit ? (*unit)->name : std::string(), c.unit);
  EXPECT_FALSE(declared_vertical_datum(copied->header()).has_value());
  const std::string wkt = find_wkt_record(copied->header()).value_or("");
  EXPECT_EQ(vertical_kind_of_wkt(wkt), std::nullopt) << wkt;
  const auto keys = find_geokeys(copied->header());
  ASSERT_TRUE(keys.has_value());
  const GeoKeyValue* units_key = find_geokey(*keys, 4099);
  if (c.unit.empty()) {
    EXPECT_EQ(wkt.find("VERT_CS"), std::string::npos) << wkt;
    EXPECT_EQ(units_key, nullptr);
  } else {
    ASSERT_NE(units_key, nullptr);
    EXPECT_EQ(units_key->value, c.unit == "foot" ? 9002 : 9003);
    EXPECT_EQ(find_geokey(*keys, 4096), nullptr);
    EXPECT_EQ(find_geokey(*keys, 4098), nullptr);
  }

  // The geoid on the input and on its copy: the same heights in metres.
  const std::string from_input = dir.file(c.name + "-input-msl.las");
  const std::string from_copy = dir.file(c.name + "-copy-msl.las");
  const Outcome a = run_line({"height", in, from_input, "--geoid", grid, "--crs", c.from});
  ASSERT_EQ(a.code, 0) << a.err;
  const Outcome b = run_line({"height", copy, from_copy, "--geoid", grid, "--crs", c.to});
  ASSERT_EQ(b.code, 0) << b.err;
  EXPECT_EQ(line_of(a.out, "heights in"), line_of(b.out, "heights in")) << a.out << b.out;
  const double z_step = copied->header().transforms.z_scale * c.metres_per_unit;
  EXPECT_LE(largest_gap(heights_in_metres(from_input), heights_in_metres(from_copy)),
            z_step * 1.01);
  // N moved every height of the copy by 22.39 m, in its own unit.
  const std::vector<double> before = heights_in_metres(copy), after = heights_in_metres(from_copy);
  ASSERT_EQ(before.size(), after.size());
  EXPECT_NEAR(after.front() - before.front(), 22.39, z_step);

  // The level shift on the copy moves 2.5 m, in its unit.
  const std::string shifted = dir.file(c.name + "-shifted.las");
  const Outcome s = run_line({"height", copy, shifted, "--level-shift", "2.5"});
  ASSERT_EQ(s.code, 0) << s.err;
  const std::vector<double> moved = heights_in_metres(shifted);
  ASSERT_EQ(moved.size(), before.size());
  EXPECT_NEAR(moved.back() - before.back(), 2.5, z_step);

  // info says what the heights are in.
  const Outcome i = run_line({"info", copy});
  ASSERT_EQ(i.code, 0) << i.err;
  EXPECT_EQ(i.out.find("\n                  in " + c.unit + "\n") != std::string::npos,
            !c.unit.empty())
      << i.out;
}

TEST(HeightChains, ConvertingAReprojectedCopyGivesTheInputsHeights) {
  TempDir dir;
  const std::string grid =
      ferlo::test::write_gtx(dir, "world.gtx", ferlo::test::world_grid(-22.39f));
  const ChainCase cases[] = {
      {"feet", "", "wkt-ft", "+proj=utm +zone=47 +datum=WGS84 +units=ft +no_defs", "EPSG:32647",
       "foot", 0.3048},
      {"us-feet", "", "wkt-us-ft", "+proj=utm +zone=47 +datum=WGS84 +units=us-ft +no_defs",
       "EPSG:32647", "US survey foot", 1200.0 / 3937.0},
      {"metres", "", "wkt", "EPSG:32647", "EPSG:32648", "", 1},
      // A target given as a PROJ string: PROJ's WKT of it carries the feet the same way.
      {"feet-to-a-proj-string", "", "wkt-ft", "+proj=utm +zone=47 +datum=WGS84 +units=ft +no_defs",
       "+proj=utm +zone=48 +datum=WGS84 +units=m +no_defs", "foot", 0.3048},
      {"metres-to-a-proj-string", "", "wkt", "EPSG:32647",
       "+proj=tmerc +lon_0=101 +k=0.9999 +x_0=500000 +ellps=WGS84 +units=m", "", 1},
  };
  for (const ChainCase& c : cases) check_chain(dir, grid, c);
}

// The same chain on the real autzen sample: Oregon Lambert in international feet, moved to
// UTM zone 10N.
TEST(HeightChains, ARealCloudInFeetReprojectedConvertsAsItsInputDoes) {
  FERLO_REQUIRE_SHARED_DATA();
  TempDir dir;
  const std::string grid =
      ferlo::test::write_gtx(dir, "world.gtx", ferlo::test::world_grid(-22.39f));
  check_chain(dir, grid,
              {"autzen_trim", ferlo::test::data_path("autzen_trim.las"), "",
               "+proj=lcc +lat_0=41.75 +lon_0=-120.5 +lat_1=43 +lat_2=45.5 +x_0=399999.9999984 "
               "+y_0=0 +ellps=GRS80 +units=ft +no_defs",
               "EPSG:32610", "foot", 0.3048});
}

// What GDAL and libgeotiff read of a reprojected copy in feet: the target's system, heights in
// feet, and no vertical datum claimed.
TEST(HeightChains, GdalReadsTheFeetOfAReprojectedCopy) {
  FERLO_REQUIRE_TOOL("gdalsrsinfo");
  FERLO_REQUIRE_TOOL("listgeo");
  TempDir dir;
  const std::string in = fixture_cloud(dir, "feet.las", "wkt-ft", 3000);
  const std::string copy = dir.file("copy.las");
  const Outcome r =
      run_line({"reproject", in, copy, "--from",
                "+proj=utm +zone=47 +datum=WGS84 +units=ft +no_defs", "--to", "EPSG:32647"});
  ASSERT_EQ(r.code, 0) << r.err;
  auto reader = open_point_file(copy);
  ASSERT_TRUE(reader.ok());
  const auto keys = find_geokeys(reader->header());
  ASSERT_TRUE(keys.has_value());
  std::vector<uint8_t> directory, ascii;
  std::vector<double> doubles;
  for (const Vlr& v : keys->records) {
    if (v.record_id == kGeoKeyDirectoryRecordId) directory = v.data;
    if (v.record_id == kGeoAsciiParamsRecordId) ascii = v.data;
    if (v.record_id == kGeoDoubleParamsRecordId) {
      doubles.resize(v.data.size() / 8);
      std::memcpy(doubles.data(), v.data.data(), doubles.size() * 8);
    }
  }
  const std::string tif = dir.file("keys.tif");
  ferlo::test::write_file_bytes(
      tif, ferlo::test::tiny_geotiff(directory, doubles, std::string(ascii.begin(), ascii.end())));
  const std::string listing = ferlo::test::command_output("listgeo " + tif);
  EXPECT_NE(listing.find("VerticalUnitsGeoKey (Short,1): Linear_Foot\n"), std::string::npos)
      << listing;
  EXPECT_EQ(listing.find("VerticalCSTypeGeoKey"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("VerticalDatumGeoKey"), std::string::npos) << listing;
  EXPECT_NE(listing.find("ProjectedCSTypeGeoKey (Short,1): PCS_WGS84_UTM_zone_47N"),
            std::string::npos)
      << listing;
  // GDAL states the vertical system of a GeoTIFF only when asked to.
  const std::string wkt = ferlo::test::command_output(
      "gdalsrsinfo --config GTIFF_REPORT_COMPD_CS YES --single-line -o wkt1 " + tif +
      " 2>/dev/null");
  EXPECT_NE(wkt.find("VERT_CS["), std::string::npos) << wkt;
  EXPECT_NE(wkt.find("UNIT[\"foot\",0.3048"), std::string::npos) << wkt;
  EXPECT_EQ(wkt.find("Geoid"), std::string::npos) << wkt;
  // The WKT beside the keys says the same to PROJ.
  const auto unit = declared_height_unit(*find_wkt_record(reader->header()));
  ASSERT_TRUE(unit.has_value());
  EXPECT_EQ(unit->epsg, 9002);
}

// The vertical system of a real file's compound WKT, as its writer gave it.
const std::string kNavd88Feet =
    R"~(VERT_CS["NAVD88 height (ftUS)",VERT_DATUM["North American Vertical Datum 1988",2005,AUTHORITY["EPSG","5103"]],UNIT["US survey foot",0.304800609601219,AUTHORITY["EPSG","9003"]],AXIS["Gravity-related height",UP],AUTHORITY["EPSG","6360"]])~";

std::string catalogue_wkt(const std::string& code) {
  auto r = resolve_crs(code);
  EXPECT_TRUE(r.ok() && r->wkt);
  return r.ok() && r->wkt ? *r->wkt : std::string();
}

// Heights carried untouched keep the input's own vertical system: the output's vertical CRS is
// the input's text (name, datum, unit, codes), its keys name its code and unit, and the report
// says the same. The real COPC file of autzen beside a made one.
TEST(HeightChains, ReprojectKeepsTheInputsOwnVerticalSystem) {
  TempDir dir;
  const std::string utm = catalogue_wkt("EPSG:32647");
  const std::string compound = R"~(COMPD_CS["WGS 84 / UTM zone 47N + NAVD88 height (ftUS)",)~" +
                               utm + "," + kNavd88Feet + "]";
  struct Case {
    std::string name, input, from, to;
  };
  std::vector<Case> cases = {
      {"made", cloud_with(dir, "navd88", compound), "EPSG:32647", "ldp:Rayong"},
  };
  if (ferlo::test::shared_data_present()) {
    cases.push_back({"autzen", ferlo::test::data_path("autzen.copc.laz"),
                     "+proj=lcc +lat_0=41.75 +lon_0=-120.5 +lat_1=43 +lat_2=45.5 "
                     "+x_0=399999.9999984 +y_0=0 +ellps=GRS80 +units=ft +no_defs",
                     "EPSG:32610"});
  } else {
    left_out_without_samples();
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = dir.file(c.name + "-out.las");
    const Outcome r = run_line({"reproject", c.input, out, "--from", c.from, "--to", c.to});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(line_of(r.out, "heights"),
              "  heights         untouched, in US survey foot, declared as NAVD88 height (ftUS)");
    auto input = open_point_file(c.input);
    auto output = open_point_file(out);
    ASSERT_TRUE(input.ok() && output.ok());
    const std::string in_wkt = *find_wkt_record(input->header());
    const std::string out_wkt = *find_wkt_record(output->header());
    EXPECT_EQ(vertical_wkt_element(out_wkt), vertical_wkt_element(in_wkt));
    EXPECT_EQ(vertical_wkt_element(out_wkt), kNavd88Feet);
    EXPECT_EQ(horizontal_wkt(out_wkt), catalogue_wkt(c.to));
    const auto keys = find_geokeys(output->header());
    ASSERT_TRUE(keys.has_value());
    EXPECT_EQ(find_geokey(*keys, 4096)->value, 6360);
    EXPECT_EQ(vertical_name_in_geokeys(*keys), "NAVD88 height (ftUS)");
    EXPECT_EQ(find_geokey(*keys, 4099)->value, 9003);
    // The next command reads what the report said.
    const Outcome i = run_line({"info", out});
    EXPECT_NE(i.out.find("\n  heights         declared as NAVD88 height (ftUS)\n"
                         "                  in US survey foot\n"),
              std::string::npos)
        << i.out;
  }
}

// Heights that a file's GeoTIFF keys alone declare (the usual LAS 1.2 file) go on through
// reproject as the keys said them: the vertical keys carried as they are, and a WKT that names
// the same vertical system, so that the next command meets what the report said. A code PROJ
// knows (NAVD88 height, 5703) is written as PROJ's own system of that code.
TEST(HeightChains, HeightsTheKeysAloneDeclareGoOnThroughReproject) {
  TempDir dir;
  const std::string grid = ferlo::test::write_gtx(dir, "world.gtx", ferlo::test::world_grid(-30));
  const std::string keys_only = fixture_cloud(dir, "keys.las", "geotiff", 20000);
  const std::string converted = dir.file("converted.las");
  const Outcome h =
      run_line({"height", keys_only, converted, "--geoid", grid, "--crs", "EPSG:32647"});
  ASSERT_EQ(h.code, 0) << h.err;
  struct Case {
    std::string name, input, from, to;
    std::optional<uint16_t> code;  // the vertical system's EPSG code, where it has one
  };
  std::vector<Case> cases = {{"converted", converted, "EPSG:32647", "ldp:Rayong", std::nullopt}};
  if (ferlo::test::shared_data_present()) {
    cases.push_back({"1815", ferlo::test::data_path("1815.laz"),
                     "+proj=lcc +lat_0=18 +lon_0=-100 +lat_1=27.5 +lat_2=35 +x_0=1500000 "
                     "+y_0=5000000 +ellps=GRS80 +towgs84=0,0,0,0,0,0,0 +units=m +no_defs",
                     "EPSG:32614", 5703});
  } else {
    left_out_without_samples();
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto input = open_point_file(c.input);
    ASSERT_TRUE(input.ok());
    ASSERT_FALSE(find_wkt_record(input->header()).has_value());
    const auto in_keys = find_geokeys(input->header());
    ASSERT_TRUE(in_keys.has_value());
    const std::optional<DeclaredHeights> declared = declared_vertical_datum(input->header());
    ASSERT_TRUE(declared.has_value());
    const std::string out = dir.file(c.name + "-out.las");
    const Outcome r = run_line({"reproject", c.input, out, "--from", c.from, "--to", c.to});
    ASSERT_EQ(r.code, 0) << r.err;
    auto output = open_point_file(out);
    ASSERT_TRUE(output.ok());
    const auto out_keys = find_geokeys(output->header());
    ASSERT_TRUE(out_keys.has_value());
    for (const uint16_t id : {4096, 4097, 4098, 4099}) {
      SCOPED_TRACE(id);
      const GeoKeyValue* a = find_geokey(*in_keys, id);
      const GeoKeyValue* b = find_geokey(*out_keys, id);
      ASSERT_EQ(a == nullptr, b == nullptr);
      if (a != nullptr) {
        EXPECT_EQ(a->value, b->value);
        EXPECT_EQ(a->text, b->text);
      }
    }
    const std::optional<std::string> element =
        vertical_wkt_element(*find_wkt_record(output->header()));
    ASSERT_TRUE(element.has_value());
    if (c.code) {
      EXPECT_NE(element->find("AUTHORITY[\"EPSG\",\"" + std::to_string(*c.code) + "\"]]"),
                std::string::npos)
          << *element;
    }
    // The WKT, which readers take first, names the heights as the keys and the report do.
    const std::optional<DeclaredHeights> carried = declared_vertical_datum(output->header());
    ASSERT_TRUE(carried.has_value());
    EXPECT_EQ(carried->datum, declared->datum);
    if (declared->name) {
      EXPECT_EQ(carried->name, declared->name);
    }
    const std::string said = carried->name.value_or("");
    EXPECT_EQ(line_of(r.out, "heights"), "  heights         untouched, declared as " +
                                             (declared->name ? *declared->name : said));
    const Outcome i = run_line({"info", out});
    EXPECT_NE(i.out.find("\n  heights         declared as " + said + "\n"), std::string::npos)
        << i.out;
  }
  // A second conversion of the reprojected copy is met as one of a file with a WKT.
  const Outcome again = run_line({"height", dir.file("converted-out.las"), dir.file("again.las"),
                                  "--geoid", grid, "--crs", "ldp:Rayong"});
  EXPECT_NE(again.out.find("WARNING: the input declares orthometric heights already"),
            std::string::npos)
      << again.out << again.err;
}

// RD New with its 7-parameter shift to WGS 84, on a cloud in the Netherlands: the conversion
// with a world grid takes every point (the trip back through longitude and latitude misses by
// millimetres, which is no reason to refuse), and a chain through another system gives the
// heights back: converted in RD New, reprojected to UTM 31N, converted back there.
TEST(HeightChains, RdNewWithItsShiftConvertsAndComesBack) {
  const std::string egm = ferlo::test::proj_egm96_path();
  if (egm.empty()) {
    if (std::getenv("CI") != nullptr) FAIL() << "egm96_15.gtx is missing (proj-data)";
    GTEST_SKIP() << "egm96_15.gtx is missing";
  }
  TempDir dir;
  const std::string rd =
      "+proj=sterea +lat_0=52.15616055555555 +lon_0=5.38763888888889 +k=0.9999079 +x_0=155000 "
      "+y_0=463000 +ellps=bessel +towgs84=565.4171,50.3319,465.5524,1.9342,-1.6677,9.1019,4.0725 "
      "+units=m +no_defs";
  // 1065 points on a 97 m square in Amsterdam, no CRS record.
  LasHeader h = ferlo::test::header_with({});
  h.transforms = {0.001, 121000, 0.001, 487000, 0.001, 0};
  const std::string in = dir.file("rd.las");
  {
    auto w = PointWriter::create(in, h);
    ASSERT_TRUE(w.ok()) << w.error();
    std::vector<uint8_t> rec(1065 * size_t(h.record_length), 0);
    for (int i = 0; i < 1065; ++i) {
      uint8_t* r = &rec[size_t(i) * h.record_length];
      write_i32(r, (i % 33) * 3000);
      write_i32(r + 4, (i / 33) * 3000);
      write_i32(r + 8, 10000 + i % 7 * 1000);
    }
    ASSERT_TRUE(w->write_records(rec.data(), 1065).ok());
    ASSERT_TRUE(w->close().ok());
  }
  const Outcome there = run_line({"height", in, dir.file("h.las"), "--geoid", egm, "--crs", rd});
  ASSERT_EQ(there.code, 0) << there.err;
  EXPECT_NE(there.out.find("\n  converted       1065\n"), std::string::npos) << there.out;
  const Outcome moved = run_line(
      {"reproject", dir.file("h.las"), dir.file("u.las"), "--from", rd, "--to", "EPSG:32631"});
  ASSERT_EQ(moved.code, 0) << moved.err;
  const Outcome back = run_line({"height", dir.file("u.las"), dir.file("back.las"), "--geoid", egm,
                                 "--crs", "EPSG:32631", "--direction", "to-ellipsoidal"});
  ASSERT_EQ(back.code, 0) << back.err;
  EXPECT_LE(largest_gap(heights_in_metres(in), heights_in_metres(dir.file("back.las"))), 0.0015);
}

// A vertical unit that cannot be read: no pass applies a number of metres to the heights as if
// they were metres, and none declares them so. The text names the record; nothing is written.
TEST(HeightChains, AnUnreadableVerticalUnitIsRefused) {
  TempDir dir;
  const std::string utm = catalogue_wkt("EPSG:32647");
  const auto compound_with_unit = [&](const std::string& unit) {
    return R"(COMPD_CS["UTM 47N + height",)" + utm +
           R"(,VERT_CS["height",VERT_DATUM["Geoid",2005],UNIT[)" + unit + R"(],AXIS["Up",UP]]])";
  };
  const std::string grid = ferlo::test::write_gtx(dir, "world.gtx", ferlo::test::world_grid(-30));
  const struct {
    std::string name, wkt;
    std::vector<Vlr> keys;
    std::string text;
  } cases[] = {
      {"a unit of size 0", compound_with_unit(R"("foot",0)"), {}, "WKT record"},
      {"a unit of size -1", compound_with_unit(R"("foot",-1)"), {}, "WKT record"},
      {"an escaped quote in its name", compound_with_unit(R"("fo\"ot",0.3048)"), {}, "WKT record"},
      {"a Latin-1 byte in its name", compound_with_unit("\"pi\xe9\",0.3048"), {}, "WKT record"},
      {"a VerticalUnits code that is no unit",
       "",
       {ferlo::test::crs_vlr(kGeoKeyDirectoryRecordId,
                             ferlo::test::key_directory(
                                 {{1024, 0, 1, 1}, {3072, 0, 1, 32647}, {4099, 0, 1, 32767}}))},
       "VerticalUnits 32767"},
  };
  int k = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = cloud_with(dir, "bad" + std::to_string(k++), c.wkt, c.keys);
    const std::string out = dir.file("out.las");
    const std::vector<std::vector<std::string>> runs = {
        {"height", in, out, "--level-shift", "1"},
        {"height", in, out, "--geoid", grid, "--crs", "EPSG:32647"},
        {"reproject", in, out, "--from", "EPSG:32647", "--to", "ldp:Rayong", "--vertical", "msl"},
    };
    for (const auto& args : runs) {
      SCOPED_TRACE(args[0] + " " + args[3]);
      const Outcome r = run_line(args);
      EXPECT_EQ(r.code, 1) << r.out;
      EXPECT_NE(r.err.find("a unit that cannot be read"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
      EXPECT_FALSE(std::filesystem::exists(out));
      std::filesystem::remove(out);
    }
  }
  // The same records with a unit that reads: a foot is a foot.
  const std::string good = cloud_with(dir, "good", compound_with_unit(R"("foot",0.3048)"));
  const Outcome r = run_line({"height", good, dir.file("good-out.las"), "--level-shift", "1"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("  heights in      foot (shift converted, x 3.2808399)\n"),
            std::string::npos)
      << r.out;
}

// A unit of the heights that is no length (an angle, a scale), or whose size no height can be
// converted by (1e-320 m is subnormal, 0 is none), in each form a record can state it: every
// command that reads the records refuses it, naming what it is, and writes nothing; info says
// so in place of naming it as the heights' unit.
TEST(HeightChains, AVerticalUnitThatIsNoUsableLengthIsRefused) {
  TempDir dir;
  const std::string utm = catalogue_wkt("EPSG:32647");
  const std::string utm2 =
      R"(PROJCRS["WGS 84 / UTM zone 47N",BASEGEOGCRS["WGS 84",DATUM["World Geodetic System 1984",ELLIPSOID["WGS 84",6378137,298.257223563]]],CONVERSION["UTM zone 47N",METHOD["Transverse Mercator"],PARAMETER["Longitude of natural origin",99,ANGLEUNIT["degree",0.0174532925199433]],PARAMETER["Scale factor at natural origin",0.9996,SCALEUNIT["unity",1]],PARAMETER["False easting",500000,LENGTHUNIT["metre",1]]],CS[Cartesian,2],AXIS["easting",east,LENGTHUNIT["metre",1]],AXIS["northing",north,LENGTHUNIT["metre",1]]])";
  const auto wkt1 = [&](const std::string& unit) {
    return R"(COMPD_CS["UTM 47N + height",)" + utm +
           R"(,VERT_CS["height",VERT_DATUM["Geoid",2005],)" + unit + R"(,AXIS["Up",UP]]])";
  };
  const auto wkt2 = [&](const std::string& unit) {
    return R"(COMPOUNDCRS["UTM 47N + height",)" + utm2 +
           R"~(,VERTCRS["height",VDATUM["Geoid"],CS[vertical,1],AXIS["gravity-related height (H)",up,)~" +
           unit + "]]]";
  };
  const std::string angle = "degree is an angle, not a length";
  const std::string tiny = "of 1e-320 m is no usable size";
  const struct {
    std::string name, wkt;
    std::vector<Vlr> keys;
    std::string cause;
  } cases[] = {
      {"WKT1, an angle", wkt1(R"(UNIT["degree",0.0174532925199433])"), {}, angle},
      {"WKT1, an angle by its code",
       wkt1(R"(UNIT["degree",0.0174532925199433,AUTHORITY["EPSG","9102"]])"),
       {},
       angle},
      {"WKT1, 1e-320 m", wkt1(R"(UNIT["metre",1e-320])"), {}, "metre " + tiny},
      {"WKT2, an angle", wkt2(R"(ANGLEUNIT["degree",0.0174532925199433])"), {}, angle},
      {"WKT2, an angle of another name",
       wkt2(R"(ANGLEUNIT["turn",6.28318530717959])"),
       {},
       "turn is an angle, not a length"},
      {"WKT2, a scale", wkt2(R"(SCALEUNIT["unity",1])"), {}, "unity is a scale, not a length"},
      {"WKT2, 1e-320 m", wkt2(R"(LENGTHUNIT["metre",1e-320])"), {}, "metre " + tiny},
      {"WKT2, 0 m", wkt2(R"(LENGTHUNIT["metre",0])"), {}, "metre of 0 m is no usable size"},
      {"keys, an angle",
       "",
       {ferlo::test::crs_vlr(
           kGeoKeyDirectoryRecordId,
           ferlo::test::key_directory({{1024, 0, 1, 1}, {3072, 0, 1, 32647}, {4099, 0, 1, 9102}}))},
       "(VerticalUnits 9102: degree, an angle, not a length)"},
  };
  const std::string grid = ferlo::test::write_gtx(dir, "world.gtx", ferlo::test::world_grid(-30));
  int k = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = cloud_with(dir, "bad" + std::to_string(k++), c.wkt, c.keys);
    const std::string out = dir.file("out.las");
    const std::vector<std::vector<std::string>> runs = {
        {"height", in, out, "--level-shift", "1"},
        {"height", in, out, "--geoid", grid, "--crs", "EPSG:32647"},
        {"reproject", in, out, "--from", "EPSG:32647", "--to", "ldp:Rayong"},
        {"reproject", in, out, "--from", "EPSG:32647", "--to", "ldp:Rayong", "--vertical", "msl"},
        {"merge", in, in, "-o", out},
        {"merge", in, in, "-o", out, "--dry-run"},
    };
    for (const auto& args : runs) {
      SCOPED_TRACE(args[0] + " " + args.back());
      const Outcome r = run_line(args);
      EXPECT_EQ(r.code, 1) << r.out;
      EXPECT_NE(r.err.find("its heights a unit that cannot be read"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(c.cause), std::string::npos) << r.err;
      EXPECT_FALSE(std::filesystem::exists(out));
      std::filesystem::remove(out);
    }
    const Outcome info = run_line({"info", in});
    EXPECT_EQ(info.code, 0) << info.err;
    EXPECT_NE(info.out.find("\n  WARNING: the input's "), std::string::npos) << info.out;
    EXPECT_NE(info.out.find(c.cause), std::string::npos) << info.out;
    EXPECT_EQ(info.out.find("                  in "), std::string::npos) << info.out;
  }
}

}  // namespace
}  // namespace ferlo::cli::test
