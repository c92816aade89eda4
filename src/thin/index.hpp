// The decision structures of the thin pass: for every point it considers, kept or thinned.
//
// ThinIndex decides on the fly in file order (keep first, and by order); CellPick is filled
// by a complete first read (keep central, lowest or highest) and only looked up afterwards.
// Every decision takes a raw record, whose X, Y and Z are its raw coordinates times the
// file's scale plus its offset.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/progress.hpp"
#include "base/result.hpp"
#include "lasio/header.hpp"
#include "thin/cell_table.hpp"
#include "thin/params.hpp"

namespace ferlo::thin {

// Failed: the by-density index passed its allowance (its error() says so).
enum class Verdict : uint8_t { Thinned, Kept, Failed };

// Estimates that the ceilings and the report use.
inline constexpr uint64_t kDensityBytesPerPoint = 24;
inline constexpr uint64_t kDensityBytesPerCell = 48;
inline constexpr uint64_t kPickBytesPerCell = 40;
// The largest occupancy map: 2^31 cells.
inline constexpr uint64_t kMaxOccupancyBytes = uint64_t{1} << 28;

// floor(v) as a signed 32-bit cell index, saturating; NaN gives 0.
int32_t cell_index_i32(double v);
// floor(v) as an unsigned 64-bit cell index: negative values and NaN give 0, too large
// values the largest.
uint64_t cell_index_u64(double v);

// `max_index_gb` decimal gigabytes as bytes, saturating.
uint64_t allowance_bytes(double max_index_gb);

// Kept points by plan cell, anchored at coordinate 0. Holds each kept point as its raw
// coordinates (the world values are recomputed exactly as they were), so a kept point costs
// no more than the estimate's 24 bytes.
class DensityIndex {
 public:
  DensityIndex(const ByDensity& m, const AxisTransforms& t, uint64_t allowance,
               double max_index_gb);
  Verdict decide(const uint8_t* record);
  uint64_t cells() const { return cells_.size(); }
  uint64_t kept() const { return kept_; }
  uint64_t estimate_bytes() const {
    return kept_ * kDensityBytesPerPoint + cells_.size() * kDensityBytesPerCell;
  }
  // The ceiling's message after a Failed verdict.
  std::string error() const;
  // Bytes the structure really holds.
  uint64_t bytes_held() const { return cells_.bytes() + points_.bytes(); }

 private:
  struct KeptPoint {
    int32_t x, y, z;
    uint64_t next;  // the point kept before it in the same cell, or kNone
  };
  static constexpr uint64_t kNone = PlanCellTable::kNone;
  void load_block(const PlanKey& centre);
  bool near_a_kept_point(uint64_t slot, double x, double y, double z);

  double distance_, dz_, distance2_;
  AxisTransforms t_;
  uint64_t allowance_;
  double max_index_gb_;
  uint64_t kept_ = 0;
  // Each cell's value is its last kept point.
  PlanCellTable cells_;
  BlockArena<KeptPoint> points_;
  // The slots of the 3 x 3 block of cells around the last point's cell, numbered
  // (dx + 1) * 3 + (dy + 1), so its own cell is 4. Valid until the table grows; only the
  // cell of the point being decided can be created, so the block stays true as it is,
  // and a step to a neighbouring cell looks up only the cells it has not seen.
  static constexpr int kOwn = 4;
  bool block_valid_ = false;
  uint64_t block_generation_ = 0;
  PlanKey block_centre_;
  uint64_t block_[9] = {};
};

// One bit per cell, all clear at the start.
struct OccupancyMap {
  std::vector<uint64_t> words;
  // True when the bit was clear; sets it.
  bool claim(uint64_t cell) {
    uint64_t& w = words[cell >> 6];
    const uint64_t bit = uint64_t{1} << (cell & 63);
    const bool clear = (w & bit) == 0;
    w |= bit;
    return clear;
  }
};

// A zeroed map of `cells` bits, or the refusal of a map over 2^28 bytes.
Result<OccupancyMap> check_occupancy_map_size(uint64_t cells);

// One point per cell of the grid's extent (the header's bounds, or the points' own where the
// header's would refuse the map); the first in file order survives. A point outside the
// extent (by more than a scale step) falls into the nearest cell of each axis and is noted:
// the extent was not the points', and the decisions since are not those of a grid over them.
class GridIndex2D {
 public:
  GridIndex2D(OccupancyMap map, double cell, uint64_t nx, uint64_t ny, const Bounds& extent,
              const AxisTransforms& t);
  Verdict decide(const uint8_t* record);
  uint64_t words() const { return map_.words.size(); }
  // Whether any point decided so far lay outside the extent by more than a scale step.
  bool outside() const { return outside_; }

 private:
  OccupancyMap map_;
  double cell_;
  uint64_t nx_, ny_;
  double min_x_, min_y_;
  Bounds reach_;  // the extent and a scale step more: a point beyond it is outside
  AxisTransforms t_;
  bool outside_ = false;
};

class GridIndex3D {
 public:
  GridIndex3D(OccupancyMap map, double cell, uint64_t nx, uint64_t ny, uint64_t nz,
              const Bounds& extent, const AxisTransforms& t);
  Verdict decide(const uint8_t* record);
  uint64_t words() const { return map_.words.size(); }
  bool outside() const { return outside_; }

 private:
  OccupancyMap map_;
  double cell_;
  uint64_t nx_, ny_, nz_;
  double min_x_, min_y_, min_z_;
  Bounds reach_;
  AxisTransforms t_;
  bool outside_ = false;
};

// Keeps the first considered point and every `every`-th after it.
struct OrderCounter {
  uint64_t every = 2;
  uint64_t count = 0;
  Verdict decide(const uint8_t*) { return count++ % every == 0 ? Verdict::Kept : Verdict::Thinned; }
};

using ThinIndex = std::variant<DensityIndex, GridIndex2D, GridIndex3D, OrderCounter>;

// The on-the-fly structure of a run with keep first or by order; only an occupancy map
// can be refused (for its size). A grid spans `extent` (the header's bounds unless given).
Result<ThinIndex> make_thin_index(const ThinParams& params, const LasHeader& header,
                                  uint64_t allowance);
Result<ThinIndex> make_thin_index(const ThinParams& params, const LasHeader& header,
                                  const Bounds& extent, uint64_t allowance);

// Whether the method thins by an occupancy map (a 2D or 3D grid), whose size its extent sets.
bool uses_occupancy_map(const ThinMethod& method);

// The extent of every point of the input, read once through a reader of its own; min above
// max on every axis for a file without points. `progress_total` is the total the progress
// callback is given.
Result<Bounds> measure_point_extent(std::string_view input, const ProgressCallback& progress,
                                    uint64_t progress_total);

// The cell sizes a method groups by: h in plan, v in height (infinite for a 2D grid).
struct CellSizes {
  double h = 0, v = 0;
};
CellSizes cell_sizes(const ThinMethod& method);

// The winner of every occupied cell under a keep rule, found by a complete first read.
class CellPick {
 public:
  CellPick(CellSizes sizes, Keep keep, uint64_t cells, std::vector<uint64_t> winners);
  // Points must come in file order, each with its position in the file.
  Verdict decide(const uint8_t*, uint64_t point_index) {
    while (next_ < winners_.size() && winners_[next_] < point_index) ++next_;
    if (next_ < winners_.size() && winners_[next_] == point_index) {
      ++next_;
      return Verdict::Kept;
    }
    return Verdict::Thinned;
  }
  uint64_t cells() const { return cells_; }
  CellSizes sizes() const { return sizes_; }
  Keep keep() const { return keep_; }
  // Bytes the table of cells held at the end of the first read (it is freed then).
  uint64_t table_bytes() const { return table_bytes_; }
  void set_table_bytes(uint64_t b) { table_bytes_ = b; }
  // The points' own extent, where the header's bounds were too far from the points to lay the
  // cells from and the cells were laid again from it.
  const std::optional<Bounds>& measured_extent() const { return measured_; }
  void set_measured_extent(const Bounds& b) { measured_ = b; }

 private:
  CellSizes sizes_;
  Keep keep_;
  uint64_t cells_;
  std::vector<uint64_t> winners_;  // the winners' point indices, ascending
  size_t next_ = 0;
  uint64_t table_bytes_ = 0;
  std::optional<Bounds> measured_;
};

// Reads the whole input once through a reader of its own. `progress_total` is the total
// the progress callback is given (the pass reads twice).
Result<CellPick> build_cell_pick(std::string_view input, const ThinParams& params,
                                 const LasHeader& header, uint64_t allowance,
                                 const ProgressCallback& progress, uint64_t progress_total);

}  // namespace ferlo::thin
