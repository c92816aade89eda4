// A header whose scale is 0 or not finite, or whose offset is not finite, is refused where the
// point file is opened: every command that reads points says the same thing, naming the field
// and the file, exits with 1 and leaves no output behind, a COPC-named one included.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <regex>

#include "base/bytes.hpp"
#include "base/text.hpp"
#include "cli_test_util.hpp"
#include "lasio/layout.hpp"
#include "lasio/reader.hpp"
#include "support/grid_fixture.hpp"
#include "support/test_support.hpp"

namespace ferlo::cli::test {
namespace {

namespace fs = std::filesystem;
using ferlo::test::TempDir;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::vector<std::string> folder_names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A 30 x 20 m orthomosaic over the fixture cloud's site, so that colorize gets as far as
// opening the cloud.
std::string site_mosaic(const std::string& path) {
  ferlo::test::write_tiff(path, ferlo::test::rgb_tiff(30, 20, 1, 661000, 1521020, 7));
  return path;
}

struct Damage {
  const char* field;  // "scale" or "offset"
  int axis;           // 0, 1, 2 for X, Y, Z
  double value;
};

// The header's scale of an axis lies at byte 131 + 8 * axis, its offset at 155 + 8 * axis.
std::vector<uint8_t> damaged(std::vector<uint8_t> bytes, const Damage& d) {
  const size_t at = (std::string(d.field) == "scale" ? 131 : 155) + 8 * static_cast<size_t>(d.axis);
  store_le<double>(bytes.data() + at, d.value);
  return bytes;
}

// A fixture cloud's bytes and header, the file itself removed: damaged copies are written from
// them.
struct Intact {
  std::vector<uint8_t> bytes;
  LasHeader header;
};
Intact intact_cloud(const TempDir& dir, const std::string& crs) {
  const std::string made = dir.file("made-" + crs + ".las");
  EXPECT_EQ(ferlo::test::run_command(ferlo::test::fixture_tool() + " --out " + made +
                                     " --points 3000 --crs " + crs + " >/dev/null"),
            0);
  Intact i;
  i.bytes = ferlo::test::read_file_bytes(made);
  auto reader = open_point_file(made);
  EXPECT_TRUE(reader.ok()) << reader.error();
  if (reader.ok()) i.header = reader->header();
  fs::remove(made);
  return i;
}

// The refusal of an X or Y scale that holds no position, as reproject and thin give it.
std::string no_position_text(const std::string& in, const char* axis, double scale, double lo,
                             double hi) {
  return format(
      "error: {} has a damaged header: its {} scale is {}, coarser than the whole {} extent it "
      "declares ({:.3f} .. {:.3f}), so its points hold no position there.\nCheck it with "
      "`ferlo info`.\n",
      in, axis, scale, axis, lo, hi);
}

TEST(DamagedTransforms, EveryCommandRefusesThemWhereItOpensThePoints) {
  TempDir dir;
  const std::string made = dir.file("made.las");
  ASSERT_EQ(ferlo::test::run_command(ferlo::test::fixture_tool() + " --out " + made +
                                     " --points 3000 --crs wkt >/dev/null"),
            0);
  const std::vector<uint8_t> intact = ferlo::test::read_file_bytes(made);
  fs::remove(made);
  const std::string mosaic = site_mosaic(dir.file("mosaic.tif"));
  const std::string in = dir.file("in.las");

  const std::vector<Damage> damages = {
      {"scale", 0, 0},      {"scale", 1, 0},     {"scale", 2, 0},     {"scale", 0, kInf},
      {"scale", 1, -kInf},  {"scale", 2, kNaN},  {"scale", 1, kNaN},  {"offset", 0, kInf},
      {"offset", 1, -kInf}, {"offset", 2, kNaN}, {"offset", 2, kInf},
  };
  // Each command as a user would type it, the output named last; the output named like a
  // COPC file takes the road through a pending file.
  const std::vector<std::vector<std::string>> commands = {
      {"thin", in, "--grid", "1"},
      {"thin", in, "--every", "2"},
      {"height", in, "--level-shift", "0.5"},
      {"index", in},
      {"colorize", in, "--ortho", mosaic},
      {"reproject", in, "--from", "EPSG:32647", "--to", "EPSG:32648"},
      {"classify", in},
  };
  const char* axes[] = {"X", "Y", "Z"};
  for (const Damage& d : damages) {
    const std::string value = format("{}", d.value);
    SCOPED_TRACE(std::string(axes[d.axis]) + " " + d.field + " " + value);
    ferlo::test::write_file_bytes(in, damaged(intact, d));
    const std::string text =
        std::string(d.field) == "scale"
            ? format(
                  "{} has a damaged header: its {} scale is {}, and a scale must be a finite "
                  "number other than 0.\nCheck it with `ferlo info`.",
                  in, axes[d.axis], value)
            : format(
                  "{} has a damaged header: its {} offset is {}, and an offset must be a "
                  "finite number.\nCheck it with `ferlo info`.",
                  in, axes[d.axis], value);
    for (const std::vector<std::string>& command : commands) {
      for (const char* name : {"out.laz", "out.copc.laz"}) {
        SCOPED_TRACE(command.front() + " into " + name);
        std::vector<std::string> args = command;
        args.push_back(dir.file(name));
        const Outcome r = run_ferlo(args);
        EXPECT_EQ(r.code, 1) << r.out << r.err;
        EXPECT_EQ(r.err, "error: " + text + "\n");
        EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"in.las", "mosaic.tif"}));
        // Whatever a failed case left, the next one starts from the input alone.
        for (const char* left : {"out.laz", "out.copc.laz", "out.copc.pending-index.laz"}) {
          fs::remove(dir.file(left));
        }
      }
    }
  }
  // The intact file passes every command, so each refusal above was the header's.
  ferlo::test::write_file_bytes(in, intact);
  for (const std::vector<std::string>& command : commands) {
    SCOPED_TRACE(command.front());
    std::vector<std::string> args = command;
    args.push_back(dir.file("intact-" + command.front() + ".laz"));
    const Outcome r = run_ferlo(args);
    EXPECT_EQ(r.code, 0) << r.err;
    fs::remove(args.back());
  }
}

// `info` is how a user looks at such a header: it shows it rather than refusing it.
TEST(DamagedTransforms, InfoStillShowsTheHeader) {
  TempDir dir;
  const std::string in = dir.file("in.las");
  ASSERT_EQ(ferlo::test::run_command(ferlo::test::fixture_tool() + " --out " + in +
                                     " --points 100 >/dev/null"),
            0);
  const std::vector<uint8_t> intact = ferlo::test::read_file_bytes(in);
  ferlo::test::write_file_bytes(in, damaged(intact, {"scale", 1, 0}));
  const Outcome r = run_ferlo({"info", in});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("scale"), std::string::npos) << r.out;
  // An offset no cloud can use is shown as the shared formatter writes it, not in 309 digits.
  for (const double offset : {1e308, -2.5e300, 1e15}) {
    SCOPED_TRACE(offset);
    ferlo::test::write_file_bytes(in, damaged(intact, {"offset", 1, offset}));
    const Outcome big = run_ferlo({"info", in});
    EXPECT_EQ(big.code, 0) << big.err;
    const std::string line = "\n  offset          661000.000 " + format("{}", offset) + " 0.000\n";
    EXPECT_NE(big.out.find(line), std::string::npos) << line << big.out;
  }
}

// A scale so coarse that one step is wider than the whole extent the header declares opens
// (it is a finite number), but the points hold no position: reprojecting it refuses before
// anything is written, whether PROJ fails on such points or places them all at one spot (the
// pole of the Lambert cone in feet, which would come out as every point at raw 0, 0), on a cloud
// in metres or in feet.
TEST(DamagedTransforms, ReprojectRefusesAScaleThatHoldsNoPosition) {
  TempDir dir;
  const std::string lcc =
      "+proj=lcc +lat_0=41.75 +lon_0=-120.5 +lat_1=43 +lat_2=45.5 +x_0=399999.9999984 +y_0=0 "
      "+ellps=GRS80 +units=ft +no_defs";
  const char* axes[] = {"X", "Y"};
  for (const char* crs : {"wkt", "wkt-ft"}) {
    const auto [intact, header] = intact_cloud(dir, crs);
    ASSERT_FALSE(intact.empty());
    const std::string in = dir.file("in.las");
    for (const std::vector<std::string>& systems :
         {std::vector<std::string>{lcc, "EPSG:32610"}, {"EPSG:32647", "EPSG:32648"}}) {
      for (const Damage& d : {Damage{"scale", 0, 1e300}, Damage{"scale", 1, 1e300},
                              Damage{"scale", 0, -1e300}, Damage{"scale", 1, 1e6}}) {
        SCOPED_TRACE(format("{} {} scale {} from {}", crs, axes[d.axis], d.value, systems[0]));
        const std::vector<uint8_t> bytes = damaged(intact, d);
        ferlo::test::write_file_bytes(in, bytes);
        const double lo = d.axis == 0 ? header.bounds.min_x : header.bounds.min_y;
        const double hi = d.axis == 0 ? header.bounds.max_x : header.bounds.max_y;
        for (const char* name : {"out.laz", "out.copc.laz"}) {
          const Outcome r = run_ferlo(
              {"reproject", in, "--from", systems[0], "--to", systems[1], dir.file(name)});
          EXPECT_EQ(r.code, 1) << r.out;
          EXPECT_EQ(r.out, "");
          EXPECT_EQ(r.err, no_position_text(in, axes[d.axis], d.value, lo, hi));
          EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"in.las"}));
          EXPECT_EQ(ferlo::test::read_file_bytes(in), bytes);
        }
      }
    }
    // A step as wide as the extent still holds its two ends, and the intact file passes.
    const double width = header.bounds.max_x - header.bounds.min_x;
    for (const double scale : {0.01, width}) {
      SCOPED_TRACE(format("{} X scale {}", crs, scale));
      fs::remove(in);
      ferlo::test::write_file_bytes(in, damaged(intact, {"scale", 0, scale}));
      const Outcome r = run_ferlo(
          {"reproject", in, "--from", "EPSG:32647", "--to", "EPSG:32648", dir.file("out.las")});
      EXPECT_EQ(r.code, 0) << r.err;
      fs::remove(dir.file("out.las"));
    }
    fs::remove(in);
  }
}

// thin refuses such a scale the same way, whatever the method, before a point is read: exit 1,
// nothing written (a COPC-named output included), the input as it was.
TEST(DamagedTransforms, ThinRefusesAScaleThatHoldsNoPosition) {
  TempDir dir;
  const auto [intact, header] = intact_cloud(dir, "wkt-ft");
  ASSERT_FALSE(intact.empty());
  const std::string in = dir.file("in.las");
  const char* axes[] = {"X", "Y"};
  for (const Damage& d : {Damage{"scale", 0, 1e300}, Damage{"scale", 1, 1e300}}) {
    const std::vector<uint8_t> bytes = damaged(intact, d);
    fs::remove(in);
    ferlo::test::write_file_bytes(in, bytes);
    const double lo = d.axis == 0 ? header.bounds.min_x : header.bounds.min_y;
    const double hi = d.axis == 0 ? header.bounds.max_x : header.bounds.max_y;
    for (const std::vector<std::string>& method : {std::vector<std::string>{"--grid", "1"},
                                                   {"--grid3d", "1"},
                                                   {"--every", "2"},
                                                   {"--distance", "1", "--dz", "1"},
                                                   {"--grid", "1", "--keep", "lowest"}}) {
      for (const char* name : {"out.las", "out.copc.laz", "out.csv"}) {
        SCOPED_TRACE(format("{} {} {}", axes[d.axis], method[0], name));
        std::vector<std::string> args{"thin", in};
        args.insert(args.end(), method.begin(), method.end());
        args.push_back(dir.file(name));
        const Outcome r = run_ferlo(args);
        EXPECT_EQ(r.code, 1) << r.out;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, no_position_text(in, axes[d.axis], 1e300, lo, hi));
        EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"in.las"}));
        EXPECT_EQ(ferlo::test::read_file_bytes(in), bytes);
      }
    }
  }
}

// index finds a point far outside the header's extent (an offset of 1e300: a scale that large
// is refused as holding no position) and shows it as the shared formatter writes a number that
// large, not in some 300 digits; the header's own numbers as ever.
TEST(DamagedTransforms, IndexShowsAPointFarOutsideTheExtentInShortForm) {
  TempDir dir;
  const std::string in = dir.file("in.las");
  ASSERT_EQ(ferlo::test::run_command(ferlo::test::fixture_tool() + " --out " + in +
                                     " --points 3000 --crs wkt >/dev/null"),
            0);
  ferlo::test::write_file_bytes(in,
                                damaged(ferlo::test::read_file_bytes(in), {"offset", 0, 1e300}));
  const Outcome r = run_ferlo({"index", in, dir.file("out.copc.laz")});
  EXPECT_EQ(r.code, 1);
  const std::regex point(
      "\n  the point    [1-9](\\.[0-9]+)?e3[0-9]{2}, 15210[0-9]{2}\\.[0-9]{3}, [0-9]+\\.[0-9]{3}\n"
      "  the header   X 661000\\.140 \\.\\. 661020\\.430\n");
  EXPECT_TRUE(std::regex_search(r.err, point)) << r.err;
  EXPECT_LT(r.err.size(), 800u) << r.err;
  EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"in.las"}));
}

// Damage that leaves the numbers finite (so the file opens) but the points nowhere on the
// Earth: a geoid conversion finds no position for any of them, so every point is off the grid
// and the run fails with no output, saying so, never a success with N from the South Pole; a
// scale that holds no position is refused as the damaged header it is.
TEST(DamagedTransforms, PositionsNowhereOnEarthAreOffTheGeoidGrid) {
  TempDir dir;
  const std::string in = dir.file("in.las");
  ASSERT_EQ(ferlo::test::run_command(ferlo::test::fixture_tool() + " --out " + in +
                                     " --points 3000 --crs wkt --offset-x 0 >/dev/null"),
            0);
  const std::vector<uint8_t> intact = ferlo::test::read_file_bytes(in);
  const std::string grid =
      ferlo::test::write_gtx(dir, "world.gtx", ferlo::test::world_grid(-29.5f));
  const std::string lcc =
      "+proj=lcc +lat_0=41.75 +lon_0=-120.5 +lat_1=43 +lat_2=45.5 +x_0=399999.9999984 +y_0=0 "
      "+ellps=GRS80 +units=ft +no_defs";
  for (const Damage& d :
       {Damage{"offset", 0, 1e308}, Damage{"offset", 0, -1e308}, Damage{"scale", 0, 1e300}}) {
    SCOPED_TRACE(format("X {} {}", d.field, d.value));
    fs::remove(in);
    ferlo::test::write_file_bytes(in, damaged(intact, d));
    for (const bool keep : {false, true}) {
      std::vector<std::string> args = {"height", in, dir.file("out.las"), "--geoid", grid,
                                       "--crs",  lcc};
      if (keep) args.push_back("--keep-off-grid");
      const Outcome r = run_ferlo(args);
      EXPECT_EQ(r.code, 1) << r.out;
      EXPECT_EQ(r.out, "");
      // A scale coarser than the extent is the header's damage, named as thin and reproject
      // name it; offsets that put the points past the Earth are named by their cause, never a
      // grid's edge: the grid covers the globe.
      if (std::string(d.field) == "scale") {
        const LasHeader h = open_point_file(in)->header();
        EXPECT_EQ(r.err, no_position_text(in, "X", d.value, h.bounds.min_x, h.bounds.max_x));
      } else {
        EXPECT_EQ(r.err.rfind("error: 3000 point(s) lie nowhere on the Earth in the source CRS (it "
                              "gives them no longitude and latitude that lead back to their X and "
                              "Y).\nCheck --crs is the cloud's actual CRS and the header's scale "
                              "and offset are sound",
                              0),
                  0u)
            << r.err;
      }
      EXPECT_FALSE(fs::exists(dir.file("out.las")));
    }
  }
}

}  // namespace
}  // namespace ferlo::cli::test

namespace ferlo::cli::test {
namespace {

namespace fs = std::filesystem;
using ferlo::test::TempDir;

// height refuses a header whose X or Y scale holds no position as thin and reproject do, for a
// level shift and a geoid conversion alike, before anything is written: no geoid lookup at
// positions where no point of the cloud is, no copy reported as shifted.
TEST(DamagedTransforms, HeightRefusesAScaleThatHoldsNoPosition) {
  TempDir dir;
  const auto [intact, header] = intact_cloud(dir, "wkt");
  ASSERT_FALSE(intact.empty());
  const std::string grid = ferlo::test::write_gtx(dir, "world.gtx", ferlo::test::world_grid(20));
  const std::string in = dir.file("in.las");
  const char* axes[] = {"X", "Y"};
  for (const Damage& d :
       {Damage{"scale", 0, 1e6}, Damage{"scale", 1, 1e6}, Damage{"scale", 0, 1e300}}) {
    const std::vector<uint8_t> bytes = damaged(intact, d);
    fs::remove(in);
    ferlo::test::write_file_bytes(in, bytes);
    const double lo = d.axis == 0 ? header.bounds.min_x : header.bounds.min_y;
    const double hi = d.axis == 0 ? header.bounds.max_x : header.bounds.max_y;
    for (const std::vector<std::string>& how : {std::vector<std::string>{"--level-shift", "1.5"},
                                                {"--geoid", grid, "--crs", "EPSG:32647"}}) {
      for (const char* name : {"out.las", "out.copc.laz"}) {
        SCOPED_TRACE(format("{} scale {}, {} into {}", axes[d.axis], d.value, how[0], name));
        std::vector<std::string> args{"--threads", "8", "height", in};
        args.insert(args.end(), how.begin(), how.end());
        args.push_back(dir.file(name));
        const Outcome r = run_ferlo(args);
        EXPECT_EQ(r.code, 1) << r.out;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, no_position_text(in, axes[d.axis], d.value, lo, hi));
        EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"in.las", "world.gtx"}));
        EXPECT_EQ(ferlo::test::read_file_bytes(in), bytes);
      }
    }
  }
}

// Every other pass that lays points where they are (classify's surface, colorize's pixels,
// merge's common scale, index's octree, assess's tiles) refuses such a header as thin,
// reproject and height do, before anything is written; the intact file passes each of them.
TEST(DamagedTransforms, EveryPassThatPlacesPointsRefusesAScaleThatHoldsNoPosition) {
  TempDir dir;
  const auto [intact, header] = intact_cloud(dir, "wkt");
  ASSERT_FALSE(intact.empty());
  const std::string mosaic = site_mosaic(dir.file("mosaic.tif"));
  const std::string in = dir.file("in.las");
  const std::string twin = dir.file("twin.las");
  ferlo::test::write_file_bytes(twin, intact);
  const std::vector<std::vector<std::string>> commands = {
      {"classify", in}, {"colorize", in, "--ortho", mosaic}, {"merge", twin, in, "-o"},
      {"index", in},    {"assess", "suggest", twin, in},
  };
  const char* axes[] = {"X", "Y"};
  for (const Damage& d : {Damage{"scale", 0, 1e6}, Damage{"scale", 1, 1e300}}) {
    const std::vector<uint8_t> bytes = damaged(intact, d);
    fs::remove(in);
    ferlo::test::write_file_bytes(in, bytes);
    const double lo = d.axis == 0 ? header.bounds.min_x : header.bounds.min_y;
    const double hi = d.axis == 0 ? header.bounds.max_x : header.bounds.max_y;
    for (const std::vector<std::string>& command : commands) {
      SCOPED_TRACE(format("{} scale {}, {}", axes[d.axis], d.value, command.front()));
      std::vector<std::string> args = command;
      const bool writes = command.front() != "assess";
      if (writes) args.push_back(dir.file(command.front() == "index" ? "out.copc.laz" : "out.las"));
      const Outcome r = run_ferlo(args);
      EXPECT_EQ(r.code, 1) << r.out;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, no_position_text(in, axes[d.axis], d.value, lo, hi));
      EXPECT_EQ(folder_names(dir.path()),
                (std::vector<std::string>{"in.las", "mosaic.tif", "twin.las"}));
      EXPECT_EQ(ferlo::test::read_file_bytes(in), bytes);
    }
  }
  ferlo::test::write_file_bytes(in, intact);
  for (const std::vector<std::string>& command : commands) {
    SCOPED_TRACE("intact, " + command.front());
    std::vector<std::string> args = command;
    if (command.front() != "assess") {
      args.push_back(dir.file(command.front() == "index" ? "ok.copc.laz" : "ok.las"));
    }
    const Outcome r = run_ferlo(args);
    EXPECT_EQ(r.code, 0) << r.err;
    if (command.front() != "assess") fs::remove(args.back());
  }
}

// A level shift of less than half the Z scale step would round every height back to what it
// was: it is refused before anything is written, in the heights' own unit, rather than
// reported as shifted. Half a step or more moves every record of a cloud of two batches by a
// step, and a shift of 0 is still the copy it asks for.
TEST(DamagedTransforms, ALevelShiftThatMovesNoHeightIsRefused) {
  TempDir dir;
  const std::string made = dir.file("made.las");
  ASSERT_EQ(ferlo::test::run_command(ferlo::test::fixture_tool() + " --out " + made +
                                     " --points 1100000 --crs wkt-ft >/dev/null"),
            0);
  std::vector<uint8_t> bytes = ferlo::test::read_file_bytes(made);
  fs::remove(made);
  const std::string in = dir.file("in.las");
  struct Case {
    double z_scale;  // in the heights' unit, feet here
    const char* shift;
    bool refused;
    int32_t step;  // raw steps every record moves where it is not refused
  };
  // 0.1 m is 0.33 ft, 0.2 m 0.66 ft.
  const Case cases[] = {{10, "1.5", true, 0}, {1, "0.1", true, 0},  {1, "-0.1", true, 0},
                        {10, "2", false, 1},  {1, "0.2", false, 1}, {1, "-0.2", false, -1},
                        {1, "0", false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(format("Z scale {} ft, shift {} m", c.z_scale, c.shift));
    store_le<double>(bytes.data() + 147, c.z_scale);
    fs::remove(in);
    ferlo::test::write_file_bytes(in, bytes);
    const std::string out = dir.file("out.las");
    const Outcome r = run_ferlo({"--threads", "8", "height", in, "--level-shift", c.shift, out});
    if (c.refused) {
      EXPECT_EQ(r.code, 1) << r.out;
      EXPECT_EQ(r.err,
                format("error: a level shift of {} m moves no height of {}: its Z scale step is "
                       "{} foot, and a shift of less than half a step rounds every height back "
                       "to what it was.\nShift by half a step or more, or re-scale the cloud (a "
                       "finer z scale) first.\n",
                       c.shift, in, c.z_scale));
      EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"in.las"}));
      continue;
    }
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("\n  shifted         1100000\n"), std::string::npos) << r.out;
    const std::vector<uint8_t> a = ferlo::test::read_all_records(in);
    const std::vector<uint8_t> b = ferlo::test::read_all_records(out);
    ASSERT_EQ(a.size(), b.size());
    const size_t len = a.size() / 1100000;
    size_t wrong = 0;
    for (size_t at = 0; at < a.size(); at += len) {
      wrong += read_i32(b.data() + at + 8) - read_i32(a.data() + at + 8) != c.step;
    }
    EXPECT_EQ(wrong, 0u);
    fs::remove(out);
  }
}

// Bounds cut to an extent a billionth wide are one position, as bounds of no width are: the
// scale, which holds every point, is not refused by any command that checks it; thin measures
// the points' own extent, and the others go ahead as they do over bounds of no width.
TEST(DamagedTransforms, BoundsCutToAHairAreNoScaleCoarserThanTheirExtent) {
  TempDir dir;
  const auto [intact, header] = intact_cloud(dir, "wkt");
  ASSERT_FALSE(intact.empty());
  const std::string in = dir.file("in.las");
  for (const double width : {1e-9, 0.0}) {
    SCOPED_TRACE(width);
    std::vector<uint8_t> bytes = intact;
    // The maximum X at byte 179, the maximum Y at 195.
    store_le<double>(bytes.data() + 179, header.bounds.min_x + width);
    store_le<double>(bytes.data() + 195, header.bounds.min_y + width);
    fs::remove(in);
    ferlo::test::write_file_bytes(in, bytes);
    const std::vector<std::vector<std::string>> commands = {
        {"thin", in, "--grid", "1"},
        {"thin", in, "--grid", "1", "--keep", "lowest"},
        {"height", in, "--level-shift", "0.5"},
        {"reproject", in, "--from", "EPSG:32647", "--to", "EPSG:32648"},
    };
    for (const std::vector<std::string>& command : commands) {
      SCOPED_TRACE(command.front());
      std::vector<std::string> args = command;
      args.push_back(dir.file("out.las"));
      const Outcome r = run_ferlo(args);
      EXPECT_EQ(r.code, 0) << r.err;
      if (command.front() == "thin") {
        EXPECT_NE(r.out.find("the header's bounds are not the points', so they were measured\n"),
                  std::string::npos)
            << r.out;
      }
      fs::remove(dir.file("out.las"));
    }
  }
}

}  // namespace
}  // namespace ferlo::cli::test
