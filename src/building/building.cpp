/*
 * Bins points into square cells to find flat patches large enough to be buildings, and the tallest
 * height over each spot. Both grids place a point through cell_axis, so they treat outside points
 * alike. For buildings the order is new_building_grid, the add calls, then detect_buildings, which
 * empties the grid and yields the mask that is_building_at reads. Cells hold running sums instead
 * of points, so the plane fit works from those sums alone. The overhang grid holds one maximum per
 * cell and needs no closing step before overhang_covers.
 */
#include "building/building.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/numeric.hpp"
#include "base/pool.hpp"
#include "base/text.hpp"

namespace ferlo {
namespace {

constexpr double kFlatDeterminant = 1e-9;  // below this the points stand on a vertical plane

// The cell index along one axis of a coordinate, or false outside [0, count).
inline bool cell_axis(double v, double origin, double cell, uint64_t count, uint64_t& out) {
  const double f = (v - origin) / cell;
  // Negated so that a NaN quotient is refused along with the negative ones.
  if (!(f >= 0)) return false;
  out = saturating_u64(f);
  return out < count;
}

// The extra cell gives a point exactly at max a home: from 0 to 10 with cell 5 there are 3 cells,
// and 10 itself falls in cell 2.
uint64_t cells_along(double min, double max, double cell) {
  return saturating_add(saturating_u64(std::floor((max - min) / cell)), 1);
}

// Runs offer(row, point) for every point whose row lies inside the grid, in point order
// within each row, whatever the worker count.
template <class G, class Offer>
void offer_in_bands(const G& g, const Xyz* points, size_t count, Offer offer) {
  offer_in_row_bands(
      points, count, g.rows,
      [&](const Xyz& p, uint64_t& r) { return cell_axis(p.y, g.min_y, g.cell, g.rows, r); }, offer);
}

// The caller has already found row r, so only the column is checked here. Offsets from the cell's
// own corner stay below about one cell size, which keeps digits that products of large map
// coordinates would lose.
inline void building_offer(BuildingGrid& g, uint64_t r, double x, double y, double z) {
  uint64_t c = 0;
  if (!cell_axis(x, g.min_x, g.cell, g.cols, c)) return;
  BuildingCell& s = g.cells[static_cast<size_t>(r * g.cols + c)];
  const double dx = x - (g.min_x + static_cast<double>(c) * g.cell);
  const double dy = y - (g.min_y + static_cast<double>(r) * g.cell);
  const double dz = z - g.base_z;
  ++s.count;
  s.sx += dx;
  s.sy += dy;
  s.sz += dz;
  s.sxx += dx * dx;
  s.sxy += dx * dy;
  s.sxz += dx * dz;
  s.syy += dy * dy;
  s.syz += dy * dz;
  s.szz += dz * dz;
}

inline void overhang_offer(OverhangGrid& g, uint64_t r, double x, double h) {
  uint64_t c = 0;
  if (!cell_axis(x, g.min_x, g.cell, g.cols, c)) return;
  float& v = g.highest[static_cast<size_t>(r * g.cols + c)];
  const float hf = static_cast<float>(h);
  if (hf > v) v = hf;  // a NaN height is never greater
}

// Marks every 4-connected group of flat cells of at least `min_cells` cells.
void mark_groups(const std::vector<uint8_t>& flat, uint64_t cols, uint64_t rows, double cell_area,
                 double min_area, std::vector<uint8_t>& mask) {
  // A flood fill with its own stack, so a very large group cannot exhaust the call stack.
  std::vector<uint8_t> seen(flat.size(), 0);
  std::vector<uint64_t> stack, members;
  for (size_t start = 0; start < flat.size(); ++start) {
    if (!flat[start] || seen[start]) continue;
    members.clear();
    stack.assign(1, start);
    // Marked when pushed, not when popped, so that no cell enters the stack twice.
    seen[start] = 1;
    while (!stack.empty()) {
      const uint64_t i = stack.back();
      stack.pop_back();
      members.push_back(i);
      const uint64_t r = i / cols, c = i % cols;
      auto visit = [&](uint64_t j) {
        if (!flat[j] || seen[j]) return;
        seen[j] = 1;
        stack.push_back(j);
      };
      // Without these edge tests i - cols would wrap below zero in the first row, and i - 1 in
      // column 0 would join the last cell of the row before.
      if (r > 0) visit(i - cols);
      if (r + 1 < rows) visit(i + cols);
      if (c > 0) visit(i - 1);
      if (c + 1 < cols) visit(i + 1);
    }
    // With 2 x 2 cells and a min_area of 10, three cells (12) pass and two (8) do not.
    if (static_cast<double>(members.size()) * cell_area >= min_area) {
      for (const uint64_t i : members) mask[i] = 1;
    }
  }
}

}  // namespace

Result<BuildingGrid> new_building_grid(double min_x, double min_y, double base_z, double max_x,
                                       double max_y, double cell, double max_ram_gb) {
  // Checked first because cells_along divides by the cell size.
  if (!is_usable_size(cell)) {
    return make_error(format("building cell size must be positive, not {}", cell));
  }
  if (!(min_x <= max_x && min_y <= max_y)) return make_error("empty or inverted bounds");
  const uint64_t cols = cells_along(min_x, max_x, cell);
  const uint64_t rows = cells_along(min_y, max_y, cell);
  // At 80 bytes a cell, a ceiling of 1 GB allows 12,500,000 cells.
  const uint64_t limit =
      saturating_u64(std::floor(max_ram_gb * 1e9 / static_cast<double>(kBuildingCellBytes)));
  uint64_t cells = 0;
  // The product is checked for overflow, as a wrapped one could look small enough to pass.
  if (!checked_mul(cols, rows, cells) || cells > limit) {
    return make_error(
        format("a {} x {} building grid is too large (limit {} cells); use a coarser cell size",
               count_text(cols), count_text(rows), limit));
  }
  BuildingGrid g;
  g.min_x = min_x;
  g.min_y = min_y;
  g.base_z = base_z;
  g.cell = cell;
  g.cols = cols;
  g.rows = rows;
  g.cells.assign(static_cast<size_t>(cells), BuildingCell{});
  return g;
}

void add_point_to_building_grid(BuildingGrid& grid, double x, double y, double z) {
  uint64_t r = 0;
  if (cell_axis(y, grid.min_y, grid.cell, grid.rows, r)) building_offer(grid, r, x, y, z);
}

void add_points_to_building_grid(BuildingGrid& grid, const Xyz* points, size_t count) {
  offer_in_bands(grid, points, count,
                 [&](uint64_t r, const Xyz& p) { building_offer(grid, r, p.x, p.y, p.z); });
}

bool building_cell_is_flat(const BuildingCell& s, double flatness) {
  // Three points not in line fit some plane exactly, so they would say nothing about flatness.
  if (s.count < 4) return false;
  const double n = static_cast<double>(s.count);
  const double sx = s.sx, sy = s.sy, sz = s.sz, sxx = s.sxx, sxy = s.sxy, sxz = s.sxz;
  const double syy = s.syy, syz = s.syz, szz = s.szz;
  // The determinant of the normal equations' matrix; it is 0 when the points form a line seen from
  // above. The four corners of a unit square give sx = sy = sxx = syy = 2, sxy = 1, n = 4 and a
  // determinant of 4.
  const double det =
      sxx * (syy * n - sy * sy) - sxy * (sxy * n - sx * sy) + sx * (sxy * sy - syy * sx);
  if (std::fabs(det) < kFlatDeterminant) return false;
  // The plane dz = a dx + b dy + c from the normal equations, by Cramer's rule.
  const double a =
      (sxz * (syy * n - sy * sy) - (n * syz - sy * sz) * sxy + (syz * sy - syy * sz) * sx) / det;
  const double b =
      (sx * (sz * sxy - sx * syz) + sxx * (n * syz - sz * sy) - sxz * (sxy * n - sx * sy)) / det;
  const double c =
      (sxz * (sxy * sy - syy * sx) + sxx * (syy * sz - syz * sy) - (sz * sxy - sx * syz) * sxy) /
      det;
  // The squared residuals follow from the sums because a, b and c are the least-squares solution.
  // If one corner of that unit square is raised by 1, at (1, 1), then a = b = 0.5, c = -0.25, ssr
  // = 0.25 and rms = 0.25.
  const double ssr = szz - a * sxz - b * syz - c * sz;
  // Rounding can leave ssr just below zero; its root would be NaN and a perfectly flat cell would
  // fail the test.
  const double rms = std::sqrt(std::max(ssr, 0.0) / n);
  return rms <= flatness;
}

BuildingMask detect_buildings(BuildingGrid&& grid, double flatness, double min_area) {
  BuildingMask m;
  m.min_x = grid.min_x;
  m.min_y = grid.min_y;
  m.cell = grid.cell;
  m.cols = grid.cols;
  m.rows = grid.rows;
  std::vector<uint8_t> flat(grid.cells.size(), 0);
  // Rounded up, so 65,537 cells make two parts. Each part writes only its own bytes of flat, so no
  // lock is needed.
  pool_for_each((grid.cells.size() + 65535) / 65536, [&](size_t part) {
    const size_t end = std::min(grid.cells.size(), (part + 1) * size_t{65536});
    for (size_t i = part * 65536; i < end; ++i) {
      flat[i] = building_cell_is_flat(grid.cells[i], flatness) ? 1 : 0;
    }
  });
  // The grid keeps its cols and rows but has no cells now, so it must not be offered another
  // point.
  grid.cells = {};
  m.mask.assign(flat.size(), 0);
  mark_groups(flat, m.cols, m.rows, m.cell * m.cell, min_area, m.mask);
  return m;
}

bool is_building_at(const BuildingMask& m, double x, double y) {
  uint64_t c = 0, r = 0;
  if (m.mask.empty()) return false;
  if (!cell_axis(x, m.min_x, m.cell, m.cols, c) || !cell_axis(y, m.min_y, m.cell, m.rows, r)) {
    return false;
  }
  return m.mask[static_cast<size_t>(r * m.cols + c)] != 0;
}

Result<OverhangGrid> new_overhang_grid(double min_x, double min_y, double max_x, double max_y,
                                       const OverhangSettings& settings) {
  const double cell = settings.cell;
  const uint64_t cols = cells_along(min_x, max_x, cell);
  const uint64_t rows = cells_along(min_y, max_y, cell);
  // Computed in double, where a huge grid gives a large number instead of wrapping round to a
  // small one.
  const double bytes = static_cast<double>(rows) * static_cast<double>(cols) * 4;
  if (bytes > settings.max_ram_gb * 1e9) {
    // A count past 64 bits makes the size a floor only.
    const bool overflowed = std::max(cols, rows) == std::numeric_limits<uint64_t>::max();
    return make_error(
        format("the overhang grid would be {} x {} cells of {}, {} {} GB, over the          "
               "        "
               "{} GB ceiling.\nUse a larger overhang cell, or raise its memory ceiling.",
               count_text(cols), count_text(rows), cell, overflowed ? "more than" : "about",
               fixed_decimal(bytes / 1e9, 1), settings.max_ram_gb));
  }
  OverhangGrid g;
  g.min_x = min_x;
  g.min_y = min_y;
  g.cell = cell;
  g.cols = cols;
  g.rows = rows;
  // Any finite height beats the starting value, and an untouched cell can never cover a point.
  g.highest.assign(static_cast<size_t>(cols * rows), -std::numeric_limits<float>::infinity());
  return g;
}

void overhang_grid_add_point(OverhangGrid& grid, double x, double y, double h) {
  uint64_t r = 0;
  if (cell_axis(y, grid.min_y, grid.cell, grid.rows, r)) overhang_offer(grid, r, x, h);
}

void overhang_grid_add_points(OverhangGrid& grid, const Xyz* points, size_t count) {
  offer_in_bands(grid, points, count,
                 [&](uint64_t r, const Xyz& p) { overhang_offer(grid, r, p.x, p.z); });
}

bool overhang_covers(const OverhangGrid& g, double x, double y, float height) {
  uint64_t c = 0, r = 0;
  if (g.highest.empty()) return false;
  if (!cell_axis(x, g.min_x, g.cell, g.cols, c) || !cell_axis(y, g.min_y, g.cell, g.rows, r)) {
    return false;
  }
  // Clamped at the borders, so a corner cell of a larger grid looks at 4 cells and an inner one at
  // 9; r - 1 at row 0 would wrap.
  const uint64_t r0 = r == 0 ? 0 : r - 1, r1 = std::min(r + 1, g.rows - 1);
  const uint64_t c0 = c == 0 ? 0 : c - 1, c1 = std::min(c + 1, g.cols - 1);
  for (uint64_t rr = r0; rr <= r1; ++rr) {
    const float* row = g.highest.data() + rr * g.cols;
    for (uint64_t cc = c0; cc <= c1; ++cc) {
      // Strictly greater: an equal height does not cover the point.
      if (row[cc] > height) return true;
    }
  }
  return false;
}

}  // namespace ferlo
