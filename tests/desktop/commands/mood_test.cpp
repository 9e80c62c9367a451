// The check-in commands: one check-in of a kind a local day, the night's sleep once a date, the
// symptoms one by one, and what each step leaves behind when a later one fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/desktop/commands/journal_fixture.hpp"

namespace lumenwick::test {
namespace {

using nlohmann::json;

// Matches a whole line and ignores its position, so checks built on it hold whatever else the list
// contains; tests that care about order or completeness compare the vector itself.
bool has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The zone is a constructor argument because the commands split check-ins by local day. On the
// March dates used here New York is at UTC-4, so its day runs from 04:00Z to 04:00Z. The default
// argument lets a derived fixture be built without naming a zone.
class CheckinFixture : public JournalCommandsTest {
 protected:
  explicit CheckinFixture(const std::string& zone = "America/New_York")
      : JournalCommandsTest(zone) {}

  // Wraps the body in the "request" argument the command expects and goes through ok, so it is for
  // check-ins meant to succeed. Tests of a refusal or a failing step use call or the harness
  // directly, to look at the error.
  json check_in(json request) { return ok("create_mood_entry", {{"request", std::move(request)}}); }

  // Keeps the order of the answer, so comparing the result checks the sorting of the command as
  // well as its contents.
  std::vector<std::string> entry_ids(const json& list) {
    std::vector<std::string> out;
    for (const json& item : list) out.push_back(item["id"]);
    return out;
  }

  // Oldest first, with the id settling equal creation times. The table name is pasted into the
  // SQL, so pass only literals.
  std::vector<std::string> stored(const std::string& table) {
    return column_of("SELECT id FROM " + table + " ORDER BY created_at, id");
  }
};

class CheckinCommands : public CheckinFixture {};

TEST_F(CheckinCommands, ASecondCheckInOfTheDayReplacesTheFirstAndItsSymptoms) {
  now("2025-03-14T12:00:00Z");  // 08:00 in New York
  // In these initializer lists a list of pairs that begin with a string becomes a JSON object, and
  // the extra level of braces around the symptoms makes an array of such objects.
  const json first = check_in({{"entryType", "morning"},
                               {"moodScore", 4},
                               {"energyScore", 5},
                               {"symptoms",
                                {{{"symptomType", "brain_fog"}, {"severity", 3}},
                                 {{"symptomType", "overwhelm"}, {"severity", 2}}}}});
  const std::string first_id = first["id"];
  const std::string s1 = first["symptoms"][0]["id"];
  const std::string s2 = first["symptoms"][1]["id"];
  // 11:00 in New York, still the 14th, so this check-in meets the first one of its kind and day.
  now("2025-03-14T15:00:00Z");
  const json second = check_in({{"entryType", "morning"}, {"moodScore", 6}});
  const std::string second_id = second["id"];

  EXPECT_EQ(stored("mood_entries"), (std::vector<std::string>{second_id}));
  // The second check-in brings no symptoms, so an empty table means those of the first were
  // removed with it.
  EXPECT_EQ(one_of("SELECT count(*) FROM symptom_entries"), "0");
  // Each removed row has to show up twice, as a queued deletion and as a tombstone, and the
  // symptoms need their own besides that of the check-in.
  const auto lines = queued();
  for (const std::string& id : {first_id}) EXPECT_TRUE(has(lines, "delete mood_entry " + id));
  for (const std::string& id : {s1, s2}) EXPECT_TRUE(has(lines, "delete symptom_entry " + id));
  EXPECT_TRUE(has(lines, "create mood_entry " + second_id));
  const auto buried = tombstones();
  EXPECT_TRUE(has(buried, "mood_entry " + first_id));
  EXPECT_TRUE(has(buried, "symptom_entry " + s1));
  EXPECT_TRUE(has(buried, "symptom_entry " + s2));
  EXPECT_EQ(
      entry_ids(ok("get_mood_entries", {{"startDate", "2025-03-14"}, {"endDate", "2025-03-14"}})),
      (std::vector<std::string>{second_id}));
}

// Exactly what another device accepts in a pulled check-in: a refused value names its field, as
// invalid input, and nothing of the check-in is stored.
TEST_F(CheckinCommands, ValuesAPulledCheckInCouldNotHoldAreRefusedByName) {
  now("2025-03-14T12:00:00Z");
  const std::string long_text(100001, 'x');
  // The NUL case gives its length explicitly: built from the bare literal, the string would end at
  // the NUL and hold a plain, acceptable "a".
  const struct {
    const char* name;
    json request;
    const char* field;
  } cases[] = {
      {"long notes", {{"entryType", "morning"}, {"notes", long_text}}, "notes"},
      {"NUL in notes", {{"entryType", "morning"}, {"notes", std::string("a\0", 2)}}, "notes"},
      {"long sleep notes",
       {{"entryType", "morning"},
        {"sleep",
         {{"date", "2025-03-13"},
          {"bedTime", "23:00"},
          {"wakeTime", "07:00"},
          {"notes", long_text}}}},
       "notes"},
      {"negative interruptions",
       {{"entryType", "morning"},
        {"sleep",
         {{"date", "2025-03-13"},
          {"bedTime", "23:00"},
          {"wakeTime", "07:00"},
          {"interruptions", -2}}}},
       "interruptions"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Called on the harness because the test needs the error kind of the reply as well as its
    // text.
    const CommandReply reply = m_harness.call("create_mood_entry", json{{"request", c.request}});
    const json answer = json::parse(reply.answer);
    // A missing "err" reads as an empty string, so a request that was wrongly accepted fails the
    // comparison, and the whole answer is printed.
    EXPECT_EQ(answer.value("err", ""), std::string("Value out of range: ") + c.field) << answer;
    EXPECT_EQ(reply.kind, util::ErrorKind::InvalidInput);
    // Counts cannot be negative, so a sum of 0 means all three tables are empty. In the sleep
    // cases the check-in part is valid by itself, so this also shows that the sleep values are
    // checked before the check-in is written.
    EXPECT_EQ(one_of("SELECT (SELECT count(*) FROM mood_entries) + (SELECT count(*) FROM "
                     "sleep_logs) + (SELECT count(*) FROM symptom_entries)"),
              "0");
  }
  // The same long text is refused by another command too, under the name of that command's own
  // field.
  const json thought = json::parse(
      m_harness.call("create_thought_trap_entry", json{{"request", {{"content", long_text}}}})
          .answer);
  EXPECT_EQ(thought.value("err", ""), "Value out of range: content");
  EXPECT_EQ(one_of("SELECT count(*) FROM thought_trap_entries"), "0");
}

TEST_F(CheckinCommands, LocalDaysSeparateCheckInsAcrossMidnight) {
  now("2025-03-15T03:59:00Z");  // 23:59 on the 14th
  const std::string late = check_in({{"entryType", "evening"}})["id"];
  now("2025-03-15T04:01:00Z");  // 00:01 on the 15th, the same UTC date
  const std::string early = check_in({{"entryType", "evening"}})["id"];
  // Both are evening check-ins and both fall on the 15th in UTC, so grouping by UTC date would
  // have let the second replace the first.
  EXPECT_EQ(stored("mood_entries"), (std::vector<std::string>{late, early}));
  // The command answers newest first, the reverse of the order in stored.
  EXPECT_EQ(
      entry_ids(ok("get_mood_entries", {{"startDate", "2025-03-14"}, {"endDate", "2025-03-15"}})),
      (std::vector<std::string>{early, late}));
  // A range that ends before it starts is answered with an empty list, not an error.
  EXPECT_EQ(
      entry_ids(ok("get_mood_entries", {{"startDate", "2025-03-15"}, {"endDate", "2025-03-14"}})),
      std::vector<std::string>{});
}

TEST_F(CheckinCommands, QuickEnergyKeepsOneAndLeavesTheCheckInsAlone) {
  now("2025-03-14T12:00:00Z");
  const std::string morning = check_in({{"entryType", "morning"}})["id"];
  ok("log_quick_energy", {{"energyScore", 3}});
  // The half second shows how fractions are written: .5 comes back as .500, while whole seconds
  // elsewhere in these tests have no fraction at all.
  now("2025-03-14T13:00:00.5Z");
  const json quick = ok("log_quick_energy", {{"energyScore", 7}});
  const std::string quick_id = quick["id"];
  // Comparing the whole object also proves what is absent: no mood score, no notes and no symptom
  // or medication lists.
  EXPECT_EQ(quick, (json{{"id", quick_id},
                         {"recordedAt", "2025-03-14T13:00:00.500Z"},
                         {"entryType", "quick"},
                         {"energyScore", 7},
                         {"createdAt", "2025-03-14T13:00:00.500Z"}}));
  // The first quick entry, with score 3, is gone, while the morning check-in of the same day
  // stays: replacement looks at the kind as well as the day.
  EXPECT_EQ(stored("mood_entries"), (std::vector<std::string>{morning, quick_id}));
  EXPECT_FALSE(call("log_quick_energy", {{"energyScore", "high"}}).ok);
}

TEST_F(CheckinCommands, ASleepLogReplacesTheLogOfItsDateWhateverTheCheckIn) {
  now("2025-03-14T12:00:00Z");
  const json first = check_in(
      {{"entryType", "morning"}, {"sleep", {{"date", "2025-03-13"}, {"qualityScore", 2}}}});
  const std::string old_log = first["sleep"]["id"];
  // Being another morning of the same local day, this replaces the first check-in. Its sleep has a
  // different date, though, so the log for the 12th stands beside the one for the 13th.
  check_in({{"entryType", "morning"}, {"sleep", {{"date", "2025-03-12"}}}});  // another date
  now("2025-03-16T01:00:00Z");  // the evening of the 15th
  // From here each reading moves the clock on by a millisecond, so steps that read it separately
  // get different times.
  m_env.clock().set_step_per_read(std::chrono::milliseconds(1));
  const json second = check_in(
      {{"entryType", "evening"}, {"sleep", {{"date", "2025-03-13"}, {"qualityScore", 5}}}});
  const std::string new_log = second["sleep"]["id"];

  const json logs = ok("get_sleep_logs", {{"startDate", "2025-03-01"}, {"endDate", "2025-03-31"}});
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0]["id"], new_log);  // latest date first
  EXPECT_EQ(logs[0]["qualityScore"], 5);
  EXPECT_EQ(logs[1]["date"], "2025-03-12");
  EXPECT_TRUE(has(tombstones(), "sleep_log " + old_log));
  EXPECT_TRUE(has(queued(), "delete sleep_log " + old_log));
  EXPECT_TRUE(has(queued(), "create sleep_log " + new_log));
  // The queued deletion carries no data; one_of renders an SQL NULL as this text.
  EXPECT_EQ(one_of("SELECT data FROM sync_queue WHERE entity_id = '" + old_log + "'"), "NULL");
  // Recorded after the commit: the old log's tombstone and deletion, then the new log.
  const auto lines = recorded();
  // Gives the position of a line, or lines.size() if it is absent. An absent line can therefore
  // pass a less-than check only on the right-hand side, which is why the last check states
  // outright that the deletion was recorded.
  const auto where = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) - lines.begin();
  };
  EXPECT_LT(where("tombstone sleep_log " + old_log), where("delete sleep_log " + old_log));
  EXPECT_LT(where("delete sleep_log " + old_log), where("create sleep_log " + new_log));
  EXPECT_LT(where("delete sleep_log " + old_log), static_cast<long>(lines.size()));
}

TEST_F(CheckinCommands, SleepTimesAreStoredToTheMinute) {
  now("2025-03-14T12:00:00Z");
  const json answer = check_in({{"entryType", "morning"},
                                {"sleep",
                                 {{"date", "2025-03-13"},
                                  {"bedTime", "22:00"},
                                  {"wakeTime", "07:15:30"},
                                  {"notes", "  restless  "}}}});
  const std::string id = answer["sleep"]["id"];
  // The answer keeps the seconds as sent, 07:15:30, and completes 22:00 to 22:00:00. Interruptions
  // left out of the request come back as 0, whereas the missing quality score is left out.
  EXPECT_EQ(answer["sleep"], (json{{"id", id},
                                   {"date", "2025-03-13"},
                                   {"bedTime", "22:00:00"},
                                   {"wakeTime", "07:15:30"},
                                   {"interruptions", 0},
                                   {"notes", "  restless  "},
                                   {"createdAt", "2025-03-14T12:00:00Z"}}));
  auto connection = m_pool->acquire();
  ASSERT_TRUE(connection.has_value());
  // The raw row shows what the answer hides: times cut to the minute, NULL for the missing quality
  // score, notes with their spaces kept, and a timestamp ending in +00:00 where answers write Z.
  EXPECT_EQ(rows(**connection, "SELECT * FROM sleep_logs"),
            (std::vector<std::string>{id + "|2025-03-13|22:00|07:15|NULL|0|  restless  "
                                           "|2025-03-14T12:00:00+00:00"}));
  // Read back, the wake time is 07:15:00: the 30 seconds existed only in the answer to the
  // check-in.
  const json read = ok("get_sleep_logs", {{"startDate", "2025-03-13"}, {"endDate", "2025-03-13"}});
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0]["bedTime"], "22:00:00");
  EXPECT_EQ(read[0]["wakeTime"], "07:15:00");
  // The queued payload follows the stored form, with snake_case keys and times to the minute, not
  // the form of the answers.
  const json payload =
      json::parse(one_of("SELECT data FROM sync_queue WHERE entity_type = 'sleep_log'"));
  EXPECT_EQ(payload["wake_time"], "07:15");
  EXPECT_EQ(payload["interruptions"], 0);
}

TEST_F(CheckinCommands, OneInstantStampsTheCheckInAndMedicationsAreOnlyEchoed) {
  now("2025-03-14T12:00:00.125Z");
  m_env.clock().set_step_per_read(std::chrono::seconds(1));  // a second reading would show
  const json answer = check_in({{"entryType", "afternoon"},
                                {"notes", " as typed "},
                                {"sleep", {{"date", "2025-03-14"}}},
                                {"symptoms", {{{"symptomType", "anxiety"}, {"severity", 4}}}},
                                {"medications",
                                 {{{"medicationName", "Med A"}, {"dosage", "5 mg"}},
                                  {{"medicationName", "Med B"}, {"effectsNoted", "calm"}}}}});
  // Stops the clock from moving, so the reads that follow do not depend on how often it is
  // consulted.
  m_env.clock().set_step_per_read(std::chrono::seconds(0));
  const std::string stamp = "2025-03-14T12:00:00.125Z";
  EXPECT_EQ(answer["recordedAt"], stamp);
  EXPECT_EQ(answer["createdAt"], stamp);
  EXPECT_EQ(answer["notes"], " as typed ");
  EXPECT_EQ(answer["sleep"]["createdAt"], stamp);
  EXPECT_EQ(answer["symptoms"][0]["createdAt"], stamp);
  EXPECT_EQ(answer["symptoms"][0]["moodEntryId"], answer["id"]);
  ASSERT_EQ(answer["medications"].size(), 2u);
  const json& med = answer["medications"][0];
  EXPECT_EQ(med["medicationName"], "Med A");
  EXPECT_EQ(med["dosage"], "5 mg");
  EXPECT_EQ(med["takenAt"], stamp);
  EXPECT_EQ(med["createdAt"], stamp);
  // Echoed medications get ids of their own, although no row with such an id is stored.
  EXPECT_NE(answer["medications"][0]["id"], answer["medications"][1]["id"]);
  EXPECT_EQ(answer["medications"][1]["effectsNoted"], "calm");

  // The medications appear in the answer alone: the table stays empty, the details list none, and
  // the last check shows that nothing about them was queued for sync.
  EXPECT_EQ(one_of("SELECT count(*) FROM medication_logs"), "0");
  const json details = ok("get_mood_entry_details", {{"id", answer["id"]}});
  EXPECT_EQ(details["medications"], json::array());
  EXPECT_EQ(details["symptoms"], answer["symptoms"]);
  // The sleep date matches the UTC date of the check-in, the 14th, which is how the details come
  // to include this log.
  EXPECT_EQ(details["sleep"], answer["sleep"]);
  EXPECT_EQ(one_of("SELECT count(*) FROM sync_queue WHERE entity_type NOT IN ('mood_entry', "
                   "'sleep_log', 'symptom_entry')"),
            "0");
}

TEST_F(CheckinCommands, ABareRequestAnswersEmptyListsAndLeavesTheRestOut) {
  now("2025-03-14T12:00:00Z");
  const json answer = check_in({{"entryType", "evening"}});
  const std::string id = answer["id"];
  // Optional values that were not given are left out instead of being null, but both lists are
  // present even when empty.
  EXPECT_EQ(answer, (json{{"id", id},
                          {"recordedAt", "2025-03-14T12:00:00Z"},
                          {"entryType", "evening"},
                          {"createdAt", "2025-03-14T12:00:00Z"},
                          {"symptoms", json::array()},
                          {"medications", json::array()}}));
  // In SQL, joining anything to NULL gives NULL, so each score is replaced by a word first; the
  // result shows that both columns are really NULL and not 0.
  EXPECT_EQ(one_of("SELECT ifnull(mood_score, 'NULL') || ifnull(energy_score, 'NULL') FROM "
                   "mood_entries"),
            "NULLNULL");
  // A well-formed id that matches nothing is answered with null; text that is not an id, as below,
  // is an error.
  EXPECT_EQ(ok("get_mood_entry_details", {{"id", "00000000-0000-4000-8000-000000000999"}}),
            json(nullptr));
  EXPECT_FALSE(call("get_mood_entry_details", {{"id", "nope"}}).ok);
  const Answer no_type = call("create_mood_entry", {{"request", {{"moodScore", 3}}}});
  EXPECT_FALSE(no_type.ok);
  // The one row is the evening check-in from above; the request without an entryType added
  // nothing.
  EXPECT_EQ(one_of("SELECT count(*) FROM mood_entries"), "1");
}

TEST_F(CheckinCommands, TheStatusCountsOnlyTheDaysThreeCheckIns) {
  now("2025-03-14T12:00:00Z");
  ok("log_quick_energy", {{"energyScore", 5}});
  // Compared as raw text, which pins the order of the keys too; comparing parsed objects would
  // ignore it. The quick entry just logged leaves all three flags false.
  EXPECT_EQ(m_harness.call("get_today_checkin_status").answer,
            ok_answer(R"({"morningCompleted":false,"afternoonCompleted":false,)"
                      R"("eveningCompleted":false,"morningEntry":null,"afternoonEntry":null,)"
                      R"("eveningEntry":null})"));

  const json morning = check_in({{"entryType", "morning"}, {"moodScore", 3}});
  now("2025-03-15T01:00:00Z");  // 21:00 on the 14th
  const json evening = check_in({{"entryType", "evening"}});
  // The check-in answers carry the lists; the entries in the status do not.
  json morning_entry = morning;
  morning_entry.erase("symptoms");
  morning_entry.erase("medications");
  json evening_entry = evening;
  evening_entry.erase("symptoms");
  evening_entry.erase("medications");
  EXPECT_EQ(ok("get_today_checkin_status"), (json{{"morningCompleted", true},
                                                  {"afternoonCompleted", false},
                                                  {"eveningCompleted", true},
                                                  {"morningEntry", morning_entry},
                                                  {"afternoonEntry", nullptr},
                                                  {"eveningEntry", evening_entry}}));
  now("2025-03-15T04:00:00Z");  // midnight: a new day
  // The morning check-in still exists, but at 04:00Z the local date becomes the 15th and the
  // status starts out empty.
  EXPECT_EQ(ok("get_today_checkin_status")["morningEntry"], json(nullptr));
}

TEST_F(CheckinCommands, MedicationLogsAreReadByUtcDate) {
  // Inserted by SQL because a check-in does not store its medications. 02:00Z on the 15th is 22:00
  // on the 14th in New York, so the two queries below tell a UTC date from a local one.
  sql("INSERT INTO medication_logs (id, medication_name, taken_at, dosage, created_at) VALUES "
      "('00000000-0000-4000-8000-000000000401', 'Old med', '2025-03-15T02:00:00+00:00', '5 mg', "
      "'2025-03-15T02:00:00+00:00')");
  EXPECT_EQ(ok("get_medication_logs", {{"startDate", "2025-03-14"}, {"endDate", "2025-03-14"}}),
            json::array());
  const json logs =
      ok("get_medication_logs", {{"startDate", "2025-03-15"}, {"endDate", "2025-03-15"}});
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0]["medicationName"], "Old med");
  // Dates must have two-digit months: "2025-3-15" is refused.
  EXPECT_FALSE(
      call("get_medication_logs", {{"startDate", "2025-3-15"}, {"endDate", "2025-03-15"}}).ok);
}

TEST_F(CheckinCommands, AFailedSymptomKeepsWhatCameBefore) {
  // The trigger fails just the insert with severity 99, so the test chooses which step breaks.
  sql("CREATE TRIGGER fail_symptom BEFORE INSERT ON symptom_entries WHEN NEW.severity = 99 "
      "BEGIN SELECT RAISE(ABORT, 'boom'); END");
  now("2025-03-14T12:00:00Z");
  // The failing symptom sits between two good ones, to show both that the one before it is kept
  // and that the one after it is not attempted.
  const Answer answer =
      call("create_mood_entry", {{"request",
                                  {{"entryType", "morning"},
                                   {"sleep", {{"date", "2025-03-13"}}},
                                   {"symptoms",
                                    {{{"symptomType", "anxiety"}, {"severity", 1}},
                                     {{"symptomType", "overwhelm"}, {"severity", 99}},
                                     {{"symptomType", "brain_fog"}, {"severity", 3}}}}}}});
  EXPECT_FALSE(answer.ok);
  // 1811 is SQLite's extended code for a constraint raised by a trigger: 19 for a constraint, plus
  // 7 times 256.
  EXPECT_EQ(answer.error, "boom (code: 1811)");
  EXPECT_EQ(stored("mood_entries").size(), 1u);
  EXPECT_EQ(stored("sleep_logs").size(), 1u);
  EXPECT_EQ(column_of("SELECT symptom_type FROM symptom_entries"),
            (std::vector<std::string>{"anxiety"}));
  // The rowid order shows the sequence of the steps: check-in, sleep, then symptoms. Each queued
  // its change as it succeeded, and the failed one left no entry.
  EXPECT_EQ(
      column_of("SELECT operation || ' ' || entity_type FROM sync_queue ORDER BY rowid"),
      (std::vector<std::string>{"create mood_entry", "create sleep_log", "create symptom_entry"}));
}

// A replacement whose insert fails leaves the earlier check-in whole.
TEST_F(CheckinCommands, AnAbortedReplacementKeepsTheEarlierCheckIn) {
  now("2025-03-14T12:00:00Z");
  const json first = check_in({{"entryType", "morning"},
                               {"sleep", {{"date", "2025-03-13"}}},
                               {"symptoms", {{{"symptomType", "anxiety"}, {"severity", 2}}}}});
  sql("CREATE TRIGGER fail_mood BEFORE INSERT ON mood_entries WHEN NEW.notes = 'fail' BEGIN "
      "SELECT RAISE(ABORT, 'boom'); END");
  // Clears what the first check-in queued, so that an empty queue at the end speaks for the failed
  // attempt alone.
  sql("DELETE FROM sync_queue");
  now("2025-03-14T13:00:00Z");
  const Answer answer =
      call("create_mood_entry",
           {{"request",
             {{"entryType", "morning"}, {"notes", "fail"}, {"sleep", {{"date", "2025-03-13"}}}}}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.error, "boom (code: 1811)");
  // The removal of the old check-in is undone along with the failed insert, so its row and its
  // symptom remain. The sleep log for the same date remains as well, since the sleep step comes
  // after the one that failed.
  EXPECT_EQ(stored("mood_entries"), (std::vector<std::string>{first["id"]}));
  EXPECT_EQ(stored("symptom_entries"), (std::vector<std::string>{first["symptoms"][0]["id"]}));
  EXPECT_EQ(stored("sleep_logs"), (std::vector<std::string>{first["sleep"]["id"]}));
  // Nothing may be announced for a replacement that did not happen: a leftover deletion or
  // tombstone would contradict the rows that are still here.
  EXPECT_TRUE(queued().empty());
  EXPECT_TRUE(tombstones().empty());
}

TEST_F(CheckinCommands, AnAbortedSleepInsertKeepsTheEarlierLog) {
  now("2025-03-14T12:00:00Z");
  const json first = check_in({{"entryType", "morning"}, {"sleep", {{"date", "2025-03-13"}}}});
  sql("CREATE TRIGGER fail_sleep BEFORE INSERT ON sleep_logs WHEN NEW.notes = 'fail' BEGIN "
      "SELECT RAISE(ABORT, 'boom'); END");
  sql("DELETE FROM sync_queue");
  // 18:00 in New York on the same day. The check-in below is of another kind, so the morning one
  // is not replaced and only the sleep logs collide.
  now("2025-03-14T22:00:00Z");
  const Answer answer =
      call("create_mood_entry",
           {{"request",
             {{"entryType", "evening"}, {"sleep", {{"date", "2025-03-13"}, {"notes", "fail"}}}}}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.error, "boom (code: 1811)");
  EXPECT_EQ(stored("sleep_logs"), (std::vector<std::string>{first["sleep"]["id"]}));
  // The evening check-in, stored before, stays.
  EXPECT_EQ(column_of("SELECT operation || ' ' || entity_type FROM sync_queue"),
            (std::vector<std::string>{"create mood_entry"}));
  // The tombstone for the old log is undone together with its removal, so the log that was kept is
  // not marked as deleted.
  EXPECT_TRUE(tombstones().empty());
}

class CheckinCommandsInTokyo : public CheckinFixture {
 protected:
  // Tokyo is at UTC+9, ahead of UTC where New York is behind, so the early hours of a local day
  // still carry the previous UTC date.
  CheckinCommandsInTokyo() : CheckinFixture("Asia/Tokyo") {}
};

// 00:30 on the 14th in Tokyo is the 13th in UTC: the details look there.
TEST_F(CheckinCommandsInTokyo, DetailsReadTheSleepOfTheUtcDate) {
  now("2025-03-13T10:00:00Z");
  const json earlier = check_in({{"entryType", "evening"}, {"sleep", {{"date", "2025-03-13"}}}});
  // A second log, dated the 14th, is there to be passed over; the details would pick it if they
  // went by the local date. The quick kind keeps this check-in from replacing another.
  check_in({{"entryType", "quick"}, {"sleep", {{"date", "2025-03-14"}}}});
  // In Tokyo these are 08:00 and 10:00 on the 14th, the same local day. Only their UTC dates
  // differ, so finding exactly one of them shows which date is used.
  sql("INSERT INTO medication_logs (id, medication_name, taken_at, created_at) VALUES "
      "('00000000-0000-4000-8000-000000000401', 'On the 13th', '2025-03-13T23:00:00+00:00', "
      "'2025-03-13T23:00:00+00:00'), ('00000000-0000-4000-8000-000000000402', 'On the 14th', "
      "'2025-03-14T01:00:00+00:00', '2025-03-14T01:00:00+00:00')");
  now("2025-03-13T15:30:00Z");
  const std::string id = check_in({{"entryType", "morning"}})["id"];
  const json details = ok("get_mood_entry_details", {{"id", id}});
  EXPECT_EQ(details["sleep"]["id"], earlier["sleep"]["id"]);
  ASSERT_EQ(details["medications"].size(), 1u);
  EXPECT_EQ(details["medications"][0]["medicationName"], "On the 13th");
  // The check-in itself belongs to the local 14th.
  EXPECT_EQ(
      entry_ids(ok("get_mood_entries", {{"startDate", "2025-03-14"}, {"endDate", "2025-03-14"}})),
      (std::vector<std::string>{id}));
}

}  // namespace
}  // namespace lumenwick::test
