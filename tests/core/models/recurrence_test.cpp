/*
 * Checks how recurrence data is read from JSON and written back. Reader tables feed each row
 * through the same reader twice, once from raw text, where errors carry a line and column, and
 * once from a parsed nlohmann value, where they do not. The from_json functions for column text
 * are checked apart from the readers, because they swallow errors instead of reporting them. The
 * last test compares written rules, occurrences and recurring tasks with exact strings, so key
 * order and left-out fields are part of what is pinned.
 */
#include "core/models/recurrence.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>

#include "core/util/uuid.hpp"

namespace lumenwick::models {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

Uuid uuid(std::string_view text) { return util::parse_uuid(text).value(); }

// Serves both as input and as expected output, so its keys stand in the order to_json writes them,
// Monday first.
constexpr std::string_view kWorkdays =
    R"({"monday":true,"tuesday":true,"wednesday":true,"thursday":true,"friday":true,)"
    R"("saturday":false,"sunday":false})";

// The values are positional, Monday to Sunday, the same order the array form of the JSON uses.
const WeekdaySet kWorkdaySet{true, true, true, true, true, false, false};

// A row of a reader table: the JSON, what reading its text gives (the value written back, or
// the error text), and what reading it as a parsed value gives; "" there means the text result
// without its position.
struct ReaderCase {
  std::string_view json;
  std::string from_text;
  std::string from_value;
};

std::string without_position(const std::string& text) {
  static const std::regex position(" at line [0-9]+ column [0-9]+$");
  return std::regex_replace(text, position, "");
}

// Runs one reader over both sources of a row. The reader has to accept a JsonNode and return a
// result whose value has to_json() and whose error has text().
template <typename Read>
void check_reader(const ReaderCase& c, Read read) {
  // Folds success and failure into one string, so a row can expect either without a separate flag.
  const auto show = [](const auto& result) {
    return result ? result->to_json() : result.error().text();
  };
  // The value() call takes for granted that the row is well-formed JSON. Rows are meant to fail in
  // the reader and not in the JSON parser.
  EXPECT_EQ(show(read(util::parse_json_text(c.json).value())), c.from_text) << c.json;
  const std::string expected = c.from_value.empty() ? without_position(c.from_text) : c.from_value;
  // nlohmann::json::parse builds the whole value first, so repeated keys are already merged and
  // object keys sorted by the time the reader runs. Rows where that changes the outcome need their
  // own from_value.
  EXPECT_EQ(show(read(util::from_value(nlohmann::json::parse(c.json)).value())), expected)
      << c.json;
}

TEST(ModelsRecurrence, WeekdaySetColumnText) {
  EXPECT_EQ(kWorkdaySet.to_json(), kWorkdays);
  EXPECT_EQ(WeekdaySet::from_json(kWorkdays), kWorkdaySet);
  // Unreadable text chooses no day.
  for (const std::string_view text :
       {R"({"monday":true,"tuesday":true,"wednesday":true,"friday":true,"saturday":false,)"
        R"("sunday":false})",
        "not json", "", "[true]"}) {
    // One missing day is enough to lose the whole set: the first text lacks only Thursday, yet
    // Monday does not survive. The caller gets an empty set and no error, unlike with
    // read_weekday_set.
    EXPECT_EQ(WeekdaySet::from_json(text), WeekdaySet{}) << text;
  }
}

TEST(ModelsRecurrence, ReadsWeekdaySets) {
  // A parsed value keeps the last of repeated keys.
  const std::string last_wins =
      R"({"monday":false,"tuesday":true,"wednesday":true,"thursday":true,"friday":true,)"
      R"("saturday":true,"sunday":true})";
  // Columns count from 1 and point at the last character read. In {"monday":1} the bad value ends
  // at column 11, while a missing day is noticed only at the closing brace, column 15 for
  // {"sunday":true}. With eight array elements the text reader stops at the start of the eighth,
  // column 37, whereas the value reader knows the full length and reports 8. Unknown keys such as
  // "holiday" are skipped whatever they hold.
  const ReaderCase cases[] = {
      {kWorkdays, std::string(kWorkdays), ""},
      {R"({"sunday":false,"saturday":false,"friday":true,"thursday":true,"wednesday":true,)"
       R"("tuesday":true,"monday":true,"holiday":{"x":1}})",
       std::string(kWorkdays), ""},
      {"[true,true,true,true,true,false,false]", std::string(kWorkdays), ""},
      {R"({"monday":true,"tuesday":true,"wednesday":true,"friday":true,"saturday":false,)"
       R"("sunday":false})",
       "missing field `thursday` at line 1 column 93", ""},
      {R"({"sunday":true})", "missing field `monday` at line 1 column 15", ""},
      // Values are checked while reading, missing days only afterwards.
      {R"({"monday":1})", "invalid type: integer `1`, expected a boolean at line 1 column 11", ""},
      {R"({"monday":true,"tuesday":true,"wednesday":true,"thursday":true,"friday":true,)"
       R"("saturday":true,"sunday":true,"monday":false})",
       "duplicate field `monday` at line 1 column 115", last_wins},
      {"[true,true,true,true,true,true]",
       "invalid length 6, expected struct WeekdaySet with 7 elements at line 1 column 31", ""},
      {"[true,true,true,true,true,true,true,true]", "trailing characters at line 1 column 37",
       "invalid length 8, expected fewer elements in array"},
      {"[true,null]", "invalid type: null, expected a boolean at line 1 column 10", ""},
      {"null", "invalid type: null, expected struct WeekdaySet at line 1 column 4", ""},
      {"\"monday\"",
       "invalid type: string \"monday\", expected struct WeekdaySet at line 1 column 8", ""},
  };
  for (const ReaderCase& c : cases) {
    check_reader(c, [](const JsonNode& node) { return read_weekday_set(node); });
  }
}

TEST(ModelsRecurrence, MonthlyTypeColumnText) {
  const MonthlyType fifteenth{MonthlyType::DayOfMonth{15}};
  EXPECT_EQ(fifteenth.to_json(), R"({"type":"dayOfMonth","day":15})");
  const MonthlyType last_friday{MonthlyType::WeekdayOfMonth{5, "fri"}};
  EXPECT_EQ(last_friday.to_json(), R"({"type":"weekdayOfMonth","week":5,"weekday":"fri"})");
  // The tag may come after the fields when reading, although to_json writes it first.
  EXPECT_EQ(MonthlyType::from_json(R"({"day":15,"type":"dayOfMonth"})"), fifteenth);
  EXPECT_EQ(MonthlyType::from_json(last_friday.to_json()), last_friday);
  for (const std::string_view text : {R"({"day":15})", R"({"type":"monthly"})", "15", ""}) {
    // Failure is reported as nullopt here, not as a default value as with WeekdaySet. The text 15
    // shows that valid JSON of the wrong shape fails the same way.
    EXPECT_EQ(MonthlyType::from_json(text), std::nullopt) << text;
  }
}

TEST(ModelsRecurrence, ReadsMonthlyTypes) {
  const std::string fifteenth = R"({"type":"dayOfMonth","day":15})";
  const std::string last_friday = R"({"type":"weekdayOfMonth","week":5,"weekday":"fri"})";
  // In the array form the tag is the first element and is not counted in the reported length, so
  // ["dayOfMonth",1,2] has length 2 and ["dayOfMonth"] has length 0. Fields of the other variant
  // are ignored, as "week" is for dayOfMonth. When several fields are missing, the first in
  // declaration order is named: week before weekday. Numbers must be integers within i32, so 15.0
  // is refused although it is whole, and 3000000000 because it exceeds 2147483647.
  const ReaderCase cases[] = {
      {R"({"day":15,"type":"dayOfMonth"})", fifteenth, ""},
      {R"({"type":"dayOfMonth","week":2,"day":15,"note":null})", fifteenth, ""},
      {R"({"weekday":"fri","type":"weekdayOfMonth","day":3,"week":5})", last_friday, ""},
      {R"(["weekdayOfMonth",5,"fri"])", last_friday, ""},
      {R"(["dayOfMonth",15])", fifteenth, ""},
      {R"({"type":"DayOfMonth","day":15})",
       "unknown variant `DayOfMonth`, expected `dayOfMonth` or `weekdayOfMonth` at line 1 "
       "column 20",
       ""},
      // The tag is known before any field is read.
      {R"({"day":"x","type":"monthly"})",
       "unknown variant `monthly`, expected `dayOfMonth` or `weekdayOfMonth` at line 1 column 27",
       ""},
      {R"({"type":5})", "invalid type: integer `5`, expected variant identifier at line 1 column 9",
       ""},
      {R"({"day":15})", "missing field `type` at line 1 column 10", ""},
      {R"({"type":"weekdayOfMonth","week":2})", "missing field `weekday` at line 1 column 34", ""},
      {R"({"type":"weekdayOfMonth"})", "missing field `week` at line 1 column 25", ""},
      {R"({"type":"dayOfMonth","day":1.5})",
       "invalid type: floating point `1.5`, expected i32 at line 1 column 30", ""},
      {R"({"type":"dayOfMonth","day":15.0})",
       "invalid type: floating point `15.0`, expected i32 at line 1 column 31", ""},
      {R"({"type":"dayOfMonth","day":3000000000})",
       "invalid value: integer `3000000000`, expected i32 at line 1 column 37", ""},
      // Text is read in document order, a parsed value in key order.
      {R"({"weekday":5,"week":1.5,"type":"weekdayOfMonth"})",
       "invalid type: integer `5`, expected a string at line 1 column 12",
       "invalid type: floating point `1.5`, expected i32"},
      {R"({"type":"dayOfMonth","type":"dayOfMonth","day":1})",
       "duplicate field `type` at line 1 column 27", R"({"type":"dayOfMonth","day":1})"},
      {R"({"type":"dayOfMonth","day":1,"day":2})", "duplicate field `day` at line 1 column 34",
       R"({"type":"dayOfMonth","day":2})"},
      {"[]", "missing field `type` at line 1 column 2", ""},
      {R"(["dayOfMonth"])",
       "invalid length 0, expected struct variant MonthlyType::DayOfMonth with 1 element at line "
       "1 column 14",
       ""},
      {R"(["weekdayOfMonth",5])",
       "invalid length 1, expected struct variant MonthlyType::WeekdayOfMonth with 2 elements at "
       "line 1 column 20",
       ""},
      {R"(["dayOfMonth",1,2])",
       "invalid length 2, expected struct variant MonthlyType::DayOfMonth with 1 element at line "
       "1 column 18",
       ""},
      {R"([true,1])",
       "invalid type: boolean `true`, expected variant identifier at line 1 column 5", ""},
      {"\"dayOfMonth\"",
       "invalid type: string \"dayOfMonth\", expected internally tagged enum MonthlyType at line "
       "1 column 12",
       ""},
      {"null", "invalid type: null, expected internally tagged enum MonthlyType at line 1 column 4",
       ""},
  };
  for (const ReaderCase& c : cases) {
    check_reader(c, [](const JsonNode& node) { return read_monthly_type(node); });
  }
}

TEST(ModelsRecurrence, ValueReadersTakeParsedArguments) {
  // The readers also take a parsed nlohmann value directly, without the from_value step that
  // check_reader uses.
  EXPECT_EQ(read_weekday_set(nlohmann::json::parse(kWorkdays)), kWorkdaySet);
  EXPECT_EQ(read_monthly_type(nlohmann::json::parse(R"(["dayOfMonth",3])")),
            (MonthlyType{MonthlyType::DayOfMonth{3}}));
  // An enum may also be written as an object whose single key is the variant and whose content is
  // null.
  EXPECT_EQ(read_enum<RecurrenceFrequency>(nlohmann::json::parse(R"({"weekly":null})")),
            RecurrenceFrequency::Weekly);
  // Variant names are matched by case, so "Weekly" is not "weekly".
  EXPECT_EQ(read_enum<RecurrenceFrequency>(nlohmann::json("Weekly")).error().text(),
            "unknown variant `Weekly`, expected one of `daily`, `weekly`, `monthly`, `custom`");
}

// Sets only what the shortest written form contains. The optional fields stay empty, and the
// writer leaves them out instead of writing null. Each call builds a fresh rule, so a test can
// change its copy freely.
RecurrenceRule minimal_rule() {
  RecurrenceRule rule;
  rule.id = uuid("11111111-2222-3333-4444-555555555555");
  rule.task_template_id = uuid("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
  rule.frequency = RecurrenceFrequency::Daily;
  rule.interval = 1;
  rule.start_date = 2024y / 5 / 1;
  // A sys_days value plus hours is a point in UTC, hence the written "2024-05-01T08:00:00Z".
  rule.created_at = sys_days{2024y / 5 / 1} + 8h;
  rule.is_active = true;
  return rule;
}

TEST(ModelsRecurrence, WritesRulesOccurrencesAndRecurringTasks) {
  RecurrenceRule weekly = minimal_rule();
  weekly.frequency = RecurrenceFrequency::Weekly;
  weekly.interval = 2;
  weekly.weekdays = kWorkdaySet;
  // A weekly rule with a monthly type is an odd pair, but the writer emits each field that is set
  // and does not compare it with the frequency.
  weekly.monthly_type = MonthlyType{MonthlyType::WeekdayOfMonth{2, "tue"}};
  weekly.end_date = 2024y / 12 / 31;
  weekly.end_after_count = 10;
  // The last member counts nanoseconds: 500'000'000 is half a second and is written as ".500".
  weekly.time_of_day = TimeOfDay{9, 0, 0, 500'000'000};
  weekly.duration_minutes = 45;
  weekly.is_active = false;

  // Status and exception flag are left at their defaults, which the writer still emits as
  // "pending" and false.
  TaskOccurrence pending;
  pending.id = uuid("cccccccc-dddd-5eee-8fff-000000000000");
  pending.recurrence_id = minimal_rule().id;
  pending.scheduled_date = 2024y / 5 / 6;

  // Copied from the pending occurrence, so id, recurrence and date agree and the two expected
  // strings differ only in the fields set below.
  TaskOccurrence exception = pending;
  exception.scheduled_time = TimeOfDay{9, 0, 0, 0};
  exception.status = OccurrenceStatus::Skipped;
  exception.completed_at = sys_days{2024y / 5 / 6} + 9h + 30min;
  exception.skipped_reason = "ill";
  exception.is_exception = true;
  exception.exception_title = "Short run";
  // 1'000 nanoseconds are one microsecond, which needs six digits: "07:15:30.000001". A zero
  // fraction, as in scheduled_time above, is written without any digits.
  exception.exception_time = TimeOfDay{7, 15, 30, 1'000};

  RecurringTask recurring;
  recurring.rule = minimal_rule();
  // The template carries the id the rule refers to in task_template_id, so both parts of the
  // expected text show the same UUID.
  recurring.template_task.id = minimal_rule().task_template_id;
  recurring.template_task.title = "Run";
  recurring.template_task.created_at = sys_days{2024y / 5 / 1} + 8h;

  // Used twice: as the whole output of a bare rule and as the "rule" part of the recurring task,
  // which has to embed it unchanged.
  const std::string minimal =
      R"({"id":"11111111-2222-3333-4444-555555555555",)"
      R"("taskTemplateId":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee","frequency":"daily",)"
      R"("interval":1,"startDate":"2024-05-01","createdAt":"2024-05-01T08:00:00Z",)"
      R"("isActive":true})";
  struct Case {
    const char* label;
    std::string written;
    std::string expected;
  };
  // In the recurring task, template_task appears under the key "template". Its unset status,
  // position and tags are still written, as "inbox", 0 and an empty array.
  const Case cases[] = {
      {"minimal rule", to_json(minimal_rule()), minimal},
      {"full rule", to_json(weekly),
       R"({"id":"11111111-2222-3333-4444-555555555555",)"
       R"("taskTemplateId":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee","frequency":"weekly",)"
       R"("interval":2,"weekdays":)" +
           std::string(kWorkdays) +
           R"(,"monthlyType":{"type":"weekdayOfMonth","week":2,"weekday":"tue"},)"
           R"("startDate":"2024-05-01","endDate":"2024-12-31","endAfterCount":10,)"
           R"("timeOfDay":"09:00:00.500","durationMinutes":45,)"
           R"("createdAt":"2024-05-01T08:00:00Z","isActive":false})"},
      {"pending occurrence", to_json(pending),
       R"({"id":"cccccccc-dddd-5eee-8fff-000000000000",)"
       R"("recurrenceId":"11111111-2222-3333-4444-555555555555","scheduledDate":"2024-05-06",)"
       R"("status":"pending","isException":false})"},
      {"exception occurrence", to_json(exception),
       R"({"id":"cccccccc-dddd-5eee-8fff-000000000000",)"
       R"("recurrenceId":"11111111-2222-3333-4444-555555555555","scheduledDate":"2024-05-06",)"
       R"("scheduledTime":"09:00:00","status":"skipped",)"
       R"("completedAt":"2024-05-06T09:30:00Z","skippedReason":"ill","isException":true,)"
       R"("exceptionTitle":"Short run","exceptionTime":"07:15:30.000001"})"},
      {"recurring task", to_json(recurring),
       R"({"rule":)" + minimal +
           R"(,"template":{"id":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee","title":"Run",)"
           R"("status":"inbox","position":0,"tags":[],"createdAt":"2024-05-01T08:00:00Z"}})"},
  };
  // Compares text and not parsed JSON, so a changed key order or an added null fails the test.
  for (const Case& c : cases) EXPECT_EQ(c.written, c.expected) << c.label;
}

}  // namespace
}  // namespace lumenwick::models
