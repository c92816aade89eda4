// The viewer's ground surface: a triangle mesh of the terrain made from a coarse sample of the
// open cloud, one robust low height per cell of a regular grid, smoothed, with small holes
// filled, and its vertices lowered a little below the ground so that the points on the ground
// stay in front of it. The mesh is built on a worker thread and sent to the viewer once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/channel.hpp"
#include "copc/hierarchy.hpp"
#include "copcview/copc_source.hpp"

namespace ferlo::ground {

// One decoded point of the sample: view coordinates (the cloud's units from its centre) and the
// class stored in the file (edits are not applied; withheld points count).
struct GroundSample {
  float x = 0, y = 0, z = 0;
  uint8_t class_ = 0;
};

// Opaque black: the surface hides what lies under it instead of letting the sky show through.
inline constexpr uint32_t kGroundColour = 0xff000000;

struct GroundVertex {
  float x = 0, y = 0, z = 0;  // view coordinates
  uint32_t colour = kGroundColour;
};
static_assert(sizeof(GroundVertex) == 16);

struct GroundMesh {
  std::vector<GroundVertex> vertices;
  std::vector<uint32_t> indices;  // three per triangle
  double cell = 0;                // in the cloud's horizontal unit
};

// The fixed sizes the surface is made with, meant in metres whatever the cloud is in, and put
// into its units (across and up), so that a cloud in feet gets the surface of its copy in
// metres: the least base cell (2 m), the least cell (0.5 m), the largest hole filled (10,000
// square metres), how far filling reaches into a hole (150 m) and how far the vertices sit
// below the ground (0.05 cell + 0.5 m). The defaults are a cloud's in metres.
struct GroundSizes {
  double least_base_cell = 2.0;
  double least_cell = 0.5;
  double largest_hole = 10'000;  // square horizontal units
  double fill_reach = 150;
  double lowering_per_cell = 0.05;  // heights' units per horizontal unit of the cell
  double lowering = 0.5;            // heights' units
};
GroundSizes ground_sizes(const CloudUnits& units);

// The finest cell the cloud's size calls for: 1/700 of the octree cube's edge, 2 m (`least`)
// at least.
double ground_base_cell(double half_size, double least = 2.0);

// The deepest octree level whose spacing is at most half the base cell, 5 when none of levels
// 0 to 4 is that fine.
int ground_deepest_level(double root_spacing, double base_cell);

// The cell for a footprint of width x depth: the base cell, or wider so that the grid keeps to
// about 1,500,000 cells; never below 0.5 m (`least`).
double ground_cell_size(double base_cell, double width, double depth, double least = 0.5);

// The k of "the k-th lowest height" of a cell holding n >= 3 heights: a tenth of them, at least
// index 2, at most the last.
size_t ground_height_index(size_t n);

// The nodes the sample is read from: hierarchy order, holding points, no deeper than `level`.
std::vector<VoxelKey> ground_node_keys(const copcview::CopcSource& cloud, int level);

// Reads the nodes on the process-wide pool, four keys to a task, each task with its own file
// handle: one list of samples per four keys, in key order. A file that cannot be opened or a
// node that cannot be decoded gives no samples, without a word.
std::vector<std::vector<GroundSample>> ground_collect_points(const std::vector<VoxelKey>& keys,
                                                             const copcview::CopcSource& cloud);

// The mesh of the samples with cells of at least `base_cell`; none when fewer than 3 samples, a
// single row or column of cells, or no complete square of four cells leave a triangle.
std::optional<GroundMesh> ground_mesh_from_samples(const std::vector<GroundSample>& samples,
                                                   double base_cell, const GroundSizes& sizes = {});

// The whole road from the open cloud to its mesh, or none.
std::optional<GroundMesh> ground_surface_of(const copcview::CopcSource& cloud);

// The ground thread's work: builds the surface and sends the one answer. A send after the
// viewer dropped its receiver (another cloud was opened) is dropped silently.
void build_ground_surface(const Sender<std::optional<GroundMesh>>& sender,
                          const copcview::CopcSource& cloud);

}  // namespace ferlo::ground
