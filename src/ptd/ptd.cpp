#include "ptd/ptd.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/numeric.hpp"
#include "base/text.hpp"
#include "ptd/delaunay.hpp"

namespace ferlo {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInsideTolerance = 1e-9;  // barycentric weights down to -this are inside
constexpr double kDegenerate = 1e-12;      // normals and determinants below this are flat
constexpr uint32_t kProgressRounds = 60;
constexpr double kDegree = 0.017453292519943295;

// One triangle of the network in grid terms: its corners' node columns, rows and heights,
// with what the tests of its nodes need; `flat` when it has no usable plane.
struct Facet {
  int64_t c[3], r[3];
  double z[3];
  double nx = 0, ny = 0, nz = 0, norm = 0, det = 0;
  bool flat = true;

  Facet(const Triangle& t, const std::vector<uint64_t>& ground, const TinGrid& g) {
    const uint32_t k[3] = {t.a, t.b, t.c};
    for (int i = 0; i < 3; ++i) {
      const uint64_t node = ground[k[i]];
      c[i] = static_cast<int64_t>(node % g.cols);
      r[i] = static_cast<int64_t>(node / g.cols);
      z[i] = g.z[static_cast<size_t>(node)];
    }
    const double res = g.resolution;
    const double ux = static_cast<double>(c[1] - c[0]) * res,
                 uy = static_cast<double>(r[1] - r[0]) * res;
    const double uz = z[1] - z[0];
    const double vx = static_cast<double>(c[2] - c[0]) * res,
                 vy = static_cast<double>(r[2] - r[0]) * res;
    const double vz = z[2] - z[0];
    nx = uy * vz - uz * vy;
    ny = uz * vx - ux * vz;
    nz = ux * vy - uy * vx;
    norm = std::sqrt(nx * nx + ny * ny + nz * nz);
    det = static_cast<double>((r[1] - r[2]) * (c[0] - c[2]) + (r[0] - r[2]) * (c[2] - c[1]));
    flat = std::fabs(nz) < kDegenerate || std::fabs(det) < kDegenerate;
  }

  // The barycentric weights of node (col, row); false when it lies outside.
  bool weights(int64_t col, int64_t row, double& la, double& lb, double& lc) const {
    const double dc = static_cast<double>(col - c[2]), dr = static_cast<double>(row - r[2]);
    la = (dc * static_cast<double>(r[1] - r[2]) + dr * static_cast<double>(c[2] - c[1])) / det;
    lb = (dc * static_cast<double>(r[2] - r[0]) + dr * static_cast<double>(c[0] - c[2])) / det;
    lc = 1 - la - lb;
    return la >= -kInsideTolerance && lb >= -kInsideTolerance && lc >= -kInsideTolerance;
  }

  // Visits every node of the bounding box, rows from the lowest corner row up, columns
  // likewise within each row.
  template <class F>
  void for_each_box_node(uint64_t cols, F&& visit) const {
    const int64_t c0 = std::min({c[0], c[1], c[2]}), c1 = std::max({c[0], c[1], c[2]});
    const int64_t r0 = std::min({r[0], r[1], r[2]}), r1 = std::max({r[0], r[1], r[2]});
    for (int64_t row = r0; row <= r1; ++row) {
      for (int64_t col = c0; col <= c1; ++col) {
        visit(col, row,
              static_cast<size_t>(static_cast<uint64_t>(row) * cols + static_cast<uint64_t>(col)));
      }
    }
  }
};

struct Grower {
  Grower(const TinGrid& grid, const TinSettings& s) : g(grid), settings(s) {}

  const TinGrid& g;
  const TinSettings& settings;
  double sin_a = 0;
  std::vector<uint8_t> ground;  // per node
  std::vector<uint32_t> stamp;  // per node: the round that accepted it
  std::vector<uint64_t> list;   // the ground nodes in the order they joined
  std::vector<uint64_t> candidates;
  std::vector<GridPoint> points;
  DelaunayBuilder builder;

  // Whether the node (col, row) with height z is ground to the facet.
  bool accepts(const Facet& f, int64_t col, int64_t row, double z) const {
    const double res = g.resolution;
    const double x = static_cast<double>(col) * res, y = static_cast<double>(row) * res;
    const double xa = static_cast<double>(f.c[0]) * res, ya = static_cast<double>(f.r[0]) * res;
    const double plane = f.z[0] - (f.nx * (x - xa) + f.ny * (y - ya)) / f.nz;
    const double d = (z - plane) * std::fabs(f.nz) / f.norm;
    if (d <= 0) return true;
    if (!(d <= settings.distance)) return false;
    for (int i = 0; i < 3; ++i) {
      const double dx = x - static_cast<double>(f.c[i]) * res;
      const double dy = y - static_cast<double>(f.r[i]) * res;
      const double dz = z - f.z[i];
      if (!(d <= sin_a * std::sqrt(dx * dx + dy * dy + dz * dz))) return false;
    }
    return true;
  }

  // The network of the ground nodes: built from the seeds in the first round, then grown
  // by the nodes the round before accepted.
  const std::vector<Triangle>& triangulate(uint32_t round) {
    const size_t before = points.size();
    points.resize(list.size());
    for (size_t i = before; i < list.size(); ++i) {
      points[i] = {static_cast<int32_t>(list[i] % g.cols), static_cast<int32_t>(list[i] / g.cols)};
    }
    return round == 1 ? builder.triangulate(points) : builder.add_points(points, before);
  }

  // Every node that a triangle of this round accepts, in the order found. A triangle that
  // was in last round's network, corners and all, accepts no node it did not accept then
  // (the test depends on nothing else), and those are ground now: only the triangles the
  // last nodes made are searched.
  void search(const std::vector<Triangle>& tris, const std::vector<uint8_t>& fresh,
              uint32_t round) {
    candidates.clear();
    for (size_t t = 0; t < tris.size(); ++t) {
      if (!fresh[t]) continue;
      const Facet f(tris[t], list, g);
      if (f.flat) continue;
      f.for_each_box_node(g.cols, [&](int64_t col, int64_t row, size_t i) {
        if (ground[i] || stamp[i] == round) return;
        const double z = g.z[i];
        if (std::isnan(z)) return;
        double la, lb, lc;
        if (!f.weights(col, row, la, lb, lc)) return;
        if (!accepts(f, col, row, z)) return;
        stamp[i] = round;
        candidates.push_back(i);
      });
    }
  }
};

}  // namespace

std::vector<uint64_t> ptd_seeds(const TinGrid& g, double structure) {
  const uint64_t b = std::max<uint64_t>(1, saturating_u64(std::round(structure / g.resolution)));
  const uint64_t bc = g.cols / b + (g.cols % b != 0);
  const uint64_t br = g.rows / b + (g.rows % b != 0);
  constexpr uint64_t kNone = std::numeric_limits<uint64_t>::max();
  std::vector<uint64_t> best(static_cast<size_t>(bc * br), kNone);
  for (uint64_t r = 0; r < g.rows; ++r) {
    const uint64_t block_row = (r / b) * bc;
    for (uint64_t c = 0; c < g.cols; ++c) {
      const size_t i = static_cast<size_t>(r * g.cols + c);
      const double z = g.z[i];
      if (std::isnan(z)) continue;
      uint64_t& seed = best[static_cast<size_t>(block_row + c / b)];
      if (seed == kNone || z < g.z[static_cast<size_t>(seed)]) seed = i;
    }
  }
  std::vector<uint64_t> seeds;
  for (const uint64_t s : best) {
    if (s != kNone) seeds.push_back(s);
  }
  return seeds;
}

namespace {

// The heights of the last network: every node inside a triangle interpolated (a node on a
// shared edge takes the later triangle's value), then the ground nodes' own heights where
// that left none, then the nodes outside the network from their neighbours.
std::vector<double> network_heights(const Grower& k, const std::vector<Triangle>& tris) {
  const TinGrid& g = k.g;
  std::vector<double> h(g.z.size(), kNaN);
  for (const Triangle& t : tris) {
    const Facet f(t, k.list, g);
    if (f.flat) continue;
    f.for_each_box_node(g.cols, [&](int64_t col, int64_t row, size_t i) {
      double la, lb, lc;
      if (f.weights(col, row, la, lb, lc)) h[i] = (lb * f.z[1] + la * f.z[0]) + lc * f.z[2];
    });
  }
  for (const uint64_t node : k.list) {
    double& v = h[static_cast<size_t>(node)];
    if (std::isnan(v)) v = g.z[static_cast<size_t>(node)];
  }
  fill_outside_network(h, g.cols, g.rows);
  return h;
}

// Half of what the local slope rises over one node beyond the threshold, or 0.
std::vector<float> slope_allowance(const std::vector<double>& h, uint64_t cols, uint64_t rows,
                                   double resolution, double threshold) {
  std::vector<float> a(h.size(), 0.0f);
  for (uint64_t r = 0; r < rows; ++r) {
    const uint64_t rm = r == 0 ? 0 : r - 1, rp = std::min(r + 1, rows - 1);
    for (uint64_t c = 0; c < cols; ++c) {
      const uint64_t cm = c == 0 ? 0 : c - 1, cp = std::min(c + 1, cols - 1);
      const double gx = (h[r * cols + cp] - h[r * cols + cm]) /
                        (static_cast<double>(std::max<uint64_t>(cp - cm, 1)) * resolution);
      const double gy = (h[rp * cols + c] - h[rm * cols + c]) /
                        (static_cast<double>(std::max<uint64_t>(rp - rm, 1)) * resolution);
      const double v = (std::sqrt(gx * gx + gy * gy) * resolution - threshold) * 0.5;
      // NaN counts as no allowance.
      a[r * cols + c] = v > 0 ? static_cast<float>(v) : 0.0f;
    }
  }
  return a;
}

}  // namespace

bool ptd_progress(const PtdProgress& progress, uint32_t round) {
  if (!progress.callback) return true;
  const unsigned __int128 scaled =
      static_cast<unsigned __int128>(std::min(round, kProgressRounds)) * progress.points;
  const uint64_t done = static_cast<uint64_t>(scaled / kProgressRounds);
  uint64_t total = 0;
  if (!checked_mul(progress.points, progress.passes, total)) total = UINT64_MAX;
  return progress.callback(done, total);
}

void fill_outside_network(std::vector<double>& h, uint64_t cols, uint64_t rows) {
  constexpr uint32_t kUnfilled = std::numeric_limits<uint32_t>::max();
  std::vector<uint32_t> layer(h.size(), kUnfilled);
  std::vector<uint64_t> frontier, next;
  for (size_t i = 0; i < h.size(); ++i) {
    if (std::isnan(h[i])) continue;
    layer[i] = 0;
    frontier.push_back(i);
  }
  // Layer k holds the nodes k steps from the nearest node that had a height; each takes the
  // mean of its neighbours of layer k - 1, which are all the neighbours that had a height
  // before it. The same result as repeating a pass over a snapshot of the whole grid, at
  // one visit per node instead of one per node and pass.
  for (uint32_t k = 1; !frontier.empty(); ++k) {
    next.clear();
    for (const uint64_t i : frontier) {
      const uint64_t r = i / cols, c = i % cols;
      auto queue = [&](uint64_t j) {
        if (layer[j] != kUnfilled) return;
        layer[j] = k;
        next.push_back(j);
      };
      if (r > 0) queue(i - cols);
      if (r + 1 < rows) queue(i + cols);
      if (c > 0) queue(i - 1);
      if (c + 1 < cols) queue(i + 1);
    }
    for (const uint64_t i : next) {
      const uint64_t r = i / cols, c = i % cols;
      double sum = 0;
      int n = 0;
      auto take = [&](uint64_t j) {
        if (layer[j] >= k) return;
        sum += h[j];
        ++n;
      };
      if (r > 0) take(i - cols);
      if (r + 1 < rows) take(i + cols);
      if (c > 0) take(i - 1);
      if (c + 1 < cols) take(i + 1);
      h[i] = sum / n;
    }
    std::swap(frontier, next);
  }
}

Result<ClothSurface> ptd_ground(const TinGrid& grid, const TinSettings& settings, double threshold,
                                const PtdProgress& progress, std::string_view unit) {
  FERLO_TRY(check_ptd_params(settings));
  // Node positions are the triangulation's integer coordinates and node numbers its 32-bit
  // point indices.
  const uint64_t side = static_cast<uint64_t>(kDelaunayCoordinateLimit) + 1;
  constexpr uint64_t kMostNodes = std::numeric_limits<uint32_t>::max() - 2;
  if (grid.cols > side || grid.rows > side || grid.z.size() > kMostNodes) {
    return make_error(format(
        "a {} x {} grid is too large for the progressive TIN, which takes at most {} nodes each "
        "way and {} in all; use a coarser cloth resolution",
        grid.cols, grid.rows, side, kMostNodes));
  }
  TinStats stats;
  stats.nodes_with_points = filled_nodes(grid.z);
  if (stats.nodes_with_points < 3) {
    return make_error("fewer than three points to build a ground surface from");
  }
  Grower k(grid, settings);
  k.list = ptd_seeds(grid, settings.structure);
  stats.seeds = k.list.size();
  if (stats.seeds < 3) {
    return make_error(format("only {} of {} {} {} any point; use a smaller structure size",
                             quantity_text(stats.seeds, "block", "blocks"), settings.structure,
                             unit, stats.seeds == 1 ? "holds" : "hold"));
  }
  k.ground.assign(grid.z.size(), 0);
  k.stamp.assign(grid.z.size(), 0);
  for (const uint64_t s : k.list) k.ground[static_cast<size_t>(s)] = 1;
  k.sin_a = std::sin(settings.angle * kDegree);

  const std::vector<Triangle>* tris = nullptr;
  for (uint32_t round = 1;; ++round) {
    stats.rounds = round;
    tris = &k.triangulate(round);
    if (tris->empty()) {
      return make_error("the ground points are all in a line; nothing to build a surface from");
    }
    k.search(*tris, k.builder.fresh(), round);
    if (k.candidates.empty()) {
      stats.converged = true;
      break;
    }
    for (const uint64_t i : k.candidates) {
      k.ground[static_cast<size_t>(i)] = 1;
      k.list.push_back(i);
    }
    if (!ptd_progress(progress, round)) return make_error(kCancelledText);
    if (round == settings.max_rounds) break;
  }
  stats.ground_nodes = k.list.size();
  k.stamp = {};
  k.ground = {};

  std::vector<double> h = network_heights(k, *tris);
  ClothSurface s;
  s.allowance = slope_allowance(h, grid.cols, grid.rows, grid.resolution, threshold);
  for (size_t i = 0; i < h.size(); ++i) h[i] = -(h[i] + static_cast<double>(s.allowance[i]));
  s.heights = std::move(h);
  s.origin_x = grid.origin_x;
  s.origin_y = grid.origin_y;
  s.resolution = grid.resolution;
  s.cols = grid.cols;
  s.rows = grid.rows;
  s.threshold = threshold;
  s.last_move = 0;
  s.last_move_near_points = 0;
  s.resting_fraction = 1.0;
  s.pull = 0;
  s.iterations = 0;
  s.settled = true;
  s.tin_stats = stats;
  return s;
}

}  // namespace ferlo
