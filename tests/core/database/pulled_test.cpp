// Pulled rows landing whole, twice under one id, in a real encrypted database: the second copy
// replaces every synced column but those the row keeps. Created rows inserted from the same
// field lists.
#include "core/database/pulled.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/database/sqlite.hpp"
#include "tests/core/database/db_fixture.hpp"

namespace lumenwick::test {
namespace {

using database::DoseLogRow;
using database::InsertedRow;
using database::MedicationProfileRow;
using database::MoodEntryRow;
using database::Pool;
using database::RecurrenceRuleRow;
using database::SleepLogRow;
using database::SymptomEntryRow;
using database::TaskRow;
using database::ThoughtTrapEntryRow;
using database::UpsertedRow;

// Fixture that opens a database per test and seeds parent rows, so that the child rows below
// satisfy their foreign keys. The seeded ids (t1, t2, f1, f2, p1, p2, m1, m2) are taken. A test
// row for one of those tables needs another id, which is why the profiles use p3, the mood entries
// m3 and the tasks k.
class PulledUpsert : public ::testing::Test {
 protected:
  void SetUp() override {
    m_pool = m_env.open_ok();
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the helpers can dereference
    // m_pool without checking it.
    ASSERT_TRUE(m_pool);
    // The parents the rows below point at, both the local and the incoming one.
    for (const char* statement : {
             "INSERT INTO tasks (id, title, created_at) VALUES ('t1', 'a', 'c'), ('t2', 'b', 'c')",
             "INSERT INTO focus_sessions (id, started_at) VALUES ('f1', 's'), ('f2', 's')",
             "INSERT INTO medication_profiles (id, name, created_at, updated_at) VALUES "
             "('p1', 'a', 'c', 'u'), ('p2', 'b', 'c', 'u')",
             "INSERT INTO mood_entries (id, recorded_at, entry_type, created_at) VALUES "
             "('m1', 'r', 'quick', 'c'), ('m2', 'r', 'quick', 'c')",
         }) {
      auto done = exec(*m_pool, statement);
      ASSERT_TRUE(done.has_value()) << done.error().message;
    }
  }

  // Lands `local`, then `incoming` under the same id, and reads the row back.
  template <UpsertedRow R>
  void lands_over(const R& local, const R& incoming, const R& expected) {
    // The order carries the test: the first pass lands in an empty slot and takes the insert path,
    // the second meets the same id and takes the conflict path. A failed ASSERT here leaves this
    // helper only, so the calls after it for other tables still run.
    for (const R* row : {&local, &incoming}) {
      auto stored = database::upsert_pulled(*m_pool, *row);
      ASSERT_TRUE(stored.has_value()) << R::kTable << ": " << stored.error().message;
    }
    auto connection = m_pool->acquire();
    ASSERT_TRUE(connection.has_value());
    auto rows = database::query_rows<R>(
        **connection, "SELECT * FROM " + std::string(R::kTable) + " WHERE id = ?", local.id);
    ASSERT_TRUE(rows.has_value()) << R::kTable << ": " << rows.error().message;
    // Exactly one row shows that the second copy replaced the first instead of being stored beside
    // it.
    ASSERT_EQ(rows->size(), 1U) << R::kTable;
    EXPECT_TRUE(rows->front() == expected) << R::kTable;
  }

  // Declared before m_pool because members are destroyed in reverse order: the fixture lets go of
  // its pool before the environment that opened it goes away.
  DatabaseEnv m_env;
  std::shared_ptr<Pool> m_pool;
};

// Every row keeps its id and created_at; a rule keeps its template task as well.
template <typename R>
R kept_from(R incoming, const R& local) {
  // The parameter is a copy, so the shared constants stay untouched. For example kept_from(kRuleB,
  // kRuleA) is kRuleB with created_at "c-a" and template task "t1" in place of "c-b" and "t2".
  incoming.created_at = local.created_at;
  // The branch is discarded at compile time for other row types, so they need no task_template_id
  // member.
  if constexpr (std::is_same_v<R, RecurrenceRuleRow>) {
    incoming.task_template_id = local.task_template_id;
  }
  return incoming;
}

// Each second copy differs from the first in every column but the id, optional ones emptied.
constexpr auto kNone = std::nullopt;
// These initialisers are positional and must follow the field order of the row structs. The
// endings -a and -b tell which copy a value came from. Texts such as "c-a" are no real timestamps,
// which works because the rows are stored and compared as plain text.
const RecurrenceRuleRow kRuleA{"r",          "t1", "daily", 1,  "[1]", "day", "2026-01-01",
                               "2026-02-01", 3,    "08:00", 30, "c-a", 1};
const RecurrenceRuleRow kRuleB{"r",   "t2",  "weekly", 2,     "[2]", "weekday", "2026-01-02",
                               kNone, kNone, kNone,    kNone, "c-b", 0};
const MedicationProfileRow kProfileA{"p3", "a",  "5mg",     "stimulant", 30,  60,    240,
                                     360,  "[]", "#000000", 1,           "n", "c-a", "u-a"};
const MedicationProfileRow kProfileB{"p3", "b",           kNone,     "other", 31,    61,    241,
                                     361,  "[\"08:00\"]", "#111111", 0,       kNone, "c-b", "u-b"};
// The parent changes from p1 to p2 between the copies, so the foreign key column is checked for
// replacement too. Both parents come from SetUp, not from the profile rows above.
const DoseLogRow kDoseA{"d", "p1", "08:00", "t-a", 3, "s", "n", 0, "c-a"};
const DoseLogRow kDoseB{"d", "p2", kNone, "t-b", kNone, kNone, kNone, 1, "c-b"};
const SleepLogRow kSleepA{"s", "2026-01-01", "22:00", "06:00", 4, 1, "n", "c-a"};
const SleepLogRow kSleepB{"s", "2026-01-02", kNone, kNone, kNone, 0, kNone, "c-b"};
const MoodEntryRow kMoodA{"m3", "r-a", "quick", 3, 4, "n", "c-a"};
const MoodEntryRow kMoodB{"m3", "r-b", "morning", kNone, kNone, kNone, "c-b"};
const SymptomEntryRow kSymptomA{"y", "m1", "inattention", 1, "c-a"};
const SymptomEntryRow kSymptomB{"y", "m2", "hyperactivity", 2, "c-b"};
const ThoughtTrapEntryRow kThoughtA{"q", "a", "brain_dump", 2, "[]", "f1", "p-a", "c-a"};
const ThoughtTrapEntryRow kThoughtB{"q", "b", "worry", kNone, "[\"x\"]", "f2", kNone, "c-b"};
// The task pair serves the insert test alone; the upsert test has no call for it.
const TaskRow kTaskA{"k",          "a",  "d", "inbox", 5,      6,     "2026-01-01T08:00:00+00:00",
                     "2026-01-02", "t1", 1,   "[]",    "work", "c-a", "done-a"};
const TaskRow kTaskB{"k",   "b",   kNone, "done",    kNone, kNone, kNone,
                     kNone, kNone, 2,     "[\"x\"]", kNone, "c-b", kNone};

// Note the swapped arguments: lands_over takes the local row first, while kept_from takes the
// incoming row first. The calls don't depend on each other, since child rows point at the parents
// seeded in SetUp and not at rows landed here.
TEST_F(PulledUpsert, ASecondCopyReplacesAllButTheKeptColumns) {
  lands_over(kRuleA, kRuleB, kept_from(kRuleB, kRuleA));
  lands_over(kProfileA, kProfileB, kept_from(kProfileB, kProfileA));
  lands_over(kDoseA, kDoseB, kept_from(kDoseB, kDoseA));
  lands_over(kSleepA, kSleepB, kept_from(kSleepB, kSleepA));
  lands_over(kMoodA, kMoodB, kept_from(kMoodB, kMoodA));
  lands_over(kSymptomA, kSymptomB, kept_from(kSymptomB, kSymptomA));
  lands_over(kThoughtA, kThoughtB, kept_from(kThoughtB, kThoughtA));
}

// A created row goes in whole; a second one under its id fails as a plain INSERT does, and
// replaces it where the create asks for that.
class RowInsert : public PulledUpsert {
 protected:
  // Both rows must share one id, since the row is read back by first.id even after second has
  // replaced it. The table name is a parameter, so a row type can be tested under a name given by
  // the caller.
  template <InsertedRow R>
  void inserts(std::string_view table, const R& first, const R& second) {
    const std::string label(table);
    auto inserted = database::insert_row(*m_pool, first);
    ASSERT_TRUE(inserted.has_value()) << label << ": " << inserted.error().message;
    EXPECT_TRUE(stored<R>(table, first.id) == first) << label;

    auto again = database::insert_row(*m_pool, second);
    ASSERT_FALSE(again.has_value()) << label;
    EXPECT_EQ(database::error_code(again.error()), SQLITE_CONSTRAINT_PRIMARYKEY) << label;
    // The refused insert must leave the first row exactly as it was, not partly overwritten.
    EXPECT_TRUE(stored<R>(table, first.id) == first) << label;

    {
      // The inner scope ends this connection's use before stored() acquires its own below.
      auto connection = m_pool->acquire();
      ASSERT_TRUE(connection.has_value());
      // Replace swaps the whole row, created_at included. The expected row is therefore second
      // itself, not kept_from(second, first) as for a pulled copy.
      auto replaced = database::insert_row(**connection, second, database::OnConflict::Replace);
      ASSERT_TRUE(replaced.has_value()) << label << ": " << replaced.error().message;
    }
    EXPECT_TRUE(stored<R>(table, first.id) == second) << label;
  }

  // Returns a value, so the ASSERT macros, which need a void function, can't be used. Failures
  // give a default row instead, whose empty id makes the caller's comparison fail. That comparison
  // is also what reports a row count other than one.
  template <InsertedRow R>
  R stored(std::string_view table, const std::string& id) {
    auto connection = m_pool->acquire();
    EXPECT_TRUE(connection.has_value());
    if (!connection) return R{};
    auto rows = database::query_rows<R>(
        **connection, "SELECT * FROM " + std::string(table) + " WHERE id = ?", id);
    EXPECT_TRUE(rows.has_value()) << table << ": " << rows.error().message;
    if (!rows || rows->size() != 1) return R{};
    return rows->front();
  }
};

TEST_F(RowInsert, EveryColumnGoesInAndASecondCopyFailsOrReplaces) {
  inserts("tasks", kTaskA, kTaskB);
  inserts(RecurrenceRuleRow::kTable, kRuleA, kRuleB);
  inserts(MedicationProfileRow::kTable, kProfileA, kProfileB);
  inserts(DoseLogRow::kTable, kDoseA, kDoseB);
  inserts(SleepLogRow::kTable, kSleepA, kSleepB);
  inserts(MoodEntryRow::kTable, kMoodA, kMoodB);
  inserts(SymptomEntryRow::kTable, kSymptomA, kSymptomB);
  inserts(ThoughtTrapEntryRow::kTable, kThoughtA, kThoughtB);
}

}  // namespace
}  // namespace lumenwick::test
