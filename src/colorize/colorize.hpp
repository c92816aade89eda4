// Colours a point cloud from an orthomosaic in the same coordinate system: every point the
// imagery covers takes the colour of the pixel under it; nothing else changes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/progress.hpp"
#include "base/result.hpp"
#include "lasio/rewrite.hpp"
#include "ortho/ortho.hpp"

namespace ferlo {

// Slots of the pass's ChunkCounters.
enum ColorizeCounter : size_t { kColoured = 0, kNoImagery = 1, kOutsideImage = 2 };

// The chunk body: each record's X and Y (input transforms) looked up in the image; a colour
// is written as three 16-bit values (the 8-bit sample times 256) at `colour_offset`; a point
// outside the image or over a blank pixel keeps its colour.
ChunkCounters colorize_chunk(uint8_t* records, size_t count, uint16_t record_length,
                             const TransformPair& transforms, const OrthoImage& image,
                             int colour_offset);

// The refusals that need only the input's header, as colorize_file makes them first: an
// input that does not open, a point format without colour fields. A caller with an
// orthomosaic still to decode makes them before it, so that a cloud that cannot take a colour
// is refused before the image is read.
Status check_colour_input(std::string_view input);

// Returns the report text, or the error text; the output exists only after success.
Result<std::string> colorize_file(std::string_view input, std::string_view output,
                                  const OrthoImage& image, const ProgressCallback& progress = {});

}  // namespace ferlo
