// The progressive TIN on the generator's scenes, whose every point's true class and true
// terrain are known: flat, hilly and steep land with buildings of 10 to 40 m, trees, shrubs,
// cars, low noise and steep banks. The settings are the command line's defaults (1 m grid,
// 20 m structure, 8 degrees, 0.5 m, threshold 0.1, despiking at 3 m).
//
// Besides what it asserts, each case prints the ISPRS filter-test errors (Type I: ground
// points rejected, Type II: object points taken as ground, total) at the default threshold
// and the reference threshold, with the low noise kept out of the grid (as when it comes
// classified and its class is ignored) and with it offered.
#include <gtest/gtest.h>

#include <cstdio>

#include "csf/scene_cloud.hpp"
#include "ptd/ptd.hpp"

namespace ferlo {
namespace {

struct Land {
  const char* name;
  fixture::Terrain terrain;
  // Shares of the truth's ground points under which the surface lies within 0.5 m of the true
  // terrain, below which the TIN has changed (it reaches 100, 97.3 and 97.3 %: growing from
  // the lowest points it follows the banks that a cloth rides over).
  double on_terrain_at_least;
};

void PrintTo(const Land& l, std::ostream* os) { *os << l.name; }

ClothSurface surface_of(const test::SceneCloud& cloud, bool noise_flagged) {
  const std::vector<Xyz> pts = test::offered_points(cloud, noise_flagged);
  auto grid =
      new_tin_grid(cloud.min_x, cloud.min_y, cloud.max_x, cloud.max_y, 1, surface_node_limit(12));
  EXPECT_TRUE(grid.ok()) << grid.error();
  tin_grid_add_points(*grid, pts.data(), pts.size());
  despike_tin_grid(*grid, 3);
  auto s = ptd_ground(*grid, TinSettings{20, 8, 0.5, 60}, 0.1);
  EXPECT_TRUE(s.ok()) << s.error();
  return std::move(s).value();
}

void print_row(const char* land, const char* noise, double threshold, const test::Accuracy& a) {
  std::printf(
      "  %-6s noise %-8s threshold %.1f: Type I %6.2f %%  Type II %6.2f %%  total %6.2f %%  "
      "surface within the threshold at %6.2f %% of ground points; above it: %6.2f %% of "
      "building, %6.2f %% of tree points\n",
      land, noise, threshold, a.type_one(), a.type_two(), a.total(), a.on_terrain(),
      a.buildings_clear(), a.trees_clear());
}

class TinAccuracy : public testing::TestWithParam<Land> {};

TEST_P(TinAccuracy, TheSurfaceFollowsTheTerrainUnderObjects) {
  const Land& land = GetParam();
  const test::SceneCloud cloud = test::make_scene_cloud(land.terrain, 400, 3);
  const ClothSurface flagged = surface_of(cloud, true);
  const ClothSurface offered = surface_of(cloud, false);
  std::printf("  %-6s %llu seeds grew to %llu of %llu nodes in %u rounds\n", land.name,
              static_cast<unsigned long long>(flagged.tin_stats->seeds),
              static_cast<unsigned long long>(flagged.tin_stats->ground_nodes),
              static_cast<unsigned long long>(flagged.tin_stats->nodes_with_points),
              flagged.tin_stats->rounds);
  for (const double threshold : {0.1, 0.5}) {
    const test::Accuracy a = test::judge(cloud, flagged, threshold);
    print_row(land.name, "flagged", threshold, a);
    print_row(land.name, "offered", threshold, test::judge(cloud, offered, threshold));
    ASSERT_GT(a.buildings, 10000u);
    ASSERT_GT(a.trees, 10000u);
    EXPECT_GE(a.buildings_clear(), 99.0) << threshold;
    EXPECT_GE(a.trees_clear(), 99.0) << threshold;
  }
  const test::Accuracy reference = test::judge(cloud, flagged, 0.5);
  EXPECT_GE(reference.on_terrain(), land.on_terrain_at_least);
}

INSTANTIATE_TEST_SUITE_P(Scenes, TinAccuracy,
                         testing::Values(Land{"flat", fixture::Terrain::kFlat, 99.5},
                                         Land{"hilly", fixture::Terrain::kHilly, 96},
                                         Land{"steep", fixture::Terrain::kSteep, 96}),
                         [](const testing::TestParamInfo<Land>& p) { return p.param.name; });

}  // namespace
}  // namespace ferlo
