/*
 * Pins the JSON written for medications, check-ins, thought notes, calendars and insight figures.
 * Each test fills one sparse and one full object, or several, turns them into text with to_json
 * while building a table, and hands the table to check. Comparing whole strings fixes key order,
 * time format and the treatment of unset members. The constants and builders at the top are shared
 * by the tests, so a change to one of them shifts the expected text of several cases.
 */
#include "core/models/journal.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>

#include "core/models/calendar.hpp"
#include "core/models/insights.hpp"
#include "core/util/time_text.hpp"
#include "core/util/uuid.hpp"

namespace lumenwick::models {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

Uuid uuid(std::string_view text) { return util::parse_uuid(text).value(); }

// The two ids switch roles between cases: one serves as an object's own id while the other stands
// for what it refers to. Their different digits make a mix-up of the two members visible in the
// text.
const Uuid kId = uuid("11111111-2222-3333-4444-555555555555");
const Uuid kOther = uuid("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
const Instant kMorning = sys_days{2024y / 5 / 1} + 8h;

// Both strings are ready before check runs; to_json is called while the table is built.
struct Case {
  const char* label;
  std::string written;
  std::string expected;
};

// EXPECT_EQ lets the loop go on after a mismatch, so one run reports each failing row by its
// label.
void check(std::span<const Case> cases) {
  for (const Case& c : cases) EXPECT_EQ(c.written, c.expected) << c.label;
}

// Leaves dosage, notes and the scheduled times unset. Its values must stay in step with
// kBareProfileMembers, which spells out the same profile as text.
MedicationProfile bare_profile() {
  MedicationProfile profile;
  profile.id = kId;
  profile.name = "Focusin";
  profile.medication_type = MedicationType::NonStimulant;
  profile.onset_minutes = 30;
  profile.peak_start_minutes = 60;
  profile.peak_end_minutes = 180;
  profile.duration_minutes = 480;
  profile.color = "#0D9488";
  profile.active = true;
  profile.created_at = kMorning;
  // One hour apart from created_at, so that swapping the two times would show.
  profile.updated_at = kMorning + 1h;
  return profile;
}

// Holds the members without the surrounding braces, so that cases can either close the object at
// once or append the window members after them. The empty scheduledTimes list is present, while
// dosage and notes are missing.
constexpr std::string_view kBareProfileMembers =
    R"("id":"11111111-2222-3333-4444-555555555555","name":"Focusin",)"
    R"("medicationType":"non_stimulant","onsetMinutes":30,"peakStartMinutes":60,)"
    R"("peakEndMinutes":180,"durationMinutes":480,"scheduledTimes":[],"color":"#0D9488",)"
    R"("active":true,"createdAt":"2024-05-01T08:00:00Z","updatedAt":"2024-05-01T09:00:00Z")";

// A dose that refers to the profile from bare_profile through kId. It is taken five minutes after
// kMorning, giving 08:05, and keeps the defaults for the rest; kBareDose is its written form and
// must change with it.
DoseLog dose() {
  DoseLog dose;
  dose.id = kOther;
  dose.medication_id = kId;
  dose.actual_time = kMorning + 5min;
  dose.created_at = kMorning + 5min;
  return dose;
}

constexpr std::string_view kBareDose =
    R"({"id":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee",)"
    R"("medicationId":"11111111-2222-3333-4444-555555555555",)"
    R"("actualTime":"2024-05-01T08:05:00Z","skipped":false,"createdAt":"2024-05-01T08:05:00Z"})";

TEST(ModelsJournal, WritesMedications) {
  MedicationProfile full = bare_profile();
  full.dosage = "10 mg";
  full.scheduled_times = {"08:00", "14:00"};
  full.notes = "with food";

  DoseLog full_dose = dose();
  // The scheduled time is 08:00 and the actual one 08:05, so the two cannot be confused in the
  // output.
  full_dose.scheduled_time = kMorning;
  full_dose.effectiveness = 4;
  full_dose.side_effects = "none";
  full_dose.notes = "late";
  full_dose.skipped = true;

  const std::string bare_members(kBareProfileMembers);
  // The window status and last dose are written in the same object as the profile's own members,
  // not around or beside a nested profile. Without a dose the lastDose key is left out; with one,
  // the dose is nested as a whole object.
  const Case cases[] = {
      {"bare profile", to_json(bare_profile()), "{" + bare_members + "}"},
      {"full profile", to_json(full),
       R"({"id":"11111111-2222-3333-4444-555555555555","name":"Focusin","dosage":"10 mg",)"
       R"("medicationType":"non_stimulant","onsetMinutes":30,"peakStartMinutes":60,)"
       R"("peakEndMinutes":180,"durationMinutes":480,"scheduledTimes":["08:00","14:00"],)"
       R"("color":"#0D9488","active":true,"notes":"with food",)"
       R"("createdAt":"2024-05-01T08:00:00Z","updatedAt":"2024-05-01T09:00:00Z"})"},
      {"never dosed",
       to_json(MedicationWithWindow{bare_profile(), EffectivenessWindow::Inactive, std::nullopt}),
       "{" + bare_members + R"(,"windowStatus":"inactive"})"},
      {"with last dose",
       to_json(MedicationWithWindow{bare_profile(), EffectivenessWindow::RampingUp, dose()}),
       "{" + bare_members + R"(,"windowStatus":"ramping_up","lastDose":)" + std::string(kBareDose) +
           "}"},
      {"full dose", to_json(full_dose),
       R"({"id":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee",)"
       R"("medicationId":"11111111-2222-3333-4444-555555555555",)"
       R"("scheduledTime":"2024-05-01T08:00:00Z","actualTime":"2024-05-01T08:05:00Z",)"
       R"("effectiveness":4,"sideEffects":"none","notes":"late","skipped":true,)"
       R"("createdAt":"2024-05-01T08:05:00Z"})"},
  };
  check(cases);
}

TEST(ModelsJournal, WritesCheckIns) {
  // Scores and notes stay unset here, and the bare case expects their keys to be missing. The copy
  // in full.entry below sets them, leaving this object untouched.
  MoodEntry entry;
  entry.id = kId;
  entry.recorded_at = kMorning;
  entry.entry_type = MoodEntryType::Morning;
  entry.created_at = kMorning;

  MoodEntryWithDetails full;
  full.entry = entry;
  full.entry.mood_score = 7;
  full.entry.energy_score = 5;
  full.entry.notes = "ok";
  // The symptom has its own id, kOther, and points to the entry through kId.
  full.symptoms = {{kOther, kId, SymptomType::Hyperactivity, 3, kMorning}};
  // emplace creates the record inside the optional and returns a reference to it, so the lines
  // below fill in full.sleep directly. The reference would dangle if full.sleep were reset or
  // emplaced again.
  SleepLog& sleep = full.sleep.emplace();
  sleep.id = kOther;
  // The day before kMorning, which shows that the date is written from this member and not taken
  // from created_at.
  sleep.date = 2024y / 4 / 30;
  sleep.bed_time = util::parse_hm("23:05").value();  // stored to the minute
  sleep.wake_time = util::parse_hm("06:40").value();
  sleep.quality_score = 4;
  sleep.interruptions = 2;
  sleep.notes = "noisy";
  sleep.created_at = kMorning;
  // Tea has neither a dosage nor noted effects, and both keys are left out of its object; Focusin
  // has both. The output keeps the order of this list.
  full.medications = {
      {kOther, "Tea", kMorning, std::nullopt, std::nullopt, kMorning},
      {kId, "Focusin", kMorning, "10 mg", "calm", kMorning},
  };

  // Only the id, date and creation time are set. The expected text still has "interruptions":0,
  // because that member is a plain count with a default, while the optional times, score and notes
  // vanish.
  SleepLog bare_sleep;
  bare_sleep.id = kOther;
  bare_sleep.date = 2024y / 4 / 30;
  bare_sleep.created_at = kMorning;

  const std::string entry_members =
      R"("id":"11111111-2222-3333-4444-555555555555","recordedAt":"2024-05-01T08:00:00Z",)"
      R"("entryType":"morning","createdAt":"2024-05-01T08:00:00Z")";
  // Without details the two lists are still written, as [], but the sleep key is left out. Bed and
  // wake times gain a seconds part on writing, so 23:05 becomes 23:05:00.
  const Case cases[] = {
      {"bare entry", to_json(entry), "{" + entry_members + "}"},
      {"entry without details", to_json(MoodEntryWithDetails{entry, {}, std::nullopt, {}}),
       "{" + entry_members + R"(,"symptoms":[],"medications":[]})"},
      {"entry with details", to_json(full),
       R"({"id":"11111111-2222-3333-4444-555555555555","recordedAt":"2024-05-01T08:00:00Z",)"
       R"("entryType":"morning","moodScore":7,"energyScore":5,"notes":"ok",)"
       R"("createdAt":"2024-05-01T08:00:00Z","symptoms":[)"
       R"({"id":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee",)"
       R"("moodEntryId":"11111111-2222-3333-4444-555555555555","symptomType":"hyperactivity",)"
       R"("severity":3,"createdAt":"2024-05-01T08:00:00Z"}],)"
       R"("sleep":{"id":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee","date":"2024-04-30",)"
       R"("bedTime":"23:05:00","wakeTime":"06:40:00","qualityScore":4,"interruptions":2,)"
       R"("notes":"noisy","createdAt":"2024-05-01T08:00:00Z"},"medications":[)"
       R"({"id":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee","medicationName":"Tea",)"
       R"("takenAt":"2024-05-01T08:00:00Z","createdAt":"2024-05-01T08:00:00Z"},)"
       R"({"id":"11111111-2222-3333-4444-555555555555","medicationName":"Focusin",)"
       R"("takenAt":"2024-05-01T08:00:00Z","dosage":"10 mg","effectsNoted":"calm",)"
       R"("createdAt":"2024-05-01T08:00:00Z"}]})"},
      {"bare sleep", to_json(bare_sleep),
       R"({"id":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee","date":"2024-04-30","interruptions":0,)"
       R"("createdAt":"2024-05-01T08:00:00Z"})"},
  };
  check(cases);
}

TEST(ModelsJournal, WritesThoughtTraps) {
  // The values are given by position. After the category come the mood score, the tags, the
  // session and the prompt; here the tags are an empty list and the other three are unset, so just
  // "tags":[] appears in the text.
  ThoughtTrapEntry bare{kId,          "Too much", ThoughtTrapCategory::BrainDump,
                        std::nullopt, {},         std::nullopt,
                        std::nullopt, kMorning};
  // Sets each member, with the session given as kOther so that it differs from the entry's own id.
  ThoughtTrapEntry full{kId,      "Shipped", ThoughtTrapCategory::Win, 8,
                        {"work"}, kOther,    "What went well?",        kMorning};
  const Case cases[] = {
      {"bare", to_json(bare),
       R"({"id":"11111111-2222-3333-4444-555555555555","content":"Too much",)"
       R"("category":"brain_dump","tags":[],"createdAt":"2024-05-01T08:00:00Z"})"},
      {"full", to_json(full),
       R"({"id":"11111111-2222-3333-4444-555555555555","content":"Shipped","category":"win",)"
       R"("moodScore":8,"tags":["work"],"focusSessionId":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee",)"
       R"("promptUsed":"What went well?","createdAt":"2024-05-01T08:00:00Z"})"},
  };
  check(cases);
}

TEST(ModelsJournal, WritesCalendars) {
  // The two unset values before kMorning are the time of the last import and its error, so neither
  // key is written.
  CalendarSource never{kId,          "Team",       "https://example.test/team.ics",
                       "#123456",    true,         "ical",
                       std::nullopt, std::nullopt, kMorning};
  CalendarSource failed = never;
  // A failed import carries both a time and an error, so the presence of lastSyncedAt does not by
  // itself mean success.
  failed.last_synced_at = kMorning + 1h;
  failed.sync_error = "HTTP 404";
  // The two unset values are the description and the location. The event runs from 08:00 to 08:15,
  // and the final false is the all-day flag, which is written even when false.
  ExternalEvent bare{kOther,       kId,      "uid-1@x",        "Stand-up", std::nullopt,
                     std::nullopt, kMorning, kMorning + 15min, false};
  ExternalEvent full = bare;
  full.description = "Daily";
  full.location = "Room 2";
  // The times stay the same, which shows that an all-day event is still written with full start
  // and end instants.
  full.all_day = true;
  const Case cases[] = {
      {"never imported", to_json(never),
       R"({"id":"11111111-2222-3333-4444-555555555555","name":"Team",)"
       R"("url":"https://example.test/team.ics","color":"#123456","enabled":true,)"
       R"("sourceType":"ical","createdAt":"2024-05-01T08:00:00Z"})"},
      {"failed import", to_json(failed),
       R"({"id":"11111111-2222-3333-4444-555555555555","name":"Team",)"
       R"("url":"https://example.test/team.ics","color":"#123456","enabled":true,)"
       R"("sourceType":"ical","lastSyncedAt":"2024-05-01T09:00:00Z","syncError":"HTTP 404",)"
       R"("createdAt":"2024-05-01T08:00:00Z"})"},
      {"bare event", to_json(bare),
       R"({"id":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee",)"
       R"("sourceId":"11111111-2222-3333-4444-555555555555","uid":"uid-1@x","title":"Stand-up",)"
       R"("startTime":"2024-05-01T08:00:00Z","endTime":"2024-05-01T08:15:00Z","allDay":false})"},
      {"full event", to_json(full),
       R"({"id":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee",)"
       R"("sourceId":"11111111-2222-3333-4444-555555555555","uid":"uid-1@x","title":"Stand-up",)"
       R"("description":"Daily","location":"Room 2","startTime":"2024-05-01T08:00:00Z",)"
       R"("endTime":"2024-05-01T08:15:00Z","allDay":true})"},
  };
  check(cases);
}

TEST(ModelsJournal, WritesInsights) {
  // Only the date, the planned tasks and the update time are set. Counts that were never set are
  // written as 0, while unset averages, sleep hours and peak hour appear as null; in the other
  // tests here unset members are left out instead.
  DailyMetrics empty_day;
  empty_day.date = 2024y / 5 / 1;
  empty_day.tasks_planned = 3;
  empty_day.updated_at = kMorning;
  DailyMetrics busy_day = empty_day;
  busy_day.tasks_completed = 2;
  busy_day.focus_minutes = 95;
  busy_day.focus_sessions_count = 4;
  // A whole number in a floating-point member keeps its fraction and is written as 7.0, not 7.
  busy_day.avg_mood = 7.0;
  busy_day.avg_energy = 5.5;
  busy_day.blocks_completed = 1;
  busy_day.medication_taken = 2;
  // A third has no finite decimal form, so this checks how many digits are written:
  // 7.333333333333333.
  busy_day.sleep_hours = 7.0 + 1.0 / 3.0;
  busy_day.peak_hour = 10;

  // Given by position: hour 9, 2 tasks, 50 focus minutes, 2 sessions, no mood, energy 3.0, 4
  // samples, then 40 productive and 10 restorative minutes, which add up to the 50.
  HourlyProductivity hour{9, 2, 50, 2, std::nullopt, 3.0, 4, 40, 10};
  // Day 0 is paired with the name Sunday. Mood is set and energy is not, the reverse of the hour
  // above, so each of the two averages is seen both as a number and as null.
  DayOfWeekProductivity sunday{0, "Sunday", 1, 20, 6.25, std::nullopt, 2, 15, 5};
  DayOfWeekProductivity nan_mood = sunday;
  // JSON has no way to write NaN, so a mean that is set but not finite must come out as null, just
  // like an unset one.
  nan_mood.avg_mood = std::numeric_limits<double>::quiet_NaN();

  // The hour is passed inside a vector and is expected as an array with one object; the days and
  // weekdays are written singly.
  const Case cases[] = {
      {"day without data", to_json(empty_day),
       R"({"date":"2024-05-01","tasksCompleted":0,"tasksPlanned":3,"focusMinutes":0,)"
       R"("focusSessionsCount":0,"avgMood":null,"avgEnergy":null,"blocksCompleted":0,)"
       R"("medicationTaken":0,"sleepHours":null,"peakHour":null,)"
       R"("updatedAt":"2024-05-01T08:00:00Z"})"},
      {"busy day", to_json(busy_day),
       R"({"date":"2024-05-01","tasksCompleted":2,"tasksPlanned":3,"focusMinutes":95,)"
       R"("focusSessionsCount":4,"avgMood":7.0,"avgEnergy":5.5,"blocksCompleted":1,)"
       R"("medicationTaken":2,"sleepHours":7.333333333333333,"peakHour":10,)"
       R"("updatedAt":"2024-05-01T08:00:00Z"})"},
      {"hour", to_json(std::vector{hour}),
       R"([{"hour":9,"tasksCompleted":2,"focusMinutes":50,"sessionsStarted":2,"avgMood":null,)"
       R"("avgEnergy":3.0,"sampleCount":4,"productiveMinutes":40,"restorativeMinutes":10}])"},
      {"weekday", to_json(sunday),
       R"({"day":0,"dayName":"Sunday","tasksCompleted":1,"focusMinutes":20,"avgMood":6.25,)"
       R"("avgEnergy":null,"sampleCount":2,"productiveMinutes":15,"restorativeMinutes":5})"},
      {"non-finite mean", to_json(nan_mood),
       R"({"day":0,"dayName":"Sunday","tasksCompleted":1,"focusMinutes":20,"avgMood":null,)"
       R"("avgEnergy":null,"sampleCount":2,"productiveMinutes":15,"restorativeMinutes":5})"},
  };
  check(cases);
}

}  // namespace
}  // namespace lumenwick::models
