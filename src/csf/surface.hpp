// The ground surface a ground filter returns, and the two lookups every point of a classify
// run is tested with.
//
// Both filters work on the cloud turned upside down and keep their result that way: the
// surface height of node i is -heights[i]. The lookups only read the surface, so the
// workers of the output pass call them concurrently without a lock.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace ferlo {

// What the progressive TIN reports of its growth.
struct TinStats {
  uint64_t nodes_with_points = 0;
  uint64_t seeds = 0;
  uint64_t ground_nodes = 0;
  uint32_t rounds = 0;
  bool converged = false;
};

struct ClothSurface {
  std::vector<double> heights;   // upside down, one per node, row by row
  std::vector<float> allowance;  // extra tolerance per node in metres, or empty
  double origin_x = 0, origin_y = 0, resolution = 1;
  uint64_t cols = 0, rows = 0;
  double threshold = 0;
  double last_move = 0;              // largest node movement of the last cloth step
  double last_move_near_points = 0;  // the same among nodes next to a node with a point
  double resting_fraction = 0;       // nodes fixed on the terrain at the end
  double pull = 0;
  uint32_t iterations = 0;  // cloth steps run
  bool settled = false;
  std::optional<TinStats> tin_stats;
};

// The surface height at (x, y), interpolated between the four nodes around it; outside the
// grid the surface continues flat from its edge.
double cloth_height_at(const ClothSurface& s, double x, double y);

// The extra tolerance of the node nearest (x, y), clamped into the grid; 0 without one.
double surface_allowance_at(const ClothSurface& s, double x, double y);

// Whether a point is ground: threshold plus the nearest node's allowance is greater than
// its distance from the surface.
bool is_near_cloth(const ClothSurface& s, double x, double y, double z);

}  // namespace ferlo
