// The timer commands through the dispatcher: their arguments and the answers the interface
// reads, against a real encrypted database on a fake clock and the fake API server.
#include "desktop/commands/timer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/database/key_value.hpp"
#include "core/util/line_sink.hpp"
#include "desktop/services/sync/remote_session.hpp"
#include "tests/desktop/command_harness.hpp"
#include "tests/desktop/services/focus_session/server_fixture.hpp"
#include "tests/desktop/services/focus_session/timer_fixture.hpp"
#include "tests/support/fake_api_server.hpp"
#include "tests/support/fake_token_provider.hpp"

namespace lumenwick::test {
namespace {

using namespace std::chrono;
namespace sync = desktop::services::sync;
using nlohmann::json;

// ---- the registered commands ----------------------------------------------------------------

class TimerRegistry : public TimerFixture {
 protected:
  // The base set-up goes first, then its pool is shared with the app, so that what a command
  // writes can be read back by the test. A failed ASSERT here keeps the test body from running.
  void SetUp() override {
    TimerFixture::SetUp();
    ASSERT_TRUE(m_harness.app().manage_shared(m_pool));
  }
  // Initialised once the TimerFixture base is fully constructed, which is why m_env can already be
  // used.
  CommandHarness m_harness{desktop::production_command_services(m_env.store())};
};

using TimerCommandsRegistered = TimerRegistry;

TEST_F(TimerCommandsRegistered, ANewSessionAnswersItsElevenKeysInOrder) {
  const auto reply = m_harness.call("start_focus_session", json{{"taskId", kTaskId}});
  ASSERT_TRUE(reply.answer.starts_with(R"({"ok":)")) << reply.answer;
  // ordered_json keeps the keys as they were sent. Plain json sorts them by name, and the order
  // check below would then prove nothing.
  const auto answer = nlohmann::ordered_json::parse(reply.answer)["ok"];
  std::vector<std::string> keys;
  for (const auto& item : answer.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "taskId", "startedAt", "pausedDurationSeconds",
                                            "pointsEarned", "isPaused", "targetDurationMinutes",
                                            "elapsedOffsetSeconds", "deviceId", "deviceName",
                                            "pauseIntervals"}));
  EXPECT_EQ(answer["pauseIntervals"], nlohmann::ordered_json::array());
  // The first session is still running, so the same task is refused. The next call names an
  // unknown task under the same conditions and gets the task error instead: that error takes
  // precedence over the active session.
  EXPECT_EQ(m_harness.call("start_focus_session", json{{"taskId", kTaskId}}).answer,
            err_answer("A focus session is already active"));
  EXPECT_EQ(m_harness.call("start_focus_session", json{{"taskId", "x"}}).answer,
            err_answer("This task could not be found. Please try again."));
}

TEST_F(TimerCommandsRegistered, AMalformedPauseListFailsBeforeTheBody) {
  ASSERT_TRUE(m_harness.call("start_focus_session", json{{"taskId", kTaskId}})
                  .answer.starts_with(R"({"ok":)"));
  // Starting the session may have queued changes of its own. They are dropped so that the empty
  // queue checked after the loop speaks for the malformed calls alone.
  clear_queue();
  // One case for each way to be malformed: no list at all, an entry without "start", and a "start"
  // that is a number instead of text.
  for (const json& intervals : {json("soon"), json::array({json{{"end", nullptr}}}),
                                json::array({json::object({{"start", 5}})})}) {
    SCOPED_TRACE(intervals.dump());
    const auto reply = m_harness.call("save_pause_intervals", json{{"intervals", intervals}});
    // Only the fixed beginning is compared, since the reason after the colon depends on the input.
    EXPECT_TRUE(reply.answer.starts_with(
        R"({"err":"invalid args `intervals` for command `save_pause_intervals`: )"))
        << reply.answer;
  }
  EXPECT_TRUE(queued().empty());
  // An interval that is still open has a null end and is accepted. "a" passes as a start although
  // it is no timestamp, so the argument has to be text but not a date.
  EXPECT_EQ(m_harness
                .call("save_pause_intervals",
                      json{{"intervals", json::array({json{{"start", "a"}, {"end", nullptr}}})}})
                .answer,
            ok_answer("null"));
}

using SessionDurationRegistered = TimerRegistry;

TEST_F(SessionDurationRegistered, AdjustingAnswersNullAndRefusesARunningSession) {
  ASSERT_TRUE(m_harness.call("start_focus_session", json{{"taskId", kTaskId}})
                  .answer.starts_with(R"({"ok":)"));
  // There is exactly one session in the table, so the query needs no WHERE. The id is taken from
  // the database because the start answer was checked only for its beginning.
  const std::string id = one(pool(), "SELECT id FROM focus_sessions");
  EXPECT_EQ(m_harness.call("adjust_session_duration", json{{"sessionId", id}, {"actualMinutes", 5}})
                .answer,
            err_answer("session not found or still active"));
  // Moves the fake clock, so the session gets a length of 30 minutes without any waiting.
  advance(minutes(30));
  ASSERT_TRUE(m_harness.call("end_session").answer.starts_with(R"({"ok":)"));
  EXPECT_EQ(
      m_harness.call("adjust_session_duration", json{{"sessionId", id}, {"actualMinutes", 10}})
          .answer,
      ok_answer("null"));
  // The session ran for 30 minutes and was then adjusted to 10, and the points follow the adjusted
  // length.
  EXPECT_EQ(one(pool(), "SELECT points_earned FROM focus_sessions"), "10");
  // No session is running any more at this point, and the command still answers null instead of an
  // error.
  EXPECT_EQ(m_harness.call("update_session_duration", json{{"newDurationMinutes", 40}}).answer,
            ok_answer("null"));
}

// ---- the commands that ask the API server ---------------------------------------------------

class SessionCommandCalls : public ::testing::Test {
 protected:
  // Checks first that the server is listening, since every address handed to the harness depends
  // on it. The device gets a stored id of its own before any command asks about sessions on other
  // devices.
  void SetUp() override {
    ASSERT_TRUE(m_started);
    ASSERT_TRUE(m_harness.app().manage_shared(m_pool));
    ASSERT_TRUE(database::set_key_value(*m_pool, "device_id", kHere).has_value());
    // The remembered remote session is reached through free functions and not through the fixture,
    // so it would leak from one test into the next. It is cleared on both sides of each test.
    sync::clear_remote_active_session();
    // Drops log lines for the length of the test. The sink that was set before is kept so that
    // TearDown can put it back.
    m_previous = util::set_line_sink([](util::Stream, std::string_view) {});
  }
  void TearDown() override {
    util::set_line_sink(m_previous);
    sync::clear_remote_active_session();
  }
  // The production services with two replacements, the token source and the API address, so the
  // commands run their real code against the fake server. Called from the initialiser of
  // m_harness, so it may read only members declared above that one.
  desktop::CommandServices services() {
    auto chosen = desktop::production_command_services(m_env.store());
    chosen.tokens = m_tokens;
    chosen.api_base_url = m_server.base_url();
    return chosen;
  }

  FakeApiServer m_server;
  // Listening before the harness takes its address.
  bool m_started = m_server.start().has_value();
  std::shared_ptr<FakeTokenProvider> m_tokens = std::make_shared<FakeTokenProvider>("tok-1");
  DatabaseEnv m_env;
  std::shared_ptr<database::Pool> m_pool = m_env.open_ok();
  // Members are initialised in the order of declaration. This one has to stay below the server,
  // m_started, the tokens and m_env, all of which services() relies on.
  CommandHarness m_harness{services()};
  util::LineSink m_previous;
};

TEST_F(SessionCommandCalls, RemoteSessionCommandsAnswerAsTheInterfaceReadsThem) {
  // The server writes snake_case keys and the interface reads camelCase ones. Fields missing from
  // the reply are answered as null, except the pause list, which becomes an empty array.
  m_server.script("GET", "/api/sync/active-session",
                  TestResponse::json(R"({"session_id":"r","device_id":"dev-laptop",)"
                                     R"("started_at":"2024-05-01T09:00:00Z","is_paused":false})"));
  EXPECT_EQ(m_harness.call("get_remote_active_session").answer,
            ok_answer(R"({"sessionId":"r","deviceId":"dev-laptop","deviceName":null,)"
                      R"("startedAt":"2024-05-01T09:00:00Z","taskId":null,"updatedAt":null,)"
                      R"("isStale":null,"isPaused":false,"pauseIntervals":[],)"
                      R"("targetDurationMinutes":null,"elapsedOffsetSeconds":null,)"
                      R"("pausedDurationSeconds":null})"));
  EXPECT_EQ(m_harness.call("clear_remote_session").answer, ok_answer("null"));
  EXPECT_FALSE(sync::get_remote_active_session(m_env.clock().now()).has_value());
  // Asked again while the other device still runs it, it is reported and cached again.
  m_server.script("GET", "/api/sync/active-session",
                  TestResponse::json(R"({"sessionId":"r","deviceId":"dev-laptop"})"));
  EXPECT_NE(m_harness.call("get_remote_active_session").answer, ok_answer("null"));
  EXPECT_TRUE(sync::get_remote_active_session(m_env.clock().now()).has_value());

  // Nothing was started on this device, so the getters have nothing to report and the clearing
  // commands nothing to clear. Both kinds answer null and not an error.
  for (const char* name :
       {"get_current_session", "validate_session_freshness", "clear_auto_pause",
        "get_auto_ended_note", "acknowledge_auto_ended_note", "clear_local_active_session"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(m_harness.call(name).answer, ok_answer("null"));
  }
  EXPECT_EQ(m_harness.call("get_focus_sessions").answer, ok_answer("[]"));
}

TEST_F(SessionCommandCalls, TakeoverAnswersTheFourKeysInOrder) {
  // The reply has its keys in another order and lacks session_id. The answer must still come in
  // the fixed order, with null for the missing id, and here the keys stay in snake_case.
  m_server.script("POST", "/api/sync/takeover-session",
                  TestResponse::json(R"({"message":"Moved","transferred_from":"Laptop",)"
                                     R"("success":true})"));
  EXPECT_EQ(m_harness.call("takeover_session").answer,
            ok_answer(R"({"success":true,"session_id":null,"transferred_from":"Laptop",)"
                      R"("message":"Moved"})"));
  // A refusal puts the status, its reason phrase and the body of the reply into the error text.
  m_server.script("POST", "/api/sync/takeover-session", TestResponse::json("busy", 409));
  EXPECT_EQ(m_harness.call("takeover_session").answer,
            err_answer("Takeover failed: 409 Conflict - busy"));
}

}  // namespace
}  // namespace lumenwick::test
