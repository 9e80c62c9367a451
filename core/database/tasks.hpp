#pragma once

// Task rows: writing a task, rewriting its editable columns, reading one task or the subtasks of
// a task, and the titles of finished tasks offered for repeating. Every write queues a pending
// change for synchronisation; "now" and the lenient conversions read the pool's clock.

#include <cstddef>
#include <optional>
#include <vector>

#include "core/database/pool.hpp"
#include "core/models/task.hpp"
#include "core/util/result.hpp"
#include "core/util/uuid.hpp"

namespace lumenwick::database {

// At most this many repeat suggestions are returned.
inline constexpr std::size_t kMaxRepeatSuggestions = 30;

// Inserts the task with every value the caller gives, id and created_at included, then queues
// "task"/"create". A failed queueing is dropped; the row stays written.
[[nodiscard]] util::Result<void> create_task(Pool& pool, const models::Task& task);

// Rewrites the editable columns; parent_id, position and created_at are never touched. An id
// without a row changes nothing and still succeeds. Then queues "task"/"update".
[[nodiscard]] util::Result<void> update_task(Pool& pool, const models::Task& task);

// Nothing when no row has the id.
[[nodiscard]] util::Result<std::optional<models::Task>> get_task(Pool& pool, const util::Uuid& id);

// Ordered by position, then by created_at text, oldest first.
[[nodiscard]] util::Result<std::vector<models::Task>> get_subtasks(Pool& pool,
                                                                   const util::Uuid& parent_id);

// Finished top-level tasks grouped by normalize_repeat_title, most recently completed key first.
// A group's frequency counts every such task; its title, completion text and category are the
// latest one's, as stored. Titles whose key is empty are left out.
[[nodiscard]] util::Result<std::vector<models::RepeatTaskSuggestion>> get_repeat_task_suggestions(
    Pool& pool);

}  // namespace lumenwick::database
