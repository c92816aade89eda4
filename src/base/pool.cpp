#include "base/pool.hpp"

#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>

namespace ferlo {
namespace {

std::mutex g_build;
std::atomic<bool> g_built{false};
std::unique_ptr<tbb::global_control> g_limit;
std::unique_ptr<tbb::task_arena> g_arena;
unsigned g_workers = 1;

// Called with g_build held.
void make(unsigned workers) {
  unsigned n = workers;
  if (n == 0) n = static_cast<unsigned>(std::max(1, tbb::info::default_concurrency()));
  n = std::min(n, kMaxPoolWorkers);
  // Destroyed in this order, so the old arena's workers are released first.
  g_arena.reset();
  g_limit.reset();
  g_workers = n;
  // The n workers take up queued tasks; the caller joins them for its own parallel loops
  // and while it waits for tasks. TBB's default cap (one thread fewer than the
  // processors) would otherwise refuse the last worker with a warning.
  g_limit = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism,
                                                  static_cast<size_t>(n) + 1);
  // One slot more than the workers, kept for the calling thread: its own parallel loops
  // and waits start at once instead of waiting for a worker to come free.
  g_arena = std::make_unique<tbb::task_arena>(static_cast<int>(n) + 1, 1);
  g_built.store(true, std::memory_order_release);
}

// The holds held, and the wait for them. Made on first use and never destroyed: a thread may
// give up its hold while the process is ending.
struct Holds {
  std::mutex m;
  std::condition_variable none;
  size_t count = 0;
};

Holds& holds() {
  static Holds* const h = new Holds;
  return *h;
}

void wait_for_holds() {
  Holds& h = holds();
  std::unique_lock<std::mutex> lock(h.m);
  h.none.wait(lock, [&] { return h.count == 0; });
}

std::once_flag g_wait_at_exit;

void build(unsigned workers) {
  if (g_built.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> lock(g_build);
  if (!g_built.load(std::memory_order_relaxed)) make(workers);
}

}  // namespace

void init_pool(unsigned workers) { build(workers); }

unsigned pool_workers() {
  build(0);
  return g_workers;
}

void rebuild_pool_for_tests(unsigned workers) {
  wait_for_holds();
  std::lock_guard<std::mutex> lock(g_build);
  make(workers);
}

PoolThreadHold::PoolThreadHold() {
  build(0);
  // Registered while the program runs, after every static object was made: the handler runs
  // before their destructors and before the libraries' own teardown.
  std::call_once(g_wait_at_exit, [] { std::atexit(wait_for_holds); });
  Holds& h = holds();
  std::lock_guard<std::mutex> lock(h.m);
  ++h.count;
}

PoolThreadHold::PoolThreadHold(PoolThreadHold&& other) noexcept
    : held_(std::exchange(other.held_, false)) {}

PoolThreadHold::~PoolThreadHold() {
  if (!held_) return;
  Holds& h = holds();
  std::lock_guard<std::mutex> lock(h.m);
  if (--h.count == 0) h.none.notify_all();
}

void pool_for_each(size_t count, const std::function<void(size_t)>& body) {
  build(0);
  if (count == 0) return;
  if (count == 1 || g_workers == 1) {
    for (size_t i = 0; i < count; ++i) body(i);
    return;
  }
  // Isolated: while it waits for its own slices, the caller takes no queued task of a
  // PoolTasks group, which would hold up the batch it is working on.
  g_arena->execute([&] {
    tbb::this_task_arena::isolate([&] {
      tbb::parallel_for(tbb::blocked_range<size_t>(0, count, 1),
                        [&](const tbb::blocked_range<size_t>& r) {
                          for (size_t i = r.begin(); i != r.end(); ++i) body(i);
                        });
    });
  });
}

// The pieces of one pool_claim_each: whoever takes the next index runs it. A helper that starts
// after every index was taken finds none and ends without touching the body, which may be gone
// by then; the state itself lives as long as the last helper holding it.
namespace {
struct ClaimState {
  size_t count = 0;
  const std::function<void(size_t)>* body = nullptr;
  std::atomic<size_t> next{0};
  std::atomic<size_t> done{0};
  std::mutex lock;
  std::condition_variable finished;

  void run_pieces() {
    for (size_t i = next.fetch_add(1, std::memory_order_relaxed); i < count;
         i = next.fetch_add(1, std::memory_order_relaxed)) {
      (*body)(i);
      if (done.fetch_add(1, std::memory_order_acq_rel) + 1 == count) {
        std::lock_guard<std::mutex> g(lock);
        finished.notify_all();
      }
    }
  }
};
}  // namespace

void pool_claim_each(size_t count, const std::function<void(size_t)>& body) {
  build(0);
  if (count == 0) return;
  if (count == 1 || g_workers == 1) {
    for (size_t i = 0; i < count; ++i) body(i);
    return;
  }
  auto state = std::make_shared<ClaimState>();
  state->count = count;
  state->body = &body;
  const size_t helpers = std::min<size_t>(count - 1, g_workers);
  for (size_t k = 0; k < helpers; ++k) g_arena->enqueue([state] { state->run_pieces(); });
  state->run_pieces();
  std::unique_lock<std::mutex> g(state->lock);
  state->finished.wait(g, [&] { return state->done.load(std::memory_order_acquire) == count; });
}

// Tasks are queued on the arena itself, not spawned from the caller's slot, so that the
// workers take them up while the caller is outside the arena (reading the next batch). A
// caller that waits does so inside the arena, in its own slot, and runs queued tasks
// meanwhile instead of sleeping.
struct PoolTasks::Group {
  tbb::task_group tasks;
};

PoolTasks::PoolTasks() : group_(std::make_shared<Group>()) {}
PoolTasks::~PoolTasks() { wait(); }

void PoolTasks::run(std::function<void()> task) {
  build(0);
  if (g_workers == 1) {
    task();
    return;
  }
  g_arena->enqueue(group_->tasks.defer(std::move(task)));
}

void PoolTasks::wait() {
  if (g_workers == 1) return;
  g_arena->execute([&] { group_->tasks.wait(); });
}

}  // namespace ferlo
