#include "core/util/background_writer.hpp"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace lumenwick::util {
namespace {

// What the steps did, from the writer's thread.
struct Record {
  std::mutex mutex;
  std::vector<int> order;

  void add(int value) {
    std::lock_guard lock(mutex);
    order.push_back(value);
  }
  std::vector<int> read() {
    std::lock_guard lock(mutex);
    return order;
  }
};

std::vector<int> first_n(int n) {
  std::vector<int> out;
  for (int i = 0; i < n; ++i) out.push_back(i);
  return out;
}

TEST(BackgroundWriter, StepsFromManyThreadsRunOneAtATimeInPostingOrderBeforeDrainReturns) {
  BackgroundWriter writer;
  Record record;
  std::mutex posting;  // a step's number and its place in the queue are taken together
  int next = 0;
  int running = 0;
  int overlapped = 0;
  std::vector<std::jthread> posters;
  for (int t = 0; t < 4; ++t) {
    posters.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        std::lock_guard lock(posting);
        writer.post([&, value = next++] {
          if (++running > 1) ++overlapped;
          record.add(value);
          --running;
        });
      }
    });
  }
  posters.clear();  // joined: every step is posted
  writer.drain();
  EXPECT_EQ(record.read(), first_n(200));
  EXPECT_EQ(overlapped, 0);
}

TEST(BackgroundWriter, WaitForReturnsOnceItsStepRanWhileLaterOnesWait) {
  BackgroundWriter writer;
  Record record;
  std::promise<void> gate;
  const auto opened = gate.get_future().share();
  const auto first = writer.post([&] { record.add(1); });
  writer.post([&, opened] {
    opened.wait();
    record.add(2);
  });
  writer.wait_for(first);
  EXPECT_EQ(record.read(), std::vector<int>{1});
  gate.set_value();
  writer.drain();
  EXPECT_EQ(record.read(), (std::vector<int>{1, 2}));
}

TEST(BackgroundWriter, GoingAwayRunsTheQueueDryFirst) {
  Record record;
  {
    auto writer = std::make_unique<BackgroundWriter>();
    std::promise<void> gate;
    const auto opened = gate.get_future().share();
    writer->post([opened] { opened.wait(); });
    for (int i = 0; i < 20; ++i) writer->post([&, i] { record.add(i); });
    // The gate opens from another thread, so the stop is most likely asked for while the steps
    // still wait behind it.
    std::jthread opener([&] { gate.set_value(); });
    writer.reset();
  }
  EXPECT_EQ(record.read(), first_n(20));
}

}  // namespace
}  // namespace lumenwick::util
