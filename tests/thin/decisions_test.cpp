// Which points survive: every method and keep rule on a fixture with known survivors, and
// the decisions against plain references on random clouds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <tuple>
#include <unordered_map>

#include "base/pool.hpp"
#include "base/text.hpp"
#include "lasio/layout.hpp"
#include "lasio/reader.hpp"
#include "support/test_support.hpp"
#include "thin/index.hpp"
#include "thin/thin_fixture.hpp"

namespace ferlo::thin {
namespace {

using test::Pt;

// Nine points over three plan cells of 1 m, with heights that split them into cubes and
// dz slices. Every coordinate is a multiple of 1/8, so distances and ties are exact.
const std::vector<Pt> kNine = {
    {0, 0, 0.375},          // 0
    {0.875, 0.875, 0.625},  // 1
    {0.5, 0.5, 0.25},       // 2: the centre of cell (0, 0)
    {0.25, 0.625, 0.0},     // 3: the lowest of cell (0, 0)
    {0.75, 0.125, 2.5},     // 4: the highest of column (0, 0)
    {1.125, 0.375, 1.0},    // 5
    {1.75, 0.25, 1.0},      // 6: as near the centre of cell (1, 0) as 7
    {1.25, 0.75, 1.0},      // 7
    {3.5, 2.5, 0.875},      // 8: alone
};

struct Row {
  ThinMethod method;
  Keep keep;
  std::vector<int64_t> survivors;
};

std::string name_of(const Row& r) {
  static const char* methods[] = {"by density", "2D grid", "3D grid", "by order"};
  static const char* keeps[] = {"first", "central", "lowest", "highest"};
  std::string name = methods[r.method.index()];
  name.append(", keep ").append(keeps[static_cast<int>(r.keep)]);
  return name;
}

TEST(ThinDecisions, EveryMethodAndKeepRuleOnKnownSurvivors) {
  const Row rows[] = {
      {ByDensity{1, 0.25}, Keep::First, {0, 1, 3, 4, 5, 8}},
      {ByDensity{1, 0.25}, Keep::Central, {1, 2, 3, 4, 6, 8}},
      {ByDensity{1, 0.25}, Keep::Lowest, {1, 2, 3, 4, 5, 8}},
      {ByDensity{1, 0.25}, Keep::Highest, {0, 1, 3, 4, 5, 8}},
      {Grid2D{1}, Keep::First, {0, 5, 8}},
      {Grid2D{1}, Keep::Central, {2, 6, 8}},  // 6 and 7 tie: the earlier survives
      {Grid2D{1}, Keep::Lowest, {3, 5, 8}},   // 5, 6 and 7 tie
      {Grid2D{1}, Keep::Highest, {4, 5, 8}},
      {Grid3D{1}, Keep::First, {0, 4, 5, 8}},
      {Grid3D{1}, Keep::Central, {2, 4, 6, 8}},
      {Grid3D{1}, Keep::Lowest, {3, 4, 5, 8}},
      {Grid3D{1}, Keep::Highest, {1, 4, 5, 8}},
      {ByOrder{3}, Keep::First, {0, 3, 6}},
  };
  test::TempDir dir;
  const test::CloudSpec spec{.point_format = 1};
  const std::string in = dir.file("nine.las");
  test::write_cloud(in, kNine, spec);
  const std::vector<uint8_t> input = test::read_all_records(in);
  const size_t len = test::cloud_record_length(spec);
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(name_of(row));
    ThinParams p;
    p.method = row.method;
    p.keep = row.keep;
    const std::string out = dir.file(format("out{}.las", n++));
    const std::string report = test::thin_ok(in, out, p);
    const std::vector<uint8_t> output = test::read_all_records(out);
    EXPECT_EQ(test::positions_in_input(input, output, len), row.survivors);
    // Survivors are copied whole.
    std::vector<uint8_t> expected;
    for (int64_t i : row.survivors) {
      expected.insert(expected.end(), input.begin() + i * len, input.begin() + (i + 1) * len);
    }
    EXPECT_TRUE(output == expected);
    EXPECT_NE(report.find("  kept            " + std::to_string(row.survivors.size()) + "  ("),
              std::string::npos)
        << report;
  }
}

// Classes 2 and 1 mixed over the nine points: only class 2 is thinned.
TEST(ThinDecisions, AClassFilterThinsOnlyItsClassesAndCountsOnlyThem) {
  std::vector<Pt> pts = kNine;
  const uint8_t classes[] = {2, 1, 2, 2, 1, 2, 1, 2, 1};
  for (size_t i = 0; i < pts.size(); ++i) pts[i].cls = classes[i];
  test::TempDir dir;
  const std::string in = dir.file("nine.las");
  test::write_cloud(in, pts, {.point_format = 3});
  const std::vector<uint8_t> input = test::read_all_records(in);
  const size_t len = 34;
  struct FilterRow {
    ThinMethod method;
    bool keep_others;
    std::vector<int64_t> survivors;
  };
  const FilterRow rows[] = {
      {Grid2D{1}, false, {0, 5}},
      {Grid2D{1}, true, {0, 1, 4, 5, 6, 8}},  // the others in their places
      {ByOrder{2}, false, {0, 3, 7}},         // counting class 2 only: 0, 2, 3, 5, 7
      {ByOrder{2}, true, {0, 1, 3, 4, 6, 7, 8}},
  };
  int n = 0;
  for (const FilterRow& row : rows) {
    SCOPED_TRACE(n);
    ThinParams p;
    p.method = row.method;
    p.from_class = std::vector<uint8_t>{2};
    p.keep_others = row.keep_others;
    const std::string out = dir.file(format("out{}.laz", n++));
    test::thin_ok(in, out, p);
    EXPECT_EQ(test::positions_in_input(input, test::read_all_records(out), len), row.survivors);
  }
}

// ---- References ----

struct World {
  double x, y, z;
};

std::vector<World> world_points(const std::vector<uint8_t>& recs, size_t len,
                                const AxisTransforms& t) {
  std::vector<World> out;
  for (size_t at = 0; at < recs.size(); at += len) {
    const Xyz p = point_xyz(recs.data() + at, len, t);
    out.push_back({p.x, p.y, p.z});
  }
  return out;
}

using CubeKey = std::tuple<int64_t, int64_t, int64_t>;
struct KeyHash {
  size_t operator()(const CubeKey& k) const {
    return test::mix64(static_cast<uint64_t>(std::get<0>(k)) * 31 +
                       test::mix64(static_cast<uint64_t>(std::get<1>(k)) * 17 +
                                   static_cast<uint64_t>(std::get<2>(k))));
  }
};

// By density, keep first, as the plain definition says: a point goes when any point kept
// before it is nearer than `distance` in plan and than `dz` in height.
std::vector<int64_t> density_reference(const std::vector<World>& pts, double d, double dz) {
  std::vector<int64_t> kept;
  for (size_t i = 0; i < pts.size(); ++i) {
    bool near = false;
    for (int64_t k : kept) {
      const World& q = pts[static_cast<size_t>(k)];
      const double ex = pts[i].x - q.x, ey = pts[i].y - q.y;
      if (std::fabs(pts[i].z - q.z) < dz && ex * ex + ey * ey < d * d) {
        near = true;
        break;
      }
    }
    if (!near) kept.push_back(static_cast<int64_t>(i));
  }
  return kept;
}

// Cell pick: the best score of every cell anchored at the minima, the earliest on a tie.
std::vector<int64_t> pick_reference(const std::vector<World>& pts, double h, double v, Keep keep) {
  World lo{1e300, 1e300, 1e300};
  for (const World& p : pts) {
    lo.x = std::min(lo.x, p.x);
    lo.y = std::min(lo.y, p.y);
    lo.z = std::min(lo.z, p.z);
  }
  std::unordered_map<CubeKey, std::pair<double, int64_t>, KeyHash> best;
  for (size_t i = 0; i < pts.size(); ++i) {
    const World& p = pts[i];
    const int64_t ix = static_cast<int64_t>(std::floor((p.x - lo.x) / h));
    const int64_t iy = static_cast<int64_t>(std::floor((p.y - lo.y) / h));
    const int64_t iz = std::isfinite(v) ? static_cast<int64_t>(std::floor((p.z - lo.z) / v)) : 0;
    double score = keep == Keep::Lowest ? p.z : -p.z;
    if (keep == Keep::Central) {
      const double cx = lo.x + (static_cast<double>(ix) + 0.5) * h;
      const double cy = lo.y + (static_cast<double>(iy) + 0.5) * h;
      score = (p.x - cx) * (p.x - cx) + (p.y - cy) * (p.y - cy);
    }
    auto [it, fresh] = best.try_emplace(CubeKey{ix, iy, iz}, score, static_cast<int64_t>(i));
    if (!fresh && score < it->second.first) it->second = {score, static_cast<int64_t>(i)};
  }
  std::vector<int64_t> out;
  for (const auto& [key, b] : best) out.push_back(b.second);
  std::sort(out.begin(), out.end());
  return out;
}

// Keep first on a grid: the first point of every cell (or cube).
std::vector<int64_t> grid_first_reference(const std::vector<World>& pts, double cell, bool cube) {
  World lo{1e300, 1e300, 1e300};
  for (const World& p : pts) {
    lo.x = std::min(lo.x, p.x);
    lo.y = std::min(lo.y, p.y);
    lo.z = std::min(lo.z, p.z);
  }
  std::unordered_map<CubeKey, int64_t, KeyHash> first;
  for (size_t i = 0; i < pts.size(); ++i) {
    const World& p = pts[i];
    first.try_emplace(CubeKey{static_cast<int64_t>(std::floor((p.x - lo.x) / cell)),
                              static_cast<int64_t>(std::floor((p.y - lo.y) / cell)),
                              cube ? static_cast<int64_t>(std::floor((p.z - lo.z) / cell)) : 0},
                      static_cast<int64_t>(i));
  }
  std::vector<int64_t> out;
  for (const auto& [key, i] : first) out.push_back(i);
  std::sort(out.begin(), out.end());
  return out;
}

struct RandomCloud {
  test::TempDir dir;
  std::string path;
  std::vector<uint8_t> records;
  std::vector<World> points;
  size_t len = 0;
};

void make_random_cloud(RandomCloud& c, size_t n, double side, double height, uint64_t seed,
                       const std::string& name, uint8_t format) {
  const test::CloudSpec spec{.point_format = format, .offset_x = 500000, .offset_y = 1500000};
  std::vector<Pt> pts = test::random_points(n, side, height, seed);
  for (Pt& p : pts) {
    p.x += 500000;
    p.y += 1500000;
  }
  c.path = c.dir.file(name);
  test::write_cloud(c.path, pts, spec);
  c.len = test::cloud_record_length(spec);
  c.records = test::read_all_records(c.path);
  c.points = world_points(c.records, c.len, test::cloud_header(spec).transforms);
}

std::vector<int64_t> survivors(const RandomCloud& c, const ThinParams& p, const std::string& out) {
  test::thin_ok(c.path, c.dir.file(out), p);
  return test::positions_in_input(c.records, test::read_all_records(c.dir.file(out)), c.len);
}

TEST(ThinDecisions, ByDensityKeepsWhatTheBruteForceDefinitionKeeps) {
  RandomCloud c;
  make_random_cloud(c, 5000, 40, 3, 11, "random.las", 0);
  struct Setting {
    double distance, dz;
  };
  int n = 0;
  for (const Setting& s : {Setting{1, 0.5}, Setting{2.5, 0.3}, Setting{0.37, 10}}) {
    SCOPED_TRACE(s.distance);
    const std::vector<int64_t> expected = density_reference(c.points, s.distance, s.dz);
    ASSERT_GT(expected.size(), 100u);
    ASSERT_LT(expected.size(), 4900u);
    ThinParams p;
    p.method = ByDensity{s.distance, s.dz};
    EXPECT_EQ(survivors(c, p, format("d{}.las", n++)), expected);
  }
}

TEST(ThinDecisions, CellPicksAndGridsMatchPlainReferences) {
  RandomCloud c;
  make_random_cloud(c, 5000, 40, 3, 12, "random.laz", 6);
  const double inf = std::numeric_limits<double>::infinity();
  struct Setting {
    ThinMethod method;
    Keep keep;
    double h, v;
  };
  const Setting settings[] = {
      {Grid2D{0.7}, Keep::Central, 0.7, inf},        {Grid2D{0.7}, Keep::Lowest, 0.7, inf},
      {Grid3D{0.9}, Keep::Highest, 0.9, 0.9},        {Grid3D{0.9}, Keep::Central, 0.9, 0.9},
      {ByDensity{1.1, 0.4}, Keep::Lowest, 1.1, 0.4},
  };
  int n = 0;
  for (const Setting& s : settings) {
    SCOPED_TRACE(n);
    ThinParams p;
    p.method = s.method;
    p.keep = s.keep;
    EXPECT_EQ(survivors(c, p, format("p{}.laz", n++)), pick_reference(c.points, s.h, s.v, s.keep));
  }
  ThinParams p2;
  p2.method = Grid2D{0.7};
  EXPECT_EQ(survivors(c, p2, "g2.laz"), grid_first_reference(c.points, 0.7, false));
  ThinParams p3;
  p3.method = Grid3D{0.9};
  EXPECT_EQ(survivors(c, p3, "g3.laz"), grid_first_reference(c.points, 0.9, true));
}

// More than one batch of a million, LAZ in and out, with 1 and 8 workers: a cell pick
// names its winners by their place in the whole file, and the output does not depend on
// the worker count.
TEST(ThinDecisions, AcrossBatchesAndWorkerCounts) {
  RandomCloud c;
  make_random_cloud(c, 1'100'000, 1000, 30, 13, "big.laz", 1);
  ThinParams lowest;
  lowest.method = Grid2D{2};
  lowest.keep = Keep::Lowest;
  const std::vector<int64_t> expected =
      pick_reference(c.points, 2, std::numeric_limits<double>::infinity(), Keep::Lowest);
  ThinParams density;
  density.method = ByDensity{1.5, 2};
  std::vector<uint8_t> first_bytes[2];
  for (unsigned workers : {1u, 8u}) {
    SCOPED_TRACE(workers);
    rebuild_pool_for_tests(workers);
    const std::string w = std::to_string(workers);
    EXPECT_EQ(survivors(c, lowest, "lowest" + w + ".laz"), expected);
    test::thin_ok(c.path, c.dir.file("density" + w + ".laz"), density);
    const std::vector<uint8_t> bytes[2] = {
        test::read_file_bytes(c.dir.file("lowest" + w + ".laz")),
        test::read_file_bytes(c.dir.file("density" + w + ".laz"))};
    for (int k = 0; k < 2; ++k) {
      if (workers == 1) {
        first_bytes[k] = bytes[k];
      } else {
        EXPECT_TRUE(bytes[k] == first_bytes[k]) << "output " << k << " depends on the workers";
      }
    }
  }
}

TEST(ThinDecisions, DensityIndexTouchingCellsAndBoundaries) {
  // Next to one kept point: 4 m away in plan is not near; 3.9 m and 0.2 m above is; 3.9 m
  // and 0.3 m above is not.
  test::TempDir dir;
  const std::vector<Pt> pts = {{10, 10, 5},     {14, 10, 5},     {13.9, 10, 5.2},
                               {10, 13.9, 5.3}, {6.1, 10, 4.75}, {6.1, 10, 4.7}};
  const std::string in = dir.file("in.las");
  test::write_cloud(in, pts, {.scale = 0.01});
  ThinParams p;
  p.method = ByDensity{4, 0.25};
  test::thin_ok(in, dir.file("out.las"), p);
  // 1: exactly 4 m; 2: thinned by 0; 3: 0.3 m above 0; 4: exactly 0.25 below 0 (not near);
  // 5: thinned by 4.
  EXPECT_EQ(test::positions_in_input(test::read_all_records(in),
                                     test::read_all_records(dir.file("out.las")), 20),
            (std::vector<int64_t>{0, 1, 3, 4}));
}

TEST(ThinDecisions, OccupancyMapSizes) {
  // 2^31 cells need exactly 2^28 bytes: accepted; one more byte's worth is refused.
  auto at_limit = check_occupancy_map_size(uint64_t{1} << 31);
  ASSERT_TRUE(at_limit.ok()) << at_limit.error();
  EXPECT_EQ(at_limit->words.size(), uint64_t{1} << 25);
  auto over = check_occupancy_map_size((uint64_t{1} << 31) + 8);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(),
            "that cell size needs 2147483656 cells over this cloud's extent, which is 0.3 GB of "
            "occupancy map.\nUse a larger cell, or the by-density method, which costs memory per "
            "*kept* point rather than per cell.");
  auto all = check_occupancy_map_size(~uint64_t{0});
  ASSERT_FALSE(all.ok());
  EXPECT_NE(all.error().find("needs more than 18446744073709551615 cells"), std::string::npos);
  EXPECT_EQ(check_occupancy_map_size(1)->words.size(), 1u);
  EXPECT_EQ(check_occupancy_map_size(64)->words.size(), 1u);
  EXPECT_EQ(check_occupancy_map_size(65)->words.size(), 2u);
}

TEST(ThinDecisions, CellIndexConversions) {
  EXPECT_EQ(cell_index_i32(-0.5), -1);
  EXPECT_EQ(cell_index_i32(std::nan("")), 0);
  EXPECT_EQ(cell_index_i32(1e300), 2147483647);
  EXPECT_EQ(cell_index_i32(-1e300), -2147483647 - 1);
  EXPECT_EQ(cell_index_u64(-0.5), 0u);
  EXPECT_EQ(cell_index_u64(std::nan("")), 0u);
  EXPECT_EQ(cell_index_u64(1e300), ~uint64_t{0});
  EXPECT_EQ(cell_index_u64(7.99), 7u);
  EXPECT_EQ(allowance_bytes(4), 4'000'000'000u);
  EXPECT_EQ(allowance_bytes(1e300), ~uint64_t{0});
}

}  // namespace
}  // namespace ferlo::thin

namespace ferlo::thin {
namespace {

// What the by-density index really holds stays within the estimate its ceiling and report
// use (24 bytes a kept point, 48 a cell), give or take its last partly filled block of
// points and the table's smallest size.
TEST(ThinDecisions, TheDensityIndexHoldsNoMoreThanItsEstimate) {
  const AxisTransforms t{0.01, 0, 0.01, 0, 0.01, 0};
  DensityIndex index(ByDensity{0.5, 0.2}, t, ~uint64_t{0}, 1e9);
  uint8_t rec[20] = {};
  uint64_t state = 5;
  for (int i = 0; i < 400'000; ++i) {
    state = test::mix64(state);
    write_i32(rec, static_cast<int32_t>(state % 100'000));
    write_i32(rec + 4, static_cast<int32_t>((state >> 20) % 100'000));
    write_i32(rec + 8, static_cast<int32_t>((state >> 40) % 1'000));
    ASSERT_NE(index.decide(rec), Verdict::Failed);
    if (i % 50'000 == 0 || i == 399'999) {
      SCOPED_TRACE(i);
      EXPECT_LE(index.bytes_held(), index.estimate_bytes() + 65'536 * 24 + 64 * 16 * 16);
    }
  }
  EXPECT_GT(index.kept(), 300'000u);
  EXPECT_GT(index.cells(), 100'000u);
}

}  // namespace
}  // namespace ferlo::thin

namespace ferlo::thin {
namespace {

// The cell pick's table keeps within the 40 bytes a cell of its estimate, give or take its
// last partly filled block of entries and the table's smallest size.
TEST(ThinDecisions, TheCellPickHoldsNoMoreThanItsEstimate) {
  test::TempDir dir;
  const std::string in = dir.file("in.las");
  for (size_t n : {size_t{30'000}, size_t{250'000}, size_t{700'000}}) {
    SCOPED_TRACE(n);
    std::remove(in.c_str());
    test::write_cloud(in, test::random_points(n, 2000, 100, n), {.point_format = 0});
    auto reader = open_point_file(in);
    ASSERT_TRUE(reader.ok());
    ThinParams p;
    p.method = Grid3D{0.5};
    p.keep = Keep::Highest;
    auto pick = build_cell_pick(in, p, reader->header(), ~uint64_t{0}, {}, 0);
    ASSERT_TRUE(pick.ok()) << pick.error();
    EXPECT_GT(pick->cells(), n * 9 / 10);
    EXPECT_LE(pick->table_bytes(), pick->cells() * kPickBytesPerCell + 65'536 * 28 + 64 * 16 * 4);
  }
}

}  // namespace
}  // namespace ferlo::thin
