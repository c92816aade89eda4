// Writing the COPC file once the octree is known: header and VLRs, one LAZ chunk per node
// (gathered in as many passes over the input as the memory budget needs), the chunk table,
// the hierarchy, the copied EVLRs, the info record and the final header.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/progress.hpp"
#include "base/result.hpp"
#include "base/version.hpp"
#include "copc/octree.hpp"

namespace ferlo {

// The program's version, as the output's generating software names it ("ferlo 0.1.0").

struct CopcWriteStats {
  struct Pass {
    double read_seconds = 0;
    double route_seconds = 0;
    double compress_seconds = 0;
  };
  std::vector<Pass> passes;
  double close_seconds = 0;
  uint64_t points_written = 0;
  uint64_t chunks = 0;
  uint64_t largest_node = 0;
  uint64_t file_size = 0;
  uint64_t hierarchy_bytes = 0;
};

// Creates `output` new and writes it. On failure the partial file stays on disk;
// `created` says whether this call made it, so the caller removes only its own file.
Result<CopcWriteStats> write_copc_output(std::string_view input, std::string_view output,
                                         const CopcOctree& tree, const ProgressCallback& progress,
                                         bool& created);

// The progress scale of the write passes (points of the header times passes), saturating.
struct WriteProgress {
  uint64_t points = 0;  // the header's point count
  uint64_t total = 0;
  static WriteProgress for_run(uint64_t points, size_t groups, uint64_t estimated_passes);
  uint64_t after_read(size_t pass, uint64_t read_in_pass) const;
  uint64_t after_compress(size_t pass, uint64_t bytes_done, uint64_t bytes_in_pass) const;
};

}  // namespace ferlo
