// The ground's cell grid and the steps that turn the samples into one height per cell: the
// binning, the robust low height, the smoothing and the filling of small holes.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ground/ground.hpp"

namespace ferlo::ground {

// Cell (c, r) at r * cols + c, covering x from min_x and y from min_y; an empty cell holds NaN.
struct HeightGrid {
  size_t cols = 0, rows = 0;
  double cell = 0;
  float min_x = 0, min_y = 0;
  std::vector<float> height;

  bool has(size_t i) const { return !std::isnan(height[i]); }
};

// Where the samples lie and how large the grid over them is.
struct GridPlan {
  float min_x = 0, max_x = 0, min_y = 0, max_y = 0;
  double cell = 0;
  size_t cols = 0, rows = 0;
};
GridPlan plan_grid(const std::vector<GroundSample>& samples, double base_cell,
                   double least_cell = 0.5);

// The cloud counts as ground-classified when at least 1 % of its samples are of class 2.
bool counts_as_classified(const std::vector<GroundSample>& samples);

// Each cell holding 3 or more samples gets the k-th lowest of its heights (of its class-2
// samples only when `classified`, and then only when 3 of those remain); the others stay empty.
// The samples are binned by a counting sort into one array, with no list per cell.
HeightGrid bin_heights(const std::vector<GroundSample>& samples, const GridPlan& plan,
                       bool classified);

// A new grid in which every cell with a height takes the median of the heights in its 3 x 3
// neighbourhood.
HeightGrid smooth_heights(const HeightGrid& grid);

// Per cell, 1 when it is empty and its 4-connected region of empty cells covers at most
// `max_area` (square horizontal units).
std::vector<uint8_t> small_holes(const HeightGrid& grid, double max_area);

// Up to `passes` passes; in each, every empty cell of a small hole next to a cell with a height
// (as the grid stood when the pass began) takes the mean of those neighbours. Stops early when
// a pass fills nothing.
void fill_small_holes(HeightGrid& grid, const std::vector<uint8_t>& small, int passes);

}  // namespace ferlo::ground
