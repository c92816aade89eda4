#include "classify/grids.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "base/numeric.hpp"
#include "base/pool.hpp"
#include "base/text.hpp"

namespace ferlo {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Below this many points a batch is offered on the calling thread.
constexpr size_t kParallelPoints = size_t{1} << 16;

struct Geometry {
  double origin_x = 0, origin_y = 0, resolution = 1;
  uint64_t cols = 0, rows = 0;
};

// The grid over the bounds, or the text of the first failing check. `kind` names the grid
// in the size refusal ("cloth" or "grid").
Result<Geometry> grid_geometry(double min_x, double min_y, double max_x, double max_y,
                               double resolution, uint64_t max_nodes, const char* kind) {
  if (!(resolution > 0 && std::isfinite(resolution))) {
    return make_error(format("cloth resolution must be positive, not {}", resolution));
  }
  if (!(min_x <= max_x && min_y <= max_y)) return make_error("empty or inverted bounds");
  // Two spare nodes beyond each low edge and at least one beyond each high edge, so every
  // point inside the bounds has its nearest node inside the grid.
  Geometry g;
  g.cols = saturating_add(saturating_u64(std::floor((max_x - min_x) / resolution)), 4);
  g.rows = saturating_add(saturating_u64(std::floor((max_y - min_y) / resolution)), 4);
  uint64_t nodes = 0;
  if (!checked_mul(g.cols, g.rows, nodes) || nodes > max_nodes) {
    return make_error(
        format("a {} x {} {} is too large (limit {} cells); use a coarser cloth resolution", g.cols,
               g.rows, kind, max_nodes));
  }
  g.resolution = resolution;
  g.origin_x = min_x - 2 * resolution;
  g.origin_y = min_y - 2 * resolution;
  return g;
}

// The nearest node's index of (x, y), or false when it lies outside the grid (a NaN
// coordinate included). A coordinate halfway between two nodes goes to the higher one.
struct Nearest {
  uint64_t c, r;
};

inline bool nearest_axis(double v, double origin, double resolution, uint64_t count,
                         uint64_t& out) {
  const double f = std::floor((v - origin) / resolution + 0.5);
  if (!(f >= 0)) return false;
  out = saturating_u64(f);
  return out < count;
}

template <class G>
inline bool nearest_node(const G& g, double x, double y, Nearest& n) {
  return nearest_axis(x, g.origin_x, g.resolution, g.cols, n.c) &&
         nearest_axis(y, g.origin_y, g.resolution, g.rows, n.r);
}

// Offers one point to a raster node; the row is already known to be inside.
inline void raster_offer(ClothRaster& g, uint64_t r, double x, double y, double z) {
  uint64_t c = 0;
  if (!nearest_axis(x, g.origin_x, g.resolution, g.cols, c)) return;
  const double dy = static_cast<double>(r) * g.resolution + g.origin_y - y;
  const double dx = static_cast<double>(c) * g.resolution + g.origin_x - x;
  const double d2 = dy * dy + dx * dx;
  const size_t i = static_cast<size_t>(r * g.cols + c);
  // Strictly closer: of two points at one distance the first offered keeps the node.
  if (g.nearest_d2[i] > d2) {
    g.nearest_d2[i] = d2;
    g.z[i] = z;
  }
}

inline void tin_offer(TinGrid& g, uint64_t r, double x, double z) {
  uint64_t c = 0;
  if (!nearest_axis(x, g.origin_x, g.resolution, g.cols, c)) return;
  double& cell = g.z[static_cast<size_t>(r * g.cols + c)];
  if (std::isnan(cell) || cell > z) cell = z;
}

// Runs offer(row, point) for every point whose nearest row is inside the grid, in point
// order within each row. Workers own bands of rows, so no node is touched by two of them
// and each node sees its points in the order given: the result does not depend on the
// worker count.
template <class G, class Offer>
void offer_points(const G& g, const Xyz* points, size_t count, Offer offer) {
  const unsigned workers = pool_workers();
  if (workers == 1 || count < kParallelPoints || g.rows < 2) {
    for (size_t i = 0; i < count; ++i) {
      uint64_t r = 0;
      if (nearest_axis(points[i].y, g.origin_y, g.resolution, g.rows, r)) offer(r, points[i]);
    }
    return;
  }
  const uint64_t bands = std::min<uint64_t>(workers, g.rows);
  pool_for_each(static_cast<size_t>(bands), [&](size_t b) {
    const uint64_t lo = g.rows * b / bands, hi = g.rows * (b + 1) / bands;
    for (size_t i = 0; i < count; ++i) {
      uint64_t r = 0;
      if (!nearest_axis(points[i].y, g.origin_y, g.resolution, g.rows, r)) continue;
      if (r >= lo && r < hi) offer(r, points[i]);
    }
  });
}

// min(m, z) over the points in order.
double lowest_height(double m, const Xyz* points, size_t count) {
  if (pool_workers() == 1 || count < kParallelPoints) {
    for (size_t i = 0; i < count; ++i) m = std::min(m, points[i].z);
    return m;
  }
  // Slice minima combined in slice order give the running minimum's value exactly: a NaN
  // never wins, and of equal values (0 and -0) the first stays either way.
  const std::vector<double> mins =
      pool_map_chunks<double>(count, kParallelPoints, [&](size_t begin, size_t end) {
        double s = kInf;
        for (size_t i = begin; i < end; ++i) s = std::min(s, points[i].z);
        return s;
      });
  for (double s : mins) m = std::min(m, s);
  return m;
}

// The despike rule on one z array, reading a snapshot and writing the live array.
uint64_t despike_heights(std::vector<double>& z, uint64_t cols, uint64_t rows, double depth) {
  const std::vector<double> before = z;
  const std::vector<uint64_t> lifted =
      pool_map_chunks<uint64_t>(static_cast<size_t>(rows), 64, [&](size_t r0, size_t r1) {
        uint64_t n = 0;
        for (uint64_t r = r0; r < r1; ++r) {
          for (uint64_t c = 0; c < cols; ++c) {
            const double h = before[r * cols + c];
            if (std::isnan(h)) continue;
            double low1 = kInf, low2 = kInf;
            for (uint64_t nr = r == 0 ? 0 : r - 1; nr <= r + 1 && nr < rows; ++nr) {
              for (uint64_t nc = c == 0 ? 0 : c - 1; nc <= c + 1 && nc < cols; ++nc) {
                if (nr == r && nc == c) continue;
                const double v = before[nr * cols + nc];
                if (std::isnan(v)) continue;
                if (v < low1) {
                  low2 = low1;
                  low1 = v;
                } else if (v < low2) {
                  // A value equal to the lowest counts as the second lowest.
                  low2 = v;
                }
              }
            }
            if (std::isfinite(low2) && low2 - depth > h) {
              z[r * cols + c] = low1;
              ++n;
            }
          }
        }
        return n;
      });
  uint64_t total = 0;
  for (uint64_t n : lifted) total += n;
  return total;
}

}  // namespace

std::string cloth_too_many_nodes_text(uint64_t cols, uint64_t rows) {
  return format(
      "a {} x {} cloth has more nodes than the {} a cloth can number; use a coarser cloth "
      "resolution",
      cols, rows, std::numeric_limits<uint32_t>::max());
}

namespace {

// A ceiling above the machine's memory lets a grid through that the system cannot give.
Error no_memory_for(const char* what, uint64_t cols, uint64_t rows, uint64_t bytes) {
  return make_error(
      format("a {} x {} {} needs {} MB and there is not that much memory; use a "
             "coarser cloth resolution",
             cols, rows, what, bytes / 1'000'000));
}

}  // namespace

uint64_t surface_node_limit(double max_ram_gb) {
  return saturating_u64(std::floor(max_ram_gb * 1e9 / static_cast<double>(kSurfaceNodeBytes)));
}

Result<ClothRaster> new_cloth_raster(double min_x, double min_y, double max_x, double max_y,
                                     double resolution, uint64_t max_nodes) {
  FERLO_ASSIGN(const Geometry g,
               grid_geometry(min_x, min_y, max_x, max_y, resolution, max_nodes, "cloth"));
  // Node indices of the cloth are 32-bit; a raster that would wrap them is refused here,
  // before its memory is taken.
  const uint64_t nodes = g.cols * g.rows;
  if (nodes > std::numeric_limits<uint32_t>::max()) {
    return make_error(cloth_too_many_nodes_text(g.cols, g.rows));
  }
  ClothRaster r;
  r.origin_x = g.origin_x;
  r.origin_y = g.origin_y;
  r.resolution = g.resolution;
  r.cols = g.cols;
  r.rows = g.rows;
  try {
    r.nearest_d2.assign(static_cast<size_t>(nodes), kInf);
    r.z.assign(static_cast<size_t>(nodes), kNaN);
  } catch (const std::bad_alloc&) {
    return no_memory_for("cloth", g.cols, g.rows, nodes * 2 * sizeof(double));
  }
  return r;
}

Result<TinGrid> new_tin_grid(double min_x, double min_y, double max_x, double max_y,
                             double resolution, uint64_t max_nodes) {
  FERLO_ASSIGN(const Geometry g,
               grid_geometry(min_x, min_y, max_x, max_y, resolution, max_nodes, "grid"));
  TinGrid t;
  t.origin_x = g.origin_x;
  t.origin_y = g.origin_y;
  t.resolution = g.resolution;
  t.cols = g.cols;
  t.rows = g.rows;
  try {
    t.z.assign(static_cast<size_t>(g.cols * g.rows), kNaN);
  } catch (const std::bad_alloc&) {
    return no_memory_for("grid", g.cols, g.rows, g.cols * g.rows * sizeof(double));
  }
  return t;
}

void cloth_raster_add_point(ClothRaster& raster, double x, double y, double z) {
  raster.min_z = std::min(raster.min_z, z);
  uint64_t r = 0;
  if (nearest_axis(y, raster.origin_y, raster.resolution, raster.rows, r)) {
    raster_offer(raster, r, x, y, z);
  }
}

void tin_grid_add_point(TinGrid& grid, double x, double y, double z) {
  uint64_t r = 0;
  if (nearest_axis(y, grid.origin_y, grid.resolution, grid.rows, r)) tin_offer(grid, r, x, z);
}

void cloth_raster_add_points(ClothRaster& raster, const Xyz* points, size_t count) {
  raster.min_z = lowest_height(raster.min_z, points, count);
  offer_points(raster, points, count,
               [&](uint64_t r, const Xyz& p) { raster_offer(raster, r, p.x, p.y, p.z); });
}

void tin_grid_add_points(TinGrid& grid, const Xyz* points, size_t count) {
  offer_points(grid, points, count,
               [&](uint64_t r, const Xyz& p) { tin_offer(grid, r, p.x, p.z); });
}

uint64_t despike_cloth_raster(ClothRaster& raster, double depth) {
  return despike_heights(raster.z, raster.cols, raster.rows, depth);
}

uint64_t despike_tin_grid(TinGrid& grid, double depth) {
  return despike_heights(grid.z, grid.cols, grid.rows, depth);
}

uint64_t filled_nodes(const std::vector<double>& z) {
  uint64_t n = 0;
  for (double v : z) n += std::isnan(v) ? 0 : 1;
  return n;
}

}  // namespace ferlo
