/*
 * Checks that a registry keeps the first object registered for a type and turns later ones away,
 * whether they come as constructor arguments, as a shared pointer or from sixteen threads at once.
 */
#include "shell/state.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace lumenwick::shell {
namespace {

struct Counter {
  explicit Counter(int start) : value(start) {}
  std::mutex mutex;  // states need not be movable
  int value;
};

TEST(state, RegistersEachTypeOnce) {
  StateRegistry registry;
  EXPECT_EQ(registry.try_get<Counter>(), nullptr);
  EXPECT_TRUE(registry.manage<Counter>(1));
  EXPECT_FALSE(registry.manage<Counter>(2));
  EXPECT_FALSE(registry.manage_shared(std::make_shared<Counter>(3)));
  ASSERT_NE(registry.try_get<Counter>(), nullptr);
  EXPECT_EQ(registry.try_get<Counter>()->value, 1);

  // A shared object stays the caller's too.
  auto shared = std::make_shared<std::string>("sse");
  EXPECT_TRUE(registry.manage_shared(shared));
  EXPECT_EQ(registry.try_get<std::string>(), shared);
}

TEST(state, ConcurrentRegistrationsLeaveOneWinner) {
  StateRegistry registry;
  std::atomic<int> winners = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&, i] {
      if (registry.manage<Counter>(i)) ++winners;
      // The read must succeed for the fifteen losers too: a refused manage means another thread
      // has won, and the winner's Counter has to be visible by then.
      EXPECT_NE(registry.try_get<Counter>(), nullptr);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(winners.load(), 1);
}

}  // namespace
}  // namespace lumenwick::shell
