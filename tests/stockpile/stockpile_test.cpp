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

// The same box in a cloud whose CRS records put it in feet, in US survey feet, or in feet with
// heights in US survey feet: the same figures, each named in the cloud's own unit (half-unit
// cells), never converted.
TEST(StockpileVolume, TheFiguresAreInTheCloudsOwnUnits) {
  std::map<VoxelKey, std::vector<MemoryPoint>> nodes;
  for (int i = 0; i < 40; ++i) {
    for (int j = 0; j < 40; ++j) {
      nodes[VoxelKey{1, 1, 1, 1}].push_back(
          {kCentre[0] + 0.125 + 0.25 * i, kCentre[1] + 0.125 + 0.25 * j, kCentre[2] + 2});
    }
  }
  MemoryCloud m = viewer::test::memory_cloud(nodes, kCentre);
  const struct {
    CloudUnits units;
    const char* text;
  } cases[] = {
      {{"m", "m"},
       "STOCKPILE  area 100.00 m2  volume 200.00 m3  base Z 10.000 to 10.000  0.50 m cells  1600 "
       "points"},
      {{"ft", "ft"},
       "STOCKPILE  area 100.00 ft2  volume 200.00 ft3  base Z 10.000 to 10.000  0.50 ft cells  "
       "1600 points"},
      {{"ftUS", "ftUS"},
       "STOCKPILE  area 100.00 ftUS2  volume 200.00 ftUS3  base Z 10.000 to 10.000  0.50 ftUS "
       "cells  1600 points"},
      {{"ft", "ftUS"},
       "STOCKPILE  area 100.00 ft2  volume 200.00 ft2 x ftUS  base Z 10.000 to 10.000  0.50 ft "
       "cells  1600 points"},
  };
  for (const auto& c : cases) {
    m.source->units = c.units;
    EXPECT_EQ(report(m, square(0, 0, 10, 10)), c.text);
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
