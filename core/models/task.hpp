#pragma once

// Task records as the interface receives them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/models/enums.hpp"
#include "core/models/fields.hpp"
#include "core/models/record_json.hpp"

namespace lumenwick::models {

// One task or subtask.
struct Task {
  Uuid id;
  std::string title;
  std::optional<std::string> description;
  TaskStatus status = TaskStatus::Inbox;
  std::optional<std::int32_t> estimated_minutes;
  std::optional<std::int32_t> actual_minutes;
  std::optional<Instant> scheduled_start;
  std::optional<Date> due_date;
  std::optional<Uuid> parent_id;  // subtasks only
  std::int32_t position = 0;      // order among the subtasks of one parent
  std::vector<std::string> tags;
  std::optional<TaskCategory> category;
  Instant created_at{};
  std::optional<Instant> completed_at;
};

template <FieldsOf<Task> R, typename F>
void fields(R& r, F& f) {
  each(f, line("id", r.id, wire::Text{"id"}), line("title", r.title, wire::Text{"title"}),
       line("description", r.description, wire::Text{"description"}),
       line("status", r.status, wire::Text{"status", "inbox"}, wire::kKeptInSession),
       line("estimated_minutes", r.estimated_minutes,
            wire::Integer<wire::kCount32>{"estimatedMinutes"}, wire::kKeptWhenLeftOut),
       line("actual_minutes", r.actual_minutes, wire::Integer<wire::kCount32>{"actualMinutes"}),
       line("scheduled_start", r.scheduled_start, wire::Text{"scheduledStart"},
            wire::kKeptWhileWorkedOn),
       line("due_date", r.due_date, wire::Text{"dueDate"}),
       line("parent_id", r.parent_id, wire::Text{"parentId"}, wire::kNotEdited),
       line("position", r.position, wire::Integer<wire::kInt32>{"position"}, wire::kNotEdited),
       line("tags", r.tags, wire::JsonText{"tags", "[]"}, wire::kKeptWhenLeftOut),
       line("category", r.category, wire::Text{"category"}, wire::kKeptWhenLeftOut),
       line("created_at", r.created_at, wire::Text{"createdAt"}),
       line("completed_at", r.completed_at, wire::Text{"completedAt"}));
}

// Counts over the subtasks of one task.
struct SubtaskProgress {
  std::int32_t total = 0;
  std::int32_t completed = 0;
  float percentage = 0.0f;  // 0 when there are no subtasks
};

// A task with its subtasks; the task's members are written flat, then `subtasks` and
// `subtaskProgress`.
struct TaskWithSubtasks {
  Task task;
  std::vector<Task> subtasks;
  SubtaskProgress subtask_progress;
};

// A title the user has completed before, offered for repeating.
struct RepeatTaskSuggestion {
  std::string title;
  std::string normalized;  // groups the repeats of one title
  std::int64_t frequency = 0;
  std::optional<std::string> last_completed;  // the stored completion text
  std::optional<std::string> category;        // the stored category name
};

// One page of the all-tasks list with the subtasks of its rows and the list's counts.
struct TaskPage {
  std::vector<Task> tasks;
  std::vector<Task> subtasks;           // of the page's tasks, by position
  std::int64_t shown = 0;               // top-level tasks the query matches
  std::int64_t total = 0;               // every top-level task
  std::vector<std::string> categories;  // those top-level tasks carry
};

// The task edit dialog's title history: for each title its most recently created top-level task
// and how many top-level tasks carry the title (`counts[i]` is that of `tasks[i]`).
struct TitleHistory {
  std::vector<Task> tasks;
  std::vector<std::int64_t> counts;
};

void write(JsonWriter& writer, const SubtaskProgress& progress);
void write(JsonWriter& writer, const TitleHistory& history);
void write(JsonWriter& writer, const TaskPage& page);
void write(JsonWriter& writer, const TaskWithSubtasks& task);
void write(JsonWriter& writer, const RepeatTaskSuggestion& suggestion);

}  // namespace lumenwick::models
