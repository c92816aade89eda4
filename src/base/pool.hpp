// The process-wide worker pool: one tbb::task_arena, sized once by the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace ferlo {

// The most workers the pool starts. Far more threads than processors only cost memory,
// and a count the system cannot start would end the process inside the thread library.
inline constexpr unsigned kMaxPoolWorkers = 1024;

// Builds the pool with `workers` threads (0: one per logical processor; more than
// kMaxPoolWorkers: that many). Only the first call (or the first use) sizes it; later
// calls are ignored.
void init_pool(unsigned workers);

// The pool's worker count, as the took line reports it.
unsigned pool_workers();

// For tests: replaces the pool with one of `workers` threads, once no PoolThreadHold is held.
// Nothing else may be running on the pool, and no other thread may use it meanwhile.
void rebuild_pool_for_tests(unsigned workers);

// Held by a thread of its own that runs work on the pool (a viewer's background build), from
// before the thread starts until its work is done: the process's end waits until no hold is
// held. The thread library behind the pool is torn down after the exit handlers, and a thread
// still inside a parallel loop then would crash the process as it ends. Making a hold also
// makes the pool, so that no such thread ever makes it while the process ends.
class PoolThreadHold {
 public:
  PoolThreadHold();
  ~PoolThreadHold();
  PoolThreadHold(PoolThreadHold&& other) noexcept;
  PoolThreadHold(const PoolThreadHold&) = delete;
  PoolThreadHold& operator=(const PoolThreadHold&) = delete;
  PoolThreadHold& operator=(PoolThreadHold&&) = delete;

 private:
  bool held_ = true;
};

// Runs body(i) for every i in [0, count) on the pool and waits for all of them.
void pool_for_each(size_t count, const std::function<void(size_t)>& body);

// Tasks that run on the pool while the caller goes on, until wait(). With one worker they
// run at once, inside run(). The destructor waits. A task must not throw.
class PoolTasks {
 public:
  PoolTasks();
  ~PoolTasks();
  PoolTasks(const PoolTasks&) = delete;
  PoolTasks& operator=(const PoolTasks&) = delete;
  void run(std::function<void()> task);
  void wait();

 private:
  struct Group;
  std::shared_ptr<Group> group_;
};

// Runs body(i) for every i in [0, count) and waits for all of them. The caller takes pieces
// itself while workers help as they come free, so it waits only for pieces already running,
// never behind other work queued on the pool (a job's, say): for callers that must answer soon
// whatever else the pool is doing, such as a click on the UI thread.
void pool_claim_each(size_t count, const std::function<void(size_t)>& body);

// pool_claim_each with one result per index, in index order.
template <class R, class F>
std::vector<R> pool_map_ordered(size_t count, F&& body) {
  std::vector<R> results(count);
  pool_claim_each(count, [&](size_t i) { results[i] = body(i); });
  return results;
}

// Runs body over [begin, end) slices of `total` items of at most `chunk` each, one call per
// slice, on the pool; returns each slice's result in slice order so that sums do not
// depend on the worker count.
template <class R, class F>
std::vector<R> pool_map_chunks(size_t total, size_t chunk, F&& body) {
  const size_t n = chunk == 0 ? 0 : (total + chunk - 1) / chunk;
  std::vector<R> results(n);
  pool_for_each(n, [&](size_t i) {
    const size_t begin = i * chunk;
    const size_t end = begin + chunk < total ? begin + chunk : total;
    results[i] = body(begin, end);
  });
  return results;
}

// Below this many items a banded loop runs on the calling thread: the bands would cost more
// than they save.
inline constexpr size_t kRowBandsSerialBelow = size_t{1} << 16;

// Runs offer(row, item) for every item of `items[0, count)` that falls in a row of a grid of
// `rows` rows: row_of(item, row) gives the row, or false when the item is outside. Workers
// own bands of rows and each reads every item, so no row is touched by two workers and each
// row sees its items in the order given: the result does not depend on the worker count.
template <class T, class RowOf, class Offer>
void offer_in_row_bands(const T* items, size_t count, uint64_t rows, RowOf row_of, Offer offer) {
  const unsigned workers = pool_workers();
  if (workers == 1 || count < kRowBandsSerialBelow || rows < 2) {
    for (size_t i = 0; i < count; ++i) {
      uint64_t r = 0;
      if (row_of(items[i], r)) offer(r, items[i]);
    }
    return;
  }
  const uint64_t bands = workers < rows ? workers : rows;
  pool_for_each(static_cast<size_t>(bands), [&](size_t b) {
    const uint64_t lo = rows * b / bands, hi = rows * (b + 1) / bands;
    for (size_t i = 0; i < count; ++i) {
      uint64_t r = 0;
      if (row_of(items[i], r) && r >= lo && r < hi) offer(r, items[i]);
    }
  });
}

}  // namespace ferlo
