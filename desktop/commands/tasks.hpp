#pragma once

// Tasks and subtasks as the interface plans them: creating, changing, deleting and listing
// tasks, the repeat suggestions, and the subtask list of one parent. Every change is written
// first and then queued for the other devices; a change that cannot be queued never fails a
// call. "Now" is the pool's clock.

#include <optional>
#include <string_view>
#include <vector>

#include "core/database/pool.hpp"
#include "core/models/requests.hpp"
#include "core/models/task.hpp"
#include "core/util/result.hpp"
#include "core/util/uuid.hpp"

namespace lumenwick::shell::ipc {
class Registry;
}

namespace lumenwick::desktop::commands {

// The target of the task commands' log lines.
inline constexpr std::string_view kTasksLogTarget = "lumenwick_desktop_lib::commands::tasks";

// A new task, "scheduled" when it has a planned start, else "inbox". A subtask goes after the
// highest position among its parent's subtasks; the parent is not checked, so an unknown one
// fails with the database's foreign-key error. Returns the task as built.
util::Result<models::Task> create_task(database::Pool& pool,
                                       const models::CreateTaskRequest& request);

// Applies the fields the request carries. Entering "done" for the first time (no completion
// time yet) sets the completion time and, once the row is written, pays 10 points and one
// completed task. A planned start makes an "inbox" task "scheduled"; clearing it leaves the
// status. "Task not found" for an unknown id. Returns the task as changed.
util::Result<models::Task> update_task(database::Pool& pool, const util::Uuid& id,
                                       const models::UpdateTaskRequest& request);

// Deletes the task with its subtasks, the rules it is the template of and their occurrences,
// then records each of them as a deletion with a tombstone: subtasks, rules, occurrences, the
// task last. An unknown id still records the task's own deletion.
util::Result<void> delete_task(database::Pool& pool, const util::Uuid& id);

// Every task the filter matches, newest first; no filter lists all of them, subtasks included.
util::Result<std::vector<models::Task>> get_tasks(database::Pool& pool,
                                                  const std::optional<models::TaskFilter>& filter);

// Bounds of get_task_page's arguments: a page holds 1 to kMaxTaskPageRows rows; the search text
// and the category are short texts.
inline constexpr std::int32_t kMaxTaskPageRows = 500;
inline constexpr std::size_t kMaxTaskSearchBytes = 500;
inline constexpr std::size_t kMaxTaskCategoryBytes = 100;

// One page of the all-tasks list. `status` is "all" (or absent), "inbox", "scheduled" or "done";
// `search` is lower-cased by the page and trimmed here. Arguments out of bounds answer an error
// naming them.
util::Result<models::TaskPage> get_task_page(database::Pool& pool,
                                             const std::optional<std::string>& status,
                                             const std::optional<std::string>& category,
                                             const std::optional<std::string>& search,
                                             std::int32_t offset, std::int32_t limit);

// The subtasks of a parent by position, then creation; none for an unknown parent.
util::Result<std::vector<models::Task>> get_subtasks(database::Pool& pool,
                                                     const util::Uuid& parent_id);

// The task with its subtasks and how many of them are done. "Task not found" for an unknown id.
util::Result<models::TaskWithSubtasks> get_task_with_subtasks(database::Pool& pool,
                                                              const util::Uuid& id);

// One "inbox" subtask per title, numbered on after the parent's highest position, all with one
// creation time. Stops at the first store that fails, keeping the subtasks stored before it.
// "Parent task not found"; "Cannot create subtasks of a subtask".
util::Result<std::vector<models::Task>> create_subtasks_batch(
    database::Pool& pool, const models::CreateSubtasksBatchRequest& request);

// Numbers the listed subtasks 1, 2, … in list order, after checking that each belongs to the
// parent ("Subtask {id} does not belong to parent {parent}", nothing written), then queues
// every subtask of the parent, listed or not. "Parent task not found".
util::Result<void> reorder_subtasks(database::Pool& pool,
                                    const models::ReorderSubtasksRequest& request);

// create_task, update_task, delete_task, get_tasks, get_task_page, get_title_history,
// get_repeat_task_suggestions, get_subtasks, get_task_with_subtasks, create_subtasks_batch and
// reorder_subtasks, each on the shared pool.
void register_task_commands(shell::ipc::Registry& registry);

}  // namespace lumenwick::desktop::commands
