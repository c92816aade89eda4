// From the samples to the mesh, and the ground thread's one answer.
#include <algorithm>
#include <cmath>
#include <limits>

#include "ground/grid.hpp"

namespace ferlo::ground {
namespace {

constexpr uint32_t kNoVertex = std::numeric_limits<uint32_t>::max();

// With a ground classification holes are filled up to about `reach` (150 m) in from their
// edge; without one the heights are less sure, so filling only closes the smallest gaps.
int fill_passes(double cell, double reach, bool classified) {
  if (!classified) return 2;
  return std::max(static_cast<int>(std::ceil(reach / cell)), 2);
}

// A vertex at every cell centre with a height, row by row, lowered by 0.05 cell + 0.5 m; the
// products are taken in f64 and rounded to f32 before they are added to the f32 corner.
std::vector<uint32_t> add_vertices(const HeightGrid& g, const GroundSizes& sizes,
                                   GroundMesh& mesh) {
  std::vector<uint32_t> vertex(g.cols * g.rows, kNoVertex);
  const auto lowering = static_cast<float>(sizes.lowering_per_cell * g.cell + sizes.lowering);
  for (size_t r = 0; r < g.rows; ++r) {
    const auto y = static_cast<float>((static_cast<double>(r) + 0.5) * g.cell) + g.min_y;
    for (size_t c = 0; c < g.cols; ++c) {
      const size_t i = r * g.cols + c;
      if (!g.has(i)) continue;
      vertex[i] = static_cast<uint32_t>(mesh.vertices.size());
      const auto x = static_cast<float>((static_cast<double>(c) + 0.5) * g.cell) + g.min_x;
      mesh.vertices.push_back({x, y, g.height[i] - lowering, kGroundColour});
    }
  }
  return vertex;
}

// Two triangles for every square of four cells that all have vertices.
void add_triangles(const HeightGrid& g, const std::vector<uint32_t>& vertex, GroundMesh& mesh) {
  for (size_t r = 0; r + 1 < g.rows; ++r) {
    for (size_t c = 0; c + 1 < g.cols; ++c) {
      const size_t i = r * g.cols + c;
      const uint32_t a = vertex[i], b = vertex[i + 1];
      const uint32_t cc = vertex[i + g.cols], d = vertex[i + g.cols + 1];
      if (a == kNoVertex || b == kNoVertex || cc == kNoVertex || d == kNoVertex) continue;
      mesh.indices.insert(mesh.indices.end(), {a, b, cc, b, d, cc});
    }
  }
}

}  // namespace

std::optional<GroundMesh> ground_mesh_from_samples(const std::vector<GroundSample>& samples,
                                                   double base_cell, const GroundSizes& sizes) {
  if (samples.size() < 3) return std::nullopt;
  const GridPlan plan = plan_grid(samples, base_cell, sizes.least_cell);
  // A single row or column has no square of four cells.
  if (plan.cols < 2 || plan.rows < 2) return std::nullopt;
  const bool classified = counts_as_classified(samples);
  HeightGrid grid = smooth_heights(bin_heights(samples, plan, classified));
  const std::vector<uint8_t> small = small_holes(grid, sizes.largest_hole);
  fill_small_holes(grid, small, fill_passes(grid.cell, sizes.fill_reach, classified));

  GroundMesh mesh;
  mesh.cell = grid.cell;
  const std::vector<uint32_t> vertex = add_vertices(grid, sizes, mesh);
  add_triangles(grid, vertex, mesh);
  if (mesh.indices.empty()) return std::nullopt;
  return mesh;
}

std::optional<GroundMesh> ground_surface_of(const copcview::CopcSource& cloud) {
  // The sizes are meant in metres: a cloud in feet gets the cells of its copy in metres.
  const GroundSizes sizes = ground_sizes(cloud.units);
  const double base_cell = ground_base_cell(cloud.half_size, sizes.least_base_cell);
  const int level = ground_deepest_level(cloud.spacing, base_cell);
  std::vector<std::vector<GroundSample>> parts =
      ground_collect_points(ground_node_keys(cloud, level), cloud);
  size_t total = 0;
  for (const auto& p : parts) total += p.size();
  std::vector<GroundSample> samples;
  samples.reserve(total);
  for (auto& p : parts) {
    samples.insert(samples.end(), p.begin(), p.end());
    std::vector<GroundSample>().swap(p);
  }
  return ground_mesh_from_samples(samples, base_cell, sizes);
}

void build_ground_surface(const Sender<std::optional<GroundMesh>>& sender,
                          const copcview::CopcSource& cloud) {
  sender.send(ground_surface_of(cloud));
}

}  // namespace ferlo::ground
