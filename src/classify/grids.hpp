// The first-pass grids of a classify run: the cloth raster (nearest point per node) and the
// TIN grid (lowest point per node), laid over the cloud's bounds at the cloth resolution,
// and the despike step that lifts lone pits in either before the ground filter runs.
//
// Node (c, r) stands at (origin_x + c * resolution, origin_y + r * resolution); arrays hold
// cols * rows entries row by row (index r * cols + c), the row index growing with y.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "lasio/header.hpp"
#include "lasio/layout.hpp"

namespace ferlo {

// The estimate every ground-surface node is booked at against the memory ceiling.
inline constexpr uint64_t kSurfaceNodeBytes = 72;

struct ClothRaster {
  std::vector<double> nearest_d2;  // squared horizontal distance to the nearest point; +inf
  std::vector<double> z;           // that point's height; NaN: the node holds no point
  double origin_x = 0, origin_y = 0, resolution = 1;
  uint64_t cols = 0, rows = 0;
  // The lowest height offered, inside the grid or not.
  double min_z = std::numeric_limits<double>::infinity();
};

struct TinGrid {
  std::vector<double> z;  // lowest height among the points nearest this node; NaN: none
  double origin_x = 0, origin_y = 0, resolution = 1;
  uint64_t cols = 0, rows = 0;
};

// The one first-pass grid of a run: a cloth raster, or a TIN grid with TIN settings.
using GroundSurface = std::variant<ClothRaster, TinGrid>;

// The most nodes a ceiling of `max_ram_gb` decimal gigabytes allows (72 bytes a node): the
// quotient truncated, 0 for a ceiling that is negative or not a number, the largest count
// for one too large to count.
uint64_t surface_node_limit(double max_ram_gb);

// The refusal of a cloth whose nodes cannot all be numbered in 32 bits.
std::string cloth_too_many_nodes_text(uint64_t cols, uint64_t rows);

// The grids over the given bounds; each fails with the text of its first failing check
// before anything is allocated.
Result<ClothRaster> new_cloth_raster(double min_x, double min_y, double max_x, double max_y,
                                     double resolution, uint64_t max_nodes);
Result<TinGrid> new_tin_grid(double min_x, double min_y, double max_x, double max_y,
                             double resolution, uint64_t max_nodes);

// Offers one point. A point outside the grid only lowers the raster's min_z.
void cloth_raster_add_point(ClothRaster& raster, double x, double y, double z);
void tin_grid_add_point(TinGrid& grid, double x, double y, double z);

// Offers points[0 .. count) in order: the same result, bit for bit, as one add_point call
// per point, with the work spread over the pool (each worker keeps a band of rows).
void cloth_raster_add_points(ClothRaster& raster, const Xyz* points, size_t count);
void tin_grid_add_points(TinGrid& grid, const Xyz* points, size_t count);

// Lifts every node lying more than `depth` below the second lowest of its non-empty
// neighbours to the lowest one, judged on the heights before despiking; returns how many.
uint64_t despike_cloth_raster(ClothRaster& raster, double depth);
uint64_t despike_tin_grid(TinGrid& grid, double depth);

// The number of nodes that hold a point.
uint64_t filled_nodes(const std::vector<double>& z);

// The first pass's grid while the extent of the points it is given is still being measured.
// Its nodes stand where those of a grid over the header's bounds would, but only the window of
// nodes the points have reached is held, grown as they come: a header that claims far more
// than its points costs nothing. A point below the header's minimum X or Y, or a window past
// the node limit, ends the window; the extent is still measured, and the grid is then laid
// and filled again over it.
class SurfaceWindow {
 public:
  // A TIN grid's window when `tin`, else a cloth raster's.
  SurfaceWindow(bool tin, const Bounds& header, double resolution, uint64_t max_nodes);

  // Offers points[0 .. count) in order, as the grid's add_points would, and measures them.
  void add_points(const Xyz* points, size_t count);

  bool any_point() const { return any_; }
  // The extent of every point offered; meaningless before the first.
  const Bounds& extent() const { return extent_; }

  // Whether the window is the grid over `bounds` with every point offered so far, or part of
  // it: true only while it holds every point and stands on that grid's nodes.
  bool holds_grid_over(const Bounds& bounds) const;

  // The grid over `bounds` (the checks and texts of new_cloth_raster or new_tin_grid), with
  // the window's nodes in place. Only when holds_grid_over(bounds).
  Result<GroundSurface> into_grid(const Bounds& bounds);

 private:
  struct Range {
    int64_t lo = 0, hi = -1;  // node indices on the header's lattice, both ends included
    uint64_t size() const { return hi < lo ? 0 : static_cast<uint64_t>(hi - lo) + 1; }
  };
  bool grow_to(const Range& cols, const Range& rows);
  void end_window();

  bool tin_;
  Bounds header_;
  double resolution_;
  uint64_t max_nodes_;
  double origin_x_ = 0, origin_y_ = 0;  // node (0, 0) of the grid over the header's bounds
  Range header_cols_, header_rows_;     // that grid's nodes; empty when it has none
  bool open_ = true;                    // the window still holds every point offered
  bool any_ = false;
  Bounds extent_;
  Range cols_, rows_;               // the window's nodes
  std::vector<double> nearest_d2_;  // cloth only
  std::vector<double> z_;
  double min_z_ = std::numeric_limits<double>::infinity();
};

}  // namespace ferlo
