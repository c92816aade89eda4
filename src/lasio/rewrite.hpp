// The batch pipeline of every pass that rewrites a point file record by record.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <string_view>

#include "base/progress.hpp"
#include "base/result.hpp"
#include "lasio/header.hpp"

namespace ferlo {

inline constexpr size_t kBatchRecords = 1'000'000;
inline constexpr size_t kChunkRecords = 16'384;

// The lowest and highest of values seen (+infinity and -infinity before the first).
struct ValueRange {
  double lowest = std::numeric_limits<double>::infinity();
  double highest = -std::numeric_limits<double>::infinity();

  void take(double v) {
    lowest = std::min(lowest, v);
    highest = std::max(highest, v);
  }
  void widen(const ValueRange& o) {
    lowest = std::min(lowest, o.lowest);
    highest = std::max(highest, o.highest);
  }
};

// Counters a chunk body returns; each pass gives its slots a meaning (the classify pass uses
// eleven). Besides the counts, a
// pass may follow one quantity per record (the N a height conversion applied): its lowest,
// highest and sum; and a pass that moves points the extent of the X and Y it wrote.
struct ChunkCounters {
  std::array<uint64_t, 12> n{};
  double lowest = std::numeric_limits<double>::infinity();
  double highest = -std::numeric_limits<double>::infinity();
  double sum = 0;
  ValueRange x, y;

  void take(double v) {
    lowest = std::min(lowest, v);
    highest = std::max(highest, v);
    sum += v;
  }
  ChunkCounters& operator+=(const ChunkCounters& o) {
    for (size_t i = 0; i < n.size(); ++i) n[i] += o.n[i];
    lowest = std::min(lowest, o.lowest);
    highest = std::max(highest, o.highest);
    sum += o.sum;
    x.widen(o.x);
    y.widen(o.y);
    return *this;
  }
};

// Called on a disjoint slice of whole records: (bytes, count, record length, transforms).
using ChunkBody = std::function<ChunkCounters(uint8_t* records, size_t count,
                                              uint16_t record_length, const TransformPair&)>;
// The pass's change to the copied header (may be empty).
using HeaderEdit = std::function<Status(LasHeader&)>;

struct RewriteOutcome {
  ChunkCounters totals;
  LasHeader input_header;
  LasHeader output_header;
  double seconds = 0;
};

Result<RewriteOutcome> rewrite_point_file(std::string_view input, std::string_view output,
                                          const HeaderEdit& edit, const ChunkBody& body,
                                          const ProgressCallback& progress);

// The input's header, for what a pass checks before rewrite_point_file writes anything: an
// existing output is refused first, as rewrite_point_file refuses it, then what opening the
// input refuses, then a header whose X or Y scale holds no position
// (check_scale_holds_positions).
Result<LasHeader> header_to_rewrite(std::string_view input, std::string_view output);

}  // namespace ferlo
