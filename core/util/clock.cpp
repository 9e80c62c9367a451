#include "core/util/clock.hpp"

#include <condition_variable>
#include <mutex>

namespace lumenwick::util {

Instant SystemClock::now() const {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

MonotonicTime SystemClock::monotonic() const {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now());
}

bool SystemClock::sleep_for(std::chrono::nanoseconds duration, std::stop_token stop) {
  if (stop.stop_requested()) return false;
  if (duration <= std::chrono::nanoseconds::zero()) return true;
  // The wait is turned into a deadline on the steady clock; a century keeps that from
  // overflowing when a caller means "forever".
  constexpr std::chrono::nanoseconds kLongest = std::chrono::hours(24 * 365 * 100);
  if (duration > kLongest) duration = kLongest;

  // Nothing ever notifies this variable except the stop token's callback, so a private one
  // per call is enough and keeps concurrent sleepers independent.
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  wake.wait_for(lock, stop, duration, [] { return false; });
  return !stop.stop_requested();
}

Clock& real_clock() {
  static SystemClock clock;
  return clock;
}

}  // namespace lumenwick::util
