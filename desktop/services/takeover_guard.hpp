#pragma once

// For a short while after this device took over the account's running session, a pull must not
// put the other device's copy back over the claim. The guard holds the id of the session taken
// over; each takeover that set it empties it again, once, after kTakeoverGuardLifetime.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace lumenwick::desktop::services {

inline constexpr std::chrono::seconds kTakeoverGuardLifetime{15};

// Runs a task once a delay has passed, without a thread sleeping through the wait.
class DelayScheduler {
 public:
  virtual ~DelayScheduler() = default;

  // Returns at once; `task` runs later on a thread of the scheduler's.
  virtual void run_after(std::chrono::nanoseconds delay, std::function<void()> task) = 0;
};

// The process's scheduler: steady timers on one event loop thread of its own, which waits
// without occupying a worker of the application's runtime. Lives until the process ends.
std::shared_ptr<DelayScheduler> process_delay_scheduler();

// The session id a takeover claimed, and which takeover claimed it.
class TakeoverGuard {
 public:
  // Holds `session_id`, replacing whatever was held; the generation this setting is known by.
  std::uint64_t set(std::string session_id);

  // Empties the guard only while it still holds what `generation` set, so a later takeover's
  // claim outlives an earlier one's expiry. True when it emptied it.
  bool clear(std::uint64_t generation);

  // True exactly when an id equal byte for byte to `session_id` is held.
  bool holds(std::string_view session_id) const;

 private:
  mutable std::mutex m_mutex;
  std::optional<std::string> m_session_id;  // guarded by m_mutex
  std::uint64_t m_generation = 0;           // guarded by m_mutex; that of m_session_id
};

// The process-wide guard.
TakeoverGuard& takeover_session_id();

// Whether the process-wide guard holds this id; the pull asks before it overwrites a session.
bool is_takeover_for_session(std::string_view session_id);

}  // namespace lumenwick::desktop::services
