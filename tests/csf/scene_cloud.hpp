// Clouds of the fixture generator's scenes, made in memory with the true class and the true
// terrain of every point, for judging a ground surface.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "classify/grids.hpp"
#include "csf/surface.hpp"
#include "fixture_scene.hpp"

namespace ferlo::test {

struct TruthPoint {
  Xyz p;
  uint8_t truth;
};

struct SceneCloud {
  std::unique_ptr<fixture::Scene> scene;
  std::vector<TruthPoint> points;
  double min_x = 0, min_y = 0, max_x = 0, max_y = 0;
};

// A square of `width` metres of the given land, flown as the generator flies it (about six
// pulses a square metre).
SceneCloud make_scene_cloud(fixture::Terrain terrain, double width, uint64_t seed);

// The points offered to the surface: all of them, or all but the true low noise (as when the
// noise comes already classified and its class is ignored).
std::vector<Xyz> offered_points(const SceneCloud& cloud, bool noise_flagged);

// How a surface judges the scene's points at a ground threshold, after the ISPRS filter
// test: Type I is the share of ground points rejected, Type II the share of object points
// accepted as ground, the total error the share of all points misjudged.
struct Accuracy {
  uint64_t ground = 0, objects = 0;
  uint64_t rejected_ground = 0, accepted_objects = 0;
  // The surface lies within the threshold of the true terrain under a ground point.
  uint64_t ground_on_terrain = 0;
  // Building and tree (high vegetation) points lying more than the threshold above it.
  uint64_t buildings = 0, buildings_above = 0, trees = 0, trees_above = 0;
  double type_one() const {
    return 100.0 * static_cast<double>(rejected_ground) / static_cast<double>(ground);
  }
  double type_two() const {
    return 100.0 * static_cast<double>(accepted_objects) / static_cast<double>(objects);
  }
  double total() const {
    return 100.0 * static_cast<double>(rejected_ground + accepted_objects) /
           static_cast<double>(ground + objects);
  }
  double on_terrain() const {
    return 100.0 * static_cast<double>(ground_on_terrain) / static_cast<double>(ground);
  }
  double buildings_clear() const {
    return 100.0 * static_cast<double>(buildings_above) / static_cast<double>(buildings);
  }
  double trees_clear() const {
    return 100.0 * static_cast<double>(trees_above) / static_cast<double>(trees);
  }
};

// Judges every point of the cloud against the surface, with `threshold` in place of the
// surface's own.
Accuracy judge(const SceneCloud& cloud, const ClothSurface& surface, double threshold);

// A 64-bit digest of a surface's heights, bit for bit.
uint64_t surface_digest(const ClothSurface& s);

}  // namespace ferlo::test
