#include "core/database/tasks.hpp"

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/database/payloads.hpp"
#include "core/database/pulled.hpp"
#include "core/database/repeat_title.hpp"
#include "core/database/row_convert.hpp"
#include "core/database/row_sql.hpp"
#include "core/database/rows.hpp"
#include "core/database/sqlite.hpp"
#include "core/database/sync_queue.hpp"
#include "core/models/enums.hpp"
#include "core/util/json_write.hpp"
#include "core/util/time_text.hpp"

namespace lumenwick::database {

namespace {

// Every column of the task's list.
const std::string& select_task() {
  static const std::string sql = "SELECT " + column_list<TaskRow>() + " FROM tasks ";
  return sql;
}

// Queued only after the row is written; a failure to queue never fails the write.
void queue_task_change(Pool& pool, const models::Task& task, models::SyncOperation operation) {
  const std::string payload = util::write_json(sync_json(task, pool.clock()));
  (void)sync_queue::queue_sync_operation(pool, models::SyncEntity::Task, util::to_string(task.id),
                                         operation, payload);
}

// A list skips a row it cannot read; one task read by its id fails instead.
template <UnreadableRow Policy = UnreadableRow::Skip, typename... Values>
util::Result<std::vector<models::Task>> read_tasks(Pool& pool, std::string_view where,
                                                   const Values&... values) {
  std::vector<TaskRow> rows;
  {
    LW_TRY_ASSIGN(auto connection, pool.acquire());
    LW_TRY_ASSIGN(auto read, query_rows<TaskRow, Policy>(
                                 *connection, select_task() + std::string(where), values...));
    rows = std::move(read);
  }
  std::vector<models::Task> tasks;
  tasks.reserve(rows.size());
  for (TaskRow& row : rows) tasks.push_back(to_model(std::move(row), pool.clock()));
  return tasks;
}

}  // namespace

util::Result<void> create_task(Pool& pool, const models::Task& task) {
  if (auto inserted = insert_row(pool, to_row(task)); !inserted) return inserted;
  queue_task_change(pool, task, models::SyncOperation::Create);
  return {};
}

util::Result<void> update_task(Pool& pool, const models::Task& task) {
  {
    LW_TRY_ASSIGN(auto connection, pool.acquire());
    static const std::string sql =
        "UPDATE tasks SET " + edit_assignments<TaskRow>() + " WHERE id = ?";
    const TaskRow row = to_row(task);
    LW_TRY(execute_edit(*connection, sql, row, row.id));
  }
  queue_task_change(pool, task, models::SyncOperation::Update);
  return {};
}

util::Result<std::optional<models::Task>> get_task(Pool& pool, const util::Uuid& id) {
  LW_TRY_ASSIGN(auto tasks,
                read_tasks<UnreadableRow::Fail>(pool, "WHERE id = ?", util::to_string(id)));
  if (tasks.empty()) return std::optional<models::Task>{};
  return std::optional<models::Task>(std::move(tasks.front()));
}

util::Result<std::vector<models::Task>> get_subtasks(Pool& pool, const util::Uuid& parent_id) {
  return read_tasks(pool, "WHERE parent_id = ? ORDER BY position ASC, created_at ASC, id ASC",
                    util::to_string(parent_id));
}

util::Result<std::int32_t> get_max_subtask_position(Pool& pool, const util::Uuid& parent_id) {
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  LW_TRY_ASSIGN(
      auto highest,
      query_int64(*connection, "SELECT COALESCE(MAX(position), -1) FROM tasks WHERE parent_id = ?",
                  util::to_string(parent_id)));
  const std::int64_t value = highest.value_or(-1);
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    return std::unexpected(column_decode_error("COALESCE(MAX(position), -1)",
                                               "out of range integral type conversion attempted"));
  }
  return static_cast<std::int32_t>(value);
}

util::Result<void> set_task_position(Pool& pool, const util::Uuid& id, std::int32_t position) {
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  LW_TRY(execute(*connection, "UPDATE tasks SET position = ? WHERE id = ?", position,
                 util::to_string(id)));
  return {};
}

util::Result<std::int64_t> set_subtask_position(Pool& pool, const util::Uuid& id,
                                                const util::Uuid& parent_id,
                                                std::int32_t position) {
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  return execute(*connection, "UPDATE tasks SET position = ? WHERE id = ? AND parent_id = ?",
                 position, util::to_string(id), util::to_string(parent_id));
}

util::Result<TaskDeletionIds> collect_task_deletion_ids(Pool& pool, const util::Uuid& id) {
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  const auto ids = [&](std::string_view sql, const std::string& key) {
    return query_texts(*connection, sql, key);
  };
  const std::string key = util::to_string(id);
  TaskDeletionIds collected;
  LW_TRY_ASSIGN(auto subtasks, ids("SELECT id FROM tasks WHERE parent_id = ?", key));
  collected.subtasks = std::move(subtasks);
  LW_TRY_ASSIGN(auto rules, ids("SELECT id FROM recurrence_rules WHERE task_template_id = ?", key));
  collected.rules = std::move(rules);
  for (const std::string& rule : collected.rules) {
    LW_TRY_ASSIGN(auto occurrences,
                  ids("SELECT id FROM task_occurrences WHERE recurrence_id = ?", rule));
    collected.occurrences.insert(collected.occurrences.end(), occurrences.begin(),
                                 occurrences.end());
  }
  return collected;
}

util::Result<void> delete_task_row(Pool& pool, const util::Uuid& id) {
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  LW_TRY(execute(*connection, "DELETE FROM tasks WHERE id = ?", util::to_string(id)));
  return {};
}

namespace {

// Each row becomes its record as it is read: holding every row first, then every record, cost a
// second move of each text and the growth of a second list. Values are bound in order.
util::Result<std::vector<models::Task>> list_tasks(Pool& pool, const std::string& sql,
                                                   const std::vector<std::string>& values) {
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  LW_TRY_ASSIGN(auto statement, connection->prepare(sql));
  for (std::size_t i = 0; i < values.size(); ++i) {
    LW_TRY(statement.bind(static_cast<int>(i) + 1, values[i]));
  }
  std::vector<models::Task> tasks;
  std::optional<RowLayout<TaskRow>> layout;
  while (true) {
    LW_TRY_ASSIGN(auto row, statement.step());
    if (!row) break;
    if (!layout) layout.emplace(statement.handle());
    auto record = layout->read();
    if (!record) {
      // One bad stored value must not hide every other task for good.
      log_unreadable_row(statement.handle(), record.error());
      continue;
    }
    tasks.push_back(to_model(std::move(*record), pool.clock()));
  }
  return tasks;
}

// One integer read with the values bound in order.
util::Result<std::int64_t> count_of(Pool& pool, const std::string& sql,
                                    const std::vector<std::string>& values) {
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  LW_TRY_ASSIGN(auto statement, connection->prepare(sql));
  for (std::size_t i = 0; i < values.size(); ++i) {
    LW_TRY(statement.bind(static_cast<int>(i) + 1, values[i]));
  }
  LW_TRY_ASSIGN(auto row, statement.step());
  return row ? statement.column_int64(0) : 0;
}

}  // namespace

util::Result<std::vector<models::Task>> get_tasks(Pool& pool, const models::TaskFilter& filter) {
  // One condition per field set, in a fixed order; the values are bound, never spliced.
  std::string sql = select_task() + "WHERE 1=1";
  std::vector<std::string> values;
  if (filter.status) {
    sql += " AND status = ?";
    values.emplace_back(models::name(*filter.status));
  }
  if (filter.parent_id) {
    sql += " AND parent_id = ?";
    values.push_back(util::to_string(*filter.parent_id));
  }
  if (filter.scheduled_date) {
    sql += " AND date(scheduled_start) = ?";
    values.push_back(util::format_date(*filter.scheduled_date));
  }
  if (filter.active_since) {
    // A date compares below every instant text of that day in either stored form ("T" or a
    // space after the date), so the bound needs no parsing. Each branch of the set reads one
    // index ("not done" as the two ranges around it), so the history's rows are never read.
    sql +=
        " AND rowid IN (WITH active(id) AS (SELECT id FROM tasks WHERE status < 'done' "
        "UNION ALL SELECT id FROM tasks WHERE status > 'done' "
        "UNION ALL SELECT id FROM tasks WHERE scheduled_start >= ? "
        "UNION ALL SELECT id FROM tasks WHERE completed_at >= ?) "
        "SELECT rowid FROM tasks WHERE id IN active "
        "UNION ALL SELECT rowid FROM tasks WHERE parent_id IN active)";
    const std::string since = util::format_date(*filter.active_since);
    values.push_back(since);
    values.push_back(since);
  }
  // The id breaks ties, so that every device lists the same rows in the same order.
  sql += " ORDER BY created_at DESC, id ASC";

  return list_tasks(pool, sql, values);
}

// The all-tasks order, spelt as idx_tasks_list_order's columns so that a page walks that index.
constexpr std::string_view kListOrder =
    "status = 'done', julianday(scheduled_start) IS NULL, julianday(scheduled_start), position, id";

util::Result<models::TaskPage> get_task_page(Pool& pool, const TaskPageQuery& query) {
  std::string where = "WHERE parent_id IS NULL";
  std::vector<std::string> values;
  switch (query.status) {
    case TaskPageStatus::All:
      break;
    case TaskPageStatus::Inbox:
      where += " AND status = 'inbox'";
      break;
    // A task being worked on is still a scheduled one to the user.
    case TaskPageStatus::Scheduled:
      where += " AND status IN ('scheduled', 'in_progress')";
      break;
    case TaskPageStatus::Done:
      where += " AND status = 'done'";
      break;
  }
  if (query.category) {
    where += " AND category = ?";
    values.push_back(*query.category);
  }
  if (!query.search.empty()) {
    where += " AND (instr(lower(title), ?) > 0 OR instr(lower(coalesce(description, '')), ?) > 0)";
    values.push_back(query.search);
    values.push_back(query.search);
  }

  models::TaskPage page;
  // Open tasks first, then by planned start (none, or one that reads as no instant, last).
  // Offset and limit are bounded integers, so they are written into the text.
  // Without statistics the planner takes the parent index and sorts every top-level task, so
  // the order's index is named; a file that could not build it is read without it.
  const std::string tail = where + " ORDER BY " + std::string(kListOrder) + " LIMIT " +
                           std::to_string(query.limit) + " OFFSET " + std::to_string(query.offset);
  auto tasks = list_tasks(pool, select_task() + "INDEXED BY idx_tasks_list_order " + tail, values);
  if (!tasks && tasks.error().message.find("no such index") != std::string::npos)
    tasks = list_tasks(pool, select_task() + tail, values);
  if (!tasks) return std::unexpected(tasks.error());
  page.tasks = std::move(*tasks);

  if (!page.tasks.empty()) {
    std::string parents;
    std::vector<std::string> ids;
    for (const models::Task& task : page.tasks) {
      parents += parents.empty() ? "?" : ", ?";
      ids.push_back(util::to_string(task.id));
    }
    LW_TRY_ASSIGN(auto subtasks, list_tasks(pool,
                                            select_task() + "WHERE parent_id IN (" + parents +
                                                ") ORDER BY position ASC, created_at ASC, id ASC",
                                            ids));
    page.subtasks = std::move(subtasks);
  }

  LW_TRY_ASSIGN(auto shown, count_of(pool, "SELECT COUNT(*) FROM tasks " + where, values));
  page.shown = shown;
  LW_TRY_ASSIGN(auto total,
                count_of(pool, "SELECT COUNT(*) FROM tasks WHERE parent_id IS NULL", {}));
  page.total = total;

  LW_TRY_ASSIGN(auto connection, pool.acquire());
  const auto distinct = [&](std::string_view hint) {
    return query_texts(*connection, "SELECT DISTINCT category FROM tasks " + std::string(hint) +
                                        "WHERE parent_id IS NULL AND category IS NOT NULL AND "
                                        "category <> '' ORDER BY category");
  };
  auto categories = distinct("INDEXED BY idx_tasks_top_category ");
  if (!categories && categories.error().message.find("no such index") != std::string::npos)
    categories = distinct("");
  if (!categories) return std::unexpected(categories.error());
  page.categories = std::move(*categories);
  return page;
}

util::Result<std::vector<std::string>> task_ids_of_category(Pool& pool,
                                                            models::TaskCategory category) {
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  LW_TRY_ASSIGN(auto stored, query_texts(*connection, "SELECT id FROM tasks WHERE category = ?",
                                         std::string(models::name(category))));
  std::vector<std::string> ids;
  ids.reserve(stored.size());
  for (const std::string& text : stored) {
    if (auto id = util::parse_uuid(text)) ids.push_back(util::to_string(*id));
  }
  return ids;
}

util::Result<models::TitleHistory> get_title_history(Pool& pool) {
  // Each top-level task with its title group's size and its place in the group, newest first.
  const std::string ranked =
      "(SELECT id, COUNT(*) OVER (PARTITION BY lower(trim(title))) AS n, ROW_NUMBER() OVER "
      "(PARTITION BY lower(trim(title)) ORDER BY created_at DESC, id ASC) AS r FROM tasks WHERE "
      "parent_id IS NULL AND trim(title) != '')";
  std::unordered_map<std::string, std::int64_t> counts;
  {
    LW_TRY_ASSIGN(auto connection, pool.acquire());
    LW_TRY_ASSIGN(auto statement,
                  connection->prepare("SELECT lower(id), n FROM " + ranked + " WHERE r = 1"));
    while (true) {
      LW_TRY_ASSIGN(auto row, statement.step());
      if (!row) break;
      counts.emplace(statement.column_text(0).value_or(""), statement.column_int64(1));
    }
  }
  LW_TRY_ASSIGN(auto tasks, read_tasks(pool, "WHERE lower(id) IN (SELECT lower(id) FROM " + ranked +
                                                 " WHERE r = 1) ORDER BY created_at DESC, id ASC"));
  models::TitleHistory history;
  for (models::Task& task : tasks) {
    const auto count = counts.find(util::to_string(task.id));
    if (count == counts.end()) continue;  // written between the two reads
    history.counts.push_back(count->second);
    history.tasks.push_back(std::move(task));
  }
  return history;
}

util::Result<std::vector<models::RepeatTaskSuggestion>> get_repeat_task_suggestions(Pool& pool) {
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  LW_TRY_ASSIGN(
      auto statement,
      connection->prepare("SELECT title, completed_at, category FROM tasks WHERE status = 'done' "
                          "AND parent_id IS NULL AND completed_at IS NOT NULL AND title IS NOT "
                          "NULL AND trim(title) != '' ORDER BY completed_at DESC, id ASC"));

  // Rows come latest first, so the first row of a key is its most recent completion.
  std::unordered_map<std::string, models::RepeatTaskSuggestion> by_key;
  std::vector<std::string> keys;
  while (true) {
    LW_TRY_ASSIGN(auto row, statement.step());
    if (!row) break;
    std::string title = statement.column_text(0).value_or("");
    std::string key = normalize_repeat_title(title);
    if (key.empty()) continue;
    if (auto found = by_key.find(key); found != by_key.end()) {
      ++found->second.frequency;
      continue;
    }
    models::RepeatTaskSuggestion suggestion;
    suggestion.title = std::move(title);
    suggestion.normalized = key;
    suggestion.frequency = 1;
    suggestion.last_completed = statement.column_text(1);
    suggestion.category = statement.column_text(2);
    keys.push_back(key);
    by_key.emplace(std::move(key), std::move(suggestion));
  }

  std::vector<models::RepeatTaskSuggestion> suggestions;
  for (const std::string& key : keys) {
    if (suggestions.size() == kMaxRepeatSuggestions) break;
    auto node = by_key.extract(key);
    suggestions.push_back(std::move(node.mapped()));
  }
  return suggestions;
}

util::Result<std::vector<models::Task>> get_upcoming_scheduled_tasks(Pool& pool,
                                                                     util::Instant lower,
                                                                     util::Instant upper) {
  return read_tasks(pool,
                    "WHERE status = 'scheduled' AND scheduled_start IS NOT NULL AND "
                    "scheduled_start > ? AND scheduled_start <= ? AND parent_id IS NULL "
                    "ORDER BY scheduled_start ASC, id ASC",
                    util::format_instant(lower, util::Suffix::PlusZero),
                    util::format_instant(upper, util::Suffix::PlusZero));
}

util::Result<std::vector<models::Task>> get_missed_scheduled_tasks(Pool& pool, util::Instant upper,
                                                                   util::Instant lower) {
  return read_tasks(pool,
                    "WHERE status = 'scheduled' AND scheduled_start IS NOT NULL AND "
                    "scheduled_start <= ? AND scheduled_start > ? AND parent_id IS NULL "
                    "ORDER BY scheduled_start ASC, id ASC",
                    util::format_instant(upper, util::Suffix::PlusZero),
                    util::format_instant(lower, util::Suffix::PlusZero));
}

util::Result<std::int64_t> get_today_pending_task_count(Pool& pool, util::Date today) {
  const std::string date = util::format_date(today);
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  LW_TRY_ASSIGN(auto due,
                query_int64(*connection,
                            "SELECT COUNT(*) FROM tasks WHERE (status = 'scheduled' OR status = "
                            "'inbox') AND parent_id IS NULL AND due_date = ?",
                            date));
  // A planned start is stored in UTC, whose date is not the local one in the evening west of UTC
  // or the morning east of it: the database narrows to a day either side, the local date decides.
  LW_TRY_ASSIGN(auto starts,
                query_texts(*connection,
                            "SELECT scheduled_start FROM tasks WHERE (status = 'scheduled' OR "
                            "status = 'inbox') AND parent_id IS NULL AND due_date IS NOT ? AND "
                            "julianday(scheduled_start) >= julianday(?) - 1 AND "
                            "julianday(scheduled_start) < julianday(?) + 2",
                            date, date, date));
  std::int64_t planned = 0;
  for (const std::string& text : starts) {
    const auto start = util::parse_instant(text);
    if (start && util::local_date(std::chrono::floor<std::chrono::milliseconds>(*start)) == today)
      ++planned;
  }
  return due.value_or(0) + planned;
}

util::Result<std::vector<models::Task>> get_tasks_scheduled_between(Pool& pool, util::Date first,
                                                                    util::Date last) {
  // The database narrows to a day either side of the range in UTC (no zone is more than a day
  // off); the local dates then decide.
  LW_TRY_ASSIGN(auto near,
                read_tasks(pool,
                           "WHERE scheduled_start IS NOT NULL AND julianday(scheduled_start) >= "
                           "julianday(?) - 1 AND julianday(scheduled_start) < julianday(?) + 2 "
                           "ORDER BY created_at DESC, id ASC",
                           util::format_date(first), util::format_date(last)));
  std::vector<models::Task> out;
  for (models::Task& task : near) {
    if (!task.scheduled_start) continue;
    const util::Date day =
        util::local_date(std::chrono::floor<std::chrono::milliseconds>(*task.scheduled_start));
    if (std::chrono::sys_days{day} < std::chrono::sys_days{first} ||
        std::chrono::sys_days{day} > std::chrono::sys_days{last})
      continue;
    out.push_back(std::move(task));
  }
  return out;
}

}  // namespace lumenwick::database
