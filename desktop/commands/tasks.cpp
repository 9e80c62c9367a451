/*
 * Carries out the task commands: requests become whole task records, which are checked and then
 * handed to the database layer. Creating and updating assemble the record in memory and run
 * check_fields before their first write, so a refused request stores nothing. Subtasks are ordered
 * by a 32-bit position, and new ones are placed after the parent's highest. Finishing a task for
 * the first time also pays points, which update_task decides early and settles last. The
 * registration at the end ties the command names to these functions, with a few reads going
 * directly to the database layer.
 */
#include "desktop/commands/tasks.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <unordered_set>
#include <utility>

#include "core/database/stats.hpp"
#include "core/database/synced_writes.hpp"
#include "core/database/tasks.hpp"
#include "core/models/enums.hpp"
#include "core/models/field_bounds.hpp"
#include "core/util/debug_text.hpp"
#include "core/util/json_write.hpp"
#include "core/util/line_sink.hpp"
#include "core/util/time_text.hpp"
#include "desktop/commands/codec.hpp"
#include "shell/ipc/registry.hpp"
#include "shell/logging.hpp"

namespace lumenwick::desktop::commands {

namespace {

// Added to the user's points by update_task when a task is completed for the first time.
constexpr std::int32_t kCompletionPoints = 10;

void log_info(const std::string& text) {
  util::log_line(util::LogLevel::Info, kTasksLogTarget, text);
}

// Goes straight to standard error, without the level and target that log_info attaches.
void log_err(const std::string& text) { util::write_line(util::Stream::Err, text); }

// The show overloads give optional_text one name to call for each type it prints. The std::int32_t
// one has to be declared before that template, because argument-dependent lookup finds nothing for
// a built-in type.
std::string show(const util::Uuid& id) { return util::to_string(id); }
std::string show(util::Instant instant) {
  return util::format_instant(instant, util::Suffix::PlusZero);
}
std::string show(std::int32_t number) { return std::to_string(number); }

template <typename T>
std::string optional_text(const std::optional<T>& value) {
  return util::some_or_none(value, [](const T& present) { return show(present); });
}

enum class Quotes { Around, None };

// Two items a and b come out as ["a", "b"] with Quotes::Around and as [a, b] with Quotes::None.
// Items are not escaped, so this is meant for field names and ids, not for text the user typed.
std::string debug_list(const std::vector<std::string>& items, Quotes quotes) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += quotes == Quotes::Around ? "\"" + items[i] + "\"" : items[i];
  }
  return out + "]";
}

// The request fields present, under their stored names, in the order the log line lists them.
std::vector<std::string> present_fields(const models::UpdateTaskRequest& request) {
  // Collects names and no values, which keeps the title and description text out of the log.
  // Status and scheduled start are left out because update_task prints them with their values.
  std::vector<std::string> fields;
  if (request.title) fields.emplace_back("title");
  if (request.description) fields.emplace_back("description");
  if (request.estimated_minutes) fields.emplace_back("estimated_minutes");
  if (request.actual_minutes) fields.emplace_back("actual_minutes");
  if (request.due_date) fields.emplace_back("due_date");
  if (request.tags) fields.emplace_back("tags");
  if (request.category) fields.emplace_back("category");
  if (request.position) fields.emplace_back("position");
  return fields;
}

// The position after `highest`; a parent whose subtasks already reach the top of the range
// takes no more.
util::Result<std::int32_t> position_after(std::int32_t highest, std::int64_t offset) {
  // Added in 64 bits so that the sum cannot overflow before it is checked: a highest position of
  // 2147483647 plus 1 gives 2147483648, which is refused instead of wrapping to a negative
  // position.
  const std::int64_t next = std::int64_t{highest} + offset;
  if (next > std::numeric_limits<std::int32_t>::max()) {
    return std::unexpected(util::Error{"Subtask position out of range"});
  }
  return static_cast<std::int32_t>(next);
}

}  // namespace

// Builds a complete task from the request and returns that same record once it is stored. The id,
// the creation time, the status and the position are chosen here and cannot be set by the caller.
util::Result<models::Task> create_task(database::Pool& pool,
                                       const models::CreateTaskRequest& request) {
  log_info("[Tasks] create_task parent_id=" + optional_text(request.parent_id) +
           " scheduled_start=" + optional_text(request.scheduled_start) +
           " estimated_minutes=" + optional_text(request.estimated_minutes) +
           " category=" + models::log_name(request.category));

  std::int32_t position = 0;
  // A subtask goes after its siblings: if the highest position under the parent is 4, the new one
  // gets 5. A task without a parent keeps 0.
  if (request.parent_id) {
    LW_TRY_ASSIGN(auto highest, database::get_max_subtask_position(pool, *request.parent_id));
    LW_TRY_ASSIGN(auto next, position_after(highest, 1));
    position = next;
  }

  models::Task task;
  task.id = util::uuid_v4();
  task.title = request.title;
  task.description = request.description;
  // The start time alone decides the first status; a due date or an estimate does not take a task
  // out of the inbox.
  task.status = request.scheduled_start ? models::TaskStatus::Scheduled : models::TaskStatus::Inbox;
  task.estimated_minutes = request.estimated_minutes;
  task.scheduled_start = request.scheduled_start;
  task.due_date = request.due_date;
  task.parent_id = request.parent_id;
  task.position = position;
  // Absent tags are stored as an empty list, the same as a request that sends none.
  task.tags = request.tags.value_or(std::vector<std::string>{});
  task.category = request.category;
  task.created_at = pool.clock().now();

  LW_TRY(models::check_fields(task));
  LW_TRY(database::create_task(pool, task));
  return task;
}

// Loads the stored task, lays the fields present in the request over it, checks the result and
// writes it back. A field the request leaves out keeps its stored value. The order of the steps
// matters: the status is handled before the start time, which may change it again, and the points
// come after the write.
util::Result<models::Task> update_task(database::Pool& pool, const util::Uuid& id,
                                       const models::UpdateTaskRequest& request) {
  log_info("[Tasks] update_task id=" + show(id) +
           " fields=" + debug_list(present_fields(request), Quotes::Around) +
           " status=" + models::log_name(request.status) +
           " scheduled_start=" + optional_text(request.scheduled_start) +
           " clear_scheduled_start=" + (request.clear_scheduled_start ? "true" : "false") +
           " position=" + optional_text(request.position));

  LW_TRY_ASSIGN(auto found, database::get_task(pool, id));
  if (!found) return std::unexpected(util::Error{"Task not found"});
  models::Task task = std::move(*found);

  if (request.title) task.title = *request.title;
  if (request.description) task.description = *request.description;
  // Becomes true only when this call fills in completed_at. A task that goes from done to inbox
  // and back to done still has its first completion time, so the second finish leaves this false.
  bool award = false;
  if (request.status) {
    // Only the first entry into "done" counts: a completion time, once set, is kept for good.
    if (*request.status == models::TaskStatus::Done && task.status != models::TaskStatus::Done &&
        !task.completed_at) {
      task.completed_at = pool.clock().now();
      award = true;
    }
    // Assigned after the comparison above, which needs the status as it was stored.
    task.status = *request.status;
  }
  // An absent value already means "leave as it is", so emptying the field needs a flag of its own.
  // If a request carries both, the flag wins; the start time and the category follow the same
  // rule.
  if (request.clear_estimated_minutes) {
    task.estimated_minutes.reset();
  } else if (request.estimated_minutes) {
    task.estimated_minutes = *request.estimated_minutes;
  }
  if (request.actual_minutes) task.actual_minutes = *request.actual_minutes;
  // Clearing the start time does not touch the status, so a caller that wants the task back in the
  // inbox sends that status as well.
  if (request.clear_scheduled_start) {
    task.scheduled_start.reset();
  } else if (request.scheduled_start) {
    task.scheduled_start = *request.scheduled_start;
    // Sees the status after the request's own one was applied: a request with status inbox and a
    // start time ends as scheduled, while a done task given a start time stays done.
    if (task.status == models::TaskStatus::Inbox) task.status = models::TaskStatus::Scheduled;
  }
  if (request.due_date) task.due_date = *request.due_date;
  if (request.tags) task.tags = *request.tags;
  if (request.clear_category) {
    task.category.reset();
  } else if (request.category) {
    task.category = *request.category;
  }
  // Nothing is written until the whole task is one another device can apply.
  LW_TRY(models::check_fields(task));
  if (request.position) {
    task.position = *request.position;
    // The row's editable columns leave the position alone; written first so that the row and
    // the queued payload agree.
    LW_TRY(database::set_task_position(pool, id, task.position));
  }

  LW_TRY(database::update_task(pool, task));
  // Paid only after the write, so a failed write followed by a retry pays once.
  if (award) {
    (void)database::add_points(pool, kCompletionPoints);  // a failure leaves the task done
    (void)database::increment_tasks_completed(pool);
  }
  // The record assembled here is returned; the row is not read again.
  return task;
}

util::Result<void> delete_task(database::Pool& pool, const util::Uuid& id) {
  log_info("[Tasks] delete_task id=" + show(id));
  // Queue and tombstone failures lose only the other devices' copy of the deletion.
  return database::synced::delete_task(pool, id);
}

util::Result<std::vector<models::Task>> get_tasks(database::Pool& pool,
                                                  const std::optional<models::TaskFilter>& filter) {
  // A missing filter becomes a default-constructed one, so the query and the log line below use
  // the same value.
  const models::TaskFilter used = filter.value_or(models::TaskFilter{});
  LW_TRY_ASSIGN(auto tasks, database::get_tasks(pool, used));
  // Logged after the query because the line includes the number of tasks found.
  log_err("[Tasks] get_tasks called with filter=" + used.debug_text() + ", returning " +
          std::to_string(tasks.size()) + " tasks");
  return tasks;
}

// Translates the page's loose arguments into a TaskPageQuery and refuses the first bad one, in the
// order status, limit, offset, category, search. The database is reached only when all of them
// pass.
util::Result<models::TaskPage> get_task_page(database::Pool& pool,
                                             const std::optional<std::string>& status,
                                             const std::optional<std::string>& category,
                                             const std::optional<std::string>& search,
                                             std::int32_t offset, std::int32_t limit) {
  // The std::unexpected it returns converts to this function's Result, so each check can return
  // the refusal directly.
  const auto refuse = [](std::string text) {
    return std::unexpected(util::Error{std::move(text)});
  };
  database::TaskPageQuery query;
  // A missing status means all tasks. An unknown one is refused with at most its first 40 bytes
  // quoted, so a long input cannot fill the message.
  const std::string chosen = status.value_or("all");
  if (chosen == "all")
    query.status = database::TaskPageStatus::All;
  else if (chosen == "inbox")
    query.status = database::TaskPageStatus::Inbox;
  else if (chosen == "scheduled")
    query.status = database::TaskPageStatus::Scheduled;
  else if (chosen == "done")
    query.status = database::TaskPageStatus::Done;
  else
    return refuse("Unknown status filter: " + chosen.substr(0, 40));
  if (limit < 1 || limit > kMaxTaskPageRows)
    return refuse("limit must lie between 1 and " + std::to_string(kMaxTaskPageRows));
  if (offset < 0) return refuse("offset must not be negative");
  if (category && category->size() > kMaxTaskCategoryBytes)
    return refuse("category is longer than " + std::to_string(kMaxTaskCategoryBytes) + " bytes");
  // Counted in bytes and before trimming, so blanks around the search text use up part of the
  // limit.
  if (search && search->size() > kMaxTaskSearchBytes)
    return refuse("search is longer than " + std::to_string(kMaxTaskSearchBytes) + " bytes");
  // An empty category sets no filter, just like an absent one.
  if (category && !category->empty()) query.category = *category;
  if (search) {
    // Trims blanks at both ends: in "  tea " the first kept index is 2 and the last is 4, giving a
    // length of 4 - 2 + 1 = 3 and the text "tea". If only blanks were sent, nothing is found and
    // the query stays without a search. Once a first character is found, the search for the last
    // one cannot fail.
    const std::size_t first = search->find_first_not_of(" \t\r\n\f\v");
    if (first != std::string::npos)
      query.search = search->substr(first, search->find_last_not_of(" \t\r\n\f\v") - first + 1);
  }
  query.offset = offset;
  query.limit = limit;
  return database::get_task_page(pool, query);
}

util::Result<std::vector<models::Task>> get_subtasks(database::Pool& pool,
                                                     const util::Uuid& parent_id) {
  return database::get_subtasks(pool, parent_id);
}

// Returns a task with its subtasks and the progress worked out from them. The progress is computed
// from the loaded rows on each call, so no stored counter has to be kept in step with them.
util::Result<models::TaskWithSubtasks> get_task_with_subtasks(database::Pool& pool,
                                                              const util::Uuid& id) {
  LW_TRY_ASSIGN(auto found, database::get_task(pool, id));
  if (!found) return std::unexpected(util::Error{"Task not found"});
  LW_TRY_ASSIGN(auto subtasks, database::get_subtasks(pool, id));

  models::TaskWithSubtasks out;
  out.task = std::move(*found);
  out.subtasks = std::move(subtasks);
  // The total and the completed count come from the same list, so completed can never exceed
  // total. With no subtasks the division below is skipped, since 0 by 0 would give NaN.
  out.subtask_progress.total = static_cast<std::int32_t>(out.subtasks.size());
  for (const models::Task& subtask : out.subtasks) {
    if (subtask.status == models::TaskStatus::Done) ++out.subtask_progress.completed;
  }
  // Single precision, divided before it is scaled: 1 of 3 reads 33.333336.
  if (out.subtask_progress.total > 0) {
    out.subtask_progress.percentage = static_cast<float>(out.subtask_progress.completed) /
                                      static_cast<float>(out.subtask_progress.total) * 100.0f;
  }
  return out;
}

// Adds one inbox subtask per title, in the order given, after those the parent already has. A
// first pass builds and checks them all, and a second one stores them.
util::Result<std::vector<models::Task>> create_subtasks_batch(
    database::Pool& pool, const models::CreateSubtasksBatchRequest& request) {
  log_info("[Tasks] create_subtasks_batch parent_id=" + show(request.parent_id) +
           " count=" + std::to_string(request.titles.size()));
  LW_TRY_ASSIGN(auto parent, database::get_task(pool, request.parent_id));
  if (!parent) return std::unexpected(util::Error{"Parent task not found"});
  // Keeps this command to one level of nesting: a task that has a parent itself is refused as a
  // parent.
  if (parent->parent_id) {
    return std::unexpected(util::Error{"Cannot create subtasks of a subtask"});
  }
  // Read once, as nothing is stored while the loop below runs. With a highest position of 4, three
  // titles get 5, 6 and 7.
  LW_TRY_ASSIGN(auto base, database::get_max_subtask_position(pool, request.parent_id));
  // One reading of the clock gives the whole batch the same creation time, so it is the position
  // that tells their order.
  const util::Instant created_at = pool.clock().now();

  std::vector<models::Task> created;
  created.reserve(request.titles.size());
  for (std::size_t i = 0; i < request.titles.size(); ++i) {
    LW_TRY_ASSIGN(auto position, position_after(base, 1 + static_cast<std::int64_t>(i)));
    models::Task subtask;
    subtask.id = util::uuid_v4();
    subtask.title = request.titles[i];
    subtask.status = models::TaskStatus::Inbox;
    subtask.parent_id = request.parent_id;
    subtask.position = position;
    subtask.created_at = created_at;
    LW_TRY(models::check_fields(subtask));
    created.push_back(std::move(subtask));
  }
  // Stored once every title is known to fit, so a refused one stores none.
  for (const models::Task& subtask : created) {
    LW_TRY(database::create_task(pool, subtask));
  }
  return created;
}

// Checks that the parent exists and that the listed ids are its subtasks, then leaves the writing
// to database::synced::reorder_subtasks. The check runs one way: a subtask missing from the list
// is not refused here.
util::Result<void> reorder_subtasks(database::Pool& pool,
                                    const models::ReorderSubtasksRequest& request) {
  // Kept in the order of request.subtask_ids, because the placed callback below looks up a text by
  // its index.
  std::vector<std::string> ids;
  ids.reserve(request.subtask_ids.size());
  for (const util::Uuid& id : request.subtask_ids) ids.push_back(show(id));
  const std::string parent_text = show(request.parent_id);
  log_info("[Tasks] reorder_subtasks parent_id=" + parent_text +
           " new_order=" + debug_list(ids, Quotes::None));

  LW_TRY_ASSIGN(auto parent, database::get_task(pool, request.parent_id));
  if (!parent) return std::unexpected(util::Error{"Parent task not found"});
  log_err("[ReorderSubtasks] parent=" + parent_text + ", ids=" + debug_list(ids, Quotes::None));

  LW_TRY_ASSIGN(auto current, database::get_subtasks(pool, request.parent_id));
  // A set of the parent's current subtask ids, so that each requested id takes one lookup and not
  // a scan of the list.
  std::unordered_set<util::Uuid> known;
  for (const models::Task& subtask : current) known.insert(subtask.id);
  // Every id is checked before the first write, so a bad list changes nothing.
  for (const util::Uuid& id : request.subtask_ids) {
    if (!known.contains(id)) {
      log_err("[ReorderSubtasks] ERROR: Subtask " + show(id) + " not found under parent " +
              parent_text);
      return std::unexpected(
          util::Error{"Subtask " + show(id) + " does not belong to parent " + parent_text});
    }
  }

  // Both callbacks only log. The first one refers to the local `ids`, so the steps must not be
  // used after this function returns.
  const database::synced::ReorderSteps steps{
      .placed =
          [&](std::size_t k, std::int32_t position, std::int64_t changed) {
            log_err("[ReorderSubtasks] Set position=" + show(position) + " for task=" + ids[k] +
                    ", rows_affected=" + std::to_string(changed));
          },
      .read_back =
          [](const models::Task& subtask) {
            // A title is the user's text: escaped so that it cannot break the line.
            log_err("[ReorderSubtasks] After: " + show(subtask.id) +
                    " (title=" + shell::logging::outside(subtask.title) +
                    ") position=" + show(subtask.position));
          },
  };
  return database::synced::reorder_subtasks(pool, request.parent_id, request.subtask_ids, steps);
}

// Ties each command to the name and argument keys the interface sends; changing one of these
// strings breaks callers that still use the old one. The request objects reach the handlers
// already decoded into their types.
void register_task_commands(shell::ipc::Registry& registry) {
  using namespace shell::ipc;
  using database::Pool;
  registry.add(command("create_task", Kind::Async,
                       params(Inject<Pool>("db"), Arg<models::CreateTaskRequest>("request")),
                       [](Pool& pool, models::CreateTaskRequest request) {
                         return commands::create_task(pool, request);
                       }));
  registry.add(command(
      "update_task", Kind::Async,
      params(Inject<Pool>("db"), Arg<util::Uuid>("id"), Arg<models::UpdateTaskRequest>("request")),
      [](Pool& pool, util::Uuid id, models::UpdateTaskRequest request) {
        return commands::update_task(pool, id, request);
      }));
  registry.add(command("delete_task", Kind::Async,
                       params(Inject<Pool>("db"), Arg<util::Uuid>("id")),
                       [](Pool& pool, util::Uuid id) { return commands::delete_task(pool, id); }));
  registry.add(command("get_tasks", Kind::Async,
                       params(Inject<Pool>("db"), OptArg<models::TaskFilter>("filter")),
                       [](Pool& pool, std::optional<models::TaskFilter> filter) {
                         return commands::get_tasks(pool, filter);
                       }));
  // The offset may be left out and then starts at 0, but the limit must be sent; get_task_page
  // checks the range of both.
  registry.add(command("get_task_page", Kind::Async,
                       params(Inject<Pool>("db"), OptArg<std::string>("status"),
                              OptArg<std::string>("category"), OptArg<std::string>("search"),
                              OptArg<std::int32_t>("offset"), Arg<std::int32_t>("limit")),
                       [](Pool& pool, std::optional<std::string> status,
                          std::optional<std::string> category, std::optional<std::string> search,
                          std::optional<std::int32_t> offset, std::int32_t limit) {
                         return commands::get_task_page(pool, status, category, search,
                                                        offset.value_or(0), limit);
                       }));
  // This command and the next call the database layer directly, having no arguments to check.
  registry.add(command("get_title_history", Kind::Async, params(Inject<Pool>("db")),
                       [](Pool& pool) { return database::get_title_history(pool); }));
  registry.add(command("get_repeat_task_suggestions", Kind::Async, params(Inject<Pool>("db")),
                       [](Pool& pool) { return database::get_repeat_task_suggestions(pool); }));
  registry.add(command(
      "get_subtasks", Kind::Async, params(Inject<Pool>("db"), Arg<util::Uuid>("parentId")),
      [](Pool& pool, util::Uuid parent_id) { return commands::get_subtasks(pool, parent_id); }));
  registry.add(command(
      "get_task_with_subtasks", Kind::Async, params(Inject<Pool>("db"), Arg<util::Uuid>("id")),
      [](Pool& pool, util::Uuid id) { return commands::get_task_with_subtasks(pool, id); }));
  registry.add(
      command("create_subtasks_batch", Kind::Async,
              params(Inject<Pool>("db"), Arg<models::CreateSubtasksBatchRequest>("request")),
              [](Pool& pool, models::CreateSubtasksBatchRequest request) {
                return commands::create_subtasks_batch(pool, request);
              }));
  registry.add(command("reorder_subtasks", Kind::Async,
                       params(Inject<Pool>("db"), Arg<models::ReorderSubtasksRequest>("request")),
                       [](Pool& pool, models::ReorderSubtasksRequest request) {
                         return commands::reorder_subtasks(pool, request);
                       }));
}

}  // namespace lumenwick::desktop::commands
