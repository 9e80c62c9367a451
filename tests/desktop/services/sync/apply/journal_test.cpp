// Pulled recurrence rules, occurrences, medication and journal records against a real database.
#include <gtest/gtest.h>

#include <functional>

#include "core/database/kept_members.hpp"
#include "core/database/payloads.hpp"
#include "core/database/recurrence.hpp"
#include "core/util/time_text.hpp"
#include "desktop/services/sync/deps.hpp"
#include "tests/desktop/services/sync/apply/apply_fixture.hpp"
#include "tests/support/scoped_tz.hpp"

namespace lumenwick::test {
namespace {

namespace sync = desktop::services::sync;
using models::SyncEntity;
using nlohmann::json;

// The queries of the first test spell the profile id out, so a change to kProfile has to be made
// there too. kRule has to stay a valid UUID because the last test parses it.
constexpr const char* kTemplate = "11111111-1111-4111-8111-111111111111";
constexpr const char* kRule = "33333333-3333-4333-8333-333333333333";
constexpr const char* kProfile = "44444444-4444-4444-8444-444444444444";
constexpr const char* kMood = "55555555-5555-4555-8555-555555555555";

class ApplyJournal : public ApplyTest {
 protected:
  using Rule = sync::ApplyFn;
  // A plain record's rule as the sync finds it.
  Rule rule(SyncEntity entity) { return *sync::make_apply_registry(context()).find(entity); }
  // Gives the first row as one text, its columns joined by "|" and a null shown as NULL. A query
  // without rows gives an empty text, so a missing record shows up as a plain mismatch.
  std::string row(const std::string& query) {
    auto connection = m_pool->acquire();
    EXPECT_TRUE(connection.has_value());
    auto lines = rows(**connection, query);
    return lines.empty() ? "" : lines.front();
  }
};

// One table of records and the row each leaves.
TEST_F(ApplyJournal, EachMemberStoresItsColumns) {
  // With this row in place the two profile cases are updates, and the dose log has the parent its
  // foreign key asks for. The first case sends createdAt "c1" yet expects "c0": an update keeps
  // the stored creation time and takes the new updated_at.
  sql(std::string("INSERT INTO medication_profiles (id, name, created_at, updated_at) VALUES ('") +
      kProfile + "', 'old', 'c0', 'u0')");
  // The parent of the four symptom cases; without it their inserts would break the foreign key.
  sql(std::string("INSERT INTO mood_entries (id, recorded_at, entry_type, created_at) VALUES ('") +
      kMood + "', '2026-03-01T08:00:00+00:00', 'quick', 'c')");
  // The cases share one database and run from top to bottom. Several queries have no WHERE and
  // read the first row of their table, so a second dose log, sleep log or thought trap case would
  // need one.
  const struct {
    const char* name;
    Rule rule;
    // Records mix camelCase and snake_case names on purpose, as both are read. When both spellings
    // are present the camelCase one wins even if it is null: scheduledTimes null beside
    // scheduled_times ["09:00"] stores the text null.
    json record;
    const char* query;
    // Also pins what fills a missing or ill-typed member. In the first case the peak is absent and
    // becomes 60, and active "no" is not a boolean and becomes 1. A qualityScore of 3.5 is not a
    // whole number and is stored as NULL, while a missing severity becomes 0. Old symptom names
    // are mapped by exact case, so "restlessness" turns into "hyperactivity" but "Restlessness"
    // stays.
    const char* stored;
  } cases[] = {
      {"profile camel",
       rule(SyncEntity::MedicationProfile),
       {{"id", kProfile},
        {"name", "Med"},
        {"onsetMinutes", 20},
        {"scheduledTimes", {"08:00"}},
        {"createdAt", "c1"},
        {"updatedAt", "u1"},
        {"active", "no"}},
       "SELECT name, medication_type, onset_minutes, peak_start_minutes, scheduled_times, color, "
       "active, created_at, updated_at FROM medication_profiles WHERE id = '44444444-4444-4444-"
       "8444-444444444444'",
       R"(Med|stimulant|20|60|["08:00"]|#0D9488|1|c0|u1)"},
      {"profile null times",
       rule(SyncEntity::MedicationProfile),
       {{"id", kProfile},
        {"name", "Med"},
        {"scheduledTimes", nullptr},
        {"scheduled_times", {"09:00"}},
        {"active", false}},
       "SELECT scheduled_times, active FROM medication_profiles WHERE id = '44444444-4444-4444-"
       "8444-444444444444'",
       "null|0"},
      {"dose log snake",
       rule(SyncEntity::DoseLog),
       {{"id", "d1"},
        {"medication_id", kProfile},
        {"actual_time", "t"},
        {"effectiveness", 4},
        {"skipped", true},
        {"created_at", "c"}},
       "SELECT medication_id, actual_time, effectiveness, skipped, scheduled_time FROM dose_logs",
       "44444444-4444-4444-8444-444444444444|t|4|1|NULL"},
      {"sleep log",
       rule(SyncEntity::SleepLog),
       {{"id", "s1"}, {"date", "2026-03-01"}, {"bedTime", "b"}, {"qualityScore", 3.5}},
       "SELECT date, bed_time, quality_score, interruptions FROM sleep_logs",
       "2026-03-01|b|NULL|0"},
      {"symptom old name",
       rule(SyncEntity::SymptomEntry),
       {{"id", "y1"}, {"moodEntryId", kMood}, {"symptomType", "restlessness"}, {"severity", 2}},
       "SELECT symptom_type, severity FROM symptom_entries WHERE id = 'y1'",
       "hyperactivity|2"},
      {"symptom capital",
       rule(SyncEntity::SymptomEntry),
       {{"id", "y2"}, {"mood_entry_id", kMood}, {"symptom_type", "Restlessness"}},
       "SELECT symptom_type, severity FROM symptom_entries WHERE id = 'y2'",
       "Restlessness|0"},
      {"symptom irritability",
       rule(SyncEntity::SymptomEntry),
       {{"id", "y3"}, {"mood_entry_id", kMood}, {"symptom_type", "irritability"}},
       "SELECT symptom_type FROM symptom_entries WHERE id = 'y3'",
       "emotional_dysregulation"},
      {"symptom focus",
       rule(SyncEntity::SymptomEntry),
       {{"id", "y4"}, {"mood_entry_id", kMood}, {"symptom_type", "focus_difficulty"}},
       "SELECT symptom_type FROM symptom_entries WHERE id = 'y4'",
       "inattention"},
      {"thought trap",
       rule(SyncEntity::ThoughtTrapEntry),
       {{"id", "q1"}, {"content", "c"}, {"moodScore", 2}},
       "SELECT content, category, mood_score, tags FROM thought_trap_entries",
       "c|brain_dump|2|[]"},
      {"mood",
       rule(SyncEntity::MoodEntry),
       {{"id", "m1"}, {"recordedAt", "2026-03-02T08:00:00+00:00"}, {"energy_score", 4}},
       "SELECT entry_type, energy_score, mood_score FROM mood_entries WHERE id = 'm1'",
       "quick|4|NULL"},
  };
  for (const auto& c : cases) {
    auto applied = c.rule(*m_pool, c.record);
    ASSERT_TRUE(applied.has_value()) << c.name << ": " << applied.error().message;
    EXPECT_EQ(row(c.query), c.stored) << c.name;
  }
  // Storing a pulled record must not queue it as a local change, or it would be sent straight
  // back.
  EXPECT_EQ(value("SELECT COUNT(*) FROM sync_queue"), "0");
}

// Goes over the same rules twice: first with a local edit queued, when a pulled deletion must
// change nothing, then with the queue empty, when it must take effect.
TEST_F(ApplyJournal, MissingIdsPendingEditsAndDeletions) {
  // The occurrence rule is called directly and the others come from the registry. The type text
  // serves both to look up the entity and to build the expected log line.
  const struct {
    Rule rule;
    const char* type;
    const char* missing;
    const char* table;
  } members[] = {
      {sync::apply_task_occurrence_from_json, "task_occurrence", "Missing occurrence id",
       "task_occurrences"},
      {rule(SyncEntity::MedicationProfile), "medication_profile", "Missing medication profile id",
       "medication_profiles"},
      {rule(SyncEntity::DoseLog), "dose_log", "Missing dose log id", "dose_logs"},
      {rule(SyncEntity::SleepLog), "sleep_log", "Missing sleep log id", "sleep_logs"},
      {rule(SyncEntity::MoodEntry), "mood_entry", "Missing mood entry id", "mood_entries"},
      {rule(SyncEntity::SymptomEntry), "symptom_entry", "Missing symptom entry id",
       "symptom_entries"},
      {rule(SyncEntity::ThoughtTrapEntry), "thought_trap_entry", "Missing thought trap entry id",
       "thought_trap_entries"},
  };
  // Parents go in before children: the dose log refers to this profile and the symptom to mood
  // entry x. The profile has a UUID while the other rows are all called x, which is why its
  // deletion is tested apart at the end.
  sql(std::string("INSERT INTO medication_profiles (id, name, created_at, updated_at) VALUES ('") +
      kProfile + "', 'p', 'c', 'u')");
  sql(std::string("INSERT INTO dose_logs (id, medication_id, actual_time, created_at) VALUES "
                  "('x', '") +
      kProfile + "', 't', 'c')");
  sql("INSERT INTO sleep_logs (id, date, created_at) VALUES ('x', '2026-01-01', 'c')");
  sql("INSERT INTO mood_entries (id, recorded_at, entry_type, created_at) VALUES ('x', 'r', "
      "'quick', 'c')");
  sql("INSERT INTO symptom_entries (id, mood_entry_id, symptom_type, severity, created_at) "
      "VALUES ('x', 'x', 's', 1, 'c')");
  sql("INSERT INTO thought_trap_entries (id, content, created_at) VALUES ('x', 'c', 'c')");

  for (const auto& m : members) {
    // Without an id there is no row to look for, so the rule fails with its own message.
    EXPECT_EQ(m.rule(*m_pool, {{"title", "no id"}}).error().message, m.missing) << m.type;
    // A pending edit beats even a deletion.
    auto entity = desktop::services::sync::sync_entity_from_name(m.type);
    ASSERT_TRUE(entity);
    queue(*entity, "x");
    // One record serves all the rules. It carries a status because the occurrence rule does
    // nothing with a record that lacks one.
    ASSERT_TRUE(
        m.rule(*m_pool, {{"id", "x"}, {"deleted_at", "d"}, {"status", "done"}}).has_value());
    // Success alone would not tell a skipped record from an applied one, so the log line is
    // checked too, for example "[Sync] Skipping sleep_log x pull; local edit pending".
    EXPECT_TRUE(m_logs.has(util::LogLevel::Info, std::string("[Sync] Skipping ") + m.type +
                                                     " x pull; local edit pending"));
    // Removes the pending edit, which would otherwise make the second loop's deletions be skipped
    // as well.
    sql("DELETE FROM sync_queue");
  }
  EXPECT_EQ(value("SELECT COUNT(*) FROM medication_profiles"), "1");
  EXPECT_EQ(value("SELECT COUNT(*) FROM thought_trap_entries"), "1");

  // Without the pending edit the deletions land, and a mood entry takes its symptoms along.
  for (const auto& m : members) {
    // No occurrence was inserted above, and the profile's row is not called x.
    if (std::string(m.type) == "task_occurrence" || std::string(m.type) == "medication_profile") {
      continue;
    }
    // Uses the camelCase spelling of the deletion mark, where the first loop used snake_case. The
    // mood entry comes before the symptom in the list, so by the symptom's turn its row is already
    // gone and deleting a missing row has to succeed.
    ASSERT_TRUE(m.rule(*m_pool, {{"id", "x"}, {"deletedAt", "d"}}).has_value()) << m.type;
    EXPECT_EQ(value(std::string("SELECT COUNT(*) FROM ") + m.table), "0") << m.type;
  }
  ASSERT_TRUE(rule(SyncEntity::MedicationProfile)(*m_pool, {{"id", kProfile}, {"deleted_at", "d"}})
                  .has_value());
  EXPECT_EQ(value("SELECT COUNT(*) FROM medication_profiles"), "0");
  // A deletion that came from the server leaves no tombstone here, unlike one this device decides
  // on itself, as the thinning test below shows.
  EXPECT_EQ(value("SELECT COUNT(*) FROM sync_tombstones"), "0");
}

// Covers a profile id that is not in the table and a record with no profile id at all. Both fail
// as a missing parent, and nothing is stored in its place.
TEST_F(ApplyJournal, ADoseLogNeedsItsProfile) {
  for (const json& record : {json{{"id", "d1"}, {"medication_id", kProfile}}, json{{"id", "d1"}}}) {
    auto failed = rule(SyncEntity::DoseLog)(*m_pool, record);
    ASSERT_FALSE(failed.has_value());
    // With no medication_id the name in the message is empty, which leaves two spaces before "not
    // yet synced".
    EXPECT_EQ(failed.error().message,
              "FOREIGN KEY constraint failed: dose_log d1 parent medication_profile " +
                  record.value("medication_id", std::string()) + " not yet synced");
    // The message is a longer one than SQLite's, but kind and code still mark it as a foreign key
    // failure, so it can be recognised without reading the text.
    EXPECT_EQ(failed.error().kind, util::ErrorKind::Database);
    EXPECT_EQ(failed.error().code, SQLITE_CONSTRAINT_FOREIGNKEY);
  }
}

// A date holds one sleep log. A pulled log with another id but the same date takes the place of
// the stored one, and logs of other dates are left alone.
TEST_F(ApplyJournal, ASleepLogReplacesTheOtherOfItsDate) {
  sql("INSERT INTO sleep_logs (id, date, created_at) VALUES ('old', '2026-03-01', 'c')");
  sql("INSERT INTO sleep_logs (id, date, created_at) VALUES ('other-day', '2026-03-02', 'c')");
  ASSERT_TRUE(
      rule(SyncEntity::SleepLog)(*m_pool, {{"id", "new"}, {"date", "2026-03-01"}}).has_value());
  EXPECT_EQ(column(*m_pool, "SELECT id FROM sleep_logs ORDER BY id"),
            (std::vector<std::string>{"new", "other-day"}));
}

// Check-ins of one type are thinned to the latest of a local day, by recorded time and then by id.
// The stored entry is m-a and the pulled one m-b, so the cases show either of them being dropped.
TEST_F(ApplyJournal, CheckInsThinPerTypeAndLocalDayQuickOnesStay) {
  const struct {
    const char* zone;
    // Both recorded at these UTC times; same local day or not.
    const char* first;
    const char* second;
    // Ids expected to remain, in id order. In the last case Berlin is one hour ahead of UTC, so
    // the times are 23:30 on 1 March and 00:30 on 2 March, and both stay.
    std::vector<std::string> left;
  } cases[] = {
      // Later one kept; the pulled entry itself may go.
      {"UTC", "2026-03-01T08:00:00+00:00", "2026-03-01T07:00:00+00:00", {"m-a"}},
      {"UTC", "2026-03-01T07:00:00+00:00", "2026-03-01T08:00:00+00:00", {"m-b"}},
      // Equal times: the greater id stays.
      {"UTC", "2026-03-01T08:00:00+00:00", "2026-03-01T08:00:00+00:00", {"m-b"}},
      // 22:30 and 23:30 UTC share a day in UTC; in Berlin the second falls on the next one.
      {"UTC", "2026-03-01T22:30:00+00:00", "2026-03-01T23:30:00+00:00", {"m-b"}},
      {"Europe/Berlin", "2026-03-01T22:30:00+00:00", "2026-03-01T23:30:00+00:00", {"m-a", "m-b"}},
  };
  for (const auto& c : cases) {
    // The local day depends on the process time zone, so the zone has to be set before the rule
    // runs; it holds for this one case.
    ScopedTz zone(c.zone);
    // The ids come back in every case, and a dropped entry leaves a queued deletion and a
    // tombstone. The first case drops m-b, which the second pulls again, so all three tables are
    // emptied.
    sql("DELETE FROM mood_entries; DELETE FROM sync_queue; DELETE FROM sync_tombstones");
    sql(std::string("INSERT INTO mood_entries (id, recorded_at, entry_type, created_at) VALUES "
                    "('m-a', '") +
        c.first + "', 'morning', 'c')");
    ASSERT_TRUE(rule(SyncEntity::MoodEntry)(
                    *m_pool, {{"id", "m-b"}, {"recordedAt", c.second}, {"entryType", "morning"}})
                    .has_value());
    EXPECT_EQ(column(*m_pool, "SELECT id FROM mood_entries ORDER BY id"), c.left)
        << c.zone << " " << c.first << " " << c.second;
  }
  // Neither record below has an entry type, so both are stored as quick. They share the same
  // instant, which would cost a morning check-in its place, yet both remain.
  sql("DELETE FROM mood_entries");
  for (const char* id : {"q1", "q2"}) {
    ASSERT_TRUE(rule(SyncEntity::MoodEntry)(
                    *m_pool, {{"id", id}, {"recorded_at", "2026-03-01T08:00:00+00:00"}})
                    .has_value());
  }
  EXPECT_EQ(value("SELECT COUNT(*) FROM mood_entries"), "2");
}

// What the thinning drops goes as a local deletion does, symptoms included, so that the server
// and every device drop the same; a symptom of a dropped check-in arriving later goes too.
TEST_F(ApplyJournal, ACheckInThinnedAwayIsDeletedEverywhereWithItsSymptoms) {
  // New York is five hours behind UTC on this date, so the two check-ins fall at 09:00 and 10:00
  // of the same local day and the earlier one, m-a, is dropped.
  ScopedTz zone("America/New_York");
  sql("INSERT INTO mood_entries (id, recorded_at, entry_type, created_at) VALUES ('m-a', "
      "'2026-03-01T14:00:00+00:00', 'morning', 'c')");
  sql("INSERT INTO symptom_entries (id, mood_entry_id, symptom_type, severity, created_at) VALUES "
      "('s-a', 'm-a', 'brain_fog', 3, 'c')");
  ASSERT_TRUE(rule(SyncEntity::MoodEntry)(*m_pool, {{"id", "m-b"},
                                                    {"recordedAt", "2026-03-01T15:00:00+00:00"},
                                                    {"entryType", "morning"}})
                  .has_value());
  EXPECT_EQ(column(*m_pool, "SELECT id FROM mood_entries"), (std::vector<std::string>{"m-b"}));
  EXPECT_EQ(value("SELECT COUNT(*) FROM symptom_entries"), "0");
  // Lists the queue in the order its rows were written, each as type, id and operation. It is a
  // lambda because the queue is read again after the late symptom.
  const auto recorded = [this] {
    return column(*m_pool,
                  "SELECT entity_type || ' ' || entity_id || ' ' || operation FROM sync_queue "
                  "ORDER BY rowid");
  };
  // The symptom's deletion is queued ahead of its check-in's, so the child goes before the parent.
  // The kept m-b is not queued, as it came from the server.
  EXPECT_EQ(recorded(),
            (std::vector<std::string>{"symptom_entry s-a delete", "mood_entry m-a delete"}));
  // Sorted by id, so m-a comes first here although its deletion was queued second.
  EXPECT_EQ(column(*m_pool,
                   "SELECT entity_type || ' ' || entity_id FROM sync_tombstones ORDER "
                   "BY entity_id"),
            (std::vector<std::string>{"mood_entry m-a", "symptom_entry s-a"}));

  // Another symptom of the dropped check-in, made on its device before it learnt of the drop.
  ASSERT_TRUE(rule(SyncEntity::SymptomEntry)(
                  *m_pool, {{"id", "s-late"}, {"moodEntryId", "m-a"}, {"symptomType", "overwhelm"}})
                  .has_value());
  // The rule reports success but stores nothing. The parent m-a is missing just as m-later is
  // below; the difference is that m-a has a tombstone, so the symptom is deleted too instead of
  // waiting.
  EXPECT_EQ(value("SELECT COUNT(*) FROM symptom_entries"), "0");
  EXPECT_EQ(recorded().back(), "symptom_entry s-late delete");
  EXPECT_EQ(value("SELECT COUNT(*) FROM sync_tombstones WHERE entity_id = 's-late'"), "1");
  // One of a check-in that has not arrived yet waits for it, as before.
  auto waiting = rule(SyncEntity::SymptomEntry)(
      *m_pool, {{"id", "s-early"}, {"moodEntryId", "m-later"}, {"symptomType", "overwhelm"}});
  // m-later has no tombstone and may still arrive, so the record fails rather than being dropped.
  // Code 787 is SQLite's foreign key constraint failure.
  ASSERT_FALSE(waiting.has_value());
  EXPECT_EQ(waiting.error().message, "FOREIGN KEY constraint failed (code: 787)");
}

// Adds what a recurrence rule needs before it can be applied: a template task to refer to and a
// fixed present from which its occurrences are generated.
class ApplyRecurrence : public ApplyTest {
 protected:
  // The base has to run first, since sql() works on the pool it opens.
  void SetUp() override {
    ApplyTest::SetUp();
    m_env.clock().set_now(*util::parse_instant("2026-03-01T10:00:00Z"));
    sql(std::string("INSERT INTO tasks (id, title, created_at) VALUES ('") + kTemplate +
        "', 'template', 'c')");
  }
  // Takes the context as well as the pool, unlike the occurrence rule, and builds a new one for
  // each call.
  util::Result<void> apply(const json& rule) {
    return sync::apply_recurrence_rule_from_json(context(), *m_pool, rule);
  }
  // Counts the rule's occurrences in one status and returns the number as text, so it is compared
  // with "10" rather than 10.
  std::string occurrences(const std::string& status = "pending") {
    return value(std::string("SELECT COUNT(*) FROM task_occurrences WHERE recurrence_id = '") +
                 kRule + "' AND status = '" + status + "'");
  }
};

// Unlike the plain records above, a pulled rule is applied even while a local edit of it is
// queued.
TEST_F(ApplyRecurrence, ARuleLandsOverAPendingEditKeepsItsOriginAndGenerates) {
  ScopedTz zone("UTC");
  // The stored values differ from the pulled ones in template, frequency, interval and creation
  // time, so the check below shows which side wins in each column.
  sql(std::string("INSERT INTO recurrence_rules (id, task_template_id, frequency, interval, "
                  "start_date, created_at) VALUES ('") +
      kRule + "', '" + kTemplate + "', 'weekly', 3, '2026-01-01', 'local-created')");
  queue(SyncEntity::RecurrenceRule, kRule);
  ASSERT_TRUE(apply({{"id", kRule},
                     {"taskTemplateId", "other"},
                     {"frequency", "daily"},
                     {"startDate", "2026-03-01"},
                     {"endDate", "2026-03-10"},
                     {"createdAt", "remote-created"}})
                  .has_value());
  // Template and creation time stay local although the record brings others, while the frequency
  // is taken from it. The record has no interval, and the result is 1 rather than the stored 3.
  EXPECT_EQ(value(std::string("SELECT task_template_id || '|' || frequency || '|' || interval || "
                              "'|' || created_at || '|' || is_active FROM recurrence_rules WHERE "
                              "id = '") +
                  kRule + "'"),
            std::string(kTemplate) + "|daily|1|local-created|1");
  // Daily from 1 to 10 March with both ends counted makes ten, the first of them on the clock's
  // own day.
  EXPECT_EQ(occurrences(), "10");

  // Inactive: its pending occurrences go, the others stay.
  sql(std::string("UPDATE task_occurrences SET status = 'completed' WHERE recurrence_id = '") +
      kRule + "' AND scheduled_date = '2026-03-01'");
  // One of the ten was just marked completed, leaving nine pending. Turning the rule off removes
  // those nine and keeps the completed one as history.
  ASSERT_TRUE(
      apply({{"id", kRule}, {"is_active", false}, {"start_date", "2026-03-01"}}).has_value());
  EXPECT_EQ(occurrences(), "0");
  EXPECT_EQ(occurrences("completed"), "1");
  EXPECT_EQ(apply({{"frequency", "daily"}}).error().message, "Missing rule id");
}

TEST_F(ApplyRecurrence, OccurrencesUpdateThenInsertWhenMissing) {
  // The rule is inactive; the occurrences below need it as a parent, not as a source of new ones.
  sql(std::string("INSERT INTO recurrence_rules (id, task_template_id, frequency, start_date, "
                  "created_at, is_active) VALUES ('") +
      kRule + "', '" + kTemplate + "', 'daily', '2026-03-01', 'c', 0)");
  // No status is given, so the column's default applies, which the first check reads as pending.
  sql(std::string("INSERT INTO task_occurrences (id, recurrence_id, scheduled_date, "
                  "scheduled_time) VALUES ('o1', '") +
      kRule + "', '2026-03-01', '09:00')");
  // Hides the fixture's apply(), which takes rules, so that the calls below apply occurrences.
  const auto apply = [&](const json& record) {
    return sync::apply_task_occurrence_from_json(*m_pool, record);
  };
  // No status: nothing at all.
  ASSERT_TRUE(apply({{"id", "o1"}, {"completedAt", "x"}}).has_value());
  EXPECT_EQ(value("SELECT status FROM task_occurrences WHERE id = 'o1'"), "pending");
  ASSERT_TRUE(apply({{"id", "o1"},
                     {"status", "completed"},
                     {"completed_at", "t"},
                     {"recurrenceId", kRule},
                     {"scheduledDate", "2026-03-01"}})
                  .has_value());
  // SQLite's || gives NULL if one part is NULL, so this also proves that all three columns are
  // set. The record brought no time, and the update left the stored 09:00 as it was.
  EXPECT_EQ(value("SELECT status || completed_at || scheduled_time FROM task_occurrences WHERE "
                  "id = 'o1'"),
            "completedt09:00");
  // No row o2 exists, so the update finds nothing and the record is inserted from its rule id and
  // date.
  ASSERT_TRUE(apply({{"id", "o2"},
                     {"status", "skipped"},
                     {"skippedReason", "ill"},
                     {"recurrence_id", kRule},
                     {"scheduled_date", "2026-03-02"}})
                  .has_value());
  // COALESCE turns the missing time into "-", as a NULL would swallow the whole text. The final 0
  // says that the new row is not an exception.
  EXPECT_EQ(value("SELECT status || skipped_reason || COALESCE(scheduled_time, '-') || "
                  "is_exception FROM task_occurrences WHERE id = 'o2'"),
            "skippedill-0");
  // A rule this device does not have: silently not created.
  ASSERT_TRUE(apply({{"id", "o3"},
                     {"status", "completed"},
                     {"recurrence_id", "nope"},
                     {"scheduled_date", "2026-03-02"}})
                  .has_value());
  // The call above succeeded, so an occurrence of an unknown rule does not fail, in contrast to a
  // dose log without its profile.
  EXPECT_EQ(value("SELECT COUNT(*) FROM task_occurrences WHERE id = 'o3'"), "0");
}

// Members this version has no field for stay beside the row until a copy comes without them, under
// the id the record's own changes are queued with, so that they go out again with those.
TEST_F(ApplyRecurrence, UnknownMembersOfARuleOrAnOccurrenceAreKeptUntilACopyLeavesThemOut) {
  // The zone is pinned because applying the active rule below generates occurrences.
  ScopedTz zone("UTC");
  constexpr const char* kOccurrence = "66666666-6666-4666-8666-666666666666";
  const auto occurrence = [&](const json& record) {
    return sync::apply_task_occurrence_from_json(*m_pool, record);
  };
  // The order matters: the occurrence names kRule as its parent, so the rule's case has to store
  // it first. The std::function gives the two apply calls one type.
  const struct {
    const char* type;
    const char* id;
    std::function<util::Result<void>(const json&)> apply;
    // Holds nothing but members this version knows; one unknown name here would break the first
    // check of the loop.
    json record;
  } cases[] = {
      {"recurrence_rule",
       kRule,
       [&](const json& record) { return apply(record); },
       {{"id", kRule},
        {"task_template_id", kTemplate},
        {"frequency", "weekly"},
        {"interval", 1},
        {"weekdays", nullptr},
        {"monthly_type", nullptr},
        {"start_date", "2026-03-01"},
        {"end_date", "2026-03-20"},
        {"end_after_count", nullptr},
        {"time_of_day", "09:00:00"},
        {"duration_minutes", 30},
        {"created_at", "2026-03-01T09:00:00+00:00"},
        {"is_active", true}}},
      // What this version never reads from a pull counts as unknown too: a newer device's
      // exception of the occurrence goes out again with this device's next change of it.
      {"task_occurrence",
       kOccurrence,
       occurrence,
       {{"id", kOccurrence},
        {"status", "completed"},
        {"completed_at", "2026-03-03T09:30:00+00:00"},
        {"skipped_reason", nullptr},
        {"recurrence_id", kRule},
        {"scheduled_date", "2026-03-03"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    // The inner SELECT gives NULL when nothing is kept, and COALESCE turns that into the text
    // none, so the query returns a row either way.
    const std::string kept =
        "SELECT COALESCE((SELECT members FROM sync_kept_members WHERE entity_type = '" +
        std::string(c.type) + "' AND entity_id = '" + c.id + "'), 'none')";
    ASSERT_TRUE(c.apply(c.record).has_value());
    EXPECT_EQ(value(kept), "none");  // every member is one this version reads
    json newer = c.record;
    // One unknown member is an object and the other a plain text, to show that nested values are
    // kept whole.
    newer["holidays"] = {{"region", "DE"}, {"skip", true}};
    newer["exception_title"] = "Later";
    ASSERT_TRUE(c.apply(newer).has_value());
    const json members = {{"exception_title", "Later"},
                          {"holidays", {{"region", "DE"}, {"skip", true}}}};
    // Compared as parsed JSON, so spacing and member order in the stored text do not matter.
    EXPECT_EQ(json::parse(value(kept)), members);
    // This device's next copy: its own members as it wrote them, the kept ones beside them.
    json outgoing = c.record;
    // The copy has its own holidays but no exception_title. Adding the kept members fills in the
    // missing one and does not overwrite the one already there.
    outgoing["holidays"] = "mine";
    database::add_kept_members(*m_pool, *desktop::services::sync::sync_entity_from_name(c.type),
                               c.id, outgoing);
    EXPECT_EQ(outgoing["holidays"], "mine");
    EXPECT_EQ(outgoing["exception_title"], "Later");
    // The same record without the two extras means that they were removed elsewhere, so the kept
    // row goes as well.
    ASSERT_TRUE(c.apply(c.record).has_value());
    EXPECT_EQ(value(kept), "none");
  }
}

// A rule carries its weekdays and monthly form as JSON texts: what a newer device added inside
// them goes out again with this device's copy of the rule, the text it writes itself kept as it
// is, unless the form is another one by then.
TEST_F(ApplyRecurrence, MembersInsideARulesWeekdaysAndFormGoOutWithItsNextCopy) {
  ScopedTz zone("UTC");
  // Weekdays and form go in as strings that contain JSON, not as nested objects. The rule is
  // inactive, so this test leaves no pending occurrences behind.
  const auto rule_with = [&](const std::string& weekdays, const std::string& monthly) {
    return json{{"id", kRule},
                {"task_template_id", kTemplate},
                {"frequency", "monthly"},
                {"interval", 1},
                {"weekdays", weekdays},
                {"monthly_type", monthly},
                {"start_date", "2026-03-01"},
                {"end_date", "2026-03-20"},
                {"created_at", "2026-03-01T09:00:00+00:00"},
                {"is_active", false}};
  };
  models::WeekdaySet days;
  days.monday = true;
  const models::MonthlyType day_15{models::MonthlyType::DayOfMonth{15}};
  std::string newer_days = days.to_json();
  // Puts the new member just before the closing brace: {"a":1} would become
  // {"a":1,"holidays":false}. The leading comma relies on the object having at least one member
  // already.
  newer_days.insert(newer_days.size() - 1, R"(,"holidays":false)");
  std::string newer_form = day_15.to_json();
  newer_form.insert(newer_form.size() - 1, R"(,"skipWeekends":true)");
  ASSERT_TRUE(apply(rule_with(newer_days, newer_form)).has_value());

  // This device's next copy of the rule, written from the rule as it reads it.
  const auto copy = [&] {
    // Reading the rule into its typed form leaves no place for the added inner members, so
    // whatever of them appears in the payload was put back by add_kept_members.
    auto rule = database::get_recurrence_rule(*m_pool, *util::parse_uuid(kRule), m_env.clock());
    EXPECT_TRUE(rule.has_value() && rule->has_value());
    json payload = database::sync_json(**rule, m_env.clock());
    database::add_kept_members(*m_pool, SyncEntity::RecurrenceRule, kRule, payload);
    return payload;
  };
  const json sent = copy();
  // The texts are compared exactly, so the added members have to return in the same place and
  // spelling as they arrived.
  EXPECT_EQ(sent["weekdays"], newer_days);
  EXPECT_EQ(sent["monthly_type"], newer_form);

  // Another form by now: its text goes as this version writes it.
  const models::MonthlyType second_friday{models::MonthlyType::WeekdayOfMonth{2, "fri"}};
  // Changes the column directly, as a local edit would, instead of applying a record, so what was
  // kept for the old form is still stored.
  sql(std::string("UPDATE recurrence_rules SET monthly_type = '") + second_friday.to_json() +
      "' WHERE id = '" + kRule + "'");
  // skipWeekends was added to the form for day 15 and must not be attached to the second Friday.
  EXPECT_EQ(copy()["monthly_type"], second_friday.to_json());

  // A copy without them forgets them.
  ASSERT_TRUE(apply(rule_with(days.to_json(), day_15.to_json())).has_value());
  // The form is day 15 again, so a leftover skipWeekends would fit it and show up here; its
  // absence proves that the kept members were dropped.
  const json plain = copy();
  EXPECT_EQ(plain["weekdays"], days.to_json());
  EXPECT_EQ(plain["monthly_type"], day_15.to_json());
}

}  // namespace
}  // namespace lumenwick::test
