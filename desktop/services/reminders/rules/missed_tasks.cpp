// Scheduled tasks not started a while after their start: one nudge each, or one for a group of
// three or more; once a local day.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/database/tasks.hpp"
#include "core/util/saturating.hpp"
#include "desktop/services/reminders/arithmetic.hpp"
#include "desktop/services/reminders/log.hpp"
#include "desktop/services/reminders/rules.hpp"

namespace lumenwick::desktop::services::reminders {
namespace {

using models::Task;
using util::LogLevel;

}  // namespace

void check_missed_tasks(const Tick& tick) {
  if (!tick.settings.missed_task_nudge_enabled) return;
  // A negative delay (a synced setting may hold one) would call tasks missed before they start.
  const std::int64_t delay =
      std::max<std::int64_t>(0, minutes_to_seconds(tick.settings.missed_task_nudge_delay_minutes));
  const util::Instant current = tick.now();
  // The bounds are `delay` ago and 24 hours ago. They take no account of the pause shift, so the
  // rows are checked again below against their effective start.
  auto tasks = database::get_missed_scheduled_tasks(
      tick.pool, shift_by(current, util::saturating_sub(0, delay)),
      shift_by(current,
               -std::chrono::duration_cast<std::chrono::seconds>(std::chrono::hours(24)).count()));
  if (!tasks) {
    log(LogLevel::Warn, "Reminder: failed to query missed tasks: " + tasks.error().message);
    return;
  }

  std::lock_guard lock(tick.state().missed_nudged.mutex);
  auto& nudged = tick.state().missed_nudged.value;
  // These point into `*tasks`, which must stay unchanged until the last delivery.
  std::vector<const Task*> kept;
  for (const Task& task : *tasks) {
    if (nudged.contains(task.id)) continue;
    const std::optional<util::Instant> effective = tick.shift.effective_start(task);
    // This rule also runs while a session is paused, when a shift can apply. A task planned for
    // 10:00 with a shift of 10 minutes and a delay of 15 is kept from 10:25 on.
    if (effective && shift_by(*effective, delay) > current) continue;
    kept.push_back(&task);
  }
  if (kept.empty()) return;
  if (kept.size() >= 3) {
    // The key names each task of the group, so failed attempts are counted for exactly this group
    // and a changed group starts its own count.
    std::string key = "missed";
    for (const Task* task : kept) key += " " + util::to_string(task->id);
    if (tick.service.deliver(key, "A few tasks are waiting",
                             std::to_string(kept.size()) +
                                 " things on your list. Take your time.") != Delivery::Held) {
      for (const Task* task : kept) nudged.insert(task->id);
    }
    return;
  }
  for (const Task* task : kept) {
    // The first delivery restarts the cooldown, so a second task is normally held here. It stays
    // out of `nudged` and is considered again on a later tick.
    if (tick.service.deliver("missed " + util::to_string(task->id), "Still on your list",
                             task->title + ". Ready when you are.") != Delivery::Held) {
      nudged.insert(task->id);
    }
  }
}

}  // namespace lumenwick::desktop::services::reminders
