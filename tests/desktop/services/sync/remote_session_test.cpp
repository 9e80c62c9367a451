// The session the API server reports running on another device: its two wire records, the
// logical-day rule that marks it stale, and the server check with its cache, against the fake
// API server and a real encrypted database.
#include "desktop/services/sync/remote_session.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/database/key_value.hpp"
#include "core/database/tasks.hpp"
#include "core/util/line_sink.hpp"
#include "core/util/time_text.hpp"
#include "core/util/uuid.hpp"
#include "tests/core/database/db_fixture.hpp"
#include "tests/support/fake_api_server.hpp"
#include "tests/support/fake_token_provider.hpp"
#include "tests/support/scoped_tz.hpp"

namespace lumenwick::test {
namespace {

using desktop::services::sync::RemoteActiveSession;
using desktop::services::sync::TakeoverResponse;
namespace sync = desktop::services::sync;

// The planted row and the laptop's reply share this id, which is how the check finds the local row
// belonging to the server's session.
constexpr const char* kSession = "5a1b2c3d-0000-4000-8000-00000000aaaa";
// Goes through `parse_uuid` when the local task is made and is compared again as text, so it has
// to stay in lower-case canonical form.
constexpr const char* kTask = "5a1b2c3d-0000-4000-8000-00000000bbbb";

// A parse failure returns through the macro, so an error seen by a test may come from the parser
// or from the record reader. The text `null` is no failure: it gives a value that holds an empty
// optional.
util::ReadResult<std::optional<RemoteActiveSession>> read_text(const std::string& text) {
  LW_TRY_ASSIGN(auto node, util::parse_json_text(text));
  return sync::read_remote_active_session(node);
}

std::string written(const RemoteActiveSession& session) {
  util::JsonWriter writer;
  sync::write(writer, session);
  return std::move(writer).take();
}

// The first three rows spell one record in camel case, in snake case and mixed, and must all read
// to the same result. Both spellings count as one field, so `sessionId` followed by `session_id`
// is a duplicate, and the message names the spelling met second. The integer rows sit one past the
// limit: 2147483648 for i32 and 9223372036854775808 for i64. 25.0 is refused although it is a
// whole number.
TEST(RemoteSessionReader, ReadsEitherSpellingAndRefusesWhatTheServerMustNotSend) {
  const struct {
    const char* text;
    const char* error;  // nullptr: reads
  } cases[] = {
      {R"({"sessionId":"s","deviceId":"d","deviceName":"Laptop","startedAt":"t","taskId":"k",)"
       R"("updatedAt":"u","isStale":false,"isPaused":true,"pauseIntervals":[{"start":"a"}],)"
       R"("targetDurationMinutes":25,"elapsedOffsetSeconds":60,"pausedDurationSeconds":5})",
       nullptr},
      {R"({"session_id":"s","device_id":"d","device_name":"Laptop","started_at":"t","task_id":"k",)"
       R"("updated_at":"u","is_stale":false,"is_paused":true,"pause_intervals":[{"start":"a"}],)"
       R"("target_duration_minutes":25,"elapsed_offset_seconds":60,"paused_duration_seconds":5})",
       nullptr},
      {R"({"sessionId":"s","device_id":"d","deviceName":"Laptop","started_at":"t","taskId":"k",)"
       R"("updated_at":"u","isStale":false,"is_paused":true,"pauseIntervals":[{"start":"a"}],)"
       R"("target_duration_minutes":25,"elapsedOffsetSeconds":60,"paused_duration_seconds":5,)"
       R"("extra":{"ignored":[1,2]}})",
       nullptr},
      {R"({"sessionId":"s","sessionId":"s"})", "duplicate field `sessionId`"},
      {R"({"sessionId":"s","session_id":"s"})", "duplicate field `session_id`"},
      {R"({"sessionId":"s","isPaused":true,"is_paused":false})", "duplicate field `is_paused`"},
      {R"({"deviceId":"d"})", "missing field `sessionId`"},
      {R"({"sessionId":null})", "invalid type: null, expected a string"},
      {R"({"sessionId":"s","startedAt":null})", "invalid type: null, expected a string"},
      {R"({"sessionId":"s","isPaused":null})", "invalid type: null, expected a boolean"},
      {R"({"sessionId":"s","pauseIntervals":null})", "invalid type: null, expected a sequence"},
      {R"({"sessionId":"s","targetDurationMinutes":2147483648})",
       "invalid value: integer `2147483648`, expected i32"},
      {R"({"sessionId":"s","elapsedOffsetSeconds":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"sessionId":"s","targetDurationMinutes":25.0})",
       "invalid type: floating point `25.0`, expected i32"},
      {R"("session")", "invalid type: string \"session\", expected struct RemoteActiveSession"},
  };
  // Each field gets a value unlike its default, and fields of the same type get different values,
  // so a key that was skipped or read into its neighbour breaks the comparison. `is_stale` is
  // false here, which is not the same as unset.
  RemoteActiveSession full;
  full.session_id = "s";
  full.device_id = "d";
  full.device_name = "Laptop";
  full.started_at = "t";
  full.task_id = "k";
  full.updated_at = "u";
  full.is_stale = false;
  full.is_paused = true;
  // The interval in the text has no `end` key, which reads as an empty optional and not as an
  // error.
  full.pause_intervals = {{"a", std::nullopt}};
  full.target_duration_minutes = 25;
  full.elapsed_offset_seconds = 60;
  full.paused_duration_seconds = 5;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = read_text(c.text);
    if (c.error) {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error().message, c.error);
    } else {
      // Two layers are checked before the double dereference below: the read succeeded, and it
      // found a session rather than `null`.
      ASSERT_TRUE(read.has_value()) << read.error().text();
      ASSERT_TRUE(read->has_value());
      EXPECT_EQ(**read, full);
    }
  }
}

// An explicit null is accepted for the optional fields `deviceId` and `isStale` and reads like a
// missing key. `startedAt` differs: missing gives an empty string, while null is refused, as the
// table above shows. Only `sessionId` is needed for a record to read.
TEST(RemoteSessionReader, NullIsNoSessionAndMissingKeysTakeTheirFallbacks) {
  auto none = read_text("null");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  auto bare = read_text(R"({"sessionId":"s","deviceId":null,"isStale":null})");
  ASSERT_TRUE(bare.has_value() && bare->has_value());
  RemoteActiveSession expected;
  expected.session_id = "s";
  EXPECT_EQ(**bare, expected);
  EXPECT_EQ((*bare)->started_at, "");
}

// Unset optionals are written as null instead of being left out, and an unset start as an empty
// string, so the output has the same twelve keys whatever the record holds. The comparison is on
// the whole text and so fixes the key order as well.
TEST(RemoteSessionWriter, WritesTwelveCamelCaseKeysWithNulls) {
  RemoteActiveSession bare;
  bare.session_id = "s";
  EXPECT_EQ(written(bare),
            R"({"sessionId":"s","deviceId":null,"deviceName":null,"startedAt":"","taskId":null,)"
            R"("updatedAt":null,"isStale":null,"isPaused":false,"pauseIntervals":[],)"
            R"("targetDurationMinutes":null,"elapsedOffsetSeconds":null,)"
            R"("pausedDurationSeconds":null})");

  // What is written reads back unchanged.
  RemoteActiveSession full = bare;
  full.device_id = "d";
  full.is_stale = true;
  full.is_paused = true;
  full.pause_intervals = {{"a", "b"}};
  // A negative target passes through both ways: neither the writer nor the reader limits the range
  // beyond what fits in i32.
  full.target_duration_minutes = -3;
  full.paused_duration_seconds = 9;
  // `device_name`, `updated_at` and `elapsed_offset_seconds` are still unset, so the round trip
  // also covers nulls turning back into empty optionals.
  auto again = read_text(written(full));
  ASSERT_TRUE(again.has_value() && again->has_value());
  EXPECT_EQ(**again, full);
}

// Unlike the session record, this one knows snake case only: `sessionId` is skipped like any
// unknown key, so `session_id` comes out null. `success` and `message` are required, the other two
// fall back to null. The second row gives `message` first and gets it back last, as the writer's
// order does not follow the input.
TEST(TakeoverResponseRecord, ReadsTheFourKeysAndWritesThemInOrder) {
  const struct {
    const char* text;
    const char* error;
    const char* written;
  } cases[] = {
      {R"({"success":true,"session_id":"s","transferred_from":"Laptop","message":"ok"})", nullptr,
       R"({"success":true,"session_id":"s","transferred_from":"Laptop","message":"ok"})"},
      {R"({"message":"ok","success":true,"other":1})", nullptr,
       R"({"success":true,"session_id":null,"transferred_from":null,"message":"ok"})"},
      {R"({"success":false,"session_id":null,"message":"busy"})", nullptr,
       R"({"success":false,"session_id":null,"transferred_from":null,"message":"busy"})"},
      {R"({"success":true})", "missing field `message`", nullptr},
      {R"({"message":"ok"})", "missing field `success`", nullptr},
      {R"({"success":true,"message":"a","message":"b"})", "duplicate field `message`", nullptr},
      {R"({"success":true,"sessionId":"s","message":"ok"})", nullptr,
       R"({"success":true,"session_id":null,"transferred_from":null,"message":"ok"})"},
      {R"({"success":"yes","message":"ok"})", "invalid type: string \"yes\", expected a boolean",
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto node = util::parse_json_text(c.text);
    ASSERT_TRUE(node.has_value());
    auto read = sync::read_takeover_response(*node);
    // Rows that expect an error have a null `written`, so the loop must move on before the
    // comparison at its end.
    if (c.error) {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(read.has_value()) << read.error().text();
    util::JsonWriter writer;
    sync::write(writer, *read);
    EXPECT_EQ(std::move(writer).take(), c.written);
  }
}

// Berlin is two hours ahead in May: the logical day of 2024-05-01 starts at 02:00Z.
class LogicalDay : public ::testing::Test {
 protected:
  // The logical day is cut by local time, so the zone is pinned for the whole life of the fixture;
  // under another zone the same instants would fall on other days.
  ScopedTz m_tz{"Europe/Berlin"};
};

// The day turns at 04:00 local time: 03:59:59 is still yesterday, 04:00:00 is today. The start is
// compared as an instant, not by the date it is written with: 23:30 at -05:00 is 04:30Z, which is
// 06:30 in Berlin. A start later than `now` and a text that is no time at all both count as not
// earlier.
TEST_F(LogicalDay, AStartBeforeTodaysFourOClockIsFromAnEarlierDay) {
  // 10:00 in Berlin is past the 04:00 turn, so the current logical day is the 1st itself.
  const util::Instant now = *util::parse_instant("2024-05-01T10:00:00+02:00");
  const struct {
    const char* started;
    bool earlier;
  } cases[] = {
      {"2024-05-01T03:30:00+02:00", true},
      {"2024-05-01T03:59:59+02:00", true},
      {"2024-05-01T04:00:00+02:00", false},
      {"2024-05-01T09:00:00Z", false},
      {"2024-04-30T23:00:00+02:00", true},
      // Written as the 30th, but 06:30 on the 1st in Berlin.
      {"2024-04-30T23:30:00-05:00", false},
      // Written as the 1st, but 03:30 in Berlin.
      {"2024-05-01T01:30:00Z", true},
      {"2024-05-02T08:00:00+02:00", false},
      {"", false},
      {"yesterday", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.started);
    EXPECT_EQ(sync::started_on_previous_logical_day(c.started, now), c.earlier);
  }
}

class RemoteSessionCheck : public ::testing::Test {
 protected:
  // The cache is reached through free functions and outlives a fixture, so it is emptied here as
  // well as in `TearDown`; otherwise a session left by one test would show up in the next.
  void SetUp() override {
    ASSERT_TRUE(m_server.start().has_value());
    m_pool = m_env.open_ok();
    ASSERT_NE(m_pool, nullptr);
    // 12:00 in Berlin.
    m_env.clock().set_now(*util::parse_instant("2024-05-01T10:00:00Z"));
    // The check compares the `deviceId` of a reply with this stored value to tell this device's
    // own session from another's.
    ASSERT_TRUE(database::set_key_value(*m_pool, "device_id", "dev-here").has_value());
    sync::clear_remote_active_session();
    // The sink captures `this` and writes into `m_logs`, so the previous one has to be put back
    // before the fixture is destroyed.
    m_previous = util::set_log_sink([this](util::LogLevel, std::string_view,
                                           std::string_view text) { m_logs.emplace_back(text); });
  }
  void TearDown() override {
    util::set_log_sink(m_previous);
    sync::clear_remote_active_session();
  }

  // Scripts the reply for the check that follows. Tests that check several times call this again
  // before each one.
  void answer(const std::string& body, int status = 200) {
    m_server.script("GET", "/api/sync/active-session", TestResponse::json(body, status));
  }
  // There are three outcomes to tell apart: an error, a value with an empty optional (no session
  // to show), and a value with a session. Testing only the outer `has_value()` does not say that a
  // session was found.
  util::Result<std::optional<RemoteActiveSession>> check() {
    return sync::check_server_active_session(*m_pool, {m_tokens, m_server.base_url()});
  }
  // The read takes the time because it judges staleness again, so moving the fake clock can change
  // what the same cached session looks like.
  std::optional<RemoteActiveSession> cached() {
    return sync::get_remote_active_session(m_env.clock().now());
  }
  // A failed ASSERT leaves only this helper, not the test that called it, so the test body goes on
  // after a statement that did not run.
  void sql(const std::string& text) {
    auto done = exec(*m_pool, text);
    ASSERT_TRUE(done.has_value()) << done.error().message;
  }
  // A row of the session with the given columns, the rest at their defaults.
  void plant_row(const std::string& columns, const std::string& values) {
    // Columns and values are pasted in as SQL, so a text value brings its own quotes and NULL can
    // be given bare. The start is 07:00Z, one hour before the one in `laptop_session`, which lets
    // a test see whose start was used.
    sql("INSERT INTO focus_sessions (id, started_at, " + columns + ") VALUES ('" +
        std::string(kSession) + "', '2024-05-01T07:00:00+00:00', " + values + ")");
  }
  // `extra` goes in just before the closing brace and must begin with a comma. The reply says it
  // is not paused, so a paused result can only have come from the local row.
  static std::string laptop_session(const std::string& extra = "") {
    return R"({"sessionId":")" + std::string(kSession) +
           R"(","deviceId":"dev-laptop","deviceName":"Laptop","startedAt":"2024-05-01T08:00:00Z",)"
           R"("updatedAt":"2024-05-01T09:59:00Z","isPaused":false)" +
           extra + "}";
  }

  ScopedTz m_tz{"Europe/Berlin"};
  FakeApiServer m_server;
  FakeTokenProvider m_tokens{"tok-1"};
  DatabaseEnv m_env;
  // Declared after `m_env`, so this handle is released before the environment that opened it is
  // destroyed.
  std::shared_ptr<database::Pool> m_pool;
  std::vector<std::string> m_logs;
  util::LogSink m_previous;
};

TEST_F(RemoteSessionCheck, AnotherDevicesSessionIsCachedAndAskedForWithTheBearerToken) {
  answer(laptop_session());
  auto found = check();
  ASSERT_TRUE(found.has_value()) << found.error().message;
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->device_name, "Laptop");
  // The session began at 10:00 Berlin time on the current logical day and the server sent no mark,
  // so the field stays unset rather than becoming false.
  EXPECT_EQ((*found)->is_stale, std::nullopt);
  EXPECT_EQ(cached(), *found);

  // Counted after both the check and the cache read, so a single request also shows that reading
  // the cache does not ask the server.
  const auto requests = m_server.requests("GET", "/api/sync/active-session");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok-1");
}

// An empty result here does not mean an empty cache. A `null` reply, a 404 and a 500 all return no
// session without an error, while a 200 whose body cannot be read as a record is an error. In none
// of these cases is the session found earlier dropped.
TEST_F(RemoteSessionCheck, NoSessionOrAFailedAnswerKeepsTheCacheAsItWas) {
  answer(laptop_session());
  ASSERT_TRUE(check().has_value());
  const auto before = cached();
  ASSERT_TRUE(before.has_value());

  const struct {
    const char* body;
    int status;
    const char* error;  // nullptr: no session, no error
  } cases[] = {
      {"null", 200, nullptr},
      {"not found", 404, nullptr},
      {R"({"error":"boom"})", 500, nullptr},
      {"<html>", 200, "error decoding response body for url"},
      {R"({"sessionId":"a","session_id":"a"})", 200, "error decoding response body for url"},
      {R"({"sessionId":null})", 200, "error decoding response body for url"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    answer(c.body, c.status);
    auto result = check();
    if (c.error) {
      ASSERT_FALSE(result.has_value());
      // Only the beginning is compared, which leaves open whatever the message adds after it.
      EXPECT_TRUE(result.error().message.starts_with(c.error)) << result.error().message;
    } else {
      ASSERT_TRUE(result.has_value()) << result.error().message;
      EXPECT_FALSE(result->has_value());
    }
    EXPECT_EQ(cached(), before);
  }
}

// The token is fetched before anything is sent, so a failure there leaves the server with no
// request at all.
TEST_F(RemoteSessionCheck, TokenAndTransportFailuresAreReturnedUnchanged) {
  m_tokens.answer_error("Not signed in");
  auto signed_out = check();
  ASSERT_FALSE(signed_out.has_value());
  EXPECT_EQ(signed_out.error().message, "Not signed in");
  EXPECT_TRUE(m_server.requests().empty());

  m_tokens.answer_token("tok-1");
  // The address is taken before the server stops, and `check()` asks for the base URL again
  // afterwards. The expected message holds only if both give the same address.
  const std::string url = m_server.url("/api/sync/active-session");
  m_server.stop();
  auto offline = check();
  ASSERT_FALSE(offline.has_value());
  EXPECT_EQ(offline.error().message, "error sending request for url (" + url + ")");
}

// A reply naming `dev-here` is this device's own session. The result is empty, as for a `null`
// reply, but here the cache is cleared too: the server has shown that the laptop's session is no
// longer the active one.
TEST_F(RemoteSessionCheck, ThisDevicesOwnSessionEmptiesTheCache) {
  answer(laptop_session());
  ASSERT_TRUE(check().has_value());
  answer(R"({"sessionId":"x","deviceId":"dev-here","startedAt":"2024-05-01T08:00:00Z"})");
  auto own = check();
  ASSERT_TRUE(own.has_value());
  EXPECT_FALSE(own->has_value());
  EXPECT_FALSE(cached().has_value());
}

// A row already ended here overrules a server that still calls the session active, but only if row
// and reply agree on the device. A row without a device does not match a reply that names the
// laptop, so that session is still reported.
TEST_F(RemoteSessionCheck, ARowEndedHereOnTheSameDeviceMeansNoSession) {
  // The table keeps references to the two bodies, so they need to be named variables that live as
  // long as the loop.
  const std::string named = laptop_session();
  const std::string unnamed =
      R"({"sessionId":")" + std::string(kSession) + R"(","startedAt":"2024-05-01T08:00:00Z"})";
  const struct {
    const char* row_device;  // SQL value
    const std::string& body;
    bool reported;
  } cases[] = {
      {"'dev-laptop'", named, false},
      // Neither names a device: the two count as the same.
      {"NULL", unnamed, false},
      {"'dev-other'", named, true},
      {"NULL", named, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.row_device) + " " + c.body);
    // Every round plants its row under the same session id, so the row of the previous round has
    // to go first.
    sql("DELETE FROM focus_sessions");
    // The pause columns are filled on purpose: if an ended row were merged into the reply, the
    // paused flag and the 77 seconds would show in the reported rounds.
    plant_row("ended_at, device_id, is_paused, paused_duration_seconds",
              std::string("'2024-05-01T09:00:00+00:00', ") + c.row_device + ", 1, 77");
    // A session with another id has no local row and belongs to neither device under test, so it
    // is reported and cached. Without it, an empty cache at the end of the round would prove
    // nothing.
    answer(R"({"sessionId":"other","deviceId":"dev-x"})");
    ASSERT_TRUE(check().has_value());  // fills the cache
    answer(c.body);
    auto result = check();
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(result->has_value(), c.reported);
    // Either way the earlier session is gone from the cache.
    EXPECT_EQ(cached().has_value(), c.reported);
    if (c.reported) {
      // Shown as the server sent it: no local pause state.
      EXPECT_FALSE((*result)->is_paused);
      EXPECT_EQ((*result)->paused_duration_seconds, std::nullopt);
    }
  }
}

// An open row of the same device lays its pause state and its start over the reply. The reply says
// not paused, with an empty list and a start at 08:00Z; the result is paused, with one interval
// and a start at 07:00Z. The row's task is NULL and leaves the server's task in place.
TEST_F(RemoteSessionCheck, AnOpenLocalRowCompletesTheServersRecord) {
  plant_row(
      "device_id, is_paused, pause_intervals, target_duration_minutes, elapsed_offset_seconds, "
      "paused_duration_seconds, task_id",
      "'dev-laptop', 1, '[{\"start\":\"2024-05-01T09:30:00Z\"}]', 45, 120, 300, NULL");
  answer(laptop_session(R"(,"taskId":"task-from-server","pauseIntervals":[])"));
  auto found = check();
  ASSERT_TRUE(found.has_value() && found->has_value());
  const RemoteActiveSession& s = **found;
  EXPECT_TRUE(s.is_paused);
  ASSERT_EQ(s.pause_intervals.size(), 1u);
  EXPECT_EQ(s.pause_intervals[0].start, "2024-05-01T09:30:00Z");
  // The row's text is taken over as it is stored, with `+00:00` and not rewritten to `Z`.
  EXPECT_EQ(s.started_at, "2024-05-01T07:00:00+00:00");
  // The reply carries none of these three numbers, so they show that the row fills gaps; they do
  // not show which side wins when both have a value.
  EXPECT_EQ(s.target_duration_minutes, 45);
  EXPECT_EQ(s.elapsed_offset_seconds, 120);
  EXPECT_EQ(s.paused_duration_seconds, 300);
  // The server's own values stay.
  EXPECT_EQ(s.task_id, "task-from-server");
  EXPECT_EQ(s.device_name, "Laptop");
  EXPECT_EQ(s.updated_at, "2024-05-01T09:59:00Z");
}

// The server's copy names the laptop, but the session is open here on this device: the reply
// cannot tell whose claim is later, so it never shows this device's session as the laptop's.
TEST_F(RemoteSessionCheck, AnOpenRowOfThisDeviceIsNotReportedAsRunningElsewhere) {
  // An open row without a device counts as this device's own and hides the session. That differs
  // from the ended rows above, where a missing device is compared with the one in the reply.
  const struct {
    const char* row_device;  // SQL value
    bool reported;
  } cases[] = {{"'dev-here'", false}, {"NULL", false}, {"'dev-laptop'", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row_device);
    sql("DELETE FROM focus_sessions");
    plant_row("device_id", c.row_device);
    // Fills the cache with an unrelated session, so the rounds that report nothing also have to
    // clear it.
    answer(R"({"sessionId":"other","deviceId":"dev-x"})");
    ASSERT_TRUE(check().has_value());  // fills the cache
    answer(laptop_session());
    auto result = check();
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(result->has_value(), c.reported);
    EXPECT_EQ(cached().has_value(), c.reported);
  }
}

// Pause text that cannot be parsed spoils only that one column: the reply's interval stays, while
// the target of 30 is still taken from the same row. The reply has no `taskId`, so the row's task
// is used.
TEST_F(RemoteSessionCheck, UnreadableLocalPausesKeepTheServersListAndATaskIsFilledOnlyWhenMissing) {
  models::Task task;
  task.id = *util::parse_uuid(kTask);
  task.title = "Local task";
  task.created_at = m_env.clock().now();
  // The planted row refers to this task, so the task is stored first.
  ASSERT_TRUE(database::create_task(*m_pool, task).has_value());
  plant_row("device_id, pause_intervals, task_id, target_duration_minutes",
            "'dev-laptop', 'not json', '" + std::string(kTask) + "', 30");
  answer(laptop_session(R"(,"pauseIntervals":[{"start":"s1","end":"e1"}])"));
  auto found = check();
  ASSERT_TRUE(found.has_value() && found->has_value());
  ASSERT_EQ((*found)->pause_intervals.size(), 1u);
  EXPECT_EQ((*found)->pause_intervals[0].end, "e1");
  EXPECT_EQ((*found)->task_id, kTask);
  EXPECT_EQ((*found)->target_duration_minutes, 30);
}

// A start before the 04:00 turn overrides the server's explicit `false`. The rule only ever raises
// the mark: with no start to judge, the `false` sent by the server is kept.
TEST_F(RemoteSessionCheck, ASessionFromAnEarlierLogicalDayIsMarkedStale) {
  // 03:30 in Berlin today belongs to yesterday's logical day.
  answer(R"({"sessionId":"s","deviceId":"dev-laptop","startedAt":"2024-05-01T01:30:00Z",)"
         R"("isStale":false})");
  auto found = check();
  ASSERT_TRUE(found.has_value() && found->has_value());
  EXPECT_EQ((*found)->is_stale, true);

  // Without startedAt nothing is known: the server's mark stands.
  answer(R"({"sessionId":"s","deviceId":"dev-laptop","isStale":false})");
  found = check();
  ASSERT_TRUE(found.has_value() && found->has_value());
  EXPECT_EQ((*found)->is_stale, false);
}

// The first read after the day has turned stores the mark back into the cache. The second finds it
// already set and logs nothing, hence one line for two reads.
TEST_F(RemoteSessionCheck, TheCacheReadMarksAnOldSessionStaleOnce) {
  answer(R"({"sessionId":"s","deviceId":"dev-laptop","startedAt":"2024-05-01T08:00:00Z"})");
  ASSERT_TRUE(check().has_value());
  EXPECT_EQ(cached()->is_stale, std::nullopt);

  // The next day, the same cached session has become yesterday's.
  m_env.clock().advance(std::chrono::hours(24));
  // Drops what the check itself may have logged, so the comparison below covers the two cache
  // reads only.
  m_logs.clear();
  EXPECT_EQ(cached()->is_stale, true);
  EXPECT_EQ(cached()->is_stale, true);
  EXPECT_EQ(m_logs,
            (std::vector<std::string>{
                "[Sync] Cached remote session s started on a previous day; marking stale"}));
}

// A pulled open session of another device, read leniently into the cache.
class RemoteSessionStore : public ::testing::Test {
 protected:
  // No server, database or clock is needed here: the record is passed in directly and the time is
  // given as an argument. The cache and the log sink are still shared and are handled as in the
  // fixture above.
  void SetUp() override {
    sync::clear_remote_active_session();
    m_previous = util::set_log_sink([this](util::LogLevel, std::string_view,
                                           std::string_view text) { m_logs.emplace_back(text); });
  }
  void TearDown() override {
    util::set_log_sink(m_previous);
    sync::clear_remote_active_session();
  }
  // Returns what a cache read gives back after storing, not the stored record itself, so the
  // staleness rule of the read is part of each result.
  RemoteActiveSession store(const std::string& text) {
    auto record = util::parse_json_document(text);
    // An ASSERT can't be used in a function that returns a value, so failures are noted and the
    // helper goes on with a null document or an empty record.
    EXPECT_TRUE(record.has_value()) << text;
    sync::store_remote_active_session(record ? *record : nlohmann::json(), m_now);
    auto cached = sync::get_remote_active_session(m_now);
    EXPECT_TRUE(cached.has_value());
    return cached.value_or(RemoteActiveSession{});
  }

  // In UTC the logical day turns at 04:00Z, so a start at 09:00Z on 30 April is yesterday's for
  // `m_now`.
  ScopedTz m_tz{"UTC"};
  util::Instant m_now = *util::parse_instant("2024-05-01T10:00:00Z");
  std::vector<std::string> m_logs;
  util::LogSink m_previous;
};

// A null `deviceId` gives way to `device_id`, as null is not a string. For the stale mark the
// order is reversed: with `is_stale` false and `isStale` true the result is false. The wide target
// 4294967321 is 2^32 + 25, which leaves 25. Nothing is refused, so even an array is stored, as a
// session with every field at its default.
TEST_F(RemoteSessionStore, EachFieldTakesTheFirstKeyOfItsKind) {
  const struct {
    const char* record;
    const char* written;
  } cases[] = {
      {R"({"id":"s1","deviceId":null,"device_id":"dev-b","device_name":"Laptop",)"
       R"("started_at":"2024-05-01T09:00:00+00:00","task_id":"t","updated_at":"u",)"
       R"("is_paused":true,"pause_intervals":[{"start":"a","end":null}],)"
       R"("target_duration_minutes":25,"elapsed_offset_seconds":5,"paused_duration_seconds":6})",
       R"({"sessionId":"s1","deviceId":"dev-b","deviceName":"Laptop",)"
       R"("startedAt":"2024-05-01T09:00:00+00:00","taskId":"t","updatedAt":"u","isStale":null,)"
       R"("isPaused":true,"pauseIntervals":[{"start":"a","end":null}],)"
       R"("targetDurationMinutes":25,"elapsedOffsetSeconds":5,"pausedDurationSeconds":6})"},
      // The camel key is read first; a present one of the wrong kind hides the snake one for the
      // flag and the pauses only.
      {R"({"id":"s2","isPaused":"yes","is_paused":true,"pauseIntervals":7,)"
       R"("pause_intervals":[{"start":"a"}],"targetDurationMinutes":25.0,)"
       R"("target_duration_minutes":"25","is_stale":false,"isStale":true})",
       R"({"sessionId":"s2","deviceId":null,"deviceName":null,"startedAt":"","taskId":null,)"
       R"("updatedAt":null,"isStale":false,"isPaused":false,"pauseIntervals":[],)"
       R"("targetDurationMinutes":null,"elapsedOffsetSeconds":null,"pausedDurationSeconds":null})"},
      // The low 32 bits of a wide target; no id reads empty.
      {R"({"id":7,"target_duration_minutes":4294967321,"isStale":true})",
       R"({"sessionId":"","deviceId":null,"deviceName":null,"startedAt":"","taskId":null,)"
       R"("updatedAt":null,"isStale":true,"isPaused":false,"pauseIntervals":[],)"
       R"("targetDurationMinutes":25,"elapsedOffsetSeconds":null,"pausedDurationSeconds":null})"},
      // Yesterday's session is stale whatever it says.
      {R"({"id":"s4","startedAt":"2024-04-30T09:00:00Z","is_stale":false})",
       R"({"sessionId":"s4","deviceId":null,"deviceName":null,"startedAt":"2024-04-30T09:00:00Z",)"
       R"("taskId":null,"updatedAt":null,"isStale":true,"isPaused":false,"pauseIntervals":[],)"
       R"("targetDurationMinutes":null,"elapsedOffsetSeconds":null,"pausedDurationSeconds":null})"},
      {R"([1,2,3])",
       R"({"sessionId":"","deviceId":null,"deviceName":null,"startedAt":"","taskId":null,)"
       R"("updatedAt":null,"isStale":null,"isPaused":false,"pauseIntervals":[],)"
       R"("targetDurationMinutes":null,"elapsedOffsetSeconds":null,"pausedDurationSeconds":null})"},
  };
  for (const auto& c : cases) EXPECT_EQ(written(store(c.record)), c.written) << c.record;
}

// One line is expected for the whole call, so neither replacing the old session nor reading the
// new one back logs anything. An offset of 0 prints as `Some(0)`, apart from the `None` of a
// missing value, and the quote inside the task id is escaped.
TEST_F(RemoteSessionStore, LogsTheDetailsBeforeReplacingTheCache) {
  store(R"({"id":"old","device_id":"dev-c"})");
  m_logs.clear();
  const RemoteActiveSession cached =
      store(R"({"id":"s1","task_id":"t\"1","device_name":"Laptop","target_duration_minutes":25,)"
            R"("elapsed_offset_seconds":0})");
  EXPECT_EQ(cached.session_id, "s1");
  EXPECT_EQ(m_logs,
            (std::vector<std::string>{"[Sync] Remote session details: task_id=Some(\"t\\\"1\"), "
                                      "device_name=Some(\"Laptop\"), target_duration=Some(25), "
                                      "is_paused=false, elapsed_offset=Some(0), paused_dur=None"}));
}

}  // namespace
}  // namespace lumenwick::test
