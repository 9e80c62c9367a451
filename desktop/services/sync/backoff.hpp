#pragma once

// How long the automatic sync runs hold off after a failed run, so that a failing or
// throttling server is not asked again every few seconds. The user's own Sync always runs.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

#include "core/util/clock.hpp"

namespace lumenwick::desktop::services::sync {

// The wait after the first failure in a row; it doubles with each further one up to the longest.
inline constexpr std::chrono::seconds kFirstBackoff{10};
inline constexpr std::chrono::seconds kLongestBackoff{300};
// A server's Retry-After is honoured up to this, so no answer can stop the automatic runs for
// longer.
inline constexpr std::chrono::seconds kLongestRetryAfter{3600};

// 10 s after one failure in a row, then 20, 40, … never above kLongestBackoff.
std::chrono::seconds backoff_wait(std::uint32_t failures);

// Safe from any thread.
class SyncBackoff {
 public:
  // Until when automatic runs are held off; none while the last run did not fail.
  std::optional<util::Instant> next_try() const;
  std::uint32_t failures() const;
  // A failed run ended at `now`: the next automatic run waits as long as the server asked
  // (capped), else as backoff_wait says. Answers when that run may start.
  util::Instant failed(util::Instant now, std::optional<std::chrono::seconds> retry_after);
  // A good run, or the user asking for one: the runs go back to their usual pace.
  void reset();

 private:
  mutable std::mutex m_mutex;
  std::uint32_t m_failures = 0;          // guarded by m_mutex
  std::optional<util::Instant> m_until;  // guarded by m_mutex
};

// The process's one back-off, beside the status; reset_sync_status() resets it too.
SyncBackoff& sync_backoff();

// A refusal's Retry-After seen during the run under way (the longest of several), which the
// run's end takes for its back-off. One run at a time makes one note enough.
void note_retry_after(std::chrono::seconds wait);
std::optional<std::chrono::seconds> take_retry_after();

}  // namespace lumenwick::desktop::services::sync
