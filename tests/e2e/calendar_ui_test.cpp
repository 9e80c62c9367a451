// The calendar card of the settings page in the real executable: a feed the address policy
// refuses, and Google Calendar connected through the fake browser against the fake API server,
// whose calendar "Team" holds a "Standup" starting soon. The today page then draws the meeting
// and warns before a focus session that would run into it.

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "tests/e2e/e2e.hpp"
#include "tests/support/fake_api_server.hpp"
#include "tests/support/fake_programs.hpp"

namespace lumenwick::test::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr auto kViewTimeout = 20s;
constexpr const char* kTimeline = "section[aria-label=\"Today's timeline\"]";
constexpr const char* kWarning = "[role=\"dialog\"][aria-label=\"Schedule conflict warning\"]";

// An instant as Google writes it, in UTC to the second.
std::string rfc3339(std::chrono::system_clock::time_point at) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

class CalendarUi : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_server.start());
    use_api_server(m_server.base_url());
    ::setenv("LUMENWICK_TEST_GOOGLE_CALENDAR_API_BASE", m_server.url("/calendar/v3").c_str(), 1);
    set_standup();
    m_programs.install("xdg-open", {.browse = Browse::Follow});
  }

  // "Standup" from now + 10 min to now + 40 min in the calendar "Team". Set again just before
  // connecting, so that the overlap of a session started a little later stays 15 minutes.
  void set_standup() {
    const auto now = std::chrono::system_clock::now();
    const json team = {{"id", "team@group.example.test"},
                       {"summary", "Team"},
                       {"accessRole", "owner"},
                       {"backgroundColor", "#34a853"}};
    const json standup = {{"id", "standup-1"},
                          {"summary", "Standup"},
                          {"start", {{"dateTime", rfc3339(now + 10min)}}},
                          {"end", {{"dateTime", rfc3339(now + 40min)}}}};
    // The calendar side of the fake numbers its codes and tokens together: the first connection
    // gets code 1 and access token 2. A later token (a refresh) sees the same calendar.
    for (const char* token : {"gc-access-2", "gc-access-3", "gc-access-4"})
      m_server.set_google_calendars(
          token, {{.calendar_json = team.dump(), .events_json = {standup.dump()}}});
  }

  // The settings page's calendar card, once it shows `texts`; its text, or "" after the wait.
  static std::string card_once(WebDriver& driver, const json& texts,
                               std::chrono::milliseconds timeout = kViewTimeout) {
    auto card = driver.wait_for(
        "const want = " + texts.dump() +
            ";"
            "const c = document.querySelector('[data-card=\"calendar\"]');"
            "if (!c) return null;"
            "return want.every((t) => c.textContent.includes(t)) ? c.textContent : null;",
        timeout);
    return card && card->is_string() ? card->get<std::string>() : "";
  }

  static bool click_button(WebDriver& driver, const std::string& scope, const std::string& text) {
    auto clicked = driver.execute(
        "const root = document.querySelector(arguments[0]);"
        "const b = root && [...root.querySelectorAll('button')]"
        "  .find((x) => x.textContent.trim() === arguments[1] && !x.disabled);"
        "if (!b) return false; b.click(); return true;",
        json::array({scope, text}));
    return clicked && *clicked == true;
  }

  // The first truthy value `script` gives within `timeout`, or null.
  static json value_once(WebDriver& driver, const std::string& script,
                         std::chrono::milliseconds timeout = kViewTimeout) {
    auto value = driver.wait_for(script, timeout);
    if (!value || *value == false) return nullptr;
    return *value;
  }

  // The main content's text, for failure messages.
  static std::string page_text(WebDriver& driver) {
    auto text = driver.execute(
        "const m = document.querySelector('#main-content') || document.body;"
        "return m.innerText;");
    return text && text->is_string() ? text->get<std::string>() : "";
  }

  FakeApiServer m_server;
  FakePrograms m_programs;
};

TEST_F(CalendarUi, AFeedThePolicyRefusesShowsItsErrorAndGoogleConnectsThroughTheBrowser) {
  auto driver = start_desktop();
  ASSERT_TRUE(driver);
  sign_in_with_a_new_key(*driver);
  if (HasFatalFailure()) return;
  auto opened = driver->execute(
      "const b = document.querySelector('button.user');"
      "if (!b) return false; b.click(); return true;");
  ASSERT_TRUE(opened && *opened == true);
  ASSERT_NE(card_once(*driver, {"Calendar Sync", "Not connected"}), "") << current_view(*driver);

  ASSERT_TRUE(click_button(*driver, "[data-card=\"calendar\"]", "Add iCal Calendar"));
  auto typed = driver->execute(
      "const c = document.querySelector('[data-card=\"calendar\"]');"
      "const type = (placeholder, value) => {"
      "  const f = c.querySelector(`input[placeholder=\"${placeholder}\"]`);"
      "  if (!f) return false;"
      "  f.value = value; f.dispatchEvent(new Event('input', {bubbles: true})); return true;"
      "};"
      "return type('Work Calendar', 'Work') && "
      "  type('https://calendar.example.com/feed.ics', 'http://example.test/cal.ics');");
  ASSERT_TRUE(typed && *typed == true);
  ASSERT_TRUE(click_button(*driver, "[data-card=\"calendar\"]", "Add Calendar"));
  // Refused as it is added, with the download's own words; nothing joins the list.
  const std::string refused =
      card_once(*driver, {"Add Calendar", "Only HTTPS URLs are allowed for calendar sync"});
  EXPECT_NE(refused, "") << card_once(*driver, json::array(), 1s);
  EXPECT_EQ(refused.find("Sync failed"), std::string::npos) << refused;
  EXPECT_EQ(invoke(*driver, "get_calendar_sources").value("ok", json()), json::array());
  ASSERT_TRUE(click_button(*driver, "[data-card=\"calendar\"]", "Cancel"));

  set_standup();
  ASSERT_TRUE(click_button(*driver, "[data-testid=\"google-card\"]", "Connect"));
  auto connected = driver->wait_for(
      "const g = document.querySelector('[data-testid=\"google-card\"]');"
      "return g && g.querySelector('[data-testid=\"google-status\"]').textContent.trim() === "
      "'Connected' && g.textContent.includes('Team') ? g.textContent : null;",
      10s);
  ASSERT_TRUE(connected && connected->is_string())
      << (connected ? connected->dump() : connected.error().message);
  EXPECT_EQ(m_server.requests("POST", "/api/auth/google/calendar/exchange").size(), 1u);
  EXPECT_FALSE(m_server.requests("GET", "/calendar/v3/users/me/calendarList").empty());

  // The events the day views read now hold the imported meeting.
  const json events = invoke(*driver, "get_external_events",
                             {{"start", rfc3339(std::chrono::system_clock::now() - 1h)},
                              {"end", rfc3339(std::chrono::system_clock::now() + 2h)}});
  ASSERT_TRUE(events.contains("ok")) << events.dump();
  ASSERT_EQ(events["ok"].size(), 1u) << events.dump();
  EXPECT_EQ(events["ok"][0]["title"], "Standup");

  // The today page draws the meeting on its timeline. The track shows 06:00-18:00 or
  // 18:00-06:00 by the hour; when the meeting falls in the other half, switch to it.
  auto today = driver->execute(
      "const b = [...document.querySelectorAll('nav[aria-label=\"Primary navigation\"] button')]"
      "  .find((x) => x.textContent.trim().startsWith('Today'));"
      "if (!b) return false; b.click(); return true;");
  ASSERT_TRUE(today && *today == true);
  ASSERT_TRUE(value_once(*driver, "return document.querySelector(" + json(kTimeline).dump() +
                                      ") ? true : null;")
                  .is_boolean());
  const std::string standup_bar =
      "const t = document.querySelector(" + json(kTimeline).dump() +
      ");"
      "const bar = t && [...t.querySelectorAll('[data-block-id^=\"external-\"]')]"
      "  .find((b) => (b.getAttribute('aria-label') || '').startsWith('Standup ('));"
      "return bar ? bar.getAttribute('aria-label') : null;";
  json bar = value_once(*driver, standup_bar, 3s);
  if (bar.is_null()) {
    auto switched = driver->execute(
        "const b = document.querySelector('button[aria-label*=\": switch to \"]');"
        "if (!b) return false; b.click(); return true;");
    ASSERT_TRUE(switched && *switched == true);
    bar = value_once(*driver, standup_bar, 3s);
  }
  ASSERT_TRUE(bar.is_string()) << page_text(*driver);

  // A session of 25 minutes from now runs 15 minutes into the meeting: the warning says so and
  // lets the session start anyway.
  auto quick_add = driver->execute(
      "const f = document.querySelector('input[placeholder=\"Add a task...\"]');"
      "if (!f) return false; f.focus(); return true;");
  ASSERT_TRUE(quick_add && *quick_add == true);
  ASSERT_TRUE(driver->press_keys({"D", "r", "a", "f", "t", "\xEE\x80\x87"}));  // Enter
  ASSERT_EQ(value_once(*driver,
                       "const card = document.querySelector('section[aria-label=\"Inbox\"] "
                       "[role=\"article\"][aria-label=\"Draft\"]');"
                       "const b = card && card.querySelector("
                       "  'button[aria-label=\"Start focus session\"]');"
                       "if (!b) return null; b.click(); return true;"),
            true)
      << page_text(*driver);
  ASSERT_EQ(value_once(*driver,
                       "const d = document.querySelector("
                       "  '[role=\"dialog\"][aria-label=\"Start focus session\"]');"
                       "const b = d && [...d.querySelectorAll('button')]"
                       "  .find((x) => x.textContent.trim() === '25m');"
                       "if (!b) return null; b.click(); return true;"),
            true)
      << page_text(*driver);
  const json warning = value_once(
      *driver, "const w = document.querySelector(" + json(kWarning).dump() +
                   ");"
                   "return w ? {text: w.textContent,"
                   "  rows: [...w.querySelectorAll('li')].map((r) => r.getAttribute('title'))}"
                   "  : null;");
  ASSERT_TRUE(warning.is_object()) << page_text(*driver);
  const std::string text = warning["text"].get<std::string>();
  EXPECT_NE(text.find("Schedule Conflict"), std::string::npos) << text;
  EXPECT_NE(text.find("Your 25min focus session overlaps with:"), std::string::npos) << text;
  EXPECT_NE(text.find("15min overlap"), std::string::npos) << text;
  EXPECT_EQ(warning["rows"], json::array({"Standup"}));
  // Nothing starts before the answer.
  const json before = invoke(*driver, "get_current_session");
  EXPECT_EQ(before, ok(nullptr));

  ASSERT_TRUE(click_button(*driver, kWarning, "Start Anyway"));
  json session;
  EXPECT_TRUE(eventually([&] {
    session = invoke(*driver, "get_current_session");
    return session.contains("ok") && session["ok"].is_object();
  })) << session.dump();
  if (session.contains("ok") && session["ok"].is_object()) {
    EXPECT_EQ(session["ok"].value("targetDurationMinutes", json()), 25) << session.dump();
    EXPECT_TRUE(session["ok"].value("taskId", json()).is_string()) << session.dump();
  }
  EXPECT_EQ(value_once(*driver, "return document.querySelector(" + json(kWarning).dump() +
                                    ") || document.querySelector('[role=\"dialog\"]"
                                    "[aria-label=\"Start focus session\"]') ? null : true;"),
            true)
      << page_text(*driver);
}

}  // namespace
}  // namespace lumenwick::test::e2e
