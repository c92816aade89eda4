// The thin pass: reads a LAS/LAZ cloud in batches, decides for every point of the selected
// classes whether it survives, and writes a new LAS/LAZ file or E,N,Z text.
#pragma once

#include <string>
#include <string_view>

#include "base/progress.hpp"
#include "base/result.hpp"
#include "thin/params.hpp"

namespace ferlo::thin {

// Runs a request that check_thin_request has passed; returns the report, or the error
// text. The decisions are made on the calling thread in file order; decoding, encoding and
// text formatting use the pool. A failure after the output was created removes it (and
// only what this call created).
Result<std::string> thin_file(std::string_view input, std::string_view output,
                              const ThinParams& params, const ProgressCallback& progress = {});

}  // namespace ferlo::thin
