/*
 * Works out how long pauses have delayed the focused task and applies that delay to tasks planned
 * from its end onwards. The shift is computed first, from the session and the stored task;
 * effective_start then only reads it.
 */
#include "desktop/services/reminders/pause_shift.hpp"

#include <algorithm>

#include "core/database/tasks.hpp"
#include "core/util/saturating.hpp"
#include "desktop/services/reminders/arithmetic.hpp"

namespace lumenwick::desktop::services::reminders {
namespace {

// A task without an estimate counts as this long.
constexpr std::int64_t kNoEstimateSeconds = 25 * 60;

}  // namespace

std::optional<util::Instant> PauseShift::effective_start(const models::Task& task) const {
  if (!task.scheduled_start) return std::nullopt;
  const util::Instant start = *task.scheduled_start;
  if (shift == 0 || (task_id && task.id == *task_id) || !task_end) return start;
  // With the focused task planned from 10:00 to 10:30 and a shift of 600 seconds, a task at 10:30
  // counts as starting at 10:40, while one at 10:20 stays where it is.
  return start >= *task_end ? shift_by(start, shift) : start;
}

PauseShift compute_pause_shift(const std::optional<models::FocusSession>& session,
                               database::Pool& pool, util::Instant now) {
  if (!session) return {};
  std::int64_t paused = session->paused_duration_seconds;
  if (session->is_paused && session->paused_at) {
    // The pause still open is added to the stored total. If it seems to begin after `now`, it adds
    // nothing instead of shrinking the total.
    paused = util::saturating_add(
        paused, std::max<std::int64_t>(0, seconds_between(*session->paused_at, now)));
  }
  if (paused <= 0 || !session->task_id) return {};
  auto task = database::get_task(pool, *session->task_id);
  if (!task || !*task || !(*task)->scheduled_start) return {};
  const std::int64_t length = (*task)->estimated_minutes
                                  ? minutes_to_seconds(*(*task)->estimated_minutes)
                                  : kNoEstimateSeconds;
  return PauseShift{.shift = paused,
                    .task_end = shift_by(*(*task)->scheduled_start, length),
                    .task_id = session->task_id};
}

}  // namespace lumenwick::desktop::services::reminders
