#include "base/pool.hpp"

#include <tbb/blocked_range.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <memory>
#include <mutex>

namespace ferlo {
namespace {

std::once_flag g_once;
std::unique_ptr<tbb::task_arena> g_arena;
unsigned g_workers = 1;

void build(unsigned workers) {
  std::call_once(g_once, [workers] {
    unsigned n = workers;
    if (n == 0) n = static_cast<unsigned>(tbb::info::default_concurrency());
    if (n == 0) n = 1;
    g_workers = n;
    // One slot is the caller's own thread: a pool of one worker runs everything inline.
    g_arena = std::make_unique<tbb::task_arena>(static_cast<int>(n), 1);
  });
}

}  // namespace

void init_pool(unsigned workers) { build(workers); }

unsigned pool_workers() {
  build(0);
  return g_workers;
}

void pool_for_each(size_t count, const std::function<void(size_t)>& body) {
  build(0);
  if (count == 0) return;
  if (count == 1 || g_workers == 1) {
    for (size_t i = 0; i < count; ++i) body(i);
    return;
  }
  g_arena->execute([&] {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, count, 1),
                      [&](const tbb::blocked_range<size_t>& r) {
                        for (size_t i = r.begin(); i != r.end(); ++i) body(i);
                      });
  });
}

}  // namespace ferlo
