#pragma once

// The account's progress counters: the single row (id 1) of user_stats. Every writer changes
// the row by arithmetic inside one UPDATE, so concurrent callers add up, then queues the row as
// it reads afterwards for the other devices. Statements run one at a time on pooled
// connections, without a transaction.

#include <cstdint>

#include "core/database/pool.hpp"
#include "core/database/sync_queue.hpp"
#include "core/models/focus_session.hpp"
#include "core/util/result.hpp"

namespace lumenwick::database {

// Reads the row, inserting the default row (every counter 0, level 1) when it is missing. A
// stored last_active_date that is not "%Y-%m-%d" reads as no date.
[[nodiscard]] util::Result<models::UserStats> get_user_stats(Pool& pool);

// Any value, zero and negative included; nothing keeps the points at 0.
[[nodiscard]] util::Result<void> add_points(Pool& pool, std::int64_t points);

// Adds minutes and keeps the day streak against the logical today: unchanged when already
// active today, one more when last active yesterday, the day before or on a later date (the
// date then goes back to today), else 1. Minutes of 0 or less write and queue nothing.
[[nodiscard]] util::Result<void> add_focus_time(Pool& pool, std::int64_t minutes);

[[nodiscard]] util::Result<void> increment_tasks_completed(Pool& pool);

// Takes minutes and points back (each kept at 0 or more) and raises the adjustment generation,
// so the lower row replaces the higher one on the other devices instead of losing to it.
[[nodiscard]] util::Result<void> take_back_focus_credit(Pool& pool, std::int64_t minutes,
                                                        std::int64_t points);

// The writers' common tail: re-read the row; on success queue "user_stats" / nil UUID / "update"
// with user_stats_to_sync_json; a failed read or queueing is dropped.
void queue_user_stats_change(Pool& pool,
                             sync_queue::QueueCounter counter = sync_queue::QueueCounter::reported);

}  // namespace lumenwick::database
