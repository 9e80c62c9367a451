#pragma once

// How far later tasks move while the focused task runs late because of pauses; built once per
// tick and read by the upcoming and missed rules.

#include <cstdint>
#include <optional>

#include "core/database/pool.hpp"
#include "core/models/focus_session.hpp"
#include "core/models/task.hpp"
#include "core/util/clock.hpp"
#include "core/util/uuid.hpp"

namespace lumenwick::desktop::services::reminders {

struct PauseShift {
  std::int64_t shift = 0;                 // whole seconds; zero when nothing moves
  std::optional<util::Instant> task_end;  // the focused task's planned end
  std::optional<util::Uuid> task_id;      // the focused task, which never moves

  // When the task counts as starting; none without a planned start.
  std::optional<util::Instant> effective_start(const models::Task& task) const;
};

// The shift of the session the tick copied, at `now`; zero without a paused-for session whose
// task has a planned start (a failed read of that task too).
PauseShift compute_pause_shift(const std::optional<models::FocusSession>& session,
                               database::Pool& pool, util::Instant now);

}  // namespace lumenwick::desktop::services::reminders
