// The root cube of an octree and the integer grid both passes place points on. The first
// pass and the write passes must compute a point's node identically, so both use these.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>

#include "copc/hierarchy.hpp"
#include "lasio/header.hpp"

namespace ferlo {

inline constexpr int kMaxOctreeLevel = 20;

struct RootCube {
  std::array<double, 3> centre{};
  double half_size = 0.5;
};

// Centred on the header's extent, as wide as its longest axis (a NaN extent is ignored);
// half-size 0.5 when that gives nothing above 0.
inline RootCube root_cube_for(const Bounds& b) {
  RootCube c;
  c.centre = {(b.min_x + b.max_x) / 2, (b.min_y + b.max_y) / 2, (b.min_z + b.max_z) / 2};
  double largest = 0;
  for (double e : {b.max_x - b.min_x, b.max_y - b.min_y, b.max_z - b.min_z}) {
    if (e > largest) largest = e;
  }
  c.half_size = largest / 2;
  if (!(c.half_size > 0)) c.half_size = 0.5;
  return c;
}

// Per-axis position on a grid of span * 2^20 cells across the cube.
struct Quantiser {
  std::array<double, 3> low{};
  double edge = 1;
  double cells = 0;
  uint32_t last = 0;

  Quantiser(const RootCube& c, uint32_t span) {
    for (int a = 0; a < 3; ++a) low[a] = c.centre[a] - c.half_size;
    edge = 2 * c.half_size;
    const uint64_t w = uint64_t{span} << kMaxOctreeLevel;
    cells = static_cast<double>(w);
    last = static_cast<uint32_t>(w - 1);
  }

  uint32_t operator()(int axis, double v) const {
    const double q = std::floor(((v - low[axis]) / edge) * cells);
    if (!(q > 0)) return 0;
    if (q >= cells) return last;
    return static_cast<uint32_t>(q);
  }
};

struct Quantised {
  uint32_t q[3];
};

// The node a point falls in at `level`; log2_span = log2(span).
inline VoxelKey node_at(const Quantised& p, int level, int log2_span) {
  const int shift = kMaxOctreeLevel - level + log2_span;
  return {level, static_cast<int32_t>(p.q[0] >> shift), static_cast<int32_t>(p.q[1] >> shift),
          static_cast<int32_t>(p.q[2] >> shift)};
}

// The point's voxel within that node, 0 to span^3 - 1.
inline uint32_t voxel_at(const Quantised& p, int level, int log2_span) {
  const int shift = kMaxOctreeLevel - level;
  const uint32_t mask = (1u << log2_span) - 1;
  return ((p.q[0] >> shift) & mask) | (((p.q[1] >> shift) & mask) << log2_span) |
         (((p.q[2] >> shift) & mask) << (2 * log2_span));
}

inline int log2_of(uint32_t power_of_two) {
  int s = 0;
  while ((1u << s) < power_of_two) ++s;
  return s;
}

}  // namespace ferlo
