// The first sign-in of a new user in the real executable: the sign-in screen, the browser (a
// fake that follows the consent page, or one that never answers), the fake API server, and
// the start after it with the stored account.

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

constexpr const char* kBusName = "io.lumenwick.desktop";
constexpr auto kViewTimeout = 15s;

// The fake API server and the fake browser, and the program pointed at both.
class SignIn : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_server.start());
    use_api_server(m_server.base_url());
  }

  // The main window's view once it is `view`; "" after the wait.
  static std::string wait_for_view(WebDriver& driver, const std::string& view) {
    auto seen = driver.wait_for(
        "const v = document.querySelector('[data-view]');"
        "return v && v.dataset.view === " +
            json(view).dump() + " ? v.textContent : null;",
        kViewTimeout);
    if (!seen) return "";
    return seen->is_string() ? seen->get<std::string>() : "";
  }

  static void click(WebDriver& driver, const std::string& selector) {
    auto clicked = driver.execute(
        "const b = document.querySelector(arguments[0]); if (!b) return false; b.click(); "
        "return true;",
        json::array({selector}));
    ASSERT_TRUE(clicked && *clicked == true) << selector;
  }

  static std::string view_of(WebDriver& driver) {
    auto view = driver.execute(
        "const v = document.querySelector('[data-view]'); return v ? v.dataset.view : '';");
    return view && view->is_string() ? view->get<std::string>() : "";
  }

  FakeApiServer m_server;
  FakePrograms m_programs;
};

TEST_F(SignIn, GoogleLeadsToTheEncryptionSetUpAndTheAccountStaysAfterARestart) {
  m_programs.install("xdg-open", {.browse = Browse::Follow});
  auto driver = start_desktop();
  ASSERT_TRUE(driver);
  ASSERT_NE(wait_for_view(*driver, "sign-in"), "") << view_of(*driver);

  click(*driver, "[data-provider=\"google\"]");
  const std::string encryption = wait_for_view(*driver, "encryption");
  ASSERT_NE(encryption, "") << view_of(*driver);
  EXPECT_NE(encryption.find("End-to-End Encryption"), std::string::npos) << encryption;
  EXPECT_NE(encryption.find("Set Up Encryption"), std::string::npos) << encryption;
  EXPECT_TRUE(eventually(
      [] { return read_file(log_file()).find("User signed in: user_id=u-1") != std::string::npos; },
      kViewTimeout));

  ASSERT_EQ(m_server.requests("POST", "/api/auth/google/exchange").size(), 1u);
  const auto status = m_server.requests("GET", "/api/encryption/status");
  ASSERT_FALSE(status.empty());
  const auto bearer = status.back().header("Authorization");
  ASSERT_TRUE(bearer && bearer->starts_with("Bearer ")) << bearer.value_or("(none)");
  // The fake hands out tokens only through the exchange; the one sent is that account's.
  EXPECT_EQ(m_server.accounts().account_of(bearer->substr(7)), "u-1");

  driver->stop();
  driver.reset();
  // A second instance on the same bus would hand over to the first and exit.
  ASSERT_TRUE(eventually([] { return !name_has_owner(kBusName); }, 30s));

  driver = start_desktop();
  ASSERT_TRUE(driver);
  // Every view the page shows from now until the encryption screen, sampled each frame.
  auto views = driver->execute_async(
      "const done = arguments[0]; const seen = [];"
      "const started = Date.now();"
      "const look = () => {"
      "  const v = document.querySelector('[data-view]');"
      "  const name = v ? v.dataset.view : '';"
      "  if (seen[seen.length - 1] !== name) seen.push(name);"
      "  if (name === 'encryption' || Date.now() - started > 15000) done(seen);"
      "  else requestAnimationFrame(look);"
      "};"
      "look();");
  ASSERT_TRUE(views) << views.error().message;
  ASSERT_FALSE(views->empty());
  EXPECT_EQ(views->back(), "encryption") << *views;
  for (const auto& view : *views) EXPECT_NE(view, "sign-in") << *views;
  EXPECT_EQ(m_server.requests("POST", "/api/auth/google/exchange").size(), 1u);
}

TEST_F(SignIn, CancelWhileTheBrowserIsSilentReturnsToTheButtonsWithoutAnError) {
  m_programs.install("xdg-open");
  auto driver = start_desktop();
  ASSERT_TRUE(driver);
  ASSERT_NE(wait_for_view(*driver, "sign-in"), "") << view_of(*driver);

  click(*driver, "[data-provider=\"google\"]");
  auto busy = driver->wait_for(
      "const v = document.querySelector('[data-view=\"sign-in\"]');"
      "return v && v.textContent.includes('Signing in...') && "
      "[...v.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Cancel');",
      kViewTimeout);
  ASSERT_TRUE(busy && *busy == true) << view_of(*driver);
  ASSERT_FALSE(m_programs.wait_for_calls("xdg-open").empty());

  auto cancelled = driver->execute(
      "const c = [...document.querySelectorAll('button')].find((b) => "
      "b.textContent.trim() === 'Cancel'); if (!c) return false; c.click(); return true;");
  ASSERT_TRUE(cancelled && *cancelled == true);
  EXPECT_TRUE(eventually(
      [] {
        return read_file(log_file()).find("[OAuth] Cancelling sign-in (self-connecting to port") !=
               std::string::npos;
      },
      kViewTimeout));
  // The screen is idle again, and stays so once the cancelled sign-in has ended.
  auto idle = driver->wait_for(
      "const v = document.querySelector('[data-view=\"sign-in\"]');"
      "const b = v ? [...v.querySelectorAll('[data-provider]')] : [];"
      "return b.length === 2 && b.every((x) => !x.disabled) && "
      "v.textContent.includes('Continue with Google') ? true : null;",
      kViewTimeout);
  ASSERT_TRUE(idle && *idle == true) << view_of(*driver);
  EXPECT_TRUE(throughout(
      [&] {
        auto alert = driver->execute("return !!document.querySelector('[role=\"alert\"]');");
        return alert && *alert == false;
      },
      2s));
  EXPECT_EQ(m_server.requests("POST", "/api/auth/google/exchange").size(), 0u);
}

}  // namespace
}  // namespace lumenwick::test::e2e
