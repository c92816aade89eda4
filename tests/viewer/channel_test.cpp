// The channels between the viewer and its worker threads, and the holder's one borrow.
#include "base/channel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "viewer/holder.hpp"

namespace ferlo::viewer {
namespace {

TEST(Channel, TryReceiveGivesAValueEmptyOrDisconnected) {
  auto [tx, rx] = make_channel<int>();
  EXPECT_TRUE(std::holds_alternative<Empty>(rx.try_receive()));
  ASSERT_TRUE(tx.send(7));
  Sender<int> copy = tx;
  ASSERT_TRUE(copy.send(8));
  tx.reset();
  // One sender is left: values first, then empty.
  EXPECT_EQ(std::get<int>(rx.try_receive()), 7);
  EXPECT_EQ(std::get<int>(rx.try_receive()), 8);
  EXPECT_TRUE(std::holds_alternative<Empty>(rx.try_receive()));
  ASSERT_TRUE(copy.send(9));
  copy.reset();
  // A value queued before the last sender went is still received.
  EXPECT_EQ(std::get<int>(rx.try_receive()), 9);
  EXPECT_TRUE(std::holds_alternative<Disconnected>(rx.try_receive()));
  EXPECT_FALSE(rx.receive());
}

TEST(Channel, ASendFailsOnceTheReceiverIsGone) {
  auto [tx, rx] = make_channel<std::vector<int>>();
  EXPECT_TRUE(tx.send({1, 2}));
  rx.reset();
  EXPECT_FALSE(tx.send({3}));
  Receiver<std::vector<int>> moved;
  {
    auto [tx2, rx2] = make_channel<std::vector<int>>();
    moved = std::move(rx2);
    EXPECT_TRUE(tx2.send({4}));
  }
  // The receiver moved out keeps the channel; the emptied one sees nothing.
  EXPECT_EQ(std::get<std::vector<int>>(moved.try_receive()), std::vector<int>{4});
  EXPECT_TRUE(std::holds_alternative<Disconnected>(moved.try_receive()));
  Sender<int> never;
  EXPECT_FALSE(never.send(1));
}

// Eight producers and one blocking receiver: every value arrives once, and the receive after
// the last one reports the disconnection instead of waiting for ever.
TEST(Channel, ABlockingReceiveEndsWhenEverySenderIsGone) {
  constexpr int kThreads = 8, kEach = 5000;
  auto [tx, rx] = make_channel<int>();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, s = tx]() {
      for (int i = 0; i < kEach; ++i) s.send(t * kEach + i);
    });
  }
  tx.reset();
  std::vector<int> got;
  while (auto v = rx.receive()) got.push_back(*v);
  for (auto& t : threads) t.join();
  ASSERT_EQ(got.size(), static_cast<size_t>(kThreads * kEach));
  std::sort(got.begin(), got.end());
  for (int i = 0; i < kThreads * kEach; ++i) ASSERT_EQ(got[static_cast<size_t>(i)], i);
}

TEST(ViewerHolder, OneBorrowAtATime) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ViewerHolder holder(3);
  {
    auto b = holder.borrow();
    EXPECT_TRUE(holder.borrowed());
    EXPECT_EQ(b->loader_threads, 3u);
    EXPECT_EQ(b->class_mask, 0xffffffffu);
    EXPECT_FALSE(b->viewer);
    EXPECT_FALSE(b->pending_cloud);
    EXPECT_EQ(b->target_index, 0);
    EXPECT_EQ(b->view_size, (std::array<float, 2>{0, 0}));
    EXPECT_FALSE(b->last_pointer);
    EXPECT_TRUE(b->targets.empty());
    EXPECT_FALSE(b->device);
  }
  EXPECT_FALSE(holder.borrowed());
  auto again = holder.borrow();
  EXPECT_DEATH(holder.borrow(), "borrowed twice");
}

TEST(ViewerHolder, LoaderThreadsFollowTheProcessors) {
  EXPECT_EQ(loader_thread_count(0), 4u);
  EXPECT_EQ(loader_thread_count(1), 1u);
  EXPECT_EQ(loader_thread_count(6), 6u);
  EXPECT_EQ(loader_thread_count(15), 6u);
}

}  // namespace
}  // namespace ferlo::viewer
