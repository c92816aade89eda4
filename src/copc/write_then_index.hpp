// The road of a pass whose output is named like a COPC file: the pass writes a pending LAZ
// file beside the destination, which is then indexed into the destination. Both programs take
// it; they differ in the allowance, the progress they show and what they tell the user.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/progress.hpp"
#include "base/result.hpp"
#include "copc/octree.hpp"

namespace ferlo {

// A pass bound to its input and parameters: writes the given output, returns its report.
using OutputPass = std::function<Result<std::string>(const std::string& output)>;

struct WriteThenIndexOptions {
  // The memory allowance in decimal gigabytes, asked for when indexing starts.
  std::function<double()> memory_gb;
  uint32_t span = 128;
  // Passed to the indexing, so progress and cancellation go on through it.
  ProgressCallback progress;
  // Whether a failed pass's error names the destination where it named the pending file.
  bool rewrite_pass_error = false;
  // How the user finishes an indexing ("the Index (COPC) tab"), and what they raise when the
  // memory allowance was too small ("the memory allowance"): the advice that ends the text of
  // a failed indexing whose result was moved into place.
  std::string index_where;
  std::string raise_allowance;
};

// That advice for a refusal: raising the allowance only where the allowance refused, how the
// file could be indexed where the file itself stands in the way, else indexing it again.
std::string copc_retry_advice(CopcRefusal refusal, const WriteThenIndexOptions& options);

// Writes the pass into the pending file, rewrites the pending path into the destination in its
// report, indexes the pending file into the destination and removes it. When indexing fails the
// pending file is moved to the destination as an ordinary LAZ file, never over a file that
// appeared there meanwhile; if it cannot be moved it stays under its pending name, and the
// error says where.
Result<std::string> write_pending_then_index(const std::string& destination, const OutputPass& pass,
                                             const WriteThenIndexOptions& options);

// Every occurrence of the pending path in `text` replaced by the destination.
std::string rewrite_pending_path(std::string text, std::string_view pending,
                                 std::string_view destination);

}  // namespace ferlo
