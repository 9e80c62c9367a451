// Arguments as commands read them, by the shell's reader through the record codecs, and
// answers as the codecs write them.
#include "desktop/commands/codec.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/models/focus_session.hpp"
#include "core/models/requests.hpp"
#include "core/models/settings.hpp"
#include "core/models/task.hpp"
#include "shell/ipc/args.hpp"
#include "shell/ipc/message.hpp"

namespace lumenwick::desktop::commands {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using namespace models;
using shell::ipc::ArgReader;
using shell::ipc::ArgTexts;
using shell::ipc::Body;
using shell::ipc::Codec;

// Reads one parameter as a command's Arg or OptArg does and shows the outcome: "ok", "none"
// (optional, no value), "some" or the whole error text.
using Reader = std::function<std::string(const Body&)>;

// Turns a typed read into a plain function from body to text, so that readers for unrelated types
// fit in one table column. T only picks the codec and the converted value is dropped; what is left
// is whether the read succeeded and, if not, its exact message. The converted values are checked
// in ConvertedValues.
template <typename T>
Reader required(std::string command, std::string key) {
  // Captures by copy, because command and key are parameters that end with this call while the
  // returned closure is kept and run later from the table.
  return [=](const Body& body) {
    // A new ArgReader is built on each call, so one closure can serve many rows and no state
    // passes from one body to the next.
    auto value = ArgReader(command, body, ArgTexts::Command).required<Codec<T>>(key);
    return value ? std::string("ok") : value.error().message;
  };
}

// Optional counterpart of required(). It has three outcomes instead of two, because a read can
// succeed without yielding a value: {"filter":null} gives "none", {"filter":{}} gives "some", and
// {"filter":true} gives the error text.
template <typename T>
Reader optional(std::string command, std::string key) {
  return [=](const Body& body) {
    auto value = ArgReader(command, body, ArgTexts::Command).optional<Codec<T>>(key);
    // The outer result has to be tested first. Only a successful read holds the inner optional
    // that the next line looks into.
    if (!value) return value.error().message;
    return std::string(value->has_value() ? "some" : "none");
  };
}

// One row of the table. Rows are written as brace lists without member names, so the order of the
// members here must match the order of the values in each row.
struct ArgCase {
  std::string name;
  Reader read;
  std::optional<std::string> body;  // the JSON arguments; none for a bytes call
  // Compared as a whole with what read returns, so a change to any word, backtick or number in an
  // error message fails the row.
  std::string expected;
};

// Builds the two kinds of call body. An absent text becomes an empty byte payload, which is not
// the same as the text "{}": the first gives the "used a bytes payload" error, the second is a
// JSON body in which the key is merely missing.
Body body_of(const std::optional<std::string>& body) {
  // Malformed JSON makes parse throw before any reader runs, so a typo in a row shows up as an
  // exception in the test and not as a reader's error text.
  if (body) return Body(nlohmann::json::parse(*body));
  return Body(std::vector<std::uint8_t>{});
}

// A required argument of a call with `body`, as a command reads it.
template <typename T>
util::Result<T> read_required(const std::string& body, std::string_view key) {
  // The string converts to a filled optional, so body_of takes its JSON branch here; bytes
  // payloads are covered by the table alone.
  const Body call = body_of(body);
  // The command name serves only error texts here. The callers compare converted values, so a
  // placeholder is enough.
  return ArgReader("c", call, ArgTexts::Command).required<Codec<T>>(key);
}

// Keeps the two layers of the answer apart for the caller: the Result says whether the read
// worked, the optional inside it whether there was a value.
template <typename T>
util::Result<std::optional<T>> read_optional(const std::string& body, std::string_view key) {
  const Body call = body_of(body);
  return ArgReader("c", call, ArgTexts::Command).optional<Codec<T>>(key);
}

// Pins the error texts word for word. Each failing row expects the prefix "invalid args `key` for
// command `name`: " followed by the cause, so the command and key given to a reader below must
// agree with the text its rows expect.
TEST(ArgsRead, ArgumentErrorTable) {
  // Used for the widest set of rows. A missing key and a null value fail differently: the first is
  // reported as a missing required key, while null reaches the record codec and is refused as a
  // type. Fields that are present are decoded before absent ones are reported, so a bad dueDate
  // wins over a missing title. A record may also come as an array: eight elements pass, one is too
  // short and nine are too many.
  const Reader create_task = required<CreateTaskRequest>("create_task", "request");
  // Here null is accepted for scheduledStart but not for clearScheduledStart, which must be a
  // boolean if it is present. In array form ten elements pass and nine fail, although the message
  // speaks of 13, so the last three may be left out.
  const Reader update_task = required<UpdateTaskRequest>("update_task", "request");
  // The row with the array ["M",null] expects "invalid length 9", so the number in that message is
  // not the count of elements sent. A null onsetMinutes is refused here, unlike in the update
  // request below.
  const Reader create_profile =
      required<CreateMedicationProfileRequest>("create_medication_profile", "request");
  // Every field may be left out, and a null onsetMinutes passes. Keep this apart from
  // create_profile, where the same null is an error.
  const Reader update_profile =
      required<UpdateMedicationProfileRequest>("update_medication_profile", "request");
  // The one request record read as optional. A missing key and a null both count as no filter, and
  // an empty object counts as a filter. A bytes payload is still an error, even though the key is
  // optional.
  const Reader get_tasks = optional<TaskFilter>("get_tasks", "filter");
  // With both frequency and startDate missing, only frequency is named: a read stops at one error
  // and does not collect them.
  const Reader recurring = required<CreateRecurringTaskRequest>("create_recurring_task", "request");
  // Covers records nested in a request. Their errors carry no path: a symptom without severity is
  // reported against `request`, with only the field's own name.
  const Reader mood = required<CreateMoodEntryRequest>("create_mood_entry", "request");
  // Six of the seven elements are enough in array form, five are not. The length in a UUID error
  // is that of the text, so "pill-1" gives 6.
  const Reader log_dose = required<LogDoseRequest>("log_dose", "request");
  // Its focusSessionId is read as plain text, so "not-a-uuid" passes, whereas medicationId in a
  // dose must parse as a UUID.
  const Reader thought =
      required<CreateThoughtTrapEntryRequest>("create_thought_trap_entry", "request");
  // The argument is itself a list, so the codec of a vector is tested at the top level; its
  // elements may mix objects and arrays.
  const Reader intervals =
      required<std::vector<PauseInterval>>("save_pause_intervals", "intervals");
  // An empty object is not filled up with defaults: the row expects an error for the missing
  // theme.
  const Reader settings = required<Settings>("update_settings", "settings");

  // Rows are independent and may be reordered or added freely. Near neighbours show where one
  // message gives way to another. For dates, "2024-05" ends too early, "2024-05-01T10" has
  // trailing input, and "2024-02-30" is well formed but out of range, as that February has 29
  // days. For numbers, 2.5 is the wrong type for i32, while 3000000000 is an integer above its
  // maximum of 2147483647 and so an invalid value; -3000000000 passes as i64.
  const std::vector<ArgCase> cases = {
      // Finding the value.
      {"missing key", create_task, "{}",
       "invalid args `request` for command `create_task`: command create_task missing required "
       "key request"},
      {"body that is no object", create_task, R"([{"title":"t"}])",
       "invalid args `request` for command `create_task`: command create_task missing required "
       "key request"},
      {"null request", create_task, R"({"request":null})",
       "invalid args `request` for command `create_task`: invalid type: null, expected struct "
       "CreateTaskRequest"},
      {"string request", create_task, R"({"request":"t"})",
       "invalid args `request` for command `create_task`: invalid type: string \"t\", expected "
       "struct CreateTaskRequest"},
      {"bytes", create_task, std::nullopt,
       "invalid args `request` for command `create_task`: command create_task expected a value "
       "for key request but the IPC call used a bytes payload"},
      {"bytes for an optional key", get_tasks, std::nullopt,
       "invalid args `filter` for command `get_tasks`: command get_tasks expected a value for "
       "key filter but the IPC call used a bytes payload"},
      // Fields of a create_task request.
      {"no title", create_task, R"({"request":{}})",
       "invalid args `request` for command `create_task`: missing field `title`"},
      {"null title", create_task, R"({"request":{"title":null}})",
       "invalid args `request` for command `create_task`: invalid type: null, expected a string"},
      {"snake_case and unknown keys", create_task,
       R"({"request":{"title":"t","parent_id":5,"extra":{"x":null}},"unused":1})", "ok"},
      {"category sorts before tags", create_task,
       R"({"request":{"title":"t","category":5,"tags":5}})",
       "invalid args `request` for command `create_task`: invalid type: integer `5`, expected "
       "string or map"},
      {"bad date beats missing title", create_task, R"({"request":{"dueDate":"2024-13-01"}})",
       "invalid args `request` for command `create_task`: input is out of range"},
      {"date cut short", create_task, R"({"request":{"title":"t","dueDate":"2024-05"}})",
       "invalid args `request` for command `create_task`: premature end of input"},
      {"date with a time", create_task, R"({"request":{"title":"t","dueDate":"2024-05-01T10"}})",
       "invalid args `request` for command `create_task`: trailing input"},
      {"date of letters", create_task, R"({"request":{"title":"t","dueDate":"abc"}})",
       "invalid args `request` for command `create_task`: input contains invalid characters"},
      {"instant cut short", create_task,
       R"({"request":{"title":"t","scheduledStart":"2024-05-01T10"}})",
       "invalid args `request` for command `create_task`: premature end of input"},
      {"instant of another kind", create_task, R"({"request":{"title":"t","scheduledStart":1}})",
       "invalid args `request` for command `create_task`: invalid type: integer `1`, expected an "
       "RFC 3339 formatted date and time string"},
      {"fractional minutes", create_task, R"({"request":{"title":"t","estimatedMinutes":2.5}})",
       "invalid args `request` for command `create_task`: invalid type: floating point `2.5`, "
       "expected i32"},
      {"minutes out of range", create_task,
       R"({"request":{"title":"t","estimatedMinutes":3000000000}})",
       "invalid args `request` for command `create_task`: invalid value: integer `3000000000`, "
       "expected i32"},
      {"parent of another kind", create_task, R"({"request":{"title":"t","parentId":7}})",
       "invalid args `request` for command `create_task`: invalid type: integer `7`, expected a "
       "UUID string"},
      {"array of one", create_task, R"({"request":["t"]})",
       "invalid args `request` for command `create_task`: invalid length 1, expected struct "
       "CreateTaskRequest with 8 elements"},
      {"array of nine", create_task, R"({"request":["t",null,null,null,null,null,null,null,null]})",
       "invalid args `request` for command `create_task`: invalid length 9, expected fewer "
       "elements in array"},
      {"array of eight", create_task, R"({"request":["t",null,null,null,null,null,null,null]})",
       "ok"},
      // update_task.
      {"status in capitals", update_task, R"({"request":{"status":"Done"}})",
       "invalid args `request` for command `update_task`: unknown variant `Done`, expected one of "
       "`inbox`, `scheduled`, `in_progress`, `done`, `archived`"},
      {"empty update", update_task, R"({"request":{}})", "ok"},
      {"null start", update_task, R"({"request":{"scheduledStart":null}})", "ok"},
      {"null clear flag", update_task, R"({"request":{"clearScheduledStart":null}})",
       "invalid args `request` for command `update_task`: invalid type: null, expected a "
       "boolean"},
      {"update array without the flag", update_task,
       R"({"request":[null,null,null,null,null,null,null,null,null,null]})", "ok"},
      {"update array of nine", update_task,
       R"({"request":[null,null,null,null,null,null,null,null,null]})",
       "invalid args `request` for command `update_task`: invalid length 9, expected struct "
       "UpdateTaskRequest with 13 elements"},
      {"task id", required<Uuid>("update_task", "id"),
       R"({"id":"11111111-2222-3333-4444-555555555555"})", "ok"},
      {"task id that is no UUID", required<Uuid>("update_task", "id"), R"({"id":"abc"})",
       "invalid args `id` for command `update_task`: UUID parsing failed: invalid length 3"},
      // Medication profiles.
      {"profile of a name", create_profile, R"({"request":{"name":"M"}})", "ok"},
      {"null onset", create_profile, R"({"request":{"name":"M","onsetMinutes":null}})",
       "invalid args `request` for command `create_medication_profile`: invalid type: null, "
       "expected i32"},
      {"null colour", create_profile, R"({"request":{"name":"M","color":null}})",
       "invalid args `request` for command `create_medication_profile`: invalid type: null, "
       "expected a string"},
      {"profile array of a name and null", create_profile, R"({"request":["M",null]})",
       "invalid args `request` for command `create_medication_profile`: invalid length 9, "
       "expected struct CreateMedicationProfileRequest with 10 elements"},
      {"empty profile update", update_profile, R"({"request":{}})", "ok"},
      {"profile update with null onset", update_profile, R"({"request":{"onsetMinutes":null}})",
       "ok"},
      {"profile id is text", required<std::string>("update_medication_profile", "id"),
       R"({"id":"not-a-uuid"})", "ok"},
      // get_tasks.
      {"no filter", get_tasks, "{}", "none"},
      {"null filter", get_tasks, R"({"filter":null})", "none"},
      {"empty filter", get_tasks, R"({"filter":{}})", "some"},
      {"filter of another kind", get_tasks, R"({"filter":true})",
       "invalid args `filter` for command `get_tasks`: invalid type: boolean `true`, expected "
       "struct TaskFilter"},
      {"filter date of another form", get_tasks, R"({"filter":{"scheduledDate":"01.05.2024"}})",
       "invalid args `filter` for command `get_tasks`: input contains invalid characters"},
      // Recurring tasks.
      {"recurring without frequency and start", recurring, R"({"request":{"title":"t"}})",
       "invalid args `request` for command `create_recurring_task`: missing field `frequency`"},
      {"recurring frequency unknown", recurring,
       R"({"request":{"title":"t","frequency":"yearly","startDate":"2024-05-01"}})",
       "invalid args `request` for command `create_recurring_task`: unknown variant `yearly`, "
       "expected one of `daily`, `weekly`, `monthly`, `custom`"},
      {"recurring weekdays of another kind", recurring,
       R"({"request":{"title":"t","frequency":"weekly","startDate":"2024-05-01","weekdays":1}})",
       "invalid args `request` for command `create_recurring_task`: invalid type: integer `1`, "
       "expected struct WeekdaySet"},
      {"recurring time of another form", recurring,
       R"({"request":{"title":"t","frequency":"daily","startDate":"2024-05-01",)"
       R"("timeOfDay":"9"}})",
       "invalid args `request` for command `create_recurring_task`: premature end of input"},
      // Mood entries and their nested records.
      {"symptom without severity", mood,
       R"({"request":{"entryType":"morning","symptoms":[{"symptomType":"anxiety"}]}})",
       "invalid args `request` for command `create_mood_entry`: missing field `severity`"},
      {"symptoms as a map", mood, R"({"request":{"entryType":"morning","symptoms":{}}})",
       "invalid args `request` for command `create_mood_entry`: invalid type: map, expected a "
       "sequence"},
      {"sleep as a string", mood, R"({"request":{"entryType":"morning","sleep":"x"}})",
       "invalid args `request` for command `create_mood_entry`: invalid type: string \"x\", "
       "expected struct CreateSleepLogRequest"},
      {"sleep without date", mood, R"({"request":{"entryType":"quick","sleep":{}}})",
       "invalid args `request` for command `create_mood_entry`: missing field `date`"},
      {"medication log as an array too short", mood,
       R"({"request":{"entryType":"quick","medications":[["M"]]}})",
       "invalid args `request` for command `create_mood_entry`: invalid length 1, expected "
       "struct CreateMedicationLogRequest with 3 elements"},
      // Doses and thought traps.
      {"medication id that is no UUID", log_dose, R"({"request":{"medicationId":"pill-1"}})",
       "invalid args `request` for command `log_dose`: UUID parsing failed: invalid length 6"},
      {"dose array of six", log_dose,
       R"({"request":["11111111-2222-3333-4444-555555555555",null,null,null,null,null]})", "ok"},
      {"dose array of five", log_dose,
       R"({"request":["11111111-2222-3333-4444-555555555555",null,null,null,null]})",
       "invalid args `request` for command `log_dose`: invalid length 5, expected struct "
       "LogDoseRequest with 7 elements"},
      {"focus session id is text", thought,
       R"({"request":{"content":"c","focusSessionId":"not-a-uuid"}})", "ok"},
      // Pause intervals and settings.
      {"intervals as a map", intervals, R"({"intervals":{}})",
       "invalid args `intervals` for command `save_pause_intervals`: invalid type: map, expected "
       "a sequence"},
      {"interval without start", intervals, R"({"intervals":[{"end":null}]})",
       "invalid args `intervals` for command `save_pause_intervals`: missing field `start`"},
      {"intervals", intervals, R"({"intervals":[{"start":"a","end":null},["b","c"]]})", "ok"},
      {"settings of another kind", settings, R"({"settings":5})",
       "invalid args `settings` for command `update_settings`: invalid type: integer `5`, "
       "expected struct Settings"},
      {"settings without theme", settings, R"({"settings":{}})",
       "invalid args `settings` for command `update_settings`: missing field `theme`"},
      // Plain parameters.
      {"int32", required<std::int32_t>("log_quick_energy", "energyScore"), R"({"energyScore":"7"})",
       "invalid args `energyScore` for command `log_quick_energy`: invalid type: string \"7\", "
       "expected i32"},
      {"int64", required<std::int64_t>("adjust_session_duration", "actualMinutes"),
       R"({"actualMinutes":-3000000000})", "ok"},
      {"optional int32 null", optional<std::int32_t>("start_focus_session", "durationMinutes"),
       R"({"durationMinutes":null})", "none"},
      {"optional int64 fractional",
       optional<std::int64_t>("start_focus_session", "elapsedOffsetSeconds"),
       R"({"elapsedOffsetSeconds":1.5})",
       "invalid args `elapsedOffsetSeconds` for command `start_focus_session`: invalid type: "
       "floating point `1.5`, expected i64"},
      {"bool", required<bool>("toggle_calendar_source", "enabled"), R"({"enabled":"true"})",
       "invalid args `enabled` for command `toggle_calendar_source`: invalid type: string "
       "\"true\", expected a boolean"},
      {"null text", required<std::string>("adjust_session_duration", "sessionId"),
       R"({"sessionId":null})",
       "invalid args `sessionId` for command `adjust_session_duration`: invalid type: null, "
       "expected a string"},
      {"date", required<Date>("get_recurring_occurrences", "start"), R"({"start":"2024-02-30"})",
       "invalid args `start` for command `get_recurring_occurrences`: input is out of range"},
      {"instant", required<Instant>("get_external_events", "start"),
       R"({"start":"2024-05-01T10:00:00+02:00"})", "ok"},
      {"optional enumeration",
       optional<ThoughtTrapCategory>("get_thought_trap_entries", "category"),
       R"({"category":"win"})", "some"},
      {"enumeration unknown", optional<ThoughtTrapCategory>("get_thought_trap_entries", "category"),
       R"({"category":"loss"})",
       "invalid args `category` for command `get_thought_trap_entries`: unknown variant `loss`, "
       "expected one of `brain_dump`, `win`, `blocker`, `reflection`"},
  };
  for (const ArgCase& c : cases) {
    // Adds the row's name to a failure message, since all rows share the same EXPECT_EQ line.
    SCOPED_TRACE(c.name);
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch. The temporary body
    // lives until the comparison is done.
    EXPECT_EQ(c.read(body_of(c.body)), c.expected);
  }
}

// Complements the table, which shows only that a read succeeded, by checking what the codecs make
// of the text.
TEST(ArgsRead, ConvertedValues) {
  const std::string body =
      R"({"start":"2024-05-01T10:00:00+02:00","day":"2024-05-01","n":-4,"status":"done"})";
  // The offset is applied in the conversion: 10:00 at +02:00 is 08:00 UTC, hence midnight of that
  // day plus eight hours.
  EXPECT_EQ(read_required<Instant>(body, "start").value(), sys_days{2024y / 5 / 1} + 8h);
  EXPECT_EQ(read_required<Date>(body, "day").value(), 2024y / 5 / 1);
  EXPECT_EQ(read_required<std::int32_t>(body, "n").value(), -4);
  // The Result's value is an optional, and comparing it with a plain TaskStatus holds only if it
  // is filled and equal. The wire name is lower case; the table shows "Done" being refused.
  EXPECT_EQ(read_optional<TaskStatus>(body, "status").value(), TaskStatus::Done);
  // An absent key is a success holding an empty optional, not an error.
  EXPECT_EQ(read_optional<TaskStatus>(body, "absent").value(), std::nullopt);

  // One list with both forms of a record. The object's null end becomes an empty optional, and the
  // array ["b","c"] fills start and end by position. Both fields stay text, so no time format is
  // needed.
  const auto pauses = read_required<std::vector<PauseInterval>>(
      R"({"intervals":[{"start":"a","end":null},["b","c"]]})", "intervals");
  // The outer parentheses are needed because the preprocessor would otherwise split the macro's
  // arguments at the commas inside the braces.
  EXPECT_EQ(pauses.value(),
            (std::vector<PauseInterval>{{"a", std::nullopt}, {"b", std::string("c")}}));
}

// The opposite direction: write returns JSON text, which is compared character by character, so
// spacing matters as well as content.
TEST(ArgsResponse, WritesRecordsListsAndAbsentResults) {
  Task task;
  task.id = util::parse_uuid("11111111-2222-3333-4444-555555555555").value();
  task.title = "Draft agenda";
  task.tags = {"work"};
  task.created_at = sys_days{2024y / 5 / 1} + 8h;

  // The expected text comes from to_json itself, so the check is that the codec agrees with it. A
  // change in to_json's own format would not be noticed here.
  EXPECT_EQ(Codec<Task>::write(task), to_json(task));
  EXPECT_EQ(Codec<std::vector<Task>>::write({}), "[]");
  // Elements are joined by a bare comma without a space. Using the same task twice also shows that
  // duplicates are kept.
  EXPECT_EQ(Codec<std::vector<Task>>::write({task, task}),
            "[" + to_json(task) + "," + to_json(task) + "]");
  // An absent result is still valid JSON, the word null, and not an empty string. A present one,
  // on the next line, is written without any wrapper.
  EXPECT_EQ(Codec<std::optional<Task>>::write(std::nullopt), "null");
  EXPECT_EQ(Codec<std::optional<Task>>::write(task), to_json(task));

  Settings settings;
  // 1.1 has no exact binary form, and as a float it is about 1.10000002. The codec and to_text
  // must therefore print the float alike for the texts to match.
  settings.max_duration_multiplier = 1.1f;
  EXPECT_EQ(Codec<Settings>::write(settings), settings.to_text());
  // Text is quoted and escaped: the three characters a"b become six, with a quote at each end and
  // a backslash before the inner one.
  EXPECT_EQ(Codec<std::string>::write("a\"b"), R"("a\"b")");
}

}  // namespace
}  // namespace lumenwick::desktop::commands
