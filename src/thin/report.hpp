// The report of a thin run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "thin/index.hpp"
#include "thin/params.hpp"
#include "vertical/declared.hpp"

namespace ferlo::thin {

struct ThinCounters {
  uint64_t points_read = 0;      // every record of the main read
  uint64_t considered = 0;       // records of the selected classes (all without a filter)
  uint64_t kept = 0;             // considered records that survive
  uint64_t thinned_written = 0;  // thinned records written reclassified or withheld
  uint64_t others_copied = 0;    // records of other classes written unchanged
  uint64_t others_left_out = 0;  // records of other classes not written
  uint64_t written = 0;          // kept + thinned written + others copied
};

// The report text: the method and keep rule, the grouping, the class filter, the counts,
// the index size and the took line. `index` and `pick` are the structure the run used
// (one of them; null for the other). Distances and cells are in the cloud's own units, named
// by `units` where they are not metres. `measured` is the points' own extent where it, and not
// the header's bounds, sized the grid.
std::string print_thin_report(std::string_view output, const ThinParams& params,
                              const ThinIndex* index, const CellPick* pick,
                              const ThinCounters& counters, bool raised_to_14, double seconds,
                              const CoordinateUnits& units = {},
                              const std::optional<Bounds>& measured = std::nullopt);

}  // namespace ferlo::thin
