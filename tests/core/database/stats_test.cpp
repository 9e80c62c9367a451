// The statistics row on a real encrypted database: the day streak against the logical today,
// the writers' arithmetic and the change each one queues for the other devices.
#include "core/database/stats.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/database/sync_queue.hpp"
#include "core/device.hpp"
#include "tests/core/database/db_fixture.hpp"
#include "tests/support/scoped_tz.hpp"

namespace lumenwick::test {
namespace {

using namespace std::chrono;
using util::Instant;

// 2025-03-12 in New York is daylight time (UTC-4), three days after the switch.
Instant utc(int day, hours h, minutes m = minutes(0), nanoseconds rest = nanoseconds(0)) {
  // The parts simply add up from midnight UTC, so a late local hour belongs to the next UTC day:
  // utc(13, hours(3), minutes(30)) is 23:30 on the 12th in New York.
  return Instant{sys_days{year{2025} / 3 / day}} + h + m + rest;
}

// Local 10:00 on 2025-03-12: the logical today is 2025-03-12.
const Instant kMorning = utc(12, hours(14));

// Each test gets its own database environment with the clock stopped at kMorning. A test that
// needs another moment sets the clock itself before it calls a writer.
class StatsTest : public ::testing::Test {
 protected:
  // The queue keeps state for the whole process, so it is reset before the open and again in
  // TearDown; otherwise one test's counts would reach the next. The clock is set before the open
  // as well, so no step of the test runs at another time. A null pool is a fatal failure, which
  // makes GoogleTest skip the test body.
  void SetUp() override {
    sync_queue::reset_process_state();
    m_env.clock().set_now(kMorning);
    m_pool = m_env.open_ok();
    ASSERT_NE(m_pool, nullptr);
  }
  void TearDown() override { sync_queue::reset_process_state(); }

  // Writes the row directly, past the writers under test, so nothing is queued and no credit
  // moves. The assignments are spliced in as SQL, which lets a case pass NULL or a value of the
  // wrong type. An UPDATE that matches no row still succeeds in SQLite, so the row with id 1 has
  // to exist beforehand.
  void set_row(const std::string& assignments) {
    ASSERT_TRUE(
        exec(*m_pool, "UPDATE user_stats SET " + assignments + " WHERE id = 1").has_value());
  }
  // The values come back joined by bars, with NULL spelled out. There is no WHERE clause on
  // purpose: a missing or second row turns the result into "rows: 0" or "rows: 2", which fails the
  // comparison with a readable text.
  std::string stats_columns(const std::string& columns) {
    auto connection = m_pool->acquire();
    auto lines = rows(**connection, "SELECT " + columns + " FROM user_stats");
    return lines.size() == 1 ? lines.front() : "rows: " + std::to_string(lines.size());
  }
  // Every queued change, "type|id|operation|synced".
  std::vector<std::string> queued() {
    auto connection = m_pool->acquire();
    return rows(**connection,
                "SELECT entity_type, entity_id, operation, synced FROM sync_queue ORDER BY id");
  }
  // Relies on the queue holding a single user_stats row, so tests check queued() against
  // kOneStatsChange first or start from an emptied queue.
  std::string queued_data() {
    return one(*m_pool, "SELECT data FROM sync_queue WHERE entity_type = 'user_stats'");
  }

  // Members are built in this order and destroyed in reverse: the time zone is set before the
  // environment exists and outlasts it, and the fixture lets go of its pool before the environment
  // goes.
  ScopedTz m_tz{"America/New_York"};
  DatabaseEnv m_env;
  std::shared_ptr<database::Pool> m_pool;
};

// The queue names the row by the all-zero UUID, while the payload's own "id" field says
// "user_stats". The last field, 0, means not yet synced.
const std::vector<std::string> kOneStatsChange = {
    "user_stats|00000000-0000-0000-0000-000000000000|update|0"};

// With today at 2025-03-12 the outcome turns on two limits. The same date leaves the streak at 3,
// a date from 2025-03-10 on makes it 4, and anything earlier, or NULL, starts again at 1. The
// longest streak stays at 5 throughout, since no new streak exceeds it.
TEST_F(StatsTest, StreakFollowsTheLastActiveDay) {
  const struct {
    const char* last_active;  // SQL literal
    const char* expected;     // streak|longest|last_active_date
  } cases[] = {
      {"'2025-03-12'", "3|5|2025-03-12"},  // already active today
      {"'2025-03-11'", "4|5|2025-03-12"},  // yesterday
      {"'2025-03-10'", "4|5|2025-03-12"},  // one missed day keeps the streak
      {"'2025-03-09'", "1|5|2025-03-12"},
      {"NULL", "1|5|2025-03-12"},
      {"'2025-03-15'", "4|5|2025-03-12"},  // a later date counts on and is set back
      // Not a date: the comparison is on the text, which sorts after every date.
      {"'not a date'", "4|5|2025-03-12"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.last_active);
    set_row(
        "total_focus_minutes = 100, current_streak_days = 3, longest_streak_days = 5, "
        "last_active_date = " +
        std::string(c.last_active));
    // The minutes are added whatever happens to the streak: 100 + 25 gives 125 in every case.
    ASSERT_TRUE(database::add_focus_time(*m_pool, 25).has_value());
    EXPECT_EQ(stats_columns("current_streak_days, longest_streak_days, last_active_date"),
              c.expected);
    EXPECT_EQ(stats_columns("total_focus_minutes"), "125");
    // The queue is not emptied between cases, so this also shows that repeated changes fold into
    // one pending row.
    EXPECT_EQ(queued(), kOneStatsChange);
  }
}

TEST_F(StatsTest, LongestStreakFollowsTheNewStreak) {
  // The new streak is 5 + 1 = 6, which passes the old record of 5 and so is stored as the longest
  // too.
  set_row("current_streak_days = 5, longest_streak_days = 5, last_active_date = '2025-03-11'");
  ASSERT_TRUE(database::add_focus_time(*m_pool, 1).has_value());
  EXPECT_EQ(stats_columns("current_streak_days, longest_streak_days"), "6|6");
}

// The logical date is the local date four hours earlier. At 07:59:59 UTC it is 03:59:59 in New
// York, which still counts as the 11th; one second later the 12th begins. The last case would give
// the 13th if the UTC date were used.
TEST_F(StatsTest, LogicalDayStartsAtFourLocal) {
  const struct {
    Instant now;
    const char* today;
  } cases[] = {
      {utc(12, hours(7), minutes(59), seconds(59)), "2025-03-11"},  // local 03:59:59
      {utc(12, hours(8)), "2025-03-12"},                            // local 04:00:00
      {utc(13, hours(3), minutes(30)), "2025-03-12"},               // local 23:30, UTC already 13th
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.today);
    // Two neighbouring cases expect the same date, so without this the third would pass on the
    // value the second had left behind.
    set_row("last_active_date = NULL");
    m_env.clock().set_now(c.now);
    ASSERT_TRUE(database::add_focus_time(*m_pool, 10).has_value());
    EXPECT_EQ(stats_columns("last_active_date"), c.today);
  }
}

TEST_F(StatsTest, NoMinutesWriteAndQueueNothing) {
  // The last active day is old enough that a counted session would restart the streak at 1 and
  // move the date. An unchanged 2 and 2025-03-01 therefore show that the call stopped before the
  // update.
  set_row("last_active_date = '2025-03-01', current_streak_days = 2");
  for (const std::int64_t minutes : {std::int64_t{0}, std::int64_t{-5}}) {
    SCOPED_TRACE(minutes);
    ASSERT_TRUE(database::add_focus_time(*m_pool, minutes).has_value());
    EXPECT_EQ(stats_columns("total_focus_minutes, current_streak_days, last_active_date"),
              "0|2|2025-03-01");
    EXPECT_TRUE(queued().empty());
  }
}

// Every case starts from 20 points, 4 tasks and 50 minutes. Points have no floor here, so 20 - 25
// gives -5, and adding zero points still queues the row, unlike adding zero minutes.
TEST_F(StatsTest, WritersChangeTheirCounterAndQueueTheRow) {
  const struct {
    const char* name;
    std::function<util::Result<void>(database::Pool&)> write;
    const char* expected;  // points|tasks_completed|total_focus_minutes
  } cases[] = {
      {"points", [](database::Pool& p) { return database::add_points(p, 10); }, "30|4|50"},
      {"negative points", [](database::Pool& p) { return database::add_points(p, -20); }, "0|4|50"},
      {"below zero", [](database::Pool& p) { return database::add_points(p, -25); }, "-5|4|50"},
      {"zero points", [](database::Pool& p) { return database::add_points(p, 0); }, "20|4|50"},
      {"task completed", [](database::Pool& p) { return database::increment_tasks_completed(p); },
       "20|5|50"},
      {"focus", [](database::Pool& p) { return database::add_focus_time(p, 7); }, "20|4|57"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied so that the change found below was queued by this case's writer and is not left over
    // from the case before.
    ASSERT_TRUE(exec(*m_pool, "DELETE FROM sync_queue").has_value());
    set_row("points = 20, tasks_completed = 4, total_focus_minutes = 50");
    ASSERT_TRUE(c.write(*m_pool).has_value());
    EXPECT_EQ(stats_columns("points, tasks_completed, total_focus_minutes"), c.expected);
    EXPECT_EQ(queued(), kOneStatsChange);
    // The payload carries the row as it reads after the write.
    const auto data = nlohmann::json::parse(queued_data());
    EXPECT_EQ(std::to_string(data["points"].get<std::int64_t>()) + "|" +
                  std::to_string(data["tasks_completed"].get<std::int64_t>()) + "|" +
                  std::to_string(data["total_focus_minutes"].get<std::int64_t>()),
              c.expected);
  }
}

TEST_F(StatsTest, PayloadOfAFreshRow) {
  // The 120 ms are there to show up in updated_at, which is written with three decimals.
  m_env.clock().set_now(utc(12, hours(14), minutes(5), 120ms));
  // Adding zero points changes no counter but still queues the row, which exposes the defaults. It
  // also leaves device_credits an empty object.
  ASSERT_TRUE(database::add_points(*m_pool, 0).has_value());
  EXPECT_EQ(queued(), kOneStatsChange);
  // Compared as text, so key order and spacing count as well; nlohmann::json sorts object keys by
  // default. A new field in the payload has to be added here in its sorted place.
  EXPECT_EQ(queued_data(),
            R"({"adjust_gen":0,"current_streak_days":0,"device_credits":{},"id":"user_stats",)"
            R"("last_active_date":null,"level":1,"longest_streak_days":0,"points":0,)"
            R"("tasks_completed":0,"total_focus_minutes":0,"total_xp":0,)"
            R"("updated_at":"2025-03-12T14:05:00.120+00:00"})");

  // A later change rewrites the pending one in place.
  ASSERT_TRUE(database::add_focus_time(*m_pool, 30).has_value());
  EXPECT_EQ(queued(), kOneStatsChange);
  const auto data = nlohmann::json::parse(queued_data());
  EXPECT_EQ(data["last_active_date"], "2025-03-12");
  // The fresh row had no last active day, so the first focus time starts the streak at 1.
  EXPECT_EQ(data["current_streak_days"], 1);
  EXPECT_EQ(data["total_focus_minutes"], 30);
}

// The read stores the default row as well as returning it, so the table is checked as well as the
// result.
TEST_F(StatsTest, ReadInsertsAMissingRow) {
  ASSERT_TRUE(exec(*m_pool, "DELETE FROM user_stats").has_value());
  auto stats = database::get_user_stats(*m_pool);
  ASSERT_TRUE(stats.has_value()) << stats.error().message;
  EXPECT_EQ(stats->level, 1);
  EXPECT_EQ(stats->points, 0);
  EXPECT_EQ(stats->adjust_gen, 0);
  EXPECT_FALSE(stats->last_active_date.has_value());
  // Positional over all ten columns, so a column added to user_stats changes this text. NULL is
  // last_active_date and the 1 after it is level.
  EXPECT_EQ(stats_columns("*"), "1|0|0|0|0|0|NULL|1|0|0");

  // A value that differs from the default shows that the second read finds the stored row and does
  // not insert over it.
  ASSERT_TRUE(exec(*m_pool, "UPDATE user_stats SET adjust_gen = 4").has_value());
  auto again = database::get_user_stats(*m_pool);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->adjust_gen, 4);
  EXPECT_EQ(again->level, 1);
}

// Each column gets a different value, so two swapped columns would show. The minutes and the XP
// lie above 2,147,483,647 and would be damaged by a 32-bit field on the way.
TEST_F(StatsTest, ReadCopiesEveryColumn) {
  set_row(
      "total_focus_minutes = 5000000000, tasks_completed = 12, current_streak_days = 3, "
      "longest_streak_days = 9, points = -40, last_active_date = '2025-03-10', level = 4, "
      "total_xp = 7000000000, adjust_gen = 2");
  auto stats = database::get_user_stats(*m_pool);
  ASSERT_TRUE(stats.has_value()) << stats.error().message;
  EXPECT_EQ(stats->total_focus_minutes, 5000000000);
  EXPECT_EQ(stats->tasks_completed, 12);
  EXPECT_EQ(stats->current_streak_days, 3);
  EXPECT_EQ(stats->longest_streak_days, 9);
  EXPECT_EQ(stats->points, -40);
  EXPECT_EQ(stats->last_active_date, util::Date(year{2025} / 3 / 10));
  EXPECT_EQ(stats->level, 4);
  EXPECT_EQ(stats->total_xp, 7000000000);
  EXPECT_EQ(stats->adjust_gen, 2);

  // Text that is not a zero-padded date reads as no date, not as an error. A value of another
  // storage type does fail, as the BLOB case in the next test shows.
  set_row("last_active_date = '2025-3-10'");
  stats = database::get_user_stats(*m_pool);
  ASSERT_TRUE(stats.has_value());
  EXPECT_FALSE(stats->last_active_date.has_value());
}

// SQLite column types are only a preference: text that is no number stays TEXT in an INTEGER
// column, 1.5 stays REAL, and a BLOB is never converted. The read has to check each value itself.
// 3000000000 is a proper integer but too large for level, which is narrower than the minutes and
// points.
TEST_F(StatsTest, UnreadableColumnsFailTheRead) {
  const struct {
    const char* assignment;
    const char* error;
  } cases[] = {
      {"current_streak_days = 'three'",
       "error occurred while decoding column \"current_streak_days\": mismatched types; expected "
       "INTEGER, found TEXT"},
      {"level = 3000000000",
       "error occurred while decoding column \"level\": out of range integral type conversion "
       "attempted"},
      {"points = 1.5",
       "error occurred while decoding column \"points\": mismatched types; expected INTEGER, "
       "found REAL"},
      {"last_active_date = X'32303235'",
       "error occurred while decoding column \"last_active_date\": mismatched types; expected "
       "TEXT, found BLOB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.assignment);
    // A new default row for each case, because a bad column left from the case before could be
    // reported instead. The insert comes first since set_row only updates.
    ASSERT_TRUE(exec(*m_pool, "DELETE FROM user_stats; INSERT INTO user_stats (id) VALUES (1)")
                    .has_value());
    set_row(c.assignment);
    auto stats = database::get_user_stats(*m_pool);
    ASSERT_FALSE(stats.has_value());
    EXPECT_EQ(stats.error().message, c.error);
  }
}

// A writer updates the row and then reads it back to build the payload. Here the unreadable level
// breaks only the second step: the 15 points stay, the caller sees success, and no change is
// queued.
TEST_F(StatsTest, FailedReReadKeepsTheWriteAndQueuesNothing) {
  set_row("level = 3000000000");
  ASSERT_TRUE(database::add_points(*m_pool, 15).has_value());
  EXPECT_EQ(stats_columns("points"), "15");
  EXPECT_TRUE(queued().empty());
}

// The UPDATE matches no row, which SQLite does not treat as an error, and the read for the payload
// then inserts the default row. So the 10 points are not in the table, and the queued payload
// agrees with it at 0.
TEST_F(StatsTest, WriteToAMissingRowQueuesTheDefaultRow) {
  ASSERT_TRUE(exec(*m_pool, "DELETE FROM user_stats").has_value());
  ASSERT_TRUE(database::add_points(*m_pool, 10).has_value());
  EXPECT_EQ(stats_columns("points, level"), "0|1");
  EXPECT_EQ(queued(), kOneStatsChange);
  EXPECT_EQ(nlohmann::json::parse(queued_data())["points"], 0);
}

// Queueing comes after the update and its failure is not passed on, so each writer reports success
// and its counter keeps the new value.
TEST_F(StatsTest, FailedQueueingIsDropped) {
  ASSERT_TRUE(exec(*m_pool, "DROP TABLE sync_queue").has_value());
  EXPECT_TRUE(database::add_points(*m_pool, 3).has_value());
  EXPECT_TRUE(database::add_focus_time(*m_pool, 3).has_value());
  EXPECT_TRUE(database::increment_tasks_completed(*m_pool).has_value());
  EXPECT_EQ(stats_columns("points, total_focus_minutes, tasks_completed"), "3|3|1");
}

// The trigger refuses the UPDATE itself, unlike the tests above where only a later step fails.
// Code 1811 is SQLite's extended code for a constraint raised by a trigger.
TEST_F(StatsTest, FailedUpdateIsReturnedAndQueuesNothing) {
  ASSERT_TRUE(exec(*m_pool,
                   "CREATE TRIGGER no_stats BEFORE UPDATE ON user_stats BEGIN "
                   "SELECT RAISE(ABORT, 'stats are read-only'); END")
                  .has_value());
  const std::function<util::Result<void>(database::Pool&)> writers[] = {
      [](database::Pool& p) { return database::add_points(p, 1); },
      [](database::Pool& p) { return database::add_focus_time(p, 1); },
      [](database::Pool& p) { return database::increment_tasks_completed(p); },
  };
  for (const auto& write : writers) {
    auto result = write(*m_pool);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "stats are read-only (code: 1811)");
  }
  EXPECT_TRUE(queued().empty());
}

TEST_F(StatsTest, WritesMoveThisDevicesCreditByWhatTheTotalsMoved) {
  // Fetched before the writes, to compare this device's id with the key the credits are stored
  // under.
  auto device = device::get_device_info(*m_pool);
  ASSERT_TRUE(device.has_value());
  using database::DeviceCredit;
  // The steps build on each other and must stay in this order; each credit is the running total
  // after its step. Negative points raise the taken-back count and leave the added count alone, so
  // a credit's four numbers only grow. The last step finds 25 minutes and 25 - 5 = 20 points and
  // asks for 30 of each. It takes 25 and 20, which brings the taken-back counts to 25 and 5 + 20 =
  // 25.
  const struct {
    const char* name;
    std::function<util::Result<void>(database::Pool&)> write;
    DeviceCredit credit;  // minutes added, taken back, points added, taken back
  } steps[] = {
      {"focus minutes",
       [](database::Pool& p) { return database::add_focus_time(p, 25); },
       {25, 0, 0, 0}},
      {"points", [](database::Pool& p) { return database::add_points(p, 25); }, {25, 0, 25, 0}},
      {"a completed task moves neither",
       [](database::Pool& p) { return database::increment_tasks_completed(p); },
       {25, 0, 25, 0}},
      {"negative points",
       [](database::Pool& p) { return database::add_points(p, -5); },
       {25, 0, 25, 5}},
      {"a take-back counts what it took, down to zero",
       [](database::Pool& p) { return database::take_back_focus_credit(p, 30, 30); },
       {25, 25, 25, 25}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    ASSERT_TRUE(step.write(*m_pool).has_value());
    const database::DeviceCredits stored = database::stored_device_credits(*m_pool);
    // All steps run on one device, so they must share a single entry.
    ASSERT_EQ(stored.size(), 1U);
    EXPECT_EQ(stored.begin()->first, device->device_id);
    EXPECT_EQ(stored.begin()->second, step.credit);
    // The queued record carries them beside the totals.
    EXPECT_EQ(nlohmann::json::parse(queued_data())["device_credits"],
              database::device_credits_json(stored));
  }
}

// Four threads share the pool, and an update that read a total and wrote it back without
// protection would lose some additions. Each thread makes 20 rounds: 4 * 20 * 2 = 160 points and 4
// * 20 = 80 minutes. A busy database must not surface as an error either, since each call is
// expected to succeed.
TEST_F(StatsTest, ConcurrentWritersAddUp) {
  constexpr int kThreads = 4;
  constexpr int kEach = 20;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this] {
      for (int i = 0; i < kEach; ++i) {
        EXPECT_TRUE(database::add_points(*m_pool, 2).has_value());
        EXPECT_TRUE(database::add_focus_time(*m_pool, 1).has_value());
      }
    });
  }
  // All threads must be finished before the totals are read, and a std::thread destroyed while
  // still joinable would end the process.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(stats_columns("points, total_focus_minutes"), "160|80");
  // 160 writes leave one pending row, so folding holds when the writers overlap.
  EXPECT_EQ(queued(), kOneStatsChange);
}

}  // namespace
}  // namespace lumenwick::test
