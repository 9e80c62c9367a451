#pragma once

// The reminder service: every 30 s it decides whether to raise a desktop notification about
// upcoming, missed and due work, the running focus session, breaks, and a user who has been
// away. One tick at a time: the gates, the housekeeping, then the rules of rules.hpp in their
// order; every notification goes through this service's cooldown and daily cap. The state lives
// in memory and starts empty with the process, but for what was announced: the occurrences,
// kept in the key-value table until their window has passed, and the tasks' reminders, kept
// there as long as the service itself remembers them.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "core/database/pool.hpp"
#include "core/models/focus_session.hpp"
#include "core/models/settings.hpp"
#include "core/util/clock.hpp"
#include "core/util/result.hpp"
#include "desktop/services/reminders/state.hpp"

namespace lumenwick::desktop::services::reminders {

inline constexpr std::chrono::seconds kReminderTick{30};
inline constexpr std::int64_t kCooldownSeconds = 120;
inline constexpr std::uint32_t kDailyCap = 8;
inline constexpr std::chrono::hours kFirstReminderMemory{24};

// Whether a notification waits for the cooldown; only session alerts skip it.
enum class Cooldown { Respect, Bypass };

// What became of a reminder: given, held for a later tick (cooldown, cap, or a failed delivery
// with attempts left), or given up after its last failed attempt. Only held ones are retried.
enum class Delivery { Delivered, Held, GivenUp };

// What the service works with; the application binds the real ones, tests their own.
struct ReminderDeps {
  util::Clock* clock = nullptr;  // wall time; the local zone is libc's
  // Null until the start-up task has published the pool.
  std::function<std::shared_ptr<database::Pool>()> pool;
  // The stored settings; an error skips the tick. database::get_settings when empty.
  std::function<util::Result<models::Settings>(database::Pool&)> settings;
  // A copy of the session held on this device, taken under its lock.
  std::function<std::optional<models::FocusSession>()> session;
  // Whether the main window is visible; none when that could not be found out.
  std::function<std::optional<bool>()> window_visible;
  // Raises one desktop notification; true when it was delivered.
  std::function<bool(const std::string& title, const std::string& body)> notify;
};

class ReminderService {
 public:
  ReminderService(ReminderDeps deps, std::shared_ptr<TaskReminderState> state);
  ~ReminderService();
  ReminderService(const ReminderService&) = delete;
  ReminderService& operator=(const ReminderService&) = delete;

  // One tick, without the wait before it.
  void tick();
  // Sets `running`, then ticks after every 30 s wait until `running` is cleared or `stop` is
  // requested.
  void run_reminder_loop(std::stop_token stop);
  // Runs the loop on a thread of its own, stopped and joined when the service goes.
  void start_thread();

  // The only way a notification is raised. True when it was delivered, which alone counts
  // towards the daily cap and starts a cooldown.
  bool send_notification(const std::string& title, const std::string& body, Cooldown cooldown);
  // A reminder that respects the cooldown; `key` names it across ticks, so that a delivery that
  // keeps failing is tried a few times, not for as long as its condition holds.
  Delivery deliver(const std::string& key, const std::string& title, const std::string& body);
  bool is_daily_cap_reached();
  std::optional<models::FocusSession> get_active_session();
  // Whether the main window is visible; none when it cannot be asked.
  std::optional<bool> window_visible();
  void housekeep();

  util::Instant now() const { return m_deps.clock->now(); }
  util::Clock& clock() const { return *m_deps.clock; }
  TaskReminderState& state() { return *m_state; }

 private:
  enum class Attempt { Delivered, Skipped, Failed };

  Attempt attempt(const std::string& title, const std::string& body, Cooldown cooldown);

  ReminderDeps m_deps;
  std::shared_ptr<TaskReminderState> m_state;
  std::jthread m_thread;  // last: stopped and joined before the members it uses go
};

// Hour 0-23 against the quiet window; start > end wraps over midnight, start == end is never
// quiet. Out-of-range values compare as the numbers they are.
bool in_quiet_hours(int hour, std::int32_t start, std::int32_t end);

}  // namespace lumenwick::desktop::services::reminders
