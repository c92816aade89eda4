#include "csf/csf.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numeric>

#include "base/numeric.hpp"
#include "base/pool.hpp"
#include "base/text.hpp"
#include "csf/springs.hpp"

namespace ferlo {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kStartGap = 0.05;           // the cloth starts this far above the highest point
constexpr double kDamping = 0.99;            // share of the last step's velocity kept
constexpr double kSettleLimit = 0.005;       // a largest movement below this has settled
constexpr size_t kSlopeSmallComponent = 50;  // components this size or smaller stay
constexpr double kSlopeTerrainStep = 0.3;
constexpr double kSlopeGap = 9999;
// Nodes per slice of the per-node phases on the pool.
constexpr size_t kSlice = 16384;

// An infinite height would put the cloth at infinity (or the terrain out of its reach) and
// turn every position into NaN, a surface that no point is near.
std::string cloth_height_text(double z) {
  return format("the cloth cannot rest on a height of {}; heights must be finite numbers", z);
}

inline bool filled(const ClothRaster& r, size_t i) { return !std::isnan(r.z[i]); }

// Whether the neighbour of (c, r) at stencil offset s lies inside the grid.
inline bool has_neighbour(uint64_t c, uint64_t r, const StencilOffset& s, uint64_t cols,
                          uint64_t rows) {
  const int64_t nc = static_cast<int64_t>(c) + s.dc, nr = static_cast<int64_t>(r) + s.dr;
  return nc >= 0 && nr >= 0 && static_cast<uint64_t>(nc) < cols && static_cast<uint64_t>(nr) < rows;
}

// Steps 1 to 3 of the terrain rule for one row holding at least one point: a node's own
// point, else the nearest filled node to its right, else the last one to its left. Returns
// false when the row holds no point (and leaves it untouched).
bool row_terrain(const ClothRaster& raster, uint64_t r, double* terrain) {
  const uint64_t cols = raster.cols;
  const double* z = raster.z.data() + r * cols;
  uint64_t last = cols;
  for (uint64_t c = cols; c-- > 0;) {
    if (!std::isnan(z[c])) {
      last = c;
      break;
    }
  }
  if (last == cols) return false;
  double* t = terrain + r * cols;
  for (uint64_t c = last + 1; c < cols; ++c) t[c] = -z[last];
  double right = -z[last];
  for (uint64_t c = last + 1; c-- > 0;) {
    if (!std::isnan(z[c])) right = -z[c];
    t[c] = right;
  }
  return true;
}

// Step 4 for every row that holds no point: the nearest filled node above in the column,
// else below; the two sweeps carry each column's latest filled value along.
void column_terrain(const ClothRaster& raster, const std::vector<uint8_t>& empty_row,
                    std::vector<double>& terrain) {
  const uint64_t cols = raster.cols, rows = raster.rows;
  std::vector<double> carried(static_cast<size_t>(cols), kNaN);
  for (uint64_t r = 0; r < rows; ++r) {
    double* t = terrain.data() + r * cols;
    const double* z = raster.z.data() + r * cols;
    if (empty_row[r]) {
      for (uint64_t c = 0; c < cols; ++c) t[c] = carried[c];
    } else {
      for (uint64_t c = 0; c < cols; ++c) {
        if (!std::isnan(z[c])) carried[c] = -z[c];
      }
    }
  }
  std::fill(carried.begin(), carried.end(), kNaN);
  for (uint64_t r = rows; r-- > 0;) {
    double* t = terrain.data() + r * cols;
    const double* z = raster.z.data() + r * cols;
    if (empty_row[r]) {
      for (uint64_t c = 0; c < cols; ++c) {
        if (std::isnan(t[c])) t[c] = carried[c];
      }
    } else {
      for (uint64_t c = 0; c < cols; ++c) {
        if (!std::isnan(z[c])) carried[c] = -z[c];
      }
    }
  }
}

// The working state of one run; node indices are 32-bit (the raster has fewer than 2^32
// nodes, checked first).
struct Cloth {
  uint64_t cols = 0, rows = 0;
  std::vector<double> terrain, position, previous;
  std::vector<uint8_t> movable, free_neighbours, near_points;
  std::vector<uint32_t> moving, springs;
  SpringFactors factors{};
  double pull = 0;
};

void set_up(Cloth& k, const ClothRaster& raster) {
  const uint64_t cols = raster.cols, rows = raster.rows;
  const size_t n = static_cast<size_t>(cols * rows);
  k.cols = cols;
  k.rows = rows;
  k.position.assign(n, kStartGap - raster.min_z);
  k.previous = k.position;
  k.movable.assign(n, 1);
  k.free_neighbours.assign(n, 0);
  k.near_points.assign(n, 0);
  pool_for_each((static_cast<size_t>(rows) + 63) / 64, [&](size_t chunk) {
    const uint64_t r1 = std::min<uint64_t>(rows, (chunk + 1) * 64);
    for (uint64_t r = chunk * 64; r < r1; ++r) {
      for (uint64_t c = 0; c < cols; ++c) {
        uint8_t count = 0;
        for (const StencilOffset& s : kStencil) count += has_neighbour(c, r, s, cols, rows);
        k.free_neighbours[r * cols + c] = count;
        // near_points: the node or one of its eight adjacent nodes holds a point.
        bool near = false;
        for (uint64_t nr = r == 0 ? 0 : r - 1; !near && nr <= r + 1 && nr < rows; ++nr) {
          for (uint64_t nc = c == 0 ? 0 : c - 1; nc <= c + 1 && nc < cols; ++nc) {
            if (filled(raster, nr * cols + nc)) {
              near = true;
              break;
            }
          }
        }
        k.near_points[r * cols + c] = near;
      }
    }
  });
  k.moving.resize(n);
  std::iota(k.moving.begin(), k.moving.end(), uint32_t{0});
  k.springs = k.moving;
}

// Runs body(begin, end) over slices of the moving list on the pool.
template <class F>
void for_moving_slices(const Cloth& k, F&& body) {
  const size_t n = k.moving.size();
  pool_for_each((n + kSlice - 1) / kSlice,
                [&](size_t s) { body(s * kSlice, std::min(n, (s + 1) * kSlice)); });
}

// Step 1: every movable node moves on by its damped velocity and the pull.
void move_nodes(Cloth& k) {
  for_moving_slices(k, [&](size_t begin, size_t end) {
    for (size_t m = begin; m < end; ++m) {
      const uint32_t i = k.moving[m];
      const double p = k.position[i];
      const double next = p + kDamping * (p - k.previous[i]) - k.pull;
      k.previous[i] = p;
      k.position[i] = next;
    }
  });
}

struct Movement {
  double all = 0, near_points = 0;
};

// Step 3: the largest movement, and the largest among nodes near a point. The maximum of
// exact values does not depend on the order of the slices.
Movement measure(const Cloth& k) {
  const size_t n = k.moving.size();
  const std::vector<Movement> parts =
      pool_map_chunks<Movement>(n, kSlice, [&](size_t begin, size_t end) {
        Movement m;
        for (size_t s = begin; s < end; ++s) {
          const uint32_t i = k.moving[s];
          const double d = std::fabs(k.previous[i] - k.position[i]);
          if (d > m.all) m.all = d;
          if (k.near_points[i] && d > m.near_points) m.near_points = d;
        }
        return m;
      });
  Movement total;
  for (const Movement& m : parts) {
    total.all = std::max(total.all, m.all);
    total.near_points = std::max(total.near_points, m.near_points);
  }
  return total;
}

// Step 4: nodes that fell below the terrain are put on it and fixed. Each node is judged
// on its own position, so the slices run in parallel; returns whether any was fixed.
bool collide(Cloth& k) {
  const size_t n = k.moving.size();
  const std::vector<uint8_t> fixed =
      pool_map_chunks<uint8_t>(n, kSlice, [&](size_t begin, size_t end) {
        uint8_t any = 0;
        for (size_t s = begin; s < end; ++s) {
          const uint32_t i = k.moving[s];
          const double p = k.position[i], t = k.terrain[i];
          if (p < t) {
            k.position[i] = p + (t - p);
            k.movable[i] = 0;
            any = 1;
          }
        }
        return any;
      });
  return std::find(fixed.begin(), fixed.end(), 1) != fixed.end();
}

// Step 5, after a step that fixed nodes: their neighbours lose a free neighbour each, the
// fixed nodes leave the moving list, and fixed nodes without a free neighbour leave the
// spring list. The lists keep their order.
void prune_lists(Cloth& k) {
  const uint64_t cols = k.cols, rows = k.rows;
  size_t kept = 0;
  for (const uint32_t i : k.moving) {
    if (k.movable[i]) {
      k.moving[kept++] = i;
      continue;
    }
    const uint64_t r = i / cols, c = i % cols;
    for (const StencilOffset& s : kStencil) {
      if (!has_neighbour(c, r, s, cols, rows)) continue;
      const int64_t j = static_cast<int64_t>(i) + s.dr * static_cast<int64_t>(cols) + s.dc;
      --k.free_neighbours[static_cast<size_t>(j)];
    }
  }
  k.moving.resize(kept);
  kept = 0;
  for (const uint32_t i : k.springs) {
    if (k.movable[i] || k.free_neighbours[i] > 0) k.springs[kept++] = i;
  }
  k.springs.resize(kept);
}

struct Outcome {
  Movement last;
  uint32_t steps = 0;
  bool settled = false;
};

Outcome simulate(Cloth& k, uint32_t iterations) {
  Outcome out;
  SpringSweep sweep(k.cols, k.rows, k.factors);
  bool was_still = false;
  for (uint64_t step = 1;; ++step) {
    move_nodes(k);
    sweep.run(k.springs, k.position.data(), k.movable.data());
    out.last = measure(k);
    const bool fixed = collide(k);
    if (fixed) prune_lists(k);
    out.steps = static_cast<uint32_t>(step);
    if (out.last.all > 0 && out.last.all < kSettleLimit) {
      out.settled = true;
      break;
    }
    if (k.moving.empty()) {
      out.settled = true;
      out.last = Movement{};
      break;
    }
    if (step >= iterations) break;
    // A step that moves nothing and fixes nothing, after one that did the same, starts and
    // ends with every position equal to its previous one: each later step repeats it, and
    // the run ends at the limit, unsettled, with no movement. Said at once, so that a pull
    // too weak to move the cloth cannot hold the run for billions of steps.
    const bool still = out.last.all == 0 && !fixed;
    if (still && was_still) {
      out.steps = iterations;
      break;
    }
    was_still = still;
  }
  return out;
}

// Step 2a of the slope step: pins members of one component that touch fixed cloth over a
// small terrain step; returns them in member order.
void pin_edges(const std::vector<uint32_t>& members, std::vector<double>& position,
               std::vector<uint8_t>& movable, const std::vector<double>& terrain, uint64_t cols,
               uint64_t rows, std::vector<uint32_t>& edges) {
  edges.clear();
  for (const uint32_t m : members) {
    const uint64_t r = m / cols, c = m % cols;
    if (!(position[m] - terrain[m] < kSlopeGap)) continue;
    const int64_t nb[4] = {c > 0 ? int64_t{m} - 1 : -1, c + 1 < cols ? int64_t{m} + 1 : -1,
                           r > 0 ? int64_t{m} - static_cast<int64_t>(cols) : -1,
                           r + 1 < rows ? int64_t{m} + static_cast<int64_t>(cols) : -1};
    for (const int64_t j : nb) {
      if (j < 0 || movable[static_cast<size_t>(j)]) continue;
      if (std::fabs(terrain[m] - terrain[static_cast<size_t>(j)]) < kSlopeTerrainStep) {
        position[m] = terrain[m];
        movable[m] = 0;
        edges.push_back(m);
        break;
      }
    }
  }
}

}  // namespace

SpringFactors spring_factors(Scene scene) {
  switch (scene) {
    case Scene::Steep:
      return {0.3, 0.3};
    case Scene::Relief:
      return {0.51, 0.42};
    case Scene::Flat:
      return {0.657, 0.468};
  }
  std::abort();  // a scene byte outside the three is a broken invariant
}

std::optional<uint64_t> next_filled_above(const ClothRaster& raster, uint64_t column,
                                          uint64_t row) {
  for (uint64_t r = row; r-- > 0;) {
    const uint64_t i = r * raster.cols + column;
    if (filled(raster, static_cast<size_t>(i))) return i;
  }
  return std::nullopt;
}

std::optional<uint64_t> next_filled_below(const ClothRaster& raster, uint64_t column,
                                          uint64_t row) {
  for (uint64_t r = row + 1; r < raster.rows; ++r) {
    const uint64_t i = r * raster.cols + column;
    if (filled(raster, static_cast<size_t>(i))) return i;
  }
  return std::nullopt;
}

std::vector<double> nearest_filled_map(const ClothRaster& raster) {
  const uint64_t cols = raster.cols, rows = raster.rows;
  const size_t n = static_cast<size_t>(cols * rows);
  std::vector<double> value(n, kNaN);
  std::vector<uint32_t> queue;
  queue.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    if (!filled(raster, i)) continue;
    value[i] = -raster.z[i];
    queue.push_back(static_cast<uint32_t>(i));
  }
  for (size_t head = 0; head < queue.size(); ++head) {
    const uint32_t i = queue[head];
    const uint64_t r = i / cols, c = i % cols;
    for (const StencilOffset& s : kStencil) {
      if (!has_neighbour(c, r, s, cols, rows)) continue;
      const size_t j =
          static_cast<size_t>(static_cast<int64_t>(i) + s.dr * static_cast<int64_t>(cols) + s.dc);
      if (!std::isnan(value[j])) continue;
      value[j] = value[i];
      queue.push_back(static_cast<uint32_t>(j));
    }
  }
  return value;
}

std::vector<double> cloth_terrain(const ClothRaster& raster, bool* map_built) {
  const uint64_t cols = raster.cols, rows = raster.rows;
  const size_t n = static_cast<size_t>(cols * rows);
  std::vector<double> terrain(n, kNaN);
  std::vector<uint8_t> empty_row(static_cast<size_t>(rows), 0);
  pool_for_each((static_cast<size_t>(rows) + 63) / 64, [&](size_t chunk) {
    const uint64_t r1 = std::min<uint64_t>(rows, (chunk + 1) * 64);
    for (uint64_t r = chunk * 64; r < r1; ++r) {
      empty_row[r] = !row_terrain(raster, r, terrain.data());
    }
  });
  bool any_empty = std::find(empty_row.begin(), empty_row.end(), 1) != empty_row.end();
  if (any_empty) column_terrain(raster, empty_row, terrain);
  // Nodes whose row and column both hold no point take the breadth-first map, built once.
  const bool need_map = any_empty && std::any_of(terrain.begin(), terrain.end(),
                                                 [](double t) { return std::isnan(t); });
  if (need_map) {
    const std::vector<double> map = nearest_filled_map(raster);
    for (size_t i = 0; i < n; ++i) {
      if (std::isnan(terrain[i])) terrain[i] = map[i];
    }
  }
  if (map_built) *map_built = need_map;
  return terrain;
}

void slope_postprocess(std::vector<double>& position, std::vector<uint8_t>& movable,
                       const std::vector<double>& terrain, uint64_t cols, uint64_t rows) {
  const size_t n = static_cast<size_t>(cols * rows);
  // A member's neighbour list holds its 4-neighbours that were movable when the components
  // were found, which are exactly the members of its own component next to it.
  const std::vector<uint8_t> was_movable = movable;
  std::vector<uint8_t> seen(n, 0), queued(n, 0);
  std::vector<uint32_t> members, edges, spread;
  for (uint64_t c = 0; c < cols; ++c) {
    for (uint64_t r = 0; r < rows; ++r) {
      const size_t seed = static_cast<size_t>(r * cols + c);
      if (!was_movable[seed] || seen[seed]) continue;
      // Grow the component breadth-first; the member list is the queue, in number order.
      members.clear();
      members.push_back(static_cast<uint32_t>(seed));
      seen[seed] = 1;
      for (size_t head = 0; head < members.size(); ++head) {
        const uint32_t m = members[head];
        const uint64_t mr = m / cols, mc = m % cols;
        const int64_t nb[4] = {mc > 0 ? int64_t{m} - 1 : -1, mc + 1 < cols ? int64_t{m} + 1 : -1,
                               mr > 0 ? int64_t{m} - static_cast<int64_t>(cols) : -1,
                               mr + 1 < rows ? int64_t{m} + static_cast<int64_t>(cols) : -1};
        for (const int64_t j : nb) {
          if (j < 0 || !was_movable[static_cast<size_t>(j)] || seen[static_cast<size_t>(j)]) {
            continue;
          }
          seen[static_cast<size_t>(j)] = 1;
          members.push_back(static_cast<uint32_t>(j));
        }
      }
      if (members.size() <= kSlopeSmallComponent) continue;
      pin_edges(members, position, movable, terrain, cols, rows, edges);
      // Spread from the edge members over the component where the terrain varies little.
      spread.assign(edges.begin(), edges.end());
      for (const uint32_t e : edges) queued[e] = 1;
      for (size_t head = 0; head < spread.size(); ++head) {
        const uint32_t m = spread[head];
        const uint64_t mr = m / cols, mc = m % cols;
        const int64_t nb[4] = {mc > 0 ? int64_t{m} - 1 : -1, mc + 1 < cols ? int64_t{m} + 1 : -1,
                               mr > 0 ? int64_t{m} - static_cast<int64_t>(cols) : -1,
                               mr + 1 < rows ? int64_t{m} + static_cast<int64_t>(cols) : -1};
        for (const int64_t jj : nb) {
          if (jj < 0 || !was_movable[static_cast<size_t>(jj)]) continue;
          const size_t j = static_cast<size_t>(jj);
          if (!(std::fabs(terrain[m] - terrain[j]) < kSlopeTerrainStep &&
                std::fabs(position[j] - terrain[j]) < kSlopeGap)) {
            continue;
          }
          if (movable[j]) position[j] = terrain[j];
          movable[j] = 0;
          if (!queued[j]) {
            queued[j] = 1;
            spread.push_back(static_cast<uint32_t>(j));
          }
        }
      }
    }
  }
}

Result<ClothSurface> run_csf(const ClothRaster& raster, const CsfSettings& settings) {
  if (!is_usable_size(settings.threshold)) {
    return make_error(format("threshold must be positive, not {}", settings.threshold));
  }
  if (settings.iterations == 0) return make_error("iterations must be at least 1");
  if (!is_usable_size(settings.pull)) {
    return make_error(format("pull must be positive, not {}", settings.pull));
  }
  if (raster.cols < 2 || raster.rows < 2) {
    return make_error("the cloth needs at least two nodes each way");
  }
  uint64_t nodes = 0;
  if (!checked_mul(raster.cols, raster.rows, nodes) ||
      nodes > std::numeric_limits<uint32_t>::max()) {
    return make_error(cloth_too_many_nodes_text(raster.cols, raster.rows));
  }
  if (raster.z.size() != nodes || raster.nearest_d2.size() != nodes) std::abort();
  bool any = false;
  for (const double z : raster.z) {
    if (std::isnan(z)) continue;
    any = true;
    if (!std::isfinite(z)) return make_error(cloth_height_text(z));
  }
  if (!any) return make_error("no points fell inside the grid");
  if (!std::isfinite(raster.min_z)) return make_error(cloth_height_text(raster.min_z));

  Cloth k;
  k.factors = spring_factors(settings.scene);
  k.pull = settings.pull;
  k.terrain = cloth_terrain(raster);
  set_up(k, raster);
  const Outcome out = simulate(k, settings.iterations);
  // The lists and the step's own state are not needed past the last step.
  k.previous = {};
  k.moving = {};
  k.springs = {};
  k.free_neighbours = {};
  k.near_points = {};
  if (settings.slope_processing) {
    slope_postprocess(k.position, k.movable, k.terrain, k.cols, k.rows);
  }
  const size_t resting =
      static_cast<size_t>(std::count(k.movable.begin(), k.movable.end(), uint8_t{0}));

  ClothSurface s;
  s.heights = std::move(k.position);
  s.origin_x = raster.origin_x;
  s.origin_y = raster.origin_y;
  s.resolution = raster.resolution;
  s.cols = raster.cols;
  s.rows = raster.rows;
  s.threshold = settings.threshold;
  s.last_move = out.last.all;
  s.last_move_near_points = out.last.near_points;
  s.resting_fraction = static_cast<double>(resting) / static_cast<double>(nodes);
  s.pull = settings.pull;
  s.iterations = out.steps;
  s.settled = out.settled;
  return s;
}

}  // namespace ferlo
