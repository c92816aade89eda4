// Adds one constant to every height of a point cloud.
#pragma once

#include <string>
#include <string_view>

#include "base/progress.hpp"
#include "base/result.hpp"
#include "lasio/rewrite.hpp"

namespace ferlo {

// Slots of the level shift's ChunkCounters.
enum LevelShiftCounter : size_t { kShifted = 0, kOutOfRange = 1 };

// `shift` in the unit of the heights.
ChunkCounters level_shift_chunk(uint8_t* records, size_t count, uint16_t record_length,
                                const TransformPair& transforms, double shift);

// Returns the report text, or the error text. The shift is in metres, applied in the unit the
// file's own system gives its heights (read_height_unit), which the report then names. A
// shift that is not finite is refused before any file is touched.
Result<std::string> level_shift_file(std::string_view input, std::string_view output, double shift,
                                     const ProgressCallback& progress = {});

}  // namespace ferlo
