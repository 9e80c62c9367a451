// Before a scheduled task starts: "Coming up" once it is within the lead, then "Starting soon"
// once fewer than 3 minutes are left.
#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>

#include "core/database/tasks.hpp"
#include "core/util/saturating.hpp"
#include "desktop/services/reminders/arithmetic.hpp"
#include "desktop/services/reminders/log.hpp"
#include "desktop/services/reminders/rules.hpp"

namespace lumenwick::desktop::services::reminders {
namespace {

using models::Task;
using util::LogLevel;

// Seconds left before the start. The final reminder needs at least 120 and fewer than 180, the
// span in which its fixed text of 2 minutes matches the rounded-down time.
constexpr std::int64_t kFinalReminderSeconds = 180;
constexpr std::int64_t kStartingNowSeconds = 120;

}  // namespace

void check_upcoming_tasks(const Tick& tick) {
  const std::int64_t lead = tick.settings.task_reminder_lead_minutes;
  if (lead <= 0) return;
  const std::int64_t pause_minutes = std::max<std::int64_t>(0, tick.shift.shift / 60);
  const util::Instant current = tick.now();
  auto tasks = database::get_upcoming_scheduled_tasks(
      tick.pool, current,
      shift_by(current, minutes_to_seconds(util::saturating_add(lead, pause_minutes))));
  if (!tasks) {
    log(LogLevel::Warn, "[TaskReminder] Failed to query upcoming tasks: " + tasks.error().message);
    return;
  }
  if (!tasks->empty()) {
    log(LogLevel::Info, "[TaskReminder] Found " + std::to_string(tasks->size()) +
                            " upcoming task(s) within " + std::to_string(lead) + "+" +
                            std::to_string(pause_minutes) + "min lead");
  }

  // Both maps stay locked through the loop, so looking a task up and recording it are one step.
  // Code that needs both locks must take them in this order, or two threads could block each
  // other.
  std::lock_guard first_lock(tick.state().first_reminded.mutex);
  std::lock_guard final_lock(tick.state().final_reminded.mutex);
  auto& first = tick.state().first_reminded.value;
  auto& final = tick.state().final_reminded.value;
  for (const Task& task : *tasks) {
    const std::optional<util::Instant> effective = tick.shift.effective_start(task);
    if (!effective) continue;
    const std::int64_t seconds = seconds_between(tick.now(), *effective);
    const std::int64_t minutes = seconds / 60;
    // The query reaches past the lead by the paused minutes, so the effective start decides. With
    // a lead of 10 and a shift of 5 minutes, a task planned in 8 minutes is really 13 away and
    // waits for a later tick.
    if (minutes > lead) continue;
    const std::string id = util::to_string(task.id);
    // Being in `first` moves a task to its second stage. A task whose first reminder was held is
    // not in it, so it comes back to the first stage on the next tick with a fresh text.
    if (first.contains(task.id)) {
      // Held back until fewer than 2 minutes are left, "Just 2 minutes away" is no longer true.
      if (seconds >= kFinalReminderSeconds || seconds < kStartingNowSeconds ||
          final.contains(task.id)) {
        continue;
      }
      if (tick.service.deliver("final " + id, "Starting soon: " + task.title,
                               "Just 2 minutes away") != Delivery::Held) {
        // Stores the start, not the time of sending as `first` does: housekeeping drops these
        // entries once the start has passed and the first ones by age.
        final[task.id] = *effective;
      }
      continue;
    }
    // At 150 seconds the text says 2 minutes; at 119 it says the task is starting now, so a count
    // of 1 or 0 minutes is never shown.
    const std::string body = seconds < kStartingNowSeconds
                                 ? std::string("Starting now")
                                 : "Starting in " + std::to_string(minutes) + " minutes";
    if (tick.service.deliver("first " + id, "Coming up: " + task.title, body) != Delivery::Held) {
      first[task.id] = tick.now();
    }
  }
}

}  // namespace lumenwick::desktop::services::reminders
