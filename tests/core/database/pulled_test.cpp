// Pulled rows landing whole, twice under one id, in a real encrypted database: the second copy
// replaces every synced column but those the row keeps.
#include "core/database/pulled.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>

#include "core/database/sqlite.hpp"
#include "tests/core/database/db_fixture.hpp"

namespace lumenwick::test {
namespace {

using database::DoseLogRow;
using database::MedicationProfileRow;
using database::MoodEntryRow;
using database::Pool;
using database::RecurrenceRuleRow;
using database::SleepLogRow;
using database::SymptomEntryRow;
using database::ThoughtTrapEntryRow;
using database::UpsertedRow;

class PulledUpsert : public ::testing::Test {
 protected:
  void SetUp() override {
    m_pool = m_env.open_ok();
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
    for (const R* row : {&local, &incoming}) {
      auto stored = database::upsert_pulled(*m_pool, *row);
      ASSERT_TRUE(stored.has_value()) << R::kTable << ": " << stored.error().message;
    }
    auto connection = m_pool->acquire();
    ASSERT_TRUE(connection.has_value());
    auto rows = database::query_rows<R>(
        **connection, "SELECT * FROM " + std::string(R::kTable) + " WHERE id = ?", local.id);
    ASSERT_TRUE(rows.has_value()) << R::kTable << ": " << rows.error().message;
    ASSERT_EQ(rows->size(), 1U) << R::kTable;
    EXPECT_TRUE(rows->front() == expected) << R::kTable;
  }

  DatabaseEnv m_env;
  std::shared_ptr<Pool> m_pool;
};

// Every row keeps its id and created_at; a rule keeps its template task as well.
template <typename R>
R kept_from(R incoming, const R& local) {
  incoming.created_at = local.created_at;
  if constexpr (std::is_same_v<R, RecurrenceRuleRow>) {
    incoming.task_template_id = local.task_template_id;
  }
  return incoming;
}

TEST_F(PulledUpsert, ASecondCopyReplacesAllButTheKeptColumns) {
  // Each incoming copy differs from the local one in every column, optional ones emptied.
  constexpr auto kNone = std::nullopt;
  const RecurrenceRuleRow rule_a{"r",          "t1", "daily", 1,  "[1]", "day", "2026-01-01",
                                 "2026-02-01", 3,    "08:00", 30, "c-a", 1};
  const RecurrenceRuleRow rule_b{"r",   "t2",  "weekly", 2,     "[2]", "weekday", "2026-01-02",
                                 kNone, kNone, kNone,    kNone, "c-b", 0};
  lands_over(rule_a, rule_b, kept_from(rule_b, rule_a));

  const MedicationProfileRow profile_a{"p3", "a",  "5mg",     "stimulant", 30,  60,    240,
                                       360,  "[]", "#000000", 1,           "n", "c-a", "u-a"};
  const MedicationProfileRow profile_b{"p3", "b",   kNone, "other",       31,
                                       61,   241,   361,   "[\"08:00\"]", "#111111",
                                       0,    kNone, "c-b", "u-b"};
  lands_over(profile_a, profile_b, kept_from(profile_b, profile_a));

  const DoseLogRow dose_a{"d", "p1", "08:00", "t-a", 3, "s", "n", 0, "c-a"};
  const DoseLogRow dose_b{"d", "p2", kNone, "t-b", kNone, kNone, kNone, 1, "c-b"};
  lands_over(dose_a, dose_b, kept_from(dose_b, dose_a));

  const SleepLogRow sleep_a{"s", "2026-01-01", "22:00", "06:00", 4, 1, "n", "c-a"};
  const SleepLogRow sleep_b{"s", "2026-01-02", kNone, kNone, kNone, 0, kNone, "c-b"};
  lands_over(sleep_a, sleep_b, kept_from(sleep_b, sleep_a));

  const MoodEntryRow mood_a{"m3", "r-a", "quick", 3, 4, "n", "c-a"};
  const MoodEntryRow mood_b{"m3", "r-b", "morning", kNone, kNone, kNone, "c-b"};
  lands_over(mood_a, mood_b, kept_from(mood_b, mood_a));

  const SymptomEntryRow symptom_a{"y", "m1", "inattention", 1, "c-a"};
  const SymptomEntryRow symptom_b{"y", "m2", "hyperactivity", 2, "c-b"};
  lands_over(symptom_a, symptom_b, kept_from(symptom_b, symptom_a));

  const ThoughtTrapEntryRow thought_a{"q", "a", "brain_dump", 2, "[]", "f1", "p-a", "c-a"};
  const ThoughtTrapEntryRow thought_b{"q", "b", "worry", kNone, "[\"x\"]", "f2", kNone, "c-b"};
  lands_over(thought_a, thought_b, kept_from(thought_b, thought_a));
}

}  // namespace
}  // namespace lumenwick::test
