// to_row() against the rows the create statements store: payloads are written from to_row(), so
// a text form that drifts from the stored one would send peers a value this device never keeps.

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/database/journal.hpp"
#include "core/database/recurrence.hpp"
#include "core/database/row_convert.hpp"
#include "core/database/sessions.hpp"
#include "core/database/tasks.hpp"
#include "core/util/time_text.hpp"
#include "core/util/uuid.hpp"
#include "tests/core/database/db_fixture.hpp"

namespace lumenwick::database {
namespace {

using namespace std::chrono;
using util::Instant;
using util::TimeOfDay;

// Dereferences the parse result without a check, so it takes only well-formed literals.
util::Uuid uuid(std::string_view text) { return *util::parse_uuid(text); }

// Upper-case input: the stored id is lower-case.
const util::Uuid kTaskId = uuid("AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEE1");
const util::Uuid kSessionId = uuid("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeee2");
const util::Uuid kMoodId = uuid("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeee3");
// Both tests store a profile under this id. They don't clash, because the framework builds a new
// fixture, with its own m_env, for each test.
const util::Uuid kProfileId = uuid("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeee4");

// A fraction of a second, and a year the fixed-width forms must pad.
const Instant kFraction = Instant{sys_days{year{2025} / 3 / 12}} + hours(9) + 120ms + 7us;
// One nanosecond past midnight on 2 January 1970. Its text needs nine fractional digits to keep
// the value, where kFraction (.120007) needs six, so the two together show a cut or padded
// fraction.
const Instant kEarly = Instant{sys_days{year{1970} / 1 / 2}} + 1ns;

class RowConvertStored : public testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests may dereference m_pool
  // unchecked.
  void SetUp() override {
    m_pool = m_env.open_ok();
    ASSERT_NE(m_pool, nullptr);
  }

  // The one row `sql` selects for the id.
  template <RowRecord R>
  R stored(const std::string& sql, const util::Uuid& id) {
    auto connection = m_pool->acquire();
    // ASSERT_* can't be used in a function that returns a value, hence the non-fatal check
    // followed by an explicit return of an empty row.
    EXPECT_TRUE(connection.has_value());
    if (!connection) return R{};
    // The id is bound in the lower-case form of util::to_string(), so a create statement that kept
    // the case of its input would leave this query without a match.
    auto rows = query_rows<R>(**connection, sql, util::to_string(id));
    // A failed query, a missing row and a duplicate all end here, and the message tells them
    // apart.
    if (!rows || rows->size() != 1) {
      ADD_FAILURE() << "no single row for " << util::to_string(id) << ": "
                    << (rows ? std::to_string(rows->size()) + " rows" : rows.error().message);
      // An empty row has no id, so the caller's comparison fails as well instead of passing by
      // accident.
      return R{};
    }
    return rows->front();
  }

  template <RowRecord R>
  R stored_in(std::string_view table, const util::Uuid& id) {
    // A table name can't be bound as a parameter, so it is joined into the text. Callers pass
    // literals; only the id is bound.
    return stored<R>("SELECT * FROM " + std::string(table) + " WHERE id = ?", id);
  }

  // Sessions go through the select that also brings in the task's title, which a plain SELECT * on
  // one table wouldn't give. The WHERE clause relies on its alias s.
  FocusSessionRow stored_session(const util::Uuid& id) {
    return stored<FocusSessionRow>(select_focus_sessions() + "WHERE s.id = ?", id);
  }

  // Declared before m_pool: members are destroyed in reverse order, so the fixture lets go of the
  // pool before the environment it came from.
  test::DatabaseEnv m_env;
  std::shared_ptr<Pool> m_pool;
};

// Each block fills a record with awkward values, creates it and compares to_row() with the row
// read back. The order matters where records refer to others: parent before task, task before rule
// and session, mood before symptom, profile before dose, session before thought.
TEST_F(RowConvertStored, EveryRecordMatchesTheRowItsCreateStores) {
  models::Task parent;
  parent.id = uuid("AAAAAAAA-0000-0000-0000-000000000000");
  parent.title = "Parent";
  ASSERT_TRUE(create_task(*m_pool, parent).has_value());
  EXPECT_EQ(to_row(parent), stored_in<TaskRow>("tasks", parent.id));

  models::Task task;
  task.id = kTaskId;
  task.title = "Caf\u00e9 \U0001F600";
  task.description = "";
  task.status = models::TaskStatus::InProgress;
  task.estimated_minutes = -5;
  task.scheduled_start = kFraction;
  task.due_date = year{2025} / 3 / 14;
  task.parent_id = parent.id;
  task.position = std::numeric_limits<std::int32_t>::min();
  // Tags are kept as JSON text and compared as text, so both sides must escape the quote and the
  // backslash alike, write the accents alike and keep the empty tag.
  task.tags = {"\u00e9t\u00e9", "quote \" back \\", ""};
  task.category = models::TaskCategory::Selfcare;
  // Differs from scheduled_start, so a swap of the two columns would show.
  task.created_at = kEarly;
  ASSERT_TRUE(create_task(*m_pool, task).has_value());
  EXPECT_EQ(to_row(task), stored_in<TaskRow>("tasks", task.id));

  // Whole seconds stored, whatever the fraction of the time.
  models::RecurrenceRule rule;
  rule.id = uuid("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeee5");
  rule.task_template_id = kTaskId;
  rule.frequency = models::RecurrenceFrequency::Weekly;
  rule.interval = -2;
  rule.weekdays = models::WeekdaySet{.monday = true, .sunday = true};
  rule.monthly_type =
      models::MonthlyType{models::MonthlyType::WeekdayOfMonth{.week = 5, .weekday = "Fri"}};
  rule.start_date = year{2025} / 1 / 31;
  // One nanosecond short of 07:05:10: cutting gives 07:05:09 and rounding gives 07:05:10, so the
  // two sides must agree on which they do.
  rule.time_of_day = TimeOfDay{7, 5, 9, 999'999'999};
  rule.duration_minutes = 0;
  rule.created_at = kFraction;
  // A rule can be created inactive. Its expected row needs no adjustment, unlike that of the
  // inactive profile in the next test.
  rule.is_active = false;
  ASSERT_TRUE(create_recurrence_rule(*m_pool, rule).has_value());
  EXPECT_EQ(to_row(rule), stored_in<RecurrenceRuleRow>("recurrence_rules", rule.id));

  models::FocusSession session;
  session.id = kSessionId;
  session.task_id = kTaskId;
  session.started_at = kFraction;
  // Earlier than started_at on purpose: the create has to take the pair as given, and the
  // differing values expose a swap.
  session.ended_at = kEarly;
  // Needs the full 64 bits; a narrower conversion on either side would change it.
  session.paused_duration_seconds = std::numeric_limits<std::int64_t>::max();
  session.points_earned = -3;
  session.is_paused = true;
  session.paused_at = kFraction;
  session.target_duration_minutes = 25;
  session.elapsed_offset_seconds = -60;
  session.auto_paused_at = kFraction;
  session.auto_pause_reason = models::AutoPauseReason::MaxDuration;
  session.device_id = "dev-\u00e9";
  // A pause without an end, so the stored list must also express a missing end.
  session.pause_intervals = {{"2025-03-12T09:00:00Z", std::nullopt}};
  ASSERT_TRUE(create_focus_session(*m_pool, session).has_value());
  FocusSessionRow session_row = stored_session(kSessionId);
  // Stamped by the update statement, and joined from the task.
  session_row.updated_at.reset();
  // The record had no title when it was created, so this one can only come from the join. The
  // record gets it afterwards, because to_row() takes the title from the record.
  EXPECT_EQ(session_row.task_title, task.title);
  session.task_title = task.title;
  EXPECT_EQ(to_row(session), session_row);

  // The pause list is NULL while empty.
  models::FocusSession bare;
  bare.id = uuid("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeee6");
  bare.started_at = kEarly;
  ASSERT_TRUE(create_focus_session(*m_pool, bare).has_value());
  // This session has no task, yet the select must still return it: a join that dropped sessions
  // without a task would fail here.
  FocusSessionRow bare_row = stored_session(bare.id);
  bare_row.updated_at.reset();
  EXPECT_EQ(to_row(bare), bare_row);

  models::MoodEntry mood;
  mood.id = kMoodId;
  mood.recorded_at = kFraction;
  mood.entry_type = models::MoodEntryType::Afternoon;
  mood.mood_score = 0;
  mood.notes = "line\nbreak";
  mood.created_at = kEarly;
  ASSERT_TRUE(create_mood_entry(*m_pool, mood).has_value());
  EXPECT_EQ(to_row(mood), stored_in<MoodEntryRow>("mood_entries", kMoodId));

  models::SymptomEntry symptom;
  symptom.id = uuid("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeee7");
  symptom.mood_entry_id = kMoodId;
  symptom.symptom_type = models::SymptomType::EmotionalDysregulation;
  symptom.severity = 10;
  symptom.created_at = kFraction;
  ASSERT_TRUE(create_symptom_entry(*m_pool, symptom).has_value());
  EXPECT_EQ(to_row(symptom), stored_in<SymptomEntryRow>("symptom_entries", symptom.id));

  // Times to the minute.
  models::SleepLog sleep;
  sleep.id = uuid("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeee8");
  sleep.date = year{2025} / 3 / 11;
  // Cutting to the minute gives 23:59, while rounding would wrap to 00:00. The wake time stays
  // unset, so one present and one absent time are covered.
  sleep.bed_time = TimeOfDay{23, 59, 59, 999'999'999};
  sleep.quality_score = 5;
  sleep.interruptions = 0;
  sleep.created_at = kFraction;
  ASSERT_TRUE(create_sleep_log(*m_pool, sleep).has_value());
  EXPECT_EQ(to_row(sleep), stored_in<SleepLogRow>("sleep_logs", sleep.id));

  // Created active: the create statement stores 1 whatever the record says.
  models::MedicationProfile profile;
  profile.id = kProfileId;
  profile.name = "Methyl";
  profile.medication_type = models::MedicationType::NonStimulant;
  profile.onset_minutes = 30;
  profile.peak_start_minutes = 60;
  profile.peak_end_minutes = 180;
  profile.duration_minutes = 480;
  profile.color = "#FFAA00";
  profile.active = true;
  profile.created_at = kEarly;
  // Compared without a reset, so the create must store the given update time rather than stamp its
  // own, unlike the session's.
  profile.updated_at = kFraction;
  ASSERT_TRUE(create_medication_profile(*m_pool, profile).has_value());
  EXPECT_EQ(to_row(profile), stored_in<MedicationProfileRow>("medication_profiles", kProfileId));

  models::DoseLog dose;
  dose.id = uuid("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeee9");
  dose.medication_id = kProfileId;
  dose.scheduled_time = kEarly;
  dose.actual_time = kFraction;
  dose.effectiveness = 4;
  dose.side_effects = "dry mouth";
  // Skipped, yet with an actual time and an effectiveness: the flag must not blank the other
  // columns.
  dose.skipped = true;
  dose.created_at = kFraction;
  ASSERT_TRUE(create_dose_log(*m_pool, dose).has_value());
  EXPECT_EQ(to_row(dose), stored_in<DoseLogRow>("dose_logs", dose.id));

  models::ThoughtTrapEntry thought;
  thought.id = uuid("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeea");
  thought.content = "Call the bank";
  thought.category = models::ThoughtTrapCategory::BrainDump;
  thought.mood_score = -1;
  thought.focus_session_id = kSessionId;
  thought.prompt_used = "\u65e5\u672c";
  thought.created_at = kFraction;
  ASSERT_TRUE(create_thought_trap_entry(*m_pool, thought).has_value());
  EXPECT_EQ(to_row(thought), stored_in<ThoughtTrapEntryRow>("thought_trap_entries", thought.id));
}

// The one create that stores other than to_row(): a new profile goes in active, while the
// "create" it queues carries the record's own flag.
TEST_F(RowConvertStored, AnInactiveProfileIsStoredActiveAndQueuedAsGiven) {
  models::MedicationProfile profile;
  profile.id = kProfileId;
  profile.name = "Paused";
  profile.active = false;
  profile.created_at = kEarly;
  profile.updated_at = kFraction;
  ASSERT_TRUE(create_medication_profile(*m_pool, profile).has_value());

  // Derived from to_row() with one column changed, so every other column must still match the
  // stored row.
  MedicationProfileRow expected = to_row(profile);
  expected.active = 1;
  EXPECT_EQ(expected, stored_in<MedicationProfileRow>("medication_profiles", kProfileId));

  auto connection = m_pool->acquire();
  ASSERT_TRUE(connection.has_value());
  auto queued = query_text(**connection,
                           "SELECT data FROM sync_queue WHERE entity_type = 'medication_profile' "
                           "AND entity_id = ? AND operation = 'create'",
                           util::to_string(kProfileId));
  // The outer check is for a query that worked, the inner one for a row that was found.
  ASSERT_TRUE(queued.has_value() && queued->has_value());
  // The payload holds a JSON boolean. A number 0 would not compare equal to false, and a missing
  // key makes at() throw.
  EXPECT_EQ(nlohmann::json::parse(**queued).at("active"), false);
}

}  // namespace
}  // namespace lumenwick::database
