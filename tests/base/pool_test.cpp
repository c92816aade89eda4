// The pool runs as many workers at once as it was built with; tests rely on rebuilding it.
#include "base/pool.hpp"

#include <gtest/gtest.h>
#include <tbb/info.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "support/test_support.hpp"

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

// A thread of its own, holding a PoolThreadHold, is still running work on the pool when the
// process ends: the end waits for it, so the work finishes and the process ends cleanly. The
// test runs itself again as a child process that ends at once after starting the thread.
TEST(PoolThreadHold, TheProcessEndWaitsForTheThread) {
  if (std::getenv("FERLO_POOL_HOLD_CHILD") != nullptr) {
    rebuild_pool_for_tests(8);
    static std::atomic<bool> started{false};
    std::thread([hold = PoolThreadHold()]() mutable {
      const PoolThreadHold held = std::move(hold);
      started = true;
      std::atomic<uint64_t> sum{0};
      for (int round = 0; round < 20; ++round) {
        pool_for_each(64, [&](size_t i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          sum += i;
        });
      }
      std::printf("finished %llu\n", static_cast<unsigned long long>(sum.load()));
      std::fflush(stdout);
    }).detach();
    while (!started) std::this_thread::yield();
    std::exit(0);
  }
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  std::string out;
  const int status = test::run_command(
      std::string("FERLO_POOL_HOLD_CHILD=1 '") + self + "' --gtest_filter=PoolThreadHold.*", &out);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("finished 40320\n"), std::string::npos) << out;  // 20 x (0 + ... + 63)
}

TEST(Pool, ClaimedPiecesGiveEveryResultOnceInIndexOrder) {
  for (unsigned workers : {1u, 8u}) {
    SCOPED_TRACE(workers);
    rebuild_pool_for_tests(workers);
    std::atomic<int> calls{0};
    const std::vector<size_t> out = pool_map_ordered<size_t>(1000, [&](size_t i) {
      calls.fetch_add(1);
      return i * 3;
    });
    ASSERT_EQ(out.size(), 1000u);
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], i * 3);
    EXPECT_EQ(calls.load(), 1000);
    EXPECT_TRUE(pool_map_ordered<int>(0, [](size_t) { return 1; }).empty());
  }
}

// A caller of the claimed map runs its pieces itself when every worker and the arena's caller
// slot are held by another thread's loop: it never waits for them to come free.
TEST(Pool, ClaimedPiecesFinishWhileThePoolIsHeldByAnotherThread) {
  rebuild_pool_for_tests(4);
  std::mutex m;
  std::condition_variable cv;
  size_t blocked = 0;
  bool open = false;
  std::thread job([&] {
    pool_for_each(5, [&](size_t) {
      std::unique_lock<std::mutex> lock(m);
      ++blocked;
      cv.notify_all();
      // Released by the test; the guard only keeps a failing pool from hanging the test.
      cv.wait_for(lock, std::chrono::minutes(1), [&] { return open; });
      --blocked;
    });
  });
  {
    std::unique_lock<std::mutex> lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::minutes(1), [&] { return blocked == 5; }));
  }
  const std::vector<size_t> out = pool_map_ordered<size_t>(20, [](size_t i) { return i + 1; });
  bool still_held = false;
  {
    std::lock_guard<std::mutex> lock(m);
    still_held = blocked == 5;
    open = true;
  }
  cv.notify_all();
  job.join();
  EXPECT_TRUE(still_held) << "the claimed map waited for the other thread's loop";
  ASSERT_EQ(out.size(), 20u);
  for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], i + 1);
  rebuild_pool_for_tests(0);
}

}  // namespace
}  // namespace ferlo
