#pragma once

// Task rows: writing a task, rewriting its editable columns, reading one task or the subtasks of
// a task, and the titles of finished tasks offered for repeating. Every write queues a pending
// change for synchronisation; "now" and the lenient conversions read the pool's clock.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/database/pool.hpp"
#include "core/models/requests.hpp"
#include "core/models/task.hpp"
#include "core/util/clock.hpp"
#include "core/util/local_time.hpp"
#include "core/util/result.hpp"
#include "core/util/uuid.hpp"

namespace lumenwick::database {

// At most this many repeat suggestions are returned.
inline constexpr std::size_t kMaxRepeatSuggestions = 30;

// Inserts the task with every value the caller gives, id and created_at included, then queues
// "task"/"create". A failed queueing is dropped; the row stays written.
util::Result<void> create_task(Pool& pool, const models::Task& task);

// Rewrites the editable columns, every synced field of the task's list but the id, created_at
// and those marked NotEdited (parent_id, position). An id without a row changes nothing and
// still succeeds. Then queues "task"/"update".
util::Result<void> update_task(Pool& pool, const models::Task& task);

// Nothing when no row has the id.
util::Result<std::optional<models::Task>> get_task(Pool& pool, const util::Uuid& id);

// Ordered by position, then by created_at text, oldest first, then by id.
util::Result<std::vector<models::Task>> get_subtasks(Pool& pool, const util::Uuid& parent_id);

// The highest position among the subtasks of `parent_id`, -1 when it has none.
util::Result<std::int32_t> get_max_subtask_position(Pool& pool, const util::Uuid& parent_id);

// Sets the position alone; the rest of the row is left as it is.
util::Result<void> set_task_position(Pool& pool, const util::Uuid& id, std::int32_t position);

// Sets the position of a subtask of `parent_id`; a task under another parent is not touched.
// Returns the number of rows changed.
util::Result<std::int64_t> set_subtask_position(Pool& pool, const util::Uuid& id,
                                                const util::Uuid& parent_id, std::int32_t position);

// What deleting a task removes with it through the schema's cascades, as id texts in the order
// the database returns them: its subtasks, the rules whose template it is, and the occurrences
// of those rules, rule by rule.
struct TaskDeletionIds {
  std::vector<std::string> subtasks;
  std::vector<std::string> rules;
  std::vector<std::string> occurrences;
};
util::Result<TaskDeletionIds> collect_task_deletion_ids(Pool& pool, const util::Uuid& id);

// One DELETE of the task; the cascades take its subtasks, rules and occurrences along. An id
// without a row deletes nothing and still succeeds.
util::Result<void> delete_task_row(Pool& pool, const util::Uuid& id);

// The tasks matching every field the filter sets, subtasks included, newest created first (equal
// creation times by id). The scheduled date is compared with the UTC date of the planned start.
util::Result<std::vector<models::Task>> get_tasks(Pool& pool, const models::TaskFilter& filter);

// The top-level tasks grouped by title with surrounding spaces cut and ASCII letters lower-cased
// (a grouping the interface's own, which lower-cases every letter, only joins further): each
// group's most recently created task, newest first, with the group's size.
util::Result<models::TitleHistory> get_title_history(Pool& pool);

// The status choice of the all-tasks list; "scheduled" takes the tasks in progress too.
enum class TaskPageStatus { All, Inbox, Scheduled, Done };

struct TaskPageQuery {
  TaskPageStatus status = TaskPageStatus::All;
  std::optional<std::string> category;
  // Lower-cased by the caller; found in the title or the description. Empty finds every task.
  std::string search;
  std::int64_t offset = 0;
  std::int64_t limit = 0;
};

// One page of top-level tasks matching the query: not done before done, then by planned start
// (none last), position and id.
util::Result<models::TaskPage> get_task_page(Pool& pool, const TaskPageQuery& query);

// The canonical ids of the tasks stored with this category, subtasks included; ids that are no
// UUID are left out, as the task list leaves them out.
util::Result<std::vector<std::string>> task_ids_of_category(Pool& pool,
                                                            models::TaskCategory category);

// Finished top-level tasks grouped by normalize_repeat_title, most recently completed key first.
// A group's frequency counts every such task; its title, completion text and category are the
// latest one's, as stored. Titles whose key is empty are left out.
util::Result<std::vector<models::RepeatTaskSuggestion>> get_repeat_task_suggestions(Pool& pool);

// The reminders' reads. Instants are bound in the stored form, so the bounds compare with the
// stored text as text.
// Top-level scheduled tasks planned in (lower, upper], earliest first.
util::Result<std::vector<models::Task>> get_upcoming_scheduled_tasks(Pool& pool,
                                                                     util::Instant lower,
                                                                     util::Instant upper);
// Top-level scheduled tasks planned in (lower, upper], earliest first.
util::Result<std::vector<models::Task>> get_missed_scheduled_tasks(Pool& pool, util::Instant upper,
                                                                   util::Instant lower);
// Top-level scheduled or inbox tasks whose planned start falls on the local day `today`, or whose
// due date is `today`.
util::Result<std::int64_t> get_today_pending_task_count(Pool& pool, util::Date today);

// Tasks and subtasks whose planned start falls, in the local zone (to the millisecond), on a
// date from `first` to `last`, in the task list's order (newest created first, then id).
util::Result<std::vector<models::Task>> get_tasks_scheduled_between(Pool& pool, util::Date first,
                                                                    util::Date last);

}  // namespace lumenwick::database
