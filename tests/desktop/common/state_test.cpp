// The session lock serves its callers in the order they asked.
#include "desktop/common/state.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace lumenwick::test {
namespace {

// Spins until `count` callers hold or wait for the lock; the threads themselves never sleep.
void wait_until_queued(const desktop::ActiveSession& active, std::uint64_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (active.queued() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  ASSERT_EQ(active.queued(), count);
}

TEST(ActiveSession, WaitersGetTheLockInArrivalOrder) {
  desktop::ActiveSession active;
  std::mutex order_mutex;
  std::vector<int> order;
  std::vector<std::jthread> waiters;
  {
    auto first = active.lock();
    for (int i = 1; i <= 3; ++i) {
      waiters.emplace_back([&, i] {
        auto held = active.lock();
        std::lock_guard lock(order_mutex);
        order.push_back(i);
        // Each holder sees what the one before it left.
        if (held->has_value())
          held->reset();
        else
          held->emplace();
      });
      // The next waiter starts only once this one has queued behind the holder.
      wait_until_queued(active, static_cast<std::uint64_t>(i) + 1);
    }
  }
  waiters.clear();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(active.queued(), 0u);
  EXPECT_TRUE(active.lock()->has_value());  // three flips of an empty slot
}

TEST(ActiveSession, AMovedGuardGivesTheTurnBackOnce) {
  desktop::ActiveSession active;
  {
    auto held = active.lock();
    held->emplace();
    auto moved = std::move(held);
    EXPECT_EQ(active.queued(), 1u);
  }
  // A second release would skip the next caller's ticket and leave it waiting for ever.
  EXPECT_EQ(active.queued(), 0u);
  EXPECT_TRUE(active.lock()->has_value());
}

}  // namespace
}  // namespace lumenwick::test
