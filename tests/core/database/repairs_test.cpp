// The repairs every open applies, on a real encrypted database: the one-shot re-baseline of
// the total focus minutes from the stored sessions, and the renumbering of subtasks whose
// positions collide.
#include "core/database/repairs.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/database/sync_queue.hpp"
#include "core/util/line_sink.hpp"
#include "tests/core/database/db_fixture.hpp"

namespace lumenwick::test {
namespace {

using namespace std::chrono;
using util::Instant;

// Id under which the re-baseline is recorded in data_repairs. It is spelled out here, so changing
// the id in the code fails these tests; a changed id would also make the repair run again on files
// that already recorded the old one.
constexpr const char* kRebaselineId = "2026-08-03-rebaseline-total-focus-minutes";

// SetUp opens a new file, so each test starts with the repairs already applied and recorded. A
// test that wants the re-baseline to run again deletes the data_repairs rows first, or calls the
// repair function directly.
class DataRepairsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sync_queue::reset_process_state();
    // Installed before the open, so lines logged by the very first open are captured as well. The
    // tests that expect an empty log depend on this.
    m_previous_log = util::set_log_sink(
        [this](util::LogLevel level, std::string_view target, std::string_view text) {
          m_logs.push_back(std::string(util::level_name(level)) + " " + std::string(target) + " " +
                           std::string(text));
        });
    m_pool = m_env.open_ok();
    ASSERT_NE(m_pool, nullptr);
  }
  void TearDown() override {
    // The sink captures this fixture, so it has to be replaced before the members are destroyed.
    // m_logs goes before m_pool, and a line logged while the pool closes would otherwise be
    // appended to a dead vector.
    util::set_log_sink(m_previous_log);
    sync_queue::reset_process_state();
  }

  void run_sql(const std::string& sql) {
    // A failed ASSERT leaves only this helper, not the calling test: the test records the failure
    // and carries on with its next statement.
    auto done = exec(*m_pool, sql);
    ASSERT_TRUE(done.has_value()) << done.error().message;
  }
  // One session; `ended` and the others are SQL literals.
  void add_session(const std::string& id, const std::string& started, const std::string& ended,
                   const std::string& paused, const std::string& target) {
    // Only the id is quoted here. The other values go in as written, so a caller can pass NULL or
    // a number, and has to bring its own quotes for a timestamp.
    run_sql(
        "INSERT INTO focus_sessions (id, started_at, ended_at, paused_duration_seconds, "
        "target_duration_minutes) VALUES ('" +
        id + "', " + started + ", " + ended + ", " + paused + ", " + target + ")");
  }
  // The argument may be an SQL expression. Callers join several columns with '|' to compare them
  // as one string.
  std::string stats(const std::string& columns) {
    return one(*m_pool, "SELECT " + columns + " FROM user_stats WHERE id = 1");
  }
  std::vector<std::string> queued() {
    auto connection = m_pool->acquire();
    return rows(**connection, "SELECT entity_type, entity_id, operation, synced FROM sync_queue");
  }
  // The timestamp is part of each entry, so a repair that ran a second time under a moved clock
  // shows up even though its id is the same.
  std::vector<std::string> recorded() {
    return column(*m_pool, "SELECT id || '|' || applied_at FROM data_repairs ORDER BY id");
  }
  void reopen() {
    // The fixture's hold on the old pool is dropped before the same file is opened again. The
    // repairs run inside that open.
    m_pool.reset();
    m_pool = m_env.open_ok();
    ASSERT_NE(m_pool, nullptr);
  }

  // Declared before the pool and therefore destroyed after it.
  DatabaseEnv m_env;
  std::shared_ptr<database::Pool> m_pool;
  std::vector<std::string> m_logs;
  util::LogSink m_previous_log;
};

// Columns are entity type, entity id, operation and synced flag. The queued entity id is the nil
// UUID, although the row in user_stats has id 1.
const std::vector<std::string> kOneStatsChange = {
    "user_stats|00000000-0000-0000-0000-000000000000|update|0"};

TEST_F(DataRepairsTest, NewDatabaseIsRepairedOnceAtItsFirstOpen) {
  const std::vector<std::string> first = {std::string(kRebaselineId) +
                                          "|2024-05-01T10:00:00+00:00"};
  // The repair is recorded even though a new file gives it nothing to change.
  EXPECT_EQ(recorded(), first);
  // Moves the time away from the first open, so a second run would be recorded one hour later and
  // fail the comparison below.
  m_env.clock().advance(hours(1));
  reopen();
  EXPECT_EQ(recorded(), first);
  // Nothing to change on a new file: no write, no change queued, no line.
  EXPECT_EQ(stats("total_focus_minutes || '|' || adjust_gen"), "0|0");
  EXPECT_TRUE(queued().empty());
  EXPECT_TRUE(m_logs.empty());
}

// Expected total: a runs 100 minutes less 10 paused, capped at 25 + 30 = 55. b runs 200, under its
// cap of 210. c runs 25 hours, above the 1440 minute limit, and d is still open, so both add
// nothing. 55 + 200 = 255.
TEST_F(DataRepairsTest, RebaselineOnReopen) {
  add_session("a", "'2025-03-11T10:00:00+00:00'", "'2025-03-11T11:40:00+00:00'", "600", "25");
  add_session("b", "'2025-03-11T12:00:00+00:00'", "'2025-03-11T15:20:00+00:00'", "0", "180");
  add_session("c", "'2025-03-10T00:00:00+00:00'", "'2025-03-11T01:00:00+00:00'", "0", "25");
  add_session("d", "'2025-03-12T09:00:00+00:00'", "NULL", "0", "25");
  // The other columns get values that differ from one another, so a write that touched or swapped
  // any of them would be seen. Only the total and adjust_gen may change, the latter from 2 to 3.
  run_sql(
      "UPDATE user_stats SET total_focus_minutes = 300, adjust_gen = 2, points = 70, "
      "current_streak_days = 3, longest_streak_days = 8, last_active_date = '2025-03-11', "
      "tasks_completed = 9, level = 2, total_xp = 40");
  // The first open has recorded the repair already; without this the reopen would skip it.
  run_sql("DELETE FROM data_repairs");
  m_env.clock().set_now(Instant{sys_days{year{2025} / 3 / 12}} + hours(14));

  reopen();
  EXPECT_EQ(one(*m_pool,
                "SELECT total_focus_minutes || '|' || adjust_gen || '|' || points || '|' || "
                "current_streak_days || '|' || longest_streak_days || '|' || last_active_date || "
                "'|' || tasks_completed || '|' || level || '|' || total_xp FROM user_stats"),
            "255|3|70|3|8|2025-03-11|9|2|40");
  EXPECT_EQ(queued(), kOneStatsChange);
  // The queued payload holds the values after the write, not the 300 and 2 that were there before.
  const auto data = nlohmann::json::parse(
      one(*m_pool, "SELECT data FROM sync_queue WHERE entity_type = 'user_stats'"));
  EXPECT_EQ(data["total_focus_minutes"], 255);
  EXPECT_EQ(data["adjust_gen"], 3);
  EXPECT_EQ(m_logs, (std::vector<std::string>{
                        "INFO services::database [Repair] total_focus_minutes re-baselined from "
                        "session rows: 300 -> 255 minutes"}));
  EXPECT_EQ(recorded(),
            (std::vector<std::string>{std::string(kRebaselineId) + "|2025-03-12T14:00:00+00:00"}));

  // Recorded, so a further open leaves a changed total alone.
  run_sql("UPDATE user_stats SET total_focus_minutes = 1");
  // The session rows still add up to 255, so a total of 1 that survives, with adjust_gen still at
  // 3, shows that the repair did not run.
  reopen();
  EXPECT_EQ(stats("total_focus_minutes || '|' || adjust_gen"), "1|3");
}

// Order of the rules: pauses come off first, then anything above 1440 minutes is dropped, then the
// cap of target + 30 applies. 26 hours less 2 paused is exactly 1440, so that session stays and is
// capped at 55. Parts of a minute are cut: 2400 - 630 = 1770 seconds give 29. Negative results
// count as 0. A time without offset is read as UTC, so 06:00 to 03:20-04:00, which is 07:20 UTC,
// gives 80.
TEST_F(DataRepairsTest, WhatEachSessionContributes) {
  const struct {
    const char* name;
    const char* started;  // SQL literals
    const char* ended;
    const char* paused;
    const char* target;
    const char* total;
  } cases[] = {
      {"under the cap", "'2025-03-11T10:00:00+00:00'", "'2025-03-11T10:40:00+00:00'", "0", "25",
       "40"},
      {"capped at target + 30", "'2025-03-11T10:00:00+00:00'", "'2025-03-11T12:00:00+00:00'", "0",
       "25", "55"},
      {"pauses come off", "'2025-03-11T10:00:00+00:00'", "'2025-03-11T10:40:00+00:00'", "630", "25",
       "29"},
      {"wall seconds truncate", "'2025-03-11T10:00:00+00:00'", "'2025-03-11T10:01:59.900+00:00'",
       "0", "25", "1"},
      {"exactly 1440 stays", "'2025-03-10T10:00:00+00:00'", "'2025-03-11T10:00:00+00:00'", "0",
       "2000", "1440"},
      {"1441 is left out", "'2025-03-10T10:00:00+00:00'", "'2025-03-11T10:01:00+00:00'", "0",
       "2000", "0"},
      {"a long pause keeps a long run in", "'2025-03-10T10:00:00+00:00'",
       "'2025-03-11T12:00:00+00:00'", "7200", "25", "55"},
      {"more paused than run", "'2025-03-11T10:00:00+00:00'", "'2025-03-11T10:10:00+00:00'", "900",
       "25", "0"},
      {"end before start", "'2025-03-11T10:00:00+00:00'", "'2025-03-11T09:00:00+00:00'", "0", "25",
       "0"},
      {"other offset and plain forms", "'2025-03-11 06:00:00'", "'2025-03-11T03:20:00-04:00'", "0",
       "100", "80"},
      {"start does not parse", "'not a time'", "'2025-03-11T10:40:00+00:00'", "0", "25", "0"},
      {"end does not parse", "'2025-03-11T10:00:00+00:00'", "'later'", "0", "25", "0"},
      {"open", "'2025-03-11T10:00:00+00:00'", "NULL", "0", "25", "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Sessions are summed, so one left from the previous case would add to this total.
    run_sql("DELETE FROM focus_sessions");
    add_session("x", c.started, c.ended, c.paused, c.target);
    // Differs from every expected total, so each case needs a real write. Without it, a case
    // expecting 0 could pass on a leftover 0.
    run_sql("UPDATE user_stats SET total_focus_minutes = 99999");
    ASSERT_TRUE(database::rebaseline_total_focus_minutes(*m_pool).has_value());
    EXPECT_EQ(stats("total_focus_minutes"), c.total);
  }
}

// Written after an open, so only the next open's collision check can find them.
TEST_F(DataRepairsTest, OnlyParentsWithCollidingSubtaskPositionsAreRenumberedAtTheNextOpen) {
  // Under p1 the order is position, then creation, then id: d and e (both 1, created the same
  // day), b and a (both 3, b created earlier), c (7). They are numbered from 0 in that order, so
  // even c moves, from 7 to 4.
  run_sql(R"sql(
INSERT INTO tasks (id, title, parent_id, position, created_at) VALUES
  ('p1', 'P1', NULL, 0, '2025-01-01'),
  ('p2', 'P2', NULL, 0, '2025-01-01'),
  ('p3', 'P3', NULL, 0, '2025-01-01'),
  -- top-level tasks share positions freely
  ('t1', 'T1', NULL, 4, '2025-01-01'),
  ('t2', 'T2', NULL, 4, '2025-01-01'),
  -- p1: a shared 3 among distinct others; ties go by creation, then by id
  ('a', 'A', 'p1', 3, '2025-01-02'),
  ('b', 'B', 'p1', 3, '2025-01-01'),
  ('c', 'C', 'p1', 7, '2025-01-01'),
  ('e', 'E', 'p1', 1, '2025-01-05'),
  ('d', 'D', 'p1', 1, '2025-01-05'),
  -- p2 and p3: distinct within each parent, equal across them
  ('f', 'F', 'p2', 5, '2025-01-01'),
  ('g', 'G', 'p2', 9, '2025-01-01'),
  ('h', 'H', 'p3', 5, '2025-01-01');
)sql");
  reopen();
  // p2 keeps its gap between 5 and 9: a parent without a collision is not touched, even if its
  // positions are not consecutive.
  EXPECT_EQ(column(*m_pool, "SELECT id || '=' || position FROM tasks ORDER BY id"),
            (std::vector<std::string>{"a=3", "b=2", "c=4", "d=0", "e=1", "f=5", "g=9", "h=5",
                                      "p1=0", "p2=0", "p3=0", "t1=4", "t2=4"}));
  // Renumbering is a local change and puts nothing in the sync queue.
  EXPECT_TRUE(queued().empty());
}

// A start checks only the parents that writes since the last start recorded, and a file that
// was never checked, all of them once.
TEST_F(DataRepairsTest, EachWayOfWritingACollisionIsRenumberedAtTheNextOpen) {
  // Worked cases: with a and b both at 2, b was created earlier and becomes 0, a becomes 1. Moved
  // to q, a meets c at 1 and c, the older one, becomes 0. The passing collision leaves distinct
  // positions, which stay as they are. In the last case p collides twice, and b, d, a end up as 0,
  // 1, 2.
  const struct {
    const char* name;
    const char* sql;
    std::vector<std::string> positions;  // a, b, c after the next open
  } cases[] = {
      {"nothing written", "", {"a=1", "b=2", "c=1"}},
      {"a subtask moved onto a sibling's position",
       "UPDATE tasks SET position = 2 WHERE id = 'a'",
       {"a=1", "b=0", "c=1"}},
      {"a subtask moved to a parent where its position is taken",
       "UPDATE tasks SET parent_id = 'q' WHERE id = 'a'",
       {"a=1", "b=2", "c=0"}},
      {"a passing collision, resolved before the start",
       "UPDATE tasks SET position = 2 WHERE id = 'a'; UPDATE tasks SET position = 1 WHERE id = 'b'",
       {"a=2", "b=1", "c=1"}},
      {"a collision in a file from a version without the check",
       "DROP TRIGGER tasks_subtask_collision_inserted; DROP TRIGGER "
       "tasks_subtask_collision_updated; "
       "DROP TABLE subtask_position_checks; UPDATE tasks SET position = 2 WHERE id = 'a'",
       {"a=1", "b=0", "c=1"}},
      {"two collisions under one parent written by upserts",
       "INSERT INTO tasks (id, title, parent_id, position, created_at) VALUES ('a', 'A', 'p', 2, "
       "'2025-01-02') ON CONFLICT(id) DO UPDATE SET position = excluded.position; "
       "INSERT INTO tasks (id, title, parent_id, position, created_at) VALUES ('b', 'B', 'p', 1, "
       "'2025-01-01') ON CONFLICT(id) DO UPDATE SET position = excluded.position; "
       "INSERT INTO tasks (id, title, parent_id, position, created_at) VALUES ('d', 'D', 'p', 1, "
       "'2025-01-03') ON CONFLICT(id) DO UPDATE SET position = excluded.position",
       {"a=2", "b=0", "c=1", "d=1"}},
  };
  // All cases share one file, so each relies on the open before it having emptied the checks
  // table, and the case after the dropped triggers relies on that open having created them again.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run_sql(R"sql(
DELETE FROM tasks;
INSERT INTO tasks (id, title, parent_id, position, created_at) VALUES
  ('p', 'P', NULL, 0, '2025-01-01'),
  ('q', 'Q', NULL, 0, '2025-01-01'),
  ('a', 'A', 'p', 1, '2025-01-02'),
  ('b', 'B', 'p', 2, '2025-01-01'),
  ('c', 'C', 'q', 1, '2025-01-01');
)sql");
    run_sql(c.sql);
    reopen();
    EXPECT_EQ(column(*m_pool,
                     "SELECT id || '=' || position FROM tasks WHERE parent_id IS NOT NULL ORDER "
                     "BY id"),
              c.positions);
    // The record is cleared even when the check found nothing left to renumber. For the case that
    // dropped the table, this also shows that the open created it again.
    EXPECT_EQ(one(*m_pool, "SELECT count(*) FROM subtask_position_checks"), "0");
  }
}

// Files of earlier versions recorded a collision through INSERT OR IGNORE, which an upsert's
// own conflict clause overrides: their triggers give way to the current ones at the next open.
TEST_F(DataRepairsTest, TheTriggersOfAnEarlierFileAreReplacedAtTheNextOpen) {
  run_sql(R"sql(
DROP TRIGGER tasks_subtask_collision_inserted;
DROP TRIGGER tasks_subtask_collision_updated;
CREATE TRIGGER tasks_subtask_position_inserted AFTER INSERT ON tasks
WHEN NEW.parent_id IS NOT NULL AND EXISTS (
  SELECT 1 FROM tasks WHERE parent_id = NEW.parent_id AND position = NEW.position
    AND id IS NOT NEW.id)
BEGIN
  INSERT OR IGNORE INTO subtask_position_checks (parent_id) VALUES (NEW.parent_id);
END;
)sql");
  reopen();
  // The whole list is compared, so a leftover old trigger fails the test as much as a missing
  // current one.
  EXPECT_EQ(column(*m_pool, "SELECT name FROM sqlite_master WHERE type = 'trigger' ORDER BY name"),
            (std::vector<std::string>{"tasks_subtask_collision_inserted",
                                      "tasks_subtask_collision_updated"}));
  // b collides with a and records p; the upsert of c then collides under the same parent. It has
  // to succeed with p already recorded.
  run_sql(R"sql(
INSERT INTO tasks (id, title, parent_id, position, created_at) VALUES
  ('p', 'P', NULL, 0, '2025-01-01'),
  ('a', 'A', 'p', 1, '2025-01-01'),
  ('b', 'B', 'p', 1, '2025-01-02');
INSERT INTO tasks (id, title, parent_id, position, created_at) VALUES ('c', 'C', 'p', 1, '2025-01-03')
  ON CONFLICT(id) DO UPDATE SET position = excluded.position;
)sql");
  // Read without another open, which would clear the table. A plain p, not p,p, means that the
  // parent is held once.
  EXPECT_EQ(one(*m_pool, "SELECT group_concat(parent_id) FROM subtask_position_checks"), "p");
}

// Unlike a failed re-baseline, a failed renumbering does not fail the open. The parent stays in
// subtask_position_checks, and that is what brings it back at the next open.
TEST_F(DataRepairsTest, AFailedRenumberingIsTriedAgainAtTheNextOpen) {
  run_sql(R"sql(
INSERT INTO tasks (id, title, parent_id, position, created_at) VALUES
  ('p', 'P', NULL, 0, '2025-01-01'),
  ('a', 'A', 'p', 0, '2025-01-02'),
  ('b', 'B', 'p', 0, '2025-01-01');
CREATE TRIGGER positions_locked BEFORE UPDATE OF position ON tasks BEGIN
  SELECT RAISE(ABORT, 'positions locked');
END;
)sql");
  reopen();
  // The inner query sorts the rows before group_concat joins them, so that the text can be
  // compared.
  const std::string positions =
      "SELECT group_concat(id || '=' || position, ',') FROM (SELECT id, position FROM tasks "
      "WHERE parent_id IS NOT NULL ORDER BY id)";
  EXPECT_EQ(one(*m_pool, positions), "a=0,b=0");
  EXPECT_EQ(one(*m_pool, "SELECT group_concat(parent_id) FROM subtask_position_checks"), "p");

  run_sql("DROP TRIGGER positions_locked");
  reopen();
  // b was created a day before a, so it takes 0.
  EXPECT_EQ(one(*m_pool, positions), "a=1,b=0");
  EXPECT_EQ(one(*m_pool, "SELECT count(*) FROM subtask_position_checks"), "0");
}

// The one session yields 40, the stored total. An equal total must not raise adjust_gen, since
// that would be a change to sync.
TEST_F(DataRepairsTest, EqualTotalWritesNothing) {
  add_session("a", "'2025-03-11T10:00:00+00:00'", "'2025-03-11T10:40:00+00:00'", "0", "25");
  run_sql("UPDATE user_stats SET total_focus_minutes = 40, adjust_gen = 5");
  ASSERT_TRUE(database::rebaseline_total_focus_minutes(*m_pool).has_value());
  EXPECT_EQ(stats("total_focus_minutes || '|' || adjust_gen"), "40|5");
  EXPECT_TRUE(queued().empty());
  EXPECT_TRUE(m_logs.empty());
}

TEST_F(DataRepairsTest, UnreadableStatsCountAsZero) {
  // The level is beyond a signed 32-bit integer, which makes the stats unreadable for the repair.
  // The old total then counts as 0 instead of 300.
  run_sql("UPDATE user_stats SET total_focus_minutes = 300, level = 3000000000");
  // New total 0 equals the assumed old one: the row stays as it is.
  ASSERT_TRUE(database::rebaseline_total_focus_minutes(*m_pool).has_value());
  EXPECT_EQ(stats("total_focus_minutes || '|' || adjust_gen"), "300|0");

  add_session("a", "'2025-03-11T10:00:00+00:00'", "'2025-03-11T10:40:00+00:00'", "0", "25");
  ASSERT_TRUE(database::rebaseline_total_focus_minutes(*m_pool).has_value());
  // With a session the new total of 40 differs from the assumed 0, so the row is written although
  // it could not be read.
  EXPECT_EQ(stats("total_focus_minutes || '|' || adjust_gen"), "40|1");
  // The line reports the assumed 0 as the old total, not the stored 300.
  EXPECT_EQ(m_logs, (std::vector<std::string>{
                        "INFO services::database [Repair] total_focus_minutes re-baselined from "
                        "session rows: 0 -> 40 minutes"}));
  // The re-read fails as well, so nothing is queued.
  EXPECT_TRUE(queued().empty());
}

TEST_F(DataRepairsTest, RecordedWithoutTheSyncTables) {
  add_session("a", "'2025-03-11T10:00:00+00:00'", "'2025-03-11T10:40:00+00:00'", "0", "25");
  run_sql("UPDATE user_stats SET total_focus_minutes = 300");
  run_sql("DELETE FROM data_repairs");
  // With no queue table the change cannot be queued. The repair still has to write the total and
  // be recorded.
  run_sql("DROP TABLE sync_queue");
  ASSERT_TRUE(database::run_data_repairs(*m_pool, database::known_repairs()).has_value());
  EXPECT_EQ(stats("total_focus_minutes || '|' || adjust_gen"), "40|1");
  EXPECT_EQ(recorded().size(), 1u);
}

TEST_F(DataRepairsTest, FailedRebaselineIsNotRecordedAndFailsTheOpen) {
  add_session("a", "'2025-03-11T10:00:00+00:00'", "'2025-03-11T10:40:00+00:00'", "0", "25");
  run_sql("UPDATE user_stats SET total_focus_minutes = 300");
  run_sql("DELETE FROM data_repairs");
  // Aborts every update of user_stats, so the repair fails at its write, after the sessions have
  // been summed.
  run_sql(
      "CREATE TRIGGER stats_locked BEFORE UPDATE ON user_stats BEGIN "
      "SELECT RAISE(ABORT, 'stats locked'); END");
  auto run = database::run_data_repairs(*m_pool, database::known_repairs());
  ASSERT_FALSE(run.has_value());
  // 1811 is SQLite's extended result code for a constraint raised by a trigger; the message is the
  // text given to RAISE.
  EXPECT_EQ(run.error().message, "stats locked (code: 1811)");
  // A repair is recorded only after it succeeds, so a failed one stays due for the next open.
  EXPECT_TRUE(recorded().empty());
  EXPECT_TRUE(m_logs.empty());

  // The trigger is stored in the file, so the next open meets the same failure and has to return
  // it to its caller.
  m_pool.reset();
  auto opened = m_env.open();
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().message, "stats locked (code: 1811)");
}

// A failed query must not pass for a file without sessions, which would sum to 0 and overwrite a
// real total.
TEST_F(DataRepairsTest, FailedSessionQueryEndsTheRepair) {
  run_sql("DROP TABLE focus_sessions");
  auto result = database::rebaseline_total_focus_minutes(*m_pool);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "no such table: focus_sessions (code: 1)");
}

}  // namespace
}  // namespace lumenwick::test
