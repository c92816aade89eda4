#include "classify/grids.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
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
  if (!is_usable_size(resolution)) {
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
        format("a {} x {} {} is too large (limit {} cells); use a coarser cloth resolution",
               count_text(g.cols), count_text(g.rows), kind, max_nodes));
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
// order within each row: no node is touched by two workers, and the result does not depend
// on the worker count.
template <class G, class Offer>
void offer_points(const G& g, const Xyz* points, size_t count, Offer offer) {
  offer_in_row_bands(
      points, count, g.rows,
      [&](const Xyz& p, uint64_t& r) {
        return nearest_axis(p.y, g.origin_y, g.resolution, g.rows, r);
      },
      offer);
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

namespace {

Result<Geometry> cloth_geometry(double min_x, double min_y, double max_x, double max_y,
                                double resolution, uint64_t max_nodes) {
  FERLO_ASSIGN(const Geometry g,
               grid_geometry(min_x, min_y, max_x, max_y, resolution, max_nodes, "cloth"));
  // Node indices of the cloth are 32-bit; a raster that would wrap them is refused here,
  // before its memory is taken.
  if (g.cols * g.rows > std::numeric_limits<uint32_t>::max()) {
    return make_error(cloth_too_many_nodes_text(g.cols, g.rows));
  }
  return g;
}

template <class G>
void set_geometry(G& grid, const Geometry& g) {
  grid.origin_x = g.origin_x;
  grid.origin_y = g.origin_y;
  grid.resolution = g.resolution;
  grid.cols = g.cols;
  grid.rows = g.rows;
}

// The raster's arrays at their size, every node empty.
Status allocate_raster(ClothRaster& r) {
  const uint64_t nodes = r.cols * r.rows;
  try {
    r.nearest_d2.assign(static_cast<size_t>(nodes), kInf);
    r.z.assign(static_cast<size_t>(nodes), kNaN);
  } catch (const std::bad_alloc&) {
    return no_memory_for("cloth", r.cols, r.rows, nodes * 2 * sizeof(double));
  }
  return ok_status();
}

Status allocate_tin_grid(TinGrid& t) {
  try {
    t.z.assign(static_cast<size_t>(t.cols * t.rows), kNaN);
  } catch (const std::bad_alloc&) {
    return no_memory_for("grid", t.cols, t.rows, t.cols * t.rows * sizeof(double));
  }
  return ok_status();
}

}  // namespace

Result<ClothRaster> new_cloth_raster(double min_x, double min_y, double max_x, double max_y,
                                     double resolution, uint64_t max_nodes) {
  FERLO_ASSIGN(const Geometry g, cloth_geometry(min_x, min_y, max_x, max_y, resolution, max_nodes));
  ClothRaster r;
  set_geometry(r, g);
  FERLO_TRY(allocate_raster(r));
  return r;
}

Result<TinGrid> new_tin_grid(double min_x, double min_y, double max_x, double max_y,
                             double resolution, uint64_t max_nodes) {
  FERLO_ASSIGN(const Geometry g,
               grid_geometry(min_x, min_y, max_x, max_y, resolution, max_nodes, "grid"));
  TinGrid t;
  set_geometry(t, g);
  FERLO_TRY(allocate_tin_grid(t));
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

// ---- The window of the first pass ----

namespace {

// Beyond this a node index is not counted on the lattice: the window ends there.
constexpr double kLargestIndex = 4.0e15;

// The lattice index of the node nearest to v, as nearest_axis finds it; false when it cannot
// be counted (too far, or not a number).
bool lattice_index(double v, double origin, double resolution, int64_t& out) {
  const double f = std::floor((v - origin) / resolution + 0.5);
  if (!(std::fabs(f) < kLargestIndex)) return false;
  out = static_cast<int64_t>(f);
  return true;
}

// The smallest and largest coordinates of a run of points.
Bounds extent_of(const Xyz* points, size_t count) {
  auto span_of = [points](size_t begin, size_t end) {
    Bounds b{kInf, -kInf, kInf, -kInf, kInf, -kInf};
    for (size_t i = begin; i < end; ++i) {
      const Xyz& p = points[i];
      b.min_x = std::min(b.min_x, p.x);
      b.max_x = std::max(b.max_x, p.x);
      b.min_y = std::min(b.min_y, p.y);
      b.max_y = std::max(b.max_y, p.y);
      b.min_z = std::min(b.min_z, p.z);
      b.max_z = std::max(b.max_z, p.z);
    }
    return b;
  };
  if (pool_workers() == 1 || count < kParallelPoints) return span_of(0, count);
  const std::vector<Bounds> parts = pool_map_chunks<Bounds>(count, kParallelPoints, span_of);
  Bounds b = parts.front();
  for (const Bounds& q : parts) {
    b.min_x = std::min(b.min_x, q.min_x);
    b.max_x = std::max(b.max_x, q.max_x);
    b.min_y = std::min(b.min_y, q.min_y);
    b.max_y = std::max(b.max_y, q.max_y);
    b.min_z = std::min(b.min_z, q.min_z);
    b.max_z = std::max(b.max_z, q.max_z);
  }
  return b;
}

bool finite_xy(const Bounds& b) {
  return std::isfinite(b.min_x) && std::isfinite(b.max_x) && std::isfinite(b.min_y) &&
         std::isfinite(b.max_y);
}

}  // namespace

SurfaceWindow::SurfaceWindow(bool tin, const Bounds& header, double resolution, uint64_t max_nodes)
    : tin_(tin), header_(header), resolution_(resolution), max_nodes_(max_nodes) {
  // The nodes of a grid over the header's bounds, laid as grid_geometry lays them.
  origin_x_ = header.min_x - 2 * resolution;
  origin_y_ = header.min_y - 2 * resolution;
  open_ = resolution > 0 && std::isfinite(resolution) && std::isfinite(origin_x_) &&
          std::isfinite(origin_y_);
  auto last_index = [resolution](double lo, double hi) {
    const double nodes = std::floor((hi - lo) / resolution) + 4;
    return nodes < kLargestIndex ? static_cast<int64_t>(nodes) - 1 : int64_t{-1};
  };
  if (open_ && header.min_x <= header.max_x && header.min_y <= header.max_y) {
    header_cols_ = {0, last_index(header.min_x, header.max_x)};
    header_rows_ = {0, last_index(header.min_y, header.max_y)};
  }
}

void SurfaceWindow::end_window() {
  open_ = false;
  std::vector<double>().swap(nearest_d2_);
  std::vector<double>().swap(z_);
}

// The window over at least the nodes asked for. A side that moves takes half the window's
// extent more, so that a cloud read strip by strip reallocates it only now and then, but
// never more than the header's grid where the points lie within it: with a true header the
// window ends as that grid exactly. False when no window that large may be held.
bool SurfaceWindow::grow_to(const Range& need_cols, const Range& need_rows) {
  const bool first = cols_.size() == 0;
  auto target = [first](const Range& now, const Range& need) {
    return first ? need : Range{std::min(now.lo, need.lo), std::max(now.hi, need.hi)};
  };
  const Range exact_cols = target(cols_, need_cols), exact_rows = target(rows_, need_rows);
  if (!first && exact_cols.lo == cols_.lo && exact_cols.hi == cols_.hi &&
      exact_rows.lo == rows_.lo && exact_rows.hi == rows_.hi) {
    return true;
  }
  auto widened = [first](const Range& now, const Range& exact, const Range& header) {
    const int64_t extra = static_cast<int64_t>(exact.size() / 2);
    Range r = exact;
    if (first || exact.lo < now.lo) {
      r.lo = exact.lo >= header.lo ? std::max(exact.lo - extra, header.lo) : exact.lo - extra;
    }
    if (first || exact.hi > now.hi) {
      const bool inside = header.size() > 0 && exact.hi <= header.hi;
      r.hi = inside ? std::min(exact.hi + extra, header.hi) : exact.hi + extra;
    }
    return r;
  };
  // A cloth numbers its nodes in 32 bits: a window past that could never become one.
  const uint64_t most =
      tin_ ? max_nodes_ : std::min<uint64_t>(max_nodes_, std::numeric_limits<uint32_t>::max());
  auto fits = [most](const Range& c, const Range& r) {
    uint64_t nodes = 0;
    return checked_mul(c.size(), r.size(), nodes) && nodes <= most;
  };
  Range cols = widened(cols_, exact_cols, header_cols_);
  Range rows = widened(rows_, exact_rows, header_rows_);
  if (!fits(cols, rows)) {
    cols = exact_cols;
    rows = exact_rows;
    if (!fits(cols, rows)) return false;
  }
  const size_t width = static_cast<size_t>(cols.size());
  const size_t nodes = width * static_cast<size_t>(rows.size());
  std::vector<double> d2, z;
  try {
    if (!tin_) d2.assign(nodes, kInf);
    z.assign(nodes, kNaN);
  } catch (const std::bad_alloc&) {
    return false;
  }
  const size_t old_width = static_cast<size_t>(cols_.size());
  for (uint64_t r = 0; r < rows_.size(); ++r) {
    const size_t from = static_cast<size_t>(r) * old_width;
    const size_t to = static_cast<size_t>(rows_.lo - rows.lo + static_cast<int64_t>(r)) * width +
                      static_cast<size_t>(cols_.lo - cols.lo);
    std::copy_n(z_.begin() + static_cast<std::ptrdiff_t>(from), old_width,
                z.begin() + static_cast<std::ptrdiff_t>(to));
    if (!tin_) {
      std::copy_n(nearest_d2_.begin() + static_cast<std::ptrdiff_t>(from), old_width,
                  d2.begin() + static_cast<std::ptrdiff_t>(to));
    }
  }
  cols_ = cols;
  rows_ = rows;
  nearest_d2_.swap(d2);
  z_.swap(z);
  return true;
}

void SurfaceWindow::add_points(const Xyz* points, size_t count) {
  if (count == 0) return;
  const Bounds b = extent_of(points, count);
  if (!any_) {
    extent_ = b;
    any_ = true;
  } else {
    extent_ = {std::min(extent_.min_x, b.min_x), std::max(extent_.max_x, b.max_x),
               std::min(extent_.min_y, b.min_y), std::max(extent_.max_y, b.max_y),
               std::min(extent_.min_z, b.min_z), std::max(extent_.max_z, b.max_z)};
  }
  if (!tin_) min_z_ = lowest_height(min_z_, points, count);
  if (!open_) return;
  // A point below the header's minimum puts the grid's first node elsewhere.
  Range need_cols, need_rows;
  if (!finite_xy(b) || b.min_x < header_.min_x || b.min_y < header_.min_y ||
      !lattice_index(b.min_x, origin_x_, resolution_, need_cols.lo) ||
      !lattice_index(b.max_x, origin_x_, resolution_, need_cols.hi) ||
      !lattice_index(b.min_y, origin_y_, resolution_, need_rows.lo) ||
      !lattice_index(b.max_y, origin_y_, resolution_, need_rows.hi) ||
      !grow_to(need_cols, need_rows)) {
    end_window();
    return;
  }
  const uint64_t cols = cols_.size(), rows = rows_.size();
  // The same arithmetic as the grid's own: node positions counted from the lattice's origin.
  auto offer = [&](uint64_t r, const Xyz& p) {
    const int64_t row = rows_.lo + static_cast<int64_t>(r);
    int64_t col = 0;
    if (!lattice_index(p.x, origin_x_, resolution_, col) || col < cols_.lo || col > cols_.hi) {
      return;
    }
    const size_t i = static_cast<size_t>(r * cols + static_cast<uint64_t>(col - cols_.lo));
    if (tin_) {
      if (std::isnan(z_[i]) || z_[i] > p.z) z_[i] = p.z;
      return;
    }
    const double dy = static_cast<double>(row) * resolution_ + origin_y_ - p.y;
    const double dx = static_cast<double>(col) * resolution_ + origin_x_ - p.x;
    const double d2 = dy * dy + dx * dx;
    if (nearest_d2_[i] > d2) {
      nearest_d2_[i] = d2;
      z_[i] = p.z;
    }
  };
  auto row_of = [&](const Xyz& p, uint64_t& r) {
    int64_t row = 0;
    if (!lattice_index(p.y, origin_y_, resolution_, row) || row < rows_.lo || row > rows_.hi) {
      return false;
    }
    r = static_cast<uint64_t>(row - rows_.lo);
    return true;
  };
  offer_in_row_bands(points, count, rows, row_of, offer);
}

bool SurfaceWindow::holds_grid_over(const Bounds& bounds) const {
  // A grid's nodes stand two nodes below its minimum: on this lattice only for the same one.
  return open_ && any_ && bounds.min_x == header_.min_x && bounds.min_y == header_.min_y;
}

Result<GroundSurface> SurfaceWindow::into_grid(const Bounds& b) {
  if (!holds_grid_over(b)) std::abort();
  Geometry g;
  if (tin_) {
    FERLO_ASSIGN(
        g, grid_geometry(b.min_x, b.min_y, b.max_x, b.max_y, resolution_, max_nodes_, "grid"));
  } else {
    FERLO_ASSIGN(g, cloth_geometry(b.min_x, b.min_y, b.max_x, b.max_y, resolution_, max_nodes_));
  }
  const bool whole =
      cols_.lo == 0 && rows_.lo == 0 && cols_.size() == g.cols && rows_.size() == g.rows;
  std::vector<double> z, d2;
  if (whole) {
    z.swap(z_);
    d2.swap(nearest_d2_);
  } else {
    // The grid's own arrays, and the window's nodes that lie on it copied in.
    TinGrid room;
    set_geometry(room, g);
    if (tin_) {
      FERLO_TRY(allocate_tin_grid(room));
    } else {
      ClothRaster raster;
      set_geometry(raster, g);
      FERLO_TRY(allocate_raster(raster));
      room.z.swap(raster.z);
      d2.swap(raster.nearest_d2);
    }
    z.swap(room.z);
    const int64_t c0 = std::max<int64_t>(cols_.lo, 0);
    const int64_t c1 = std::min<int64_t>(cols_.hi, static_cast<int64_t>(g.cols) - 1);
    for (int64_t row = std::max<int64_t>(rows_.lo, 0);
         c0 <= c1 && row <= std::min<int64_t>(rows_.hi, static_cast<int64_t>(g.rows) - 1); ++row) {
      const size_t from = static_cast<size_t>(
          (row - rows_.lo) * static_cast<int64_t>(cols_.size()) + (c0 - cols_.lo));
      const size_t to = static_cast<size_t>(row * static_cast<int64_t>(g.cols) + c0);
      const auto n = static_cast<std::ptrdiff_t>(c1 - c0 + 1);
      std::copy_n(z_.begin() + static_cast<std::ptrdiff_t>(from), n,
                  z.begin() + static_cast<std::ptrdiff_t>(to));
      if (!tin_) {
        std::copy_n(nearest_d2_.begin() + static_cast<std::ptrdiff_t>(from), n,
                    d2.begin() + static_cast<std::ptrdiff_t>(to));
      }
    }
  }
  end_window();
  if (tin_) {
    TinGrid t;
    set_geometry(t, g);
    t.z = std::move(z);
    return GroundSurface{std::move(t)};
  }
  ClothRaster r;
  set_geometry(r, g);
  r.z = std::move(z);
  r.nearest_d2 = std::move(d2);
  r.min_z = min_z_;
  return GroundSurface{std::move(r)};
}

}  // namespace ferlo
