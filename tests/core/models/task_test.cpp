/*
 * Pins the exact JSON text written for tasks, tasks with subtasks, subtask progress and repeat
 * suggestions. Two fixtures, a task with its optional fields unset and one with them filled, are
 * paired with literal texts that are reused whole or in part in the expected output of the
 * composite types. Comparison is by string, so key order, omitted members, number format and
 * timestamp precision are all part of what is fixed.
 */
#include "core/models/task.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/util/uuid.hpp"

namespace lumenwick::models {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

Uuid uuid(std::string_view text) { return util::parse_uuid(text).value(); }

// Sets just what has no usable default. The remaining fields keep their initial values, which the
// expected text shows as status inbox, position 0 and no tags.
Task bare_task() {
  Task task;
  task.id = uuid("11111111-2222-3333-4444-555555555555");
  task.title = "Draft agenda";
  task.created_at = sys_days{2024y / 5 / 1} + 8h;
  return task;
}

Task full_task() {
  Task task = bare_task();
  task.description = "Q2 numbers";
  task.status = TaskStatus::InProgress;
  task.estimated_minutes = 30;
  task.actual_minutes = 25;
  // Fractions of a second are written in groups of three digits, as many as needed: 120ms gives
  // .120, the 1us case .000001 and the 123'400ns below .000123400. A whole second has no fraction.
  task.scheduled_start = sys_days{2024y / 5 / 1} + 9h + 120ms;
  task.due_date = 2024y / 5 / 2;
  task.parent_id = uuid("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
  task.position = 2;
  task.tags = {"work", "q2"};
  task.category = TaskCategory::Work;
  task.completed_at = sys_days{2024y / 5 / 1} + 10h + 123'400ns;
  return task;
}

// Unset optional fields are left out entirely, while position and tags are written even when zero
// or empty.
constexpr std::string_view kBare =
    R"({"id":"11111111-2222-3333-4444-555555555555","title":"Draft agenda","status":"inbox",)"
    R"("position":0,"tags":[],"createdAt":"2024-05-01T08:00:00Z"})";

constexpr std::string_view kFull =
    R"({"id":"11111111-2222-3333-4444-555555555555","title":"Draft agenda",)"
    R"("description":"Q2 numbers","status":"in_progress","estimatedMinutes":30,)"
    R"("actualMinutes":25,"scheduledStart":"2024-05-01T09:00:00.120Z","dueDate":"2024-05-02",)"
    R"("parentId":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee","position":2,"tags":["work","q2"],)"
    R"("category":"work","createdAt":"2024-05-01T08:00:00Z",)"
    R"("completedAt":"2024-05-01T10:00:00.000123400Z"})";

TEST(ModelsTask, WritesTasks) {
  Task escaped = bare_task();
  escaped.title = "a\"b\\c\n\x01\u00e9/";
  Task micro = bare_task();
  micro.created_at += 1us;

  struct Case {
    const char* label;
    Task task;
    std::string expected;
  };
  const Case cases[] = {
      {"bare", bare_task(), std::string(kBare)},
      {"full", full_task(), std::string(kFull)},
      {"escaped title", escaped,
       R"({"id":"11111111-2222-3333-4444-555555555555","title":"a\"b\\c\n\u0001é/",)"
       R"("status":"inbox","position":0,"tags":[],"createdAt":"2024-05-01T08:00:00Z"})"},
      {"microsecond", micro,
       R"({"id":"11111111-2222-3333-4444-555555555555","title":"Draft agenda","status":"inbox",)"
       R"("position":0,"tags":[],"createdAt":"2024-05-01T08:00:00.000001Z"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(to_json(c.task), c.expected) << c.label;
}

TEST(ModelsTask, WritesTaskWithSubtasksFlat) {
  TaskWithSubtasks parent;
  parent.task = bare_task();
  parent.subtasks = {full_task(), bare_task()};
  // The numbers are given, not counted: neither subtask here has a completed status, yet the text
  // must say 1. The writer reports the progress it is handed.
  parent.subtask_progress = {2, 1, 50.0f};
  // Drops the closing brace so that the additional members can follow the task's own at the same
  // level, not in a nested object.
  const std::string bare_members(kBare.substr(0, kBare.size() - 1));
  EXPECT_EQ(to_json(parent),
            bare_members + ",\"subtasks\":[" + std::string(kFull) + "," + std::string(kBare) +
                R"(],"subtaskProgress":{"total":2,"completed":1,"percentage":50.0}})");

  // With no subtasks both members are still written, as an empty array and zeros, so a consumer
  // can rely on their presence.
  parent.subtasks.clear();
  parent.subtask_progress = {};
  EXPECT_EQ(to_json(parent),
            bare_members +
                R"(,"subtasks":[],"subtaskProgress":{"total":0,"completed":0,"percentage":0.0}})");
}

TEST(ModelsTask, WritesProgressInSingleFloatForm) {
  // The shortest digits that identify the float are expected. Widened to double first, the value
  // would be written as 33.33333206176758.
  EXPECT_EQ(to_json(SubtaskProgress{3, 1, 100.0f * 1.0f / 3.0f}),
            R"({"total":3,"completed":1,"percentage":33.333332})");
}

TEST(ModelsTask, WritesRepeatSuggestions) {
  // Unlike a task, a suggestion writes its unset fields as null instead of leaving them out.
  RepeatTaskSuggestion bare{"Water plants", "water plants", 4, std::nullopt, std::nullopt};
  EXPECT_EQ(to_json(bare), R"({"title":"Water plants","normalized":"water plants","frequency":4,)"
                           R"("lastCompleted":null,"category":null})");
  // The frequency is above the 32-bit range, so a narrower integer on the way would show. The
  // completion time is plain text and keeps its space-separated form.
  RepeatTaskSuggestion full{"Run", "run", 9000000000, "2024-05-01 07:00:00", "exercise"};
  EXPECT_EQ(to_json(std::vector{full}),
            R"([{"title":"Run","normalized":"run","frequency":9000000000,)"
            R"("lastCompleted":"2024-05-01 07:00:00","category":"exercise"}])");
}

}  // namespace
}  // namespace lumenwick::models
