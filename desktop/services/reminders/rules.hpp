#pragma once

// The reminder rules: what one tick hands each rule, and the one table of them. A rule is a file
// of its own, `rules/<name>.cpp`, defining `void check_<name>(const Tick&)`, and one line in
// LUMENWICK_REMINDER_RULES; the tick runs the lines in order. A rule sends through the service
// (`deliver`, or `send_notification` for an alert that skips the cooldown), which keeps the
// cooldown and the daily cap, and records what it announced in its own field of the state.

#include <optional>

#include "core/database/pool.hpp"
#include "core/models/focus_session.hpp"
#include "core/models/settings.hpp"
#include "desktop/services/reminders/pause_shift.hpp"
#include "desktop/services/reminders/service.hpp"

namespace lumenwick::desktop::services::reminders {

// One tick as a rule sees it; valid for the call only.
struct Tick {
  ReminderService& service;  // sending, the clock, the state, the window
  database::Pool& pool;
  const models::Settings& settings;
  const std::optional<models::FocusSession>& session;  // the copy the tick took at its start
  const PauseShift& shift;

  util::Instant now() const { return service.now(); }
  TaskReminderState& state() const { return service.state(); }
};

// Which ticks run a rule, by the session the tick copied.
enum class RunsWhen {
  Always,
  SessionRunning,    // a session that is not paused
  NoRunningSession,  // none, or a paused one
};

// clang-format off
#define LUMENWICK_REMINDER_RULES(X)                    \
  X(upcoming_tasks, RunsWhen::Always)                  \
  X(break_reminder, RunsWhen::Always)                  \
  X(session_transitions, RunsWhen::SessionRunning)     \
  X(overrun_alerts, RunsWhen::SessionRunning)          \
  X(missed_tasks, RunsWhen::NoRunningSession)          \
  X(recurring_occurrences, RunsWhen::NoRunningSession) \
  X(return_nudge, RunsWhen::NoRunningSession)
// clang-format on

#define LUMENWICK_DECLARE_REMINDER_RULE(name, when) void check_##name(const Tick& tick);
LUMENWICK_REMINDER_RULES(LUMENWICK_DECLARE_REMINDER_RULE)
#undef LUMENWICK_DECLARE_REMINDER_RULE

struct Rule {
  RunsWhen when;
  void (*check)(const Tick&);
};

#define LUMENWICK_REMINDER_RULE_ENTRY(name, when) Rule{when, &check_##name},
inline constexpr Rule kRules[] = {LUMENWICK_REMINDER_RULES(LUMENWICK_REMINDER_RULE_ENTRY)};
#undef LUMENWICK_REMINDER_RULE_ENTRY

// Whether a tick whose session copy is `running` (there, and not paused) runs `when`'s rules.
constexpr bool runs_in(RunsWhen when, bool running) {
  switch (when) {
    case RunsWhen::Always:
      return true;
    case RunsWhen::SessionRunning:
      return running;
    case RunsWhen::NoRunningSession:
      return !running;
  }
  return false;
}

}  // namespace lumenwick::desktop::services::reminders
