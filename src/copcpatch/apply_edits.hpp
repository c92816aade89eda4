// Apply-edits: an edited copy of a COPC file. The nodes an edit list names are decoded,
// edited and encoded again; every other node's chunk is copied byte for byte. A deleted
// point is withheld, not removed, so node counts, bounds and return counts stay as they
// were; only the chunk offsets, the chunk table, the hierarchy, the info record's root page
// and the header's EVLR fields change.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.hpp"
#include "base/progress.hpp"
#include "base/result.hpp"
#include "copc/hierarchy.hpp"
#include "edits/edits.hpp"
#include "laz/laz.hpp"

namespace ferlo {

// The input is read, patched and written in groups of back-to-back chunks of at most this
// many bytes (a larger chunk is a group of its own), so that about one group is in memory.
inline constexpr uint64_t kPatchGroupBytes = uint64_t{1} << 28;

// Everything the checks gather before the output is written, with the output created.
struct CopcPatchJob {
  std::string input;
  std::string output;
  std::unique_ptr<InFile> in;
  std::unique_ptr<OutFile> out;
  std::vector<uint8_t> header;     // the input's 375 header bytes, as stored
  std::vector<uint8_t> vlr_bytes;  // from byte 375 up to the point data, as stored
  std::vector<Entry> chunks;       // the nodes with points, by file offset
  CopcHierarchy hierarchy;
  laz::LaszipRecord laszip;
  std::vector<std::vector<uint8_t>> kept_evlrs;  // each EVLR's bytes, header and data
  const EditList* edits = nullptr;
  uint64_t group_bytes = kPatchGroupBytes;  // smaller in tests, to reach many groups
  std::chrono::steady_clock::time_point started;
};

struct CopcPatchOutcome {
  uint64_t output_size = 0;
  uint64_t rewritten_nodes = 0;
  uint64_t rewritten_points = 0;
};

// The checks, in order; creates the output new as their last step. Nothing is created when
// they fail.
Result<CopcPatchJob> prepare_copc_patch(std::string_view input, const EditList& edits,
                                        std::string_view output);

// Writes the output of a prepared job. With a callback, it is called after each group with
// (source chunk bytes handled, all source chunk bytes); false stops with "cancelled". The
// partial output is the caller's to remove on failure.
Result<CopcPatchOutcome> write_patched_copc(CopcPatchJob& job, const ProgressCallback& progress);

// Writes the edited copy of `input` at `output` and returns the report. A failure leaves no
// output behind.
Result<std::string> apply_edits(std::string_view input, const EditList& edits,
                                std::string_view output);

}  // namespace ferlo
