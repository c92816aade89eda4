// The coarse sample the ground surface is made from: how fine a grid the cloud calls for, which
// octree levels are read for it, and the parallel reading of their nodes.
#include <algorithm>
#include <cmath>

#include "base/files.hpp"
#include "base/pool.hpp"
#include "copcview/view_node.hpp"
#include "ground/ground.hpp"

namespace ferlo::ground {
namespace {

constexpr size_t kKeysPerTask = 4;
constexpr int kDeepestLevelRead = 5;

// The samples of keys[begin, end), read through one file handle of their own.
std::vector<GroundSample> collect_keys(const std::vector<VoxelKey>& keys, size_t begin, size_t end,
                                       const copcview::CopcSource& cloud) {
  std::vector<GroundSample> out;
  auto file = InFile::open(cloud.path);
  if (!file) return out;
  for (size_t i = begin; i < end; ++i) {
    auto node = copcview::decode_view_node(*file, cloud, keys[i]);
    if (!node) continue;
    const size_t n = std::min(node->positions.size(), node->infos.size());
    out.reserve(out.size() + n);
    for (size_t k = 0; k < n; ++k) {
      const auto& p = node->positions[k];
      out.push_back({p[0], p[1], p[2], static_cast<uint8_t>(node->infos[k] & 0xFF)});
    }
  }
  return out;
}

}  // namespace

double ground_base_cell(double half_size, double least) {
  const double c = 2 * half_size / 700;
  // Written so that a size giving no number also gives the least.
  return c > least ? c : least;
}

int ground_deepest_level(double root_spacing, double base_cell) {
  for (int level = 0; level < kDeepestLevelRead; ++level) {
    if (root_spacing / std::ldexp(1.0, level) <= base_cell / 2) return level;
  }
  return kDeepestLevelRead;
}

double ground_cell_size(double base_cell, double width, double depth, double least) {
  const double area_term = std::sqrt(width * depth / 1'500'000);
  const double cell = area_term > base_cell ? area_term : base_cell;
  return cell > least ? cell : least;
}

GroundSizes ground_sizes(const CloudUnits& units) {
  GroundSizes s;
  s.least_base_cell = metres_across(units, 2.0);
  s.least_cell = metres_across(units, 0.5);
  const double metre = metres_across(units, 1.0);
  s.largest_hole = 10'000 * metre * metre;
  s.fill_reach = metres_across(units, 150);
  // A cell of c horizontal units is c / metre metres wide; its twentieth goes down in the
  // heights' unit.
  s.lowering_per_cell = metres_up(units, 0.05 / metre);
  s.lowering = metres_up(units, 0.5);
  return s;
}

size_t ground_height_index(size_t n) {
  const size_t k = std::max<size_t>(n / 10, 2);
  return n == 0 ? 0 : std::min(k, n - 1);
}

std::vector<VoxelKey> ground_node_keys(const copcview::CopcSource& cloud, int level) {
  std::vector<VoxelKey> keys;
  for (const Entry& e : cloud.entries) {
    if (e.point_count > 0 && e.key.level <= level) keys.push_back(e.key);
  }
  return keys;
}

std::vector<std::vector<GroundSample>> ground_collect_points(const std::vector<VoxelKey>& keys,
                                                             const copcview::CopcSource& cloud) {
  return pool_map_chunks<std::vector<GroundSample>>(
      keys.size(), kKeysPerTask,
      [&](size_t begin, size_t end) { return collect_keys(keys, begin, end, cloud); });
}

}  // namespace ferlo::ground
