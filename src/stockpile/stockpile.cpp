#include "stockpile/stockpile.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "base/outline.hpp"
#include "base/text.hpp"

namespace ferlo::stockpile {
namespace {

constexpr const char* kTooStraight =
    "the polygon's boundary is too short or too straight to fit a base plane through";

std::string failed(std::string_view why) { return format("STOCKPILE  failed: {}", why); }

// The least-squares plane z = m_z + a (x - m_x) + b (y - m_y) through the vertices.
struct BasePlane {
  double mx = 0, my = 0, mz = 0, a = 0, b = 0;
  double at(double x, double y) const { return mz + a * (x - mx) + b * (y - my); }
};

std::optional<BasePlane> fit_base_plane(const std::vector<WorldPoint>& poly) {
  const double n = static_cast<double>(poly.size());
  BasePlane p;
  for (const WorldPoint& v : poly) {
    p.mx += v[0];
    p.my += v[1];
    p.mz += v[2];
  }
  p.mx /= n;
  p.my /= n;
  p.mz /= n;
  double sxx = 0, sxy = 0, syy = 0, sxz = 0, syz = 0;
  for (const WorldPoint& v : poly) {
    const double dx = v[0] - p.mx, dy = v[1] - p.my, dz = v[2] - p.mz;
    sxx += dx * dx;
    sxy += dx * dy;
    syy += dy * dy;
    sxz += dx * dz;
    syz += dy * dz;
  }
  const double det = n * (sxx * syy - sxy * sxy);
  // Not a number counts as too straight as well: no plane can be had from it.
  if (!(std::abs(det) >= 1e-9)) return std::nullopt;
  p.a = n * (syy * sxz - sxy * syz) / det;
  p.b = n * (sxx * syz - sxy * sxz) / det;
  return p;
}

// Twice the signed area, with the vertices taken relative to a point near them so that
// coordinates of hundreds of kilometres keep their precision.
double outline_area(const std::vector<WorldPoint>& poly, double ox, double oy) {
  double twice = 0;
  for (size_t k = 0; k < poly.size(); ++k) {
    const WorldPoint& p = poly[k];
    const WorldPoint& q = poly[(k + 1) % poly.size()];
    twice += (p[0] - ox) * (q[1] - oy) - (q[0] - ox) * (p[1] - oy);
  }
  return std::abs(twice) / 2;
}

struct Bounds {
  double min_x = std::numeric_limits<double>::infinity();
  double max_x = -std::numeric_limits<double>::infinity();
  double min_y = std::numeric_limits<double>::infinity();
  double max_y = -std::numeric_limits<double>::infinity();
};

// The hierarchy's nodes holding points whose square in plan overlaps the bounds, edges
// included, in the hierarchy's order.
std::vector<VoxelKey> plan_candidates(const copcview::CopcSource& cloud, const Bounds& b) {
  std::vector<VoxelKey> keys;
  const double h = cloud.half_size;
  for (const Entry& e : cloud.entries) {
    if (e.point_count <= 0) continue;
    const double edge = 2 * h / std::ldexp(1.0, e.key.level);
    const double x0 = e.key.x * edge + (cloud.centre[0] - h);
    const double y0 = e.key.y * edge + (cloud.centre[1] - h);
    if (x0 <= b.max_x && x0 + edge >= b.min_x && y0 <= b.max_y && y0 + edge >= b.min_y) {
      keys.push_back(e.key);
    }
  }
  return keys;
}

// The top surface: one f32 per cell, negative infinity where no point fell. The room is asked
// for without throwing: a grid the machine cannot hold fails the measurement, not the program.
struct TopGrid {
  uint64_t cols = 0, rows = 0;
  std::unique_ptr<float[]> cells;
};

// The volume and the count of the cells inside the outline, and of those that hold no point.
struct CellSums {
  double volume = 0;
  uint64_t inside = 0, empty = 0;
};

CellSums sum_cells(const TopGrid& grid, const std::vector<WorldPoint>& poly, const Bounds& b,
                   const BasePlane& plane, double cell) {
  CellSums out;
  const double cell_area = cell * cell;
  for (uint64_t j = 0; j < grid.rows; ++j) {
    const double yc = (static_cast<double>(j) + 0.5) * cell + b.min_y;
    const float* row = grid.cells.get() + j * grid.cols;
    for (uint64_t i = 0; i < grid.cols; ++i) {
      const double xc = (static_cast<double>(i) + 0.5) * cell + b.min_x;
      if (!inside_outline(poly, xc, yc)) continue;
      ++out.inside;
      if (!std::isfinite(row[i])) {
        ++out.empty;
        continue;
      }
      const double h = row[i] - plane.at(xc, yc);
      if (h > 0) out.volume += h * cell_area;
    }
  }
  return out;
}

// What is said of the empty cells: nothing when every cell holds a point, their count, and a
// warning line when they are many.
std::string empty_cells_text(const CellSums& sums, double cell, std::string_view unit) {
  if (sums.empty == 0) return {};
  std::string out = format("  {} of {} cells empty", sums.empty, sums.inside);
  if (static_cast<double>(sums.empty) >= kManyEmptyCells * static_cast<double>(sums.inside)) {
    out += format(
        "\nWARNING: {} of the {} cells inside the outline hold no point; the volume counts "
        "only the cells with points (the cloud is too sparse for {:.2f} {} cells)",
        sums.empty, sums.inside, cell, unit);
  }
  return out;
}

std::string too_large(double cols, double rows) {
  return failed(format(
      "a {:.0f} x {:.0f} stockpile grid is too large (limit {} cells); use a coarser cell size",
      cols, rows, kMaxCells));
}

}  // namespace

std::string stockpile_report(const std::vector<WorldPoint>& poly, const copcview::CopcSource& cloud,
                             const copcview::NodeRecordOpener& open) {
  if (poly.size() < 3) return failed(kTooStraight);
  const std::optional<BasePlane> plane = fit_base_plane(poly);
  if (!plane) return failed(kTooStraight);
  Bounds b;
  for (const WorldPoint& v : poly) {
    b.min_x = std::min(b.min_x, v[0]);
    b.max_x = std::max(b.max_x, v[0]);
    b.min_y = std::min(b.min_y, v[1]);
    b.max_y = std::max(b.max_y, v[1]);
  }
  const double cell = stockpile_cell(cloud.units);
  auto reader = open();
  if (!reader) return failed(format("{}: {}", cloud.path, reader.error()));
  const std::vector<VoxelKey> candidates = plan_candidates(cloud, b);

  // The grid is sized from the outline alone, so it is checked and taken before the points are
  // read, and each node's points go straight into it instead of being kept.
  if (!(b.max_x >= b.min_x) || !(b.max_y >= b.min_y) || !std::isfinite(b.max_x - b.min_x) ||
      !std::isfinite(b.max_y - b.min_y)) {
    return failed("empty or inverted bounds");
  }
  const double cols_f = std::floor((b.max_x - b.min_x) / cell) + 1;
  const double rows_f = std::floor((b.max_y - b.min_y) / cell) + 1;
  if (cols_f * rows_f > static_cast<double>(kMaxCells)) return too_large(cols_f, rows_f);
  TopGrid grid;
  grid.cols = static_cast<uint64_t>(cols_f);
  grid.rows = static_cast<uint64_t>(rows_f);
  const size_t cells = static_cast<size_t>(grid.cols * grid.rows);
  grid.cells.reset(new (std::nothrow) float[cells]);
  if (!grid.cells) return too_large(cols_f, rows_f);
  std::fill_n(grid.cells.get(), cells, -std::numeric_limits<float>::infinity());

  uint64_t kept = 0;
  for (const VoxelKey& key : candidates) {
    auto records = (*reader)(key);
    if (!records) return failed(records.error());
    const copcview::DecodedNode node = copcview::decode_view_records(cloud, key, *records);
    for (const auto& p : node.positions) {
      const double x = p[0] + cloud.centre[0];
      const double y = p[1] + cloud.centre[1];
      const double z = p[2] + cloud.centre[2];
      if (!inside_outline(poly, x, y)) continue;
      ++kept;
      const double i = std::floor((x - b.min_x) / cell);
      const double j = std::floor((y - b.min_y) / cell);
      if (!(i >= 0 && i < cols_f && j >= 0 && j < rows_f)) continue;
      float& top = grid.cells[static_cast<size_t>(j) * grid.cols + static_cast<size_t>(i)];
      top = std::max(top, static_cast<float>(z));
    }
  }

  const CellSums sums = sum_cells(grid, poly, b, *plane, cell);

  double base_lo = std::numeric_limits<double>::infinity();
  double base_hi = -std::numeric_limits<double>::infinity();
  for (const WorldPoint& v : poly) {
    base_lo = std::min(base_lo, plane->at(v[0], v[1]));
    base_hi = std::max(base_hi, plane->at(v[0], v[1]));
  }
  const CloudUnits& u = cloud.units;
  return format(
      "STOCKPILE  area {:.2f} {}  volume {:.2f} {}  base Z {:.3f} to {:.3f}  {:.2f} {} cells  {} "
      "points{}",
      outline_area(poly, plane->mx, plane->my), square_unit(u.length), sums.volume, volume_unit(u),
      base_lo, base_hi, cell, u.length, kept, empty_cells_text(sums, cell, u.length));
}

double stockpile_cell(const CloudUnits& units) { return metres_across(units, kCellMetres); }

void measure_stockpile(StockpileRequest request) {
  const std::string text = stockpile_report(request.polygon, *request.cloud, request.open);
  // A newer outline or another cloud replaced this one's receiver: the text goes nowhere.
  (void)request.sender.send(text);
}

}  // namespace ferlo::stockpile
