#pragma once

// The reminder service: every 30 s it decides whether to raise a desktop notification about
// upcoming, missed and due work, the running focus session, breaks, and a user who has been
// away. One tick at a time; the state lives in memory and starts empty with the process, but
// for what was announced: the occurrences, kept in the key-value table until their window has
// passed, and the tasks' reminders, kept there as long as the service itself remembers them.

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
#include "core/models/task.hpp"
#include "core/util/clock.hpp"
#include "core/util/result.hpp"
#include "core/util/uuid.hpp"
#include "desktop/services/task_reminder_state.hpp"

namespace lumenwick::shell {
class App;
}

namespace lumenwick::desktop::services {

inline constexpr std::chrono::seconds kReminderTick{30};
inline constexpr std::int64_t kCooldownSeconds = 120;
inline constexpr std::uint32_t kDailyCap = 8;
inline constexpr std::chrono::hours kFirstReminderMemory{24};

// Whether a notification waits for the cooldown; only session alerts skip it.
enum class Cooldown { Respect, Bypass };

// What became of a reminder: given, held for a later tick (cooldown, cap, or a failed delivery
// with attempts left), or given up after its last failed attempt. Only held ones are retried.
enum class Delivery { Delivered, Held, GivenUp };

// How far later tasks move while the focused task runs late because of pauses.
struct PauseShift {
  std::int64_t shift = 0;                 // whole seconds; zero when nothing moves
  std::optional<util::Instant> task_end;  // the focused task's planned end
  std::optional<util::Uuid> task_id;      // the focused task, which never moves

  // When the task counts as starting; none without a planned start.
  std::optional<util::Instant> effective_start(const models::Task& task) const;
};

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
  void housekeep();

  PauseShift compute_pause_shift(const std::optional<models::FocusSession>& session,
                                 database::Pool& pool);
  void check_upcoming_tasks(database::Pool& pool, const models::Settings& settings,
                            const PauseShift& shift);
  void check_missed_tasks(database::Pool& pool, const models::Settings& settings,
                          const PauseShift& shift);
  void check_recurring_occurrences(database::Pool& pool);

  void check_break_reminder(const models::Settings& settings);
  void check_session_transitions(const models::Settings& settings,
                                 const models::FocusSession& session);
  void check_overrun_alerts(const models::Settings& settings, const models::FocusSession& session);
  void check_return_nudge(database::Pool& pool, const models::Settings& settings);

  TaskReminderState& state() { return *m_state; }

 private:
  enum class Attempt { Delivered, Skipped, Failed };

  util::Instant now() const { return m_deps.clock->now(); }
  Attempt attempt(const std::string& title, const std::string& body, Cooldown cooldown);
  // Reads the stored task reminders once, into what this process already delivered; a copy
  // from an earlier local day brings only what a new day keeps.
  void restore_task_reminders(database::Pool& pool);
  // Writes the task reminders back when they differ from the stored copy.
  void store_task_reminders(database::Pool& pool);

  ReminderDeps m_deps;
  std::shared_ptr<TaskReminderState> m_state;
  std::jthread m_thread;  // last: stopped and joined before the members it uses go
};

// Hour 0-23 against the quiet window; start > end wraps over midnight, start == end is never
// quiet. Out-of-range values compare as the numbers they are.
bool in_quiet_hours(int hour, std::int32_t start, std::int32_t end);

// The set-up step: creates the state, registers it (and as the duration command's
// MilestoneReset), starts the loop on a thread of its own and logs "Task reminder service
// started (checking every 30s)".
void start_task_reminders(shell::App& app);

}  // namespace lumenwick::desktop::services
