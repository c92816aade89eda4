// The progressive TIN densification: the second ground filter.
//
// It starts from the lowest node of every block of the structure size in the grid of lowest
// points, triangulates the ground nodes, and in rounds adds every node that lies close to
// the plane of the triangle it falls in and at a small angle to that triangle's corners. The
// last network is rasterised onto the grid and returned as a ground surface whose per-node
// allowance widens the ground band upward on slopes.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/progress.hpp"
#include "base/result.hpp"
#include "classify/grids.hpp"
#include "classify/params.hpp"
#include "csf/surface.hpp"

namespace ferlo {

// How the rounds report to the driver's progress callback: the input's point count P and
// the number of passes S of the classify run.
struct PtdProgress {
  ProgressCallback callback;  // may be empty
  uint64_t points = 0;
  uint64_t passes = 0;
};

// Reports a finished round: done = min(round, 60) P / 60, total = S P. True without a
// callback, else the callback's answer.
bool ptd_progress(const PtdProgress& progress, uint32_t round);

// The seeds: the lowest node of each block of the structure size (in nodes: the structure
// over the resolution, rounded, at least 1), in block order; of equally low nodes in a block,
// the first in index order.
std::vector<uint64_t> ptd_seeds(const TinGrid& grid, double structure);

// The ground surface grown over the grid (only read), or the text of the first failure; `unit`
// names the unit of the grid's X and Y in those texts.
Result<ClothSurface> ptd_ground(const TinGrid& grid, const TinSettings& settings, double threshold,
                                const PtdProgress& progress = {}, std::string_view unit = "m");

// Gives every node without a height (NaN) the mean of its four neighbours (the rows before
// and after, then the columns before and after) that had one before it, in layers spreading
// out from the nodes that have one: the nodes next to them first, then the nodes next to
// those. A grid with no height at all is left as it is.
void fill_outside_network(std::vector<double>& h, uint64_t cols, uint64_t rows);

}  // namespace ferlo
