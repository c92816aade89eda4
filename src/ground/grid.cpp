#include "ground/grid.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "base/pool.hpp"

namespace ferlo::ground {
namespace {

constexpr float kEmpty = std::numeric_limits<float>::quiet_NaN();
constexpr size_t kSamplesPerTask = 1 << 16;
constexpr uint8_t kGroundClass = 2;

// floor(v), held within 0..limit; a value that is no number counts as 0.
size_t clamped_floor(double v, double limit) {
  const double f = std::floor(v);
  if (!(f > 0)) return 0;
  return static_cast<size_t>(std::min(f, limit));
}

// The neighbourhood's median: the heights present, sorted, at index count / 2.
float median_around(const HeightGrid& g, size_t c, size_t r) {
  std::array<float, 9> v;
  size_t n = 0;
  for (size_t rr = r == 0 ? 0 : r - 1; rr <= std::min(r + 1, g.rows - 1); ++rr) {
    for (size_t cc = c == 0 ? 0 : c - 1; cc <= std::min(c + 1, g.cols - 1); ++cc) {
      const float h = g.height[rr * g.cols + cc];
      if (!std::isnan(h)) v[n++] = h;
    }
  }
  // Insertion sort: at most nine values.
  for (size_t i = 1; i < n; ++i) {
    const float x = v[i];
    size_t j = i;
    for (; j > 0 && v[j - 1] > x; --j) v[j] = v[j - 1];
    v[j] = x;
  }
  return v[n / 2];
}

// The mean of the heights of the four neighbours that have one, or NaN.
float mean_of_neighbours(const HeightGrid& g, size_t i) {
  const size_t c = i % g.cols, r = i / g.cols;
  double sum = 0;
  int n = 0;
  auto take = [&](size_t j) {
    if (g.has(j)) {
      sum += g.height[j];
      ++n;
    }
  };
  if (c > 0) take(i - 1);
  if (c + 1 < g.cols) take(i + 1);
  if (r > 0) take(i - g.cols);
  if (r + 1 < g.rows) take(i + g.cols);
  return n == 0 ? kEmpty : static_cast<float>(sum / n);
}

// Marks every cell of the empty region around `start` with `region` and returns its size.
size_t flood_region(const HeightGrid& g, size_t start, uint32_t region,
                    std::vector<uint32_t>& label, std::vector<size_t>& stack) {
  size_t size = 0;
  stack.assign(1, start);
  label[start] = region;
  while (!stack.empty()) {
    const size_t i = stack.back();
    stack.pop_back();
    ++size;
    const size_t c = i % g.cols, r = i / g.cols;
    auto visit = [&](size_t j) {
      if (label[j] == 0 && !g.has(j)) {
        label[j] = region;
        stack.push_back(j);
      }
    };
    if (c > 0) visit(i - 1);
    if (c + 1 < g.cols) visit(i + 1);
    if (r > 0) visit(i - g.cols);
    if (r + 1 < g.rows) visit(i + g.cols);
  }
  return size;
}

}  // namespace

GridPlan plan_grid(const std::vector<GroundSample>& samples, double base_cell, double least_cell) {
  GridPlan p;
  p.min_x = p.max_x = samples.front().x;
  p.min_y = p.max_y = samples.front().y;
  for (const GroundSample& s : samples) {
    p.min_x = std::min(p.min_x, s.x);
    p.max_x = std::max(p.max_x, s.x);
    p.min_y = std::min(p.min_y, s.y);
    p.max_y = std::max(p.max_y, s.y);
  }
  const double w = static_cast<double>(p.max_x) - static_cast<double>(p.min_x);
  const double d = static_cast<double>(p.max_y) - static_cast<double>(p.min_y);
  p.cell = ground_cell_size(base_cell, w, d, least_cell);
  // The caller builds nothing for a single row or column, so a huge count of the other never
  // becomes a grid; the limit only keeps the conversion defined.
  constexpr double kLimit = 1e12;
  p.cols = clamped_floor(w / p.cell, kLimit) + 1;
  p.rows = clamped_floor(d / p.cell, kLimit) + 1;
  return p;
}

bool counts_as_classified(const std::vector<GroundSample>& samples) {
  const auto ground = std::count_if(samples.begin(), samples.end(),
                                    [](const GroundSample& s) { return s.class_ == kGroundClass; });
  return static_cast<double>(ground) >= 0.01 * static_cast<double>(samples.size());
}

HeightGrid bin_heights(const std::vector<GroundSample>& samples, const GridPlan& plan,
                       bool classified) {
  HeightGrid g;
  g.cols = plan.cols;
  g.rows = plan.rows;
  g.cell = plan.cell;
  g.min_x = plan.min_x;
  g.min_y = plan.min_y;
  const size_t cells = g.cols * g.rows;
  // At most about 4.5 million cells once there are two rows and two columns (the cell size
  // keeps cols x rows near 1,500,000 or below), so a cell index fits 32 bits.
  std::vector<uint32_t> cell_of(samples.size());
  const double last_col = static_cast<double>(g.cols - 1),
               last_row = static_cast<double>(g.rows - 1);
  const size_t tasks = (samples.size() + kSamplesPerTask - 1) / kSamplesPerTask;
  pool_for_each(tasks, [&](size_t t) {
    const size_t end = std::min(samples.size(), (t + 1) * kSamplesPerTask);
    for (size_t i = t * kSamplesPerTask; i < end; ++i) {
      const double dx = static_cast<double>(samples[i].x) - plan.min_x;
      const double dy = static_cast<double>(samples[i].y) - plan.min_y;
      cell_of[i] = static_cast<uint32_t>(clamped_floor(dy / g.cell, last_row) * g.cols +
                                         clamped_floor(dx / g.cell, last_col));
    }
  });

  // The counting sort: every cell's count of samples, and the heights it takes from them laid
  // out cell after cell from `start`.
  auto taken = [&](const GroundSample& s) { return !classified || s.class_ == kGroundClass; };
  std::vector<uint32_t> count(cells, 0);
  std::vector<uint32_t> start(cells + 1, 0);
  for (size_t i = 0; i < samples.size(); ++i) {
    ++count[cell_of[i]];
    if (taken(samples[i])) ++start[cell_of[i] + 1];
  }
  for (size_t c = 0; c < cells; ++c) start[c + 1] += start[c];
  std::vector<float> z(start[cells]);
  {
    std::vector<uint32_t> next(start.begin(), start.end() - 1);
    for (size_t i = 0; i < samples.size(); ++i) {
      if (taken(samples[i])) z[next[cell_of[i]]++] = samples[i].z;
    }
  }

  g.height.assign(cells, kEmpty);
  pool_for_each(g.rows, [&](size_t r) {
    for (size_t i = r * g.cols; i < (r + 1) * g.cols; ++i) {
      const size_t n = start[i + 1] - start[i];
      if (count[i] < 3 || n < 3) continue;
      float* first = z.data() + start[i];
      float* kth = first + ground_height_index(n);
      std::nth_element(first, kth, first + n);
      g.height[i] = *kth;
    }
  });
  return g;
}

HeightGrid smooth_heights(const HeightGrid& grid) {
  HeightGrid out = grid;
  pool_for_each(grid.rows, [&](size_t r) {
    for (size_t c = 0; c < grid.cols; ++c) {
      const size_t i = r * grid.cols + c;
      if (grid.has(i)) out.height[i] = median_around(grid, c, r);
    }
  });
  return out;
}

std::vector<uint8_t> small_holes(const HeightGrid& grid, double max_area) {
  const size_t cells = grid.cols * grid.rows;
  std::vector<uint32_t> label(cells, 0);  // 0: not yet reached
  std::vector<uint8_t> region_small(1, 0);
  std::vector<size_t> stack;
  for (size_t i = 0; i < cells; ++i) {
    if (label[i] != 0 || grid.has(i)) continue;
    const auto region = static_cast<uint32_t>(region_small.size());
    const size_t size = flood_region(grid, i, region, label, stack);
    const double area = static_cast<double>(size) * grid.cell * grid.cell;
    region_small.push_back(area <= max_area ? 1 : 0);
  }
  std::vector<uint8_t> small(cells, 0);
  for (size_t i = 0; i < cells; ++i) small[i] = region_small[label[i]];
  return small;
}

void fill_small_holes(HeightGrid& grid, const std::vector<uint8_t>& small, int passes) {
  std::vector<size_t> waiting;
  for (size_t i = 0; i < small.size(); ++i) {
    if (small[i] != 0) waiting.push_back(i);
  }
  std::vector<std::pair<size_t, float>> filled;
  for (int pass = 0; pass < passes && !waiting.empty(); ++pass) {
    // The new heights are gathered before any is written, so that every cell of a pass sees
    // the grid as it stood when the pass began.
    filled.clear();
    size_t kept = 0;
    for (const size_t i : waiting) {
      const float h = mean_of_neighbours(grid, i);
      if (std::isnan(h)) {
        waiting[kept++] = i;
      } else {
        filled.emplace_back(i, h);
      }
    }
    if (filled.empty()) break;
    waiting.resize(kept);
    for (const auto& [i, h] : filled) grid.height[i] = h;
  }
}

}  // namespace ferlo::ground
