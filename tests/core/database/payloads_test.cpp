/*
 * Pins the exact JSON that the sync payload builders produce for each kind of record. Small
 * factories make a record with few fields set, a fake clock fixes the time, and the builder's
 * result is either written to text and compared whole or checked key by key. Whole-text comparison
 * also covers key order, nulls, escapes and number forms. Most payloads take updated_at from the
 * clock, whereas medication profiles send their own and thought entries and recurrence rules have
 * none. Parameterized suites run the same check over instants, multipliers and lists.
 */
#include "core/database/payloads.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/database/sessions.hpp"
#include "core/util/json_write.hpp"
#include "core/util/uuid.hpp"
#include "tests/support/fake_clock.hpp"

namespace lumenwick::database {
namespace {

using namespace std::chrono;
using util::Instant;

// Counts from midnight UTC on 12 March 2025, so the expected texts can be read off the arguments:
// at(hours(13), minutes(25), 5ms) is 13:25:00.005 that day. Hours of 24 or more would run into the
// following day.
Instant at(hours h, minutes m = minutes(0), nanoseconds rest = nanoseconds(0)) {
  return Instant{sys_days{year{2025} / 3 / 12}} + h + m + rest;
}

// Every `updated_at` read from it is 2025-03-12T14:05:00.120Z.
test::FakeClock make_clock() { return test::FakeClock(at(hours(14), minutes(5), 120ms)); }

// The instant of make_clock in the payload's form. The fraction is written as .120 and not .12,
// since digits come in groups of three. Change this together with make_clock and with the full
// texts below that spell it out.
constexpr std::string_view kNow = "2025-03-12T14:05:00.120+00:00";

// Dereferences the parse result unchecked, so the text must be a valid UUID. It runs during static
// initialization for the two constants below.
util::Uuid uuid(std::string_view text) { return *util::parse_uuid(text); }

// Digits only, so this id looks the same in either case; kOther is the one that shows the
// lowercasing.
const util::Uuid kId = uuid("11111111-2222-3333-4444-555555555555");
// Upper-case input: the payload must write it lowercase.
const util::Uuid kOther = uuid("AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE");

// Goes through write_json, not json::dump, whose default settings throw on ill-formed UTF-8.
std::string text_of(const nlohmann::json& value) { return util::write_json(value); }

// Parses into ordered_json because it keeps keys in the order of the text. Plain json would sort
// them, and the order check built on this would then pass for any input.
std::vector<std::string> keys_in_text_order(const std::string& text) {
  std::vector<std::string> keys;
  const auto parsed = nlohmann::ordered_json::parse(text);
  for (const auto& item : parsed.items()) keys.push_back(item.key());
  return keys;
}

// Sets just three members and leaves the rest to the model's defaults. The expected texts rely on
// those defaults, such as status inbox and position 0.
models::Task bare_task() {
  models::Task task;
  task.id = kId;
  task.title = "Write report";
  task.created_at = at(hours(14));
  return task;
}

// An absent optional is written as null and an empty list as []; no key is dropped. The raw string
// pieces are joined by the compiler and must together form one line without spaces.
TEST(SyncPayloadsTask, BareTaskWritesEveryAbsentValueAsNull) {
  const auto clock = make_clock();
  EXPECT_EQ(text_of(sync_json(bare_task(), clock)),
            R"({"actual_minutes":null,"category":null,"completed_at":null,)"
            R"("created_at":"2025-03-12T14:00:00+00:00","description":null,"due_date":null,)"
            R"("estimated_minutes":null,"id":"11111111-2222-3333-4444-555555555555",)"
            R"("parent_id":null,"position":0,"scheduled_start":null,"status":"inbox","tags":[],)"
            R"("title":"Write report","updated_at":"2025-03-12T14:05:00.120+00:00"})");
}

TEST(SyncPayloadsTask, FullTaskWritesEachValueInItsForm) {
  auto task = bare_task();
  task.description = "Quarterly";
  task.status = models::TaskStatus::InProgress;
  task.estimated_minutes = 30;
  task.actual_minutes = 45;
  task.scheduled_start = at(hours(15), minutes(30));
  task.due_date = year{2025} / 3 / 14;
  // Parsed from upper-case text, while the expected payload below has it in lower case.
  task.parent_id = kOther;
  task.position = 2;
  task.tags = {"b", "a"};  // list order, not sorted
  task.category = models::TaskCategory::Selfcare;
  task.completed_at = at(hours(16));
  const auto clock = make_clock();
  EXPECT_EQ(text_of(sync_json(task, clock)),
            R"({"actual_minutes":45,"category":"selfcare",)"
            R"("completed_at":"2025-03-12T16:00:00+00:00",)"
            R"("created_at":"2025-03-12T14:00:00+00:00","description":"Quarterly",)"
            R"("due_date":"2025-03-14","estimated_minutes":30,)"
            R"("id":"11111111-2222-3333-4444-555555555555",)"
            R"("parent_id":"aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee","position":2,)"
            R"("scheduled_start":"2025-03-12T15:30:00+00:00","status":"in_progress",)"
            R"("tags":["b","a"],"title":"Write report",)"
            R"("updated_at":"2025-03-12T14:05:00.120+00:00"})");
}

TEST(SyncPayloadsTask, TwoPayloadsOfOneTaskDifferOnlyInUpdatedAt) {
  auto clock = make_clock();
  const auto task = bare_task();
  auto first = sync_json(task, clock);
  // Moves the clock between the two calls, which shows that a builder reads the time on each call:
  // 14:05:00.120 plus seven seconds gives 14:05:07.120.
  clock.advance(seconds(7));
  auto second = sync_json(task, clock);
  EXPECT_EQ(first["updated_at"], kNow);
  EXPECT_EQ(second["updated_at"], "2025-03-12T14:05:07.120+00:00");
  // With the one differing key removed from both, equality of the rest shows that nothing else
  // depends on the clock.
  first.erase("updated_at");
  second.erase("updated_at");
  EXPECT_EQ(first, second);
}

TEST(SyncPayloadsTask, IllFormedTextIsWrittenWithoutThrowing) {
  auto task = bare_task();
  task.title = "bad \xff byte";
  const auto clock = make_clock();
  std::string text;
  // ASSERT and not EXPECT, because after a throw the text would be empty and the next check would
  // say nothing useful.
  ASSERT_NO_THROW(text = text_of(sync_json(task, clock)));
  // The single bad byte is replaced by U+FFFD, which is EF BF BD in UTF-8; the text around it
  // stays.
  EXPECT_NE(text.find("\"title\":\"bad \xEF\xBF\xBD byte\""), std::string::npos) << text;
}

struct InstantCase {
  nanoseconds fraction;
  std::string_view text;
};

// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of
// InstantCase. Without it a failing case would be listed as raw bytes.
void PrintTo(const InstantCase& c, std::ostream* out) { *out << c.text; }

class SyncPayloadsInstant : public testing::TestWithParam<InstantCase> {};

TEST_P(SyncPayloadsInstant, UsesTheFewestFractionDigitsAndPlusZero) {
  auto task = bare_task();
  task.created_at = at(hours(10), minutes(0), GetParam().fraction);
  const auto clock = make_clock();
  EXPECT_EQ(sync_json(task, clock)["created_at"], GetParam().text);
}

// One case for each length of the fraction: none, three, six and nine digits. A microsecond needs
// six and a nanosecond nine, zeros included.
INSTANTIATE_TEST_SUITE_P(Forms, SyncPayloadsInstant,
                         testing::Values(InstantCase{0ns, "2025-03-12T10:00:00+00:00"},
                                         InstantCase{123ms, "2025-03-12T10:00:00.123+00:00"},
                                         InstantCase{1us, "2025-03-12T10:00:00.000001+00:00"},
                                         InstantCase{1ns, "2025-03-12T10:00:00.000000001+00:00"}));

// A session in the middle of its second pause, which therefore has no end. The auto-pause members
// and the joined title are filled on purpose, so that the test can show they do not reach the
// payload.
models::FocusSession paused_session() {
  models::FocusSession session;
  session.id = kId;
  session.started_at = at(hours(13));
  session.paused_duration_seconds = 120;
  session.points_earned = 0;
  session.is_paused = true;
  session.paused_at = at(hours(13), minutes(40));
  session.target_duration_minutes = 25;
  session.elapsed_offset_seconds = 60;
  // Stored texts, deliberately not in the payload's instant form.
  session.pause_intervals = {{"2025-03-12T13:10:00Z", "2025-03-12 13:12:00"},
                             {"2025-03-12T13:40:00.5Z", std::nullopt}};
  session.auto_paused_at = at(hours(13), minutes(40));
  session.auto_pause_reason = models::AutoPauseReason::Idle;
  session.task_title = "Joined title";
  return session;
}

// The interval texts come out exactly as stored, one with Z and one with a space and no zone,
// while paused_at is an instant and gets the +00:00 form. Inside an interval the keys are sorted
// too, so end stands before start.
TEST(SyncPayloadsFocusSession, PausedSessionKeepsPauseTextsAndLeavesAutoPauseOut) {
  const auto clock = make_clock();
  EXPECT_EQ(
      text_of(sync_json(paused_session(), clock)),
      R"({"device_id":null,"device_name":null,"elapsed_offset_seconds":60,)"
      R"("ended_at":null,"id":"11111111-2222-3333-4444-555555555555","is_paused":true,)"
      R"("pause_intervals":[{"end":"2025-03-12 13:12:00","start":"2025-03-12T13:10:00Z"},)"
      R"({"end":null,"start":"2025-03-12T13:40:00.5Z"}],)"
      R"("paused_at":"2025-03-12T13:40:00+00:00","paused_duration_seconds":120,)"
      R"("points_earned":0,"started_at":"2025-03-12T13:00:00+00:00","target_duration_minutes":25,)"
      R"("task_id":null,"updated_at":"2025-03-12T14:05:00.120+00:00"})");
}

TEST(SyncPayloadsFocusSession, EndedSessionWithTaskAndDevice) {
  models::FocusSession session;
  session.id = kId;
  session.task_id = kOther;
  session.started_at = at(hours(13));
  session.ended_at = at(hours(13), minutes(25), 5ms);
  // The largest 64-bit value; the check at the end looks for its exact digits, which a detour
  // through a double would turn into ...808.
  session.paused_duration_seconds = std::numeric_limits<std::int64_t>::max();
  session.points_earned = 25;
  session.target_duration_minutes = 25;
  session.device_id = "dev-1";
  session.device_name = "Desk";
  const auto clock = make_clock();
  const auto value = sync_json(session, clock);
  // The checks below look at selected keys, so the count is what catches a key that is added or
  // lost.
  EXPECT_EQ(value.size(), 14u);
  EXPECT_EQ(value["task_id"], "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee");
  EXPECT_EQ(value["ended_at"], "2025-03-12T13:25:00.005+00:00");
  EXPECT_EQ(value["pause_intervals"], nlohmann::json::array());
  EXPECT_EQ(value["is_paused"], false);
  EXPECT_EQ(value["paused_at"], nullptr);
  EXPECT_EQ(value["device_id"], "dev-1");
  EXPECT_EQ(value["device_name"], "Desk");
  EXPECT_NE(text_of(value).find("\"paused_duration_seconds\":9223372036854775807"),
            std::string::npos);
}

// A stored row is sent as it reads, its pause text from whatever wrote it, a peer included.
TEST(SyncPayloadsFocusSession, StoredRowCarriesItsTextsAndAPauseListAlways) {
  // The first three members describe the input, the last two the JSON text expected for
  // pause_intervals and is_paused.
  struct Case {
    const char* label;
    std::optional<std::string> pause_intervals;
    std::optional<std::int32_t> is_paused;
    std::string_view intervals;
    std::string_view paused;
  };
  // An absent or unparsable list becomes []. Text that parses is passed on as the value it holds,
  // even when that is null or a number and not a list. For is_paused, an absent value and 0 give
  // false, and any other number, 2 and -1 included, gives true.
  const Case cases[] = {
      {"no list", std::nullopt, std::nullopt, "[]", "false"},
      {"unparsable list", "{bad", 0, "[]", "false"},
      {"list", R"([{"start":"a"}])", 1, R"([{"start":"a"}])", "true"},
      {"a stored null", "null", 2, "null", "true"},
      {"another value", "5", -1, "5", "true"},
  };
  for (const Case& c : cases) {
    // A row holds texts where the model holds typed values, so its ids and times need not be well
    // formed.
    FocusSessionRow row;
    row.id = "s-1";
    row.task_id = "t-1";
    row.started_at = "2025-03-12T13:00:00+00:00";
    row.paused_duration_seconds = std::numeric_limits<std::int64_t>::max();
    row.points_earned = 3;
    row.target_duration_minutes = 25;
    row.elapsed_offset_seconds = -60;
    row.auto_paused_at = "2025-03-12T13:40:00+00:00";
    row.auto_pause_reason = R"("idle")";
    row.device_id = "dev-1";
    row.is_paused = c.is_paused;
    // Comes out unchanged in the expected text, which shows that the stored times are not parsed
    // on the way.
    row.paused_at = "not an instant";
    row.pause_intervals = c.pause_intervals;
    // Differs from the instant passed to the builder. The payload must carry the passed one,
    // 14:05:00.120, and not this 13:50.
    row.updated_at = "2025-03-12T13:50:00+00:00";
    row.task_title = "Joined title";
    // This builder takes the instant itself, not a clock. The expected text begins with a
    // std::string so that + joins the pieces; two bare literals cannot be added.
    EXPECT_EQ(text_of(stored_session_sync_json(row, at(hours(14), minutes(5), 120ms))),
              std::string(R"({"device_id":"dev-1","device_name":null,)") +
                  R"("elapsed_offset_seconds":-60,"ended_at":null,"id":"s-1","is_paused":)" +
                  std::string(c.paused) + R"(,"pause_intervals":)" + std::string(c.intervals) +
                  R"(,"paused_at":"not an instant","paused_duration_seconds":9223372036854775807,)"
                  R"("points_earned":3,"started_at":"2025-03-12T13:00:00+00:00",)"
                  R"("target_duration_minutes":25,"task_id":"t-1","updated_at":")" +
                  std::string(kNow) + R"("})")
        << c.label;
  }
}

TEST(SyncPayloadsUserStats, FreshRowAndActiveRow) {
  const auto clock = make_clock();
  models::UserStats fresh;
  // Set by hand, as the expected text wants level 1; the other members keep their defaults.
  fresh.level = 1;
  EXPECT_EQ(text_of(user_stats_to_sync_json(fresh, clock)),
            R"({"adjust_gen":0,"current_streak_days":0,"id":"user_stats",)"
            R"("last_active_date":null,"level":1,"longest_streak_days":0,"points":0,)"
            R"("tasks_completed":0,"total_focus_minutes":0,"total_xp":0,)"
            R"("updated_at":"2025-03-12T14:05:00.120+00:00"})");

  // Designated initializers must follow the order in which the members are declared. The negative
  // points show that the value is sent as it is, not clamped at zero.
  models::UserStats active{.total_focus_minutes = 255,
                           .tasks_completed = 7,
                           .current_streak_days = 4,
                           .longest_streak_days = 9,
                           .points = -20,
                           .last_active_date = year{2025} / 3 / 11,
                           .level = 3,
                           .total_xp = 1234,
                           .adjust_gen = 2};
  EXPECT_EQ(text_of(user_stats_to_sync_json(active, clock)),
            R"({"adjust_gen":2,"current_streak_days":4,"id":"user_stats",)"
            R"("last_active_date":"2025-03-11","level":3,"longest_streak_days":9,"points":-20,)"
            R"("tasks_completed":7,"total_focus_minutes":255,"total_xp":1234,)"
            R"("updated_at":"2025-03-12T14:05:00.120+00:00"})");
}

TEST(SyncPayloadsSettings, DefaultRecordHas42KeysInByteOrder) {
  const auto clock = make_clock();
  const std::string text =
      text_of(settings_to_sync_json(models::Settings::default_record(), clock));
  const auto keys = keys_in_text_order(text);
  // Counts the whole payload, id and updated_at included. A setting added to or removed from the
  // payload changes this number.
  EXPECT_EQ(keys.size(), 42u);
  // std::string compares byte by byte, so upper-case letters sort before lower-case ones.
  EXPECT_TRUE(std::ranges::is_sorted(keys)) << text;
  // Shows that id was sorted in among the settings and not appended: as a prefix of
  // idleDetectionEnabled it comes directly before it.
  EXPECT_NE(text.find(R"("historyEnabled":true,"id":"user_settings","idleDetectionEnabled")"),
            std::string::npos)
      << text;
  // A float with a whole value keeps its decimal point, so it is 3.0 and not 3.
  EXPECT_NE(text.find(R"("maxDurationMultiplier":3.0,)"), std::string::npos) << text;
  // The closing brace in the search text also fixes use24HourTime as the last key.
  EXPECT_NE(text.find(R"("updated_at":"2025-03-12T14:05:00.120+00:00","use24HourTime":true})"),
            std::string::npos)
      << text;
}

TEST(SyncPayloadsSettings, BlockTypeKeysAreSortedWithUpperCaseFirst) {
  auto settings = models::Settings::default_record();
  // Positional, so the order of the members matters: id, name, color, tag name, default flag,
  // multiplier. The expected text lists the same values sorted by key, which shows that nested
  // objects are sorted as well.
  settings.custom_block_types = {
      {"deep", "Deep work", "#98D8C8", "__block_type_deep__", true, 1.5}};
  const auto clock = make_clock();
  const std::string text = text_of(settings_to_sync_json(settings, clock));
  EXPECT_NE(text.find(R"("customBlockTypes":[{"color":"#98D8C8","id":"deep","isDefault":true,)"
                      R"("multiplier":1.5,"name":"Deep work","tagName":"__block_type_deep__"}])"),
            std::string::npos)
      << text;
}

struct MultiplierCase {
  float multiplier;
  std::string_view text;
};

// Prints the number instead of the expected text, as the two cases that expect null could not be
// told apart otherwise.
void PrintTo(const MultiplierCase& c, std::ostream* out) { *out << c.multiplier; }

class SyncPayloadsSettingsMultiplier : public testing::TestWithParam<MultiplierCase> {};

// The setting is a float but is written with the digits of a double. 2.5f is exact in both and
// stays 2.5, whereas 1.1f is slightly above 1.1, and as a double it needs the digits
// 1.100000023841858. NaN and infinity have no JSON number and become null.
TEST_P(SyncPayloadsSettingsMultiplier, IsTheF32WidenedToF64) {
  auto settings = models::Settings::default_record();
  settings.max_duration_multiplier = GetParam().multiplier;
  const auto clock = make_clock();
  const std::string text = text_of(settings_to_sync_json(settings, clock));
  // The comma ends the match, so a value with further digits after the expected ones does not
  // pass.
  EXPECT_NE(text.find("\"maxDurationMultiplier\":" + std::string(GetParam().text) + ","),
            std::string::npos)
      << text;
}

INSTANTIATE_TEST_SUITE_P(
    Values, SyncPayloadsSettingsMultiplier,
    testing::Values(MultiplierCase{3.0f, "3.0"}, MultiplierCase{2.5f, "2.5"},
                    MultiplierCase{1.1f, "1.100000023841858"},
                    MultiplierCase{std::numeric_limits<float>::quiet_NaN(), "null"},
                    MultiplierCase{std::numeric_limits<float>::infinity(), "null"}));

TEST(SyncPayloadsJournal, DoseLog) {
  models::DoseLog dose;
  dose.id = kId;
  dose.medication_id = kOther;
  dose.actual_time = at(hours(8), minutes(15));
  dose.created_at = at(hours(8), minutes(16));
  const auto clock = make_clock();
  EXPECT_EQ(text_of(sync_json(dose, clock)),
            R"({"actual_time":"2025-03-12T08:15:00+00:00",)"
            R"("created_at":"2025-03-12T08:16:00+00:00","effectiveness":null,)"
            R"("id":"11111111-2222-3333-4444-555555555555",)"
            R"("medication_id":"aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee","notes":null,)"
            R"("scheduled_time":null,"side_effects":null,"skipped":false,)"
            R"("updated_at":"2025-03-12T14:05:00.120+00:00"})");

  // Fills the fields that were null or false above and reuses the same record. From here single
  // keys are enough, since the first comparison has already fixed the full set.
  dose.scheduled_time = at(hours(8));
  dose.effectiveness = 4;
  dose.side_effects = "dry mouth";
  dose.notes = "with food";
  dose.skipped = true;
  const auto full = sync_json(dose, clock);
  EXPECT_EQ(full["scheduled_time"], "2025-03-12T08:00:00+00:00");
  EXPECT_EQ(full["effectiveness"], 4);
  EXPECT_EQ(full["side_effects"], "dry mouth");
  EXPECT_EQ(full["notes"], "with food");
  EXPECT_EQ(full["skipped"], true);
}

TEST(SyncPayloadsJournal, MoodEntry) {
  models::MoodEntry entry;
  entry.id = kId;
  entry.recorded_at = at(hours(20));
  entry.entry_type = models::MoodEntryType::Evening;
  // energy_score stays unset, so the payload shows one score as a number and the other as null.
  entry.mood_score = 3;
  entry.created_at = at(hours(20), minutes(1));
  const auto clock = make_clock();
  EXPECT_EQ(text_of(sync_json(entry, clock)),
            R"({"created_at":"2025-03-12T20:01:00+00:00","energy_score":null,)"
            R"("entry_type":"evening","id":"11111111-2222-3333-4444-555555555555",)"
            R"("mood_score":3,"notes":null,"recorded_at":"2025-03-12T20:00:00+00:00",)"
            R"("updated_at":"2025-03-12T14:05:00.120+00:00"})");
}

TEST(SyncPayloadsJournal, SleepLogDropsTheSecondsOfItsTimes) {
  models::SleepLog sleep;
  sleep.id = kId;
  sleep.date = year{2025} / 3 / 11;
  // The 45 seconds are dropped, giving 22:30. wake_time is left absent, so its null is covered by
  // the same text.
  sleep.bed_time = util::TimeOfDay{22, 30, 45, 0};
  sleep.interruptions = 2;
  sleep.created_at = at(hours(7));
  const auto clock = make_clock();
  EXPECT_EQ(text_of(sync_json(sleep, clock)),
            R"({"bed_time":"22:30","created_at":"2025-03-12T07:00:00+00:00",)"
            R"("date":"2025-03-11","id":"11111111-2222-3333-4444-555555555555",)"
            R"("interruptions":2,"notes":null,"quality_score":null,)"
            R"("updated_at":"2025-03-12T14:05:00.120+00:00","wake_time":null})");

  // One nanosecond short of 06:06, yet the expected text is 06:05: the time is cut to the minute,
  // not rounded.
  sleep.wake_time = util::TimeOfDay{6, 5, 59, 999'999'999};
  sleep.quality_score = 4;
  const auto full = sync_json(sleep, clock);
  EXPECT_EQ(full["wake_time"], "06:05");
  EXPECT_EQ(full["quality_score"], 4);
}

TEST(SyncPayloadsJournal, SymptomEntry) {
  models::SymptomEntry symptom;
  symptom.id = kId;
  symptom.mood_entry_id = kOther;
  // A name of two words shows the underscore form that enumerators take in the payload.
  symptom.symptom_type = models::SymptomType::EmotionalDysregulation;
  symptom.severity = 3;
  symptom.created_at = at(hours(9));
  const auto clock = make_clock();
  EXPECT_EQ(text_of(sync_json(symptom, clock)),
            R"({"created_at":"2025-03-12T09:00:00+00:00",)"
            R"("id":"11111111-2222-3333-4444-555555555555",)"
            R"("mood_entry_id":"aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee","severity":3,)"
            R"("symptom_type":"emotional_dysregulation",)"
            R"("updated_at":"2025-03-12T14:05:00.120+00:00"})");
}

// Its updated_at of 06:30 is well away from the clock's 14:05, so the test can tell which of the
// two was sent.
models::MedicationProfile profile() {
  models::MedicationProfile profile;
  profile.id = kId;
  profile.name = "Methyl";
  profile.medication_type = models::MedicationType::NonStimulant;
  profile.onset_minutes = 30;
  profile.peak_start_minutes = 60;
  profile.peak_end_minutes = 180;
  profile.duration_minutes = 480;
  profile.scheduled_times = {"08:00", "13:00"};
  profile.color = "#FFAA00";
  profile.active = true;
  profile.created_at = at(hours(6));
  profile.updated_at = at(hours(6), minutes(30));
  return profile;
}

// Leaves mood_score and prompt_used unset, so they appear as null in the payload.
models::ThoughtTrapEntry thought() {
  models::ThoughtTrapEntry entry;
  entry.id = kId;
  entry.content = "Call the bank";
  entry.category = models::ThoughtTrapCategory::BrainDump;
  entry.tags = {"errand"};
  entry.focus_session_id = kOther;
  entry.created_at = at(hours(11));
  return entry;
}

TEST(SyncPayloadsJournal, MedicationProfileCarriesItsOwnUpdatedAt) {
  const auto clock = make_clock();
  EXPECT_EQ(text_of(sync_json(profile(), clock)),
            R"({"active":true,"color":"#FFAA00","created_at":"2025-03-12T06:00:00+00:00",)"
            R"("dosage":null,"duration_minutes":480,"id":"11111111-2222-3333-4444-555555555555",)"
            R"("medication_type":"non_stimulant","name":"Methyl","notes":null,)"
            R"("onset_minutes":30,"peak_end_minutes":180,"peak_start_minutes":60,)"
            R"("scheduled_times":["08:00","13:00"],"updated_at":"2025-03-12T06:30:00+00:00"})");
}

TEST(SyncPayloadsJournal, ThoughtTrapEntryHasNoUpdatedAt) {
  const auto clock = make_clock();
  // The whole text is compared, so an updated_at added to this payload would fail here.
  EXPECT_EQ(text_of(sync_json(thought(), clock)),
            R"({"category":"brain_dump","content":"Call the bank",)"
            R"("created_at":"2025-03-12T11:00:00+00:00",)"
            R"("focus_session_id":"aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee",)"
            R"("id":"11111111-2222-3333-4444-555555555555","mood_score":null,)"
            R"("prompt_used":null,"tags":["errand"]})");
}

TEST(SyncPayloadsJournal, ProfileAndThoughtPayloadsDoNotDependOnTheClock) {
  auto clock = make_clock();
  const auto profile_before = text_of(sync_json(profile(), clock));
  const auto thought_before = text_of(sync_json(thought(), clock));
  // Thirty hours move the clock to 20:05 on the next day, so a leaked reading would change in both
  // date and time.
  clock.advance(hours(30));
  EXPECT_EQ(text_of(sync_json(profile(), clock)), profile_before);
  EXPECT_EQ(text_of(sync_json(thought(), clock)), thought_before);
}

struct ListCase {
  std::vector<std::string> list;
  std::string_view text;
};

// Prints the expected text, which also tells the cases apart in the test output.
void PrintTo(const ListCase& c, std::ostream* out) { *out << c.text; }

class SyncPayloadsList : public testing::TestWithParam<ListCase> {};

// Lists are kept as JSON text in their rows and sent as arrays of the same texts.
TEST_P(SyncPayloadsList, IsAnArrayOfTheSameTexts) {
  // Runs one list through the three list fields: the tags of a task, the tags of a thought and the
  // scheduled times of a medication. They are expected to give the same text.
  const auto clock = make_clock();
  auto task = bare_task();
  task.tags = GetParam().list;
  auto entry = thought();
  entry.tags = GetParam().list;
  auto medication = profile();
  medication.scheduled_times = GetParam().list;
  EXPECT_EQ(text_of(sync_json(task, clock)["tags"]), GetParam().text);
  EXPECT_EQ(text_of(sync_json(entry, clock)["tags"]), GetParam().text);
  EXPECT_EQ(text_of(sync_json(medication, clock)["scheduled_times"]), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, SyncPayloadsList,
    testing::Values(ListCase{{}, "[]"}, ListCase{{""}, R"([""])"},
                    ListCase{{"b", "a", "b"}, R"(["b","a","b"])"},
                    ListCase{{"caf\u00e9 \U0001F600", "[\"x\"]"}, R"(["café 😀","[\"x\"]"])"},
                    ListCase{{"tab\tnl\n\\"}, R"(["tab\tnl\n\\"])"},
                    ListCase{{"bad \xff byte"}, "[\"bad \xEF\xBF\xBD byte\"]"}));

// Leaves frequency, interval and is_active to the model's defaults, which the bare test expects to
// be daily, 1 and true.
models::RecurrenceRule bare_rule() {
  models::RecurrenceRule rule;
  rule.id = kId;
  rule.task_template_id = kOther;
  rule.start_date = year{2025} / 3 / 12;
  rule.created_at = at(hours(9));
  return rule;
}

TEST(SyncPayloadsRecurrenceRule, BareRuleWritesNullsAndNoUpdatedAt) {
  const auto clock = make_clock();
  EXPECT_EQ(text_of(sync_json(bare_rule(), clock)),
            R"({"created_at":"2025-03-12T09:00:00+00:00","duration_minutes":null,)"
            R"("end_after_count":null,"end_date":null,"frequency":"daily",)"
            R"("id":"11111111-2222-3333-4444-555555555555","interval":1,"is_active":true,)"
            R"("monthly_type":null,"start_date":"2025-03-12",)"
            R"("task_template_id":"aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee","time_of_day":null,)"
            R"("weekdays":null})");
}

TEST(SyncPayloadsRecurrenceRule, FormsTravelAsColumnTextsAndTheTimeInWholeSeconds) {
  auto rule = bare_rule();
  rule.frequency = models::RecurrenceFrequency::Monthly;
  // A negative interval and, below, an end_after_count of 0 are sent as given. Zero is a value of
  // its own here and must not turn into null.
  rule.interval = -3;
  // Names one day; the other six are expected as false in the text, not left out.
  rule.weekdays = models::WeekdaySet{.friday = true};
  rule.monthly_type =
      models::MonthlyType{models::MonthlyType::WeekdayOfMonth{.week = 2, .weekday = "tue"}};
  rule.end_date = year{2026} / 1 / 31;
  rule.end_after_count = 0;
  // The fraction is cut, so the payload has 07:05:09 and not 07:05:10.
  rule.time_of_day = util::TimeOfDay{7, 5, 9, 999'999'999};
  rule.duration_minutes = 45;
  rule.created_at = at(hours(9), minutes(0), 5ms);
  rule.is_active = false;
  const auto clock = make_clock();
  // weekdays and monthly_type are strings that contain JSON, hence the escaped quotes. The days
  // run from monday to sunday inside their string, so the sorting of payload keys does not reach
  // into it.
  EXPECT_EQ(text_of(sync_json(rule, clock)),
            R"({"created_at":"2025-03-12T09:00:00.005+00:00","duration_minutes":45,)"
            R"("end_after_count":0,"end_date":"2026-01-31","frequency":"monthly",)"
            R"("id":"11111111-2222-3333-4444-555555555555","interval":-3,"is_active":false,)"
            R"("monthly_type":"{\"type\":\"weekdayOfMonth\",\"week\":2,\"weekday\":\"tue\"}",)"
            R"("start_date":"2025-03-12",)"
            R"("task_template_id":"aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee",)"
            R"("time_of_day":"07:05:09",)"
            R"("weekdays":"{\"monday\":false,\"tuesday\":false,\"wednesday\":false,)"
            R"(\"thursday\":false,\"friday\":true,\"saturday\":false,\"sunday\":false}"})");
}

}  // namespace
}  // namespace lumenwick::database
