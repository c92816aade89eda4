// The Adjust to Geoid, Reproject and Colorize jobs through the real window, on generated
// clouds, against PROJ's cct and cs2cs and GDAL's own reading of the orthomosaic.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "copc/copc_check.hpp"
#include "crs/resolve.hpp"
#include "drive/drive_fixture.hpp"
#include "geoid/geoid.hpp"
#include "lasio/layout.hpp"
#include "lasio/level_shift.hpp"
#include "lasio/reader.hpp"
#include "support/grid_fixture.hpp"
#include "vertical/crs_records.hpp"

namespace ferlo::gui::test {
namespace {

namespace fs = std::filesystem;

// Coordinates are already scaled and offset, so tests can compare files whose stored scales
// differ. The colour keeps the file's 16-bit values and stays zero for formats without a colour
// field.
struct Point {
  double x = 0, y = 0, z = 0;
  uint16_t rgb[3] = {0, 0, 0};
};

// Every point of a file in world units, with its colour where the format has one.
std::vector<Point> points_of(const std::string& path) {
  auto reader = open_point_file(path);
  EXPECT_TRUE(reader.ok()) << path << ": " << reader.error();
  if (!reader.ok()) return {};
  const LasHeader h = reader->header();
  // Byte offset of the colour within a record, negative when the format has none. The loop below
  // tests the sign before copying.
  const int rgb = layout_for_format(h.point_format).rgb;
  const std::vector<uint8_t> records = ferlo::test::read_all_records(path);
  std::vector<Point> out;
  // Steps record by record and stops before a trailing piece shorter than a whole record, so the
  // copies below stay inside the buffer.
  for (size_t at = 0; at + h.record_length <= records.size(); at += h.record_length) {
    // A LAS record begins with X, Y and Z as 32-bit integers in units of the header's scale. They
    // are copied out because a record may start at an address not aligned for int32_t.
    int32_t raw[3];
    std::memcpy(raw, records.data() + at, sizeof raw);
    Point p;
    p.x = raw[0] * h.transforms.x_scale + h.transforms.x_offset;
    p.y = raw[1] * h.transforms.y_scale + h.transforms.y_offset;
    p.z = raw[2] * h.transforms.z_scale + h.transforms.z_offset;
    if (rgb >= 0) std::memcpy(p.rgb, records.data() + at + rgb, sizeof p.rgb);
    out.push_back(p);
  }
  return out;
}

// `count` indices spread evenly over `size` points.
std::vector<size_t> sample(size_t size, size_t count) {
  std::vector<size_t> at;
  // Multiplying before dividing spreads the indices: 1200000 points and a count of 100 give 0,
  // 12000, 24000 and so on to 1188000, so the last stays below size. With fewer points than count,
  // indices repeat. An empty cloud would give index 0 although it has no point, so callers need a
  // non-empty one.
  for (size_t i = 0; i < count; ++i) at.push_back(i * size / count);
  return at;
}

// An unreadable file and a readable one without a WKT record both give nullopt, so the tests
// assert a value before dereferencing the result.
std::optional<std::string> wkt_of(const std::string& path) {
  auto reader = open_point_file(path);
  return reader.ok() ? find_wkt_record(reader->header()) : std::nullopt;
}

// Fixture for the page tests. Inputs and outputs go in one scan folder under the test's home,
// which lets scan_names show exactly what a job left behind. Helper images and reference files
// belong in a TempDir instead, or they would appear in that listing.
class DriveTools : public Drive {
 protected:
  void SetUp() override {
    Drive::SetUp();
    fs::create_directories(home_ / "scan");
  }
  std::string scan(const std::string& name) const { return (home_ / "scan" / name).string(); }
  // A generated LAZ cloud in UTM zone 47N, declared in a WKT record.
  std::string cloud(const std::string& name, uint64_t points, int format = 3) const {
    // The generator runs as a child process. A failure is recorded without ending the test, and
    // the path is returned either way. The default format 3 has a colour field; passing 1 gives a
    // cloud without one.
    const std::string path = scan(name);
    const ChildResult r =
        run_child({FERLO_FIXTURE, "--out", path, "--points", std::to_string(points), "--format",
                   std::to_string(format), "--crs", "wkt"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return path;
  }
  // A 1-arc-minute GTX grid over the generated scene, N varying smoothly from node to node.
  std::string minute_grid() const {
    // 31 nodes make 30 intervals of 1/60 degree, so the grid spans half a degree each way:
    // latitude 13.5 to 14.0 and longitude 100.25 to 100.75. The generated points must fall inside
    // it.
    ferlo::test::GridSpec g;
    g.lat0 = 13.5;
    g.lon0 = 100.25;
    g.dlat = g.dlon = 1.0 / 60;
    g.rows = 31;
    g.cols = 31;
    const std::string path = scan("minute.gtx");
    ferlo::test::write_file_bytes(path, ferlo::test::gtx_bytes(g));
    return path;
  }
  ChildResult run(const std::vector<std::string>& commands, const std::string& tab) const {
    // The tab is chosen through the environment, so the program starts on the page under test: "0"
    // adjusts heights, "1" reprojects and "2" colours.
    return drive(commands, {}, {{"FERLO_TAB", tab}});
  }
  std::vector<std::string> scan_names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(home_ / "scan")) {
      names.push_back(e.path().filename().string());
    }
    // Directory iteration has no defined order, so the names are sorted to compare with a fixed
    // list.
    std::sort(names.begin(), names.end());
    return names;
  }
};

// The commands that run the job of the page shown and print what it left: the final status,
// every status it went through, and the log.
std::vector<std::string> start_and_report(std::vector<std::string> commands) {
  // Recording has to start before the button is pressed, or the first status, "starting...", could
  // be missed. The final status is printed only after wait-idle. Whatever the caller's own
  // commands print comes first, then that status, and the tests compare everything ahead of
  // "--statuses--" as one string. The echoed markers are what they cut the output by, so changing
  // one means changing the searches too.
  for (const char* c : {"record status_text", "press StartCancelButton", "wait-idle",
                        "print status_text", "echo --statuses--", "recorded status_text",
                        "echo --log--", "print log_text", "echo --end--"}) {
    commands.push_back(c);
  }
  return commands;
}

TEST_F(DriveTools, AHeightJobAddsTheNThatProjReadsInTheGrid) {
  FERLO_REQUIRE_TOOL("cct");
  const std::string input = cloud("site.laz", 1200000);
  const std::string grid = minute_grid();
  const std::string output = scan("site_adjusted.laz");
  const ChildResult r =
      run(start_and_report({"answer " + input, "press adjust_input/browse", "print adjust_output",
                            "type adjust_geoid/edit " + grid, "print adjust_crs"}),
          "0");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Nothing typed the output path: choosing the input through the browse button filled it in, as
  // site.laz gives site_adjusted.laz. The CRS printed next was likewise taken from the cloud.
  EXPECT_EQ(r.out.substr(0, r.out.find("--statuses--")), output + "\nEPSG:32647\ndone\n");
  const std::vector<std::string> statuses = lines_between(r.out, "--statuses--", "--log--");
  // The last status is "done", so the one before it, at size() - 2, must be the completed point
  // count. The size check keeps that index valid.
  ASSERT_GE(statuses.size(), 4u);
  EXPECT_EQ(statuses.front(), "starting...");
  EXPECT_EQ(statuses[statuses.size() - 2], "1200000 / 1200000 points");
  // The 8 skips the marker "--log--" and its newline.
  const std::string log = r.out.substr(r.out.find("--log--\n") + 8);
  const std::string summary =
      "\n\nAdjust to geoid\n  orthometric -> ellipsoidal (h = H + N)\n"
      "  grid  " +
      grid + "\n  crs   " + resolve_crs("EPSG:32647")->name + "\n  ->    " + output + "\nwrote " +
      output + "\n";
  EXPECT_NE(log.find(summary), std::string::npos) << log;
  // The grid typed becomes the one the program starts with.
  EXPECT_NE(log.find("\n\nFerlo will start with " + grid + " next time."), std::string::npos);

  // h = H + N, where N is what PROJ interpolates in the same grid.
  const std::vector<Point> before = points_of(input), after = points_of(output);
  ASSERT_EQ(after.size(), before.size());
  const std::vector<size_t> at = sample(before.size(), 100);
  std::string lines;
  char buf[96];
  for (size_t i : at) {
    // Height 0 is passed in, so the z that comes back is N alone. Rounding x and y to a millimetre
    // hardly matters, because N varies smoothly across the grid.
    std::snprintf(buf, sizeof buf, "%.3f %.3f 0\n", before[i].x, before[i].y);
    lines += buf;
  }
  const ferlo::test::TempDir dir;
  // The inverse UTM step turns eastings and northings into the longitude and latitude the grid is
  // indexed by. The multiplier of 1 adds the grid value; vgridshift's default of -1 would return
  // -N and reverse the sign of each comparison.
  const std::vector<double> n =
      ferlo::test::cct_z(dir,
                         "+proj=pipeline +step +inv +proj=utm +zone=47 +ellps=WGS84 "
                         "+step +proj=vgridshift +grids=" +
                             grid + " +multiplier=1",
                         lines, at.size());
  ASSERT_EQ(n.size(), at.size());
  // The output stores heights as whole multiples of its z scale, so h is rounded when written, and
  // one step is the tolerance. Eastings and northings must come back exactly equal.
  const double step = open_point_file(output)->header().transforms.z_scale;
  for (size_t k = 0; k < at.size(); ++k) {
    const size_t i = at[k];
    EXPECT_NEAR(after[i].z - before[i].z, n[k], step) << i;
    EXPECT_EQ(after[i].x, before[i].x);
    EXPECT_EQ(after[i].y, before[i].y);
  }
  // The output declares heights above the ellipsoid now.
  ASSERT_TRUE(wkt_of(output));
  EXPECT_EQ(vertical_kind_of_wkt(*wkt_of(output)), VerticalDatum::Ellipsoidal);
}

TEST_F(DriveTools, AConstantLevelRaisesEveryHeight) {
  const std::string input = cloud("site.laz", 1200000);
  const std::string output = scan("raised.laz");
  // The third entry of the list, from the keyboard.
  const ChildResult r =
      run(start_and_report({"type adjust_mode", "key Down", "key Down", "print adjust_mode",
                            "type adjust_shift/edit 2.5", "type adjust_input/edit " + input,
                            "type adjust_output/edit " + output}),
          "0");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The 2 is the zero-based index of the third entry, reached by two Down presses from the first.
  // It shows that the keys really changed the selection before the job ran.
  EXPECT_EQ(r.out.substr(0, r.out.find("--statuses--")), "2\ndone\n");
  const std::string log = r.out.substr(r.out.find("--log--\n") + 8);
  EXPECT_NE(log.find("\n\nConstant level\n  every height +2.500 m\n  ->    " + output + "\nwrote " +
                     output + "\n"),
            std::string::npos)
      << log;
  const std::vector<Point> before = points_of(input), after = points_of(output);
  ASSERT_EQ(after.size(), before.size());
  // Mismatches are counted and checked once, so a wrong shift gives one failure rather than up to
  // 1200000. The 1e-6 leaves room for floating-point rounding only.
  size_t wrong = 0;
  for (size_t i = 0; i < before.size(); ++i) {
    wrong += std::fabs(after[i].z - (before[i].z + 2.5)) > 1e-6 || after[i].x != before[i].x;
  }
  EXPECT_EQ(wrong, 0u);
}

TEST_F(DriveTools, ACopcOutputIsIndexedFromTheShiftedCloud) {
  const std::string input = cloud("site.laz", 30000);
  const std::string output = scan("site.copc.laz");
  const ChildResult r =
      run(start_and_report({"set adjust_mode 2", "set adjust_shift -1.5",
                            "set adjust_input " + input, "set adjust_output " + output}),
          "0");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find("--statuses--")), "done\n");
  // The exact listing shows that no intermediate file stays beside the output. The plain reference
  // below is written to a TempDir, outside this folder.
  EXPECT_EQ(scan_names(), (std::vector<std::string>{"site.copc.laz", "site.laz"}));
  // Its points are those of the same shift written plainly.
  const ferlo::test::TempDir dir;
  // The reference comes from calling the shift directly, without the window, with the same -1.5
  // that was set on the page.
  ASSERT_TRUE(level_shift_file(input, dir.file("plain.laz"), -1.5).ok());
  ferlo::test::expect_valid_copc(output, dir.file("plain.laz"));
}

TEST_F(DriveTools, AGridOfAnotherFormatFailsBeforeTheCloudIsOpened) {
  // Neither file is valid, so the error logged tells which was opened first. Each stream is a
  // temporary that closes at the end of its statement, so the contents are on disk before the
  // program starts.
  std::ofstream(scan("site.las")) << "not a point file";
  std::ofstream(scan("grid.bin")) << "not a grid";
  const ChildResult r = run(start_and_report({"set adjust_input " + scan("site.las"),
                                              "set adjust_output " + scan("out.laz"),
                                              "type adjust_geoid/edit " + scan("grid.bin")}),
                            "0");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find("--statuses--")), "failed\n");
  const std::string log = r.out.substr(r.out.find("--log--\n") + 8);
  // The expected text is taken from the grid reader itself, so rewording its message does not
  // break this test. With the "--end--" marker after it, the error must be the last thing in the
  // log.
  const std::string error = "\nerror: " + open_geoid_grid(scan("grid.bin"), 1).error() + "\n";
  EXPECT_TRUE(log.ends_with(error + "--end--\n")) << log;
  EXPECT_EQ(scan_names(), (std::vector<std::string>{"grid.bin", "site.las"}));
}

TEST_F(DriveTools, AReprojectionMatchesCs2csAndCarriesTheEllipsoidalDatum) {
  FERLO_REQUIRE_TOOL("cs2cs");
  const std::string input = cloud("site.laz", 1200000);
  const ferlo::test::TempDir grids;
  // A constant N of -30 is enough here, since this test needs heights declared ellipsoidal and not
  // a varying shift.
  const std::string grid = ferlo::test::constant_grid(grids, "n.gtx", -30.0f);
  const std::string raised = scan("site_adjusted.laz");
  const std::string output = scan("site_adjusted_reprojected.laz");
  // First heights above the ellipsoid, then that cloud into the Rayong zone.
  std::vector<std::string> commands = start_and_report(
      {"set adjust_input " + input, "set adjust_output " + raised, "set adjust_geoid " + grid});
  for (const std::string& c :
       start_and_report({"set current_tab 1", "frames 1", "answer " + raised,
                         "press reproject_input/browse", "print reproject_output",
                         "type reproject_to/edit ldp:Rayong", "print reproject_from"})) {
    commands.push_back(c);
  }
  const ChildResult r = run(commands, "0");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Both jobs run in one process and print the same markers, so the output is cut after the first
  // "--end--" (8 characters with its newline). Searching the whole output for "--log--" would find
  // the first job's log.
  const std::string second = r.out.substr(r.out.find("--end--\n") + 8);
  EXPECT_EQ(r.out.substr(0, 5), "done\n") << r.out;
  EXPECT_EQ(second.substr(0, second.find("--statuses--")), output + "\nEPSG:32647\ndone\n");
  const std::string log = second.substr(second.find("--log--\n") + 8);
  EXPECT_NE(log.find("\n\nReproject\n  from  " + resolve_crs("EPSG:32647")->name + "\n  to    " +
                     resolve_crs("ldp:Rayong")->name + "\n  ->    " + output + "\nwrote " + output +
                     "\n"),
            std::string::npos)
      << log;

  // The comparison starts from the raised cloud, the input of the second job, so equal heights
  // below mean the reprojection left z alone.
  const std::vector<Point> before = points_of(raised), after = points_of(output);
  ASSERT_EQ(after.size(), before.size());
  const std::vector<size_t> at = sample(before.size(), 1000);
  const ferlo::test::TempDir dir;
  const std::string in = dir.file("xy.txt");
  {
    // The inner block closes the stream, which flushes it, before the shell hands the file to
    // cs2cs.
    std::ofstream f(in);
    char buf[96];
    for (size_t i : at) {
      std::snprintf(buf, sizeof buf, "%.3f %.3f\n", before[i].x, before[i].y);
      f << buf;
    }
  }
  std::string out;
  ASSERT_EQ(ferlo::test::run_command("cs2cs -f %.6f " + resolve_crs("EPSG:32647")->proj + " +to " +
                                         resolve_crs("ldp:Rayong")->proj + " < " + in,
                                     &out),
            0);
  std::istringstream lines(out);
  const LasHeader h = open_point_file(output)->header();
  // The millimetre covers the coordinates having been passed to cs2cs with three decimals, and
  // half a step covers the rounding of the stored result. A scale of 0.001 gives 0.0015. Each axis
  // uses its own scale.
  const double tolerance_x = 0.001 + h.transforms.x_scale / 2;
  const double tolerance_y = 0.001 + h.transforms.y_scale / 2;
  size_t k = 0;
  // Results come back in input order, so line k belongs to at[k]. Only the first two numbers of a
  // line are read. The count checked after the loop catches output that ends early.
  for (std::string line; std::getline(lines, line) && k < at.size(); ++k) {
    std::istringstream words(line);
    double x = 0, y = 0;
    ASSERT_TRUE(words >> x >> y) << line;
    const size_t i = at[k];
    EXPECT_NEAR(after[i].x, x, tolerance_x) << i;
    EXPECT_NEAR(after[i].y, y, tolerance_y) << i;
    EXPECT_EQ(after[i].z, before[i].z) << i;
  }
  EXPECT_EQ(k, at.size());
  // The heights stay above the ellipsoid, and the output says so in the Rayong zone's terms.
  ASSERT_TRUE(wkt_of(raised));
  EXPECT_EQ(vertical_kind_of_wkt(*wkt_of(raised)), VerticalDatum::Ellipsoidal);
  ASSERT_TRUE(wkt_of(output));
  EXPECT_EQ(*wkt_of(output), vertical_datum_wkt(*resolve_crs("ldp:Rayong")->wkt,
                                                VerticalDatum::Ellipsoidal, std::nullopt));
}

// An RGB image over the cloud at half-metre pixels, no pixel black, written by libtiff and
// then rewritten tiled and compressed by gdal_translate.
std::string make_ortho(const std::string& folder, const std::string& cloud_path) {
  const Bounds b = open_point_file(cloud_path)->header().bounds;
  ferlo::test::TiffSpec s;
  // Two pixels make a metre, and the 4 extra add two metres. For x from 100.3 to 200.1 the width
  // is ceil(199.6) + 4 = 204 pixels, or 102 m. With the left edge at 99 the image ends at 201, so
  // rounding the origin outwards still leaves the whole cloud covered.
  s.width = static_cast<uint32_t>(std::ceil((b.max_x - b.min_x) * 2)) + 4;
  s.height = static_cast<uint32_t>(std::ceil((b.max_y - b.min_y) * 2)) + 4;
  s.bits = 8;
  s.format = SAMPLEFORMAT_UINT;
  s.samples = 3;
  s.photometric = PHOTOMETRIC_RGB;
  s.scale = std::vector<double>{0.5, 0.5, 0};
  // Ties raster position (0, 0), the top left corner, to the world. It takes the largest y,
  // rounded up, because rows run southwards.
  s.tie = std::vector<double>{0, 0, 0, std::floor(b.min_x) - 1, std::ceil(b.max_y) + 1, 0};
  s.data.resize(size_t(s.width) * s.height * 3);
  for (size_t i = 0; i < s.data.size(); ++i) {
    // Values run from 30 to 229, which fits a byte and keeps each band above black. They differ by
    // byte index, so a lookup in the wrong pixel or band is likely to show.
    s.data[i] = static_cast<uint8_t>(30 + ferlo::test::mix64(i) % 200);
  }
  const std::string base = folder + "/base.tif";
  ferlo::test::write_tiff(base, s);
  const std::string tif = folder + "/ortho.tif";
  EXPECT_EQ(ferlo::test::run_command("gdal_translate -q -co TILED=YES -co COMPRESS=DEFLATE " +
                                     base + " " + tif),
            0);
  return tif;
}

TEST_F(DriveTools, ColouringGivesTheColoursGdalReadsAndSaysWhatItLoads) {
  FERLO_REQUIRE_TOOL("gdal_translate");
  FERLO_REQUIRE_TOOL("gdallocationinfo");
  const std::string input = cloud("site.laz", 1200000);
  const ferlo::test::TempDir images;
  const std::string tif = make_ortho(images.path(), input);
  const std::string output = scan("site_coloured.laz");
  const ChildResult r =
      run(start_and_report({"answer " + tif, "press colorize_ortho/browse", "answer " + input,
                            "press colorize_input/browse", "print colorize_output"}),
          "2");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find("--statuses--")), output + "\ndone\n");
  const std::vector<std::string> statuses = lines_between(r.out, "--statuses--", "--log--");
  ASSERT_GE(statuses.size(), 4u);
  EXPECT_EQ(statuses[0], "starting...");
  EXPECT_EQ(statuses[1], "loading " + tif + "...");
  // " / 1200000 points" is 17 characters long, so this checks that the status ends with it
  // whatever the count before it: in "50000 / 1200000 points" it is found at 5, which is 22 - 17.
  EXPECT_EQ(statuses[2].find(" / 1200000 points"), statuses[2].size() - 17) << statuses[2];
  const std::string log = r.out.substr(r.out.find("--log--\n") + 8);
  EXPECT_NE(
      log.find("\n\nColorize\n  ortho " + tif + "\n  ->    " + output + "\nwrote " + output + "\n"),
      std::string::npos)
      << log;

  const std::vector<Point> before = points_of(input), after = points_of(output);
  ASSERT_EQ(after.size(), before.size());
  const std::vector<size_t> at = sample(before.size(), 1000);
  const std::string where = images.file("where.txt");
  {
    std::ofstream f(where);
    char buf[96];
    for (size_t i : at) {
      // Four decimals keep a point on its own side of a pixel edge; coarser rounding could make
      // GDAL report the neighbouring pixel.
      std::snprintf(buf, sizeof buf, "%.4f %.4f\n", before[i].x, before[i].y);
      f << buf;
    }
  }
  std::string gdal;
  ASSERT_EQ(
      ferlo::test::run_command("gdallocationinfo -valonly -geoloc " + tif + " < " + where, &gdal),
      0);
  std::istringstream values(gdal);
  for (size_t i : at) {
    // With -valonly, gdallocationinfo prints just the values, one per band, so three consecutive
    // numbers belong to each sampled point.
    for (int band = 0; band < 3; ++band) {
      int v = -1;
      ASSERT_TRUE(values >> v);
      // The image has 8 bits per band and the point record 16, so a byte v is stored as v * 256:
      // 30 becomes 7680 and 229 becomes 58624.
      EXPECT_EQ(after[i].rgb[band], v * 256) << i << " band " << band;
    }
    EXPECT_EQ(after[i].z, before[i].z);
  }
}

TEST_F(DriveTools, ACloudWithoutColourFailsOnceTheImageHasLoaded) {
  FERLO_REQUIRE_TOOL("gdal_translate");
  const std::string input = cloud("grey.laz", 20000, 1);
  const ferlo::test::TempDir images;
  const std::string tif = make_ortho(images.path(), input);
  const std::string output = scan("grey_coloured.laz");
  const ChildResult r =
      run(start_and_report({"set colorize_ortho " + tif, "set colorize_input " + input,
                            "set colorize_output " + output}),
          "2");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The whole list is compared: no point count may appear between loading the image and failing,
  // so no progress on points was reported.
  EXPECT_EQ(lines_between(r.out, "--statuses--", "--log--"),
            (std::vector<std::string>{"starting...", "loading " + tif + "...", "failed"}));
  const std::string log = r.out.substr(r.out.find("--log--\n") + 8);
  EXPECT_NE(log.find("\nerror: point format 1 has no colour field"), std::string::npos) << log;
  // The failed job must leave no output, not even a partial one.
  EXPECT_EQ(scan_names(), std::vector<std::string>{"grey.laz"});
}

TEST_F(DriveTools, FormErrorsShowInTheStatusLine) {
  std::ofstream(scan("site.las")) << "x";
  // Each case names the page to start on, the commands that fill its form and the one error
  // expected. The input file holds only "x", so these messages must come from checking the form,
  // not from reading the cloud.
  const struct {
    const char* tab;
    std::vector<std::string> commands;
    std::string error;
  } cases[] = {
      {"1",
       {"type reproject_input/edit " + scan("site.las"),
        "type reproject_output/edit " + scan("o.laz")},
       "From and To are both required"},
      {"0",
       {"type adjust_mode", "key End", "type adjust_shift/edit 2,5",
        "set adjust_input " + scan("site.las"), "set adjust_output " + scan("o.laz")},
       "Shift is not a number: \"2,5\""},
      {"2",
       {"set colorize_input " + scan("site.las"), "set colorize_output " + scan("o.laz")},
       "Ortho photo is empty"},
  };
  for (const auto& c : cases) {
    // The cases are const, so the shared commands are appended to a copy. There is no wait-idle,
    // because no job should start; the printed job_running must be false.
    std::vector<std::string> commands = c.commands;
    for (const char* more : {"press StartCancelButton", "frames 1", "print status_text",
                             "print job_running", "echo --log--", "print log_text"}) {
      commands.push_back(more);
    }
    const ChildResult r = run(commands, c.tab);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The same message is worded two ways: the status line puts "not started: " before it and the
    // log puts "error: ".
    EXPECT_EQ(r.out.substr(0, r.out.find("--log--")), "not started: " + c.error + "\nfalse\n");
    EXPECT_TRUE(r.out.ends_with("\n\nerror: " + c.error + "\n")) << r.out;
  }
  // The cases share one folder, so a single listing after the loop shows that none of them created
  // o.laz.
  EXPECT_EQ(scan_names(), std::vector<std::string>{"site.las"});
}

}  // namespace
}  // namespace ferlo::gui::test
