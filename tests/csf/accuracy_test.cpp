// The cloth on the generator's scenes, whose every point's true class and true terrain are
// known: flat, hilly and steep land with buildings of 10 to 40 m, trees, shrubs, cars, low
// noise and steep banks. The settings are the command line's defaults, with the stiffness
// its help suggests for each kind of land.
//
// Besides what it asserts, each case prints the ISPRS filter-test errors (Type I: ground
// points rejected, Type II: object points taken as ground, total) at the default threshold
// and the reference threshold, with the low noise offered to the cloth and with it kept out
// (as when it comes classified and its class is ignored).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/pool.hpp"
#include "csf/csf.hpp"
#include "csf/scene_cloud.hpp"

namespace ferlo {
namespace {

struct Land {
  const char* name;
  fixture::Terrain terrain;
  Scene scene;
  // Shares of the truth's ground points under which the surface lies within 0.5 m of the true
  // terrain, below which the cloth has changed. The flat land meets the 99 % asked of a
  // ground surface; on hilly and steep land the cloth, falling from above the lowest point,
  // arrives fast enough on the high ground to land on shrubs and cars, and rides over the
  // tops of banks, so it stays further from the terrain there.
  double on_terrain_at_least;
};

void PrintTo(const Land& l, std::ostream* os) { *os << l.name; }

ClothSurface surface_of(const test::SceneCloud& cloud, Scene scene, bool noise_flagged) {
  const std::vector<Xyz> pts = test::offered_points(cloud, noise_flagged);
  auto raster = new_cloth_raster(cloud.min_x, cloud.min_y, cloud.max_x, cloud.max_y, 1,
                                 surface_node_limit(12));
  EXPECT_TRUE(raster.ok()) << raster.error();
  cloth_raster_add_points(*raster, pts.data(), pts.size());
  despike_cloth_raster(*raster, 3);
  auto s = run_csf(*raster, CsfSettings{0.1, 0.0845, 500, scene, false});
  EXPECT_TRUE(s.ok()) << s.error();
  EXPECT_TRUE(s->settled);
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

class Accuracy : public testing::TestWithParam<Land> {};

TEST_P(Accuracy, TheSurfaceFollowsTheTerrainUnderObjects) {
  const Land& land = GetParam();
  const test::SceneCloud cloud = test::make_scene_cloud(land.terrain, 400, 3);
  const ClothSurface flagged = surface_of(cloud, land.scene, true);
  const ClothSurface offered = surface_of(cloud, land.scene, false);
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
  EXPECT_LT(reference.type_one(), 100 - land.on_terrain_at_least + 1);
}

INSTANTIATE_TEST_SUITE_P(Scenes, Accuracy,
                         testing::Values(Land{"flat", fixture::Terrain::kFlat, Scene::Flat, 99},
                                         Land{"hilly", fixture::Terrain::kHilly, Scene::Relief, 93},
                                         Land{"steep", fixture::Terrain::kSteep, Scene::Steep, 91}),
                         [](const testing::TestParamInfo<Land>& p) { return p.param.name; });

}  // namespace
}  // namespace ferlo
