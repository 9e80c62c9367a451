#include "core/database/tasks.hpp"

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/database/payloads.hpp"
#include "core/database/repeat_title.hpp"
#include "core/database/row_convert.hpp"
#include "core/database/rows.hpp"
#include "core/database/sqlite.hpp"
#include "core/models/enums.hpp"
#include "core/sync_queue/queue.hpp"
#include "core/util/json_write.hpp"
#include "core/util/time_text.hpp"

namespace lumenwick::database {

namespace {

constexpr std::string_view kSelectTask =
    "SELECT id, title, description, status, estimated_minutes, actual_minutes, scheduled_start, "
    "due_date, parent_id, position, tags, category, created_at, completed_at FROM tasks ";

std::optional<std::string> instant_text(const std::optional<util::Instant>& instant) {
  if (!instant) return std::nullopt;
  return util::format_instant(*instant, util::Suffix::PlusZero);
}

std::optional<std::string> date_text(const std::optional<util::Date>& date) {
  if (!date) return std::nullopt;
  return util::format_date(*date);
}

std::optional<std::string> id_text(const std::optional<util::Uuid>& id) {
  if (!id) return std::nullopt;
  return util::to_string(*id);
}

std::optional<std::string> category_text(const std::optional<models::TaskCategory>& category) {
  if (!category) return std::nullopt;
  return std::string(models::name(*category));
}

std::string tags_text(const std::vector<std::string>& tags) {
  nlohmann::json array = nlohmann::json::array();
  for (const std::string& tag : tags) array.push_back(tag);
  return util::write_json(array);
}

// Queued only after the row is written; a failure to queue never fails the write.
void queue_task_change(Pool& pool, const models::Task& task, models::SyncOperation operation) {
  const std::string payload = util::write_json(task_to_sync_json(task, pool.clock()));
  (void)sync_queue::queue_sync_operation(pool, models::SyncEntity::Task, util::to_string(task.id),
                                         operation, payload);
}

[[nodiscard]] util::Result<std::vector<models::Task>> read_tasks(Pool& pool, std::string_view where,
                                                                 const std::string& key) {
  std::vector<TaskRow> rows;
  {
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(connection.error());
    auto read =
        query_rows<TaskRow>(**connection, std::string(kSelectTask) + std::string(where), key);
    if (!read) return std::unexpected(read.error());
    rows = std::move(*read);
  }
  std::vector<models::Task> tasks;
  tasks.reserve(rows.size());
  for (TaskRow& row : rows) tasks.push_back(to_model(std::move(row), pool.clock()));
  return tasks;
}

}  // namespace

[[nodiscard]] util::Result<void> create_task(Pool& pool, const models::Task& task) {
  {
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(connection.error());
    auto inserted = execute(
        **connection,
        "INSERT INTO tasks (id, title, description, status, estimated_minutes, actual_minutes, "
        "scheduled_start, due_date, parent_id, position, tags, category, created_at, "
        "completed_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        util::to_string(task.id), task.title, task.description, models::name(task.status),
        task.estimated_minutes, task.actual_minutes, instant_text(task.scheduled_start),
        date_text(task.due_date), id_text(task.parent_id), task.position, tags_text(task.tags),
        category_text(task.category), util::format_instant(task.created_at, util::Suffix::PlusZero),
        instant_text(task.completed_at));
    if (!inserted) return std::unexpected(inserted.error());
  }
  queue_task_change(pool, task, models::SyncOperation::Create);
  return {};
}

[[nodiscard]] util::Result<void> update_task(Pool& pool, const models::Task& task) {
  {
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(connection.error());
    auto updated =
        execute(**connection,
                "UPDATE tasks SET title = ?, description = ?, status = ?, estimated_minutes = ?, "
                "actual_minutes = ?, scheduled_start = ?, due_date = ?, tags = ?, category = ?, "
                "completed_at = ? WHERE id = ?",
                task.title, task.description, models::name(task.status), task.estimated_minutes,
                task.actual_minutes, instant_text(task.scheduled_start), date_text(task.due_date),
                tags_text(task.tags), category_text(task.category), instant_text(task.completed_at),
                util::to_string(task.id));
    if (!updated) return std::unexpected(updated.error());
  }
  queue_task_change(pool, task, models::SyncOperation::Update);
  return {};
}

[[nodiscard]] util::Result<std::optional<models::Task>> get_task(Pool& pool, const util::Uuid& id) {
  auto tasks = read_tasks(pool, "WHERE id = ?", util::to_string(id));
  if (!tasks) return std::unexpected(tasks.error());
  if (tasks->empty()) return std::optional<models::Task>{};
  return std::optional<models::Task>(std::move(tasks->front()));
}

[[nodiscard]] util::Result<std::vector<models::Task>> get_subtasks(Pool& pool,
                                                                   const util::Uuid& parent_id) {
  return read_tasks(pool, "WHERE parent_id = ? ORDER BY position ASC, created_at ASC",
                    util::to_string(parent_id));
}

[[nodiscard]] util::Result<std::vector<models::RepeatTaskSuggestion>> get_repeat_task_suggestions(
    Pool& pool) {
  auto connection = pool.acquire();
  if (!connection) return std::unexpected(connection.error());
  auto statement = (*connection)
                       ->prepare(
                           "SELECT title, completed_at, category FROM tasks WHERE status = 'done' "
                           "AND parent_id IS NULL AND completed_at IS NOT NULL AND title IS NOT "
                           "NULL AND trim(title) != '' ORDER BY completed_at DESC");
  if (!statement) return std::unexpected(statement.error());

  // Rows come latest first, so the first row of a key is its most recent completion.
  std::unordered_map<std::string, models::RepeatTaskSuggestion> by_key;
  std::vector<std::string> keys;
  while (true) {
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    std::string title = statement->column_text(0).value_or("");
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
    suggestion.last_completed = statement->column_text(1);
    suggestion.category = statement->column_text(2);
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

}  // namespace lumenwick::database
