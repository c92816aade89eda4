// The two grids that refine a classification after the ground filter:
//
// - buildings: points high enough above the ground are summed per square cell, a plane is
//   fitted to each cell, the cells whose points lie flat on it are joined into 4-connected
//   groups, and every group large enough is marked as building;
// - the overhang grid: per cell, the greatest height above the ground of a point that is not
//   ground, so that a ground point with something tall over it (the foot of a vehicle, a
//   container) can be told apart.
//
// Cell (c, r) covers min_x + c cell <= x < min_x + (c + 1) cell and likewise in y; its index
// is r cols + c.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "classify/params.hpp"
#include "lasio/layout.hpp"

namespace ferlo {

// The estimate every building cell is booked at against its memory ceiling.
inline constexpr uint64_t kBuildingCellBytes = 80;

// The running sums of one cell's points: dx and dy from the cell's lower-left corner, dz
// from the grid's base height.
struct BuildingCell {
  uint32_t count = 0;
  double sx = 0, sy = 0, sz = 0, sxx = 0, sxy = 0, sxz = 0, syy = 0, syz = 0, szz = 0;
};

struct BuildingGrid {
  std::vector<BuildingCell> cells;  // one per cell, row by row
  double min_x = 0, min_y = 0;
  double base_z = 0;  // the point file's lowest height
  double cell = 1;
  uint64_t cols = 0, rows = 0;
};

struct BuildingMask {
  std::vector<uint8_t> mask;  // 1: building
  double min_x = 0, min_y = 0, cell = 1;
  uint64_t cols = 0, rows = 0;
};

struct OverhangGrid {
  std::vector<float> highest;  // the greatest height above the ground seen; -inf: none
  double min_x = 0, min_y = 0, cell = 1;
  uint64_t cols = 0, rows = 0;
};

// The grid over the bounds, or the text of the first failing check; nothing is allocated on
// failure.
Result<BuildingGrid> new_building_grid(double min_x, double min_y, double base_z, double max_x,
                                       double max_y, double cell, double max_ram_gb);

// Adds one point; a point outside the grid is ignored.
void add_point_to_building_grid(BuildingGrid& grid, double x, double y, double z);

// Adds points[0 .. count) in order: the same sums, bit for bit, as one call per point, with
// the work spread over the pool (each worker keeps a band of rows).
void add_points_to_building_grid(BuildingGrid& grid, const Xyz* points, size_t count);

// Whether a cell's points lie on their least-squares plane within `flatness` (RMS).
bool building_cell_is_flat(const BuildingCell& cell, double flatness);

// Marks the 4-connected groups of flat cells whose area is at least `min_area`. Consumes the
// grid.
BuildingMask detect_buildings(BuildingGrid&& grid, double flatness, double min_area);

// Whether (x, y) falls in a cell marked as building.
bool is_building_at(const BuildingMask& mask, double x, double y);

// The overhang grid over the bounds, or the refusal of one over its memory ceiling.
Result<OverhangGrid> new_overhang_grid(double min_x, double min_y, double max_x, double max_y,
                                       const OverhangSettings& settings);

// Raises the cell of (x, y) to the height h above the ground (as f32); outside the grid, or
// for a NaN height, nothing changes.
void overhang_grid_add_point(OverhangGrid& grid, double x, double y, double h);

// Offers points[0 .. count), each with its height above the ground in z, on the pool.
void overhang_grid_add_points(OverhangGrid& grid, const Xyz* points, size_t count);

// Whether the cell of (x, y) or one of the up to eight around it holds a height greater than
// `height`; a point outside the grid is covered by nothing.
bool overhang_covers(const OverhangGrid& grid, double x, double y, float height);

}  // namespace ferlo
