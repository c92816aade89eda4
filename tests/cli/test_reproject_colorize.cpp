// reproject and colorize from the command line: the vertical datum carried from the input or
// declared, the order of the checks, COPC outputs, the load line of colorize and its memory
// ceiling, and the real sample files reprojected from what they declare.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/text.hpp"
#include "cli_test_util.hpp"
#include "copc/hierarchy.hpp"
#include "crs/resolve.hpp"
#include "inspect/inspect.hpp"
#include "lasio/layout.hpp"
#include "lasio/reader.hpp"
#include "support/crs_fixture.hpp"
#include "support/grid_fixture.hpp"
#include "tiff/tiff_file.hpp"
#include "vertical/crs_records.hpp"

namespace ferlo::cli::test {
namespace {

namespace fs = std::filesystem;
using ferlo::test::cloud_with;
using ferlo::test::TempDir;

Outcome run_args(const std::vector<std::string>& args) { return run_ferlo(args); }

Outcome run(const std::string& line) { return run_args(words(line)); }

std::vector<std::string> folder_names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string catalogue_wkt(const std::string& code) {
  auto r = resolve_crs(code);
  EXPECT_TRUE(r.ok() && r->wkt);
  return r.ok() && r->wkt ? *r->wkt : std::string();
}

std::string line_of(const std::string& report, const std::string& label) {
  const size_t at = report.find("\n  " + label);
  if (at == std::string::npos) return {};
  return report.substr(at + 1, report.find('\n', at + 1) - at - 1);
}

// Without --vertical the input's own vertical datum is carried, under its own name; with it
// the datum given is declared; a target given as a PROJ string declares the WKT PROJ makes of
// it.
TEST(ReprojectCommand, VerticalDatumCarriedOrDeclared) {
  TempDir dir;
  const std::string utm = catalogue_wkt("EPSG:32647"), rayong = catalogue_wkt("ldp:Rayong");
  const std::string msl_in =
      cloud_with(dir, "msl", vertical_datum_wkt(utm, ferlo::VerticalDatum::Msl, "EGM2008"));
  const std::string ell_in = cloud_with(
      dir, "ell", vertical_datum_wkt(utm, ferlo::VerticalDatum::Ellipsoidal, std::nullopt));
  const std::string flat_in = cloud_with(dir, "flat", utm);
  const std::string bare_in = cloud_with(dir, "bare", "");
  const std::string tmerc = "+proj=tmerc +lon_0=101 +k=0.9999 +x_0=500000 +ellps=WGS84";
  struct Case {
    std::string input;
    std::vector<std::string> options;
    std::optional<std::string> wkt;  // what the output declares; none: no CRS records at all
    std::string heights;
  } cases[] = {
      // The input's own vertical system goes on as it is, under its name.
      {msl_in,
       {},
       compound_wkt_with_vertical(rayong, *vertical_wkt_element(vertical_datum_wkt(
                                              utm, ferlo::VerticalDatum::Msl, "EGM2008"))),
       "untouched, declared as Orthometric height (EGM2008)"},
      {ell_in,
       {},
       vertical_datum_wkt(rayong, ferlo::VerticalDatum::Ellipsoidal, std::nullopt),
       "untouched, declared as WGS 84 ellipsoidal height"},
      {flat_in, {}, rayong, "untouched, vertical datum not declared"},
      {bare_in, {}, rayong, "untouched, vertical datum not declared"},
      {flat_in,
       {"--vertical", "msl"},
       vertical_datum_wkt(rayong, ferlo::VerticalDatum::Msl, std::nullopt),
       "untouched, declared as Orthometric height"},
      {msl_in,
       {"--vertical", "ellipsoidal"},
       vertical_datum_wkt(rayong, ferlo::VerticalDatum::Ellipsoidal, std::nullopt),
       "untouched, declared as WGS 84 ellipsoidal height"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string out = dir.file("out" + std::to_string(n++) + ".laz");
    SCOPED_TRACE(c.input + " -> " + out);
    std::vector<std::string> args = {"reproject",  c.input, out,         "--from",
                                     "EPSG:32647", "--to",  "ldp:Rayong"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Outcome r = run_args(args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(line_of(r.out, "heights"), "  heights         " + c.heights);
    EXPECT_EQ(line_of(r.out, "CRS in header"), "  CRS in header   rewritten to the target");
    auto reader = open_point_file(out);
    ASSERT_TRUE(reader.ok());
    EXPECT_EQ(find_wkt_record(reader->header()), c.wkt);
  }
  // A bare PROJ string: the WKT PROJ makes of it, with the datum --vertical says, and keys.
  const std::string out = dir.file("plain.las");
  const Outcome r = run_args(
      {"reproject", msl_in, out, "--from", "EPSG:32647", "--to", tmerc, "--vertical", "msl"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(line_of(r.out, "to"), "  to              " + tmerc);
  EXPECT_EQ(line_of(r.out, "CRS in header"), "  CRS in header   rewritten to the target");
  EXPECT_EQ(line_of(r.out, "heights"),
            "  heights         untouched, declared as Orthometric height");
  auto reader = open_point_file(out);
  ASSERT_TRUE(reader.ok());
  const std::optional<std::string> made = proj_crs_wkt(*check_proj_string(tmerc), false);
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(find_wkt_record(reader->header()),
            vertical_datum_wkt(*made, ferlo::VerticalDatum::Msl, std::nullopt));
  const auto keys = find_geokeys(reader->header());
  ASSERT_TRUE(keys.has_value());
  ASSERT_NE(find_geokey(*keys, 4096), nullptr);
  EXPECT_EQ(find_geokey(*keys, 4096)->value, 32767);
}

// Reprojection moves X and Y only: the heights stay in the unit they were in, and the output
// declares its vertical datum in that unit (the WKT's vertical unit and VerticalUnits), found
// in the input's compound system or, without one, in the unit of the system it is moved from.
TEST(ReprojectCommand, TheDeclaredHeightsKeepTheirUnit) {
  TempDir dir;
  const std::string utm = catalogue_wkt("EPSG:32647"), rayong = catalogue_wkt("ldp:Rayong");
  // As PROJ gives the unit back from a WKT (1200 / 3937, to its last digit).
  const LengthUnit us_ft{"US survey foot", 0.30480060960121924, 9003};
  const LengthUnit ft{"foot", 0.3048, 9002};
  const std::string us_ft_in =
      cloud_with(dir, "usft", vertical_datum_wkt(utm, ferlo::VerticalDatum::Msl, "EGM2008", us_ft));
  const std::string bare_in = cloud_with(dir, "bare", "");
  const std::string utm_ft = "+proj=utm +zone=47 +datum=WGS84 +units=ft +no_defs";
  struct Case {
    std::string input, from;
    std::vector<std::string> options;
    std::optional<LengthUnit> unit;  // none: metres
  } cases[] = {
      {us_ft_in, "EPSG:32647", {}, us_ft},
      {us_ft_in, "EPSG:32647", {"--vertical", "ellipsoidal"}, us_ft},
      {bare_in, utm_ft, {"--vertical", "msl"}, ft},
      {bare_in, "EPSG:32647", {"--vertical", "msl"}, std::nullopt},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string out = dir.file("units" + std::to_string(n++) + ".las");
    SCOPED_TRACE(c.input + " from " + c.from + " -> " + out);
    std::vector<std::string> args = {"reproject", c.input, out,         "--from",
                                     c.from,      "--to",  "ldp:Rayong"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Outcome r = run_args(args);
    ASSERT_EQ(r.code, 0) << r.err;
    auto reader = open_point_file(out);
    ASSERT_TRUE(reader.ok());
    const auto datum = c.options.empty() || c.options[1] == "msl"
                           ? ferlo::VerticalDatum::Msl
                           : ferlo::VerticalDatum::Ellipsoidal;
    // Without --vertical the input's own vertical system, with its unit; else the datum given,
    // in the heights' unit.
    EXPECT_EQ(find_wkt_record(reader->header()),
              c.options.empty()
                  ? compound_wkt_with_vertical(
                        rayong, *vertical_wkt_element(vertical_datum_wkt(
                                    utm, ferlo::VerticalDatum::Msl, "EGM2008", us_ft)))
                  : vertical_datum_wkt(rayong, datum, std::nullopt, c.unit));
    const Vlr* keys = nullptr;
    for (const Vlr& v : reader->header().vlrs) {
      if (v.record_id == kGeoKeyDirectoryRecordId) keys = &v;
    }
    ASSERT_NE(keys, nullptr);
    std::vector<uint16_t> words(keys->data.size() / 2);
    std::memcpy(words.data(), keys->data.data(), words.size() * 2);
    EXPECT_EQ(geokey_short_value(words, 4099), c.unit ? c.unit->epsg : 9001);
  }
}

// The report line by line; --from is resolved before --to and both before the input is
// opened; an input that does not open is the pass's to report; a geographic target is refused
// with nothing written.
TEST(ReprojectCommand, ReportAndChecksInOrder) {
  TempDir dir;
  const std::string in = cloud_with(dir, "in", catalogue_wkt("EPSG:32647"));
  const std::string out = dir.file("out.las");
  const Outcome r = run("reproject " + in + " " + out + " --from EPSG:32647 --to ldp:Rayong");
  ASSERT_EQ(r.code, 0) << r.err;
  std::istringstream lines(r.out);
  std::vector<std::string> l;
  for (std::string s; std::getline(lines, s);) l.push_back(s);
  ASSERT_EQ(l.size(), 11u) << r.out;
  EXPECT_EQ(l[0], "wrote " + out);
  EXPECT_EQ(l[1], "  from            WGS 84 / UTM zone 47N");
  EXPECT_EQ(l[2], "  to              TH-LDP Rayong (LCC)");
  EXPECT_EQ(l[3], "  points          20000");
  EXPECT_EQ(l[4].rfind("  new extent      X ", 0), 0u);
  EXPECT_EQ(l[5].rfind("                  Y ", 0), 0u);
  EXPECT_EQ(l[6], "  xy offset       661000.000, 1521000.000 -> 48000.000, 150000.000");
  EXPECT_EQ(l[7], "                  moved to reach the target CRS; scale unchanged at 0.01");
  EXPECT_EQ(l[8], "  CRS in header   rewritten to the target");
  EXPECT_EQ(l[9], "  heights         untouched, vertical datum not declared");
  EXPECT_EQ(l[10].rfind("  took            ", 0), 0u);

  const std::string missing = dir.file("missing.las"), never = dir.file("never.las");
  const Outcome bad_from =
      run("reproject " + missing + " " + never + " --from EPSG:99999 --to ldp:Nowhere");
  EXPECT_EQ(bad_from.code, 1);
  EXPECT_EQ(bad_from.err.rfind("error: EPSG:99999 is not in the built-in catalogue", 0), 0u)
      << bad_from.err;
  const Outcome bad_to =
      run("reproject " + missing + " " + never + " --from EPSG:32647 --to ldp:Nowhere");
  EXPECT_EQ(bad_to.err.rfind("error: no LDP zone for province Nowhere.", 0), 0u) << bad_to.err;
  const Outcome no_input =
      run("reproject " + missing + " " + never + " --from EPSG:32647 --to ldp:Rayong");
  EXPECT_EQ(no_input.err.rfind("error: " + missing + ": ", 0), 0u) << no_input.err;
  const Outcome geographic =
      run("reproject " + in + " " + never + " --from EPSG:32647 --to EPSG:4326");
  EXPECT_EQ(geographic.code, 1);
  EXPECT_NE(geographic.err.find("is a geographic CRS"), std::string::npos) << geographic.err;
  EXPECT_NE(geographic.err.find("EPSG:32647 (WGS 84 / UTM zone 47N)"), std::string::npos);
  EXPECT_EQ(
      run("reproject " + in + " " + never + " --from EPSG:32647 --to ldp:Rayong --vertical MSL")
          .code,
      2);
  EXPECT_EQ(folder_names(dir.path()),
            (std::vector<std::string>{"in.las", "in.plain.las", "out.las"}));
}

// A COPC output: the pass writes the pending file, which is indexed into the destination; the
// printed text is the pass report naming the destination, an empty line and the index report.
TEST(ReprojectCommand, WritesACopcFile) {
  TempDir dir;
  const std::string in = cloud_with(dir, "in", catalogue_wkt("EPSG:32647"));
  const std::string out = dir.file("site.copc.laz");
  const Outcome r = run("reproject " + in + " " + out + " --from EPSG:32647 --to ldp:Rayong");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("wrote " + out + "\n  from            WGS 84 / UTM zone 47N\n", 0), 0u)
      << r.out;
  EXPECT_NE(r.out.find("\n\nindexed as COPC\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("wrote ", 1), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("pending"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir.file("site.copc.pending-index.laz")));
  ASSERT_TRUE(read_copc_hierarchy(out).ok());
  auto reader = open_point_file(out);
  ASSERT_TRUE(reader.ok());
  EXPECT_EQ(reader->header().point_count, 20000u);
  EXPECT_EQ(find_wkt_record(reader->header()), catalogue_wkt("ldp:Rayong"));
}

// A 30 x 20 m orthomosaic of 0.1 m pixels over the fixture cloud's site (UTM 47N).
std::string site_mosaic(const TempDir& dir) {
  ferlo::test::TiffSpec s = ferlo::test::rgb_tiff(300, 200, 0.1, 661000, 1521020, 0);
  for (size_t i = 0; i < s.data.size(); ++i) s.data[i] = uint8_t(1 + i % 250);
  const std::string p = dir.file("mosaic.tif");
  ferlo::test::write_tiff(p, s);
  return p;
}

// The load line comes first, then the pass's report, or its error. The ceiling refuses before
// decoding (0, negative and not-a-number refuse all; inf none); an input that does not open
// and an existing output are refused before the image is decoded.
TEST(ColorizeCommand, LoadLineReportAndCeiling) {
  TempDir dir;
  const std::string mosaic = site_mosaic(dir);
  const std::string in = cloud_with(dir, "in", "");
  const std::string out = dir.file("out.laz");
  const Outcome r = run("colorize " + in + " " + out + " --ortho " + mosaic);
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string loaded = "loaded 0.00 GB orthomosaic in ";
  ASSERT_EQ(r.out.rfind(loaded, 0), 0u) << r.out;
  const std::string report = r.out.substr(r.out.find('\n') + 1);
  EXPECT_EQ(report.rfind("wrote " + out + "\n  ortho           " + mosaic +
                             "\n  points          20000\n  coloured        ",
                         0),
            0u)
      << report;
  EXPECT_NE(report.find("\n  outside ortho   "), std::string::npos) << report;
  EXPECT_NE(report.find("\n  heights         untouched\n  took            "), std::string::npos);

  for (const char* ceiling : {"--max-ram-gb 0", "--max-ram-gb=-1", "--max-ram-gb NaN"}) {
    const Outcome refused =
        run("colorize " + in + " " + dir.file("x.laz") + " --ortho " + mosaic + " " + ceiling);
    EXPECT_EQ(refused.code, 1) << ceiling;
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "error: " + mosaic +
                               " decodes to 0.2 MB (300 x 200 x 3 bands), over the 0.0 MB limit.\n"
                               "Raise it with --max-ram-gb if the machine has the memory.\n")
        << ceiling;
  }
  const Outcome exists =
      run("colorize " + in + " " + out + " --ortho " + mosaic + " --max-ram-gb inf");
  EXPECT_EQ(exists.code, 1);
  EXPECT_EQ(exists.out, "");
  EXPECT_EQ(exists.err,
            "error: refusing to overwrite a file that already exists:\n  " + out + "\n");
  const Outcome missing =
      run("colorize " + dir.file("none.las") + " " + dir.file("y.laz") + " --ortho " + mosaic);
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err.rfind("error: " + dir.file("none.las") + ": ", 0), 0u);
  EXPECT_FALSE(fs::exists(dir.file("x.laz")));
  EXPECT_FALSE(fs::exists(dir.file("y.laz")));
}

// What needs only the cloud's header, or nothing read, is refused before the orthomosaic is
// decoded: the refusal is the same whether the mosaic is there or not, and no load line comes
// before it. A cloud beside the mosaic is refused after the load line, which it needs.
TEST(ColorizeCommand, RefusesWhatNeedsNoImageBeforeDecodingIt) {
  TempDir dir;
  const std::string mosaic = site_mosaic(dir);
  const std::string in = cloud_with(dir, "in", "");
  const std::string grey = dir.file("grey.las");
  ASSERT_EQ(ferlo::test::run_command(ferlo::test::fixture_tool() + " --out " + grey +
                                     " --points 20000 --format 1 --crs none >/dev/null"),
            0);
  const std::string taken = dir.file("taken.laz");
  const std::string taken_copc = dir.file("taken.copc.laz");
  const std::string pending = dir.file("left.copc.pending-index.laz");
  for (const std::string& f : {taken, taken_copc, pending}) std::ofstream(f) << "x";
  const std::string refused = "error: refusing to overwrite a file that already exists:\n  ";
  const struct {
    std::string src, dst, error_start;
  } cases[] = {
      {grey, dir.file("a.laz"), "error: point format 1 has no colour field, so there is nowhere"},
      {grey, dir.file("a.copc.laz"), "error: point format 1 has no colour field"},
      {dir.file("none.las"), dir.file("a.laz"), "error: " + dir.file("none.las") + ": "},
      {in, taken, refused + taken + "\n"},
      {in, in, refused + in + "\n"},
      {in, taken_copc, refused + taken_copc + "\n"},
      {in, dir.file("left.copc.laz"), refused + pending + "\nIt is the pending file"},
  };
  for (const auto& c : cases) {
    for (const std::string& ortho : {mosaic, dir.file("no-mosaic.tif")}) {
      SCOPED_TRACE(c.src + " -> " + c.dst + " over " + ortho);
      const Outcome r = run_args({"colorize", c.src, c.dst, "--ortho", ortho});
      EXPECT_EQ(r.code, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err.rfind(c.error_start, 0), 0u) << r.err;
    }
  }
  EXPECT_FALSE(fs::exists(dir.file("a.laz")));
  EXPECT_FALSE(fs::exists(dir.file("a.copc.laz")));
  EXPECT_EQ(ferlo::test::read_file_bytes(taken).size(), 1u);

  // Neighbours that need the image: a missing mosaic, and a cloud beside the mosaic.
  const Outcome no_mosaic =
      run_args({"colorize", in, dir.file("b.laz"), "--ortho", dir.file("no-mosaic.tif")});
  EXPECT_EQ(no_mosaic.code, 1);
  EXPECT_EQ(no_mosaic.err.rfind("error: " + dir.file("no-mosaic.tif"), 0), 0u) << no_mosaic.err;
  const std::string beside = dir.file("beside.tif");
  ferlo::test::write_tiff(beside, ferlo::test::rgb_tiff(30, 20, 1, 100000, 200000, 9));
  const Outcome apart = run_args({"colorize", in, dir.file("b.laz"), "--ortho", beside});
  EXPECT_EQ(apart.code, 1);
  EXPECT_EQ(apart.out.rfind("loaded 0.00 GB orthomosaic in ", 0), 0u) << apart.out;
  EXPECT_EQ(apart.err.rfind("error: the cloud and the orthomosaic do not overlap at all.", 0), 0u)
      << apart.err;
  EXPECT_FALSE(fs::exists(dir.file("b.laz")));
}

TEST(ColorizeCommand, WritesACopcFile) {
  TempDir dir;
  const std::string mosaic = site_mosaic(dir);
  const std::string in = cloud_with(dir, "in", catalogue_wkt("EPSG:32647"));
  const std::string out = dir.file("out.copc.laz");
  const Outcome r = run("colorize " + in + " " + out + " --ortho " + mosaic);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find(" s\nwrote " + out + "\n  ortho           "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n\nindexed as COPC\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("\nwrote ", r.out.find(" s\nwrote ") + 3), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(dir.file("out.copc.pending-index.laz")));
  ASSERT_TRUE(read_copc_hierarchy(out).ok());
  // An existing COPC destination is refused before the image is decoded.
  const Outcome again = run("colorize " + in + " " + out + " --ortho " + mosaic);
  EXPECT_EQ(again.code, 1);
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.err, "error: refusing to overwrite a file that already exists:\n  " + out + "\n");
}

// Runs told something the input's own records contradict go ahead, and say so in the report
// and on standard error: heights converted to the datum they are declared in already, a
// --crs or --from other than the declared system, an orthomosaic in another system. The same
// system under another text, and a file that declares nothing, give no warning.
TEST(DeclaredOtherwise, HeightReprojectAndColorizeWarnAndStillWrite) {
  TempDir dir;
  const std::string c47 = cloud_with(dir, "c47", catalogue_wkt("EPSG:32647"));
  const std::string bare = cloud_with(dir, "bare", "");
  ferlo::test::GridSpec world;
  world.lat0 = -90;
  world.lon0 = -180;
  world.dlat = world.dlon = 10;
  world.rows = 19;
  world.cols = 37;
  world.values.assign(size_t(19) * 37, -30.0f);
  const std::string grid = ferlo::test::write_gtx(dir, "world.gtx", world);
  // The site mosaic, its GeoTIFF keys naming zone 47 or zone 48.
  const auto mosaic_in = [&](uint16_t code) {
    const std::string path = dir.file(ferlo::format("mosaic{}.tif", code));
    ferlo::test::TiffSpec s = ferlo::test::rgb_tiff(300, 200, 0.1, 661000, 1521020, 90);
    s.geokeys = std::vector<uint16_t>{1, 1, 0, 2, 1024, 0, 1, 1, 3072, 0, 1, code};
    ferlo::test::write_tiff(path, s);
    return path;
  };
  const std::string m47 = mosaic_in(32647), m48 = mosaic_in(32648);
  const std::string o1 = dir.file("o1.las");
  const std::string twice =
      "the input declares orthometric heights already (Orthometric height (world)): converting "
      "them to orthometric again moves every height by N once more";
  const std::string zone48 =
      "the input declares WGS 84 / UTM zone 47N, not EPSG:32648 (WGS 84 / UTM zone 48N): N was "
      "looked up where that system puts the points";
  struct Case {
    const char* name;
    std::vector<std::string> args;  // OUT stands for the output
    std::string warning;            // empty: none
  };
  const std::vector<Case> cases = {
      {"a first conversion", {"height", c47, "OUT", "--geoid", grid, "--crs", "EPSG:32647"}, ""},
      {"converted twice", {"height", "O1", "OUT", "--geoid", grid, "--crs", "EPSG:32647"}, twice},
      {"back to ellipsoidal",
       {"height", "O1", "OUT", "--geoid", grid, "--crs", "EPSG:32647", "--direction",
        "to-ellipsoidal"},
       ""},
      {"another zone", {"height", c47, "OUT", "--geoid", grid, "--crs", "EPSG:32648"}, zone48},
      {"the zone as a PROJ string",
       {"height", c47, "OUT", "--geoid", grid, "--crs", "+proj=utm +zone=47 +datum=WGS84"},
       ""},
      {"a file that declares nothing",
       {"height", bare, "OUT", "--geoid", grid, "--crs", "EPSG:32648"},
       ""},
      {"reprojected from another zone",
       {"reproject", c47, "OUT", "--from", "EPSG:32648", "--to", "EPSG:32647"},
       "the input declares WGS 84 / UTM zone 47N, not WGS 84 / UTM zone 48N: the points were "
       "reprojected from where that system puts them"},
      {"reprojected from its zone",
       {"reproject", c47, "OUT", "--from", "EPSG:32647", "--to", "ldp:Rayong"},
       ""},
      {"a mosaic in another zone",
       {"colorize", c47, "OUT", "--ortho", m48},
       "the input declares WGS 84 / UTM zone 47N, not the orthomosaic's EPSG:32648: its colours "
       "were taken as if the cloud were in that system"},
      {"a mosaic in its zone", {"colorize", c47, "OUT", "--ortho", m47}, ""},
      {"a mosaic that declares nothing", {"colorize", c47, "OUT", "--ortho", site_mosaic(dir)}, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = n == 0 ? o1 : dir.file(ferlo::format("w{}.las", n));
    ++n;
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(a == "OUT" ? out : a == "O1" ? o1 : a);
    const Outcome r = run_args(args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(fs::exists(out));
    if (c.warning.empty()) {
      EXPECT_EQ(r.out.find("WARNING"), std::string::npos) << r.out;
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_NE(r.out.find("\n  WARNING: " + c.warning + "\n  took            "), std::string::npos)
          << r.out;
      EXPECT_EQ(r.err, "WARNING: " + c.warning + "\n");
    }
  }
}

}  // namespace
}  // namespace ferlo::cli::test

namespace ferlo::cli::test {
namespace {

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The built program: a warning of the report is repeated on standard error only where the two
// go to different places. Both into one pipe, it is read once; the report into a file, the
// warning shows on standard error as well.
TEST(DeclaredOtherwise, AWarningIsReadOnceWhereBothOutputsMeet) {
  TempDir dir;
  const std::string ferlo = std::string(FERLO_BINARY_DIR) + "/src/main/ferlo";
  const std::string c47 = cloud_with(dir, "c47", catalogue_wkt("EPSG:32647"));
  const std::string warning = "WARNING: the input declares WGS 84 / UTM zone 47N, not ";
  const auto reproject = [&](const std::string& out) {
    return ferlo + " reproject " + c47 + " " + out + " --from EPSG:32648 --to ldp:Rayong";
  };
  std::string both;
  ASSERT_EQ(ferlo::test::run_command(reproject(dir.file("a.las")) + " 2>&1 | cat", &both), 0)
      << both;
  EXPECT_EQ(count_of(both, warning), 1u) << both;
  EXPECT_NE(both.find("\n  " + warning), std::string::npos) << "in the report: " << both;

  std::string err;
  const std::string report = dir.file("report.txt");
  ASSERT_EQ(ferlo::test::run_command(reproject(dir.file("b.las")) + " 2>&1 >" + report, &err), 0)
      << err;
  EXPECT_EQ(err.rfind(warning, 0), 0u) << err;
  EXPECT_EQ(count_of(err, warning), 1u) << err;
  EXPECT_EQ(count_of(read_text(report), warning), 1u);
}

}  // namespace
}  // namespace ferlo::cli::test
