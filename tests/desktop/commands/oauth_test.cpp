// The Google Calendar commands through the production registry, with the token store, Google
// and the API server on the test's own parts.
#include "desktop/commands/oauth.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "core/database/calendar.hpp"
#include "tests/desktop/command_harness.hpp"
#include "tests/desktop/services/oauth/calendar_world.hpp"
#include "tests/desktop/services/oauth/flow_world.hpp"

namespace lumenwick::test {
namespace {

using nlohmann::json;

// Starts from the production services and points the token store, both base URLs, the clock and
// the browser launcher at parts the fixture owns, so commands run their real code against m_world.
// Tests act through call() and then check the answer text, the token entry, the database or the
// requests the test server recorded.
class GoogleCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop::CommandServices services = desktop::production_command_services(m_world.secrets());
    services.oauth.tokens = m_world.store_ptr();
    services.oauth.calendar_api_base = m_world.server().url("/calendar/v3");
    // An aliasing shared_ptr with an empty owner: it points at the world's clock but does not
    // delete it, so m_world has to outlive every holder. m_pool is built the same way.
    services.oauth.clock =
        std::shared_ptr<util::Clock>(std::shared_ptr<util::Clock>{}, &m_world.clock());
    services.oauth.flow.api_base_url = m_world.server().base_url();
    services.oauth.flow.auth_base = m_world.server().base_url();
    // Port 0 asks for no fixed port, so parallel runs do not collide. Tests read the port in use
    // from the answered URL with redirect_port().
    services.oauth.flow.preferred_port = 0;
    services.oauth.flow.tokens = m_world.store_ptr();
    // A raw pointer to a fixture member, so a flow must end before the fixture is destroyed.
    services.oauth.flow.pending = &m_pending;
    services.oauth.flow.launcher = [](const std::string&) -> util::Result<void> { return {}; };
    services.calendar.clock = services.oauth.clock;
    // Built from services.oauth as it stands here, so this has to follow the overrides above.
    // sync_all_calendars reaches the test server through it.
    services.calendar.google_import = desktop::commands::google_import(services.oauth);
    m_harness = std::make_unique<CommandHarness>(services);
    ASSERT_TRUE(m_harness->app().manage_shared(m_pool));
  }
  // Runs before the members are destroyed, so a flow still waiting ends while m_pending and
  // m_world exist.
  void TearDown() override { desktop::oauth::shut_down_flows(); }

  std::string call(const std::string& name, json body = json::object()) {
    return m_harness->call(name, std::move(body)).answer;
  }

  // Stores the token "tok" and serves one calendar with one event under the same token, which
  // gives a sync exactly one calendar to import.
  void one_calendar() {
    m_world.connect("tok");
    m_world.server().set_google_calendars(
        "tok",
        {{.calendar_json = google_calendar("c@x", "C"),
          .events_json = {google_event("e", "2024-05-02T10:00:00Z", "2024-05-02T11:00:00Z")}}});
  }

  // Declared first because m_pool's initialiser uses it. Members are destroyed in reverse order,
  // so the harness goes before the world it points into.
  CalendarWorld m_world;
  std::shared_ptr<database::Pool> m_pool =
      std::shared_ptr<database::Pool>(std::shared_ptr<database::Pool>{}, &m_world.pool());
  desktop::oauth::PendingFlow m_pending;
  std::unique_ptr<CommandHarness> m_harness;
};

TEST_F(GoogleCommands, ConnectionStatusFollowsTheStore) {
  EXPECT_EQ(call("get_google_connection_status"), ok_answer(R"({"isConnected":false})"));
  EXPECT_EQ(call("is_google_connected"), ok_answer("false"));
  m_world.connect("tok");
  EXPECT_EQ(call("get_google_connection_status"), ok_answer(R"({"isConnected":true})"));
  EXPECT_EQ(call("is_google_connected"), ok_answer("true"));
  // An entry is present but holds no tokens; presence alone must not count as connected.
  m_world.secrets().put(desktop::oauth::kSecretService, desktop::oauth::kTokensEntry, "{}");
  EXPECT_EQ(call("get_google_connection_status"), ok_answer(R"({"isConnected":false})"));
}

TEST_F(GoogleCommands, ImportListFetchAndDisconnect) {
  EXPECT_EQ(call("sync_google_calendars"), err_answer("Not connected to Google Calendar"));
  one_calendar();
  EXPECT_EQ(call("sync_google_calendars"), ok_answer("1"));
  const auto listed = json::parse(call("list_google_calendars"));
  EXPECT_EQ(listed["ok"][0]["id"], "c@x");
  EXPECT_TRUE(listed["ok"][0].contains("backgroundColor"));
  // "a" and "b" are not times, yet the fetch succeeds: the command does not reject odd bounds.
  // Leaving the bounds out, as in the next call, is an error.
  const auto fetched = json::parse(call(
      "fetch_google_calendar_events", {{"calendarId", "c@x"}, {"timeMin", "a"}, {"timeMax", "b"}}));
  EXPECT_EQ(fetched["ok"][0]["start"]["dateTime"], "2024-05-02T10:00:00Z");
  EXPECT_TRUE(
      json::parse(call("fetch_google_calendar_events", {{"calendarId", "c@x"}})).contains("err"));
  EXPECT_EQ(call("disconnect_google"), ok_answer("null"));
  EXPECT_FALSE(m_world.entry());
  auto sources = database::get_calendar_sources_by_type(m_world.pool(), "google", m_world.clock());
  ASSERT_TRUE(sources.has_value());
  EXPECT_TRUE(sources->empty());
}

TEST_F(GoogleCommands, SyncAllCalendarsRunsTheGoogleImportOnce) {
  one_calendar();
  EXPECT_EQ(call("sync_google_calendars"), ok_answer("1"));
  // Drops the first sync's requests so that the count below covers sync_all_calendars alone; the
  // calendar then has to be served again.
  m_world.server().reset();
  one_calendar();
  EXPECT_EQ(call("sync_all_calendars"), ok_answer("1"));
  EXPECT_EQ(m_world.server().requests("GET", "/calendar/v3/users/me/calendarList").size(), 1u);
}

TEST_F(GoogleCommands, StartGoogleOAuthAnswersTheUrlAndConnects) {
  const auto answer = json::parse(call("start_google_oauth"));
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  const std::string url = answer["ok"];
  EXPECT_TRUE(url.starts_with(m_world.server().base_url() + "/o/oauth2/v2/auth?client_id="));
  FlowWorld browser;  // only its consent helper: the flow is the command's
  const auto page = exchange_bytes(redirect_port(url), browser.consent_request_line(url));
  EXPECT_EQ(page, desktop::oauth::success_page());
  // Checked straight after the page arrives, so the tokens must be stored before the success page
  // is sent.
  EXPECT_TRUE(m_world.entry());
}

TEST_F(GoogleCommands, CancelGoogleOAuthEndsTheWaitAndConnectsNothing) {
  const auto answer = json::parse(call("start_google_oauth"));
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  const std::string url = answer["ok"];
  EXPECT_EQ(call("cancel_google_oauth"), ok_answer("null"));
  // A consent given afterwards reaches no listener, or one that no longer takes it.
  FlowWorld browser;
  EXPECT_NE(exchange_bytes(redirect_port(url), browser.consent_request_line(url)),
            desktop::oauth::success_page());
  EXPECT_FALSE(m_world.entry());
  // With nothing waiting it is still answered.
  EXPECT_EQ(call("cancel_google_oauth"), ok_answer("null"));
}

TEST(GoogleCommandsSignOut, SignOutLeavesNoGoogleToken) {
  DatabaseEnv env;
  auto pool = env.open_ok();
  const desktop::CommandServices services = desktop::production_command_services(env.store());
  CommandHarness harness(services);
  ASSERT_TRUE(harness.app().manage_shared(pool));
  env.store().put(desktop::oauth::kSecretService, desktop::oauth::kTokensEntry,
                  desktop::oauth::to_json_text({"a", "r", std::nullopt, "Bearer"}));
  // Confirms that the stored tokens count as a connection first, so the "false" at the end can
  // only come from signing out.
  EXPECT_EQ(harness.call("is_google_connected").answer, ok_answer("true"));
  EXPECT_EQ(harness.call("user_sign_out").answer, ok_answer("null"));
  EXPECT_FALSE(env.store().peek(desktop::oauth::kSecretService, desktop::oauth::kTokensEntry));
  EXPECT_EQ(harness.call("is_google_connected").answer, ok_answer("false"));
}

}  // namespace
}  // namespace lumenwick::test
