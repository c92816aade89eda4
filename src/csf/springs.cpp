#include "csf/springs.hpp"

#include <algorithm>
#include <limits>
#include <thread>

#include "base/pool.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace ferlo {

// What one spring step works on.
struct Springs {
  uint64_t cols, rows;
  double one_sided, shared;
  const int64_t* delta;
  double* position;
  const uint8_t* movable;
};

namespace {

// Below this many listed nodes a step runs on the calling thread: the rows are too few to
// keep several workers apart.
constexpr size_t kParallelEntries = size_t{1} << 16;
// Narrower rows keep too few workers apart, and their progress lines (64 bytes a row) would
// cost more than the nodes' own budget.
constexpr uint64_t kParallelCols = 64;
constexpr int64_t kRowDone = std::numeric_limits<int64_t>::max();
// Two nodes this many columns (or rows) apart or more share no spring neighbour.
constexpr int64_t kReach = 4;
// Rows a worker takes at a time, and entries of one row it runs before it turns to the next.
constexpr size_t kBlockRows = 8;
constexpr ptrdiff_t kVisit = 16;

// The springs of node i at (c, r), in stencil order. Only the springs of i write
// position[i], so it is kept in a register meanwhile.
template <bool kInterior>
inline void spring_node(const Springs& s, uint32_t i, uint64_t c, uint64_t r) {
  double* pos = s.position;
  auto exists = [&](int k) {
    if constexpr (kInterior) {
      return true;
    } else {
      const int64_t nc = static_cast<int64_t>(c) + kStencil[k].dc;
      const int64_t nr = static_cast<int64_t>(r) + kStencil[k].dr;
      return nc >= 0 && nr >= 0 && static_cast<uint64_t>(nc) < s.cols &&
             static_cast<uint64_t>(nr) < s.rows;
    }
  };
  if (s.movable[i]) {
    double pi = pos[i];
    for (int k = 0; k < 16; ++k) {
      if (!exists(k)) continue;
      const size_t j = static_cast<size_t>(static_cast<int64_t>(i) + s.delta[k]);
      const double d = pos[j] - pi;
      if (s.movable[j]) {
        const double e = d * s.shared;
        pi += e;
        pos[j] -= e;
      } else {
        pi += d * s.one_sided;
      }
    }
    pos[i] = pi;
  } else {
    const double pi = pos[i];
    for (int k = 0; k < 16; ++k) {
      if (!exists(k)) continue;
      const size_t j = static_cast<size_t>(static_cast<int64_t>(i) + s.delta[k]);
      if (s.movable[j]) pos[j] -= (pos[j] - pi) * s.one_sided;
    }
  }
}

inline void spring_at(const Springs& s, uint32_t i, uint64_t c, uint64_t r) {
  if (c >= 2 && c + 2 < s.cols && r >= 2 && r + 2 < s.rows) {
    spring_node<true>(s, i, c, r);
  } else {
    spring_node<false>(s, i, c, r);
  }
}

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#endif
}

}  // namespace

SpringSweep::SpringSweep(uint64_t cols, uint64_t rows, SpringFactors factors)
    : cols_(cols), rows_(rows), factors_(factors) {
  for (int k = 0; k < 16; ++k) {
    delta_[k] = kStencil[k].dr * static_cast<int64_t>(cols) + kStencil[k].dc;
  }
}

void SpringSweep::run(const std::vector<uint32_t>& springs, double* position,
                      const uint8_t* movable) {
  if (pool_workers() > 1 && springs.size() >= kParallelEntries && rows_ > 2 * kReach &&
      cols_ >= kParallelCols) {
    run_rows_in_order(springs, position, movable);
    return;
  }
  const Springs s{cols_, rows_, factors_.one_sided, factors_.shared, delta_, position, movable};
  uint64_t r = 0, row_start = 0;
  for (const uint32_t i : springs) {
    if (i >= row_start + cols_) {
      r = i / cols_;
      row_start = r * cols_;
    }
    spring_at(s, i, i - row_start, r);
  }
}

void SpringSweep::run_rows_in_order(const std::vector<uint32_t>& springs, double* position,
                                    const uint8_t* movable) {
  const size_t rows = static_cast<size_t>(rows_);
  if (!progress_) progress_ = std::make_unique<Progress[]>(rows);
  row_begin_.resize(rows + 1);
  auto at = springs.begin();
  for (size_t r = 0; r < rows; ++r) {
    at = std::lower_bound(at, springs.end(), static_cast<uint32_t>(r * cols_));
    row_begin_[r] = static_cast<size_t>(at - springs.begin());
  }
  row_begin_[rows] = springs.size();
  for (size_t r = 0; r < rows; ++r) {
    const bool empty = row_begin_[r] == row_begin_[r + 1];
    progress_[r].column.store(empty ? kRowDone : 0, std::memory_order_relaxed);
  }
  // Blocks of rows are claimed in ascending order, and a row waits only on rows above it,
  // each in its own block or in one claimed before, held by a worker that is running: the
  // lowest unfinished row never waits, so the sweep ends however few workers take part.
  std::atomic<size_t> next_block{0};
  const Springs s{cols_, rows_, factors_.one_sided, factors_.shared, delta_, position, movable};
  pool_for_each(pool_workers(), [&](size_t) {
    RowCursor block[kBlockRows];
    for (;;) {
      const size_t first = next_block.fetch_add(1, std::memory_order_relaxed) * kBlockRows;
      if (first >= rows) return;
      size_t count = 0;
      for (size_t r = first; r < std::min(rows, first + kBlockRows); ++r) {
        if (row_begin_[r] == row_begin_[r + 1]) continue;
        RowCursor& cur = block[count++];
        cur.at = springs.data() + row_begin_[r];
        cur.end = springs.data() + row_begin_[r + 1];
        cur.row = r;
        cur.safe = -1;
        for (size_t k = 0; k < kReach; ++k) cur.above[k] = r > k ? &progress_[r - k - 1] : nullptr;
        cur.own = &progress_[r];
      }
      run_block(s, block, count);
    }
  });
}

// Visits the rows of a block in turn, each as far as the rows above it allow (at most a
// slice of entries at a time), until all are done. Rows of one block pass their lines of
// the position array between them on one core; only the block's edges are shared.
void SpringSweep::run_block(const Springs& s, RowCursor* block, size_t count) const {
  size_t left = count;
  for (unsigned idle = 0; left > 0;) {
    bool moved = false;
    for (size_t b = 0; b < count; ++b) {
      RowCursor& cur = block[b];
      if (cur.at == cur.end) continue;
      const uint64_t row_start = cur.row * cols_;
      const uint32_t* const stop = cur.at + std::min<ptrdiff_t>(cur.end - cur.at, kVisit);
      const uint32_t* e = cur.at;
      for (; e != stop; ++e) {
        const auto col = static_cast<int64_t>(*e - row_start);
        if (col >= cur.safe) {
          int64_t lowest = kRowDone;
          for (const Progress* p : cur.above) {
            if (p) lowest = std::min(lowest, p->column.load(std::memory_order_acquire));
          }
          cur.safe = lowest == kRowDone ? kRowDone : lowest - kReach;
          if (col >= cur.safe) break;
        }
        spring_at(s, *e, *e - row_start, cur.row);
      }
      if (e == cur.at) continue;
      moved = true;
      cur.at = e;
      if (e == cur.end) --left;
      cur.own->column.store(e == cur.end ? kRowDone : static_cast<int64_t>(*e - row_start),
                            std::memory_order_release);
    }
    if (moved) {
      idle = 0;
    } else if (++idle < 256) {
      cpu_relax();
    } else {
      std::this_thread::yield();
    }
  }
}

}  // namespace ferlo
