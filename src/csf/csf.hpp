// The cloth simulation filter: the cloud is turned upside down and a cloth of nodes falls
// onto it under a constant pull, springs between neighbouring nodes keeping it stiff; every
// node that reaches the upside-down terrain is fixed there, and the resting cloth is the
// ground surface.
//
// The visiting orders of the springs, the collisions and the slope step are part of the
// result, because their updates act in place. Work that does not depend on an order (the
// terrain of each row, the per-node moves, collisions and measurements) runs on the pool,
// and the springs run as a wavefront in which no two workers ever touch a node out of the
// sequential order: the surface is the same, bit for bit, for any worker count.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/result.hpp"
#include "classify/grids.hpp"
#include "classify/params.hpp"
#include "csf/surface.hpp"

namespace ferlo {

// The 16 spring neighbours of a node, in the order they are visited: the eight adjacent
// nodes, then the eight two steps away straight and diagonally.
struct StencilOffset {
  int dc, dr;
};
inline constexpr StencilOffset kStencil[16] = {
    {-1, -1}, {-1, 0}, {-1, 1}, {0, -1}, {1, -1}, {1, 0}, {0, 1}, {1, 1},
    {-2, -2}, {-2, 0}, {-2, 2}, {0, -2}, {2, -2}, {2, 0}, {0, 2}, {2, 2}};

// The spring factors of a scene's stiffness k (flat 3, relief 2, steep 1): the one-sided
// factor 1 - 0.7^k, used when one node of a pair is fixed, and the shared factor
// 0.5 (1 - 0.4^k), used when both move; as their decimal values.
struct SpringFactors {
  double one_sided, shared;
};
SpringFactors spring_factors(Scene scene);

// Runs the cloth over a filled raster (only read) and returns the resting cloth, or the
// text of the first failing check. A cloth still falling at the iteration limit is no
// failure here: it comes back with `settled` false.
Result<ClothSurface> run_csf(const ClothRaster& raster, const CsfSettings& settings);

// The nearest node holding a point in the same column at a lower row index (row - 1 down to
// 0), or at a higher one (row + 1 up to rows - 1): its node index, or none.
std::optional<uint64_t> next_filled_above(const ClothRaster& raster, uint64_t column, uint64_t row);
std::optional<uint64_t> next_filled_below(const ClothRaster& raster, uint64_t column, uint64_t row);

// The breadth-first terrain map: every node's upside-down height handed on from the nodes
// that hold a point, through the stencil, nearest first (NaN only when no node holds one).
std::vector<double> nearest_filled_map(const ClothRaster& raster);

// The upside-down terrain under every node: the node's own point, else the nearest filled
// node to the right in its row, else to the left, else above or below in its column, else
// the breadth-first map (built only when some node needs it). `map_built`, when given, says
// whether the map was built.
std::vector<double> cloth_terrain(const ClothRaster& raster, bool* map_built = nullptr);

// After the cloth has settled: pins large free-hanging patches (components of more than 50
// movable nodes) onto smoothly varying terrain, spreading from where they touch fixed cloth.
void slope_postprocess(std::vector<double>& position, std::vector<uint8_t>& movable,
                       const std::vector<double>& terrain, uint64_t cols, uint64_t rows);

}  // namespace ferlo
