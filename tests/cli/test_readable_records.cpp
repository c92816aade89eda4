// CRS records every reader can read, on every road: a WKT this program composes is one PROJ
// reads back (a 3D horizontal system compounds in its 2D form, a vertical system alone stays
// alone), a target given as a PROJ string gets PROJ's WKT of it, heights that keys alone
// declare keep their unit and their code's system, and merge names what its output declares.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "base/bytes.hpp"
#include "cli_test_util.hpp"
#include "crs/proj_context.hpp"
#include "lasio/reader.hpp"
#include "lasio/writer.hpp"
#include "support/crs_fixture.hpp"
#include "support/grid_fixture.hpp"
#include "support/test_support.hpp"
#include "vertical/crs_records.hpp"
#include "vertical/declared.hpp"

namespace ferlo::cli::test {
namespace {

using ferlo::test::TempDir;

std::string line_of(const std::string& report, const std::string& label) {
  const size_t at = report.find("\n  " + label);
  if (at == std::string::npos) return {};
  return report.substr(at + 1, report.find('\n', at + 1) - at - 1);
}

std::string wkt_of(const std::string& path) {
  auto reader = open_point_file(path);
  EXPECT_TRUE(reader.ok()) << path;
  return reader.ok() ? find_wkt_record(reader->header()).value_or("") : std::string();
}

// What PROJ's own command line reads of a WKT: none when it refuses it; skipped (failed under
// CI) without projinfo.
void expect_projinfo_reads(const TempDir& dir, const std::string& wkt) {
  if (!ferlo::test::tool_available("projinfo")) {
    if (std::getenv("CI") != nullptr) ADD_FAILURE() << "projinfo is missing (install-deps)";
    return;
  }
  const std::string file = dir.file("written.wkt");
  ferlo::test::write_file_bytes(file, ferlo::test::bytes_of(wkt));
  std::string out;
  EXPECT_EQ(ferlo::test::run_command("projinfo -q -o WKT2_2019 @" + file + " 2>&1", &out), 0)
      << out << "\n"
      << wkt;
}

// A LAS 1.4 cloud of 3000 points along a short line from (x0, y0), at the given scale, with
// the WKT record `wkt`.
std::string cloud_at(const TempDir& dir, const std::string& name, const std::string& wkt, double x0,
                     double y0, double scale) {
  LasHeader h =
      ferlo::test::header_with({ferlo::test::crs_vlr(kWktRecordId, ferlo::test::bytes_of(wkt))});
  h.transforms = {scale, x0, scale, y0, 0.001, 0};
  const std::string path = dir.file(name);
  ferlo::test::write_las(path, h, 3000);
  return path;
}

// UTM zone 10N with a third axis of ellipsoidal heights.
const std::string kUtm10Projected3d =
    R"~(PROJCRS["WGS 84 / UTM zone 10N",BASEGEOGCRS["WGS 84",DATUM["World Geodetic System 1984",ELLIPSOID["WGS 84",6378137,298.257223563,LENGTHUNIT["metre",1]]],PRIMEM["Greenwich",0,ANGLEUNIT["degree",0.0174532925199433]]],CONVERSION["UTM zone 10N",METHOD["Transverse Mercator",ID["EPSG",9807]],PARAMETER["Latitude of natural origin",0,ANGLEUNIT["degree",0.0174532925199433]],PARAMETER["Longitude of natural origin",-123,ANGLEUNIT["degree",0.0174532925199433]],PARAMETER["Scale factor at natural origin",0.9996,SCALEUNIT["unity",1]],PARAMETER["False easting",500000,LENGTHUNIT["metre",1]],PARAMETER["False northing",0,LENGTHUNIT["metre",1]]],CS[Cartesian,3],AXIS["(E)",east,ORDER[1],LENGTHUNIT["metre",1]],AXIS["(N)",north,ORDER[2],LENGTHUNIT["metre",1]],AXIS["ellipsoidal height (h)",up,ORDER[3],LENGTHUNIT["metre",1]]])~";

// A geographic 3D system (EPSG:4979 in WKT2) and a projected one with three axes: info reads
// their third axis as ellipsoidal heights, and so does reproject; the geoid conversion declares
// the new heights beside the horizontal part in its 2D form, which PROJ reads back as the same
// system; a second conversion back reads the compound.
TEST(ReadableRecords, HeightsOfA3DSystemAreDeclaredBesideIts2DForm) {
  TempDir dir;
  const std::string grid =
      ferlo::test::write_gtx(dir, "world.gtx", ferlo::test::world_grid(-22.39f));
  const std::optional<std::string> geographic3d = proj_crs_wkt("EPSG:4979", true);
  ASSERT_TRUE(geographic3d.has_value());
  ASSERT_NE(geographic3d->find("CS[ellipsoidal,3]"), std::string::npos);
  const struct {
    std::string name, wkt, crs, target;
    double x0, y0, scale;
  } cases[] = {
      {"geographic 3D", *geographic3d, "+proj=longlat +datum=WGS84 +no_defs",
       "+proj=longlat +ellps=GRS80 +no_defs", -123.07, 44.05, 1e-7},
      {"projected 3D", kUtm10Projected3d, "EPSG:32610", "+proj=utm +zone=10 +ellps=GRS80", 494000,
       4877000, 0.01},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = cloud_at(dir, c.name + ".las", c.wkt, c.x0, c.y0, c.scale);
    const Outcome i = run_ferlo({"info", in});
    ASSERT_EQ(i.code, 0) << i.err;
    EXPECT_NE(i.out.find("\n  heights         declared as WGS 84 ellipsoidal height\n"),
              std::string::npos)
        << i.out;
    const std::string out = dir.file(c.name + "-msl.las");
    const Outcome h = run_ferlo({"height", in, out, "--geoid", grid, "--crs", c.crs});
    ASSERT_EQ(h.code, 0) << h.err;
    EXPECT_EQ(h.out.find("WARNING"), std::string::npos) << h.out;
    const std::string wkt = wkt_of(out);
    const Status read = proj_reads_crs(wkt);
    EXPECT_TRUE(read.ok()) << read.error() << "\n" << wkt;
    expect_projinfo_reads(dir, wkt);
    EXPECT_EQ(wkt.rfind("COMPOUNDCRS[", 0), 0u) << wkt;
    const std::string horizontal = horizontal_wkt(wkt);
    EXPECT_EQ(ellipsoidal_height_axis_system(horizontal), std::nullopt) << horizontal;
    EXPECT_NE(
        horizontal.find("CS[" + std::string(c.scale < 1e-3 ? "ellipsoidal" : "Cartesian") + ",2]"),
        std::string::npos)
        << horizontal;
    const Result<bool> same = same_horizontal_system(horizontal, c.wkt, {{c.x0, c.y0}});
    EXPECT_TRUE(same.ok() && *same);
    // Keys beside it say the same 2D system.
    const auto keys = find_geokeys(open_point_file(out)->header());
    ASSERT_TRUE(keys.has_value());
    const GeoKeyValue* code = find_geokey(*keys, c.scale < 1e-3 ? 2048 : 3072);
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(code->value, c.scale < 1e-3 ? 4326 : 32610);
    const std::optional<DeclaredHeights> declared =
        declared_vertical_datum(open_point_file(out)->header());
    ASSERT_TRUE(declared.has_value());
    EXPECT_EQ(declared->datum, ferlo::VerticalDatum::Msl);
    EXPECT_EQ(declared->name, "Orthometric height (world)");
    // Reprojected, the heights go on declared as the third axis declared them.
    const std::string moved = dir.file(c.name + "-utm.las");
    const Outcome r = run_ferlo({"reproject", in, moved, "--from", c.crs, "--to", c.target});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(line_of(r.out, "heights"),
              "  heights         untouched, declared as WGS 84 ellipsoidal height");
    EXPECT_TRUE(proj_reads_crs(wkt_of(moved)).ok()) << wkt_of(moved);
    EXPECT_EQ(vertical_kind_of_wkt(wkt_of(moved)), ferlo::VerticalDatum::Ellipsoidal);
    // A target given as a PROJ string is written in the input's own form, WKT2 here.
    EXPECT_EQ(wkt_of(moved).rfind("COMPOUNDCRS[", 0), 0u) << wkt_of(moved);
    // And back: the compound is read as it was written.
    const std::string back = dir.file(c.name + "-back.las");
    const Outcome b = run_ferlo(
        {"height", out, back, "--geoid", grid, "--crs", c.crs, "--direction", "to-ellipsoidal"});
    ASSERT_EQ(b.code, 0) << b.err;
    EXPECT_TRUE(proj_reads_crs(wkt_of(back)).ok()) << wkt_of(back);
    const std::vector<double> was = ferlo::test::read_all_heights(in);
    const std::vector<double> now = ferlo::test::read_all_heights(back);
    ASSERT_EQ(was.size(), now.size());
    for (size_t k = 0; k < was.size(); ++k) ASSERT_NEAR(now[k], was[k], 0.0011) << k;
  }
}

// A WKT record that is a vertical system alone (WKT1 and WKT2): the converted heights are
// declared by a vertical system alone, which PROJ reads; reprojecting that file joins it to the
// target's system. A geocentric system, beside which no vertical system can stand, is refused
// with PROJ's reason, and nothing is written.
TEST(ReadableRecords, AVerticalSystemAloneGetsAVerticalSystemAlone) {
  TempDir dir;
  const std::string grid = ferlo::test::write_gtx(dir, "world.gtx", ferlo::test::world_grid(-30));
  for (const bool wkt2 : {false, true}) {
    SCOPED_TRACE(wkt2 ? "WKT2" : "WKT1");
    const std::optional<std::string> egm96 = proj_crs_wkt("EPSG:5773", wkt2);
    ASSERT_TRUE(egm96.has_value());
    const std::string name = wkt2 ? "v2" : "v1";
    const std::string in = ferlo::test::cloud_with(dir, name, *egm96);
    const std::string out = dir.file(name + "-ell.las");
    const Outcome h = run_ferlo({"height", in, out, "--geoid", grid, "--crs", "EPSG:32647",
                                 "--direction", "to-ellipsoidal"});
    ASSERT_EQ(h.code, 0) << h.err;
    EXPECT_EQ(line_of(h.out, "declared as"), "  declared as     WGS 84 ellipsoidal height");
    const std::string wkt = wkt_of(out);
    EXPECT_EQ(vertical_wkt_element(wkt), wkt);
    EXPECT_EQ(wkt.rfind(wkt2 ? "VERTCRS[\"WGS 84 ellipsoidal height\"" : "VERT_CS[", 0), 0u) << wkt;
    const Status read = proj_reads_crs(wkt);
    EXPECT_TRUE(read.ok()) << read.error() << "\n" << wkt;
    expect_projinfo_reads(dir, wkt);
    const Outcome i = run_ferlo({"info", out});
    EXPECT_NE(i.out.find("\n  heights         declared as WGS 84 ellipsoidal height\n"),
              std::string::npos)
        << i.out;
    const std::string moved = dir.file(name + "-rayong.las");
    const Outcome r =
        run_ferlo({"reproject", out, moved, "--from", "EPSG:32647", "--to", "ldp:Rayong"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(line_of(r.out, "heights"),
              "  heights         untouched, declared as WGS 84 ellipsoidal height");
    EXPECT_TRUE(proj_reads_crs(wkt_of(moved)).ok()) << wkt_of(moved);
  }
  const std::optional<std::string> geocentric = proj_crs_wkt("EPSG:4978", false);
  ASSERT_TRUE(geocentric.has_value());
  const std::string in = ferlo::test::cloud_with(dir, "geocentric", *geocentric);
  const std::string out = dir.file("geocentric-msl.las");
  const Outcome h = run_ferlo({"height", in, out, "--geoid", grid, "--crs", "EPSG:32647"});
  EXPECT_EQ(h.code, 1) << h.out;
  EXPECT_NE(h.err.find("the WKT record this run would write cannot be read back by PROJ ("),
            std::string::npos)
      << h.err;
  EXPECT_FALSE(std::filesystem::exists(out));
}

// The real autzen cloud (Oregon Lambert in feet) reprojected to UTM 10N given as a PROJ string:
// the output declares PROJ's WKT of that string with the heights in feet, so the geoid
// conversion of the copy gives the input's converted heights: 484.66 ft at the first point with
// EGM96, not 433.59 (N applied in metres to heights in feet).
TEST(ReadableRecords, APROJStringTargetKeepsTheFeetOfARealCloud) {
  FERLO_REQUIRE_SHARED_DATA();
  const std::string egm = ferlo::test::proj_egm96_path();
  if (egm.empty()) {
    if (std::getenv("CI") != nullptr) FAIL() << "egm96_15.gtx is missing (proj-data)";
    GTEST_SKIP() << "egm96_15.gtx is missing";
  }
  TempDir dir;
  const std::string lcc =
      "+proj=lcc +lat_0=41.75 +lon_0=-120.5 +lat_1=43 +lat_2=45.5 +x_0=399999.9999984 +y_0=0 "
      "+ellps=GRS80 +units=ft +no_defs";
  const std::string utm = "+proj=utm +zone=10 +datum=WGS84 +units=m +no_defs";
  const std::string in = ferlo::test::data_path("autzen_trim.las");
  const std::string copy = dir.file("u.las"), converted = dir.file("uh.las"),
                    direct = dir.file("ih.las");
  const Outcome r = run_ferlo({"reproject", in, copy, "--from", lcc, "--to", utm});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(line_of(r.out, "CRS in header"), "  CRS in header   rewritten to the target");
  EXPECT_EQ(line_of(r.out, "heights"),
            "  heights         untouched, in foot, vertical datum not declared");
  const std::string wkt = wkt_of(copy);
  EXPECT_TRUE(proj_reads_crs(wkt).ok()) << wkt;
  EXPECT_EQ(declared_height_unit(wkt).value_or(LengthUnit{}).epsg, 9002) << wkt;
  const Outcome a = run_ferlo({"height", copy, converted, "--geoid", egm, "--crs", utm});
  ASSERT_EQ(a.code, 0) << a.err;
  const Outcome b = run_ferlo({"height", in, direct, "--geoid", egm, "--crs", lcc});
  ASSERT_EQ(b.code, 0) << b.err;
  const std::vector<double> from_copy = ferlo::test::read_all_heights(converted);
  const std::vector<double> from_input = ferlo::test::read_all_heights(direct);
  ASSERT_EQ(from_copy.size(), from_input.size());
  ASSERT_FALSE(from_copy.empty());
  EXPECT_NEAR(from_copy.front(), 484.66, 0.005);
  double gap = 0;
  for (size_t k = 0; k < from_copy.size(); ++k) {
    gap = std::max(gap, std::fabs(from_copy[k] - from_input[k]));
  }
  EXPECT_LE(gap, 0.0101);  // a Z step of 0.01 ft
}

// The key directory of a header with the value of one key set, and its text record with one
// citation replaced (the key's count and the later keys' offsets follow it).
LasHeader with_keys(LasHeader h, uint16_t units, const std::string& citation) {
  std::string ascii;
  for (const Vlr& v : h.vlrs) {
    if (v.record_id == kGeoAsciiParamsRecordId) ascii.assign(v.data.begin(), v.data.end());
  }
  const std::string old = "NAVD88 height|";
  const size_t at = ascii.find(old);
  const int grown = static_cast<int>(citation.size() + 1) - static_cast<int>(old.size());
  if (!citation.empty() && at != std::string::npos) ascii.replace(at, old.size(), citation + "|");
  for (Vlr& v : h.vlrs) {
    if (v.record_id == kGeoAsciiParamsRecordId) v.data.assign(ascii.begin(), ascii.end());
    if (v.record_id != kGeoKeyDirectoryRecordId) continue;
    const size_t keys = load_le<uint16_t>(v.data.data() + 6);
    for (size_t k = 0; k < keys; ++k) {
      uint8_t* e = v.data.data() + 8 + 8 * k;
      const uint16_t id = load_le<uint16_t>(e), location = load_le<uint16_t>(e + 2);
      if (id == 4099) store_le<uint16_t>(e + 6, units);
      if (citation.empty() || location != kGeoAsciiParamsRecordId) continue;
      if (id == 4097) store_le<uint16_t>(e + 4, static_cast<uint16_t>(citation.size() + 1));
      if (load_le<uint16_t>(e + 6) > at) {
        store_le<uint16_t>(e + 6, static_cast<uint16_t>(load_le<uint16_t>(e + 6) + grown));
      }
    }
  }
  return h;
}

std::string rewritten_1815(const TempDir& dir, const std::string& name, uint16_t units,
                           const std::string& citation) {
  const std::string source = ferlo::test::data_path("1815.las");
  auto reader = open_point_file(source);
  EXPECT_TRUE(reader.ok());
  const LasHeader h = with_keys(reader->header(), units, citation);
  const std::string path = dir.file(name);
  auto w = PointWriter::create(path, h);
  EXPECT_TRUE(w.ok()) << w.error();
  const std::vector<uint8_t> rec = ferlo::test::read_all_records(source);
  EXPECT_TRUE(w->write_records(rec.data(), h.point_count).ok());
  EXPECT_TRUE(w->close().ok());
  return path;
}

// How far `--level-shift 1` moves the first stored height of a file.
double first_shift(const TempDir& dir, const std::string& in) {
  const std::string out = in + ".shifted.las";
  const Outcome s = run_ferlo({"height", in, out, "--level-shift", "1"});
  EXPECT_EQ(s.code, 0) << s.err;
  const std::vector<double> a = ferlo::test::read_all_heights(in);
  const std::vector<double> b = ferlo::test::read_all_heights(out);
  std::filesystem::remove(out);
  (void)dir;
  return a.empty() || b.empty() ? NAN : b.front() - a.front();
}

const std::string k1815Lambert =
    "+proj=lcc +lat_0=18 +lon_0=-100 +lat_1=27.5 +lat_2=35 +x_0=1500000 +y_0=5000000 "
    "+ellps=GRS80 +towgs84=0,0,0,0,0,0,0 +units=m +no_defs";

// 1815 (GeoTIFF keys only, NAVD88 height by VerticalCSType 5703) with its VerticalUnits set to
// the US survey foot: reproject writes NAVD88 height in US survey feet into the WKT that names
// the system, so a level shift of 1 m moves its heights 3.28 as it moves the input's. With a
// citation of another system beside the code, the code's system is kept, and the report and
// the output's keys say so.
TEST(ReadableRecords, KeysOnlyHeightsInUsFeetStayInUsFeetThroughReproject) {
  FERLO_REQUIRE_SHARED_DATA();
  TempDir dir;
  const std::string in = rewritten_1815(dir, "1815-ftus.las", 9003, "");
  const Outcome i = run_ferlo({"info", in});
  EXPECT_NE(i.out.find("\n  heights         declared as NAVD88 height\n"
                       "                  in US survey foot\n"),
            std::string::npos)
      << i.out;
  const std::string out = dir.file("1815-utm.las");
  const Outcome r = run_ferlo({"reproject", in, out, "--from", k1815Lambert, "--to", "EPSG:32614"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(line_of(r.out, "heights"),
            "  heights         untouched, in US survey foot, declared as NAVD88 height");
  const std::string wkt = wkt_of(out);
  EXPECT_TRUE(proj_reads_crs(wkt).ok()) << wkt;
  EXPECT_EQ(vertical_crs_name_in_wkt(wkt), "NAVD88 height");
  EXPECT_EQ(declared_height_unit(wkt).value_or(LengthUnit{}).epsg, 9003) << wkt;
  // 5703 is NAVD88 height in metres: the code does not go with heights in feet.
  EXPECT_EQ(wkt.find("AUTHORITY[\"EPSG\",\"5703\"]"), std::string::npos) << wkt;
  const double there = first_shift(dir, out), here = first_shift(dir, in);
  EXPECT_NEAR(here, 3937.0 / 1200.0, 0.011);
  EXPECT_NEAR(there, here, 1e-9);

  // A citation of another system: the code's is kept, said in the report and in the keys.
  const std::string cited = rewritten_1815(dir, "1815-cited.las", 9001, "EGM96 height");
  const std::string moved = dir.file("1815-cited-utm.las");
  const Outcome c =
      run_ferlo({"reproject", cited, moved, "--from", k1815Lambert, "--to", "EPSG:32614"});
  ASSERT_EQ(c.code, 0) << c.err;
  EXPECT_EQ(line_of(c.out, "heights"), "  heights         untouched, declared as NAVD88 height");
  EXPECT_NE(c.out.find("\n  WARNING: the input's vertical keys disagree: VerticalCSType 5703 is "
                       "NAVD88 height, but their citation says \"EGM96 height\"; NAVD88 height is "
                       "kept (readers resolve the code), and the output names it alone\n"),
            std::string::npos)
      << c.out;
  auto output = open_point_file(moved);
  ASSERT_TRUE(output.ok());
  const auto keys = find_geokeys(output->header());
  ASSERT_TRUE(keys.has_value());
  EXPECT_EQ(find_geokey(*keys, 4096)->value, 5703);
  EXPECT_EQ(find_geokey(*keys, 4097)->text, "NAVD88 height");
  EXPECT_EQ(vertical_crs_name_in_wkt(wkt_of(moved)), "NAVD88 height");
  const Outcome again = run_ferlo({"info", moved});
  EXPECT_NE(again.out.find("\n  heights         declared as NAVD88 height\n"), std::string::npos)
      << again.out;
}

// Merging a reprojected copy in feet (no vertical datum, heights in feet) with its converted
// copy (orthometric): the report names what the output declares, the first input's records,
// in either order, and says that the inputs' heights are declared differently; two copies that
// agree give no such line.
TEST(ReadableRecords, MergeNamesWhatItsOutputDeclares) {
  TempDir dir;
  const std::string grid =
      ferlo::test::write_gtx(dir, "world.gtx", ferlo::test::world_grid(-22.39f));
  const std::string plain = dir.file("feet.las");
  std::string made;
  ASSERT_EQ(ferlo::test::run_command(ferlo::test::fixture_tool() + " --out " + plain +
                                         " --points 20000 --crs wkt-ft 2>&1",
                                     &made),
            0)
      << made;
  const std::string copy = dir.file("copy.las"), converted = dir.file("converted.las");
  ASSERT_EQ(run_ferlo({"reproject", plain, copy, "--from",
                       "+proj=utm +zone=47 +datum=WGS84 +units=ft +no_defs", "--to", "EPSG:32647"})
                .code,
            0);
  ASSERT_EQ(run_ferlo({"height", copy, converted, "--geoid", grid, "--crs", "EPSG:32647"}).code, 0);
  const std::string warning = "  WARNING: the inputs declare their heights differently (";
  const struct {
    std::string first, second, heights;
  } cases[] = {
      {copy, converted, "  heights         untouched, vertical datum not declared"},
      {converted, copy, "  heights         Orthometric height (world), unchanged"},
  };
  int k = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    const std::string out = dir.file("merged" + std::to_string(k++) + ".las");
    const Outcome m = run_ferlo({"merge", c.first, c.second, "--out", out});
    ASSERT_EQ(m.code, 0) << m.err;
    EXPECT_EQ(line_of(m.out, "heights"), c.heights) << m.out;
    EXPECT_NE(m.out.find(warning + c.first), std::string::npos) << m.out;
    EXPECT_NE(m.out.find("; " + c.second + ": "), std::string::npos) << m.out;
    // What the report names is what the output's records say.
    const std::optional<DeclaredHeights> declared =
        declared_vertical_datum(open_point_file(out)->header());
    EXPECT_EQ(declared.has_value(), c.first == converted);
    if (declared) {
      EXPECT_EQ(c.heights, "  heights         " + declared->name.value_or("") + ", unchanged");
    }
    const Outcome dry = run_ferlo({"merge", c.first, c.second, "--out", out, "--dry-run"});
    EXPECT_NE(dry.out.find(warning), std::string::npos) << dry.out;
  }
  const Outcome same = run_ferlo({"merge", converted, converted, "--out", dir.file("same.las")});
  ASSERT_EQ(same.code, 0) << same.err;
  EXPECT_EQ(same.out.find("WARNING"), std::string::npos) << same.out;
  EXPECT_EQ(line_of(same.out, "heights"),
            "  heights         Orthometric height (world), unchanged");
}

}  // namespace
}  // namespace ferlo::cli::test
