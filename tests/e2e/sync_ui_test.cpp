// Synchronisation from the real interface: once signed in (through the fake browser) with an
// account key, the main frame syncs with the fake API server and keeps the live-event client
// connected; "Sync Now" in settings reports the run; a refused pull sends the window back to
// the sign-in screen.

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "tests/e2e/e2e.hpp"
#include "tests/support/fake_api_server.hpp"
#include "tests/support/fake_programs.hpp"

namespace lumenwick::test::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr auto kViewTimeout = 30s;
// The periodic sync runs every 5 s; the first one comes at once.
constexpr auto kFirstPullWithin = 6s;

class SyncUi : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_server.start());
    use_api_server(m_server.base_url());
  }

  static std::string text_of(WebDriver& driver, const std::string& selector) {
    auto text = driver.execute(
        "const e = document.querySelector(arguments[0]); return e ? e.textContent : '(none)';",
        json::array({selector}));
    return text && text->is_string() ? text->get<std::string>() : "(driver error)";
  }

  static void click(WebDriver& driver, const std::string& selector) {
    auto clicked = driver.execute(
        "const b = document.querySelector(arguments[0]); if (!b) return false; b.click(); "
        "return true;",
        json::array({selector}));
    ASSERT_TRUE(clicked && *clicked == true) << selector;
  }

  size_t pulls() const { return m_server.requests("GET", "/api/sync/pull").size(); }

  FakeApiServer m_server;
  FakePrograms m_programs;
};

TEST_F(SyncUi, TheMainFrameSyncsReportsItAndLeavesForSignInWhenThePullIsRefused) {
  m_programs.install("xdg-open", {.browse = Browse::Follow});
  auto driver = start_desktop();
  ASSERT_TRUE(driver);
  sign_in_with_a_new_key(*driver);
  if (HasFatalFailure()) return;

  const size_t before = pulls();
  EXPECT_TRUE(eventually([&] { return pulls() > before; }, kFirstPullWithin))
      << "no pull within 6 s of the main frame";
  EXPECT_TRUE(eventually(
      [&] {
        const json connected = invoke(*driver, "is_sse_connected");
        return connected.value("ok", json()) == true;
      },
      kFirstPullWithin));

  click(*driver, "button.user");  // the sidebar's user button opens the settings
  auto shown = driver->wait_for(
      "return document.querySelector('[data-testid=\"sync-rows\"]') ? true : null;", kViewTimeout);
  ASSERT_TRUE(shown && *shown == true) << current_view(*driver);
  auto pressed = driver->execute(
      "const b = [...document.querySelectorAll('[data-testid=\"sync-rows\"] button')]"
      "  .find((x) => x.textContent.trim() === 'Sync Now');"
      "if (!b) return false; b.click(); return true;");
  ASSERT_TRUE(pressed && *pressed == true);
  auto reported = driver->wait_for(
      "const t = document.querySelector('[data-testid=\"last-synced\"]');"
      "return t && t.textContent.trim() === 'Last synced: Just now' ? true : null;",
      kViewTimeout);
  EXPECT_TRUE(reported && *reported == true) << text_of(*driver, "[data-testid=\"last-synced\"]");

  // Every later pull is refused as a revoked sign-in is.
  m_server.script("GET", "/api/sync/pull", {.status = 401, .body = R"({"error":"invalid token"})"},
                  0);
  EXPECT_TRUE(view_shows(*driver, "sign-in", 20s)) << current_view(*driver);
}

}  // namespace
}  // namespace lumenwick::test::e2e
