// Temporary: the payloads as they were written by hand, against the field-list writer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/database/payloads.hpp"
#include "core/models/enums.hpp"
#include "core/util/json_write.hpp"
#include "core/util/time_text.hpp"
#include "core/util/uuid.hpp"
#include "tests/support/fake_clock.hpp"

namespace lumenwick::database::before {
namespace {
using nlohmann::json;

// Overload resolution on a field's type picks its JSON form, so the builders below call value_of
// for a field that may be absent or needs a text form and assign the plain ones directly.
json value_of(const util::Uuid& id) { return util::to_string(id); }
// PlusZero ends the text in +00:00 instead of Z, for example 2025-03-12T14:05:00.120+00:00.
json value_of(util::Instant instant) {
  return util::format_instant(instant, util::Suffix::PlusZero);
}
json value_of(const util::Date& date) { return util::format_date(date); }
json value_of(const std::string& text) { return text; }
// This overload takes 32 bits. The 64-bit counters, such as total_focus_minutes, are assigned
// straight in their builders, because passing them through here would silently narrow them.
json value_of(std::int32_t number) { return number; }
// The constraint limits the template to enumerations that models describes, so it does not compete
// with the integer overload. The payload carries the enumerator's name, not its number.
template <models::Enumeration E>
json value_of(E value) {
  return std::string(models::name(value));
}

json value_of(const std::vector<std::string>& list) {
  // Starting from an explicit array matters for an empty list: a default json is null, and with no
  // push_back to turn it into an array, the payload would hold null instead of [].
  json array = json::array();
  for (const std::string& text : list) array.push_back(text);
  return array;
}

// Must stay below the other overloads. The inner call is resolved from the declarations visible
// here, since argument-dependent lookup on std::string, int32_t or a util type does not search
// this namespace. An overload added further down would not be found for its optional form.
template <typename T>
json value_of(const std::optional<T>& value) {
  return value ? value_of(*value) : json(nullptr);
}

// Sleep times are kept to the minute.
json hm_or_null(const std::optional<util::TimeOfDay>& time) {
  // Both arms are wrapped in json because the conditional operator needs one common type. A time
  // of 22:30:45 comes out as "22:30".
  return time ? json(util::format_hm(*time)) : json(nullptr);
}

// Takes the reading at the moment of the call, so updated_at tells when the payload was built, not
// when the record was changed.
json now_of(const util::Clock& clock) { return value_of(clock.now()); }

}  // namespace

json task_to_sync_json(const models::Task& task, const util::Clock& clock) {
  // nlohmann::json keeps object keys in a sorted map, so the order of the assignments below has no
  // effect on the written text. A missing or misspelled key does.
  json out = json::object();
  out["id"] = value_of(task.id);
  out["title"] = task.title;
  out["description"] = value_of(task.description);
  out["status"] = value_of(task.status);
  out["estimated_minutes"] = value_of(task.estimated_minutes);
  out["actual_minutes"] = value_of(task.actual_minutes);
  out["scheduled_start"] = value_of(task.scheduled_start);
  out["due_date"] = value_of(task.due_date);
  out["parent_id"] = value_of(task.parent_id);
  out["position"] = task.position;
  out["tags"] = value_of(task.tags);
  out["category"] = value_of(task.category);
  out["created_at"] = value_of(task.created_at);
  out["completed_at"] = value_of(task.completed_at);
  // Comes from the clock and not from the task, so two payloads of one unchanged task differ here
  // if the clock moved between them.
  out["updated_at"] = now_of(clock);
  return out;
}

json focus_session_to_sync_json(const models::FocusSession& session, const util::Clock& clock) {
  // Built before the object and moved into it further down. A session without pauses therefore
  // still sends an empty array and not null.
  json intervals = json::array();
  for (const models::PauseInterval& interval : session.pause_intervals)
    intervals.push_back(models::pause_interval_to_value(interval));

  json out = json::object();
  out["id"] = value_of(session.id);
  out["task_id"] = value_of(session.task_id);
  out["started_at"] = value_of(session.started_at);
  out["ended_at"] = value_of(session.ended_at);
  // Assigned without value_of, as the value may need all 64 bits.
  out["paused_duration_seconds"] = session.paused_duration_seconds;
  out["points_earned"] = session.points_earned;
  out["target_duration_minutes"] = session.target_duration_minutes;
  out["elapsed_offset_seconds"] = session.elapsed_offset_seconds;
  out["is_paused"] = session.is_paused;
  out["paused_at"] = value_of(session.paused_at);
  out["pause_intervals"] = std::move(intervals);
  out["device_id"] = value_of(session.device_id);
  out["device_name"] = value_of(session.device_name);
  // auto_paused_at, auto_pause_reason and task_title have no line in this builder: they are
  // members of the session that stay out of its payload.
  out["updated_at"] = now_of(clock);
  return out;
}

json user_stats_to_sync_json(const models::UserStats& stats, const util::Clock& clock) {
  json out = json::object();
  // A fixed id, since the stats model brings none of its own to send.
  out["id"] = "user_stats";
  out["total_focus_minutes"] = stats.total_focus_minutes;
  out["tasks_completed"] = stats.tasks_completed;
  out["current_streak_days"] = stats.current_streak_days;
  out["longest_streak_days"] = stats.longest_streak_days;
  out["points"] = stats.points;
  out["last_active_date"] = value_of(stats.last_active_date);
  out["level"] = stats.level;
  out["total_xp"] = stats.total_xp;
  out["adjust_gen"] = stats.adjust_gen;
  out["updated_at"] = now_of(clock);
  return out;
}

json settings_to_sync_json(const models::Settings& settings, const util::Clock& clock) {
  json out = settings.to_value();
  out["id"] = "user_settings";
  out["updated_at"] = now_of(clock);
  return out;
}

json dose_log_to_sync_json(const models::DoseLog& dose, const util::Clock& clock) {
  json out = json::object();
  out["id"] = value_of(dose.id);
  out["medication_id"] = value_of(dose.medication_id);
  out["scheduled_time"] = value_of(dose.scheduled_time);
  out["actual_time"] = value_of(dose.actual_time);
  out["effectiveness"] = value_of(dose.effectiveness);
  out["side_effects"] = value_of(dose.side_effects);
  out["notes"] = value_of(dose.notes);
  out["skipped"] = dose.skipped;
  out["created_at"] = value_of(dose.created_at);
  out["updated_at"] = now_of(clock);
  return out;
}

json mood_entry_to_sync_json(const models::MoodEntry& entry, const util::Clock& clock) {
  json out = json::object();
  out["id"] = value_of(entry.id);
  out["recorded_at"] = value_of(entry.recorded_at);
  out["entry_type"] = value_of(entry.entry_type);
  out["mood_score"] = value_of(entry.mood_score);
  out["energy_score"] = value_of(entry.energy_score);
  out["notes"] = value_of(entry.notes);
  out["created_at"] = value_of(entry.created_at);
  out["updated_at"] = now_of(clock);
  return out;
}

json sleep_log_to_sync_json(const models::SleepLog& sleep, const util::Clock& clock) {
  json out = json::object();
  out["id"] = value_of(sleep.id);
  out["date"] = value_of(sleep.date);
  out["bed_time"] = hm_or_null(sleep.bed_time);
  out["wake_time"] = hm_or_null(sleep.wake_time);
  out["quality_score"] = value_of(sleep.quality_score);
  out["interruptions"] = sleep.interruptions;
  out["notes"] = value_of(sleep.notes);
  out["created_at"] = value_of(sleep.created_at);
  out["updated_at"] = now_of(clock);
  return out;
}

json symptom_entry_to_sync_json(const models::SymptomEntry& symptom, const util::Clock& clock) {
  json out = json::object();
  out["id"] = value_of(symptom.id);
  out["mood_entry_id"] = value_of(symptom.mood_entry_id);
  out["symptom_type"] = value_of(symptom.symptom_type);
  out["severity"] = symptom.severity;
  out["created_at"] = value_of(symptom.created_at);
  out["updated_at"] = now_of(clock);
  return out;
}

// The clock goes unused, but the parameter stays so that EXPECT_SAME can call this builder in the
// same form as the others.
json medication_profile_to_sync_json(const models::MedicationProfile& profile,
                                     const util::Clock& /*clock*/) {
  json out = json::object();
  out["id"] = value_of(profile.id);
  out["name"] = profile.name;
  out["dosage"] = value_of(profile.dosage);
  out["medication_type"] = value_of(profile.medication_type);
  out["onset_minutes"] = profile.onset_minutes;
  out["peak_start_minutes"] = profile.peak_start_minutes;
  out["peak_end_minutes"] = profile.peak_end_minutes;
  out["duration_minutes"] = profile.duration_minutes;
  out["scheduled_times"] = value_of(profile.scheduled_times);
  out["color"] = profile.color;
  out["active"] = profile.active;
  out["notes"] = value_of(profile.notes);
  out["created_at"] = value_of(profile.created_at);
  // Here the time is the profile's own stored value, unlike the builders that call now_of.
  out["updated_at"] = value_of(profile.updated_at);
  return out;
}

// This payload has no updated_at at all, so the clock is unused and serves the common call form.
json thought_trap_entry_to_sync_json(const models::ThoughtTrapEntry& entry,
                                     const util::Clock& /*clock*/) {
  json out = json::object();
  out["id"] = value_of(entry.id);
  out["content"] = entry.content;
  out["category"] = value_of(entry.category);
  out["mood_score"] = value_of(entry.mood_score);
  out["tags"] = value_of(entry.tags);
  out["focus_session_id"] = value_of(entry.focus_session_id);
  out["prompt_used"] = value_of(entry.prompt_used);
  out["created_at"] = value_of(entry.created_at);
  return out;
}

json recurrence_rule_to_sync_json(const models::RecurrenceRule& rule, const util::Clock&) {
  json out = json::object();
  out["id"] = value_of(rule.id);
  out["task_template_id"] = value_of(rule.task_template_id);
  out["frequency"] = value_of(rule.frequency);
  out["interval"] = rule.interval;
  // to_json yields JSON text, and wrapping it in json makes it a string value. The payload thus
  // holds a string with escaped quotes, not a nested object. The same goes for monthly_type below.
  out["weekdays"] = rule.weekdays ? json(rule.weekdays->to_json()) : json(nullptr);
  out["monthly_type"] = rule.monthly_type ? json(rule.monthly_type->to_json()) : json(nullptr);
  out["start_date"] = value_of(rule.start_date);
  out["end_date"] = value_of(rule.end_date);
  out["end_after_count"] = value_of(rule.end_after_count);
  // The stored form has whole seconds.
  if (rule.time_of_day) {
    util::TimeOfDay time = *rule.time_of_day;
    // Works on a copy, so the rule itself keeps its fraction. The fraction is cut, not rounded:
    // 01:07:13.999999999 is written as 01:07:13.
    time.nanosecond = 0;
    out["time_of_day"] = util::format_time(time);
  } else {
    // Writes the key even without a time, so the payload has the same set of keys for each rule.
    out["time_of_day"] = nullptr;
  }
  out["duration_minutes"] = value_of(rule.duration_minutes);
  out["created_at"] = value_of(rule.created_at);
  out["is_active"] = rule.is_active;
  return out;
}

}  // namespace lumenwick::database::before

namespace lumenwick::database {
namespace {

using namespace std::chrono;
using util::Instant;

// Counts nanoseconds from the Unix epoch; negative values lie before 1970.
Instant at(std::int64_t ns) { return Instant{nanoseconds(ns)}; }

// The instants cover the fraction forms: none, milliseconds, one microsecond and one nanosecond,
// set on 2025-03-12T14:05:00. The last one is a day and a nanosecond before the epoch,
// 1969-12-30T23:59:59.999999999, where rounding toward zero instead of down would give the wrong
// second.
const std::vector<Instant> kInstants{at(0),
                                     at(1'741'788'300'000'000'000),
                                     at(1'741'788'300'123'000'000),
                                     at(1'741'788'300'000'001'000),
                                     at(1'741'788'300'000'000'001),
                                     at(-86'400'000'000'001)};
// The texts cover multi-byte UTF-8, characters that JSON must escape, a byte that is not valid
// UTF-8, and control characters. The NUL is appended as a std::string because a plain literal
// would end at it when converted.
const std::vector<std::string> kTexts{"",
                                      "plain",
                                      "caf\u00e9 \u65e5\u672c \U0001F600",
                                      "quote \" back \\ nl \n tab \t nul " + std::string(1, '\0'),
                                      "bad \xff byte",
                                      "\x7f\x01"};
// The third list is unsorted and holds a duplicate, so a writer that sorted or merged entries
// would show up.
const std::vector<std::vector<std::string>> kLists{
    {}, {"a"}, {"b", "a", "b"}, {"\u00e9", "\xfe", ""}};
// The limits of the type are included because the builders copy numbers without any range check.
const std::vector<std::int32_t> kInts{0,
                                      1,
                                      -1,
                                      59,
                                      std::numeric_limits<std::int32_t>::min(),
                                      std::numeric_limits<std::int32_t>::max()};
// The extremes cannot pass through a 32-bit integer unchanged, and the largest cannot pass through
// a double, so a detour in either writer changes the text.
const std::vector<std::int64_t> kWide{0, -7, std::numeric_limits<std::int64_t>::min(),
                                      std::numeric_limits<std::int64_t>::max()};

// Odd variants get a fixed id parsed from upper-case text, even ones a random id. The random ids
// differ from run to run, which is harmless to the comparison because both writers receive the
// same object. Calling it with i and i + 1 gives one id of each kind.
util::Uuid id_of(std::size_t i) {
  return i % 2 ? *util::parse_uuid("AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE") : util::uuid_v4();
}
// Wraps the index, so any i works as long as the list is not empty: entry 7 of the six texts is 7
// % 6 = 1, "plain". The result refers into the list, which must outlive it; the lists here live as
// long as the program.
template <typename T>
const T& pick(const std::vector<T>& list, std::size_t i) {
  return list[i % list.size()];
}
// Gives no value for each third index. With a six-entry list, i = 4 yields entry 4 and i = 3
// yields nullopt, so entries 0 and 3 reach the payloads through pick. Callers shift i by one or
// two so that the optional fields of a model are not all absent in the same variant.
template <typename T>
std::optional<T> maybe(const std::vector<T>& list, std::size_t i) {
  if (i % 3 == 0) return std::nullopt;
  return pick(list, i);
}
// Days stop at 28, so the date is valid in any month, February included. For i = 39 the result is
// 2633-04-12.
util::Date date_of(std::size_t i) {
  return util::Date{year{static_cast<int>(1970 + i * 17)}, month{static_cast<unsigned>(1 + i % 12)},
                    day{static_cast<unsigned>(1 + i % 28)}};
}
// Odd inputs get the largest possible fraction, to show whether a writer rounds up, and even ones
// a few microseconds. For i = 10 the time is 10:10:10 with 10000 nanoseconds.
util::TimeOfDay time_of(std::size_t i) {
  const int n = static_cast<int>(i);
  return util::TimeOfDay{n % 24, n * 7 % 60, n * 13 % 60, n % 2 ? 999'999'999 : n * 1000};
}
// Relies on the enumerators running from zero without gaps, one for each entry in names. An
// enumeration numbered otherwise would produce values without a name here.
template <typename E>
E enum_of(std::size_t i) {
  return static_cast<E>(i % models::EnumInfo<E>::names.size());
}

// Enough to run through the 28 days of date_of, the 24 hours of time_of and each combination of
// the six-entry and four-entry lists, which repeat together after 12.
constexpr std::size_t kVariants = 40;

// The unqualified name is the function under test and before:: the hand-written one; a macro is
// needed to paste one name into both places. It uses the caller's clock and i, so both must be in
// scope under these names. Comparing written text and not json values makes number forms count as
// well.
#define EXPECT_SAME(fn, value)                                                              \
  EXPECT_EQ(util::write_json(fn(value, clock)), util::write_json(before::fn(value, clock))) \
      << "variant " << i

TEST(PayloadsEquivalence, FieldListWriterMatchesTheHandWrittenPayloads) {
  // The clock is not advanced during the test, so both writers read the same updated_at,
  // 2025-03-12T14:05:00.120+00:00.
  test::FakeClock clock(at(1'741'788'300'120'000'000));
  for (std::size_t i = 0; i < kVariants; ++i) {
    models::Task task;
    task.id = id_of(i);
    task.title = pick(kTexts, i);
    // The shift by one keeps the description out of step with the title: at i = 2 the title is the
    // multi-byte text while the description is absent.
    task.description = maybe(kTexts, i + 1);
    task.status = enum_of<models::TaskStatus>(i);
    task.estimated_minutes = maybe(kInts, i);
    // With the shift by two, actual_minutes is -1 at i = 0, where estimated_minutes is absent.
    task.actual_minutes = maybe(kInts, i + 2);
    task.scheduled_start = maybe(kInstants, i);
    if (i % 3) task.due_date = date_of(i);
    if (i % 4) task.parent_id = id_of(i + 1);
    task.position = pick(kInts, i);
    task.tags = pick(kLists, i);
    if (i % 3) task.category = enum_of<models::TaskCategory>(i);
    task.created_at = pick(kInstants, i);
    task.completed_at = maybe(kInstants, i + 1);
    EXPECT_SAME(task_to_sync_json, task);

    models::FocusSession session;
    session.id = id_of(i);
    if (i % 2) session.task_id = id_of(i + 1);
    session.started_at = pick(kInstants, i);
    session.ended_at = maybe(kInstants, i + 1);
    session.paused_duration_seconds = pick(kWide, i);
    session.points_earned = pick(kInts, i);
    session.is_paused = i % 2 == 0;
    session.paused_at = maybe(kInstants, i + 2);
    session.target_duration_minutes = pick(kInts, i + 1);
    session.elapsed_offset_seconds = pick(kWide, i + 1);
    // This field, the reason below and task_title are not part of the payload. They are filled so
    // that a writer that let one of them out would produce a different text.
    session.auto_paused_at = maybe(kInstants, i);
    if (i % 3) session.auto_pause_reason = enum_of<models::AutoPauseReason>(i);
    session.device_id = maybe(kTexts, i);
    session.device_name = maybe(kTexts, i + 1);
    // Gives zero, one or two intervals. At i = 2 the first has both start and end and the second,
    // at index 3, has a start but no end.
    for (std::size_t k = 0; k < i % 3; ++k)
      session.pause_intervals.push_back({pick(kTexts, i + k), maybe(kTexts, i + k)});
    session.task_title = maybe(kTexts, i);
    EXPECT_SAME(focus_session_to_sync_json, session);

    // Braces reject narrowing, so the kWide values compile only into 64-bit members. The date is
    // wrapped in std::optional because a bare date and nullopt have no common type.
    models::UserStats stats{.total_focus_minutes = pick(kWide, i),
                            .tasks_completed = pick(kWide, i + 1),
                            .current_streak_days = pick(kInts, i),
                            .longest_streak_days = pick(kInts, i + 1),
                            .points = pick(kWide, i + 2),
                            .last_active_date = i % 2 ? std::optional(date_of(i)) : std::nullopt,
                            .level = pick(kInts, i + 2),
                            .total_xp = pick(kWide, i + 3),
                            .adjust_gen = pick(kWide, i)};
    EXPECT_SAME(user_stats_to_sync_json, stats);

    models::DoseLog dose;
    dose.id = id_of(i);
    dose.medication_id = id_of(i + 1);
    dose.scheduled_time = maybe(kInstants, i);
    dose.actual_time = pick(kInstants, i + 1);
    dose.effectiveness = maybe(kInts, i);
    dose.side_effects = maybe(kTexts, i);
    dose.notes = maybe(kTexts, i + 1);
    dose.skipped = i % 2 == 1;
    dose.created_at = pick(kInstants, i);
    EXPECT_SAME(dose_log_to_sync_json, dose);

    models::MoodEntry mood;
    mood.id = id_of(i);
    mood.recorded_at = pick(kInstants, i);
    mood.entry_type = enum_of<models::MoodEntryType>(i);
    mood.mood_score = maybe(kInts, i);
    mood.energy_score = maybe(kInts, i + 1);
    mood.notes = maybe(kTexts, i);
    mood.created_at = pick(kInstants, i + 1);
    EXPECT_SAME(mood_entry_to_sync_json, mood);

    models::SleepLog sleep;
    sleep.id = id_of(i);
    sleep.date = date_of(i);
    // Together with the next line this covers the four cases: neither time at i = 0, both at 1,
    // bed_time alone at 2 and wake_time alone at 3.
    if (i % 3) sleep.bed_time = time_of(i);
    if (i % 2) sleep.wake_time = time_of(i + 5);
    sleep.quality_score = maybe(kInts, i);
    sleep.interruptions = pick(kInts, i);
    sleep.notes = maybe(kTexts, i);
    sleep.created_at = pick(kInstants, i);
    EXPECT_SAME(sleep_log_to_sync_json, sleep);

    models::SymptomEntry symptom;
    symptom.id = id_of(i);
    symptom.mood_entry_id = id_of(i + 1);
    symptom.symptom_type = enum_of<models::SymptomType>(i);
    symptom.severity = pick(kInts, i);
    symptom.created_at = pick(kInstants, i);
    EXPECT_SAME(symptom_entry_to_sync_json, symptom);

    models::MedicationProfile profile;
    profile.id = id_of(i);
    profile.name = pick(kTexts, i);
    profile.dosage = maybe(kTexts, i);
    profile.medication_type = enum_of<models::MedicationType>(i);
    profile.onset_minutes = pick(kInts, i);
    profile.peak_start_minutes = pick(kInts, i + 1);
    profile.peak_end_minutes = pick(kInts, i + 2);
    profile.duration_minutes = pick(kInts, i + 3);
    profile.scheduled_times = pick(kLists, i);
    profile.color = pick(kTexts, i + 1);
    profile.active = i % 2 == 0;
    profile.notes = maybe(kTexts, i + 2);
    profile.created_at = pick(kInstants, i);
    // None of kInstants equals the clock's time, so a writer that took updated_at from the clock
    // would be caught here.
    profile.updated_at = pick(kInstants, i + 1);
    EXPECT_SAME(medication_profile_to_sync_json, profile);

    models::ThoughtTrapEntry thought;
    thought.id = id_of(i);
    thought.content = pick(kTexts, i);
    thought.category = enum_of<models::ThoughtTrapCategory>(i);
    thought.mood_score = maybe(kInts, i);
    thought.tags = pick(kLists, i + 1);
    if (i % 2) thought.focus_session_id = id_of(i);
    thought.prompt_used = maybe(kTexts, i);
    thought.created_at = pick(kInstants, i);
    EXPECT_SAME(thought_trap_entry_to_sync_json, thought);

    models::RecurrenceRule rule;
    rule.id = id_of(i);
    rule.task_template_id = id_of(i + 1);
    rule.frequency = enum_of<models::RecurrenceFrequency>(i);
    rule.interval = pick(kInts, i);
    // At i = 1 the set is present with both named days false, which must still be written as text
    // and not as null. At i = 10 both are true.
    if (i % 3) rule.weekdays = models::WeekdaySet{.monday = i % 2 == 0, .sunday = i % 5 == 0};
    // Remainders 1 and 2 choose the two monthly forms, and 0 and 3 leave the field absent. The day
    // is not limited to 31: i = 37 is written as it stands.
    if (i % 4 == 1)
      rule.monthly_type = models::MonthlyType{models::MonthlyType::DayOfMonth{static_cast<int>(i)}};
    // Puts a difficult text inside the nested JSON text: at i = 10 the week is 4 and the weekday
    // is the text with the ill-formed byte.
    if (i % 4 == 2)
      rule.monthly_type = models::MonthlyType{
          models::MonthlyType::WeekdayOfMonth{static_cast<int>(i % 6), pick(kTexts, i)}};
    rule.start_date = date_of(i);
    if (i % 2) rule.end_date = date_of(i + 1);
    rule.end_after_count = maybe(kInts, i);
    if (i % 3) rule.time_of_day = time_of(i);
    rule.duration_minutes = maybe(kInts, i + 1);
    rule.created_at = pick(kInstants, i);
    rule.is_active = i % 2 == 0;
    EXPECT_SAME(recurrence_rule_to_sync_json, rule);
  }
}

}  // namespace
}  // namespace lumenwick::database
