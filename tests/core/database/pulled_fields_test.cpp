// The lenient readers of pulled records, one table per reader, and a record read whole by its
// field list.
#include "core/database/pulled_fields.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "core/util/json_read.hpp"

namespace lumenwick::test {
namespace {

namespace pulled = database::pulled;
using nlohmann::json;

// Text that does not parse is recorded as a failure and gives a JSON null, so the loops over the
// tables can go on.
json record(std::string_view text) {
  auto parsed = util::parse_json_document(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed ? *parsed : json();
}

TEST(PulledFields, TextTakesTheFirstKeyHoldingAString) {
  // The camelCase key is tried first, but a null or a value of another kind there is passed over
  // for the column name. The last two records are no objects, and they read as absent instead of
  // raising an error.
  const struct {
    const char* record;
    std::optional<std::string> read;
  } cases[] = {
      {R"({"dueDate":"a","due_date":"b"})", "a"},
      {R"({"dueDate":null,"due_date":"b"})", "b"},
      {R"({"dueDate":5,"due_date":"b"})", "b"},
      {R"({"due_date":"b"})", "b"},
      {R"({"dueDate":7})", std::nullopt},
      {R"({})", std::nullopt},
      {R"([1,2])", std::nullopt},
      {R"("dueDate")", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pulled::text(record(c.record), "dueDate", "due_date"), c.read) << c.record;
  }
}

TEST(PulledFields, IntegerIsAJsonIntegerWithinInt64) {
  // The literal 9223372036854775808 is one more than INT64_MAX. The parser keeps it as an unsigned
  // number, and a plain cast would turn it negative, just as 18446744073709551615 would become -1.
  // Both 3.0 and 1e2 are whole in value, but they are parsed as floating point and so do not count
  // as integers.
  const struct {
    const char* record;
    std::optional<std::int64_t> read;
  } cases[] = {
      {R"({"points":5})", 5},
      {R"({"points":-5})", -5},
      {R"({"points":0})", 0},
      {R"({"points":9223372036854775807})", INT64_MAX},
      {R"({"points":-9223372036854775808})", INT64_MIN},
      {R"({"points":9223372036854775808})", std::nullopt},
      {R"({"points":18446744073709551615})", std::nullopt},
      {R"({"points":12.5})", std::nullopt},
      {R"({"points":3.0})", std::nullopt},
      {R"({"points":1e2})", std::nullopt},
      {R"({"points":"5"})", std::nullopt},
      {R"({"points":true})", std::nullopt},
      {R"({"points":null,"points_earned":4})", 4},
      {R"({"points":2.5,"points_earned":4})", 4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pulled::integer(record(c.record), "points", "points_earned"), c.read) << c.record;
  }
}

TEST(PulledFields, BooleanAndJsonText) {
  // The result is an optional, so this asks for a false that was read, not for an absent value.
  EXPECT_EQ(pulled::boolean(record(R"({"isActive":false})"), "isActive", "is_active"), false);
  // The number 1 is not taken for true; the reader goes on to the second key.
  EXPECT_EQ(pulled::boolean(record(R"({"isActive":1,"is_active":true})"), "isActive", "is_active"),
            true);
  EXPECT_EQ(pulled::boolean(record(R"({"isActive":"yes"})"), "isActive", "is_active"),
            std::nullopt);

  // The value is written back as compact JSON, so a string keeps its quotes and a present null
  // becomes the text "null", distinct from a missing key. Object keys come out sorted because
  // nlohmann::json stores them in order, and "ü" is not escaped.
  const struct {
    const char* record;
    std::optional<std::string> text;
  } cases[] = {
      {R"({"tags":["a","b"]})", R"(["a","b"])"},
      {R"({"tags":null})", "null"},
      {R"({"tags":"work"})", R"("work")"},
      {R"({"tags":{"b":1,"a":"ü"}})", R"({"a":"ü","b":1})"},
      {R"({})", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pulled::json_text(record(c.record), "tags"), c.text) << c.record;
  }
}

TEST(PulledFields, TheNamedExceptions) {
  // Here the snake_case key comes first, and its mere presence decides: the camelCase one is read
  // only when it is missing.
  const struct {
    const char* record;
    bool paused;
  } paused[] = {
      {R"({"is_paused":true})", true},
      {R"({"isPaused":true})", true},
      {R"({"is_paused":false,"isPaused":true})", false},
      // A present snake key of the wrong kind is not passed over.
      {R"({"is_paused":"true","isPaused":true})", false},
      {R"({"is_paused":null,"isPaused":true})", false},
      {R"({})", false},
  };
  for (const auto& c : paused) EXPECT_EQ(pulled::is_paused(record(c.record)), c.paused) << c.record;

  // A string is stored as it is, without added quotes, so text that already holds JSON is not
  // encoded twice. Other values are written as JSON, and a present null hides the camelCase key.
  const struct {
    const char* record;
    std::optional<std::string> stored;
  } intervals[] = {
      {R"({"pause_intervals":"[]","pauseIntervals":[1]})", "[]"},
      {R"({"pause_intervals":null,"pauseIntervals":[1]})", "null"},
      {R"({"pauseIntervals":[{"start":"s","end":null}]})", R"([{"end":null,"start":"s"}])"},
      {R"({})", std::nullopt},
  };
  for (const auto& c : intervals) {
    EXPECT_EQ(pulled::pause_intervals(record(c.record)), c.stored) << c.record;
  }

  // The camelCase key wins by being present, even when it holds null. With neither key the result
  // is an empty list, so unlike the intervals it is a plain string and not an optional.
  const struct {
    const char* record;
    std::string stored;
  } times[] = {
      {R"({"scheduledTimes":["08:00"],"scheduled_times":["09:00"]})", R"(["08:00"])"},
      {R"({"scheduledTimes":null,"scheduled_times":["09:00"]})", "null"},
      {R"({"scheduled_times":["09:00"]})", R"(["09:00"])"},
      {R"({})", "[]"},
  };
  for (const auto& c : times) {
    EXPECT_EQ(pulled::scheduled_times(record(c.record)), c.stored) << c.record;
  }

  // Only a literal false switches this off; 0, null and a missing key all leave it on.
  const struct {
    const char* record;
    bool active;
  } actives[] = {
      {R"({"active":false})", false},
      {R"({"active":true})", true},
      {R"({"active":0})", true},
      {R"({"active":null})", true},
      {R"({})", true},
  };
  for (const auto& c : actives) EXPECT_EQ(pulled::active(record(c.record)), c.active) << c.record;
}

// A sleep log's list: "date" and "notes" are one word, the others camelCase first, two integers
// with bounds of their own.
TEST(PulledFields, ARecordReadsByItsFieldList) {
  // Fits in 64 bits but not in 32, so it reads as an integer and is then refused for its size.
  constexpr std::int64_t kBig = std::int64_t{1} << 40;
  // A value of the wrong kind and one out of bounds are treated differently: 2.5 is passed over
  // for the column name, but an integer that is too large refuses the whole record. The two
  // integers differ in their lower bound: quality_score takes the smallest 32-bit value, while
  // interruptions refuses -1. The NUL case passes its length of 3, since the string would
  // otherwise end at the NUL.
  const struct {
    const char* name;
    // nlohmann::json reads a braced list of pairs that start with a string as an object, which is
    // why the array case has to be spelled out.
    json record;
    // An empty initializer stands for a row with all its defaults, and for refused records it is
    // not looked at.
    database::SleepLogRow row;
    std::optional<std::string> refused;
  } cases[] = {
      {"nothing: the fallbacks", json::object(), {}, {}},
      {"no object at all", json::array({1}), {}, {}},
      {"camelCase first",
       {{"id", "s"},
        {"bedTime", "a"},
        {"bed_time", "b"},
        {"qualityScore", 4},
        {"quality_score", 5}},
       {.id = "s", .bed_time = "a", .quality_score = 4},
       {}},
      {"the column name when camelCase holds another kind",
       {{"bedTime", 1}, {"bed_time", "b"}, {"qualityScore", 2.5}, {"quality_score", 5}},
       {.bed_time = "b", .quality_score = 5},
       {}},
      {"neither of the kind",
       {{"date", 20260301}, {"wakeTime", nullptr}, {"interruptions", "3"}},
       {},
       {}},
      {"the edges of the bounds",
       {{"qualityScore", std::numeric_limits<std::int32_t>::min()},
        {"interruptions", std::numeric_limits<std::int32_t>::max()}},
       {.quality_score = std::numeric_limits<std::int32_t>::min(),
        .interruptions = std::numeric_limits<std::int32_t>::max()},
       {}},
      {"one past a bound", {{"interruptions", -1}}, {}, "Value out of range: interruptions"},
      {"out of bounds under the column name is named by the camelCase key",
       {{"quality_score", kBig}},
       {},
       "Value out of range: qualityScore"},
      {"a value out of bounds is not passed over for the column name",
       {{"qualityScore", kBig}, {"quality_score", 3}},
       {},
       "Value out of range: qualityScore"},
      {"the first out of bounds in the list's order",
       {{"interruptions", -1}, {"qualityScore", kBig}},
       {},
       "Value out of range: qualityScore"},
      // Texts have one bound each, the same a command holds them to.
      {"notes at their bound",
       {{"notes", std::string(100000, 'n')}},
       {.notes = std::string(100000, 'n')},
       {}},
      {"notes past their bound",
       {{"notes", std::string(100001, 'n')}},
       {},
       "Value out of range: notes"},
      {"a short text past its bound",
       {{"bedTime", std::string(1001, '1')}},
       {},
       "Value out of range: bedTime"},
      {"a NUL in a text", {{"id", std::string("s\0t", 3)}}, {}, "Value out of range: id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = pulled::read_pulled<database::SleepLogRow>(c.record);
    if (c.refused) {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error().message, *c.refused);
    } else {
      ASSERT_TRUE(read.has_value()) << read.error().message;
      // Compares the whole row, so a value that landed in the wrong field fails as well.
      EXPECT_EQ(*read, c.row);
    }
  }
}

// The session's list names keys for the interface beside the wire's; a field this device keeps
// to itself is not read from a pulled record under either spelling.
TEST(PulledFields, ASessionLeavesThisDevicesFieldsUnread) {
  // The record is one JSON object built from adjacent raw strings. It gives the auto-pause fields
  // and the task title under both spellings, so neither can get through.
  const auto read = pulled::read_pulled<database::FocusSessionRow>(record(
      R"({"id":"s","autoPausedAt":"2026-03-01T09:00:00Z","auto_paused_at":"2026-03-01",)"
      R"("autoPauseReason":"idle","auto_pause_reason":"idle","taskTitle":"t","task_title":"t",)"
      R"("isPaused":true,"updatedAt":"2026-03-01T09:05:00Z"})"));
  ASSERT_TRUE(read.has_value()) << read.error().message;
  // The record has no target duration, so 25 is the fallback, and the JSON true is stored as 1.
  // The fields meant to stay unread are not listed, so the comparison expects them at their
  // defaults.
  database::FocusSessionRow expected{.id = "s",
                                     .target_duration_minutes = 25,
                                     .is_paused = 1,
                                     .updated_at = "2026-03-01T09:05:00Z"};
  EXPECT_EQ(*read, expected);
}

}  // namespace
}  // namespace lumenwick::test
