// A break suggested after every interval of focus.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "desktop/services/reminders/arithmetic.hpp"
#include "desktop/services/reminders/log.hpp"
#include "desktop/services/reminders/rules.hpp"

namespace lumenwick::desktop::services::reminders {
namespace {

using models::FocusSession;
using util::LogLevel;

}  // namespace

void check_break_reminder(const Tick& tick) {
  const std::int64_t interval = tick.settings.break_interval_minutes;
  if (!tick.settings.break_reminder_enabled || interval <= 0) return;
  // Its own copy: the session may have changed since the tick took one.
  const std::optional<FocusSession> session = tick.service.get_active_session();
  if (!session || session->is_paused) return;
  // Whole minutes, rounded down: with an interval of 25, a session at 24 minutes 59 seconds gives
  // 24 and is not yet due.
  const std::int64_t minutes = elapsed_seconds(*session, tick.now()) / 60;
  if (minutes < interval) return;
  log(LogLevel::Info, "[TaskReminder] Break check: id=" + util::to_string(session->id) +
                          ", elapsed=" + std::to_string(minutes) +
                          "min, interval=" + std::to_string(interval) + "min");

  // Held through the delivery, so that reading the last time and replacing it are one step.
  std::lock_guard lock(tick.state().last_break_reminder.mutex);
  auto& last = tick.state().last_break_reminder.value;
  // With an interval of 25, a suggestion given at 10:25 blocks the next until 10:50, even though
  // the session stays past its first interval on each tick between.
  if (last && seconds_between(*last, tick.now()) / 60 < interval) return;
  if (tick.service.deliver("break", "Time for a break?",
                           "You've been going for " + std::to_string(minutes) +
                               " min. Good time to stretch?") != Delivery::Held) {
    // A held suggestion leaves the old time, so the next tick can try again; one given up on waits
    // a full interval like a delivered one.
    last = tick.now();
  }
}

}  // namespace lumenwick::desktop::services::reminders
