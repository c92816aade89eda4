// The report of a classify run: what the surface was, how the points were decided, and how
// long it took. It only formats what the run counted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "classify/params.hpp"
#include "csf/surface.hpp"

namespace ferlo {

// The per-point tallies of the output pass; each chunk keeps its own and they are added up.
struct ClassifyCounts {
  uint64_t ground = 0;
  uint64_t under_objects = 0;
  uint64_t not_ground = 0;
  uint64_t noise = 0;
  uint64_t building = 0;
  uint64_t low_vegetation = 0;
  uint64_t medium_vegetation = 0;
  uint64_t high_vegetation = 0;
  uint64_t left_alone = 0;
  uint64_t changed = 0;
  uint64_t kept_as_ground = 0;

  ClassifyCounts& operator+=(const ClassifyCounts& o);
  bool operator==(const ClassifyCounts&) const = default;
};

// Everything the report is made of.
struct ClassifyRun {
  std::string output;
  const ClassifyParams* params = nullptr;
  uint64_t cols = 0, rows = 0;  // the surface grid
  uint64_t filled_nodes = 0;    // its nodes that held a point
  uint64_t pits_lifted = 0;
  const ClothSurface* surface = nullptr;
  uint64_t points = 0;  // the input header's point count
  ClassifyCounts counts;
  double seconds = 0;
  bool input_was_copc = false;
  bool output_is_las = false;        // written uncompressed
  bool output_indexed_next = false;  // the pending file of a COPC output, indexed once written
  // The unit of the cloud's X and Y where its system says it is not the metre: the block,
  // cell and area sizes are applied in it.
  std::optional<std::string> unit;
};

// The report text, every line ending in a line break.
std::string print_classify_report(const ClassifyRun& run);

}  // namespace ferlo
