// The stockpile volume: the base plane through the outline, the half-metre top grid of the
// points inside it, and the texts of its results and failures.
#include "stockpile/stockpile.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <numbers>

#include "base/text.hpp"
#include "viewer/memory_nodes.hpp"

namespace ferlo::stockpile {
namespace {

using viewer::test::MemoryCloud;
using viewer::test::MemoryPoint;

constexpr std::array<double, 3> kCentre{300000, 2000000, 10};

std::vector<WorldPoint> square(double x0, double y0, double x1, double y1, double z = 0) {
  return {{kCentre[0] + x0, kCentre[1] + y0, kCentre[2] + z},
          {kCentre[0] + x1, kCentre[1] + y0, kCentre[2] + z},
          {kCentre[0] + x1, kCentre[1] + y1, kCentre[2] + z},
          {kCentre[0] + x0, kCentre[1] + y1, kCentre[2] + z}};
}

// Points on a grid from `lo` to `hi` (view coordinates, both axes) with heights z(x, y), spread
// over the level 1 nodes by quadrant, and one unreadable level 3 node that no outline here
// reaches in plan.
MemoryCloud grid_cloud(double lo, double hi, double step,
                       const std::function<double(double, double)>& z,
                       const std::function<MemoryPoint(MemoryPoint)>& dress = nullptr) {
  std::map<VoxelKey, std::vector<MemoryPoint>> nodes;
  const int n = static_cast<int>(std::llround((hi - lo) / step));
  for (int i = 0; i <= n; ++i) {
    for (int j = 0; j <= n; ++j) {
      const double x = lo + i * step, y = lo + j * step;
      // Heights to the millimetre, as the records hold them.
      const double h = std::round(z(x, y) * 1000) / 1000;
      MemoryPoint p{kCentre[0] + x, kCentre[1] + y, kCentre[2] + h};
      if (dress) p = dress(p);
      nodes[VoxelKey{1, x < 0 ? 0 : 1, y < 0 ? 0 : 1, 1}].push_back(p);
    }
  }
  nodes[VoxelKey{3, 0, 0, 4}].push_back({kCentre[0] - 90, kCentre[1] - 90, kCentre[2]});
  MemoryCloud m = viewer::test::memory_cloud(nodes, kCentre);
  m.unreadable.insert(VoxelKey{3, 0, 0, 4});
  return m;
}

std::string report(const MemoryCloud& m, const std::vector<WorldPoint>& outline) {
  return stockpile_report(outline, *m.source, m.opener());
}

double volume_of(const std::string& text) {
  const size_t at = text.find("volume ");
  EXPECT_NE(at, std::string::npos) << text;
  return std::stod(text.substr(at + 7));
}

// A cone of radius 50 m and height 10 m on flat ground sampled every 0.25 m: the volume is
// the sum over the cells of the highest sample, and lies a little above the cone's.
TEST(StockpileVolume, AConeGivesTheDiscreteSumOfItsCellTops) {
  const auto cone = [](double x, double y) {
    return std::max(0.0, 10 * (1 - std::hypot(x, y) / 50));
  };
  const MemoryCloud m = grid_cloud(-60, 60, 0.25, cone);
  const std::string text = report(m, square(-60, -60, 60, 60));
  // The reference: each 0.5 m cell from (-60, -60) holds 2 x 2 samples; the cells whose
  // centres lie inside the square are the first 240 in each direction.
  std::map<std::pair<int, int>, float> tops;
  for (int i = 0; i <= 480; ++i) {
    for (int j = 0; j <= 480; ++j) {
      const double x = -60 + i * 0.25, y = -60 + j * 0.25;
      const float h = static_cast<float>(std::round(cone(x, y) * 1000) / 1000);
      auto [it, fresh] = tops.try_emplace({i / 2, j / 2}, h);
      if (!fresh) it->second = std::max(it->second, h);
    }
  }
  double reference = 0;
  for (const auto& [cell, top] : tops) {
    if (cell.first < 240 && cell.second < 240) reference += top * 0.25;
  }
  const double v = std::numbers::pi * 50 * 50 * 10 / 3;
  EXPECT_GT(reference, v);
  EXPECT_LT(reference, 1.03 * v);
  EXPECT_NEAR(volume_of(text), reference, 1e-6 * reference + 0.005) << text;
  EXPECT_EQ(text.rfind("STOCKPILE  area 14400.00 m2  volume ", 0), 0u) << text;
  // The points on the square's far edges are outside it by the even-odd rule.
  EXPECT_NE(text.find("  base Z 10.000 to 10.000  0.50 m cells  230400 points"), std::string::npos)
      << text;
}

// A flat box of 10 x 10 x 2 m sampled every 0.05 m, half of it withheld and of all classes,
// inside ground that the outline leaves out.
TEST(StockpileVolume, ABoxOfEveryClassAndFlagCounts) {
  std::map<VoxelKey, std::vector<MemoryPoint>> nodes;
  int n = 0;
  for (int i = 0; i < 200; ++i) {
    for (int j = 0; j < 200; ++j, ++n) {
      MemoryPoint p{kCentre[0] + 0.025 + 0.05 * i, kCentre[1] + 0.025 + 0.05 * j, kCentre[2] + 2};
      p.cls = static_cast<uint8_t>(n % 41);
      p.withheld = n % 2 == 0;
      nodes[VoxelKey{1, 1, 1, 1}].push_back(p);
    }
  }
  for (int i = -5; i <= 15; ++i) {
    for (int j = -5; j <= 15; ++j) {
      if (i >= 0 && i <= 10 && j >= 0 && j <= 10) continue;
      nodes[VoxelKey{1, i < 0 ? 0 : 1, j < 0 ? 0 : 1, 1}].push_back(
          {kCentre[0] + i, kCentre[1] + j, kCentre[2] + 5});
    }
  }
  const MemoryCloud m = viewer::test::memory_cloud(nodes, kCentre);
  EXPECT_EQ(report(m, square(0, 0, 10, 10)),
            "STOCKPILE  area 100.00 m2  volume 200.00 m3  base Z 10.000 to 10.000  0.50 m cells  "
            "40000 points");
}

// The units of a cloud in metres, feet, US survey feet across with heights in metres, and
// degrees across with heights in metres.
CloudUnits metres() { return {}; }
CloudUnits feet() { return {"ft", "ft", 0.3048, 0.3048}; }
CloudUnits us_feet_across_metres_up() { return {"ftUS", "m", 1200.0 / 3937, 1.0}; }
CloudUnits degrees_across_metres_up() { return {"degree", "m", std::nullopt, 1.0}; }

// A 10 m x 10 m box 2 m high, its top sampled at `step` metres from a quarter step in, in the
// cloud's units (a degree taken as it stands), without the points for which `left_out` holds;
// and the outline of its foot.
struct Box {
  MemoryCloud cloud;
  std::vector<WorldPoint> outline;
};
Box box_in(const CloudUnits& u, double step,
           const std::function<bool(double, double)>& left_out = nullptr) {
  const double across = metres_across(u, 1), up = metres_up(u, 1);
  std::map<VoxelKey, std::vector<MemoryPoint>> nodes;
  const int n = static_cast<int>(std::lround(10 / step));
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      const double x = step / 4 + step * i, y = step / 4 + step * j;
      if (left_out && left_out(x, y)) continue;
      nodes[VoxelKey{1, 1, 1, 1}].push_back(
          {kCentre[0] + x * across, kCentre[1] + y * across, kCentre[2] + 2 * up});
    }
  }
  Box b{viewer::test::memory_cloud(nodes, kCentre), square(0, 0, 10 * across, 10 * across)};
  b.cloud.source->units = u;
  return b;
}

// The same box in each unit: its cells are 0.5 m in the cloud's unit across (1.64 ft), so each
// holds as many points as in metres; the figures are named in the cloud's units, heights in
// theirs. A degree is no length: the cells stay half of one.
TEST(StockpileVolume, TheCellsAreHalfAMetreInTheCloudsOwnUnits) {
  const struct {
    CloudUnits units;
    const char* text;
  } cases[] = {
      {metres(),
       "STOCKPILE  area 100.00 m2  volume 200.00 m3  base Z 10.000 to 10.000  0.50 m cells  1600 "
       "points"},
      {feet(),
       "STOCKPILE  area 1076.39 ft2  volume 7063.28 ft3  base Z 10.000 to 10.000  1.64 ft cells  "
       "1600 points"},
      {us_feet_across_metres_up(),
       "STOCKPILE  area 1076.39 ftUS2  volume 2152.77 ftUS2 x m  base Z 10.000 to 10.000  1.64 "
       "ftUS cells  1600 points"},
      {degrees_across_metres_up(),
       "STOCKPILE  area 100.00 square degree  volume 200.00 square degree x m  base Z 10.000 to "
       "10.000  0.50 degree cells  1600 points"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.units.length);
    const Box b = box_in(c.units, 0.25);
    EXPECT_EQ(report(b.cloud, b.outline), c.text);
  }
  EXPECT_NEAR(stockpile_cell(feet()), 0.5 / 0.3048, 1e-12);
  EXPECT_EQ(stockpile_cell(metres()), 0.5);
}

// The cells inside the outline that hold no point are counted where there are any; from a
// tenth of them on the text warns that the volume counts only the cells with points. A cloud in
// feet counts the very cells of its copy in metres.
TEST(StockpileVolume, TheCellsWithoutAPointAreCountedAndManyOfThemWarned) {
  const auto warning = [](int empty, const char* cell) {
    return format(
        "\nWARNING: {} of the 400 cells inside the outline hold no point; the volume counts only "
        "the cells with points (the cloud is too sparse for {} cells)",
        empty, cell);
  };
  const struct {
    const char* what;
    double step;
    std::function<bool(double, double)> left_out;
    int empty;
    bool warned;
  } cases[] = {
      {"a point every metre", 1.0, nullptr, 300, true},
      {"a hole of 3 m x 3 m", 0.25,
       [](double x, double y) { return x > 3 && x < 6 && y > 3 && y < 6; }, 36, false},
      {"a strip of 10 m x 1 m", 0.25, [](double, double y) { return y < 1; }, 40, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& [units, cell] :
         {std::pair{metres(), "0.50 m"}, std::pair{feet(), "1.64 ft"}}) {
      SCOPED_TRACE(units.length);
      const Box b = box_in(units, c.step, c.left_out);
      const std::string text = report(b.cloud, b.outline);
      const int side = static_cast<int>(std::lround(10 / c.step));
      const int points = side * side - (c.left_out ? c.empty * 4 : 0);
      const std::string counted =
          format(" cells  {} points  {} of 400 cells empty", points, c.empty);
      const size_t at = text.find(counted);
      ASSERT_NE(at, std::string::npos) << text;
      EXPECT_EQ(text.substr(at + counted.size()), c.warned ? warning(c.empty, cell) : "") << text;
      EXPECT_NE(text.find(std::string(cell) + " cells  "), std::string::npos) << text;
    }
  }
}

TEST(StockpileVolume, ThePlaneRunsThroughThreeVerticesAndAHeapBelowItAddsNothing) {
  const MemoryCloud m = grid_cloud(-20, 20, 0.5, [](double, double) { return 3; });
  const std::vector<WorldPoint> tilted{{kCentre[0], kCentre[1], 11},
                                       {kCentre[0] + 10, kCentre[1], 13},
                                       {kCentre[0], kCentre[1] + 10, 12}};
  const std::string text = report(m, tilted);
  EXPECT_EQ(text.rfind("STOCKPILE  area 50.00 m2  volume ", 0), 0u) << text;
  EXPECT_NE(text.find("  base Z 11.000 to 13.000  0.50 m cells  "), std::string::npos) << text;
  EXPECT_GT(volume_of(text), 0);
  EXPECT_EQ(report(m, square(-10, -10, 10, 10, 5)).substr(0, 52),
            "STOCKPILE  area 400.00 m2  volume 0.00 m3  base Z 15");
}

TEST(StockpileVolume, FailuresSayWhy) {
  const MemoryCloud m = grid_cloud(-20, 20, 1, [](double, double) { return 1; });
  const std::string straight =
      "STOCKPILE  failed: the polygon's boundary is too short or too straight to fit a base "
      "plane through";
  const double x = kCentre[0], y = kCentre[1];
  EXPECT_EQ(report(m, {{x, y, 0}, {x + 5, y, 1}}), straight);
  EXPECT_EQ(report(m, {{x, y, 0}, {x + 5, y + 5, 1}, {x + 10, y + 10, 3}}), straight);
  EXPECT_EQ(report(m, {{x, y, 0}, {x + 5, y, 1}, {x + 5, y, 3}}), straight);
  EXPECT_EQ(report(m, square(-10000, -10000, 10000, 10000)),
            "STOCKPILE  failed: a 40001 x 40001 stockpile grid is too large (limit 1000000000 "
            "cells); use a coarser cell size");
  MemoryCloud gone = m;
  gone.file_missing = true;
  EXPECT_EQ(report(gone, square(-5, -5, 5, 5)),
            "STOCKPILE  failed: memory.copc.laz: No such file or directory");
  // The unreadable node lies under this outline.
  EXPECT_EQ(report(m, square(-95, -95, 5, 5)),
            "STOCKPILE  failed: reading Key { level: 3, x: 0, y: 0, z: 4 }: the chunk is damaged");
}

// How much address space the process has mapped now.
uint64_t mapped_bytes() {
  std::ifstream statm("/proc/self/statm");
  uint64_t pages = 0;
  statm >> pages;
  return pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

// Under an address-space limit that leaves no room for the grid: 0 when the measurement fails
// with the grid's text.
int measure_without_room(const MemoryCloud& m, const std::vector<WorldPoint>& outline,
                         const std::string& want) {
  const uint64_t room = mapped_bytes() + (512ull << 20);
  const rlimit limit{room, room};
  if (setrlimit(RLIMIT_AS, &limit) != 0) return 2;
  return report(m, outline) == want ? 0 : 1;
}

// A grid within the cell limit that the machine cannot hold fails the measurement with the
// grid's text; the program goes on.
TEST(StockpileVolumeDeathTest, AGridThatCannotBeHadFailsInsteadOfEndingTheProgram) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's allocator ends the process itself when it runs out";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const MemoryCloud m = grid_cloud(-20, 20, 1, [](double, double) { return 1; });
  // 31,622 x 31,622 cells, just below the limit: 4 GB of tops.
  const auto outline = square(-7905, -7905, 7905.5, 7905.5);
  const std::string want =
      "STOCKPILE  failed: a 31622 x 31622 stockpile grid is too large (limit 1000000000 cells); "
      "use a coarser cell size";
  EXPECT_EXIT(std::_Exit(measure_without_room(m, outline, want)), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ferlo::stockpile
