#pragma once

#include <chrono>
#include <stop_token>

namespace lumenwick::util {

// A moment in UTC with nanosecond resolution (years 1678 to 2261).
using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;

// Monotonic time: only differences between two readings mean anything.
using MonotonicTime = std::chrono::time_point<std::chrono::steady_clock, std::chrono::nanoseconds>;

// Every rule that reads the time or waits takes a Clock, so tests can drive time by hand.
class Clock {
 public:
  virtual ~Clock() = default;

  virtual Instant now() const = 0;
  virtual MonotonicTime monotonic() const = 0;

  // Waits for `duration` unless a stop is requested first. Returns true when the whole wait
  // passed, false as soon as `stop` is requested (also when it already was on entry).
  virtual bool sleep_for(std::chrono::nanoseconds duration, std::stop_token stop) = 0;
};

// The operating system's clocks. Stateless, so one instance may be shared by every thread.
class SystemClock final : public Clock {
 public:
  Instant now() const override;
  MonotonicTime monotonic() const override;
  bool sleep_for(std::chrono::nanoseconds duration, std::stop_token stop) override;
};

// The process-wide real clock, for production wiring.
Clock& real_clock();

}  // namespace lumenwick::util
