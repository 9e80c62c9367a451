#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <stop_token>
#include <utility>
#include <vector>

#include "core/util/clock.hpp"

namespace lumenwick::test {

// A clock that moves only when told. sleep_for records the wait, moves both times on by it,
// runs the hook and returns at once, so a retry loop runs through in an instant and the test
// reads the waits back. A hook may request the loop's stop to end it after a number of waits.
// Safe to share between a test and the thread it drives.
class FakeClock final : public util::Clock {
 public:
  using Hook = std::function<void(std::chrono::nanoseconds)>;

  // 2024-05-01T10:00:00Z unless told otherwise: a plain weekday, far from any DST change.
  explicit FakeClock(util::Instant start = util::Instant{std::chrono::sys_days{
                                               std::chrono::year{2024} / 5 / 1}} +
                                           std::chrono::hours(10))
      : m_now(start) {}

  // With a step set, every read moves the wall clock on by it afterwards, so successive reads
  // tell apart which one a value came from.
  util::Instant now() const override {
    std::lock_guard lock(m_mutex);
    const util::Instant read = m_now;
    m_now += m_step_per_read;
    return read;
  }

  util::MonotonicTime monotonic() const override {
    std::lock_guard lock(m_mutex);
    return m_monotonic;
  }

  // Like the real clock, a stop requested before the call returns false without waiting.
  bool sleep_for(std::chrono::nanoseconds duration, std::stop_token stop) override {
    if (stop.stop_requested()) return false;
    Hook hook;
    {
      std::lock_guard lock(m_mutex);
      m_sleeps.push_back(duration);
      if (duration > std::chrono::nanoseconds::zero()) {
        m_now += duration;
        m_monotonic += duration;
      }
      hook = m_hook;
    }
    if (hook) hook(duration);  // outside the lock: the hook may read or move the clock
    return !stop.stop_requested();
  }

  // Moves wall and monotonic time on together, as time passing does.
  void advance(std::chrono::nanoseconds by) {
    std::lock_guard lock(m_mutex);
    m_now += by;
    m_monotonic += by;
  }

  // Sets the wall clock alone, as a clock correction does.
  void set_now(util::Instant now) {
    std::lock_guard lock(m_mutex);
    m_now = now;
  }

  // How far each now() moves the wall clock after reading it; zero (the default) keeps it still.
  void set_step_per_read(std::chrono::nanoseconds step) {
    std::lock_guard lock(m_mutex);
    m_step_per_read = step;
  }

  void on_sleep(Hook hook) {
    std::lock_guard lock(m_mutex);
    m_hook = std::move(hook);
  }

  std::vector<std::chrono::nanoseconds> sleeps() const {
    std::lock_guard lock(m_mutex);
    return m_sleeps;
  }

  void clear_sleeps() {
    std::lock_guard lock(m_mutex);
    m_sleeps.clear();
  }

 private:
  mutable std::mutex m_mutex;
  mutable util::Instant m_now;  // moved by now() when a step per read is set
  std::chrono::nanoseconds m_step_per_read{0};
  util::MonotonicTime m_monotonic{std::chrono::hours(1)};
  std::vector<std::chrono::nanoseconds> m_sleeps;
  Hook m_hook;
};

}  // namespace lumenwick::test
