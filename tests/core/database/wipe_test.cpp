// The wipe of user data and the one-shot repair machinery.
#include "core/database/wipe.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/database/repairs.hpp"
#include "core/util/line_sink.hpp"
#include "tests/core/database/db_fixture.hpp"

namespace lumenwick::test {
namespace {

// The tables a wipe must leave empty. Those that keep rows, such as user_stats, sync_state,
// key_value_store and data_repairs, are checked one by one in the test instead. A table missing
// from this list is not checked for leftovers.
const char* const kUserTables[] = {
    "dose_logs",       "task_occurrences",    "recurrence_rules",
    "focus_sessions",  "mood_entries",        "sleep_logs",
    "symptom_entries", "medication_logs",     "daily_metrics",
    "external_events", "calendar_sources",    "time_blocks",
    "tasks",           "medication_profiles", "thought_trap_entries",
    "sync_queue",      "sync_tombstones",     "settings",
    "sync_set_aside",
};

// Opens a database and captures the lines printed after that, so the tests can check both what a
// wipe leaves behind and whether it announced itself.
class DatabaseWipe : public ::testing::Test {
 protected:
  void SetUp() override {
    m_pool = m_env.open_ok();
    ASSERT_NE(m_pool, nullptr);
    // Installed once the pool is open, so lines printed by the opening are not recorded.
    m_previous = util::set_line_sink([this](util::Stream stream, std::string_view text) {
      m_lines.push_back((stream == util::Stream::Out ? "out: " : "err: ") + std::string(text));
    });
  }
  // The sink captures this fixture by pointer and outlives it unless it is replaced, so the
  // earlier one goes back before the object is destroyed.
  void TearDown() override { util::set_line_sink(m_previous); }

  // Turns the whole database into one text for a before-and-after comparison. Tables are sorted by
  // name and rows by their first column, so the same content gives the same text regardless of how
  // rows are laid out.
  std::string everything() {
    std::string out;
    auto connection = m_pool->acquire();
    for (const auto& table : rows(**connection,
                                  "SELECT name FROM sqlite_master WHERE type = "
                                  "'table' ORDER BY name"))
      for (const auto& line : rows(**connection, "SELECT * FROM " + table + " ORDER BY 1"))
        out += table + ": " + line + "\n";
    return out;
  }

  DatabaseEnv m_env;
  std::shared_ptr<database::Pool> m_pool;
  std::vector<std::string> m_lines;
  util::LineSink m_previous;
};

TEST_F(DatabaseWipe, ClearsTheAccountAndKeepsTheDevice) {
  ASSERT_TRUE(database::run_data_repairs(*m_pool, {}).has_value());
  ASSERT_TRUE(exec(*m_pool, read_text(fixtures_dir() / "user_data.sql")).has_value());

  // The second round wipes a database that is already empty, which must succeed and leave the same
  // state.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(database::clear_all_user_data(*m_pool).has_value());
    for (const char* table : kUserTables)
      EXPECT_EQ(one(*m_pool, std::string("SELECT count(*) FROM ") + table), "0") << table;
    // Totals return to zero and the level to 1, its lowest value here. adjust_gen reads 3 after
    // both rounds, so a wipe neither resets nor raises it. The date goes through coalesce because
    // joining a NULL with || would make the whole text NULL.
    EXPECT_EQ(column(*m_pool,
                     "SELECT total_focus_minutes || '|' || tasks_completed || '|' || "
                     "current_streak_days || '|' || longest_streak_days || '|' || points || '|' "
                     "|| level || '|' || total_xp || '|' || coalesce(last_active_date, 'NULL') "
                     "|| '|' || adjust_gen FROM user_stats"),
              (std::vector<std::string>{"0|0|0|0|0|1|0|NULL|3"}));
    // Of the stored keys, just the two that identify the device remain.
    EXPECT_EQ(column(*m_pool, "SELECT key FROM key_value_store ORDER BY key"),
              (std::vector<std::string>{"device_id", "device_name"}));
    // The sync_state row itself stays and its two times are cleared.
    EXPECT_EQ(column(*m_pool,
                     "SELECT id || '|' || coalesce(last_sync_at, 'NULL') || '|' || "
                     "coalesce(last_pull_at, 'NULL') FROM sync_state"),
              (std::vector<std::string>{"1|NULL|NULL"}));
    // The record of an applied repair survives, so the repair is not run a second time after an
    // account switch.
    EXPECT_EQ(column(*m_pool, "SELECT id FROM data_repairs"),
              (std::vector<std::string>{"2026-08-03-rebaseline-total-focus-minutes"}));
  }
  EXPECT_EQ(m_lines,
            (std::vector<std::string>{"out: [Database] All user data cleared for account switch",
                                      "out: [Database] All user data cleared for account switch"}));
}

TEST_F(DatabaseWipe, ANeverSynchronisedDatabaseIsWiped) {
  // A lone task without the rest of the fixture data. Its created_at is no date, and the wipe
  // still removes it.
  ASSERT_TRUE(exec(*m_pool, "INSERT INTO tasks (id, title, created_at) VALUES ('t', 'T', 'x')")
                  .has_value());
  ASSERT_TRUE(database::clear_all_user_data(*m_pool).has_value());
  EXPECT_EQ(one(*m_pool, "SELECT count(*) FROM tasks"), "0");
  EXPECT_EQ(m_lines.size(), 1u);
}

TEST_F(DatabaseWipe, AFailingStatementLeavesEverything) {
  ASSERT_TRUE(exec(*m_pool, read_text(fixtures_dir() / "user_data.sql")).has_value());
  // Makes the statement for this table fail. The snapshot is taken after the drop, so the missing
  // table is not itself a difference.
  ASSERT_TRUE(exec(*m_pool, "DROP TABLE sync_tombstones").has_value());
  const std::string before = everything();
  auto wiped = database::clear_all_user_data(*m_pool);
  ASSERT_FALSE(wiped.has_value());
  EXPECT_EQ(wiped.error().message, "no such table: sync_tombstones (code: 1)");
  // Rows deleted before the failing statement must be back, which needs the whole wipe to run in
  // one transaction.
  EXPECT_EQ(everything(), before);
  // The success line is printed only when the wipe went through.
  EXPECT_TRUE(m_lines.empty());
  // The connection went back usable, not stuck in the failed transaction.
  auto connection = m_pool->acquire();
  EXPECT_FALSE((*connection)->in_transaction());
}

TEST(DatabaseRepairs, EachRepairRunsOnceAndOnlySuccessIsRecorded) {
  DatabaseEnv env;
  auto pool = env.open_ok();
  ASSERT_NE(pool, nullptr);
  // The open applied the known repairs; this test runs a list of its own.
  EXPECT_EQ(one(*pool, "SELECT count(*) FROM data_repairs"),
            std::to_string(database::known_repairs().size()));
  // Clears the records made by the opening, so the queries below show just the repairs of this
  // test.
  ASSERT_TRUE(exec(*pool, "DELETE FROM data_repairs").has_value());

  int first_runs = 0;
  int later_runs = 0;
  bool fail = true;
  // The functions capture the counters and the flag by reference, so the same list can fail on one
  // run and succeed on the next.
  const database::DataRepair repairs[] = {
      {"2024-01-01-first",
       [&](database::Pool&) -> util::Result<void> {
         ++first_runs;
         return {};
       }},
      {"2024-01-02-flaky",
       [&](database::Pool&) -> util::Result<void> {
         if (fail) return std::unexpected(util::Error{"repair failed"});
         return {};
       }},
      {"2024-01-03-later",
       [&](database::Pool&) -> util::Result<void> {
         ++later_runs;
         return {};
       }},
  };
  auto run = database::run_data_repairs(*pool, repairs);
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(run.error().message, "repair failed");
  // The first repair keeps its record although the run as a whole failed, and the failing one gets
  // none. The run stops there, so the third has not started.
  EXPECT_EQ(column(*pool, "SELECT id || '|' || applied_at FROM data_repairs"),
            (std::vector<std::string>{"2024-01-01-first|2024-05-01T10:00:00+00:00"}));
  EXPECT_EQ(later_runs, 0);

  fail = false;
  // An hour's step tells the runs apart: records from the first run read 10:00, those from the
  // second 11:00.
  env.clock().advance(std::chrono::hours(1));
  ASSERT_TRUE(database::run_data_repairs(*pool, repairs).has_value());
  // Of the two runs, the first applies the flaky and the later repair. The second finds all three
  // recorded and calls nothing, so both counters stay at 1.
  ASSERT_TRUE(database::run_data_repairs(*pool, repairs).has_value());
  EXPECT_EQ(first_runs, 1);
  EXPECT_EQ(later_runs, 1);
  EXPECT_EQ(column(*pool, "SELECT id || '|' || applied_at FROM data_repairs ORDER BY id"),
            (std::vector<std::string>{"2024-01-01-first|2024-05-01T10:00:00+00:00",
                                      "2024-01-02-flaky|2024-05-01T11:00:00+00:00",
                                      "2024-01-03-later|2024-05-01T11:00:00+00:00"}));

  // The table is made when missing.
  ASSERT_TRUE(exec(*pool, "DROP TABLE data_repairs").has_value());
  // An empty list still creates the table, with no rows in it.
  ASSERT_TRUE(database::run_data_repairs(*pool, {}).has_value());
  EXPECT_EQ(one(*pool, "SELECT count(*) FROM data_repairs"), "0");
}

}  // namespace
}  // namespace lumenwick::test
