/*
 * Checks how database rows, with their dates, times, lists and enumerations held as text, are read
 * into model records. Each test builds a row by hand, passes it to to_model() with a fake clock
 * and compares the result. The whole-record tests fill the columns and compare both sides as JSON;
 * the later ones set one or two columns, leave the rest at their defaults and look at single
 * fields. Unreadable text is expected to give a default, an empty optional or a value from the
 * clock, not an error. The fixture fixes the zone and the clock at an instant where the local and
 * UTC dates differ, so a fallback date shows which calendar it came from.
 */
#include "core/database/row_convert.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/util/time_text.hpp"
#include "core/util/uuid.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/scoped_tz.hpp"

namespace lumenwick::database {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using util::Date;
using util::Instant;
using util::TimeOfDay;
using util::Uuid;

// value() throws on a malformed literal, so a typing mistake in a test stops it instead of giving
// a wrong expectation. kNow is built with it before any test runs.
Instant at(std::string_view text) { return util::parse_instant(text).value(); }
Uuid uuid(std::string_view text) { return util::parse_uuid(text).value(); }

// 01:30 on 2 May in Berlin, 23:30 on 1 May in UTC: the two todays differ.
const Instant kNow = at("2024-05-01T23:30:00Z");
// Both dates are written out rather than computed from kNow, so the expectations don't lean on the
// conversions being tested. Berlin is two hours ahead of UTC in May: 23:30 plus two hours is 01:30
// on the next day.
constexpr Date kUtcToday{year{2024}, May, day{1}};
constexpr Date kLocalToday{year{2024}, May, day{2}};

constexpr const char* kId = "11111111-2222-3333-4444-555555555555";
// Made of letters only, so upper-case input and lower-case output can be told apart. kId has only
// digits and couldn't show that.
constexpr const char* kOtherId = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";

// Base of all the fixtures below. A new object is built for each test, so a clock that one test
// has stepped starts again at kNow in the next.
class RowConvertTest : public testing::Test {
 protected:
  const test::ScopedTz m_tz{"Europe/Berlin"};
  test::FakeClock m_clock{kNow};
};

// ---- Whole records: every field lands in its own place ------------------------------------------

class RowConvertRecords : public RowConvertTest {};

// The rows are filled by position, so the values must follow the order in which the row's members
// are declared; a reordered column puts a value in the wrong field and the comparison fails.
// Numbers and instants within a record differ where they could be confused, for example 25
// estimated and 30 actual minutes. Comparing as JSON prints the whole record on failure, but
// covers only what to_json() writes.
TEST_F(RowConvertRecords, TaskAndRecurrence) {
  models::Task task{.id = uuid(kId),
                    .title = "Title",
                    .description = "Desc",
                    .status = models::TaskStatus::Scheduled,
                    .estimated_minutes = 25,
                    .actual_minutes = 30,
                    .scheduled_start = at("2024-05-02T09:00:00Z"),
                    .due_date = Date{year{2024}, May, day{3}},
                    .parent_id = uuid(kOtherId),
                    .position = 2,
                    .tags = {"a", "b"},
                    .category = models::TaskCategory::Work,
                    .created_at = at("2024-05-01T08:00:00.5Z"),
                    .completed_at = at("2024-05-01T09:00:00Z")};
  // The creation time is .500 with +00:00 in the row and .5Z in the record: two spellings of the
  // same instant. The tags arrive as JSON text and become a list.
  EXPECT_EQ(models::to_json(to_model(
                TaskRow{kId, "Title", "Desc", "scheduled", 25, 30, "2024-05-02T09:00:00+00:00",
                        "2024-05-03", kOtherId, 2, R"(["a","b"])", "work",
                        "2024-05-01T08:00:00.500+00:00", "2024-05-01T09:00:00+00:00"},
                m_clock)),
            models::to_json(task));

  models::RecurrenceRule rule{
      .id = uuid(kId),
      .task_template_id = uuid(kOtherId),
      .frequency = models::RecurrenceFrequency::Monthly,
      .interval = 3,
      .weekdays = models::WeekdaySet{.monday = true},
      .monthly_type = models::MonthlyType{models::MonthlyType::DayOfMonth{15}},
      .start_date = Date{year{2024}, April, day{1}},
      .end_date = Date{year{2024}, December, day{31}},
      .end_after_count = 10,
      .time_of_day = TimeOfDay{9, 15, 0},
      .duration_minutes = 45,
      .created_at = at("2024-04-01T07:00:00Z"),
      .is_active = false};
  // The weekday and monthly columns are filled from the record's own to_json(), so this proves
  // that the text survives the round trip, not what the text looks like. The last column, 0,
  // becomes is_active = false.
  EXPECT_EQ(models::to_json(
                to_model(RecurrenceRuleRow{kId, kOtherId, "monthly", 3, rule.weekdays->to_json(),
                                           rule.monthly_type->to_json(), "2024-04-01", "2024-12-31",
                                           10, "09:15:00", 45, "2024-04-01T07:00:00+00:00", 0},
                         m_clock)),
            models::to_json(rule));

  models::TaskOccurrence occurrence{.id = uuid(kId),
                                    .recurrence_id = uuid(kOtherId),
                                    .scheduled_date = Date{year{2024}, May, day{6}},
                                    .scheduled_time = TimeOfDay{8, 0, 0},
                                    .status = models::OccurrenceStatus::Skipped,
                                    .completed_at = at("2024-05-06T08:30:00Z"),
                                    .skipped_reason = "ill",
                                    .is_exception = true,
                                    .exception_title = "Other",
                                    .exception_time = TimeOfDay{10, 30, 0}};
  // Occurrence times carry seconds in the row, as a rule's time of day does, whereas the sleep log
  // below has hours and minutes only.
  EXPECT_EQ(models::to_json(to_model(
                TaskOccurrenceRow{kId, kOtherId, "2024-05-06", "08:00:00", "skipped",
                                  "2024-05-06T08:30:00+00:00", "ill", 1, "Other", "10:30:00"},
                m_clock)),
            models::to_json(occurrence));
}

TEST_F(RowConvertRecords, CalendarAndMetrics) {
  // The source type is free text: a word such as "anything" must come through unchanged, not be
  // mapped to a fixed set.
  models::CalendarSource source{.id = uuid(kId),
                                .name = "Cal",
                                .url = "https://example.org/cal.ics",
                                .color = "#fff",
                                .enabled = true,
                                .source_type = "anything",
                                .last_synced_at = at("2024-05-01T06:00:00Z"),
                                .sync_error = "timeout",
                                .created_at = at("2024-04-01T06:00:00Z")};
  EXPECT_EQ(
      models::to_json(to_model(
          CalendarSourceRow{kId, "Cal", "https://example.org/cal.ics", "#fff", 1, "anything",
                            "2024-05-01T06:00:00+00:00", "timeout", "2024-04-01T06:00:00+00:00"},
          m_clock)),
      models::to_json(source));

  // Start and end are an hour apart, so a swap would show. The all-day flag doesn't alter either
  // instant.
  models::ExternalEvent event{.id = uuid(kId),
                              .source_id = uuid(kOtherId),
                              .uid = "uid@x",
                              .title = "Ev",
                              .description = "de",
                              .location = "lo",
                              .start_time = at("2024-05-01T06:00:00Z"),
                              .end_time = at("2024-05-01T07:00:00Z"),
                              .all_day = true};
  EXPECT_EQ(models::to_json(to_model(
                ExternalEventRow{kId, kOtherId, "uid@x", "Ev", "de", "lo",
                                 "2024-05-01T06:00:00+00:00", "2024-05-01T07:00:00+00:00", 1},
                m_clock)),
            models::to_json(event));

  // The counters run from 1 to 6 in column order, so any two that change places are noticed. The
  // fractions 2.5, 3.5 and 7.25 are exact in binary, so they can be compared without a tolerance.
  models::DailyMetrics metrics{.date = Date{year{2024}, May, day{1}},
                               .tasks_completed = 1,
                               .tasks_planned = 2,
                               .focus_minutes = 3,
                               .focus_sessions_count = 4,
                               .avg_mood = 2.5,
                               .avg_energy = 3.5,
                               .blocks_completed = 5,
                               .medication_taken = 6,
                               .sleep_hours = 7.25,
                               .peak_hour = 14,
                               .updated_at = at("2024-05-01T20:00:00Z")};
  EXPECT_EQ(models::to_json(to_model(DailyMetricsRow{"2024-05-01", 1, 2, 3, 4, 2.5, 3.5, 5, 6, 7.25,
                                                     14, "2024-05-01T20:00:00+00:00"},
                                     m_clock)),
            models::to_json(metrics));
}

TEST_F(RowConvertRecords, Journal) {
  // recorded_at and created_at are one second apart, enough to tell which column each came from.
  models::MoodEntry mood{.id = uuid(kId),
                         .recorded_at = at("2024-05-01T07:00:00Z"),
                         .entry_type = models::MoodEntryType::Evening,
                         .mood_score = 3,
                         .energy_score = 4,
                         .notes = "ok",
                         .created_at = at("2024-05-01T07:00:01Z")};
  EXPECT_EQ(models::to_json(to_model(MoodEntryRow{kId, "2024-05-01T07:00:00+00:00", "evening", 3, 4,
                                                  "ok", "2024-05-01T07:00:01+00:00"},
                                     m_clock)),
            models::to_json(mood));

  // The date is the day before the creation instant, so it must come from its own column and can't
  // be derived from created_at.
  models::SleepLog sleep{.id = uuid(kId),
                         .date = Date{year{2024}, April, day{30}},
                         .bed_time = TimeOfDay{22, 30, 0},
                         .wake_time = TimeOfDay{6, 45, 0},
                         .quality_score = 4,
                         .interruptions = 2,
                         .notes = "n",
                         .created_at = at("2024-05-01T07:00:00Z")};
  EXPECT_EQ(models::to_json(to_model(SleepLogRow{kId, "2024-04-30", "22:30", "06:45", 4, 2, "n",
                                                 "2024-05-01T07:00:00+00:00"},
                                     m_clock)),
            models::to_json(sleep));

  // Name, dosage and effects are all plain text, so only their distinct values show that each
  // lands in its own field.
  models::MedicationLog medication{.id = uuid(kId),
                                   .medication_name = "Med",
                                   .taken_at = at("2024-05-01T07:00:00Z"),
                                   .dosage = "10mg",
                                   .effects_noted = "calm",
                                   .created_at = at("2024-05-01T07:05:00Z")};
  EXPECT_EQ(models::to_json(to_model(MedicationLogRow{kId, "Med", "2024-05-01T07:00:00+00:00",
                                                      "10mg", "calm", "2024-05-01T07:05:00+00:00"},
                                     m_clock)),
            models::to_json(medication));

  models::SymptomEntry symptom{.id = uuid(kId),
                               .mood_entry_id = uuid(kOtherId),
                               .symptom_type = models::SymptomType::BrainFog,
                               .severity = 7,
                               .created_at = at("2024-05-01T07:00:00Z")};
  EXPECT_EQ(
      models::to_json(to_model(
          SymptomEntryRow{kId, kOtherId, "brain_fog", 7, "2024-05-01T07:00:00+00:00"}, m_clock)),
      models::to_json(symptom));

  models::MedicationProfile profile{.id = uuid(kId),
                                    .name = "Med",
                                    .dosage = "10mg",
                                    .medication_type = models::MedicationType::NonStimulant,
                                    .onset_minutes = 1,
                                    .peak_start_minutes = 2,
                                    .peak_end_minutes = 3,
                                    .duration_minutes = 4,
                                    .scheduled_times = {"08:00", "14:00"},
                                    .color = "#0D9488",
                                    .active = true,
                                    .notes = "n",
                                    .created_at = at("2024-05-01T07:00:00Z"),
                                    .updated_at = at("2024-05-01T08:00:00Z")};
  // created_at is in the strict form and updated_at in the looser one with a blank and "UTC"; a
  // profile accepts both. The scheduled times stay strings and aren't parsed into times of day.
  EXPECT_EQ(models::to_json(to_model(
                MedicationProfileRow{kId, "Med", "10mg", "non_stimulant", 1, 2, 3, 4,
                                     R"(["08:00","14:00"])", "#0D9488", 1, "n",
                                     "2024-05-01T07:00:00+00:00", "2024-05-01 08:00:00 UTC"},
                m_clock)),
            models::to_json(profile));

  models::DoseLog dose{.id = uuid(kId),
                       .medication_id = uuid(kOtherId),
                       .scheduled_time = at("2024-05-01T08:00:00Z"),
                       .actual_time = at("2024-05-01T08:10:00Z"),
                       .effectiveness = 4,
                       .side_effects = "none",
                       .notes = "n",
                       .skipped = true,
                       .created_at = at("2024-05-01T08:11:00Z")};
  // The three instants use three spellings: a blank with lower-case "utc", a numeric offset, and a
  // plain Z. The dose reader must take them all.
  EXPECT_EQ(models::to_json(to_model(
                DoseLogRow{kId, kOtherId, "2024-05-01 08:00:00 utc", "2024-05-01T08:10:00+00:00", 4,
                           "none", "n", 1, "2024-05-01T08:11:00Z"},
                m_clock)),
            models::to_json(dose));

  models::ThoughtTrapEntry trap{.id = uuid(kId),
                                .content = "c",
                                .category = models::ThoughtTrapCategory::Blocker,
                                .mood_score = 2,
                                .tags = {"x"},
                                .focus_session_id = uuid(kOtherId),
                                .prompt_used = "p",
                                .created_at = at("2024-05-01T07:00:00Z")};
  // The session id is an optional link, given here as a readable id; RowConvertJournal covers the
  // unreadable one.
  EXPECT_EQ(
      models::to_json(to_model(ThoughtTrapEntryRow{kId, "c", "blocker", 2, R"(["x"])", kOtherId,
                                                   "p", "2024-05-01T07:00:00+00:00"},
                               m_clock)),
      models::to_json(trap));
}

// ---- Fallbacks from the clock -------------------------------------------------------------------

class RowConvertFallback : public RowConvertTest {};

// The fallback for an unreadable date depends on the field: today in UTC for rules and
// occurrences, today in local time for sleep logs, and a fixed date for daily metrics.
TEST_F(RowConvertFallback, DatesPerField) {
  EXPECT_EQ(to_model(RecurrenceRuleRow{.start_date = "soon"}, m_clock).start_date, kUtcToday);
  EXPECT_EQ(to_model(TaskOccurrenceRow{.scheduled_date = ""}, m_clock).scheduled_date, kUtcToday);
  // Well-formed text for a day that doesn't exist counts as unreadable. Falling back to the UTC
  // date would give 1 May, not the expected 2 May.
  EXPECT_EQ(to_model(SleepLogRow{.date = "2024-02-30"}, m_clock).date, kLocalToday);
  // Month 13 is unreadable as well. The fixed 1970 date keeps such a row from passing for today's
  // metrics.
  EXPECT_EQ(to_model(DailyMetricsRow{.date = "2024-13-01"}, m_clock).date,
            (Date{year{1970}, January, day{1}}));
  // Optional dates have no fallback.
  EXPECT_EQ(to_model(RecurrenceRuleRow{.end_date = "never"}, m_clock).end_date, std::nullopt);
}

// A required instant that can't be read becomes the clock's current time. That includes the empty
// text of a default row, as with MoodEntryRow{}.
TEST_F(RowConvertFallback, UnreadableInstantsAreNow) {
  EXPECT_EQ(to_model(TaskRow{.created_at = "yesterday"}, m_clock).created_at, kNow);
  EXPECT_EQ(to_model(MoodEntryRow{}, m_clock).recorded_at, kNow);
  EXPECT_EQ(to_model(MedicationProfileRow{.updated_at = "x"}, m_clock).updated_at, kNow);
  // Optional instants have no fallback.
  const models::Task task =
      to_model(TaskRow{.scheduled_start = "later", .completed_at = "2024-05-01"}, m_clock);
  EXPECT_EQ(task.scheduled_start, std::nullopt);
  // A bare date isn't an instant: it isn't completed to midnight but dropped.
  EXPECT_EQ(task.completed_at, std::nullopt);
  // A dose's scheduled_time is a full instant despite its name, so "08:00" is unreadable. Being
  // optional, it ends up empty rather than now.
  EXPECT_EQ(to_model(DoseLogRow{.scheduled_time = "08:00"}, m_clock).scheduled_time, std::nullopt);
}

// Each fallback reads the clock once, in field order, and a readable row not at all.
TEST_F(RowConvertFallback, OneClockReadPerFallback) {
  // From here each read returns the current value and then moves the clock on by a second, so the
  // offset from kNow in a result tells which read produced it: the first gives kNow, the second
  // kNow + 1s.
  m_clock.set_step_per_read(1s);
  const models::ExternalEvent event =
      to_model(ExternalEventRow{.start_time = "start", .end_time = "end"}, m_clock);
  EXPECT_EQ(event.start_time, kNow);
  EXPECT_EQ(event.end_time, kNow + 1s);

  const models::MedicationLog log =
      to_model(MedicationLogRow{.taken_at = "2024-05-01T07:00:00Z", .created_at = "bad"}, m_clock);
  EXPECT_EQ(log.taken_at, at("2024-05-01T07:00:00Z"));
  // The third read. taken_at was readable and used none; had it read the clock anyway, this would
  // be kNow + 3s.
  EXPECT_EQ(log.created_at, kNow + 2s);

  // Start date (today in UTC), then the creation instant.
  const models::RecurrenceRule rule =
      to_model(RecurrenceRuleRow{.start_date = "", .created_at = ""}, m_clock);
  // The fourth read, at kNow + 3s, is still 1 May in UTC, so the date itself doesn't show the
  // read. The next line does: created_at gets the fifth, kNow + 4s.
  EXPECT_EQ(rule.start_date, kUtcToday);
  EXPECT_EQ(rule.created_at, kNow + 4s);

  (void)to_model(TaskRow{.id = kId, .created_at = "2024-05-01T07:00:00Z"}, m_clock);
  // This call is itself the sixth read. Five fallbacks came before it, so kNow + 5s proves that
  // the readable row left the clock alone.
  EXPECT_EQ(m_clock.now(), kNow + 5s);
}

// ---- Field rules --------------------------------------------------------------------------------

class RowConvertTask : public RowConvertTest {
 protected:
  // Takes the row by value and moves it on, so a test can write a temporary row with just the
  // column it is about.
  models::Task convert(TaskRow row) { return to_model(std::move(row), m_clock); }
};

TEST_F(RowConvertTask, Ids) {
  struct Case {
    const char* text;
    Uuid id;
  };
  const Uuid expected = uuid(kId);
  // Hyphenated, bare, braced and urn:uuid: forms are all read as the same id. A last group of 11
  // or 13 digits instead of 12, or any other text, gives the nil id rather than an error.
  for (const Case& c : {
           Case{"11111111-2222-3333-4444-555555555555", expected},
           Case{"11111111-2222-3333-4444-55555555555", Uuid::nil()},
           Case{"11111111-2222-3333-4444-5555555555555", Uuid::nil()},
           Case{"11111111222233334444555555555555", expected},
           Case{"{11111111-2222-3333-4444-555555555555}", expected},
           Case{"urn:uuid:11111111-2222-3333-4444-555555555555", expected},
           Case{"not a uuid", Uuid::nil()},
           Case{"", Uuid::nil()},
       }) {
    EXPECT_EQ(convert(TaskRow{.id = c.text}).id, c.id) << c.text;
  }
  // Case doesn't matter on input, and the id prints in lower case.
  const Uuid upper = convert(TaskRow{.id = "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE"}).id;
  EXPECT_EQ(util::to_string(upper), kOtherId);
  EXPECT_EQ(convert(TaskRow{.parent_id = "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE"}).parent_id,
            uuid(kOtherId));
  // Unlike the task's own id, an unreadable parent id doesn't become nil but empty: the task is
  // then read as having no parent, not as a child of the nil id.
  EXPECT_EQ(convert(TaskRow{.parent_id = "parent"}).parent_id, std::nullopt);
  EXPECT_EQ(convert(TaskRow{}).parent_id, std::nullopt);
}

TEST_F(RowConvertTask, CreatedAt) {
  struct Case {
    const char* text;
    Instant expected;
  };
  // The strict form needs an offset and nothing after it, but takes T, t or a blank between date
  // and time. Offsets are applied: 12:00 at +02:00 is 10:00 in UTC, and 12:00 at -01:30 is 13:30.
  // Text without an offset isn't assumed to be UTC or local time; it falls back to now.
  for (const Case& c : {
           Case{"2024-05-01 10:00:00", kNow},  // no offset
           Case{"2024-05-01T12:00:00+02:00", at("2024-05-01T10:00:00Z")},
           Case{"2024-05-01 12:00:00Z", at("2024-05-01T12:00:00Z")},
           Case{"2024-05-01t12:00:00z", at("2024-05-01T12:00:00Z")},
           Case{"2024-05-01T12:00:00.123456789-01:30", at("2024-05-01T13:30:00.123456789Z")},
           Case{"2024-05-01 10:00:00 UTC", kNow},  // the looser form is for medication rows only
           Case{"2024-05-01T10:00:00Z ", kNow},
           Case{"", kNow},
       }) {
    EXPECT_EQ(convert(TaskRow{.created_at = c.text}).created_at, c.expected) << c.text;
  }
}

TEST_F(RowConvertTask, StatusCategoryAndDueDate) {
  EXPECT_EQ(convert(TaskRow{.status = "in_progress"}).status, models::TaskStatus::InProgress);
  EXPECT_EQ(convert(TaskRow{.status = "archived"}).status, models::TaskStatus::Archived);
  // Names are matched with their case, so "Done" is as unknown as empty text, and both put the
  // task in the inbox.
  EXPECT_EQ(convert(TaskRow{.status = "Done"}).status, models::TaskStatus::Inbox);
  EXPECT_EQ(convert(TaskRow{.status = ""}).status, models::TaskStatus::Inbox);

  EXPECT_EQ(convert(TaskRow{.category = "medication"}).category, models::TaskCategory::Medication);
  // The category is optional, so an unknown name leaves it empty where an unknown status gets a
  // default.
  EXPECT_EQ(convert(TaskRow{.category = "Work"}).category, std::nullopt);
  EXPECT_EQ(convert(TaskRow{.category = "gardening"}).category, std::nullopt);
  EXPECT_EQ(convert(TaskRow{}).category, std::nullopt);

  EXPECT_EQ(convert(TaskRow{.due_date = "2024-05-03"}).due_date, (Date{year{2024}, May, day{3}}));
  // The whole text must be a date. A full instant isn't cut down to its date part, and even a
  // trailing blank makes it unreadable.
  EXPECT_EQ(convert(TaskRow{.due_date = "2024-05-03T10:00:00Z"}).due_date, std::nullopt);
  EXPECT_EQ(convert(TaskRow{.due_date = "2024-05-03 "}).due_date, std::nullopt);
  EXPECT_EQ(convert(TaskRow{}).due_date, std::nullopt);
}

TEST_F(RowConvertTask, TagLists) {
  struct Case {
    const char* text;
    std::vector<std::string> tags;
  };
  // A list is read whole or not at all: one number or null among the strings drops the readable
  // tags too, so ["a",1] gives no tags rather than "a". Valid JSON that isn't an array counts as
  // unreadable as well. Blanks around the array are allowed, and the escape in the last case is
  // decoded by the JSON reader, since the raw literal leaves it as written.
  for (const Case& c : {
           Case{"", {}},
           Case{"not json", {}},
           Case{R"(["a",1])", {}},
           Case{R"(["a",null])", {}},
           Case{R"({"a":"b"})", {}},
           Case{R"("a")", {}},
           Case{"[]", {}},
           Case{R"(["a","b"])", {"a", "b"}},
           Case{R"( ["caf\u00e9"] )", {"café"}},
       }) {
    EXPECT_EQ(convert(TaskRow{.tags = c.text}).tags, c.tags) << c.text;
  }
  // The same reading for the other lists.
  EXPECT_EQ(to_model(ThoughtTrapEntryRow{.tags = R"(["x",2])"}, m_clock).tags,
            std::vector<std::string>{});
  EXPECT_EQ(
      to_model(MedicationProfileRow{.scheduled_times = R"(["08:00"])"}, m_clock).scheduled_times,
      std::vector<std::string>{"08:00"});
}

class RowConvertRecurrence : public RowConvertTest {};

TEST_F(RowConvertRecurrence, RuleFields) {
  // Taking the row type as a parameter lets each line below pass just the braces with the column
  // under test.
  const auto rule = [&](RecurrenceRuleRow row) { return to_model(std::move(row), m_clock); };
  // A rule's time of day needs its seconds, and hours end at 23: "24:00:00" isn't read as
  // midnight.
  EXPECT_EQ(rule({.time_of_day = "09:00"}).time_of_day, std::nullopt);
  EXPECT_EQ(rule({.time_of_day = "09:00:00"}).time_of_day, (TimeOfDay{9, 0, 0}));
  EXPECT_EQ(rule({.time_of_day = "24:00:00"}).time_of_day, std::nullopt);

  // Unreadable weekday text is a set without days, so the rule yields nothing; NULL is no set.
  EXPECT_EQ(rule({.weekdays = "mondays"}).weekdays, models::WeekdaySet{});
  EXPECT_EQ(rule({}).weekdays, std::nullopt);
  // Here unreadable text and NULL both give an empty optional, whereas the weekdays above keep the
  // two apart.
  EXPECT_EQ(rule({.monthly_type = "the 15th"}).monthly_type, std::nullopt);
  EXPECT_EQ(rule({}).monthly_type, std::nullopt);

  // Any number but 0 counts as true, negative ones included, so the flag is not a comparison with
  // 1.
  EXPECT_TRUE(rule({.is_active = 2}).is_active);
  EXPECT_TRUE(rule({.is_active = -1}).is_active);
  EXPECT_FALSE(rule({.is_active = 0}).is_active);

  EXPECT_EQ(rule({.frequency = "custom"}).frequency, models::RecurrenceFrequency::Custom);
  // The capital makes the name unknown, and an unknown frequency becomes daily. "custom" above is
  // a known name and must not fall into that default.
  EXPECT_EQ(rule({.frequency = "Weekly"}).frequency, models::RecurrenceFrequency::Daily);
}

TEST_F(RowConvertRecurrence, OccurrenceFields) {
  const auto occurrence = [&](TaskOccurrenceRow row) { return to_model(std::move(row), m_clock); };
  EXPECT_EQ(occurrence({.status = "missed"}).status, models::OccurrenceStatus::Missed);
  // "done" isn't an occurrence status, so the occurrence counts as pending and not as finished.
  EXPECT_EQ(occurrence({.status = "done"}).status, models::OccurrenceStatus::Pending);
  EXPECT_EQ(occurrence({.scheduled_time = "08:00"}).scheduled_time, std::nullopt);
  EXPECT_EQ(occurrence({.exception_time = "08:00:00"}).exception_time, (TimeOfDay{8, 0, 0}));
  // A fraction of a second makes the time unreadable; it isn't cut off to give 08:00:00.
  EXPECT_EQ(occurrence({.exception_time = "08:00:00.5"}).exception_time, std::nullopt);
  // An unreadable completion time stays empty. Falling back to now would make the occurrence look
  // as if it had just been completed.
  EXPECT_EQ(occurrence({.completed_at = "today"}).completed_at, std::nullopt);
}

class RowConvertJournal : public RowConvertTest {};

TEST_F(RowConvertJournal, Enumerations) {
  struct SymptomCase {
    const char* text;
    models::SymptomType type;
  };
  // The stored words differ from the enumerators' names: "restlessness" means Hyperactivity,
  // "irritability" EmotionalDysregulation. Unknown text becomes Inattention, the same result as
  // "focus_difficulty", so after reading the two can't be told apart.
  for (const SymptomCase& c : {
           SymptomCase{"restlessness", models::SymptomType::Hyperactivity},
           SymptomCase{"focus_difficulty", models::SymptomType::Inattention},
           SymptomCase{"irritability", models::SymptomType::EmotionalDysregulation},
           SymptomCase{"rejection_sensitivity", models::SymptomType::RejectionSensitivity},
           SymptomCase{"Anxiety", models::SymptomType::Inattention},
           SymptomCase{"", models::SymptomType::Inattention},
       }) {
    EXPECT_EQ(to_model(SymptomEntryRow{.symptom_type = c.text}, m_clock).symptom_type, c.type)
        << c.text;
  }
  // The capital makes the text unknown. It must end as Other and not as the type it resembles.
  EXPECT_EQ(to_model(MedicationProfileRow{.medication_type = "Stimulant"}, m_clock).medication_type,
            models::MedicationType::Other);
  EXPECT_EQ(to_model(MedicationProfileRow{.medication_type = "stimulant"}, m_clock).medication_type,
            models::MedicationType::Stimulant);
  // "night" is no known entry type, so the entry becomes a quick one.
  EXPECT_EQ(to_model(MoodEntryRow{.entry_type = "night"}, m_clock).entry_type,
            models::MoodEntryType::Quick);
  EXPECT_EQ(to_model(MoodEntryRow{.entry_type = "morning"}, m_clock).entry_type,
            models::MoodEntryType::Morning);
  EXPECT_EQ(to_model(ThoughtTrapEntryRow{.category = "BrainDump"}, m_clock).category,
            models::ThoughtTrapCategory::BrainDump);
  EXPECT_EQ(to_model(ThoughtTrapEntryRow{.category = "reflection"}, m_clock).category,
            models::ThoughtTrapCategory::Reflection);
}

// The looser instant form holds for medication profiles and doses only.
TEST_F(RowConvertJournal, RelaxedInstants) {
  const Instant ten = at("2024-05-01T10:00:00Z");
  // Four spellings of 10:00 UTC with a zone name, doubled blanks or blanks around the T. The last
  // is 12:00 at +02:00, which is the same instant. Each goes through one profile column and three
  // dose columns.
  for (const char* text : {"2024-05-01 10:00:00 UTC", "2024-05-01 10:00:00 utc",
                           "2024-05-01  10:00:00  Z", "2024-05-01 T 12:00:00 +02:00"}) {
    EXPECT_EQ(to_model(MedicationProfileRow{.created_at = text}, m_clock).created_at, ten) << text;
    EXPECT_EQ(to_model(DoseLogRow{.actual_time = text}, m_clock).actual_time, ten) << text;
    EXPECT_EQ(to_model(DoseLogRow{.scheduled_time = text}, m_clock).scheduled_time, ten) << text;
    EXPECT_EQ(to_model(DoseLogRow{.created_at = text}, m_clock).created_at, ten) << text;
    // The same text in a mood entry is unreadable and gives now, so the looser reader must not be
    // shared with the other journal rows.
    EXPECT_EQ(to_model(MoodEntryRow{.created_at = text}, m_clock).created_at, kNow) << text;
  }
  // The looser form still needs a zone. actual_time is required and so becomes now, while the
  // missing scheduled_time on the next line stays empty.
  EXPECT_EQ(to_model(DoseLogRow{.actual_time = "2024-05-01 10:00:00"}, m_clock).actual_time, kNow);
  EXPECT_EQ(to_model(DoseLogRow{}, m_clock).scheduled_time, std::nullopt);
}

TEST_F(RowConvertJournal, SleepTimesAndFlags) {
  const auto sleep = [&](SleepLogRow row) { return to_model(std::move(row), m_clock); };
  // Sleep times are the reverse of a rule's time of day: hours and minutes are read, and added
  // seconds make the text unreadable. Swapping the two readers would break both tests.
  EXPECT_EQ(sleep({.bed_time = "22:30:00"}).bed_time, std::nullopt);
  EXPECT_EQ(sleep({.bed_time = "22:30"}).bed_time, (TimeOfDay{22, 30, 0}));
  // The hour needs two digits; "6:45" isn't padded to "06:45".
  EXPECT_EQ(sleep({.wake_time = "6:45"}).wake_time, std::nullopt);
  EXPECT_EQ(sleep({.wake_time = "06:45"}).wake_time, (TimeOfDay{6, 45, 0}));

  EXPECT_FALSE(to_model(MedicationProfileRow{.active = 0}, m_clock).active);
  EXPECT_TRUE(to_model(DoseLogRow{.skipped = 5}, m_clock).skipped);
  // A source row with nothing set reads as disabled, so a row built by hand must set the column to
  // get an enabled source.
  EXPECT_FALSE(to_model(CalendarSourceRow{}, m_clock).enabled);
  EXPECT_TRUE(to_model(ExternalEventRow{.all_day = 1}, m_clock).all_day);

  EXPECT_EQ(
      to_model(ThoughtTrapEntryRow{.focus_session_id = "session-1"}, m_clock).focus_session_id,
      std::nullopt);
  // A symptom must name its mood entry, so an unreadable id becomes nil, whereas the optional
  // session link above is emptied. Code that follows the link has to expect the nil id.
  EXPECT_EQ(to_model(SymptomEntryRow{.mood_entry_id = "m"}, m_clock).mood_entry_id, Uuid::nil());
}

}  // namespace
}  // namespace lumenwick::database
