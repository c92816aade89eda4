// ferlo ldp: the design report and its refusals, saving a preset that a later run resolves,
// the JSON export, and importing backups (reports, saves, duplicates, and files from
// elsewhere that are wrong in every way, none of which may touch presets.tsv).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/text.hpp"
#include "base/version.hpp"
#include "cli_test_util.hpp"
#include "crs/catalogue.hpp"
#include "crs/ldp.hpp"
#include "ldpjson/ldpjson.hpp"
#include "support/crs_fixture.hpp"
#include "support/grid_fixture.hpp"
#include "support/test_support.hpp"

namespace ferlo::cli::test {
namespace {

using ferlo::test::GridSpec;
using ferlo::test::TempDir;
using ferlo::test::TempHome;

Outcome run(const std::vector<std::string>& args) { return run_ferlo({"ldp"}, args); }

std::string file_text(const std::string& path) {
  const std::vector<uint8_t> b = ferlo::test::read_file_bytes(path);
  return {b.begin(), b.end()};
}

void write_text(const std::string& path, const std::string& text) {
  ferlo::test::write_file_bytes(path, {text.begin(), text.end()});
}

const std::vector<std::string> kSiteA = {
    "--name",   "Site A",           "--at",  "101 26 00",       "12 51 00", "--k0",
    "1.000002", "--false-northing", "50000", "--false-easting", "150000"};

// A refused run, each as its case says: exit 1 with its text, nothing printed, presets.tsv as
// it was (`before`) and no export written.
struct Refused {
  std::vector<std::string> args;
  std::string error;
};
void expect_refused_touching_nothing(const std::vector<Refused>& cases, const TempHome& home,
                                     const std::string& before, const std::string& exported) {
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.error);
    const Outcome r = run(c.args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: " + c.error + "\n");
    EXPECT_EQ(file_text(home.presets()), before);
    EXPECT_FALSE(std::filesystem::exists(exported));
  }
}

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::string kSiteAProj =
    "+proj=tmerc +lat_0=12.85 +lon_0=101.433333333333 +k=1.000002000 +x_0=150000 +y_0=50000 "
    "+ellps=WGS84 +towgs84=0,0,0,0,0,0,0 +units=m +no_defs";

const std::string kSiteAReport =
    "  origin          Lat 12°51'00.0000\"   Lon 101°26'00.0000\"\n"
    "                  12.85000000, 101.43333333 dd\n"
    "  scale factor    1.000002000  (+2.00 ppm)\n"
    "  surface         +12.718 m ellipsoidal\n"
    "  at 500 m out    +0.0031 ppm, i.e. +0.0031 mm per km\n"
    "\n" +
    kSiteAProj + "\n";

TEST(LdpDesign, ReportOfAZoneWithAKnownScaleFactor) {
  TempHome home;
  const Outcome r = run(kSiteA);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(
      r.out,
      kSiteAReport + "\nNot saved. Add --save to keep it, or paste the string above into --to.\n");
  EXPECT_FALSE(std::filesystem::exists(home.presets()));
}

TEST(LdpDesign, FromAnEllipsoidalHeightAndFromAnMslHeightThroughAGeoid) {
  TempHome home;
  // The worked figures at the equator; a --geoid given with an ellipsoidal height is not opened.
  const Outcome e = run({"--name", "Eq", "--at", "0", "0", "--height", "100", "--height-is",
                         "ellipsoidal", "--geoid", home.path() + "/none.gtx", "--extent", "500"});
  ASSERT_EQ(e.code, 0) << e.err;
  EXPECT_EQ(e.out.substr(0, e.out.find("\n\n")),
            "  origin          Lat 0°00'00.0000\"   Lon 0°00'00.0000\"\n"
            "                  0.00000000, 0.00000000 dd\n"
            "  scale factor    1.000015731  (+15.73 ppm)\n"
            "  surface         +100.000 m ellipsoidal\n"
            "  at 500 m out    +0.0031 ppm, i.e. +0.0031 mm per km");

  TempDir dir;
  const std::string grid = ferlo::test::constant_grid(dir, "tgm.gtx", -29.4567f);
  const Outcome m =
      run({"--name", "M", "--at", "101", "13", "--height", "12", "--geoid", grid, "--type", "lcc"});
  ASSERT_EQ(m.code, 0) << m.err;
  const double k0 = 1 + (12 - 29.4567f * 1.0) / ldp_mean_radius(13);
  LdpDefinition d;
  d.lat_origin_dd = 13;
  d.lon_origin_dd = 101;
  d.k0 = k0;
  d.false_easting = d.false_northing = 10000;
  d.projection_type = LdpProjection::LCC;
  EXPECT_EQ(m.out,
            "  geoid           N = -29.457 m at the site\n"
            "  height          12.000 MSL  ->  -17.457 ellipsoidal\n"
            "  origin          Lat 13°00'00.0000\"   Lon 101°00'00.0000\"\n"
            "                  13.00000000, 101.00000000 dd\n"
            "  scale factor    " +
                ferlo::format("{:.9f}  ({:+.2f} ppm)", k0, (k0 - 1) * 1e6) +
                "\n"
                "  surface         -17.457 m ellipsoidal\n"
                "  at 500 m out    +0.0031 ppm, i.e. +0.0031 mm per km\n"
                "\n" +
                ldp_proj_string(d) +
                "\n\nNot saved. Add --save to keep it, or paste the string above into "
                "--to.\n");
  EXPECT_EQ(ldp_proj_string(d).rfind("+proj=lcc +lat_1=13 +lat_0=13 +lon_0=101 +k=0.999997", 0),
            0u);

  const Outcome outside =
      run({"--name", "M", "--at", "50", "13.5", "--height", "12", "--geoid", grid});
  EXPECT_EQ(outside.code, 1);
  EXPECT_EQ(outside.out, "");
  EXPECT_EQ(outside.err, "error: lon 50, lat 13.5 is outside " + grid +
                             "\n  covers lon 100.0000 .. 102.0000, lat 12.0000 .. 14.0000\n");
}

TEST(LdpDesign, RefusalsComeBeforeAnythingIsPrintedOrSaved) {
  TempHome home;
  TempDir dir;
  const std::string grid = ferlo::test::write_gtx(dir, "g.gtx", GridSpec{});
  const std::vector<uint8_t> grid_bytes = ferlo::test::read_file_bytes(grid);
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"--at", "1", "2", "--k0", "1", "--save"}, "--name is needed, or --import a file"},
      {{"--name", "A", "--k0", "1", "--save"}, "--at needs a longitude and a latitude"},
      {{"--name", "A", "--at", "1", "2", "--at", "3", "4", "--k0", "1"},
       "--at needs a longitude and a latitude"},
      {{"--name", "A", "--at", "abc", "13", "--k0", "1"},
       "--at longitude: cannot read abc as an angle"},
      {{"--name", "A", "--at", "100", "13 60", "--k0", "1"},
       "--at latitude: 60 is not a number of minutes"},
      {{"--name", "A", "--at", "100", " ", "--k0", "1"}, "--at latitude: empty"},
      {{"--name", "A", "--at", "100", "13", "--k0", "1.02", "--save"},
       "--k0 1.02 is not a scale factor"},
      {{"--name", "A", "--at", "100", "13", "--save"}, "--k0 or --height is needed"},
      {{"--name", "A", "--at", "100", "13", "--height", "12", "--save"},
       "--height is MSL, so --geoid is needed to convert it to an ellipsoidal height.\nPass "
       "--height-is ellipsoidal if it already is one."},
      // A place no origin can be.
      {{"--name", "A", "--at", "200", "95", "--k0", "1", "--save"},
       "--at longitude: 200 is outside -180 .. 180 degrees"},
      {{"--name", "A", "--at", "100", "95", "--k0", "1", "--save"},
       "--at latitude: 95 is outside -90 .. 90 degrees"},
      {{"--name", "A", "--at", "100", "90.5S", "--k0", "1", "--save"},
       "--at latitude: -90.5 is outside -90 .. 90 degrees"},
      {{"--name", "A", "--at", "100", "13", "--k0", "1", "--false-easting", "inf", "--save"},
       "--false-easting: inf is not a false easting or northing in metres: it must be a finite "
       "number no further than 1000000000 from 0"},
      // Names that cannot become a presets.tsv line or go into the WKT.
      {{"--name", "Site\tA", "--at", "100", "13", "--k0", "1", "--save"},
       "--name: the name holds a tab, a line break or another control character (here a tab), "
       "which would break its line in presets.tsv: Site\tA"},
      {{"--name", "Site\nmy:evil", "--at", "100", "13", "--k0", "1", "--save"},
       "--name: the name holds a tab, a line break or another control character (here a line "
       "feed), which would break its line in presets.tsv: Site\nmy:evil"},
      {{"--name", "Site \"A\"", "--at", "100", "13", "--k0", "1", "--save"},
       "--name: the name Site \"A\" holds a double quote or a backslash (here a double quote), "
       "which the preset's WKT cannot carry; pick another name"},
      {{"--name", "  ", "--at", "100", "13", "--k0", "1", "--save"}, "--name: the name is empty"},
      // The export must not replace what the run reads.
      {{"--name", "A", "--at", "100.5", "13.5", "--height", "1", "--geoid", grid, "--export", grid},
       grid + " is both the input and the output"},
      {{"--name", "A", "--at", "100.5", "13.5", "--k0", "1", "--export", home.presets()},
       home.presets() + " is the presets file; export the backup to a file of its own"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const Outcome r = run(c.args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: " + c.error + "\n");
  }
  EXPECT_FALSE(std::filesystem::exists(home.presets()));
  EXPECT_EQ(ferlo::test::read_file_bytes(grid), grid_bytes);
  // 0.99 and 1.01 are scale factors.
  EXPECT_EQ(run({"--name", "A", "--at", "100", "13", "--k0", "0.99"}).code, 0);
  EXPECT_EQ(run({"--name", "A", "--at", "100", "13", "--k0", "1.01"}).code, 0);
}

// An angle that starts with a minus sign is a value of --at, whatever follows the digit, and
// designs what the same angle with its hemisphere letter designs; other options keep taking such
// a word for an option.
TEST(LdpDesign, NegativeAnglesOfEveryFormAreValuesOfAt) {
  TempHome home;
  struct Case {
    std::string lon, lat, lon_hemisphere, lat_hemisphere;
  };
  const std::vector<Case> cases = {
      {"-100 31 22.8", "10", "100 31 22.8 W", "10"},
      {"100", "-10S", "100", "10N"},  // the sign and the S each flip it
      {"-13d44'45.6\"", "10", "13d44'45.6\"W", "10"},
      {"100.5", "-13 44 45.6", "100.5", "13 44 45.6S"},
      {"-100.5", "-0.5", "100.5W", "0.5S"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lon + " / " + c.lat);
    const Outcome minus = run({"--name", "S", "--at", c.lon, c.lat, "--k0", "1.00001"});
    const Outcome letter =
        run({"--name", "S", "--at", c.lon_hemisphere, c.lat_hemisphere, "--k0", "1.00001"});
    ASSERT_EQ(minus.code, 0) << minus.err;
    ASSERT_EQ(letter.code, 0) << letter.err;
    EXPECT_EQ(minus.out, letter.out);
    EXPECT_NE(minus.out.find("Lat "), std::string::npos);
  }
  // The longitude is negative where it should be.
  const Outcome west = run({"--name", "S", "--at", "-100 31 22.8", "10", "--k0", "1"});
  EXPECT_NE(west.out.find("Lon -100°31'22.8000\""), std::string::npos) << west.out;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--name", "-1x", "--at", "1", "2", "--k0", "1"},
        std::vector<std::string>{"--name", "S", "--at", "1", "2", "--extent", "-5m"}}) {
    const Outcome r = run(args);
    EXPECT_EQ(r.code, 2) << args[1];
    EXPECT_NE(r.err.find("a value is required for"), std::string::npos) << r.err;
  }
}

// A height or a scale factor that is no number, typed or read from a backup, is refused before
// anything is printed: presets.tsv and the export path stay as they were.
TEST(LdpDesign, HeightsAndScaleFactorsThatAreNotNumbersChangeNothing) {
  TempHome home;
  TempDir dir;
  const std::string grid = ferlo::test::constant_grid(dir, "tgm.gtx", -29.4567f);
  const std::string before = "my:mine\tmine\tmy own\t+proj=longlat +datum=WGS84\t\n";
  std::filesystem::create_directories(home.path() + "/.ferlo");
  write_text(home.presets(), before);
  const std::string exported = home.path() + "/out.json";
  const auto backup = [&](const std::string& name, const std::string& members) {
    const std::string path = dir.file(name + ".json");
    write_text(path, R"({"kind": "quorvant_my_ldp_backup", "definitions": [{"name": "S", )"
                     R"("lat_origin_dd": 13, "lon_origin_dd": 100, )" +
                         members + "}]}");
    return path;
  };
  const std::vector<std::string> site = {"--name", "S",      "--at",     "100.5",
                                         "13",     "--save", "--export", exported};
  // The scale factor is worked from h, after the geoid's N; the height quoted is --height.
  const auto far_off = [](double height, double n = 0) {
    return ferlo::format(
        "--height {} m gives a scale factor of {}: no site on Earth is that high or that deep",
        number_text(height), number_text(1 + (height + n) / ldp_mean_radius(13)));
  };
  const std::vector<Refused> cases = {
      {with(site, {"--height", "nan", "--height-is", "ellipsoidal"}),
       "--height must be a finite number of metres, not NaN"},
      {with(site, {"--height", "inf", "--height-is", "ellipsoidal"}),
       "--height must be a finite number of metres, not inf"},
      {with(site, {"--height=-inf", "--height-is", "ellipsoidal"}),
       "--height must be a finite number of metres, not -inf"},
      // Refused before the geoid lines are printed.
      {with(site, {"--height", "nan", "--geoid", grid}),
       "--height must be a finite number of metres, not NaN"},
      // A height some 63 km or more off the Earth gives no scale factor a preset can carry;
      // an MSL one is refused before the geoid lines too.
      {with(site, {"--height", "1e9", "--height-is", "ellipsoidal"}), far_off(1e9)},
      {with(site, {"--height", "-1e9", "--height-is", "ellipsoidal"}), far_off(-1e9)},
      {with(site, {"--height", "64000", "--geoid", grid}), far_off(64000, -29.4567f)},
      {with(site, {"--k0", "nan"}), "--k0 NaN is not a scale factor"},
      {with(site, {"--k0=-inf"}), "--k0 -inf is not a scale factor"},
      {{"--import", backup("k0null", R"("k0": null)"), "--save"},
       dir.file("k0null.json") + ": S: k0 is not a number: null"},
      {{"--import", backup("fenull", R"("false_easting": null)"), "--save"},
       dir.file("fenull.json") + ": S: false_easting is not a number: null"},
      {{"--import", backup("k0nan", R"("k0": "nan")"), "--save"},
       dir.file("k0nan.json") + ": S: k0 NaN is not a scale factor"},
      {{"--import", backup("k0inf", R"("k0": " inf ")"), "--save"},
       dir.file("k0inf.json") + ": S: k0 inf is not a scale factor"},
  };
  expect_refused_touching_nothing(cases, home, before, exported);
}

// A site half-width that is no distance on Earth, a Lambert cone on the equator or at a pole
// (which PROJ refuses, before any geoid grid is read), and a height that is off the Earth only
// once the geoid's N is added: each refused with its value as given, before anything is
// printed, saved or exported.
TEST(LdpDesign, ExtentsConesAndHeightsAfterTheGeoidAreCheckedBeforeAnything) {
  TempHome home;
  TempDir dir;
  const std::string up = ferlo::test::constant_grid(dir, "up.gtx", 29.4567f);
  const std::string down = ferlo::test::constant_grid(dir, "down.gtx", -29.4567f);
  const std::string before = "my:mine\tmine\tmy own\t+proj=longlat +datum=WGS84\t\n";
  std::filesystem::create_directories(home.path() + "/.ferlo");
  write_text(home.presets(), before);
  const std::string exported = home.path() + "/out.json";
  const std::vector<std::string> site = {"--name", "S",      "--at",     "100.5",
                                         "13",     "--save", "--export", exported};
  const auto at = [&](const std::string& lat, std::vector<std::string> rest) {
    return with({"--name", "S", "--at", "100.5", lat, "--save", "--export", exported}, rest);
  };
  const std::string extent_tail =
      " is not a half-width of a site: it must be more than 0 and at most 20000000 m, about half "
      "way round the Earth";
  const auto cone = [](const std::string& lat) {
    return "a Lambert conformal conic cannot have its standard parallel at latitude " + lat +
           ": on the equator or at a pole there is no cone, and PROJ refuses it. A transverse "
           "Mercator can be designed there";
  };
  // 10 m inside and outside the 63 km or so that a scale factor of 1.01 reaches at 13 degrees.
  const double edge = 0.01 * ldp_mean_radius(13);
  const std::string below_edge = ferlo::format("{}", edge - 10);
  const double n_up = 29.4567f;
  const std::vector<Refused> cases = {
      {with(site, {"--k0", "1", "--extent", "nan"}), "--extent NaN" + extent_tail},
      {with(site, {"--k0", "1", "--extent", "inf"}), "--extent inf" + extent_tail},
      {with(site, {"--k0", "1", "--extent=-inf"}), "--extent -inf" + extent_tail},
      {with(site, {"--k0", "1", "--extent=-5"}), "--extent -5" + extent_tail},
      {with(site, {"--k0", "1", "--extent", "0"}), "--extent 0" + extent_tail},
      {with(site, {"--k0", "1", "--extent=-0"}), "--extent -0" + extent_tail},
      {with(site, {"--k0", "1", "--extent", "1e308"}), "--extent 1e308" + extent_tail},
      {with(site, {"--k0", "1", "--extent", "20000000.5"}), "--extent 20000000.5" + extent_tail},
      // Before the geoid lines, too.
      {with(site, {"--height", "12", "--geoid", up, "--extent", "0"}), "--extent 0" + extent_tail},
      {at("0", {"--k0", "1", "--type", "lcc"}), "--type lcc: " + cone("0")},
      {at("0.0000000001", {"--k0", "1", "--type", "lcc"}), "--type lcc: " + cone("0.0000000001")},
      {at("90", {"--k0", "1", "--type", "lcc"}), "--type lcc: " + cone("90")},
      {at("90S", {"--k0", "1", "--type", "lcc"}), "--type lcc: " + cone("-90")},
      {at("89.9999999994", {"--k0", "1", "--type", "lcc"}), "--type lcc: " + cone("89.9999999994")},
      // The cone needs no geoid: refused before the grid for an MSL height is read.
      {at("0", {"--height", "12", "--geoid", up, "--type", "lcc"}), "--type lcc: " + cone("0")},
      {at("90S", {"--height", "12", "--geoid", dir.file("none.gtx"), "--type", "lcc"}),
       "--type lcc: " + cone("-90")},
      // Within reach as typed, beyond it once N is added: refused before the geoid lines, and
      // quoting --height, not the sum.
      {with(site, {"--height", below_edge, "--geoid", up}),
       ferlo::format("--height {} m gives a scale factor of {}: no site on Earth is that high or "
                     "that deep",
                     below_edge, number_text(1 + (edge - 10 + n_up) / ldp_mean_radius(13)))},
  };
  expect_refused_touching_nothing(cases, home, before, exported);
  // A backup's Lambert cone on the equator is refused as it is read, by either program.
  const std::string equator = dir.file("equator.json");
  write_text(equator, R"({"kind": "quorvant_my_ldp_backup", "definitions": [{"name": "E", )"
                      R"("lat_origin_dd": 0, "lon_origin_dd": 100, "projection_type": "LCC"}]})");
  const Outcome imported = run({"--import", equator, "--save"});
  EXPECT_EQ(imported.code, 1);
  EXPECT_EQ(imported.out, "");
  EXPECT_EQ(imported.err, "error: " + equator + ": E: " + cone("0") + "\n");
  EXPECT_EQ(file_text(home.presets()), before);

  // What is a site, a cone, or a height that N brings back within reach is designed.
  const std::vector<std::vector<std::string>> designed = {
      {"--name", "A", "--at", "100.5", "13", "--k0", "1", "--extent", "20000000"},
      {"--name", "A", "--at", "100.5", "13", "--k0", "1", "--extent", "0.5"},
      {"--name", "A", "--at", "100.5", "0.000001", "--k0", "1", "--type", "lcc"},
      {"--name", "A", "--at", "100.5", "89.9999", "--k0", "1", "--type", "lcc"},
      {"--name", "A", "--at", "100.5", "45S", "--k0", "1", "--type", "lcc"},
      {"--name", "A", "--at", "100.5", "0", "--k0", "1"},
      {"--name", "A", "--at", "100.5", "90", "--k0", "1"},
  };
  for (const std::vector<std::string>& args : designed) {
    SCOPED_TRACE(args[3] + " " + args[4] + " " + args.back());
    const Outcome r = run(args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.rfind("  origin          ", 0), 0u) << r.out;
  }
  const Outcome high = run({"--name", "A", "--at", "100.5", "13", "--height",
                            ferlo::format("{}", edge + 10), "--geoid", down});
  ASSERT_EQ(high.code, 0) << high.err;
  EXPECT_EQ(high.out.rfind("  geoid           N = -29.457 m at the site\n"
                           "  height          " +
                               ferlo::format("{:.3f} MSL  ->  {:.3f} ellipsoidal\n", edge + 10,
                                             edge + 10 - n_up) +
                               "  origin ",
                           0),
            0u)
      << high.out;
}

// The code in the hint after a save is one word when pasted into a shell, whatever blanks and
// shell characters the name holds; a plain code is shown as it is. Both roads.
TEST(LdpDesign, TheSavedCodeCanBePastedIntoAShell) {
  FERLO_REQUIRE_TOOL("bash");
  TempHome home;
  const std::vector<std::pair<std::string, std::string>> names = {
      {"Site-1", "my:Site-1"},
      {"Site A", "'my:Site A'"},
      {"O'Brien yard", "'my:O'\\''Brien yard'"},
      {"a$HOME;b", "'my:a$HOME;b'"},
      {"pit*(north)&`x`", "'my:pit*(north)&`x`'"},
      {"สถานี_2@k+=1,5/6.7%", "my:สถานี_2@k+=1,5/6.7%"},
      {"~home #1 !x", "'my:~home #1 !x'"},
  };
  for (size_t i = 0; i < names.size(); ++i) {
    const auto& [name, shown] = names[i];
    SCOPED_TRACE(name);
    std::vector<Outcome> runs;
    runs.push_back(run({"--name", name, "--at", "100", "13", "--k0", "1", "--save"}));
    // The import road, under another code.
    const std::string backup = home.path() + ferlo::format("/b{}.json", i);
    nlohmann::json text = {
        {"kind", "quorvant_my_ldp_backup"},
        {"definitions", {{{"name", name + " 2"}, {"lat_origin_dd", 13}, {"lon_origin_dd", 100}}}}};
    write_text(backup, text.dump());
    runs.push_back(run({"--import", backup, "--save"}));
    for (size_t road = 0; road < runs.size(); ++road) {
      const Outcome& r = runs[road];
      ASSERT_EQ(r.code, 0) << r.err;
      const size_t at = r.out.find("use it as:  --to ");
      ASSERT_NE(at, std::string::npos) << r.out;
      const size_t from = at + 17;
      const std::string hint = r.out.substr(from, r.out.find('\n', from) - from);
      const std::string code = "my:" + name + (road == 0 ? "" : " 2");
      if (road == 0) {
        EXPECT_EQ(hint, shown);
      }
      // Pasted: the shell hands over exactly one word, the code.
      std::string words;
      const std::string script = home.path() + "/paste.sh";
      write_text(script, "printf '[%s]' " + hint + "\n");
      ASSERT_EQ(ferlo::test::run_command("bash " + script, &words), 0);
      EXPECT_EQ(words, "[" + code + "]");
    }
  }
}

// A presets.tsv past the size its readers read (a sparse one of 10 GiB) is neither read nor
// added to: the save is refused by the file's name and size after the report, exit 1, so that
// no run says "use it as" for a preset that no run would find.
TEST(LdpDesign, ASaveToAPresetsFilePastItsSizeLimitIsRefused) {
  TempHome home;
  std::filesystem::create_directories(std::filesystem::path(home.presets()).parent_path());
  write_text(home.presets(), "my:old\told\tn\t+proj=longlat +datum=WGS84\t\n");
  const uint64_t size = uint64_t{10} << 30;
  std::filesystem::resize_file(home.presets(), size);
  const Outcome r = run(with(kSiteA, {"--save"}));
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, kSiteAReport);
  const std::string error = "error: " + home.presets() + ": it is " + std::to_string(size) +
                            " bytes, more than the 16000000 that such a file ever holds, so it is "
                            "not read and nothing is added to it\n";
  // Where this run builds the catalogue (a test process of its own), the file's refusal as a
  // source of presets is told first; a process that built it earlier told it then.
  const std::string warning = "WARNING: " + home.presets() + ": it is " + std::to_string(size) +
                              " bytes, more than the 16000000 that such a file ever holds, so it "
                              "is not read; none of its presets are in use\n";
  EXPECT_TRUE(r.err == error || r.err == warning + error) << r.err;
  EXPECT_EQ(std::filesystem::file_size(home.presets()), size);
}

// Saved by one run, found by the next: a process of its own resolves the preset to the PROJ
// string the report printed and the WKT of the definition.
TEST(LdpDesign, SaveThenAFreshProcessResolvesThePreset) {
  TempHome home;
  const Outcome r = run(with(kSiteA, {"--save"}));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            kSiteAReport + "\nsaved to " + home.presets() + "\nuse it as:  --to 'my:Site A'\n");
  LdpDefinition d;
  d.name = "Site A";
  d.lat_origin_dd = 12.85;
  d.lon_origin_dd = 101 + 26.0 / 60;
  d.k0 = 1.000002;
  d.false_easting = 150000;
  d.false_northing = 50000;
  EXPECT_EQ(file_text(home.presets()), "my:Site A\tSite A\tsite LDP, surface +12.7 m\t" +
                                           kSiteAProj + "\t" + ldp_wkt(d) + "\n");

  std::string out;
  ASSERT_EQ(ferlo::test::run_command(std::string(FERLO_RESOLVE_PROBE) + " ' my:site a '", &out), 0);
  std::string proj = kSiteAProj;
  proj.erase(proj.find(" +no_defs"));
  EXPECT_EQ(out, "my:Site A\n" + proj + "\n" + ldp_wkt(d) + "\n");

  // The same name again: the whole report, then the refusal, and no export.
  const std::string exported = home.path() + "/again.json";
  const Outcome again = run(with(kSiteA, {"--save", "--export", exported}));
  EXPECT_EQ(again.code, 1);
  EXPECT_EQ(again.out, kSiteAReport);
  EXPECT_EQ(again.err, "error: my:Site A already exists. Pick another name, or edit " +
                           home.presets() + " by hand.\n");
  EXPECT_FALSE(std::filesystem::exists(exported));
}

TEST(LdpDesign, ExportWritesOneDefinitionAndNeverReplacesAFile) {
  TempHome home;
  const std::string path = home.path() + "/site.json";
  // An existing file is refused before the report and the save: nothing changes.
  write_text(path, "old");
  const Outcome refused = run(with(kSiteA, {"--save", "--export", path}));
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err,
            "error: refusing to overwrite a file that already exists:\n  " + path + "\n");
  EXPECT_EQ(file_text(path), "old");
  EXPECT_FALSE(std::filesystem::exists(home.presets()));
  std::filesystem::remove(path);

  const Outcome r = run(with(kSiteA, {"--export", path}));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, kSiteAReport +
                       "\nNot saved. Add --save to keep it, or paste the string above into --to.\n"
                       "exported to " +
                       path + "\n");
  auto read = read_ldp_backup(path);
  ASSERT_TRUE(read.ok()) << read.error();
  ASSERT_EQ(read->size(), 1u);
  EXPECT_EQ((*read)[0].name, "Site A");
  EXPECT_EQ((*read)[0].description, "site LDP, surface +12.7 m");
  EXPECT_EQ((*read)[0].false_easting, 150000);
  EXPECT_NE(file_text(path).find("\"written_by\": \"ferlo " + std::string(kVersionText) + "\""),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(home.presets()));
}

const std::string kTwoDefinitions = R"({
  "kind": "quorvant_my_ldp_backup",
  "written_by": "Quorvant 7",
  "definitions": [
    {"name": " Site B ", "projection_type": "lcc", "lat_dms": "13 45 00", "lat_origin_dd": 1,
     "lon_origin_dd": "100.5", "k0": 1.00001, "false_easting": 50000, "false_northing": 20000,
     "description": "bridge works"},
    {"lat_origin_dd": -0.5, "lon_dms": "100 30 00 W"}
  ]
})";

TEST(LdpImport, ReportsEveryDefinition) {
  TempHome home;
  const std::string path = home.path() + "/two.json";
  write_text(path, kTwoDefinitions);
  // Every design option is ignored, --export too.
  const Outcome r =
      run({"--import", path, "--name", "X", "--k0", "1.5", "--export", home.path() + "/x.json"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            path +
                "\n  2 definition(s)\n\n"
                "Site B\n"
                "  origin          Lat 13°45'00.0000\"   Lon 100°30'00.0000\"\n"
                "  scale factor    1.000010000  (+10.00 ppm)\n"
                "  surface         +63.592 m ellipsoidal\n"
                "  +proj=lcc +lat_1=13.75 +lat_0=13.75 +lon_0=100.5 +k=1.000010000 +x_0=50000 "
                "+y_0=20000 +ellps=WGS84 +towgs84=0,0,0,0,0,0,0 +units=m +no_defs\n"
                "\n"
                "Imported LDP\n"
                "  origin          Lat -0°30'00.0000\"   Lon -100°30'00.0000\"\n"
                "  scale factor    1.000000000  (+0.00 ppm)\n"
                "  surface         +0.000 m ellipsoidal\n"
                "  +proj=tmerc +lat_0=-0.5 +lon_0=-100.5 +k=1.000000000 +x_0=0 +y_0=0 "
                "+ellps=WGS84 +towgs84=0,0,0,0,0,0,0 +units=m +no_defs\n"
                "\n"
                "Not saved. Add --save to keep them.\n");
  EXPECT_FALSE(std::filesystem::exists(home.path() + "/x.json"));
  EXPECT_FALSE(std::filesystem::exists(home.presets()));
}

TEST(LdpImport, SavesEachWithItsNoteAndRefusesASecondOfTheSameCode) {
  TempHome home;
  const std::string path = home.path() + "/two.json";
  write_text(path, kTwoDefinitions);
  const Outcome r = run({"--import", path, "--save"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string saved = "  saved to " + home.presets() + "   use it as:  --to ";
  EXPECT_NE(r.out.find("+no_defs\n" + saved + "'my:Site B'\n\nImported LDP\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("+no_defs\n" + saved + "'my:Imported LDP'\n\n"), std::string::npos);
  EXPECT_EQ(r.out.find("Not saved"), std::string::npos);
  const std::vector<CrsEntry> presets = parse_preset_lines(file_text(home.presets()));
  ASSERT_EQ(presets.size(), 2u);
  EXPECT_EQ(presets[0].code, "my:Site B");
  EXPECT_EQ(presets[0].note, "bridge works");
  EXPECT_EQ(presets[1].code, "my:Imported LDP");
  EXPECT_EQ(presets[1].note, "imported LDP, surface +0.0 m");

  // Two definitions without a name in one file: the first is saved, the second refused after
  // its report lines; a later run refuses the first as well.
  const std::string twins = home.path() + "/twins.json";
  write_text(twins, R"({"kind": "quorvant_my_ldp_backup", "definitions": [
      {"name": "twin", "lat_origin_dd": 1, "lon_origin_dd": 2},
      {"name": "TWIN", "lat_origin_dd": 3, "lon_origin_dd": 4}]})");
  const Outcome t = run({"--import", twins, "--save"});
  EXPECT_EQ(t.code, 1);
  EXPECT_NE(t.out.find("--to my:twin\n\nTWIN\n  origin"), std::string::npos) << t.out;
  EXPECT_EQ(t.out.substr(t.out.size() - 9), "+no_defs\n");
  EXPECT_EQ(t.err, "error: my:TWIN already exists. Pick another name, or edit " + home.presets() +
                       " by hand.\n");
  EXPECT_EQ(parse_preset_lines(file_text(home.presets())).size(), 3u);
  const Outcome later = run({"--import", twins, "--save"});
  EXPECT_EQ(later.err, "error: my:twin already exists. Pick another name, or edit " +
                           home.presets() + " by hand.\n");
  EXPECT_EQ(parse_preset_lines(file_text(home.presets())).size(), 3u);
}

// A backup comes from elsewhere: whatever is wrong with it, the run says what and where, prints
// nothing, and leaves presets.tsv exactly as it was.
TEST(LdpImport, BadBackupsTouchNothing) {
  TempHome home;
  const std::string before = "my:mine\tmine\tmy own\t+proj=longlat +datum=WGS84\t\n";
  std::filesystem::create_directories(home.path() + "/.ferlo");
  write_text(home.presets(), before);
  const std::string ll = R"("lat_origin_dd": 13, "lon_origin_dd": 100)";
  const auto one = [](const std::string& members) {
    return R"({"kind": "quorvant_my_ldp_backup", "definitions": [{)" + members + "}]}";
  };
  struct Case {
    std::string text, error;
  };
  const std::vector<Case> cases = {
      {"{\"kind\": ", "not valid JSON: "},
      {"[]", "not an LDP backup file (no \"kind\" field)"},
      {R"({"kind": "quorvant_my_ldp_backup", "definitions": 3})",
       "the file has no \"definitions\" list"},
      {one(R"("name": ["x"], )" + ll), "definition 1: name must be a text, not a list"},
      {one(R"("name": "S", "k0": "one", )" + ll), "S: k0 is not a number: \"one\""},
      {one(R"("name": "S", "false_northing": {}, )" + ll), "S: false_northing is not a number: {}"},
      {one(R"("name": "S", "lat_origin_dd": 13)"), "S: longitude is missing"},
      {R"({"kind": "quorvant_my_ldp_backup", "definitions": [3]})",
       "Imported LDP: latitude is missing"},
      {one(R"("name": "S", "k0": 2e400, )" + ll), "k0: the number 2e400 is too large to read"},
      {one(R"("name": "S", "x": )" + std::string(200000, '[') + std::string(200000, ']')),
       "not valid JSON: it nests more than 64 levels deep"},
      {one(R"("name": "S", "description": "two\nlines", )" + ll),
       "S: the description holds a tab, a line break or another control character (here a line "
       "feed)"},
      {R"({"kind": "quorvant_my_ldp_backup", "definitions": [
          {"name": "first", "lat_origin_dd": 1, "lon_origin_dd": 2},
          {"name": "second", "lat_origin_dd": 1, "lon_origin_dd": 2},
          {"name": "third", "lat_origin_dd": 1, "lon_origin_dd": 2, "projection_type": "OM"}]})",
       "third: Oblique Mercator is not supported"},
  };
  const std::string path = home.path() + "/bad.json";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    write_text(path, c.text);
    const Outcome r = run({"--import", path, "--save"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("error: " + path + ": " + c.error, 0), 0u) << r.err;
    EXPECT_EQ(file_text(home.presets()), before);
  }
  // A 100 MB file is refused by its size; a missing one by the system's text.
  std::filesystem::resize_file(path, 100'000'000);
  const Outcome big = run({"--import", path, "--save"});
  EXPECT_EQ(big.err, "error: " + path +
                         ": the file is larger than 16000000 bytes, far more than any LDP backup "
                         "holds; it is not read\n");
  const Outcome missing = run({"--import", home.path() + "/none.json", "--save"});
  EXPECT_EQ(missing.err, "error: cannot read " + home.path() +
                             "/none.json: No such file or directory (os error 2)\n");
  EXPECT_EQ(file_text(home.presets()), before);
}

// Eight shells save the same twenty presets at once, each in its own order, one run of ferlo
// per preset: whatever the interleaving, every code ends up in presets.tsv exactly once, on a
// whole line of its own, and the runs that came second were refused.
TEST(LdpImport, RunsSavingAtOnceNeverDuplicateOrBreakALine) {
  TempHome home;
  const std::string ferlo = std::string(FERLO_BINARY_DIR) + "/src/main/ferlo";
  constexpr int kRuns = 8, kDefinitions = 20;
  std::string script;
  for (int run = 0; run < kRuns; ++run) {
    std::string order;
    for (int k = 0; k < kDefinitions; ++k) {
      order += ferlo::format(" {}", (k * 7 + run * 3) % kDefinitions);  // 7 is prime to 20
    }
    script += ferlo::format(
        "(for n in{}; do {} ldp --name \"site $n\" --at 100 $n --k0 1 --save >/dev/null 2>&1; "
        "done) & ",
        order, ferlo);
  }
  ASSERT_EQ(ferlo::test::run_command("HOME=" + home.path() + " bash -c '" + script + "wait'"), 0);
  const std::string text = file_text(home.presets());
  std::vector<std::string> codes;
  size_t lines = 0;
  for (const CrsEntry& e : parse_preset_lines(text)) codes.push_back(e.code);
  for (const char c : text) lines += c == '\n';
  std::sort(codes.begin(), codes.end());
  std::vector<std::string> expected;
  for (int n = 0; n < kDefinitions; ++n) expected.push_back(ferlo::format("my:site {}", n));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(codes, expected);
  EXPECT_EQ(lines, size_t{kDefinitions});
  EXPECT_EQ(text.back(), '\n');
}

}  // namespace
}  // namespace ferlo::cli::test
