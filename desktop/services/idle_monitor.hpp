#pragma once

// The idle monitor: every 30 s it pauses the session held on this device when the desktop has
// been idle for the configured time or when the session ran far past its target, marks a held
// session that sat paused too long as stale, and caps or stale-marks the other open rows of the
// local table, whose changes reach the other devices through synchronisation.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>

#include "core/database/pool.hpp"
#include "core/models/enums.hpp"
#include "core/models/focus_session.hpp"
#include "core/models/settings.hpp"
#include "core/util/clock.hpp"
#include "core/util/uuid.hpp"
#include "desktop/common/state.hpp"
#include "desktop/services/idle_time.hpp"

namespace lumenwick::shell {
class App;
}

namespace lumenwick::desktop::services {

inline constexpr std::chrono::seconds kIdleCheckInterval{30};
inline constexpr std::string_view kAutoPausedEvent = "timer-auto-paused";

// Whether the desktop answers idle-time queries, as the monitor found when its loop began.
enum class IdleDetection : int { Unknown, Available, Unavailable };

// Registered as shared state when the monitor starts; lives as long as the process.
struct IdleMonitorState {
  std::atomic<IdleDetection> detection = IdleDetection::Unknown;

  std::mutex started_mutex;
  util::Instant started_at{};  // guarded by started_mutex
  std::atomic<bool> running = false;

  // Sessions this process has paused for their length, held or swept. After "Keep going" the
  // cap would only pause them again, so neither cap check looks at them twice.
  std::mutex capped_mutex;
  std::set<util::Uuid> capped;  // guarded by capped_mutex
};

// What the monitor works with; the application supplies them, tests their own.
struct IdleMonitorDeps {
  std::function<std::shared_ptr<database::Pool>()> pool;  // null until the start-up task made it
  std::function<std::shared_ptr<ActiveSession>()> active;
  std::shared_ptr<IdleTimeSource> idle;
  util::Clock* clock = nullptr;
  // Sends "timer-auto-paused" with its payload text to every window; failures are ignored.
  std::function<void(const nlohmann::ordered_json& payload)> emit;
  // Raises a desktop notification; false when nothing was delivered.
  std::function<bool(const std::string& title, const std::string& body)> notify;
  // Set once the unavailable idle detection has been reported; the process-wide flag unless a
  // test gives its own.
  std::atomic<bool>* unavailable_reported = nullptr;
};

// Seconds of a session that the monitor compares with its limits.
struct SessionQuantities {
  std::int64_t elapsed = 0;         // whole seconds since the start − paused + offset
  std::int64_t target_seconds = 0;  // minutes × 60 in 32 bits, widened
  std::int64_t cap = 0;             // target seconds × multiplier in f32, truncated
};

SessionQuantities session_quantities(const models::FocusSession& session, util::Instant now,
                                     float multiplier);

// The "timer-auto-paused" payload: reason, elapsedSeconds, targetSeconds, idleMinutes (null
// unless idle), in this order.
nlohmann::ordered_json auto_paused_payload(models::AutoPauseReason reason, std::int64_t elapsed,
                                           std::int64_t target_seconds,
                                           std::optional<std::uint64_t> idle_minutes);

class IdleMonitor {
 public:
  IdleMonitor(IdleMonitorDeps deps, std::shared_ptr<IdleMonitorState> state);
  ~IdleMonitor();
  IdleMonitor(const IdleMonitor&) = delete;
  IdleMonitor& operator=(const IdleMonitor&) = delete;

  // The loop's start: sets the running flag and asks the idle time once, which decides for the
  // life of the loop whether idle detection is available.
  void begin();
  // One check, without the wait before it.
  void tick_once();
  // begin(), then a check after every 30 s wait until the flag is cleared or `stop` requested.
  void run(std::stop_token stop);
  // Runs run() on a thread of its own, stopped and joined when the monitor is destroyed.
  void start_thread();

  // One pass over the open rows not held here.
  void sweep_orphaned_sessions(database::Pool& pool, const models::Settings& settings);
  // Pauses the held session when it is still `copy`'s and still running.
  void auto_pause_session(const models::FocusSession& copy, models::AutoPauseReason reason,
                          std::optional<std::uint64_t> idle_minutes);
  void show_auto_pause_notification(models::AutoPauseReason reason,
                                    std::optional<std::uint64_t> idle_minutes);

  bool idle_available() const { return m_idle_available; }

 private:
  std::optional<models::FocusSession> held_copy();
  bool capped_before(const util::Uuid& id);
  void remember_capped(const util::Uuid& id);
  void check_held(const models::Settings& settings);

  IdleMonitorDeps m_deps;
  std::shared_ptr<IdleMonitorState> m_state;
  bool m_idle_available = false;
  std::jthread m_thread;  // last: stopped and joined before the members it uses go
};

// The set-up step: registers IdleMonitorState and the monitor, starts its loop on a thread of
// its own over the session bus's screen saver and logs "Idle monitor started (checking every
// 30s)". The pool is looked up on every tick.
void start_idle_monitor(shell::App& app);

}  // namespace lumenwick::desktop::services
