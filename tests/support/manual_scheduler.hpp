#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "desktop/services/takeover_guard.hpp"

namespace lumenwick::test {

// Keeps the tasks it is given and runs them only when the test moves its time past their due
// time, so a 15 s expiry takes no time at all. Starts at 0.
class ManualScheduler final : public desktop::services::DelayScheduler {
 public:
  void run_after(std::chrono::nanoseconds delay, std::function<void()> task) override {
    std::lock_guard lock(m_mutex);
    m_tasks.push_back({m_now + delay, m_next++, std::move(task)});
  }

  // Moves time to `to` and runs, in due order, every task due by then.
  void advance_to(std::chrono::nanoseconds to) {
    while (true) {
      std::function<void()> task;
      {
        std::lock_guard lock(m_mutex);
        auto due =
            std::min_element(m_tasks.begin(), m_tasks.end(), [](const Task& a, const Task& b) {
              return a.due != b.due ? a.due < b.due : a.order < b.order;
            });
        if (due == m_tasks.end() || due->due > to) {
          m_now = to;
          return;
        }
        m_now = due->due;
        task = std::move(due->task);
        m_tasks.erase(due);
      }
      task();
    }
  }

  std::size_t pending() const {
    std::lock_guard lock(m_mutex);
    return m_tasks.size();
  }
  std::chrono::nanoseconds now() const {
    std::lock_guard lock(m_mutex);
    return m_now;
  }

 private:
  struct Task {
    std::chrono::nanoseconds due;
    std::size_t order;
    std::function<void()> task;
  };
  mutable std::mutex m_mutex;
  std::vector<Task> m_tasks;  // guarded by m_mutex
  std::chrono::nanoseconds m_now{0};
  std::size_t m_next = 0;
};

}  // namespace lumenwick::test
