#pragma once

// The tasks' reminders (first, 2-minute and missed) kept in the key-value table, so that a
// restart announces nothing twice. The tick reads the copy before its housekeeping and writes it
// back after its rules.

#include "core/database/pool.hpp"
#include "core/util/clock.hpp"
#include "desktop/services/reminders/state.hpp"

namespace lumenwick::desktop::services::reminders {

// Reads the stored copy once, into what this process already delivered; a copy from an earlier
// local day than `now`'s brings only what a new day keeps. A failed read is tried again on the
// next call.
void restore_task_reminders(TaskReminderState& state, database::Pool& pool, util::Instant now);

// Writes the three task fields back when they differ from the stored copy; nothing until the
// copy has been read.
void store_task_reminders(TaskReminderState& state, database::Pool& pool, util::Instant now);

}  // namespace lumenwick::desktop::services::reminders
