// Indexing a LAS or LAZ file as COPC: the checks, the two stages and the report; and the
// path rules of the command line's write-then-index road.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/progress.hpp"
#include "base/result.hpp"
#include "copc/octree.hpp"
#include "copc/writer.hpp"

namespace ferlo {

struct CopcIndexParams {
  double max_memory_gb = 4.0;  // decimal gigabytes
  uint32_t span = 128;         // voxels per node edge: a power of two from 8 to 256
};

// Checks the request, builds the octree, writes the file and returns the report. A failed
// run removes the output when this run created it.
Result<std::string> index_to_copc(std::string_view input, std::string_view output,
                                  const CopcIndexParams& params,
                                  const ProgressCallback& progress = {});

// The same, saying in `refusal` why a failed run failed.
Result<std::string> index_to_copc(std::string_view input, std::string_view output,
                                  const CopcIndexParams& params, const ProgressCallback& progress,
                                  CopcRefusal& refusal);

// The report of a finished run.
std::string copc_index_report(std::string_view input, std::string_view output,
                              const CopcOctree& tree, const CopcWriteStats& written,
                              double max_memory_gb, double seconds);

// True when the file name, ASCII lower-cased, ends in ".laz" and contains "copc".
bool is_copc_output_path(std::string_view path);

// The name a result is written under before it is indexed: "<name less .laz>.pending-index.laz".
std::string pending_output_path(std::string_view path);

// True for a name pending_output_path gives: a result that is indexed next.
bool is_pending_output_path(std::string_view path);

// "{:.1} KB", "{:.1} MB" or "{:.2} GB" (units of 1024).
std::string copc_size_text(uint64_t bytes);

}  // namespace ferlo
