/*
 * Pins the JSON written for focus sessions, user statistics and pause intervals, and the reading
 * of stored pause lists. Expected texts are compared in full, so key order and the choice between
 * a left-out key and a null are part of what is tested. Pause lists can be read from raw text or
 * from a parsed value, and one table runs both readers over the same input to show where their
 * errors differ. Times in pause intervals are plain strings, while the session's own times are
 * instants formatted on writing.
 */
#include "core/models/focus_session.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/util/json_write.hpp"
#include "core/util/uuid.hpp"

namespace lumenwick::models {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// value() relies on the text being a well-formed UUID, so use it for literals only.
Uuid uuid(std::string_view text) { return util::parse_uuid(text).value(); }

// Sets just the id, the start and the target. The remaining members keep their defaults, which the
// first case below relies on: zero counts, not paused, no pauses.
FocusSession running_session() {
  FocusSession session;
  session.id = uuid("11111111-2222-3333-4444-555555555555");
  session.started_at = sys_days{2024y / 5 / 1} + 9h;
  session.target_duration_minutes = 25;
  return session;
}

TEST(ModelsFocusSession, WritesSessions) {
  FocusSession paused = running_session();
  paused.task_id = uuid("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
  paused.ended_at = sys_days{2024y / 5 / 1} + 10h;
  paused.paused_duration_seconds = 300;
  paused.points_earned = 12;
  paused.is_paused = true;
  // The added microsecond shows that a fraction is written when there is one: 09:30:00.000001Z
  // here, but plain 09:30:00Z for auto_paused_at below.
  paused.paused_at = sys_days{2024y / 5 / 1} + 9h + 30min + 1us;
  paused.elapsed_offset_seconds = 60;
  paused.auto_paused_at = sys_days{2024y / 5 / 1} + 9h + 30min;
  paused.auto_pause_reason = AutoPauseReason::MaxDuration;
  paused.device_id = "dev-1";
  paused.device_name = "Laptop";
  // The second interval has no end, so it is still open and must be written with a null end.
  paused.pause_intervals = {{"2024-05-01T09:10:00Z", "2024-05-01T09:15:00Z"},
                            {"2024-05-01T09:30:00Z", std::nullopt}};
  paused.task_title = "Draft agenda";

  struct Case {
    const char* label;
    FocusSession session;
    std::string expected;
  };
  // Unset optional members of a session are left out altogether: the running session has no
  // taskId, endedAt or pausedAt key. An open pause inside the list differs, as its end key stays
  // and holds null. An empty pause list is written as [].
  const Case cases[] = {
      {"running, never paused", running_session(),
       R"({"id":"11111111-2222-3333-4444-555555555555","startedAt":"2024-05-01T09:00:00Z",)"
       R"("pausedDurationSeconds":0,"pointsEarned":0,"isPaused":false,)"
       R"("targetDurationMinutes":25,"elapsedOffsetSeconds":0,"pauseIntervals":[]})"},
      {"every field", paused,
       R"({"id":"11111111-2222-3333-4444-555555555555",)"
       R"("taskId":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee","startedAt":"2024-05-01T09:00:00Z",)"
       R"("endedAt":"2024-05-01T10:00:00Z","pausedDurationSeconds":300,"pointsEarned":12,)"
       R"("isPaused":true,"pausedAt":"2024-05-01T09:30:00.000001Z",)"
       R"("targetDurationMinutes":25,"elapsedOffsetSeconds":60,)"
       R"("autoPausedAt":"2024-05-01T09:30:00Z","autoPauseReason":"max_duration",)"
       R"("deviceId":"dev-1","deviceName":"Laptop","pauseIntervals":[)"
       R"({"start":"2024-05-01T09:10:00Z","end":"2024-05-01T09:15:00Z"},)"
       R"({"start":"2024-05-01T09:30:00Z","end":null}],"taskTitle":"Draft agenda"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(to_json(c.session), c.expected) << c.label;
}

TEST(ModelsFocusSession, WritesUserStats) {
  // The values are given by position, so reordering the members of UserStats would silently change
  // what each number means here.
  UserStats stats{120, 7, 3, 10, 450, std::nullopt, 2, 900, 1};
  EXPECT_EQ(to_json(stats),
            R"({"totalFocusMinutes":120,"tasksCompleted":7,"currentStreakDays":3,)"
            R"("longestStreakDays":10,"points":450,"lastActiveDate":null,"level":2,)"
            R"("totalXp":900,"adjustGen":1})");
  stats.last_active_date = 2024y / 5 / 1;
  // Unlike the optional members of a session, an unset lastActiveDate is written as null. When
  // set, it is a date without a time, and including the next key in the searched text proves that
  // nothing follows the day.
  EXPECT_NE(to_json(stats).find(R"("lastActiveDate":"2024-05-01","level")"), std::string::npos);
}

TEST(ModelsFocusSession, OpenPauseWritesNullEndInEveryForm) {
  const PauseInterval open{"2024-05-01T09:30:00+00:00", std::nullopt};
  const PauseInterval ended{"a", "b"};
  // The list writer puts start before end. The value form below comes out with end first, because
  // nlohmann's default object type keeps its keys sorted.
  EXPECT_EQ(pause_intervals_to_json({ended, open}),
            R"([{"start":"a","end":"b"},{"start":"2024-05-01T09:30:00+00:00","end":null}])");
  EXPECT_EQ(pause_intervals_to_json({}), "[]");
  EXPECT_EQ(pause_interval_to_value(open).dump(),
            R"({"end":null,"start":"2024-05-01T09:30:00+00:00"})");
  EXPECT_EQ(util::write_json(pause_interval_to_value(ended)), R"({"end":"b","start":"a"})");
}

TEST(ModelsFocusSession, StoredPauseListRoundTrips) {
  const std::vector<PauseInterval> intervals{{"2024-05-01T09:10:00Z", "2024-05-01T09:15:00Z"},
                                             {"2024-05-01T09:30:00Z", std::nullopt}};
  // Writing and reading back must keep the open end as an empty optional, not turn it into a text.
  EXPECT_EQ(pause_intervals_from_json(pause_intervals_to_json(intervals)), intervals);
  // Texts are kept as received, even ones that are no instant.
  EXPECT_EQ(pause_intervals_from_json(R"([{"start":" soon ","end":""}])"),
            (std::vector<PauseInterval>{{" soon ", ""}}));
}

TEST(ModelsFocusSession, ReadsPauseLists) {
  struct Case {
    std::string_view json;
    std::string from_text;   // the list written back, or the error text
    std::string from_value;  // the same read from a parsed value
  };
  const std::string two_ended = R"([{"start":"a","end":"b"}])";
  const std::string one_open = R"([{"start":"a","end":null}])";
  // An element may be an object or a two-element array, unknown keys are skipped, and a missing
  // end means an open pause, while start is required. The text reader appends the position
  // reached: in [{"end":null}] the closing brace that reveals the missing start is character 13.
  // For a third array element the two readers differ, since the text reader stops at the
  // unexpected character 11 and the value reader knows the full length, 3.
  const Case cases[] = {
      {"[]", "[]", "[]"},
      {R"([{"start":"a"}])", one_open, one_open},
      {R"([{"end":null,"start":"a"}])", one_open, one_open},
      {R"([{"start":"a","note":{"x":[1]},"end":"b"}])", two_ended, two_ended},
      {R"([["a","b"]])", two_ended, two_ended},
      {R"([["a",null]])", one_open, one_open},
      {R"([{"end":null}])", "missing field `start` at line 1 column 13", "missing field `start`"},
      {"[\n  {\"end\":null}\n]", "missing field `start` at line 2 column 14",
       "missing field `start`"},
      {R"([["a"]])",
       "invalid length 1, expected struct PauseInterval with 2 elements at line 1 "
       "column 6",
       "invalid length 1, expected struct PauseInterval with 2 elements"},
      {"[[]]", "invalid length 0, expected struct PauseInterval with 2 elements at line 1 column 3",
       "invalid length 0, expected struct PauseInterval with 2 elements"},
      {R"([["a","b","c"]])", "trailing characters at line 1 column 11",
       "invalid length 3, expected fewer elements in array"},
      {"[true]", "invalid type: boolean `true`, expected struct PauseInterval at line 1 column 5",
       "invalid type: boolean `true`, expected struct PauseInterval"},
      {R"([{"start":"a"},true])",
       "invalid type: boolean `true`, expected struct PauseInterval at line 1 column 19",
       "invalid type: boolean `true`, expected struct PauseInterval"},
      {R"([{"start":5}])", "invalid type: integer `5`, expected a string at line 1 column 11",
       "invalid type: integer `5`, expected a string"},
      {R"([[1.5,"b"]])", "invalid type: floating point `1.5`, expected a string at line 1 column 5",
       "invalid type: floating point `1.5`, expected a string"},
      {R"([{"start":"a","end":false}])",
       "invalid type: boolean `false`, expected a string at line 1 column 25",
       "invalid type: boolean `false`, expected a string"},
      {R"({"start":"a"})", "invalid type: map, expected a sequence at line 1 column 13",
       "invalid type: map, expected a sequence"},
      // A parsed value keeps only the last of repeated keys, so only text can repeat one.
      {R"([{"start":"a","end":null,"end":"b"}])", "duplicate field `end` at line 1 column 30",
       two_ended},
      {R"([{"start":"a","start":"a"}])", "duplicate field `start` at line 1 column 21",
       R"([{"start":"a","end":null}])"},
      {"[{\"start\":\"a\"}", "unexpected end of input at line 1 column 14", ""},
  };
  // Writes a list that was read back as JSON, or gives its error text, so one string column covers
  // both outcomes.
  const auto show = [](const ReadResult<std::vector<PauseInterval>>& list) {
    return list ? pause_intervals_to_json(*list) : list.error().text();
  };
  for (const Case& c : cases) {
    EXPECT_EQ(show(pause_intervals_from_json(c.json)), c.from_text) << c.json;
    // The row with the unfinished list has no parsed form: nlohmann's parse would throw on it, so
    // only the text reader is run.
    if (c.from_value.empty()) continue;
    EXPECT_EQ(show(read_pause_intervals(nlohmann::json::parse(c.json))), c.from_value) << c.json;
  }
}

}  // namespace
}  // namespace lumenwick::models
