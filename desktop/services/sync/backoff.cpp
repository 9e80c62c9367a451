/*
 * Works out when to try again after failures, with a doubling wait or one the caller supplies. The
 * process-wide SyncBackoff guards its count and next time with one mutex; a separate slot, with
 * its own, holds a noted wait until it is taken.
 */
#include "desktop/services/sync/backoff.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace lumenwick::desktop::services::sync {

// Zero or one failure gives the first wait, three give four times it, up to the limit. The loop
// ends there, so a huge count cannot overflow.
std::chrono::seconds backoff_wait(std::uint32_t failures) {
  std::chrono::seconds wait = kFirstBackoff;
  for (std::uint32_t i = 1; i < failures && wait < kLongestBackoff; ++i) wait *= 2;
  return std::min(wait, kLongestBackoff);
}

std::optional<util::Instant> SyncBackoff::next_try() const {
  std::lock_guard lock(m_mutex);
  return m_until;
}

std::uint32_t SyncBackoff::failures() const {
  std::lock_guard lock(m_mutex);
  return m_failures;
}

util::Instant SyncBackoff::failed(util::Instant now,
                                  std::optional<std::chrono::seconds> retry_after) {
  std::lock_guard lock(m_mutex);
  // Stops at the maximum: wrapping to zero would bring back the shortest wait.
  if (m_failures < std::numeric_limits<std::uint32_t>::max()) ++m_failures;
  const std::chrono::seconds wait =
      retry_after ? std::clamp(*retry_after, std::chrono::seconds(0), kLongestRetryAfter)
                  : backoff_wait(m_failures);
  m_until = now + wait;
  return *m_until;
}

void SyncBackoff::reset() {
  std::lock_guard lock(m_mutex);
  m_failures = 0;
  m_until.reset();
}

SyncBackoff& sync_backoff() {
  static SyncBackoff backoff;
  return backoff;
}

namespace {

std::mutex g_retry_after_mutex;
std::optional<std::chrono::seconds> g_retry_after;  // guarded by g_retry_after_mutex

}  // namespace

// The longest wait noted since the last take stands: 30 s, then 10 s, leaves 30 s.
void note_retry_after(std::chrono::seconds wait) {
  std::lock_guard lock(g_retry_after_mutex);
  if (!g_retry_after || *g_retry_after < wait) g_retry_after = wait;
}

std::optional<std::chrono::seconds> take_retry_after() {
  std::lock_guard lock(g_retry_after_mutex);
  return std::exchange(g_retry_after, std::nullopt);
}

}  // namespace lumenwick::desktop::services::sync
