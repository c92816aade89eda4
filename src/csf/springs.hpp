// The spring step of the cloth: for each node of the spring list in list order, its 16
// springs in stencil order, every update taking effect at once.
//
// One node's springs read and write only nodes within two rows and two columns of it, so
// two nodes more than four rows or four columns apart touch no node in common and may run
// in either order. The sweep hands rows to workers in ascending order; a worker starts a
// node only when every listed node of the four rows above it, up to four columns to its
// right, is done. Every pair of nodes that share a neighbour thus runs in list order, and
// the result is the sequential one, bit for bit, for any worker count.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "csf/csf.hpp"

namespace ferlo {

struct Springs;

class SpringSweep {
 public:
  SpringSweep(uint64_t cols, uint64_t rows, SpringFactors factors);

  // One spring step over `springs` (ascending node indices) on `position`.
  void run(const std::vector<uint32_t>& springs, double* position, const uint8_t* movable);

 private:
  void run_rows_in_order(const std::vector<uint32_t>& springs, double* position,
                         const uint8_t* movable);
  // How far the worker of a row has come: the column of its next unprocessed entry (done:
  // the largest value). One cache line each, so that workers of neighbouring rows do not
  // contend for one line.
  struct alignas(64) Progress {
    std::atomic<int64_t> column;
  };
  // A row of a worker's block: its entries still to run, and the progress it waits on.
  struct RowCursor {
    const uint32_t* at = nullptr;
    const uint32_t* end = nullptr;
    uint64_t row = 0;
    int64_t safe = -1;  // entries of a column below this may run now
    const Progress* above[4] = {};
    Progress* own = nullptr;
  };
  void run_block(const Springs& s, RowCursor* block, size_t count) const;

  uint64_t cols_, rows_;
  SpringFactors factors_;
  int64_t delta_[16];  // index offsets of the stencil
  // Per row of the step: where its entries start in the spring list, and its progress.
  std::vector<size_t> row_begin_;
  std::unique_ptr<Progress[]> progress_;
};

}  // namespace ferlo
