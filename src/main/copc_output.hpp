// The write-then-index road of outputs named like COPC files: the pass writes a pending
// LAZ file beside the destination, which is then indexed into the destination.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace ferlo::cli {

// A pass bound to its input and parameters: writes the given output, returns its report.
using OutputPass = std::function<Result<std::string>(const std::string& output)>;

// Runs the pass straight into `destination`, or, when the destination is named like a COPC
// file, into the pending file and then indexes it (span 128, 4 GB).
Result<std::string> run_job_then_index(const std::string& destination, const OutputPass& pass);

// Every occurrence of the pending path in `text` replaced by the destination.
std::string rewrite_pending_path(std::string text, std::string_view pending,
                                 std::string_view destination);

}  // namespace ferlo::cli
