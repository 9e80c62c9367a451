/*
 * Turns the task views the interface receives into JSON, one overload per struct, each opening and
 * closing its own object. Most keys match the member names; "subtaskProgress" and "lastCompleted"
 * are spelled in camel case.
 */
#include "core/models/task.hpp"

namespace lumenwick::models {

void write(JsonWriter& writer, const SubtaskProgress& progress) {
  writer.begin_object();
  field(writer, "total", progress.total);
  field(writer, "completed", progress.completed);
  field(writer, "percentage", progress.percentage);
  writer.end_object();
}

// write_fields adds the task's own members to the object already open, so they stand beside
// "subtasks" and are not nested under a key of their own.
void write(JsonWriter& writer, const TaskWithSubtasks& task) {
  writer.begin_object();
  write_fields(writer, task.task);
  field(writer, "subtasks", task.subtasks);
  field(writer, "subtaskProgress", task.subtask_progress);
  writer.end_object();
}

void write(JsonWriter& writer, const TaskPage& page) {
  writer.begin_object();
  field(writer, "tasks", page.tasks);
  // One flat list for all rows of the page; a reader tells whose subtask each is by its parent id.
  field(writer, "subtasks", page.subtasks);
  field(writer, "shown", page.shown);
  field(writer, "total", page.total);
  field(writer, "categories", page.categories);
  writer.end_object();
}

void write(JsonWriter& writer, const TitleHistory& history) {
  writer.begin_object();
  field(writer, "tasks", history.tasks);
  field(writer, "counts", history.counts);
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
