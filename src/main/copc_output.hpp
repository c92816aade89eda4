// The command line's road for outputs named like COPC files: the pass writes a pending LAZ
// file beside the destination, which is then indexed into the destination (span 128, 4 GB).
#pragma once

#include <string>

#include "base/result.hpp"
#include "copc/write_then_index.hpp"

namespace ferlo::cli {

using ferlo::OutputPass;
using ferlo::rewrite_pending_path;

// Runs the pass straight into `destination`, or, when the destination is named like a COPC
// file, into the pending file and then indexes it. An existing destination, or a pending file
// left by an earlier run, is refused before the pass starts.
Result<std::string> run_job_then_index(const std::string& destination, const OutputPass& pass);

// The refusals of that road that need nothing read, as it makes them: an existing
// destination and, for a COPC name, a pending file left by an earlier run. A handler with a
// long read before its pass makes them first.
Status check_job_destination(const std::string& destination);

// The settings and texts of that road: span 128, 4 GB, the pending path rewritten in a failed
// pass's error, and advice that names `ferlo index`.
WriteThenIndexOptions copc_road_options();

}  // namespace ferlo::cli
