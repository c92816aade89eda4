// The ground surface from samples made in memory: the cell size, the robust low height per
// cell, the smoothing, the filling of small holes, the vertices and triangles, and when no mesh
// comes out at all.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "base/pool.hpp"
#include "ground/ground.hpp"

namespace ferlo::ground {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The pool with this many workers for the life of a test.
struct Workers {
  explicit Workers(unsigned n) { rebuild_pool_for_tests(n); }
  ~Workers() { rebuild_pool_for_tests(0); }
};

using Height = std::function<float(double x, double y)>;
using Keep = std::function<bool(double x, double y)>;

// Samples every `step` metres over w x d metres from (x0, y0), the first half a step in, of the
// given class, leaving out those `keep` refuses.
std::vector<GroundSample> sample_grid(double x0, double y0, double w, double d, double step,
                                      const Height& z, uint8_t cls, const Keep& keep = {}) {
  std::vector<GroundSample> out;
  const auto nx = static_cast<int>(std::lround(w / step));
  const auto ny = static_cast<int>(std::lround(d / step));
  for (int j = 0; j < ny; ++j) {
    for (int i = 0; i < nx; ++i) {
      const double x = x0 + (i + 0.5) * step, y = y0 + (j + 0.5) * step;
      if (keep && !keep(x, y)) continue;
      out.push_back({static_cast<float>(x), static_cast<float>(y), z(x, y), cls});
    }
  }
  return out;
}

Height flat(float z) {
  return [z](double, double) { return z; };
}

// The triangles of a grid with a vertex in every cell.
std::vector<uint32_t> full_grid_indices(uint32_t cols, uint32_t rows) {
  std::vector<uint32_t> out;
  for (uint32_t r = 0; r + 1 < rows; ++r) {
    for (uint32_t c = 0; c + 1 < cols; ++c) {
      const uint32_t a = r * cols + c, b = a + 1, cc = a + cols, d = cc + 1;
      out.insert(out.end(), {a, b, cc, b, d, cc});
    }
  }
  return out;
}

TEST(GroundCells, BaseCellLevelCellSizeAndHeightIndex) {
  const std::pair<double, double> base[] = {{0, 2.0},     {100, 2.0}, {700, 2.0}, {1400, 4.0},
                                            {3500, 10.0}, {-50, 2.0}, {kNaN, 2.0}};
  for (const auto& [h, want] : base) EXPECT_DOUBLE_EQ(ground_base_cell(h), want) << h;

  struct Level {
    double spacing, base_cell;
    int want;
  };
  const Level levels[] = {
      {1, 2, 0},   {0.999, 2, 0},           {2, 2, 1},    {16, 2, 4},  {16.01, 2, 5},
      {100, 2, 5}, {12.5, 1600.0 / 700, 4}, {kNaN, 2, 5}, {6.25, 2, 3}};
  for (const Level& l : levels) {
    EXPECT_EQ(ground_deepest_level(l.spacing, l.base_cell), l.want) << l.spacing;
  }

  struct Cell {
    double base_cell, w, d, want;
  };
  const Cell cells[] = {{2, 200, 120, 2.0},   {2, 3000, 2000, 2.0}, {4, 3000, 2000, 4.0},
                        {2, 6000, 4000, 4.0}, {2, 6000, 0, 2.0},    {2, kNaN, 10, 2.0},
                        {0.1, 1, 1, 0.5}};
  for (const Cell& c : cells) {
    EXPECT_DOUBLE_EQ(ground_cell_size(c.base_cell, c.w, c.d), c.want) << c.w << " x " << c.d;
  }

  const std::pair<size_t, size_t> index[] = {{3, 2},  {4, 2},  {29, 2},  {30, 3},
                                             {40, 4}, {41, 4}, {100, 10}};
  for (const auto& [n, want] : index) EXPECT_EQ(ground_height_index(n), want) << n;
}

// Class-2 points on an inclined plane: one vertex per cell at the cell's centre, the plane's
// height there less 0.05 cell + 0.5 m, and two triangles per square of cells.
TEST(GroundMesh, AnInclinedPlaneLiesJustBelowItselfAtEveryCellCentre) {
  const double step = 0.25;
  const Height plane = [](double x, double y) {
    return static_cast<float>(0.04 * x - 0.03 * y + 7);
  };
  const std::vector<GroundSample> samples = sample_grid(-100, -60, 200, 120, step, plane, 2);
  struct Case {
    double half_size, cell;
  };
  for (const Case& k : {Case{100, 2.0}, Case{700, 2.0}, Case{1400, 4.0}}) {
    SCOPED_TRACE(k.half_size);
    std::optional<GroundMesh> mesh;
    {
      Workers w(8);
      mesh = ground_mesh_from_samples(samples, ground_base_cell(k.half_size));
    }
    ASSERT_TRUE(mesh);
    EXPECT_EQ(mesh->cell, k.cell);
    const float min_x = -100 + step / 2, min_y = -60 + step / 2;
    const auto cols = static_cast<uint32_t>(std::floor((200 - step) / k.cell)) + 1;
    const auto rows = static_cast<uint32_t>(std::floor((120 - step) / k.cell)) + 1;
    ASSERT_EQ(mesh->vertices.size(), size_t{cols} * rows);
    EXPECT_EQ(mesh->indices.size(), 6u * (cols - 1) * (rows - 1));
    EXPECT_EQ(mesh->indices, full_grid_indices(cols, rows));
    const double lowering = 0.05 * k.cell + 0.5;
    double worst = 0;
    for (uint32_t r = 0; r < rows; ++r) {
      for (uint32_t c = 0; c < cols; ++c) {
        const GroundVertex& v = mesh->vertices[r * cols + c];
        ASSERT_EQ(v.x, static_cast<float>((c + 0.5) * k.cell) + min_x) << c << ", " << r;
        ASSERT_EQ(v.y, static_cast<float>((r + 0.5) * k.cell) + min_y) << c << ", " << r;
        EXPECT_EQ(v.colour, 0xff000000u);
        worst = std::max(worst, std::abs(v.z - (plane(v.x, v.y) - lowering)));
      }
    }
    EXPECT_LE(worst, step);

    // The same mesh from one worker.
    Workers one(1);
    const std::optional<GroundMesh> alone =
        ground_mesh_from_samples(samples, ground_base_cell(k.half_size));
    ASSERT_TRUE(alone);
    ASSERT_EQ(alone->vertices.size(), mesh->vertices.size());
    for (size_t i = 0; i < alone->vertices.size(); ++i) {
      ASSERT_EQ(alone->vertices[i].z, mesh->vertices[i].z) << i;
    }
    EXPECT_EQ(alone->indices, mesh->indices);
  }
}

// A wide footprint widens the cells; the empty land between two far-apart patches is too large
// a hole to fill, so only the patch has a surface.
TEST(GroundMesh, AWideFootprintTakesTheAreaTerm) {
  struct Case {
    double half_size, w, d, cell;
  };
  const Case cases[] = {{700, 3000, 2000, 2.0}, {1400, 3000, 2000, 4.0}, {500, 6000, 4000, 4.0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.w);
    // Three by three cells with four samples each in the south-west corner, and one sample at
    // each of the other corners of the footprint.
    std::vector<GroundSample> samples =
        sample_grid(0, 0, 3 * k.cell, 3 * k.cell, k.cell / 2, flat(1), 2);
    samples.push_back({0, 0, 1, 2});
    samples.push_back({static_cast<float>(k.w), 0, 1, 2});
    samples.push_back({0, static_cast<float>(k.d), 1, 2});
    samples.push_back({static_cast<float>(k.w), static_cast<float>(k.d), 1, 2});
    const std::optional<GroundMesh> mesh =
        ground_mesh_from_samples(samples, ground_base_cell(k.half_size));
    ASSERT_TRUE(mesh);
    EXPECT_EQ(mesh->cell, k.cell);
    EXPECT_EQ(mesh->vertices.size(), 9u);
    EXPECT_EQ(mesh->indices, full_grid_indices(3, 3));
    for (const GroundVertex& v : mesh->vertices) {
      EXPECT_LT(v.x, 3 * k.cell);
      EXPECT_LT(v.y, 3 * k.cell);
    }
  }
}

// A 60 x 60 grid of 2 m cells (four samples each) with a hole of empty cells: a hole of 2,500
// cells (10,000 m2) fills, one of 2,501 does not.
TEST(GroundMesh, HolesUpToTenThousandSquareMetresAreFilled) {
  for (const int extra : {0, 1}) {
    SCOPED_TRACE(extra);
    auto in_hole = [extra](double x, double y) {
      const int c = static_cast<int>(x / 2), r = static_cast<int>(y / 2);
      return (c >= 5 && c < 55 && r >= 5 && r < 55) || (extra == 1 && c == 55 && r == 5);
    };
    const std::vector<GroundSample> samples = sample_grid(
        0, 0, 120, 120, 1, flat(5), 2, [&](double x, double y) { return !in_hole(x, y); });
    std::optional<GroundMesh> mesh;
    {
      Workers w(8);
      mesh = ground_mesh_from_samples(samples, 2.0);
    }
    ASSERT_TRUE(mesh);
    EXPECT_EQ(mesh->cell, 2.0);
    if (extra == 0) {
      EXPECT_EQ(mesh->vertices.size(), 3600u);
      EXPECT_EQ(mesh->indices, full_grid_indices(60, 60));
    } else {
      EXPECT_EQ(mesh->vertices.size(), 3600u - 2501u);
    }
    for (const GroundVertex& v : mesh->vertices) {
      ASSERT_EQ(v.z, 5 - 0.6f);
      if (extra == 1) {
        ASSERT_FALSE(in_hole(v.x, v.y)) << v.x << ", " << v.y;
      }
    }
  }
}

// Without a ground classification (under 1 % class 2) every point gives heights, and filling
// stops after two passes; from 1 % on only the class-2 points count.
TEST(GroundMesh, UnderOnePercentGroundEveryPointCountsAndTwoPassesFill) {
  struct Case {
    const char* what;
    int ground_cells;  // cells of the block that also hold four class-2 samples
    size_t vertices;
  };
  // 14,000 class-1 samples; 35 ground cells give 140 class-2 samples (0.99 %), 36 give 144.
  const Case cases[] = {{"0.99 %: the two rings around the hole", 35, 3600 - 36},
                        {"1.02 %: the class-2 block alone", 36, 36}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // A 10 x 10 hole of cells; two passes fill the outer two rings of it.
    auto in_hole = [](double x, double y) {
      const int c = static_cast<int>(x / 2), r = static_cast<int>(y / 2);
      return c >= 20 && c < 30 && r >= 20 && r < 30;
    };
    std::vector<GroundSample> samples = sample_grid(
        0, 0, 120, 120, 1, flat(3), 1, [&](double x, double y) { return !in_hole(x, y); });
    for (int b = 0; b < k.ground_cells; ++b) {
      const std::vector<GroundSample> block =
          sample_grid(80 + 2 * (b % 6), 80 + 2 * (b / 6), 2, 2, 1, flat(3), 2);
      samples.insert(samples.end(), block.begin(), block.end());
    }
    Workers w(8);
    const std::optional<GroundMesh> mesh = ground_mesh_from_samples(samples, 2.0);
    ASSERT_TRUE(mesh);
    EXPECT_EQ(mesh->vertices.size(), k.vertices);
    if (k.ground_cells == 35) {
      std::set<std::pair<int, int>> empty;
      for (int r = 20; r < 30; ++r) {
        for (int c = 20; c < 30; ++c) empty.insert({c, r});
      }
      for (const GroundVertex& v : mesh->vertices) {
        empty.erase({static_cast<int>(v.x / 2), static_cast<int>(v.y / 2)});
      }
      std::set<std::pair<int, int>> inner;
      for (int r = 22; r < 28; ++r) {
        for (int c = 22; c < 28; ++c) inner.insert({c, r});
      }
      EXPECT_EQ(empty, inner);
    }
  }
}

// The height of a cell is the k-th lowest of its heights (k = max(n / 10, 2), at most n - 1),
// of its class-2 samples alone in a ground-classified cloud. Every cell of a 4 x 4 grid holds
// the same heights, given in descending order, so smoothing keeps them.
TEST(GroundMesh, EachCellTakesItsKthLowestHeight) {
  struct Case {
    const char* what;
    std::vector<std::pair<float, uint8_t>> heights;  // per cell: height and class
    std::optional<float> want;
  };
  auto values = [](int n, float step, uint8_t cls) {
    std::vector<std::pair<float, uint8_t>> v;
    for (int i = n - 1; i >= 0; --i) v.push_back({static_cast<float>(i) * step, cls});
    return v;
  };
  auto joined = [](std::vector<std::pair<float, uint8_t>> a,
                   const std::vector<std::pair<float, uint8_t>>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Case cases[] = {
      {"3 values: the highest", {{3, 2}, {2, 2}, {1, 2}}, 3.0f},
      {"10 values: index 2", values(10, 0.5f, 2), 1.0f},
      {"40 values: index 4", values(40, 0.25f, 2), 1.0f},
      {"3 class-2 among lower class-1 points", joined({{3, 2}, {2, 2}, {1, 2}}, values(4, -1, 1)),
       3.0f},
      {"2 class-2 in a classified cloud: no height", joined({{3, 2}, {2, 2}}, values(30, 1, 1)),
       std::nullopt},
      {"no class 2 at all: every point counts", values(40, 0.25f, 5), 1.0f},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::vector<GroundSample> samples;
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 4; ++c) {
        for (size_t j = 0; j < k.heights.size(); ++j) {
          const float x = 2.0f * c + 0.25f + 1.5f * static_cast<float>(j % 2);
          const float y = 2.0f * r + 0.25f + 1.5f * static_cast<float>((j / 2) % 2);
          samples.push_back({x, y, k.heights[j].first, k.heights[j].second});
        }
      }
    }
    const std::optional<GroundMesh> mesh = ground_mesh_from_samples(samples, 2.0);
    if (!k.want) {
      EXPECT_FALSE(mesh);
      continue;
    }
    ASSERT_TRUE(mesh);
    ASSERT_EQ(mesh->vertices.size(), 16u);
    for (const GroundVertex& v : mesh->vertices) EXPECT_EQ(v.z, *k.want - 0.6f);
  }
}

TEST(GroundMesh, TooLittleGivesNoMesh) {
  struct Case {
    const char* what;
    std::vector<GroundSample> samples;
  };
  std::vector<GroundSample> far_apart = sample_grid(0, 0, 2, 2, 1, flat(0), 2);
  const std::vector<GroundSample> other = sample_grid(1000, 1000, 2, 2, 1, flat(0), 2);
  far_apart.insert(far_apart.end(), other.begin(), other.end());
  const Case cases[] = {
      {"no samples", {}},
      {"two samples", {{0, 0, 0, 2}, {10, 10, 0, 2}}},
      {"three samples in one cell", {{0, 0, 0, 2}, {1, 1, 0, 2}, {0.5f, 1.5f, 0, 2}}},
      {"a single row of cells", sample_grid(0, 0, 300, 1.9, 0.25, flat(0), 2)},
      {"a single column of cells", sample_grid(0, 0, 1.9, 300, 0.25, flat(0), 2)},
      {"two cells 1 km apart, the land between them too large to fill", far_apart},
  };
  for (const Case& k : cases) EXPECT_FALSE(ground_mesh_from_samples(k.samples, 2.0)) << k.what;
}

// The sizes meant in metres, put into a cloud's units: as they are in metres, 3.28 times
// larger in feet, and across and up apart where the heights are in another unit than x and y.
TEST(GroundSizes, TheMetreSizesInTheCloudsUnits) {
  const GroundSizes m = ground_sizes(CloudUnits{});
  EXPECT_EQ(m.least_base_cell, 2.0);
  EXPECT_EQ(m.least_cell, 0.5);
  EXPECT_EQ(m.largest_hole, 10'000);
  EXPECT_EQ(m.fill_reach, 150);
  EXPECT_EQ(m.lowering_per_cell, 0.05);
  EXPECT_EQ(m.lowering, 0.5);
  const double ft = 0.3048, us = 1200.0 / 3937;
  const struct {
    const char* what;
    CloudUnits units;
    double across, up;  // metres per unit
  } cases[] = {
      {"feet", {"ft", "ft", ft, ft}, ft, ft},
      {"US survey feet across, metres up", {"ftUS", "m", us, 1.0}, us, 1.0},
      {"metres across, feet up", {"m", "ft", 1.0, ft}, 1.0, ft},
      // A degree is no length: the sizes across stay as they are.
      {"degrees across, metres up", {"degree", "m", std::nullopt, 1.0}, 1.0, 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const GroundSizes s = ground_sizes(c.units);
    EXPECT_DOUBLE_EQ(s.least_base_cell, 2.0 / c.across);
    EXPECT_DOUBLE_EQ(s.least_cell, 0.5 / c.across);
    EXPECT_DOUBLE_EQ(s.largest_hole, 10'000 / (c.across * c.across));
    EXPECT_DOUBLE_EQ(s.fill_reach, 150 / c.across);
    // A cell of 2 m lowers its vertices by 0.6 m, in the heights' unit.
    EXPECT_DOUBLE_EQ(s.lowering_per_cell * (2.0 / c.across) + s.lowering, 0.6 / c.up);
  }
  EXPECT_NEAR(ground_sizes(cases[0].units).least_base_cell, 6.5617, 1e-4);
}

// Ground sampled every metre over 120 m x 120 m, sloping, with a hole of exactly 10,000 m2
// that filling reaches 50 m into: in metres, 2 m cells fill the whole grid. The same land
// in feet (x, y and z), and in US survey feet across with heights in metres, gives the very
// mesh in its own units: the cells are 2 m in them, the hole is filled to its middle and the
// vertices sit 0.6 m below the ground. Cells of 2 ft would hold a sample each or none, and no
// cell would get a height.
TEST(GroundMesh, ACloudInFeetGetsTheMeshOfItsCopyInMetres) {
  const auto in_hole = [](double x, double y) {
    const int c = static_cast<int>(x / 2), r = static_cast<int>(y / 2);
    return c >= 5 && c < 55 && r >= 5 && r < 55;
  };
  std::vector<GroundSample> metre_samples = sample_grid(
      0, 0, 120, 120, 1,
      [](double x, double y) { return static_cast<float>(5 + 0.1 * x + 0.05 * y); }, 2,
      [&](double x, double y) { return !in_hole(x, y); });
  // Two samples more set the grid's corner half a sample off the others, so that none lies on
  // a cell's edge, where rounding in another unit could move it into the next cell.
  metre_samples.push_back({0, 0, 5, 2});
  metre_samples.push_back({119.9f, 119.9f, 5 + 0.15f * 119.9f, 2});
  std::optional<GroundMesh> metres;
  {
    Workers w(8);
    metres = ground_mesh_from_samples(metre_samples, ground_base_cell(100));
  }
  ASSERT_TRUE(metres);
  ASSERT_EQ(metres->cell, 2.0);
  ASSERT_EQ(metres->vertices.size(), 3600u);
  ASSERT_EQ(metres->indices, full_grid_indices(60, 60));

  const double ft = 0.3048, us = 1200.0 / 3937;
  const struct {
    const char* what;
    CloudUnits units;
    double across, up;  // metres per unit
  } cases[] = {
      {"feet", {"ft", "ft", ft, ft}, ft, ft},
      {"US survey feet across, metres up", {"ftUS", "m", us, 1.0}, us, 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<GroundSample> samples = metre_samples;
    for (GroundSample& s : samples) {
      s.x = static_cast<float>(s.x / c.across);
      s.y = static_cast<float>(s.y / c.across);
      s.z = static_cast<float>(s.z / c.up);
    }
    const GroundSizes sizes = ground_sizes(c.units);
    std::optional<GroundMesh> mesh;
    {
      Workers w(8);
      mesh = ground_mesh_from_samples(
          samples, ground_base_cell(100 / c.across, sizes.least_base_cell), sizes);
    }
    ASSERT_TRUE(mesh);
    EXPECT_DOUBLE_EQ(mesh->cell, 2.0 / c.across);
    ASSERT_EQ(mesh->vertices.size(), metres->vertices.size());
    EXPECT_EQ(mesh->indices, metres->indices);
    for (size_t i = 0; i < mesh->vertices.size(); ++i) {
      const GroundVertex& v = mesh->vertices[i];
      const GroundVertex& m = metres->vertices[i];
      ASSERT_NEAR(v.x * c.across, m.x, 1e-4) << i;
      ASSERT_NEAR(v.y * c.across, m.y, 1e-4) << i;
      ASSERT_NEAR(v.z * c.up, m.z, 1e-4) << i;
    }
  }
}

}  // namespace
}  // namespace ferlo::ground
