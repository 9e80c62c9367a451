#include "core/models/task.hpp"

namespace lumenwick::models {

void write_members(JsonWriter& writer, const Task& task) {
  field(writer, "id", task.id);
  field(writer, "title", task.title);
  field_or_omit(writer, "description", task.description);
  field(writer, "status", task.status);
  field_or_omit(writer, "estimatedMinutes", task.estimated_minutes);
  field_or_omit(writer, "actualMinutes", task.actual_minutes);
  field_or_omit(writer, "scheduledStart", task.scheduled_start);
  field_or_omit(writer, "dueDate", task.due_date);
  field_or_omit(writer, "parentId", task.parent_id);
  field(writer, "position", task.position);
  field(writer, "tags", task.tags);
  field_or_omit(writer, "category", task.category);
  field(writer, "createdAt", task.created_at);
  field_or_omit(writer, "completedAt", task.completed_at);
}

void write(JsonWriter& writer, const Task& task) {
  writer.begin_object();
  write_members(writer, task);
  writer.end_object();
}

void write(JsonWriter& writer, const SubtaskProgress& progress) {
  writer.begin_object();
  field(writer, "total", progress.total);
  field(writer, "completed", progress.completed);
  field(writer, "percentage", progress.percentage);
  writer.end_object();
}

void write(JsonWriter& writer, const TaskWithSubtasks& task) {
  writer.begin_object();
  write_members(writer, task.task);
  field(writer, "subtasks", task.subtasks);
  field(writer, "subtaskProgress", task.subtask_progress);
  writer.end_object();
}

void write(JsonWriter& writer, const RepeatTaskSuggestion& suggestion) {
  writer.begin_object();
  field(writer, "title", suggestion.title);
  field(writer, "normalized", suggestion.normalized);
  field(writer, "frequency", suggestion.frequency);
  field_or_null(writer, "lastCompleted", suggestion.last_completed);
  field_or_null(writer, "category", suggestion.category);
  writer.end_object();
}

}  // namespace lumenwick::models
