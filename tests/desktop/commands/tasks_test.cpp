// The task and subtask commands through the production registry, on a real encrypted database.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "tests/desktop/commands/task_command_env.hpp"

namespace lumenwick::test {
namespace {

using nlohmann::json;
using std::chrono::hours;
using std::chrono::minutes;

// Replaces every occurrence of `from` in `text`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text, so a replacement that contains `from` is not
  // replaced again. `from` must not be empty, since an empty text matches at every position.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Two names for one environment, which group the tests in the report. Each name needs its own
// instantiation at the end, and each test runs once per time zone.
class TaskCommands : public TaskCommandEnv {};
class SubtaskCommands : public TaskCommandEnv {};

// --- create_task -------------------------------------------------------------------------------

TEST_P(TaskCommands, CreateNumbersSubtasksAfterTheHighestPositionAndChecksNoParent) {
  const json top = create_task({{"title", "Top"}});
  EXPECT_EQ(top["position"], 0);
  EXPECT_EQ(top["status"], "inbox");
  const json first = create_task({{"title", "First"}, {"parentId", top["id"]}});
  const json second = create_task({{"title", "Second"}, {"parentId", top["id"]}});
  // Positions count from 0 under each parent: 0, then 1.
  EXPECT_EQ(first["position"], 0);
  EXPECT_EQ(second["position"], 1);
  // The next one follows the highest position, not the number of subtasks.
  update_task(first, {{"position", 7}});
  // The highest position is now 7, so the next is 8; counting the two subtasks would have given 2.
  EXPECT_EQ(create_task({{"title", "Third"}, {"parentId", top["id"]}})["position"], 8);

  // A parent that names no task fails at the insert; a subtask is accepted as a parent.
  const int before = std::stoi(sql_one("SELECT COUNT(*) FROM tasks"));
  // create_task does not look the parent up. The refusal is SQLite's own foreign key error, 787,
  // passed on as text.
  EXPECT_EQ(err("create_task",
                {{"request",
                  {{"title", "Orphan"}, {"parentId", "00000000-0000-4000-8000-000000000001"}}}}),
            "FOREIGN KEY constraint failed (code: 787)");
  EXPECT_EQ(std::stoi(sql_one("SELECT COUNT(*) FROM tasks")), before);
  // create_task takes a subtask as a parent, which create_subtasks_batch refuses. The new task
  // starts its own numbering at 0.
  const json nested = create_task({{"title", "Nested"}, {"parentId", first["id"]}});
  EXPECT_EQ(nested["parentId"], first["id"]);
  EXPECT_EQ(nested["position"], 0);
}

// A position the interface may set runs to the top of the 32-bit range; the next one after it
// does not exist, so nothing is stored rather than a wrapped position.
TEST_P(TaskCommands, NoSubtaskIsNumberedPastTheHighestPosition) {
  const json parent = create_task({{"title", "Parent"}});
  const json sub = create_task({{"title", "Sub"}, {"parentId", parent["id"]}});
  // At 2147483647 there is no highest position plus one in 32 bits.
  update_task(sub, {{"position", std::numeric_limits<std::int32_t>::max()}});
  EXPECT_EQ(err("create_task", {{"request", {{"title", "Next"}, {"parentId", parent["id"]}}}}),
            "Subtask position out of range");
  EXPECT_EQ(err("create_subtasks_batch",
                {{"request", {{"parentId", parent["id"]}, {"titles", {"a", "b"}}}}}),
            "Subtask position out of range");
  // Only the parent and the first subtask are there, so the batch stored neither of its two
  // titles.
  EXPECT_EQ(sql_one("SELECT COUNT(*) FROM tasks"), "2");
}

// The answer of create_task is compared with the same task read back through get_tasks, so a field
// that is lost or changed on its way into the database shows.
TEST_P(TaskCommands, CreateReturnsTheTaskAsBuiltAndStoresTheSame) {
  m_env.clock().set_now(at("2025-03-10T08:15:30.250Z"));
  const json planned = create_task({{"title", "Plan"},
                                    {"description", "desc"},
                                    {"estimatedMinutes", 25},
                                    {"scheduledStart", "2025-03-11T09:00:00Z"},
                                    {"dueDate", "2025-03-12"},
                                    {"tags", {"a", "b"}},
                                    {"category", "work"}});
  // No status was sent: a start makes the new task scheduled, and without one it is inbox, as with
  // the empty title below.
  EXPECT_EQ(planned["status"], "scheduled");
  EXPECT_EQ(planned["createdAt"], "2025-03-10T08:15:30.250Z");
  // One instant has two text forms: answers end in Z, while the column holds +00:00. Queries that
  // compare stored text have to use the second.
  EXPECT_EQ(sql_one("SELECT created_at FROM tasks"), "2025-03-10T08:15:30.250+00:00");
  const json listed = ok("get_tasks");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0], planned);

  // An empty title is accepted, and absent tags come back as an empty array.
  const json empty = create_task({{"title", ""}});
  EXPECT_EQ(empty["title"], "");
  EXPECT_EQ(empty["status"], "inbox");
  EXPECT_EQ(empty["tags"], json::array());
  // Each create adds one queue row, in the order of the calls.
  EXPECT_EQ(queued(),
            (std::vector<std::string>{"task|" + planned["id"].get<std::string>() + "|create",
                                      "task|" + empty["id"].get<std::string>() + "|create"}));
}

// --- update_task -------------------------------------------------------------------------------

// Each case runs its status requests on a new inbox task, one hour apart.
TEST_P(TaskCommands, CompletionPaysOnceForTheFirstEntryIntoDone) {
  // The statuses of a case are sent one after another. The last two members are the points and the
  // completed count expected at the end: 10 and 1 for however many entries into done, 0 and 0 for
  // none.
  const struct {
    const char* name;
    std::vector<const char*> statuses;
    const char* points;
    const char* completed;
  } cases[] = {
      {"inbox to done", {"done"}, "10", "1"},
      {"done again", {"done", "done"}, "10", "1"},
      {"reopened and done again", {"done", "inbox", "done"}, "10", "1"},
      {"never done", {"in_progress", "archived"}, "0", "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share the single user_stats row, so it goes back to zero before each of them.
    sql_exec("UPDATE user_stats SET points = 0, tasks_completed = 0 WHERE id = 1");
    const json task = create_task({{"title", c.name}});
    std::optional<std::string> first_completion;
    json last;
    for (const char* status : c.statuses) {
      // The hour between requests makes a completion time that was written again differ from the
      // first one.
      m_env.clock().advance(hours(1));
      clear_queue();
      last = update_task(task, {{"status", status}});
      EXPECT_EQ(last["status"], status);
      // Every request writes the row and queues it, paying or not.
      EXPECT_EQ(queued().front(), "task|" + task["id"].get<std::string>() + "|update");
      // Keeps the time from the first answer that has one; later answers must not move it.
      if (!first_completion && last.contains("completedAt"))
        first_completion = last["completedAt"].get<std::string>();
    }
    EXPECT_EQ(points(), c.points);
    EXPECT_EQ(tasks_completed(), c.completed);
    if (first_completion) {
      // Going back to inbox and then to done keeps the first completion time, in the answer and in
      // the row alike.
      EXPECT_EQ(last["completedAt"], *first_completion);
      // The stored +00:00 is turned into Z so that it can be compared with the answer's text.
      EXPECT_EQ(sql_one("SELECT replace(completed_at, '+00:00', 'Z') FROM tasks WHERE id = '" +
                        task["id"].get<std::string>() + "'"),
                *first_completion);
    } else {
      EXPECT_FALSE(last.contains("completedAt"));
    }
  }
}

TEST_P(TaskCommands, AFailedWriteAwardsNothingAndARetryPaysOnce) {
  const json task = create_task({{"title", "Write it"}});
  // The trigger aborts only an update that sets the title to 'fail'. The retry below leaves the
  // title alone and so passes without the trigger being dropped.
  sql_exec(
      "CREATE TRIGGER fail_update BEFORE UPDATE ON tasks WHEN NEW.title = 'fail' BEGIN SELECT "
      "RAISE(ABORT, 'boom'); END");
  const std::string failure = err(
      "update_task", {{"id", task["id"]}, {"request", {{"title", "fail"}, {"status", "done"}}}});
  // Only the start of the message is compared, since a code may follow the text.
  EXPECT_EQ(failure.rfind("boom", 0), 0u) << failure;
  // The award stands or falls with the task's row: after the aborted update the points, the count,
  // the status and the completion time are all as before.
  EXPECT_EQ(points(), "0");
  EXPECT_EQ(tasks_completed(), "0");
  EXPECT_EQ(sql_one("SELECT status || '|' || IFNULL(completed_at, 'NULL') FROM tasks"),
            "inbox|NULL");

  // The failed attempt left no completion time behind, so this is still the first entry into done
  // and pays 10 points.
  EXPECT_EQ(update_task(task, {{"status", "done"}})["status"], "done");
  EXPECT_EQ(points(), "10");
  EXPECT_EQ(tasks_completed(), "1");
}

TEST_P(TaskCommands, UpdateAppliesTheStartRulesAndThePosition) {
  const std::string start = "2025-04-02T07:30:00Z";
  const json inbox = create_task({{"title", "Inbox"}});
  // An inbox status with a start ends up scheduled: the start is applied after the status.
  EXPECT_EQ(update_task(inbox, {{"status", "inbox"}, {"scheduledStart", start}})["status"],
            "scheduled");
  EXPECT_EQ(sql_one("SELECT status FROM tasks WHERE id = '" + inbox["id"].get<std::string>() + "'"),
            "scheduled");

  // The clear flag wins over a start and leaves the status alone.
  const json cleared =
      update_task(inbox, {{"clearScheduledStart", true}, {"scheduledStart", start}});
  // A cleared start is left out of the answer and is NULL in the row.
  EXPECT_FALSE(cleared.contains("scheduledStart"));
  EXPECT_EQ(cleared["status"], "scheduled");
  EXPECT_EQ(sql_one("SELECT IFNULL(scheduled_start, 'NULL') FROM tasks WHERE id = '" +
                    inbox["id"].get<std::string>() + "'"),
            "NULL");
  const json other = create_task({{"title", "Other"}});
  // Clearing a start that was never set does not move an inbox task either.
  EXPECT_EQ(update_task(other, {{"clearScheduledStart", true}})["status"], "inbox");

  // A start sent as null changes nothing.
  const json planned = update_task(other, {{"scheduledStart", start}});
  // For the start, null means "not sent", so removing it takes the clear flag.
  EXPECT_EQ(update_task(other, {{"scheduledStart", nullptr}})["scheduledStart"], start);
  EXPECT_EQ(planned["status"], "scheduled");

  // The position alone: stored, answered and queued alike.
  clear_queue();
  const json moved = update_task(other, {{"position", 4}});
  EXPECT_EQ(moved["position"], 4);
  EXPECT_EQ(
      sql_one("SELECT position FROM tasks WHERE id = '" + other["id"].get<std::string>() + "'"),
      "4");
  // The queue was cleared just before, so its single row is the one from this update.
  EXPECT_EQ(json::parse(sql_one("SELECT data FROM sync_queue"))["position"], 4);
}

// Null means "unchanged", so the estimate and the category are removed by their flags alone;
// the row, the answer and the queued payload all lose the value.
TEST_P(TaskCommands, ClearFlagsRemoveTheEstimateAndTheCategory) {
  const json task =
      create_task({{"title", "Clear"}, {"estimatedMinutes", 25}, {"category", "work"}});
  const std::string id = task["id"];
  // Both columns in one text, such as "25|work" or "NULL|work", so that each check also shows the
  // field that should not have changed.
  const auto stored = [&] {
    return sql_one(
        "SELECT IFNULL(estimated_minutes, 'NULL') || '|' || IFNULL(category, 'NULL') "
        "FROM tasks WHERE id = '" +
        id + "'");
  };

  // Null or an absent flag keeps both.
  const json kept = update_task(
      task,
      {{"estimatedMinutes", nullptr}, {"category", nullptr}, {"clearEstimatedMinutes", false}});
  EXPECT_EQ(kept["estimatedMinutes"], 25);
  EXPECT_EQ(kept["category"], "work");
  EXPECT_EQ(stored(), "25|work");

  // A flag wins over a value sent with it, and each clears only its own field.
  clear_queue();
  const json no_estimate =
      update_task(task, {{"clearEstimatedMinutes", true}, {"estimatedMinutes", 40}});
  // The flag is sent with the value 40, and the value is ignored.
  EXPECT_FALSE(no_estimate.contains("estimatedMinutes"));
  EXPECT_EQ(no_estimate["category"], "work");
  EXPECT_EQ(stored(), "NULL|work");
  const json payload = json::parse(sql_one("SELECT data FROM sync_queue"));
  // The answer drops a missing value, but the queued payload keeps the key with an explicit null.
  // The payload's keys are in snake case, unlike those of the answer.
  EXPECT_TRUE(payload.contains("estimated_minutes"));
  EXPECT_TRUE(payload["estimated_minutes"].is_null());
  EXPECT_EQ(payload["category"], "work");

  clear_queue();
  const json bare = update_task(task, {{"clearCategory", true}, {"category", "chores"}});
  EXPECT_FALSE(bare.contains("category"));
  EXPECT_EQ(stored(), "NULL|NULL");
  EXPECT_TRUE(json::parse(sql_one("SELECT data FROM sync_queue"))["category"].is_null());
  const json listed = ok("get_tasks");
  ASSERT_EQ(listed.size(), 1u);
  // The record read back equals the answer, with both fields gone.
  EXPECT_EQ(listed[0], bare);

  // Set again afterwards, as any other value.
  const json again = update_task(task, {{"estimatedMinutes", 15}, {"category", "social"}});
  // A cleared field is not locked: a later value is stored in the usual way.
  EXPECT_EQ(again["estimatedMinutes"], 15);
  EXPECT_EQ(stored(), "15|social");
}

TEST_P(TaskCommands, AnEmptyRequestStillWritesAndQueuesAndAnUnknownIdFails) {
  const json task = create_task({{"title", "Same"}, {"category", "chores"}});
  clear_queue();
  // No field changes, yet the row is written and queued with its full contents, as any other
  // update.
  EXPECT_EQ(update_task(task, json::object()), task);
  EXPECT_EQ(queued(),
            (std::vector<std::string>{"task|" + task["id"].get<std::string>() + "|update"}));
  const json payload = json::parse(sql_one("SELECT data FROM sync_queue"));
  EXPECT_EQ(payload["title"], "Same");
  EXPECT_EQ(payload["category"], "chores");

  clear_queue();
  // The unknown id fails before anything is queued or awarded, even though the request asks for
  // done.
  EXPECT_EQ(err("update_task", {{"id", "00000000-0000-4000-8000-00000000beef"},
                                {"request", {{"status", "done"}}}}),
            "Task not found");
  EXPECT_TRUE(queued().empty());
  EXPECT_EQ(points(), "0");
}

// --- delete_task -------------------------------------------------------------------------------

TEST_P(TaskCommands, DeletingATemplateRecordsSubtasksRulesOccurrencesThenTheTask) {
  const json task = create_task({{"title", "Template"}});
  const std::string id = task["id"];
  std::set<std::string> subtasks;
  for (const char* title : {"s1", "s2"})
    subtasks.insert(create_task({{"title", title}, {"parentId", id}})["id"].get<std::string>());
  // Rules are inserted by SQL with known ids, so that two of them can share one template.
  const std::set<std::string> rules{"10000000-0000-4000-8000-000000000001",
                                    "10000000-0000-4000-8000-000000000002"};
  for (const std::string& rule : rules) {
    sql_exec(
        "INSERT INTO recurrence_rules (id, task_template_id, frequency, interval, start_date, "
        "created_at, is_active) VALUES ('" +
        rule + "', '" + id + "', 'daily', 1, '2024-05-01', '2024-05-01T00:00:00+00:00', 1)");
    // The range includes both ends: from 1 May 2024, two days ahead gives 1, 2 and 3 May, so three
    // occurrences.
    EXPECT_EQ(ok("generate_occurrences_for_rule", {{"ruleId", rule}, {"daysAhead", 2}}), 3);
  }
  std::set<std::string> occurrences;
  for (const auto& occurrence : sql_rows("SELECT id FROM task_occurrences"))
    occurrences.insert(occurrence);
  // Two rules with three occurrences each.
  ASSERT_EQ(occurrences.size(), 6u);
  clear_queue();

  EXPECT_EQ(ok("delete_task", {{"id", id}}), nullptr);
  // Deleting the template alone empties all three tables, including the subtasks in `tasks`.
  for (const char* table : {"tasks", "recurrence_rules", "task_occurrences"})
    EXPECT_EQ(sql_one(std::string("SELECT COUNT(*) FROM ") + table), "0") << table;

  // The order of the groups is fixed; inside a group the database's order stands.
  const struct {
    // One group for each kind of record, in the order they must appear: 2 subtasks, 2 rules, 6
    // occurrences and the task itself, 11 records in all.
    const char* entity;
    std::set<std::string> ids;
  } expected[] = {{"task", subtasks},
                  {"recurrence_rule", rules},
                  {"task_occurrence", occurrences},
                  {"task", {id}}};
  // Walks the records group by group. The ids of a group are gathered in a set, so their order
  // inside it does not matter, while a record in the wrong group fails on its prefix.
  const auto check = [&](const std::vector<std::string>& recorded, const std::string& suffix) {
    std::size_t at = 0;
    for (const auto& group : expected) {
      std::set<std::string> seen;
      // The second condition stops a list that is too short from being read past its end; the
      // comparison of the sets then reports what is absent.
      for (std::size_t i = 0; i < group.ids.size() && at < recorded.size(); ++i, ++at) {
        const std::string prefix = std::string(group.entity) + "|";
        ASSERT_EQ(recorded[at].rfind(prefix, 0), 0u) << recorded[at];
        ASSERT_TRUE(recorded[at].ends_with(suffix)) << recorded[at];
        // The id is the 36 characters of a UUID after the prefix, which leaves off the "|delete"
        // of a queue row.
        seen.insert(recorded[at].substr(prefix.size(), 36));
      }
      EXPECT_EQ(seen, group.ids) << group.entity;
    }
    // Every record has been used up, so there is nothing after the task itself.
    EXPECT_EQ(at, recorded.size());
  };
  check(queued(), "|delete");
  // The tombstones follow the same order but have no operation, hence the empty suffix.
  check(tombstones(), "");
  // A deletion is queued with its id alone and no payload.
  EXPECT_EQ(sql_one("SELECT COUNT(*) FROM sync_queue WHERE data IS NOT NULL"), "0");
}

// A delete does not check that the task exists. It answers null, and both the queue row and the
// tombstone are written for the id as given.
TEST_P(TaskCommands, DeletingAnUnknownIdStillRecordsItsDeletion) {
  const std::string id = "00000000-0000-4000-8000-0000000000aa";
  EXPECT_EQ(ok("delete_task", {{"id", id}}), nullptr);
  EXPECT_EQ(queued(), std::vector<std::string>{"task|" + id + "|delete"});
  EXPECT_EQ(tombstones(), std::vector<std::string>{"task|" + id});
}

// --- get_tasks ---------------------------------------------------------------------------------

TEST_P(TaskCommands, ListingFiltersAndOrdersNewestFirst) {
  const json parent = create_task({{"title", "Parent"}});
  // The clock moves between creations, so that no two tasks share a creation time and the order is
  // definite.
  m_env.clock().advance(minutes(1));
  const json older = create_task({{"title", "Older sub"}, {"parentId", parent["id"]}});
  m_env.clock().advance(minutes(1));
  const json newer = create_task({{"title", "Newer sub"}, {"parentId", parent["id"]}});
  m_env.clock().advance(minutes(1));
  // 00:30 in Tokyo on 2025-03-15 is still the 14th in UTC; the filter compares the UTC date.
  const json late = create_task({{"title", "Late"}, {"scheduledStart", "2025-03-14T15:30:00Z"}});
  // Positions against creation order, so an order by position would show.
  ok("reorder_subtasks",
     {{"request", {{"parentId", parent["id"]}, {"subtaskIds", {older["id"]}}}}});

  // A null filter leaves the argument out altogether; any other value is sent as the filter.
  const auto titles = [&](const json& filter) {
    std::vector<std::string> out;
    const json args = filter.is_null() ? json::object() : json{{"filter", filter}};
    for (const json& task : ok("get_tasks", args)) out.push_back(task["title"]);
    return out;
  };
  using Titles = std::vector<std::string>;
  // Without a filter, subtasks are listed among the top-level tasks, newest first.
  EXPECT_EQ(titles(nullptr), (Titles{"Late", "Newer sub", "Older sub", "Parent"}));
  EXPECT_EQ(titles(json{{"parentId", parent["id"]}}), (Titles{"Newer sub", "Older sub"}));
  EXPECT_EQ(titles(json{{"scheduledDate", "2025-03-14"}}), (Titles{"Late"}));
  // The start is 15:30 UTC on the 14th, so the 15th finds nothing, even in the run where the local
  // zone is Tokyo.
  EXPECT_EQ(titles(json{{"scheduledDate", "2025-03-15"}}), Titles{});
  EXPECT_EQ(titles(json{{"status", "scheduled"}}), (Titles{"Late"}));
  EXPECT_EQ(titles(json{{"status", "inbox"}, {"parentId", parent["id"]}}),
            (Titles{"Newer sub", "Older sub"}));
  EXPECT_EQ(titles(json{{"status", "scheduled"}, {"scheduledDate", "2025-03-15"}}), Titles{});
  // Members sent as null restrict nothing: all four tasks come back.
  EXPECT_EQ(titles(json{{"status", nullptr}, {"parentId", nullptr}}).size(), 4u);
  (void)late;
  (void)newer;
}

TEST_P(TaskCommands, ListingWritesItsLineToStandardError) {
  create_task({{"title", "One"}});
  // Installed after the create, so only the lines of the two listings below are caught.
  ErrLines err_lines;
  ok("get_tasks", {{"filter", {{"status", "done"}}}});
  ok("get_tasks");
  // The count is that of the filtered result: 0 for done, then 1 without a filter. active_since is
  // not printed when it was not sent.
  EXPECT_EQ(err_lines.lines(),
            (std::vector<std::string>{
                "[Tasks] get_tasks called with filter=TaskFilter { status: Some(Done), "
                "parent_id: None, scheduled_date: None }, returning 0 tasks",
                "[Tasks] get_tasks called with filter=TaskFilter { status: None, parent_id: "
                "None, scheduled_date: None }, returning 1 tasks"}));
}

// What the day pages load: open tasks of any age, done ones planned or finished from the given
// UTC date on, and the subtasks of any of these. Stored instants come in both text forms.
TEST_P(TaskCommands, ActiveSinceKeepsOpenTasksRecentDoneOnesAndTheirSubtasks) {
  // One task as it should stand in the database. Start and completion are kept as stored text,
  // because the test needs exact forms that the commands do not write, and `listed` says whether
  // the filter for 2025-03-14 must return it.
  struct Row {
    const char* title;
    const char* status;
    const char* start;      // stored text, or null
    const char* completed;  // stored text, or null
    const char* parent;     // title of an earlier row, or null
    bool listed;
  };
  // The edges lie at midnight UTC: 23:59:59.999 on the 13th is out and 00:00:00 on the 14th is in.
  // Either date is enough, so a task planned for the 14th stays although it was finished on the
  // 1st. A done subtask comes along when its parent is listed, and an open one even when it is
  // not.
  const Row rows[] = {
      {"old inbox", "inbox", nullptr, nullptr, nullptr, true},
      {"old scheduled", "scheduled", "2023-01-02T09:00:00+00:00", nullptr, nullptr, true},
      {"old archived", "archived", "2023-01-02T09:00:00+00:00", nullptr, nullptr, true},
      {"done the day before", "done", "2025-03-13T23:59:59.999+00:00", "2025-03-13T23:59:59+00:00",
       nullptr, false},
      {"done, planned at midnight, spaced", "done", "2025-03-14 00:00:00", "2025-03-01 10:00:00",
       nullptr, true},
      {"done unplanned, finished that day", "done", nullptr, "2025-03-14T00:00:00+00:00", nullptr,
       true},
      {"done long ago", "done", "2024-06-01T08:00:00+00:00", "2024-06-01T09:00:00+00:00", nullptr,
       false},
      {"done sub of old inbox", "done", nullptr, "2023-01-02T10:00:00+00:00", "old inbox", true},
      {"done sub of done long ago", "done", nullptr, "2024-06-01T08:30:00+00:00", "done long ago",
       false},
      {"open sub of done long ago", "inbox", nullptr, nullptr, "done long ago", true},
      {"done sub of done unplanned", "done", nullptr, "2024-01-01T00:00:00+00:00",
       "done unplanned, finished that day", true},
  };
  std::map<std::string, std::string> ids;
  std::vector<std::string> expected;
  for (const Row& row : rows) {
    json request = {{"title", row.title}};
    // at() throws for an unknown title, so a parent must stand above its subtasks in the table.
    if (row.parent) request["parentId"] = ids.at(row.parent);
    const std::string id = create_task(request)["id"];
    ids[row.title] = id;
    m_env.clock().advance(minutes(1));
    const auto text = [](const char* value) {
      return value ? "'" + std::string(value) + "'" : std::string("NULL");
    };
    // Written past the commands, since update_task would set the completion time itself.
    sql_exec("UPDATE tasks SET status = '" + std::string(row.status) +
             "', scheduled_start = " + text(row.start) + ", completed_at = " + text(row.completed) +
             " WHERE id = '" + id + "'");
    // The listing is newest first and the rows are created in table order, so each expected title
    // goes to the front.
    if (row.listed) expected.insert(expected.begin(), row.title);
  }
  std::vector<std::string> titles;
  for (const json& task : ok("get_tasks", {{"filter", {{"activeSince", "2025-03-14"}}}}))
    titles.push_back(task["title"]);
  EXPECT_EQ(titles, expected);
  // It narrows together with the other members.
  const json inbox =
      ok("get_tasks", {{"filter", {{"activeSince", "2025-03-14"}, {"status", "inbox"}}}});
  // Of the eight listed tasks only two are inbox, which shows that both conditions apply together.
  ASSERT_EQ(inbox.size(), 2u);
  EXPECT_EQ(inbox[0]["title"], "open sub of done long ago");
  EXPECT_EQ(inbox[1]["title"], "old inbox");
  // A date in another form is refused while the arguments are read, with an error that names the
  // filter.
  EXPECT_EQ(err("get_tasks", {{"filter", {{"activeSince", "14.03.2025"}}}})
                .rfind("invalid args `filter` for command `get_tasks`: ", 0),
            0u);

  ErrLines err_lines;
  ok("get_tasks", {{"filter", {{"activeSince", "2025-03-14"}}}});
  EXPECT_EQ(err_lines.lines(),
            (std::vector<std::string>{
                "[Tasks] get_tasks called with filter=TaskFilter { status: None, parent_id: None, "
                "scheduled_date: None, active_since: Some(2025-03-14) }, returning " +
                std::to_string(expected.size()) + " tasks"}));
}

// --- get_title_history -------------------------------------------------------------------------

// One entry a title: the newest top-level task of it, with how many top-level tasks carry it;
// case and surrounding spaces do not part a title; subtasks and blank titles are no history.
TEST_P(TaskCommands, TheTitleHistoryIsTheNewestTaskOfEachTitleWithItsCount) {
  // Creates one top-level task, moves the clock on by a minute so that "newest" is definite, and
  // returns the id.
  const auto make = [&](const char* title, const char* category = nullptr) {
    json request = {{"title", title}};
    if (category) request["category"] = category;
    std::string id = create_task(request)["id"];
    m_env.clock().advance(minutes(1));
    return id;
  };
  make("Walk the dog", "health");
  const std::string parent = make("  walk the DOG ");
  make("Report");
  // The newest of the three spellings, so its id and its category stand for the whole group.
  const std::string newest_walk = make("Walk the dog", "exercise");
  make("   ");
  create_task({{"title", "Walk the dog"}, {"parentId", parent}});

  const json answer = ok("get_title_history", json::object());
  // Two titles remain: the blank one and the subtask add no entry.
  ASSERT_EQ(answer["tasks"].size(), 2u) << answer.dump();
  EXPECT_EQ(answer["tasks"][0]["id"], newest_walk);
  EXPECT_EQ(answer["tasks"][0]["category"], "exercise");
  EXPECT_EQ(answer["tasks"][1]["title"], "Report");
  // counts runs parallel to tasks. The dog's title was used by three top-level tasks and the
  // report's by one; the subtask of the same name would have made it four.
  EXPECT_EQ(answer["counts"], json::array({3, 1}));
}

// --- get_task_page -----------------------------------------------------------------------------

// The all-tasks list read by the database: its filters, its order, its counts and the subtasks
// of the rows it returns.
TEST_P(TaskCommands, TaskPagesFilterOrderCountAndCarryTheirSubtasks) {
  // Start, position, category and description are written into the table directly after the
  // create, so that forms such as the spaced date and the impossible hour 25 can be tested.
  struct Row {
    const char* title;
    const char* status;
    const char* start;  // stored text, or null
    int position;
    const char* category;
    const char* description;
  };
  // Creation order differs from the list's order on purpose.
  const Row rows[] = {
      {"Dentist", "scheduled", "2025-03-15T09:00:00+00:00", 0, "health", nullptr},
      {"Unplanned", "inbox", nullptr, 2, "work", "Call the BANK"},
      {"Report", "in_progress", "2025-03-14 08:00:00", 0, "work", nullptr},
      {"Finished early", "done", "2025-03-01T07:00:00+00:00", 0, "work", nullptr},
      {"Inbox first", "inbox", nullptr, 1, nullptr, nullptr},
      {"Same start, later position", "scheduled", "2025-03-15T09:00:00+00:00", 3, "health",
       nullptr},
      {"Bad start", "scheduled", "2025-03-14T25:00:00+00:00", 0, "chores", nullptr},
      {"Finished unplanned", "done", nullptr, 0, "chores", "bank statement"},
  };
  std::map<std::string, std::string> ids;
  for (const Row& row : rows) {
    const std::string id = create_task({{"title", row.title}})["id"];
    ids[row.title] = id;
    m_env.clock().advance(minutes(1));
    const auto text = [](const char* value) {
      return value ? "'" + std::string(value) + "'" : std::string("NULL");
    };
    sql_exec("UPDATE tasks SET status = '" + std::string(row.status) +
             "', scheduled_start = " + text(row.start) +
             ", position = " + std::to_string(row.position) + ", category = " + text(row.category) +
             ", description = " + text(row.description) + " WHERE id = '" + id + "'");
  }
  // Created b before a and then reordered, so that an order by creation would show in the
  // subtasks.
  const json sub_b = create_task({{"title", "sub b"}, {"parentId", ids["Report"]}});
  const json sub_a = create_task({{"title", "sub a"}, {"parentId", ids["Report"]}});
  ok("reorder_subtasks",
     {{"request", {{"parentId", ids["Report"]}, {"subtaskIds", {sub_a["id"], sub_b["id"]}}}}});
  create_task({{"title", "sub of dentist"}, {"parentId", ids["Dentist"]}});

  const auto page = [&](json args) { return ok("get_task_page", std::move(args)); };
  const auto titles = [](const json& answer) {
    std::vector<std::string> out;
    for (const json& task : answer["tasks"]) out.push_back(task["title"]);
    return out;
  };
  using Titles = std::vector<std::string>;
  // Paired by the id of equal starts and positions: "Unplanned" has position 2 after "Inbox
  // first"'s 1, "Bad start" position 0 comes first among those without a start.
  const Titles all = {"Report",         "Dentist",           "Same start, later position",
                      "Bad start",      "Inbox first",       "Unplanned",
                      "Finished early", "Finished unplanned"};
  // `shown` counts all matches and not just the rows of the page, so an offset of 50 gives no rows
  // and still 8. The scheduled filter also returns the task in progress, an empty category or a
  // blank search filters nothing, and done tasks come last even with the earliest start.
  const struct {
    json args;
    Titles expected;
    int shown;
  } cases[] = {
      {{{"limit", 100}}, all, 8},
      {{{"status", "all"}, {"limit", 3}}, {all[0], all[1], all[2]}, 8},
      {{{"offset", 3}, {"limit", 3}}, {all[3], all[4], all[5]}, 8},
      {{{"offset", 7}, {"limit", 3}}, {all[7]}, 8},
      {{{"offset", 50}, {"limit", 3}}, {}, 8},
      {{{"status", "scheduled"}, {"limit", 100}},
       {"Report", "Dentist", "Same start, later position", "Bad start"},
       4},
      {{{"status", "inbox"}, {"limit", 100}}, {"Inbox first", "Unplanned"}, 2},
      {{{"status", "done"}, {"limit", 100}}, {"Finished early", "Finished unplanned"}, 2},
      {{{"category", "work"}, {"limit", 100}}, {"Report", "Unplanned", "Finished early"}, 3},
      {{{"category", "work"}, {"status", "done"}, {"limit", 100}}, {"Finished early"}, 1},
      {{{"category", ""}, {"limit", 100}}, all, 8},
      // Found in the title or the description, ignoring case; spaces around it do not count.
      {{{"search", "  bank "}, {"limit", 100}}, {"Unplanned", "Finished unplanned"}, 2},
      {{{"search", "start"}, {"limit", 100}}, {"Same start, later position", "Bad start"}, 2},
      {{{"search", "   "}, {"limit", 100}}, all, 8},
      {{{"search", "nothing like it"}, {"limit", 100}}, {}, 0},
      // A wildcard character is only itself.
      {{{"search", "%"}, {"limit", 100}}, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    const json answer = page(c.args);
    EXPECT_EQ(titles(answer), c.expected);
    EXPECT_EQ(answer["shown"], c.shown);
    // The total ignores the filters and leaves out subtasks: 8 top-level tasks, though 11 are
    // stored.
    EXPECT_EQ(answer["total"], 8);
    // The categories are sorted, without duplicates or the missing one, and stay the same whatever
    // the filter is.
    EXPECT_EQ(answer["categories"], (json{"chores", "health", "work"}));
  }

  // The rows come as get_tasks writes them, with every subtask of the page's rows by position.
  const json first = page({{"limit", 2}});
  const json listed = ok("get_tasks");
  // Every row of the page must equal the record with the same id from get_tasks, field for field.
  for (const json& task : first["tasks"]) {
    const auto same = std::find_if(listed.begin(), listed.end(),
                                   [&](const json& t) { return t["id"] == task["id"]; });
    ASSERT_NE(same, listed.end());
    EXPECT_EQ(task, *same);
  }
  std::vector<std::string> subtasks;
  for (const json& task : first["subtasks"]) subtasks.push_back(task["title"]);
  // The page holds the report and the dentist. Their subtasks come in one list by position across
  // both parents: 0 for the dentist's, then 1 and 2 as the reorder set them.
  EXPECT_EQ(subtasks, (Titles{"sub of dentist", "sub a", "sub b"}));
  EXPECT_EQ(page({{"status", "inbox"}, {"limit", 5}})["subtasks"], json::array());
}

TEST_P(TaskCommands, TaskPageArgumentsOutOfBoundsAreRefusedByName) {
  // Each value lies just past a bound: the limit runs from 1 to 500, the offset starts at 0, the
  // search holds up to 500 bytes and the category up to 100. The status must be one the filter
  // knows.
  const struct {
    json args;
    std::string error;
  } cases[] = {
      {{{"limit", 0}}, "limit must lie between 1 and 500"},
      {{{"limit", 501}}, "limit must lie between 1 and 500"},
      {{{"limit", -1}}, "limit must lie between 1 and 500"},
      {{{"limit", 10}, {"offset", -1}}, "offset must not be negative"},
      {{{"limit", 10}, {"status", "later"}}, "Unknown status filter: later"},
      {{{"limit", 10}, {"search", std::string(501, 'a')}}, "search is longer than 500 bytes"},
      {{{"limit", 10}, {"category", std::string(101, 'a')}}, "category is longer than 100 bytes"},
  };
  for (const auto& c : cases) {
    // Cut to 80 characters, because the long search text would flood the report.
    SCOPED_TRACE(c.args.dump().substr(0, 80));
    EXPECT_EQ(err("get_task_page", c.args), c.error);
  }
  // A limit that is absent or not a number fails earlier, while the arguments are read, and so has
  // the other form of message.
  EXPECT_EQ(err("get_task_page", json::object()).rfind("invalid args `limit`", 0), 0u);
  EXPECT_EQ(err("get_task_page", {{"limit", "ten"}}).rfind("invalid args `limit`", 0), 0u);
  // At the bounds it answers.
  EXPECT_EQ(ok("get_task_page", {{"limit", 500},
                                 {"search", std::string(500, 'a')},
                                 {"category", std::string(100, 'a')}})["tasks"],
            json::array());
}

// --- repeat suggestions ------------------------------------------------------------------------

TEST_P(TaskCommands, RepeatSuggestionsGroupCompletedTopLevelTitles) {
  const util::Instant now = m_env.clock().now();
  // Sets the clock to `when` for both the creation and the completion, so the order of completions
  // follows the given times and not the order of the calls.
  const auto done_at = [&](const char* title, util::Instant when) {
    m_env.clock().set_now(when);
    const json task = create_task({{"title", title}});
    return update_task(task, {{"status", "done"}});
  };
  // Case, repeated spaces and the punctuation at the end do not part titles: this one, the next
  // and "buy  milk!!" all become "buy milk".
  done_at("Buy Milk.", now - hours(24 * 7));
  done_at("Buy milk", now - hours(24));
  const json parent = create_task({{"title", "Errands"}});
  m_env.clock().set_now(now - minutes(30));
  const json sub = create_task({{"title", "Buy milk"}, {"parentId", parent["id"]}});
  // A completed subtask with the same title, which must not raise the frequency.
  update_task(sub, {{"status", "done"}});
  const json reopened = done_at("Buy milk", now - minutes(20));
  // Back in the inbox, the task no longer counts as completed, although it once was.
  update_task(reopened, {{"status", "inbox"}});
  // Nothing is left of this title once its punctuation is gone, so it forms no group.
  done_at("!!!", now - minutes(10));
  const json today = done_at("buy  milk!!", now);
  // The completion text as stored, not as a record writes an instant.
  const std::string stored =
      sql_one("SELECT completed_at FROM tasks WHERE id = '" + today["id"].get<std::string>() + "'");
  EXPECT_EQ(stored, "2024-05-01T10:00:00+00:00");

  // Three completions count: a week ago, a day ago and now. The title is shown as the latest of
  // them spelled it, next to the normalised form.
  EXPECT_EQ(raw("get_repeat_task_suggestions"),
            ok_answer(R"([{"title":"buy  milk!!","normalized":"buy milk","frequency":3,)"
                      R"("lastCompleted":")" +
                      stored + R"(","category":null}])"));
}

TEST_P(TaskCommands, RepeatSuggestionsKeepTheThirtyMostRecentTitles) {
  // One title more than the limit, each completed a minute after the one before.
  for (int i = 0; i < 31; ++i) {
    m_env.clock().advance(minutes(1));
    const json task = create_task({{"title", "Title " + std::to_string(i)}, {"category", "work"}});
    update_task(task, {{"status", "done"}});
  }
  const json suggestions = ok("get_repeat_task_suggestions");
  ASSERT_EQ(suggestions.size(), 30u);
  EXPECT_EQ(suggestions.front()["title"], "Title 30");
  // The most recent comes first, 30 down to 1; "Title 0", the oldest, is the one dropped.
  EXPECT_EQ(suggestions.back()["title"], "Title 1");
  EXPECT_EQ(suggestions.front()["category"], "work");
}

// --- what a command accepts ---------------------------------------------------------------------

// Exactly what another device accepts in a pulled task: each refusal names its field, as invalid
// input, and writes nothing.
TEST_P(TaskCommands, ValuesAPulledTaskCouldNotHoldAreRefusedByName) {
  const json task = create_task({{"title", "Kept"}});
  // One character more than the bound of 1,000 for titles; the next text does the same for the
  // 100,000 of descriptions.
  const std::string long_title(1001, 'x');
  const std::string long_text(100001, 'x');
  // As JSON, ["t…t","u"]: 100,004 characters.
  const json many_tags = json::array({std::string(99996, 't'), "u"});
  // The commands share one set of bounds, so the table goes through creating, editing, batches and
  // recurring tasks. `field` is the name the error must give.
  const struct {
    const char* name;
    const char* command;
    json args;
    const char* field;
  } cases[] = {
      {"negative estimate",
       "create_task",
       {{"request", {{"title", "T"}, {"estimatedMinutes", -5}}}},
       "estimatedMinutes"},
      {"long title", "create_task", {{"request", {{"title", long_title}}}}, "title"},
      {"NUL in a title",
       "create_task",
       {{"request", {{"title", std::string("a\0b", 3)}}}},
       "title"},
      {"long description",
       "create_task",
       {{"request", {{"title", "T"}, {"description", long_text}}}},
       "description"},
      {"tags past their bound",
       "create_task",
       {{"request", {{"title", "T"}, {"tags", many_tags}}}},
       "tags"},
      {"negative estimate on an edit",
       "update_task",
       {{"id", task["id"]}, {"request", {{"estimatedMinutes", -7}}}},
       "estimatedMinutes"},
      {"negative actual minutes",
       "update_task",
       {{"id", task["id"]}, {"request", {{"actualMinutes", -1}}}},
       "actualMinutes"},
      {"long title on an edit",
       "update_task",
       {{"id", task["id"]}, {"request", {{"title", long_title}}}},
       "title"},
      {"one long title in a batch",
       "create_subtasks_batch",
       {{"request", {{"parentId", task["id"]}, {"titles", {"fine", long_title}}}}},
       "title"},
      {"a recurring task's long title",
       "create_recurring_task",
       {{"request", {{"title", long_title}, {"frequency", "daily"}, {"startDate", "2024-05-01"}}}},
       "title"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Called on the harness directly, since err() returns only the text and the kind of the error
    // is checked as well.
    const CommandReply reply = m_harness.call(c.command, c.args);
    const json answer = json::parse(reply.answer);
    // A call that succeeded has no "err", so it yields the empty default and fails here with the
    // answer printed.
    EXPECT_EQ(answer.value("err", ""), std::string("Value out of range: ") + c.field) << answer;
    EXPECT_EQ(reply.kind, util::ErrorKind::InvalidInput);
    // Still only the first task: the batch whose second title is too long did not store its first
    // one either.
    EXPECT_EQ(sql_one("SELECT COUNT(*) FROM tasks"), "1");
    EXPECT_EQ(sql_one("SELECT title || '|' || IFNULL(estimated_minutes, '-') FROM tasks"),
              "Kept|-");
  }
  // The bounds count characters, and reach them exactly.
  std::string wide;
  // This character takes two bytes in UTF-8, so the title has 1,000 characters but 2,000 bytes and
  // passes only if characters are counted.
  for (int i = 0; i < 1000; ++i) wide += "\u00e4";
  // Zero is the lowest estimate allowed.
  EXPECT_EQ(create_task({{"title", wide}, {"estimatedMinutes", 0}})["title"], wide);
  EXPECT_EQ(update_task(task, {{"description", std::string(100000, 'd')}})["description"],
            std::string(100000, 'd'));
}

// --- subtasks ----------------------------------------------------------------------------------

TEST_P(SubtaskCommands, BatchesContinueAfterTheHighestPositionWithOneCreationTime) {
  const json parent = create_task({{"title", "Parent"}});
  // Every reading of the clock now moves it by a millisecond. Subtasks that each read the time
  // would get different creation times.
  m_env.clock().set_step_per_read(std::chrono::milliseconds(1));
  const json first = ok("create_subtasks_batch",
                        {{"request", {{"parentId", parent["id"]}, {"titles", {"c", "a", "b"}}}}});
  ASSERT_EQ(first.size(), 3u);
  std::vector<std::string> titles;
  for (std::size_t i = 0; i < first.size(); ++i) {
    titles.push_back(first[i]["title"]);
    // Positions follow the order of the titles as sent, not the alphabet.
    EXPECT_EQ(first[i]["position"], static_cast<int>(i));
    EXPECT_EQ(first[i]["status"], "inbox");
    EXPECT_EQ(first[i]["parentId"], parent["id"]);
    EXPECT_EQ(first[i]["createdAt"], first[0]["createdAt"]);
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"c", "a", "b"}));
  const json second = ok("create_subtasks_batch",
                         {{"request", {{"parentId", parent["id"]}, {"titles", {"d", "e"}}}}});
  // The first batch used 0 to 2, so the second goes on with 3 and 4.
  EXPECT_EQ(second[0]["position"], 3);
  EXPECT_EQ(second[1]["position"], 4);
  EXPECT_EQ(ok("get_subtasks", {{"parentId", parent["id"]}}).size(), 5u);
  // An empty batch is no error; it answers an empty list.
  EXPECT_EQ(ok("create_subtasks_batch",
               {{"request", {{"parentId", parent["id"]}, {"titles", json::array()}}}}),
            json::array());
}

TEST_P(SubtaskCommands, BatchesRefuseBadParentsAndStopAtTheFirstFailedStore) {
  const json parent = create_task({{"title", "Parent"}});
  const json sub = create_task({{"title", "Sub"}, {"parentId", parent["id"]}});
  const auto batch = [&](const json& parent_id, json titles) {
    return err("create_subtasks_batch",
               {{"request", {{"parentId", parent_id}, {"titles", std::move(titles)}}}});
  };
  // The batch looks its parent up first, unlike create_task. A subtask and an unknown id therefore
  // get messages of their own and not a foreign key error.
  EXPECT_EQ(batch(sub["id"], {"x"}), "Cannot create subtasks of a subtask");
  EXPECT_EQ(batch("00000000-0000-4000-8000-000000000123", {"x"}), "Parent task not found");

  // The trigger makes the insert of one title fail, so the batch breaks in the middle.
  sql_exec(
      "CREATE TRIGGER fail_insert BEFORE INSERT ON tasks WHEN NEW.title = 'fail' BEGIN SELECT "
      "RAISE(ABORT, 'boom'); END");
  clear_queue();
  EXPECT_EQ(batch(parent["id"], {"kept", "fail", "never"}).rfind("boom", 0), 0u);
  // The batch is not undone as a whole: "kept" was stored at position 1 after the existing
  // subtask, "fail" stopped the run and "never" was not tried.
  EXPECT_EQ(sql_rows("SELECT title || '|' || position FROM tasks WHERE parent_id = '" +
                     parent["id"].get<std::string>() + "' ORDER BY position"),
            (std::vector<std::string>{"Sub|0", "kept|1"}));
  // Only the subtask that was stored is queued.
  EXPECT_EQ(queued().size(), 1u);
}

TEST_P(SubtaskCommands, ReorderRenumbersFromOneAndQueuesEverySubtask) {
  const json parent = create_task({{"title", "Parent"}});
  std::vector<json> abc;
  for (const char* title : {"A", "B", "C"}) {
    m_env.clock().advance(minutes(1));
    abc.push_back(create_task({{"title", title}, {"parentId", parent["id"]}}));
  }
  // Reads the subtasks back through the command, as "title=position" in the order it returns them,
  // so both the numbers and the sorting are checked.
  const auto positions = [&] {
    std::vector<std::string> out;
    for (const json& task : ok("get_subtasks", {{"parentId", parent["id"]}}))
      out.push_back(task["title"].get<std::string>() + "=" +
                    std::to_string(task["position"].get<int>()));
    return out;
  };
  const auto reorder = [&](std::vector<json> ids) {
    return raw("reorder_subtasks",
               {{"request", {{"parentId", parent["id"]}, {"subtaskIds", std::move(ids)}}}});
  };
  using Lines = std::vector<std::string>;
  // Creation numbers from 0, while a reorder numbers from 1.
  EXPECT_EQ(positions(), (Lines{"A=0", "B=1", "C=2"}));

  // An id of another parent fails before anything is written.
  const json other_parent = create_task({{"title", "Other"}});
  const json stranger = create_task({{"title", "X"}, {"parentId", other_parent["id"]}});
  clear_queue();
  // C is valid and stands first in the list, yet it is not renumbered: all ids are checked before
  // the first write.
  EXPECT_EQ(reorder({abc[2]["id"], stranger["id"]}),
            err_answer("Subtask " + stranger["id"].get<std::string>() +
                       " does not belong to parent " + parent["id"].get<std::string>()));
  EXPECT_EQ(positions(), (Lines{"A=0", "B=1", "C=2"}));
  EXPECT_TRUE(queued().empty());

  // Only B listed: B becomes 1 and ties with nobody, A keeps 0 and C 2; all three are queued.
  EXPECT_EQ(reorder({abc[1]["id"]}), ok_answer("null"));
  EXPECT_EQ(positions(), (Lines{"A=0", "B=1", "C=2"}));
  // The whole family is queued, including the two subtasks the request did not name.
  EXPECT_EQ(queued().size(), 3u);
  EXPECT_EQ(sql_one("SELECT COUNT(*) FROM sync_queue WHERE entity_type = 'task' AND operation = "
                    "'update'"),
            "3");

  EXPECT_EQ(reorder({abc[2]["id"], abc[0]["id"], abc[1]["id"]}), ok_answer("null"));
  EXPECT_EQ(positions(), (Lines{"C=1", "A=2", "B=3"}));
  // The payload carries the new position.
  const json payload = json::parse(sql_one("SELECT data FROM sync_queue WHERE entity_id = '" +
                                           abc[2]["id"].get<std::string>() + "'"));
  // C had position 2 when the reorder above queued it; its entry now shows 1.
  EXPECT_EQ(payload["position"], 1);

  // Listed twice: the later position stays. An empty list writes nothing and still queues.
  EXPECT_EQ(reorder({abc[0]["id"], abc[1]["id"], abc[0]["id"]}), ok_answer("null"));
  // A gets 1 from its first place in the list and then 3 from its last, B gets 2, and C, which is
  // not listed, keeps its 1.
  EXPECT_EQ(positions(), (Lines{"C=1", "B=2", "A=3"}));
  clear_queue();
  EXPECT_EQ(reorder({}), ok_answer("null"));
  EXPECT_EQ(positions(), (Lines{"C=1", "B=2", "A=3"}));
  EXPECT_EQ(queued().size(), 3u);

  // The parent is looked up even when there is nothing to reorder.
  EXPECT_EQ(err("reorder_subtasks", {{"request",
                                      {{"parentId", "00000000-0000-4000-8000-000000000321"},
                                       {"subtaskIds", json::array()}}}}),
            "Parent task not found");
}

TEST_P(SubtaskCommands, ProgressIsASinglePrecisionShareOfDoneSubtasks) {
  const json parent = create_task({{"title", "Parent"}});
  // Without subtasks the share is 0.0 and not a division by zero. The answer is compared as text,
  // since parsing would hide how the number is written.
  EXPECT_NE(
      raw("get_task_with_subtasks", {{"id", parent["id"]}})
          .find(R"("subtasks":[],"subtaskProgress":{"total":0,"completed":0,"percentage":0.0}})"),
      std::string::npos);
  std::vector<json> subs;
  for (const char* title : {"a", "b", "c"})
    subs.push_back(create_task({{"title", title}, {"parentId", parent["id"]}}));
  update_task(subs[1], {{"status", "done"}});
  const std::string answer = raw("get_task_with_subtasks", {{"id", parent["id"]}});
  // One of three done: 1/3 in single precision, then times 100, prints as 33.333336. Taking 100/3
  // instead would give 33.333332, and double precision would show more digits.
  EXPECT_NE(answer.find(R"("subtaskProgress":{"total":3,"completed":1,"percentage":33.333336})"),
            std::string::npos)
      << answer;

  // A subtask answers with an empty list; an unknown id fails.
  EXPECT_EQ(ok("get_task_with_subtasks", {{"id", subs[0]["id"]}})["subtasks"], json::array());
  EXPECT_EQ(err("get_task_with_subtasks", {{"id", "00000000-0000-4000-8000-000000000999"}}),
            "Task not found");
  // get_subtasks does not check the parent: an unknown id simply has no subtasks.
  EXPECT_EQ(ok("get_subtasks", {{"parentId", "00000000-0000-4000-8000-000000000999"}}),
            json::array());
}

// --- record forms and refused input ------------------------------------------------------------

TEST_P(TaskCommands, RecordsAnswerInTheirFixedKeyOrder) {
  // The clock stands still on a whole second, so the creation and completion times are equal and
  // are written without a fraction.
  m_env.clock().set_now(at("2025-01-02T03:04:05Z"));
  const json parent = create_task({{"title", "P"},
                                   {"description", "d"},
                                   {"estimatedMinutes", 30},
                                   {"scheduledStart", "2025-01-03T10:00:00Z"},
                                   {"dueDate", "2025-01-04"},
                                   {"tags", {"t"}},
                                   {"category", "learning"}});
  const std::string pid = parent["id"];
  const json sub = create_task({{"title", "S"}, {"parentId", pid}});
  const std::string sid = sub["id"];
  update_task(parent, {{"actualMinutes", 12}, {"status", "done"}});

  // The closing brace is left off on purpose: the list adds it, while the detailed answer goes on
  // with the subtasks and their progress. PID and SID stand for the ids, which differ on every
  // run.
  const std::string task_text =
      R"({"id":"PID","title":"P","description":"d","status":"done","estimatedMinutes":30,)"
      R"("actualMinutes":12,"scheduledStart":"2025-01-03T10:00:00Z","dueDate":"2025-01-04",)"
      R"("position":0,"tags":["t"],"category":"learning","createdAt":"2025-01-02T03:04:05Z",)"
      R"("completedAt":"2025-01-02T03:04:05Z")";
  // Fields without a value are absent, not null, but the tags are there even when empty.
  const std::string sub_text =
      R"({"id":"SID","title":"S","status":"inbox","parentId":"PID","position":0,"tags":[],)"
      R"("createdAt":"2025-01-02T03:04:05Z"})";
  EXPECT_EQ(raw("get_tasks", {{"filter", {{"status", "done"}}}}),
            ok_answer(replaced("[" + task_text + "}]", "PID", pid)));
  // Completing the parent did not complete its subtask, so the progress is 0 of 1.
  EXPECT_EQ(raw("get_task_with_subtasks", {{"id", pid}}),
            ok_answer(replaced(replaced(task_text + R"(,"subtasks":[)" + sub_text +
                                            R"(],"subtaskProgress":{"total":1,"completed":0,)"
                                            R"("percentage":0.0}})",
                                        "PID", pid),
                               "SID", sid)));
  // This answer gives the completion as stored, with +00:00, where the task records end in Z.
  EXPECT_EQ(raw("get_repeat_task_suggestions"),
            ok_answer(R"([{"title":"P","normalized":"p","frequency":1,)"
                      R"("lastCompleted":"2025-01-02T03:04:05+00:00","category":"learning"}])"));
}

TEST_P(TaskCommands, RefusedArgumentsWriteNothing) {
  // `key` is the argument the error must name. The cases cover an id that is no UUID, a wrong
  // type, a null request, an unknown status and a missing argument.
  const struct {
    const char* name;
    json args;
    const char* key;
  } cases[] = {
      {"update_task", {{"id", "x"}}, "id"},
      {"create_task", {{"request", {{"title", 5}}}}, "request"},
      {"create_task", {{"request", nullptr}}, "request"},
      {"get_tasks", {{"filter", {{"status", "later"}}}}, "filter"},
      {"complete_occurrence", json::object(), "id"},
      {"create_subtasks_batch",
       {{"request", {{"parentId", "not-a-uuid"}, {"titles", {"a"}}}}},
       "request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = err(c.name, c.args);
    // Only the fixed beginning is compared; what follows the colon describes the details and is
    // left open.
    EXPECT_EQ(
        text.rfind(std::string("invalid args `") + c.key + "` for command `" + c.name + "`: ", 0),
        0u)
        << text;
  }
  // The refusal comes while the arguments are read, so neither a task nor a queue row exists.
  EXPECT_EQ(sql_one("SELECT COUNT(*) FROM tasks"), "0");
  EXPECT_EQ(sql_one("SELECT COUNT(*) FROM sync_queue"), "0");
}

// Runs every test of the suite once in each of the four zones, so a result that depends on the
// local day shows up in at least one of them.
INSTANTIATE_TEST_SUITE_P(Zones, TaskCommands,
                         ::testing::Values("UTC", "America/New_York", "Europe/Berlin",
                                           "Asia/Tokyo"),
                         zone_name);
// An instantiation covers one suite only, so the subtask tests need their own; without it
// GoogleTest would not run them.
INSTANTIATE_TEST_SUITE_P(Zones, SubtaskCommands,
                         ::testing::Values("UTC", "America/New_York", "Europe/Berlin",
                                           "Asia/Tokyo"),
                         zone_name);

// Before the start-up task has registered the pool, every task command is refused with a text
// the user can read.
TEST(TaskCommandsWithoutPool, AnswerTheMissingStateError) {
  DatabaseEnv env;
  // The harness has the same services as in the other suites, but no pool is opened or registered
  // here.
  CommandHarness harness{desktop::production_command_services(env.store())};
  for (const char* name : {"create_task", "get_tasks", "get_subtasks", "create_recurring_task",
                           "get_recurring_tasks", "complete_occurrence"}) {
    SCOPED_TRACE(name);
    // The calls carry no arguments, though create_task needs a request. The answer is still the
    // one about starting up, so the missing pool is reported ahead of missing arguments.
    EXPECT_EQ(harness.call(name).answer,
              err_answer("Lumenwick is still starting; try again in a moment"));
  }
}

}  // namespace
}  // namespace lumenwick::test
