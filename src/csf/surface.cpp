/*
 * Maps a position to grid units to read the surface there, blending heights from four nodes but
 * taking the allowance from one, and combines both in the ground test.
 */
#include "csf/surface.hpp"

#include <algorithm>
#include <cmath>

#include "base/numeric.hpp"

namespace ferlo {
namespace {

// floor(v) as a node index clamped to 0 .. last (NaN and negative values give 0).
inline uint64_t clamped_index(double v, uint64_t last) {
  return std::min(saturating_u64(std::floor(v)), last);
}

}  // namespace

double cloth_height_at(const ClothSurface& s, double x, double y) {
  const double fx = (x - s.origin_x) / s.resolution;
  const double fy = (y - s.origin_y) / s.resolution;
  // Stopping at cols - 2 keeps node i + 1 in the same row; the unsigned subtraction needs at least
  // two columns, and likewise two rows.
  const uint64_t c = clamped_index(fx, s.cols - 2);
  const uint64_t r = clamped_index(fy, s.rows - 2);
  // With 10 columns, fx = 12 gives c = 8 and tx clamped to 1, so only the last column counts.
  const double tx = std::clamp(fx - static_cast<double>(c), 0.0, 1.0);
  const double ty = std::clamp(fy - static_cast<double>(r), 0.0, 1.0);
  const size_t i = static_cast<size_t>(r * s.cols + c);
  const size_t j = i + static_cast<size_t>(s.cols);
  const double a = s.heights[i], b = s.heights[i + 1];
  const double p = s.heights[j], q = s.heights[j + 1];
  return -((1 - tx) * (1 - ty) * a + tx * (1 - ty) * b + (1 - tx) * ty * p + tx * ty * q);
}

double surface_allowance_at(const ClothSurface& s, double x, double y) {
  if (s.allowance.empty()) return 0;
  // Adding 0.5 before the floor rounds to the nearest node: 2.6 becomes 3.1, node 3.
  const uint64_t c = clamped_index((x - s.origin_x) / s.resolution + 0.5, s.cols - 1);
  const uint64_t r = clamped_index((y - s.origin_y) / s.resolution + 0.5, s.rows - 1);
  return static_cast<double>(s.allowance[static_cast<size_t>(r * s.cols + c)]);
}

bool is_near_cloth(const ClothSurface& s, double x, double y, double z) {
  const double h = cloth_height_at(s, x, y);
  // Strict, so a point exactly at the tolerance is not ground.
  return s.threshold + surface_allowance_at(s, x, y) > std::fabs(z - h);
}

}  // namespace ferlo
