// height --geoid and --probe, geoid and ortho: their reports in full, the order of their
// checks, and the conversion written through the COPC road.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/text.hpp"
#include "cli_test_util.hpp"
#include "copc/hierarchy.hpp"
#include "crs/catalogue.hpp"
#include "lasio/reader.hpp"
#include "support/crs_fixture.hpp"
#include "support/grid_fixture.hpp"
#include "support/test_support.hpp"
#include "vertical/crs_records.hpp"

namespace ferlo::cli::test {
namespace {

using ferlo::test::constant_grid;
using ferlo::test::GridSpec;
using ferlo::test::TempDir;

Outcome run(const std::string& line) { return run_ferlo(words(line)); }

TEST(HeightProbe, ReportsNAndWhatEachDirectionDoes) {
  TempDir dir;
  const std::string grid = constant_grid(dir, "tgm.gtx", -29.4567f);
  const Outcome r = run("height --geoid " + grid + " --probe 101.018 12.683");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "grid " + grid +
                       "\n"
                       "  extent  lon 100.0000 .. 102.0000   lat 12.0000 .. 14.0000\n"
                       "\n"
                       "lon=101.018000 lat=12.683000  ->  N = -29.457 m\n"
                       "  to-orthometric   H = h - (-29.457)  ->  h +29.457 m\n"
                       "  to-ellipsoidal   h = H + (-29.457)  ->  H -29.457 m\n");
  // The sign multiplier, a negative longitude read as a value, the first of two probes.
  const Outcome flipped = run("height --geoid " + grid + " --geoid-sign -1 --probe 101 13");
  EXPECT_NE(flipped.out.find("N = +29.457 m\n  to-orthometric   H = h - (+29.457)  ->  h -29.457"),
            std::string::npos)
      << flipped.out;
  const Outcome two = run("height --geoid " + grid + " --probe 100.5 12.5 --probe 101 13");
  EXPECT_NE(two.out.find("lon=100.500000 lat=12.500000"), std::string::npos);
  const Outcome west = run("height --geoid " + grid + " --probe -60.5 13");
  EXPECT_EQ(west.code, 1);
  EXPECT_EQ(west.err, "error: lon=-60.5, lat=13 lies outside that extent\n");
  EXPECT_EQ(west.out,
            "grid " + grid + "\n  extent  lon 100.0000 .. 102.0000   lat 12.0000 .. 14.0000\n");
}

// The probe and the grid's own report make the same check: the probe's N, the grid's largest.
TEST(HeightProbe, ImplausibleNWarnsButSucceeds) {
  TempDir dir;
  const std::string warning =
      "\nWARNING: |N| > 120 m is not physically plausible. Check the grid's units and sign "
      "convention.\n";
  for (const auto& [value, warns] : std::vector<std::pair<float, bool>>{
           {130, true}, {-130, true}, {-2500, true}, {120, false}, {-120, false}}) {
    SCOPED_TRACE(value);
    const std::string grid =
        constant_grid(dir, std::string("g").append(std::to_string(int(value))) + ".gtx", value);
    const Outcome r = run("height --geoid " + grid + " --probe 101 13");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, warns ? warning : "");
    const Outcome report = run("geoid " + grid);
    EXPECT_EQ(report.code, 0);
    EXPECT_EQ(report.err, warns ? warning : "");
    EXPECT_EQ(report.out.find("WARNING"), std::string::npos) << report.out;
  }
  // One node past the limit among plausible ones: the grid warns wherever a probe lands.
  GridSpec mixed;
  mixed.lat0 = 12;
  mixed.lon0 = 100;
  mixed.rows = 9;
  mixed.cols = 9;
  mixed.values.assign(81, -30);
  mixed.at(8, 8) = 120.5f;
  const Outcome one = run("geoid " + ferlo::test::write_gtx(dir, "mixed.gtx", mixed));
  EXPECT_EQ(one.code, 0);
  EXPECT_EQ(one.err, warning);
  // A void node: inside the extent, but no value there.
  GridSpec g;
  g.lat0 = 12;
  g.lon0 = 100;
  g.rows = 9;
  g.cols = 9;
  g.values.assign(81, -30);
  g.at(4, 4) = -88.8888f;
  const std::string grid = ferlo::test::write_gtx(dir, "void.gtx", g);
  const Outcome r = run("height --geoid " + grid + " --probe 101.1 13.1");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "error: lon=101.1, lat=13.1 lies where the grid holds no value (a void node of the "
            "model)\n");
}

// The grid is read first; then the probe, the paths, the CRS, each with its own text.
TEST(HeightGeoid, ChecksInOrder) {
  TempDir dir;
  const std::string grid = constant_grid(dir, "g.gtx", -30);
  const std::string in = dir.file("in.las"), out = dir.file("out.las");
  std::string fixture_out;
  ASSERT_EQ(
      ferlo::test::run_command(
          ferlo::test::fixture_tool() + " --out " + in + " --points 5000 --crs wkt", &fixture_out),
      0);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"height a.las --geoid " + dir.file("none.gtx"), dir.file("none.gtx") + ": "},
      {"height a.las --geoid " + dir.file("x.asc"), dir.file("x.asc") + " is a .asc grid; \n"},
      {"height a.las --geoid " + grid, "src and dst are required unless --probe is used"},
      {"height " + in + " " + out + " --geoid " + grid,
       "--crs is required (e.g. --crs EPSG:32647)"},
      {"height " + in + " " + out + " --geoid " + grid + " --crs EPSG:99999", "EPSG:99999"},
  };
  for (const auto& [line, text] : cases) {
    SCOPED_TRACE(line);
    const Outcome r = run(line);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("error: " + text, 0), 0u) << r.err;
    EXPECT_FALSE(std::filesystem::exists(out));
  }
  // A grid the cloud lies outside of: the pass's refusal, and no output.
  GridSpec west;
  west.lon0 = 90;
  const std::string far = ferlo::test::write_gtx(dir, "far.gtx", west);
  const Outcome off = run("height " + in + " " + out + " --geoid " + far + " --crs EPSG:32647");
  EXPECT_EQ(off.code, 1);
  EXPECT_EQ(off.out, "");
  EXPECT_NE(off.err.find("5000 point(s) fall outside the geoid grid."), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(out));
  const std::string advice = ", or pass --keep-off-grid to leave those heights unchanged.";
  EXPECT_NE(off.err.find("Check --crs is the cloud's actual CRS" + advice), std::string::npos)
      << off.err;
  // The same with the points off the grid to be kept: none is on it, so nothing would be
  // converted; the same refusal, also into a COPC output, without the advice to pass the flag
  // that was given.
  std::string without_advice = off.err;
  without_advice.replace(without_advice.find(advice), advice.size(), ".");
  for (const std::string& dst : {out, dir.file("site.copc.laz")}) {
    const Outcome kept =
        run("height " + in + " " + dst + " --geoid " + far + " --crs EPSG:32647 --keep-off-grid");
    EXPECT_EQ(kept.code, 1);
    EXPECT_EQ(kept.out, "");
    EXPECT_EQ(kept.err, without_advice);
    EXPECT_EQ(kept.err.find("--keep-off-grid"), std::string::npos) << kept.err;
    EXPECT_FALSE(std::filesystem::exists(dst));
    EXPECT_FALSE(std::filesystem::exists(dir.file("site.copc.pending-index.laz")));
  }
}

// A grid whose every node is void covers the cloud but holds no value for it: the refusal says
// so, not that the points fall outside the grid, with or without --keep-off-grid, on a cloud in
// metres or in feet, and no output is left, the input untouched.
TEST(HeightGeoid, AGridOfVoidsSaysItHoldsNoValueThere) {
  TempDir dir;
  // Over the whole globe, so that the cloud in feet (its numbers read as feet) lies on it too.
  const std::string grid =
      ferlo::test::write_gtx(dir, "voids.gtx", ferlo::test::world_grid(-88.8888f));
  for (const auto& [crs, system] :
       {std::pair<std::string, std::string>{"wkt", "EPSG:32647"},
        {"wkt-ft", "+proj=utm +zone=47 +datum=WGS84 +units=ft +no_defs"}}) {
    const std::string in = dir.file(crs + ".las");
    ASSERT_EQ(ferlo::test::run_command(ferlo::test::fixture_tool() + " --out " + in +
                                       " --points 5000 --crs " + crs + " >/dev/null"),
              0);
    const std::vector<uint8_t> before = ferlo::test::read_file_bytes(in);
    for (const bool keep : {false, true}) {
      for (const std::string& dst : {dir.file("out.las"), dir.file("out.copc.laz")}) {
        SCOPED_TRACE(crs + (keep ? " kept into " : " into ") + dst);
        std::vector<std::string> args = {"height", in, dst, "--geoid", grid, "--crs", system};
        if (keep) args.push_back("--keep-off-grid");
        const Outcome r = run_ferlo(args);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err,
                  "error: 5000 point(s) lie where the geoid grid holds no value (void nodes of the "
                  "model), inside its extent lon -180.0000 .. 170.0000, lat -90.0000 .. "
                  "90.0000.\nUse a grid that holds values over the cloud" +
                      std::string(keep ? "."
                                       : ", or pass --keep-off-grid to leave those heights "
                                         "unchanged.") +
                      "\n");
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
          names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"voids.gtx", crs + ".las"}));
        EXPECT_EQ(ferlo::test::read_file_bytes(in), before);
      }
    }
    std::filesystem::remove(in);
  }
}

// A conversion into a COPC output: the pass writes the pending file, which is then indexed;
// the vertical datum named by --vertical is declared.
TEST(HeightGeoid, ConvertsIntoACopcFile) {
  TempDir dir;
  GridSpec g;
  g.lat0 = 13.7;
  g.lon0 = 100.45;
  g.dlat = 0.01;
  g.dlon = 0.01;
  g.rows = 11;
  g.cols = 11;
  ferlo::test::smooth_values(g);
  const std::string grid = ferlo::test::write_gtx(dir, "egm08.gtx", g);
  const std::string in = dir.file("in.las"), out = dir.file("site.copc.laz");
  ASSERT_EQ(ferlo::test::run_command(ferlo::test::fixture_tool() + " --out " + in +
                                     " --points 30000 --crs wkt >/dev/null"),
            0);
  const Outcome r = run("height " + in + " " + out + " --geoid " + grid +
                        " --crs EPSG:32647 --direction to-ellipsoidal --vertical msl");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("wrote " + out +
                            "\n  direction       orthometric -> ellipsoidal (h = H + N)\n"
                            "  declared as     Orthometric height (egm08)\n",
                        0),
            0u)
      << r.out;
  EXPECT_NE(r.out.find("\n\nindexed as COPC\n"), std::string::npos) << r.out;  // the index report
  EXPECT_EQ(r.out.find("wrote ", 1), std::string::npos) << r.out;
  EXPECT_FALSE(std::filesystem::exists(dir.file("site.copc.pending-index.laz")));
  auto h = read_copc_hierarchy(out);
  ASSERT_TRUE(h.ok()) << h.error();
  auto reader = open_point_file(out);
  ASSERT_TRUE(reader.ok());
  EXPECT_EQ(reader->header().point_count, 30000u);
  EXPECT_NE(find_wkt_record(reader->header())->find("VERT_CS[\"Orthometric height (egm08)\""),
            std::string::npos);
}

// A file with two WKT records: every reader takes the first. Each command that reads it (info,
// height, reproject, merge) says which record that is and that nothing of the other is used,
// though the other declares the heights; a file with one record, or with a copy of the first
// beside it (as liblas writes), says nothing of it.
TEST(HeightGeoid, TheWktRecordReadIsNamedWhereThereAreSeveral) {
  TempDir dir;
  const std::string grid = constant_grid(dir, "g.gtx", -30);
  const std::string utm = find_crs_entry("EPSG:32647")->wkt;
  const std::string compound =
      vertical_datum_wkt(utm, ferlo::VerticalDatum::Msl, std::string_view("TGM2017 height"));
  const std::string two = ferlo::test::cloud_with(
      dir, "two", utm, {ferlo::test::crs_vlr(kWktRecordId, ferlo::test::bytes_of(compound))});
  const std::string one = ferlo::test::cloud_with(dir, "one", utm);
  const std::string copy = ferlo::test::cloud_with(
      dir, "copy", utm, {ferlo::test::crs_vlr(kWktRecordId, ferlo::test::bytes_of(utm))});
  const std::string warning =
      "\n  WARNING: the input holds 2 WKT records; the first, VLR 1, is the one read;\n"
      "                  nothing the other declares is used, heights included\n";
  int n = 0;
  for (const std::string& in : {two, one, copy}) {
    SCOPED_TRACE(in);
    for (const std::string& command :
         {"height " + in + " " + dir.file(std::to_string(++n) + ".las") + " --level-shift 0.5",
          "height " + in + " " + dir.file(std::to_string(++n) + ".las") + " --geoid " + grid +
              " --crs EPSG:32647",
          "reproject " + in + " " + dir.file(std::to_string(++n) + ".las") +
              " --from EPSG:32647 --to EPSG:32648"}) {
      SCOPED_TRACE(command);
      const Outcome r = run(command);
      ASSERT_EQ(r.code, 0) << r.err;
      EXPECT_EQ(r.out.find(warning) != std::string::npos, in == two) << r.out;
    }
  }
  const Outcome info = run("info " + two);
  EXPECT_NE(info.out.find("\n  records         WKT only\n"
                          "  WKT records     2; the first, VLR 1, is the one read\n"
                          "                  and nothing the other declares is used, heights "
                          "included\n"
                          "  heights         not declared -- MSL or ellipsoidal is not stated\n"),
            std::string::npos)
      << info.out;
  EXPECT_EQ(run("info " + one).out.find("WKT records"), std::string::npos);
  EXPECT_EQ(run("info " + copy).out.find("WKT records"), std::string::npos);
  // A merge names the input that holds several, in its report and its dry run alike.
  const std::string named = "\n  WARNING: " + two +
                            " holds 2 WKT records; the first, VLR 1, is the one read;\n"
                            "                  nothing the other declares is used, heights "
                            "included\n";
  for (const std::string& dry : {std::string(" --dry-run"), std::string()}) {
    const Outcome merged = run("merge " + one + " " + two + " --out " + dir.file("m.las") + dry);
    ASSERT_EQ(merged.code, 0) << merged.err;
    EXPECT_NE(merged.out.find(named), std::string::npos) << merged.out;
    EXPECT_EQ(merged.out.find(one + " holds"), std::string::npos) << merged.out;
  }
}

// A LAS 1.4 file whose WKT is in an extended record of more than 65,535 bytes: the output
// declares its heights in a VLR, which cannot hold it, so the run is refused before anything is
// written, naming the input's record rather than the output.
TEST(HeightGeoid, AWktOnlyAnExtendedRecordHoldsIsNamedWhereItIs) {
  TempDir dir;
  const std::string grid = constant_grid(dir, "g.gtx", -30);
  std::string big = find_crs_entry("EPSG:32647")->wkt;
  big.insert(big.find("\"WGS 84 / UTM zone 47N") + 1, std::string(70000, 'x'));
  const std::string in = dir.file("big.las");
  LasHeader h = ferlo::test::header_with(
      {}, {ferlo::test::crs_vlr(kWktRecordId, ferlo::test::bytes_of(big))});
  ferlo::test::write_las(in, h);
  const std::string out = dir.file("out.las");
  const Outcome r = run("height " + in + " " + out + " --geoid " + grid + " --crs EPSG:32647");
  EXPECT_EQ(r.code, 1);
  const std::string head = "error: " + in + ": its WKT record (EVLR 1, " +
                           std::to_string(big.size()) +
                           " bytes) is too long to declare the new heights in: with them it takes ";
  EXPECT_EQ(r.err.rfind(head, 0), 0u) << r.err;
  EXPECT_NE(r.err.find(" bytes, more than the 65535 that the output's WKT record, a VLR, can "
                       "hold\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find(out), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(GeoidCommand, ReportCropAndComparison) {
  TempDir dir;
  GridSpec g;
  g.lat0 = 5;
  g.lon0 = 97;
  g.dlat = 0.5;
  g.dlon = 0.25;
  g.rows = 33;
  g.cols = 37;
  g.values.assign(size_t(33) * 37, 0);
  for (int r = 0; r < 33; ++r) {
    for (int c = 0; c < 37; ++c) g.at(r, c) = float(-30 + 0.25 * r - 0.5 * c);
  }
  g.at(0, 0) = std::numeric_limits<float>::quiet_NaN();  // skipped by the range of N
  const std::string grid = ferlo::test::write_gtx(dir, "thai.gtx", g);
  const std::string report = grid +
                             "\n"
                             "  extent          lon 97.0000 .. 106.0000\n"
                             "                  lat 5.0000 .. 21.0000\n"
                             "  spacing         0.25 x 0.5 deg  (15.0000' x 30.0000')\n"
                             "  nodes           37 x 33 = 1221\n"
                             "  N               -48.000 .. -22.000 m\n";
  const Outcome plain = run("geoid " + grid);
  EXPECT_EQ(plain.code, 0) << plain.err;
  EXPECT_EQ(plain.out, report);
  const Outcome flipped = run("geoid " + grid + " --geoid-sign -1");
  EXPECT_NE(flipped.out.find("  N               +22.000 .. +48.000 m\n"
                             "  sign            -1 applied on read\n"),
            std::string::npos)
      << flipped.out;
  EXPECT_NE(run("geoid " + grid + " --geoid-sign 2")
                .out.find("  sign            +2 applied on "
                          "read\n"),
            std::string::npos);

  // Crop, then compare the whole grid with the window: the window's nodes agree, the rest are
  // outside it.
  const std::string crop = dir.file("laos.tif");
  const Outcome both =
      run("geoid " + grid + " --crop " + crop + " --bbox 99.1 13.2 100.9 14.6 --against " + crop);
  ASSERT_EQ(both.code, 0) << both.err;
  const auto size = file_size(crop);
  ASSERT_TRUE(size.ok());
  char kb[32];
  std::snprintf(kb, sizeof kb, "%.1f", double(*size) / 1000);
  EXPECT_EQ(both.out, report +
                          "\n"
                          "cropped to " +
                          crop +
                          "\n"
                          "  extent          lon 99.0000 .. 101.0000\n"
                          "                  lat 13.0000 .. 15.0000\n"
                          "  nodes           9 x 5 = 45\n"
                          "                  snapped outwards to whole nodes, so the\n"
                          "                  requested window interpolates to its edges\n"
                          "  size            " +
                          kb +
                          " kB\n"
                          "\n"
                          "Read directly -- no conversion to GTX is needed.\n"
                          "\n"
                          "compared with " +
                          crop +
                          "\n"
                          "  nodes           45 compared, 1176 outside the other grid\n"
                          "  difference      +0.000 .. +0.000 m\n"
                          "  mean            +0.000 m\n"
                          "  RMS             0.000 m\n"
                          "  largest at      lon 99.0000, lat 13.0000\n"
                          "\n"
                          "A national model is a global one fitted to local levelling, so this\n"
                          "is the size of that fit -- and the error you accept by using the\n"
                          "global model instead.\n");
  // The window reads back as a grid of its own.
  const Outcome window = run("geoid " + crop);
  EXPECT_NE(window.out.find("  nodes           9 x 5 = 45\n"), std::string::npos) << window.out;

  // A grid offset by a constant: the statistics of the fit, the largest at the first node.
  GridSpec shifted = g;
  for (float& v : shifted.values) v += 0.125f;
  shifted.at(20, 30) += 1;
  const std::string other = ferlo::test::write_gtx(dir, "other.gtx", shifted);
  const Outcome cmp = run("geoid " + grid + " --against " + other);
  EXPECT_NE(cmp.out.find("  nodes           1220 compared, 1 outside the other grid\n"
                         "  difference      -1.125 .. -0.125 m\n"
                         "  mean            -0.126 m\n"),
            std::string::npos)
      << cmp.out;
  EXPECT_NE(cmp.out.find("  largest at      lon 104.5000, lat 15.0000\n"), std::string::npos);
  // Grids that share no nodes.
  GridSpec far = g;
  far.lon0 = 10;
  const std::string apart = ferlo::test::write_gtx(dir, "far.gtx", far);
  const Outcome none = run("geoid " + grid + " --against " + apart);
  EXPECT_EQ(none.code, 0);
  EXPECT_NE(none.out.find("\ncompared with " + apart +
                          "\n  no overlap      the two grids share no nodes\n"),
            std::string::npos);
  EXPECT_EQ(none.out.find("RMS"), std::string::npos);
}

TEST(GeoidCommand, RefusalsAfterTheReport) {
  TempDir dir;
  const std::string grid = constant_grid(dir, "g.gtx", -30);
  // Without its window the crop is a usage error, as the window without the crop is: refused
  // before the grid is read.
  const Outcome no_box = run("geoid " + grid + " --crop " + dir.file("c.tif"));
  EXPECT_EQ(no_box.code, 2);
  EXPECT_EQ(no_box.out, "");
  EXPECT_NE(no_box.err.find("required arguments were not provided:\n  --bbox <W> <S> <E> <N>"),
            std::string::npos)
      << no_box.err;
  const Outcome small =
      run("geoid " + grid + " --crop " + dir.file("c.tif") + " --bbox 102 12 103 13");
  EXPECT_EQ(small.err, "error: the window is smaller than one grid cell\n");
  const Outcome flat =
      run("geoid " + grid + " --crop " + dir.file("c.tif") + " --bbox 101 12 101 13");
  EXPECT_EQ(flat.err,
            "error: 101, 12 .. 101, 13 is not a window: its south-west corner 101, 12 is not "
            "left of its north-east corner 101, 13 (west 101 must be less than east 101)\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("c.tif")));
  EXPECT_EQ(run("geoid " + grid + " --bbox 1 2 3 4").code, 2);
  const Outcome missing = run("geoid " + grid + " --against " + dir.file("none.gtx"));
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.err.rfind("error: " + dir.file("none.gtx") + ": ", 0), 0u);
  const Outcome bad = run("geoid " + dir.file("g.bin"));
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err.rfind("error: " + dir.file("g.bin") + " is a .bin grid; \n", 0), 0u);
}

// The window replaces the file it is written to, so that file must not be the grid itself,
// however the path spells it; nothing is read or printed first.
TEST(GeoidCommand, CropRefusesToWriteOverItsInput) {
  TempDir dir;
  const std::string grid = constant_grid(dir, "g.gtx", -30);
  const std::vector<uint8_t> before = ferlo::test::read_file_bytes(grid);
  std::filesystem::create_symlink(grid, dir.file("link.gtx"));
  for (const std::string& out : {grid, dir.path() + "/./g.gtx", dir.file("link.gtx")}) {
    SCOPED_TRACE(out);
    const Outcome r = run("geoid " + grid + " --crop " + out + " --bbox 100 12 101 13");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: " + out + " is both the input and the output\n");
  }
  EXPECT_EQ(ferlo::test::read_file_bytes(grid), before);
}

TEST(OrthoCommand, ReportAndSamples) {
  TempDir dir;
  ferlo::test::TiffSpec s;
  s.width = 4;
  s.height = 2;
  s.bits = 8;
  s.format = SAMPLEFORMAT_UINT;
  s.samples = 4;
  s.photometric = PHOTOMETRIC_RGB;
  s.scale = {{0.5, 0.25, 0}};
  s.tie = {{0, 0, 0, 742000, 1612000, 0}};
  s.data = {10, 20, 30, 255, 0, 0, 0, 255, 7, 8, 9, 0, 1, 2, 3, 4,  // the north row
            50, 60, 70, 1,   5, 5, 5, 5,   0, 0, 0, 0, 9, 9, 9, 9};
  const std::string mosaic = dir.file("mosaic.tif");
  ferlo::test::write_tiff(mosaic, s);
  const Outcome r = run("ortho " + mosaic +
                        " --at 742000 1612000 --at 742000.6 1611999.9 --at 742001.2 1611999.9 "
                        "--at 742001.9 1611999.51 --at 742002 1611999.9 --at 742000 1611999.5 "
                        "--at -5 10 --at 742000 1612000");
  ASSERT_EQ(r.code, 0) << r.err;
  std::string out = r.out;
  const size_t loaded = out.find("  loaded in       ");
  ASSERT_NE(loaded, std::string::npos);
  out.replace(loaded, out.find('\n', loaded) - loaded, "  loaded in       T");
  EXPECT_EQ(out, mosaic +
                     "\n"
                     "  size            4 x 2 px (0.00 Gpx)\n"
                     "  bands           4 (RGB + alpha)\n"
                     "  GSD             0.5 x 0.25 m\n"
                     "  extent          X 742000.000 .. 742002.000\n"
                     "                  Y 1611999.500 .. 1612000.000\n"
                     "  decoded         0.00 GB in memory\n"
                     "  loaded in       T\n"
                     "\n"
                     "samples:\n"
                     "  742000.000 1612000.000  ->  R=10 G=20 B=30\n"
                     "  742000.600 1611999.900  ->  blank (transparent or nodata)\n"
                     "  742001.200 1611999.900  ->  blank (transparent or nodata)\n"
                     "  742001.900 1611999.510  ->  R=9 G=9 B=9\n"
                     "  742002.000 1611999.900  ->  outside the image\n"
                     "  742000.000 1611999.500  ->  outside the image\n"
                     "  -5.000 10.000  ->  outside the image\n"
                     "  742000.000 1612000.000  ->  R=10 G=20 B=30\n");
  // Without --at the report ends with the load time; the ceiling refuses before decoding.
  const Outcome bare = run("ortho " + mosaic);
  EXPECT_EQ(bare.out.find("samples"), std::string::npos);
  EXPECT_EQ(bare.out.back(), '\n');
  const Outcome refused = run("ortho " + mosaic + " --max-ram-gb 0");
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err,
            "error: " + mosaic +
                " decodes to 0.00003 MB (4 x 2 x 4 bands), over the 0.00000 MB limit.\n"
                "Raise it with --max-ram-gb if the machine has the memory.\n");
  EXPECT_EQ(run("ortho " + mosaic + " --at 1").code, 2);
}

// A file tied to pixel centres, and a sparse tiled file whose empty tiles are left out, both
// written by gdal_translate: the extent is GDAL's, and the colour sampled at each of 300 places
// is the one gdallocationinfo reads there.
TEST(OrthoCommand, PointRegisteredAndSparseFilesSampleAsGdalReadsThem) {
  FERLO_REQUIRE_TOOL("gdal_translate");
  FERLO_REQUIRE_TOOL("gdallocationinfo");
  TempDir dir;
  constexpr uint32_t kW = 256, kH = 128;
  constexpr double kX0 = 742000, kY0 = 1612000, kPx = 0.5, kPy = 0.25;
  ferlo::test::TiffSpec s;
  s.width = kW;
  s.height = kH;
  s.bits = 8;
  s.format = SAMPLEFORMAT_UINT;
  s.samples = 3;
  s.photometric = PHOTOMETRIC_RGB;
  s.rows_per_strip = 8;
  s.scale = {{kPx, kPy, 0}};
  s.tie = {{0, 0, 0, kX0, kY0, 0}};
  s.data.resize(size_t{kW} * kH * 3);
  for (uint32_t y = 0; y < kH; ++y) {
    for (uint32_t x = 0; x < kW; ++x) {
      uint8_t* p = &s.data[(size_t{y} * kW + x) * 3];
      // Rows 32 to 63 hold nothing: two rows of 32 x 32 tiles that a sparse file leaves out.
      const bool empty = y >= 32 && y < 64;
      p[0] = empty ? 0 : uint8_t(1 + (x * 5 + y) % 250);
      p[1] = empty ? 0 : uint8_t(1 + (y * 3) % 250);
      p[2] = empty ? 0 : uint8_t(1 + (x + 2 * y) % 250);
    }
  }
  const std::string base = dir.file("base.tif");
  ferlo::test::write_tiff(base, s);
  std::string at, where;
  for (uint64_t i = 0; i < 300; ++i) {
    const uint64_t m = ferlo::test::mix64(i + 11);
    // Never within a tenth of a pixel of an edge, so no rounding decides the pixel.
    const double col = double(m % kW) + 0.1 + 0.8 * double((m >> 20) % 1000) / 1000;
    const double row = double((m >> 8) % kH) + 0.1 + 0.8 * double((m >> 40) % 1000) / 1000;
    const std::string xy = ferlo::format("{:.3f} {:.3f}", kX0 + col * kPx, kY0 - row * kPy);
    at += " --at " + xy;
    where += xy + "\n";
  }
  const std::string where_file = dir.file("where.txt");
  std::ofstream(where_file) << where;
  for (const std::string options : {"-mo AREA_OR_POINT=Point",
                                    "-co TILED=YES -co SPARSE_OK=TRUE -co BLOCKXSIZE=32 "
                                    "-co BLOCKYSIZE=32"}) {
    SCOPED_TRACE(options);
    const std::string tif = dir.file("t.tif");
    std::filesystem::remove(tif);
    ASSERT_EQ(ferlo::test::run_command("gdal_translate -q " + options + " " + base + " " + tif), 0);
    std::string gdal;
    ASSERT_EQ(ferlo::test::run_command(
                  "gdallocationinfo -valonly -geoloc " + tif + " < " + where_file, &gdal),
              0);
    const Outcome r = run("ortho " + tif + at);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("  extent          X 742000.000 .. 742128.000\n"
                         "                  Y 1611968.000 .. 1612000.000\n"),
              std::string::npos)
        << r.out;
    std::istringstream ours(r.out.substr(r.out.find("samples:\n") + 9)), theirs(gdal);
    size_t compared = 0, blank = 0;
    std::string line;
    while (std::getline(ours, line)) {
      std::string rgb[3];
      for (std::string& v : rgb) std::getline(theirs, v);
      const std::string xy = line.substr(2, line.find("  ->") - 2);
      if (rgb[0] == "0" && rgb[1] == "0" && rgb[2] == "0") {
        EXPECT_EQ(line, "  " + xy + "  ->  blank (transparent or nodata)");
        ++blank;
      } else {
        EXPECT_EQ(line, "  " + xy + "  ->  R=" + rgb[0] + " G=" + rgb[1] + " B=" + rgb[2]);
      }
      ++compared;
    }
    EXPECT_EQ(compared, 300u);
    EXPECT_GT(blank, 40u);
  }
}

}  // namespace
}  // namespace ferlo::cli::test
