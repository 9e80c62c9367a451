// Task rows, their pending changes and the repeat suggestions, on a real encrypted database.
#include "core/database/tasks.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/database/payloads.hpp"
#include "core/util/json_write.hpp"
#include "core/util/time_text.hpp"
#include "tests/core/database/db_fixture.hpp"
#include "tests/support/scoped_tz.hpp"

namespace lumenwick::test {
namespace {

using models::Task;
using models::TaskCategory;
using models::TaskStatus;

// The tests pass well-formed literals, since value() takes the parsed result without a check
// first.
util::Uuid uuid(const std::string& text) { return util::parse_uuid(text).value(); }
util::Instant at(const std::string& text) { return util::parse_instant(text).value(); }

// A task id with the given last digits.
util::Uuid task_id(int n) {
  // Pads n with zeros to the twelve digits of the last UUID group: 99 gives ten zeros and "99". An
  // int has at most ten digits, so the subtraction cannot wrap, but n must not be negative or a
  // minus sign would land in the id. For such n the text order of ids is the order of n, which the
  // ORDER BY id checks rely on.
  const std::string digits = std::to_string(n);
  return uuid("00000000-0000-4000-8000-" + std::string(12 - digits.size(), '0') + digits);
}

// Sets the id, title and creation time and leaves the rest at the defaults of Task, which
// StoredColumnTexts shows as inbox, an empty tag list and NULLs. Tasks made here share one
// created_at, so a test about age has to set its own.
Task plain_task(int n, const std::string& title) {
  Task task;
  task.id = task_id(n);
  task.title = title;
  task.created_at = at("2025-03-01T12:00:00Z");
  return task;
}

// Sets the optional fields too, with values that are easy to damage on the way through storage:
// quotes and non-ASCII letters in the title and tags, a negative duration, and fractions of a
// second of different lengths. Its parent is task 99, so the tests that store it create that row
// first.
Task full_task() {
  Task task = plain_task(1, "Write \"report\" ✓");
  task.description = "quarterly, with charts";
  task.status = TaskStatus::InProgress;
  task.estimated_minutes = 90;
  task.actual_minutes = -5;
  task.scheduled_start = at("2025-03-14T13:05:00.123456Z");
  task.due_date = util::Date{std::chrono::year{2025}, std::chrono::month{3}, std::chrono::day{31}};
  task.parent_id = task_id(99);
  task.position = 7;
  task.tags = {"work", "quote\"d", "ünï"};
  task.category = TaskCategory::Work;
  task.created_at = at("2025-03-01T08:00:00.5Z");
  task.completed_at = at("2025-03-20T23:59:59Z");
  return task;
}

// Gives each test a database of its own, because GoogleTest builds a new fixture object per test.
// Tests write through create or finish, then read back through the query under test or through
// plain SQL on the same pool.
class TaskQueries : public ::testing::Test {
 protected:
  void SetUp() override {
    m_pool = m_env.open_ok();
    // A fatal failure in SetUp keeps the test body from running, so the tests can dereference
    // m_pool without checking it.
    ASSERT_NE(m_pool, nullptr);
  }

  void create(const Task& task) {
    auto created = database::create_task(*m_pool, task);
    // The streamed message is evaluated when the assertion fails, so error() is not called on a
    // result that holds a value. The assertion returns from this helper alone: after a failed
    // create the test is marked as failed but its body goes on.
    ASSERT_TRUE(created.has_value()) << created.error().message;
  }

  // A finished top-level task, as the suggestions read it.
  void finish(int n, const std::string& title, const std::string& completed_at,
              std::optional<TaskCategory> category = std::nullopt) {
    // No parent is set, which makes the task top-level. All of these share a creation time, so
    // completed_at is what sets their recency apart.
    Task task = plain_task(n, title);
    task.status = TaskStatus::Done;
    task.completed_at = at(completed_at);
    task.category = category;
    create(task);
  }

  std::vector<models::RepeatTaskSuggestion> suggestions() {
    // A failed query is reported here and then turned into an empty list, so the caller can go on
    // to its own size check without touching a missing value.
    auto listed = database::get_repeat_task_suggestions(*m_pool);
    EXPECT_TRUE(listed.has_value()) << listed.error().message;
    return listed ? *listed : std::vector<models::RepeatTaskSuggestion>{};
  }

  // Declared before m_env, so the zone is set up before the environment is built and outlasts it.
  // m_pool comes last and is therefore released before the environment it was opened from.
  ScopedTz m_tz{"America/New_York"};
  DatabaseEnv m_env;
  std::shared_ptr<database::Pool> m_pool;
};

TEST_F(TaskQueries, CreateThenGetRoundTrips) {
  // full_task names task 99 as its parent, so that row goes in ahead of the cases.
  create(plain_task(99, "parent"));
  const struct {
    const char* name;
    Task task;
  } cases[] = {
      {"every field set", full_task()},
      {"only the required fields", plain_task(2, "bare")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    create(c.task);
    auto read = database::get_task(*m_pool, c.task.id);
    ASSERT_TRUE(read.has_value()) << read.error().message;
    ASSERT_TRUE(read->has_value());
    // Comparing the JSON of both tasks checks their written fields in one step and shows both
    // texts on a mismatch.
    EXPECT_EQ(models::to_json(**read), models::to_json(c.task));
  }
  // An unknown id is not an error. The outer result succeeds and the optional inside it is empty,
  // so callers have to check both layers.
  auto missing = database::get_task(*m_pool, task_id(404));
  ASSERT_TRUE(missing.has_value()) << missing.error().message;
  EXPECT_FALSE(missing->has_value());
}

TEST_F(TaskQueries, StoredColumnTexts) {
  create(plain_task(99, "parent"));
  create(full_task());
  create(plain_task(2, "bare"));
  auto connection = m_pool->acquire();
  ASSERT_TRUE(connection.has_value());
  // Pins the stored text itself, which a round trip could not do if writing and reading shared the
  // same mistake. Times end in +00:00 and carry no fraction, three digits or six as needed:
  // 08:00:00.5 becomes 08:00:00.500, while .123456 stays whole. Tags are a JSON array, and a task
  // without tags stores [] rather than NULL.
  EXPECT_EQ(rows(**connection,
                 "SELECT status, scheduled_start, due_date, parent_id, tags, category, "
                 "created_at, completed_at FROM tasks WHERE id IN ('" +
                     util::to_string(task_id(1)) + "', '" + util::to_string(task_id(2)) +
                     "') ORDER BY id"),
            (std::vector<std::string>{
                "in_progress|2025-03-14T13:05:00.123456+00:00|2025-03-31|"
                "00000000-0000-4000-8000-000000000099|[\"work\",\"quote\\\"d\",\"ünï\"]|work|"
                "2025-03-01T08:00:00.500+00:00|2025-03-20T23:59:59+00:00",
                "inbox|NULL|NULL|NULL|[]|NULL|2025-03-01T12:00:00+00:00|NULL",
            }));
}

TEST_F(TaskQueries, UpdateLeavesParentPositionAndCreationAlone) {
  create(plain_task(98, "old parent"));
  create(plain_task(99, "new parent"));
  Task task = plain_task(1, "before");
  task.parent_id = task_id(98);
  task.position = 2;
  create(task);

  // Seven fields differ from the stored row. The title, status, tags and completion time should be
  // written; the parent, position and creation time should not.
  Task changed = task;
  changed.title = "after";
  changed.status = TaskStatus::Done;
  changed.tags = {"x"};
  changed.completed_at = at("2025-03-02T09:00:00Z");
  changed.parent_id = task_id(99);
  changed.position = 5;
  changed.created_at = at("2030-01-01T00:00:00Z");
  ASSERT_TRUE(database::update_task(*m_pool, changed).has_value());

  // Starts from the changed task and puts the three protected fields back, so the comparison fails
  // both when an update is lost and when a protected field is overwritten.
  Task expected = changed;
  expected.parent_id = task.parent_id;
  expected.position = task.position;
  expected.created_at = task.created_at;
  auto read = database::get_task(*m_pool, task.id);
  ASSERT_TRUE(read.has_value() && read->has_value());
  EXPECT_EQ(models::to_json(**read), models::to_json(expected));
}

// An update that matches no row counts as success and does not insert one. A caller therefore
// cannot learn from the result that the task was gone.
TEST_F(TaskQueries, UpdatingAMissingTaskSucceedsAndWritesNoRow) {
  auto updated = database::update_task(*m_pool, plain_task(404, "ghost"));
  ASSERT_TRUE(updated.has_value()) << updated.error().message;
  EXPECT_EQ(one(*m_pool, "SELECT count(*) FROM tasks"), "0");
}

TEST_F(TaskQueries, SubtasksByPositionThenOldestFirst) {
  create(plain_task(90, "parent"));
  create(plain_task(91, "other parent"));
  // Under parent 90, position 0 holds sub 4 (11:00) and sub 2 (12:00), and position 1 holds sub 3
  // (09:00) and sub 1 (10:00), giving 4, 2, 3, 1. Sub 5 has position 0 and the earliest time, so
  // it would lead the list if the parent were not part of the query.
  const struct {
    int n;
    int position;
    const char* created_at;
    int parent;
  } subtasks[] = {
      {1, 1, "2025-03-01T10:00:00Z", 90}, {2, 0, "2025-03-01T12:00:00Z", 90},
      {3, 1, "2025-03-01T09:00:00Z", 90}, {4, 0, "2025-03-01T11:00:00Z", 90},
      {5, 0, "2025-03-01T08:00:00Z", 91},
  };
  for (const auto& s : subtasks) {
    Task task = plain_task(s.n, "sub " + std::to_string(s.n));
    task.position = s.position;
    task.created_at = at(s.created_at);
    task.parent_id = task_id(s.parent);
    create(task);
  }
  auto listed = database::get_subtasks(*m_pool, task_id(90));
  ASSERT_TRUE(listed.has_value()) << listed.error().message;
  std::vector<std::string> titles;
  for (const Task& task : *listed) titles.push_back(task.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"sub 4", "sub 2", "sub 3", "sub 1"}));
}

// Rows that tie on every ordered column come back by id, whatever order they were written in,
// so two devices holding the same rows list them alike.
TEST_F(TaskQueries, EveryListingBreaksTiesById) {
  // Keeps the last group of each id: a UUID text has 36 characters and that group starts at offset
  // 24.
  const auto ids = [](const util::Result<std::vector<Task>>& listed) {
    std::vector<std::string> out;
    EXPECT_TRUE(listed.has_value()) << listed.error().message;
    if (listed)
      for (const Task& task : *listed) out.push_back(util::to_string(task.id).substr(24));
    return out;
  };
  const std::vector<std::string> in_order{"000000000011", "000000000012", "000000000013"};
  // The parent goes in first, then the children as 12, 13, 11, so listing them in insertion order
  // would not give the expected result. The children share title, position, creation time, status
  // and start, which leaves the id to decide.
  for (int n : {90, 12, 13, 11}) {
    Task task = plain_task(n, "same");
    if (n != 90) {
      task.parent_id = task_id(90);
      task.status = TaskStatus::Scheduled;
      task.scheduled_start = at("2025-03-01T13:00:00Z");
    }
    create(task);
  }
  // The unfiltered listing also returns the parent, whose status and start differ from the
  // children's. It is taken out because its place says nothing about ties.
  const auto without_parent = [&](std::vector<std::string> listed) {
    std::erase(listed, "000000000090");
    return listed;
  };
  EXPECT_EQ(without_parent(ids(database::get_tasks(*m_pool, {}))), in_order);
  EXPECT_EQ(ids(database::get_subtasks(*m_pool, task_id(90))), in_order);
}

TEST_F(TaskQueries, AnUnreadableRowFailsTheOneTaskReadAndIsLeftOutOfLists) {
  create(plain_task(90, "parent"));
  Task child = plain_task(1, "child");
  child.parent_id = task_id(90);
  create(child);
  Task sibling = plain_task(2, "sibling");
  sibling.parent_id = task_id(90);
  create(sibling);
  // 3000000000 fits an SQLite integer but is above 2147483647, the largest 32-bit int. It is
  // written by SQL because the int positions used with Task cannot carry it.
  ASSERT_TRUE(exec(*m_pool, "UPDATE tasks SET position = 3000000000 WHERE title = 'child'"));
  auto one_task = database::get_task(*m_pool, child.id);
  ASSERT_FALSE(one_task.has_value());
  // The text names the column, so the caller can tell which value could not be read.
  EXPECT_EQ(one_task.error().message,
            "error occurred while decoding column \"position\": out of range integral type "
            "conversion attempted");

  const auto titles = [](const util::Result<std::vector<Task>>& tasks) {
    std::vector<std::string> out;
    for (const Task& task : tasks.value()) out.push_back(task.title);
    return out;
  };
  // The same damaged row that fails a single read is skipped here, and its sibling still comes
  // back. One bad row does not hide the rest of a list.
  EXPECT_EQ(titles(database::get_subtasks(*m_pool, task_id(90))),
            (std::vector<std::string>{"sibling"}));
  auto all = database::get_tasks(*m_pool, models::TaskFilter{});
  ASSERT_TRUE(all.has_value()) << all.error().message;
  // Three rows are stored; the parent and the sibling remain once the unreadable child is left
  // out.
  EXPECT_EQ(all->size(), 2u);
}

TEST_F(TaskQueries, CreateThenUpdateLeavesOneFoldedCreate) {
  Task task = plain_task(1, "first");
  create(task);
  const std::string id = util::to_string(task.id);
  // Reads the queued rows for this one task. Each row becomes one string, so comparing with a
  // one-element list also proves that no second row was queued.
  const std::string select =
      "SELECT operation || '|' || data FROM sync_queue WHERE entity_type = 'task' AND "
      "entity_id = '" +
      id + "'";
  EXPECT_EQ(column(*m_pool, select),
            (std::vector<std::string>{"create|" +
                                      util::write_json(database::sync_json(task, m_env.clock()))}));

  task.title = "second";
  // The clock moves before the update, and the expected JSON is built afterwards from the same
  // reading. The queued row must hold the second title and the data of the later time, while its
  // operation stays "create".
  m_env.clock().advance(std::chrono::minutes(3));
  ASSERT_TRUE(database::update_task(*m_pool, task).has_value());
  EXPECT_EQ(column(*m_pool, select),
            (std::vector<std::string>{"create|" +
                                      util::write_json(database::sync_json(task, m_env.clock()))}));
}

TEST_F(TaskQueries, SuggestionsGroupByKeyWithTheLatestValues) {
  // The first three titles differ in case, spacing and punctuation but share the key "email boss".
  // The latest completion, on March 3, is written second, so neither the first nor the last row
  // stored gives the expected title and category.
  finish(1, "Email boss", "2025-03-01T09:00:00+00:00", TaskCategory::Work);
  finish(2, "email  Boss!", "2025-03-03T09:00:00+00:00", TaskCategory::Chores);
  finish(3, "EMAIL BOSS", "2025-03-02T09:00:00+00:00", TaskCategory::Work);
  finish(4, "Water plants", "2025-03-02T12:00:00+00:00");

  const auto listed = suggestions();
  // Groups come most recently completed first: March 3 at 09:00 is ahead of March 2 at 12:00. The
  // title shown is the latest one as typed, with its double space and exclamation mark, while
  // normalized holds the key.
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].title, "email  Boss!");
  EXPECT_EQ(listed[0].normalized, "email boss");
  EXPECT_EQ(listed[0].frequency, 3);
  EXPECT_EQ(listed[0].last_completed, "2025-03-03T09:00:00+00:00");
  EXPECT_EQ(listed[0].category, "chores");
  EXPECT_EQ(listed[1].title, "Water plants");
  EXPECT_EQ(listed[1].frequency, 1);
}

TEST_F(TaskQueries, SuggestionsLeaveOutWhatIsNotAFinishedTopLevelTitle) {
  create(plain_task(90, "parent"));
  finish(1, "Counted", "2025-03-01T09:00:00+00:00");

  // The rows from here to no_completion reuse the title "Counted", so one that slipped through
  // would raise the frequency to 2. Those with a date are also later than the valid row and would
  // move last_completed to March 5.
  Task subtask = plain_task(2, "Counted");
  subtask.status = TaskStatus::Done;
  subtask.completed_at = at("2025-03-05T09:00:00Z");
  subtask.parent_id = task_id(90);
  create(subtask);

  Task not_done = plain_task(3, "Counted");
  not_done.status = TaskStatus::Archived;
  not_done.completed_at = at("2025-03-05T09:00:00Z");
  create(not_done);

  Task no_completion = plain_task(4, "Counted");
  no_completion.status = TaskStatus::Done;
  create(no_completion);

  // These two have titles of their own, so if either were accepted it would appear as a second
  // suggestion.
  finish(5, "   ", "2025-03-05T09:00:00+00:00");
  finish(6, "?!", "2025-03-05T09:00:00+00:00");  // an empty key

  const auto listed = suggestions();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].title, "Counted");
  EXPECT_EQ(listed[0].frequency, 1);
  EXPECT_EQ(listed[0].last_completed, "2025-03-01T09:00:00+00:00");
}

TEST_F(TaskQueries, SuggestionsKeepTheThirtyMostRecent) {
  // Completions are one hour apart, from title 0 at midnight to title 39 at 15:00 the next day.
  // The number has to stay part of the key, or the forty titles would fold into one group.
  for (int i = 0; i < 40; ++i) {
    const util::Instant completed = at("2025-01-01T00:00:00Z") + std::chrono::hours(i);
    finish(i + 1, "Title " + std::to_string(i),
           util::format_instant(completed, util::Suffix::PlusZero));
  }
  const auto listed = suggestions();
  ASSERT_EQ(listed.size(), 30u);
  // The newest comes first: index 0 is Title 39 and index 29 is Title 10, so titles 0 to 9 are the
  // ones dropped.
  for (std::size_t k = 0; k < listed.size(); ++k)
    EXPECT_EQ(listed[k].title, "Title " + std::to_string(39 - k));
}

// An error would also give an empty list, but suggestions() has already failed the test in that
// case.
TEST_F(TaskQueries, SuggestionsOfAnEmptyTable) { EXPECT_TRUE(suggestions().empty()); }

// Today's count is by the local day of a planned start, which its UTC date is not in the evening
// west of UTC, the morning east of it, or on the day a clock changes.
TEST(TodayPendingCount, CountsPlannedStartsByTheirLocalDayInEveryZone) {
  // On June 10 a start at 20:00 in New York is 00:00 UTC on June 11, and one at 08:00 in Tokyo is
  // 23:00 UTC on June 9. The other four are days on which clocks change, when midnight to midnight
  // is 23 or 25 hours instead of 24.
  const struct {
    const char* zone;
    const char* today;
  } days[] = {
      {"America/New_York", "2025-06-10"}, {"America/New_York", "2025-03-09"},
      {"America/New_York", "2025-11-02"}, {"Europe/Berlin", "2025-03-30"},
      {"Europe/Berlin", "2025-10-26"},    {"Asia/Tokyo", "2025-06-10"},
  };
  for (const auto& d : days) {
    SCOPED_TRACE(std::string(d.zone) + " " + d.today);
    // The zone must be in place before local() calls mktime, which reads the process's zone. Each
    // case also opens a new database, so the count starts from nothing.
    const ScopedTz tz{d.zone};
    DatabaseEnv env;
    auto pool = env.open_ok();
    ASSERT_NE(pool, nullptr);
    const util::Date today = util::parse_date(d.today).value();
    const auto local = [&](int day_offset, int hour, int minute) {
      std::tm fields{};
      // Minus one lets mktime work out whether summer time applies. A fixed 0 would move the
      // summer starts by an hour, enough to push 23:55 into the next day.
      fields.tm_isdst = -1;
      // std::tm counts years from 1900 and months from 0, so June 2025 is 125 and 5.
      fields.tm_year = static_cast<int>(today.year()) - 1900;
      fields.tm_mon = static_cast<int>(static_cast<unsigned>(today.month())) - 1;
      fields.tm_mday = static_cast<int>(static_cast<unsigned>(today.day())) + day_offset;
      fields.tm_hour = hour;
      fields.tm_min = minute;
      return std::chrono::system_clock::from_time_t(std::mktime(&fields));
    };
    int n = 0;
    // Numbers the tasks from 1 in call order. A subtask takes task 1 as its parent, so at least
    // one other task has to be added before it.
    const auto add = [&](std::optional<util::Instant> start, TaskStatus status,
                         std::optional<util::Date> due = std::nullopt, bool subtask = false) {
      ++n;
      Task task = plain_task(n, "t" + std::to_string(n));
      task.status = status;
      task.scheduled_start = start;
      task.due_date = due;
      if (subtask) task.parent_id = task_id(1);
      ASSERT_TRUE(database::create_task(*pool, task).has_value());
    };
    add(local(0, 0, 5), TaskStatus::Scheduled);     // today's first minutes: counted
    add(local(0, 8, 0), TaskStatus::Scheduled);     // the morning: counted
    add(local(0, 20, 0), TaskStatus::Inbox);        // the evening: counted
    add(local(0, 23, 55), TaskStatus::Scheduled);   // its last minutes: counted
    add(local(-1, 23, 55), TaskStatus::Scheduled);  // yesterday
    add(local(1, 0, 5), TaskStatus::Scheduled);     // tomorrow
    add(local(0, 12, 0), TaskStatus::Done);         // done
    add(local(0, 12, 0), TaskStatus::Scheduled, std::nullopt, true);  // a subtask
    // Planned for tomorrow, yet its due date alone is enough to count it.
    add(local(1, 12, 0), TaskStatus::Scheduled, today);               // due today: counted
    add(local(0, 12, 0), TaskStatus::Scheduled, today);  // due and planned today: counted once
    add(std::nullopt, TaskStatus::Inbox, today);         // due today, unplanned: counted
    auto count = database::get_today_pending_task_count(*pool, today);
    ASSERT_TRUE(count.has_value()) << count.error().message;
    // Four tasks count by their start alone, one is due today but planned for tomorrow, one is
    // both planned and due today, and one is due without a plan: 7. Adding separate counts for
    // start and due date would give 8.
    EXPECT_EQ(*count, 7);
  }
}

}  // namespace
}  // namespace lumenwick::test
