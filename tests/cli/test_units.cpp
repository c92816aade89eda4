// Clouds whose own system is in feet: the level shift, given in metres, moves the heights by
// as many feet and says so; thin, index, info, classify and assess keep the numbers in the
// cloud's units and name them.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/bytes.hpp"
#include "cli_test_util.hpp"
#include "lasio/reader.hpp"
#include "support/test_support.hpp"

namespace ferlo::cli::test {
namespace {

using ferlo::test::TempDir;

Outcome run(const std::string& line) { return run_ferlo(words(line)); }

std::string fixture_cloud(const TempDir& dir, const std::string& name, const std::string& crs) {
  const std::string path = dir.file(name);
  std::string out;
  EXPECT_EQ(ferlo::test::run_command(ferlo::test::fixture_tool() + " --out " + path +
                                         " --points 3000 --crs " + crs + " 2>&1",
                                     &out),
            0)
      << out;
  return path;
}

// Every record's raw Z moved by the same number of steps: that number, or none.
std::optional<int32_t> raw_z_step(const std::string& before, const std::string& after) {
  const std::vector<uint8_t> a = ferlo::test::read_all_records(before);
  const std::vector<uint8_t> b = ferlo::test::read_all_records(after);
  auto reader = open_point_file(before);
  if (!reader.ok() || a.size() != b.size() || a.empty()) return std::nullopt;
  const uint16_t len = reader->header().record_length;
  const int32_t step = read_i32(&b[8]) - read_i32(&a[8]);
  for (size_t at = 0; at < a.size(); at += len) {
    if (read_i32(&b[at + 8]) - read_i32(&a[at + 8]) != step) return std::nullopt;
  }
  return step;
}

// One metre at the Z scale of 0.01: 100 steps in metres, 328.08 in US survey feet.
TEST(CloudUnits, LevelShiftInMetresMovesHeightsInTheirOwnUnit) {
  TempDir dir;
  const struct {
    const char* crs;
    int32_t step;
    std::string unit_line;
  } cases[] = {
      {"wkt-us-ft", 328, "  heights in      US survey foot (shift converted, x 3.2808333)\n"},
      {"wkt-ft", 328, "  heights in      foot (shift converted, x 3.2808399)\n"},
      {"wkt", 100, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.crs);
    const std::string in = fixture_cloud(dir, std::string(c.crs) + ".las", c.crs);
    const std::string out = dir.file(std::string(c.crs) + "-shifted.las");
    const Outcome r = run("height " + in + " " + out + " --level-shift 1");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(
        r.out.rfind("wrote " + out + "\n  adjustment      constant level, every height +1.000 m\n" +
                        c.unit_line + "  points          3000\n  shifted         3000\n",
                    0),
        0u)
        << r.out;
    EXPECT_EQ(raw_z_step(in, out), c.step);
  }
}

// thin, index, info, classify and assess on a cloud in feet name the foot; on one in metres,
// the metre (and info's reach, in km where the unit is the metre, in miles where it is a foot).
TEST(CloudUnits, ReportsNameTheUnitOfTheirNumbers) {
  TempDir dir;
  for (const auto& [crs, unit] : {std::pair<std::string, std::string>{"wkt-ft", "foot"},
                                  {"wkt-us-ft", "US survey foot"},
                                  {"wkt", "m"}}) {
    SCOPED_TRACE(crs);
    const std::string in = fixture_cloud(dir, crs + ".las", crs);
    const std::string copc = dir.file(crs + ".copc.laz");
    const std::string classified = dir.file(crs + "-tin.las");
    const struct {
      std::string line;
      std::vector<std::string> texts;
    } cases[] = {
        {"thin " + in + " " + dir.file(crs + "-grid.las") + " --grid 5",
         {"\n  method          2D grid, 5 " + unit + " cells\n"}},
        {"thin " + in + " " + dir.file(crs + "-low.las") + " --grid 5 --keep lowest",
         {"\n                  grouped into columns of 5.000 x 5.000 " + unit + "\n"}},
        {"thin " + in + " " + dir.file(crs + "-density.las") + " --distance 1 --dz 0.5",
         {"drop a point within 1 " + unit + " horizontally and 0.5 " + unit + " vertically"}},
        {"index " + in + " " + copc,
         {" " + unit + " at the root, halving each level to ",
          " " + unit + "\n  root cube       centre "}},
        // The fixture's X/Y scale is 0.01: 21474836.47 of the unit either side of the offset,
        // given in kilometres or in miles of 5280 of its feet.
        {"info " + copc,
         {" " + unit + " spacing at the root\n",
          (unit == "m" ? std::string("\n  reach           21475 km in X, 21475 km in Y from ")
                       : "\n  reach           4067 mi in X, 4067 mi in Y from ")}},
        // classify applies its blocks, cells and areas in the cloud's unit, and says so.
        {"classify " + in + " " + classified + " --tin",
         {"\n  progressive TIN ", " seeds in 20 " + unit + " blocks grew to "}},
        {"classify " + in + " " + dir.file(crs + "-parts.las") + " --overhang 2 --buildings",
         {" above in its 0.5 " + unit + " cell or beside it: not ground\n",
          (unit == "m" ? std::string(", 10 m2 or more -> class ")
                       : ", 10 square " + unit + " or more -> class ")}},
        // assess cuts its tiles and patches in the first file's unit, and measures the relief
        // in its heights' unit.
        {"assess suggest " + in + " " + classified + " --tile 5",
         {"\n5 " + unit + " tiles where they differ most (centres):\n",
          " differ  relief(" + unit + ")\n"}},
        {"assess prepare " + in + " " + classified + " --out " + dir.file(crs + "-patches") +
             " --patch far:0:0:40",
         {"far: no points inside 40 " + unit + " around E 0 N 0; nothing written\n"}},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.line);
      const Outcome r = run(c.line);
      ASSERT_EQ(r.code, 0) << r.err;
      for (const std::string& text : c.texts) {
        EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
      }
      if (const size_t cube = r.out.find("\n  root cube       "); cube != std::string::npos) {
        const std::string line = r.out.substr(cube + 1, r.out.find('\n', cube + 1) - cube - 1);
        EXPECT_TRUE(line.ends_with(" " + unit)) << line;
      }
      if (unit != "m") {
        EXPECT_EQ(r.out.find(" m cells"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find(" m at the root"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find(" m spacing"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find(" km in X"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find(" m blocks"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find(" m cell"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find(" m2"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find(" m tiles"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("(m)"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find(" m around"), std::string::npos) << r.out;
      }
    }
  }
}

// Refusals of a value given in the cloud's units name those units: the unit of X and Y for a
// length across or a density, of Z for a height; metres (in the texts the metre clouds have
// always had) where the system is in metres. One block that holds every point is one block.
TEST(CloudUnits, RefusalsNameTheUnitTheirValueWasTakenIn) {
  TempDir dir;
  const struct {
    std::string crs, unit, units, area;
  } clouds[] = {
      {"wkt-ft", "foot", "feet", "square foot"},
      {"wkt-us-ft", "US survey foot", "US survey feet", "square US survey foot"},
      {"wkt", "m", "metres", "m2"},
  };
  for (const auto& c : clouds) {
    SCOPED_TRACE(c.crs);
    const std::string in = fixture_cloud(dir, c.crs + ".las", c.crs);
    const std::string out = dir.file(c.crs + "-out.las");
    const std::string short_units = c.unit == "m" ? "m" : c.units;
    const struct {
      std::string line, err;
    } cases[] = {
        {"thin " + in + " " + out + " --grid 0",
         "cell size must be a positive number of " + c.units + ", not 0"},
        {"thin " + in + " " + out + " --grid3d=-1",
         "cell size must be a positive number of " + c.units + ", not -1"},
        {"thin " + in + " " + out + " --distance 0 --dz 1",
         "distance must be a positive number of " + c.units + ", not 0"},
        {"thin " + in + " " + out + " --distance 1 --dz=-0.25",
         "dz must be a positive number of " + c.units + ", not -0.25"},
        {"thin " + in + " " + out + " --density 0", "0 is not a density in points per " + c.area},
        {"classify " + in + " " + out + " --tin --tin-structure 5000",
         "only 1 block of 5000 " + c.unit + " holds any point; use a smaller structure size"},
        {"assess suggest " + in + " " + in + " --tile 3",
         "a tile must be at least 5 " + short_units + ", not 3"},
        {"assess prepare " + in + " " + in + " --out " + dir.file("patches") + " --patch p:0:0:4",
         "patch p is 4 " + short_units + " wide; it must be at least 5 " + short_units},
    };
    for (const auto& k : cases) {
      SCOPED_TRACE(k.line);
      const Outcome r = run(k.line);
      EXPECT_EQ(r.code, 1) << r.out;
      EXPECT_EQ(r.err, "error: " + k.err + "\n");
      EXPECT_FALSE(std::filesystem::exists(out));
      EXPECT_FALSE(std::filesystem::exists(dir.file("patches")));
    }
    // A copy with its first point moved two X steps (of 0.01) away from where it was.
    std::vector<uint8_t> bytes = ferlo::test::read_file_bytes(in);
    const size_t first = load_le<uint32_t>(bytes.data() + 96);
    store_le<int32_t>(bytes.data() + first, load_le<int32_t>(bytes.data() + first) + 2);
    const std::string moved = dir.file(c.crs + "-moved.las");
    ferlo::test::write_file_bytes(moved, bytes);
    const Outcome r = run("assess suggest " + in + " " + moved);
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_EQ(r.err, "error: point 1 is not at the same place in the two files (off by 0.0200 " +
                         short_units + ").\nThey must hold the same points in the same order.\n");
  }
}

}  // namespace
}  // namespace ferlo::cli::test
