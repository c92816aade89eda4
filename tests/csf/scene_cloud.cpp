/*
 * Builds a synthetic point cloud with known truth and scores a cloth surface against it. The scene
 * stays with the cloud because scoring asks it for the true terrain height under each ground
 * point.
 */
#include "csf/scene_cloud.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace ferlo::test {

SceneCloud make_scene_cloud(fixture::Terrain terrain, double width, uint64_t seed) {
  constexpr double kSpacing = 0.4;
  SceneCloud c;
  c.scene = std::make_unique<fixture::Scene>(seed, 0, 0, width, terrain);
  fixture::Flight flight(*c.scene, seed, kSpacing);
  // The division truncates: width 10 gives 25 lines, so 625 pulses and room for 781 points.
  const auto lines = static_cast<uint64_t>(width / kSpacing);
  c.points.reserve(static_cast<size_t>(lines * lines * 5 / 4));
  // Inverted infinities let the first return set all four bounds; with no returns they stay
  // inverted.
  c.min_x = c.min_y = std::numeric_limits<double>::infinity();
  c.max_x = c.max_y = -std::numeric_limits<double>::infinity();
  fixture::Pulse pulse;
  for (uint64_t i = 0; i < lines * lines; ++i) {
    flight.next(pulse);
    for (int k = 0; k < pulse.count; ++k) {
      const fixture::Return& r = pulse.returns[k];
      c.points.push_back({{r.x, r.y, r.z}, r.truth});
      c.min_x = std::min(c.min_x, r.x);
      c.max_x = std::max(c.max_x, r.x);
      c.min_y = std::min(c.min_y, r.y);
      c.max_y = std::max(c.max_y, r.y);
    }
  }
  return c;
}

std::vector<Xyz> offered_points(const SceneCloud& cloud, bool noise_flagged) {
  std::vector<Xyz> out;
  out.reserve(cloud.points.size());
  for (const TruthPoint& t : cloud.points) {
    if (!(noise_flagged && t.truth == fixture::kLowNoise)) out.push_back(t.p);
  }
  return out;
}

Accuracy judge(const SceneCloud& cloud, const ClothSurface& surface, double threshold) {
  // The ground test reads its threshold from the surface, so a copy carries the override.
  ClothSurface s = surface;
  s.threshold = threshold;
  Accuracy a;
  for (const TruthPoint& t : cloud.points) {
    const double h = cloth_height_at(s, t.p.x, t.p.y);
    const bool ground = is_near_cloth(s, t.p.x, t.p.y, t.p.z);
    if (t.truth == fixture::kGround) {
      ++a.ground;
      a.rejected_ground += !ground;
      a.ground_on_terrain += std::fabs(h - cloud.scene->ground(t.p.x, t.p.y)) < threshold;
      continue;
    }
    // Everything not true ground counts here, low noise included.
    ++a.objects;
    a.accepted_objects += ground;
    // Ignores the allowance: at threshold 0.5 and allowance 0.25, a point 0.6 up is both accepted
    // and above.
    const bool above = t.p.z - h > threshold;
    if (t.truth == fixture::kBuilding) {
      ++a.buildings;
      a.buildings_above += above;
    } else if (t.truth == fixture::kHighVegetation) {
      ++a.trees;
      a.trees_above += above;
    }
  }
  return a;
}

uint64_t surface_digest(const ClothSurface& s) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (const double v : s.heights) {
    // Copying the bits makes 0.0 and -0.0 digest differently.
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    h = (h ^ bits) * 0x100000001b3ull;
  }
  return h;
}

}  // namespace ferlo::test
