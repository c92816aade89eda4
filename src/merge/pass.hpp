// Merging several point clouds into one file, second half: the pass. Every input point is
// re-expressed in the plan's scale and offset ("re-tagging") and written, inputs in order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/progress.hpp"
#include "base/result.hpp"
#include "lasio/batch.hpp"
#include "merge/plan.hpp"

namespace ferlo {

// Writes the plan's inputs into `output` (LAZ when its extension is "laz") and returns the
// report. With a callback, it is called after every batch with (points written, the plan's
// total); returning false stops the run with "cancelled". A failed run leaves no output.
Result<std::string> merge_files(const MergePlan& plan, std::string_view output,
                                const ProgressCallback& progress = {});

// Re-expresses X, Y and Z of every record of the batch from the pair's input transforms in
// its output transforms, in parallel chunks; a coordinate that does not fit 32 bits is left as
// it was. Returns the number of records with at least one such coordinate.
uint64_t retag_chunks_parallel(RawPointBatch& batch, const TransformPair& transforms);

// Fills `out` with the first `record_length` bytes of every record of `in` (the records
// without their extra bytes), in parallel chunks; `out` takes the batch's other fields.
void copy_records_to_layout_parallel(const RawPointBatch& in, RawPointBatch& out,
                                     uint16_t record_length);

std::string print_merge_report(const MergePlan& plan, std::string_view output,
                               uint64_t points_written, double seconds);

}  // namespace ferlo
