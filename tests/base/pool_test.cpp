// The pool runs as many workers at once as it was built with; tests rely on rebuilding it.
#include "base/pool.hpp"

#include <gtest/gtest.h>
#include <tbb/info.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace ferlo {
namespace {

// Runs `n` pool slices that each wait until all `n` have started: it returns only when n
// threads really ran at once. A guard releases them after a minute so that a pool with too
// few threads fails instead of hanging.
bool n_slices_ran_at_once(size_t n) {
  std::mutex m;
  std::condition_variable cv;
  size_t arrived = 0;
  bool all = true;
  pool_for_each(n, [&](size_t) {
    std::unique_lock<std::mutex> lock(m);
    ++arrived;
    cv.notify_all();
    if (!cv.wait_for(lock, std::chrono::minutes(1), [&] { return arrived >= n; })) all = false;
  });
  return all && arrived == n;
}

TEST(Pool, RebuildingGivesTheWorkerCountAskedFor) {
  for (unsigned workers : {1u, 8u, 3u, 8u, 1u}) {
    SCOPED_TRACE(workers);
    rebuild_pool_for_tests(workers);
    EXPECT_EQ(pool_workers(), workers);
    // init_pool after the pool is built changes nothing.
    init_pool(workers + 1);
    EXPECT_EQ(pool_workers(), workers);
    EXPECT_TRUE(n_slices_ran_at_once(workers));
    // Queued tasks run (inline with one worker) and are all done after wait().
    std::atomic<int> done{0};
    {
      PoolTasks tasks;
      for (int i = 0; i < 50; ++i) tasks.run([&done] { done.fetch_add(1); });
      tasks.wait();
      EXPECT_EQ(done.load(), 50);
    }
  }
  rebuild_pool_for_tests(kMaxPoolWorkers + 5);
  EXPECT_EQ(pool_workers(), kMaxPoolWorkers);
  rebuild_pool_for_tests(0);
  EXPECT_EQ(pool_workers(), static_cast<unsigned>(std::max(1, tbb::info::default_concurrency())));
}

TEST(Pool, OneWorkerRunsEverythingOnTheCallingThread) {
  rebuild_pool_for_tests(1);
  const std::thread::id me = std::this_thread::get_id();
  std::set<std::thread::id> seen;
  pool_for_each(100, [&](size_t) { seen.insert(std::this_thread::get_id()); });
  PoolTasks tasks;
  tasks.run([&] { seen.insert(std::this_thread::get_id()); });
  tasks.wait();
  EXPECT_EQ(seen, std::set<std::thread::id>{me});
}

}  // namespace
}  // namespace ferlo
