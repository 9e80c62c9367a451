// The Apple code flow: the fake browser posts the fake consent form to the relay, which sends
// it on to the listener; the name, the relay's faults and a stalled request.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "desktop/services/user_auth/sign_in.hpp"
#include "tests/desktop/services/user_auth/auth_world.hpp"
#include "tests/desktop/services/user_auth/sign_in_world.hpp"
#include "tests/support/fake_programs.hpp"

namespace lumenwick::test {
namespace {

using desktop::user_auth::acquire_apple_auth_code;
using desktop::user_auth::apple_authorization_url;
using desktop::user_auth::apple_display_name;
using desktop::user_auth::kStateMismatch;

// Gives each test its own fake server, a stub UI and an xdg-open that follows the pages it is
// asked to open, so a whole sign-in runs without a real browser. Tests that need another browser
// replace env.launcher.
class AppleFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server has to listen before env_for() builds the environment, since the address it hands
    // on is known only from then. A failed start ends SetUp here, and gtest then skips the test
    // body.
    ASSERT_TRUE(server.start().has_value());
    env = env_for(server, ui);
    programs.isolate_path();
    programs.install("xdg-open", {.browse = Browse::Follow});
  }

  FakeApiServer server;
  FakePrograms programs;
  std::shared_ptr<StubAuthUi> ui = std::make_shared<StubAuthUi>();
  SignInEnv env;  // aimed at the server once it listens
  CapturedLines lines;
};

// The state parameter joins the word port, the listener's port and the caller's state with colons,
// each escaped: 19284 and "st-_" become port%3A19284%3Ast-_. The space in the scope is written
// %20, not a plus sign.
TEST_F(AppleFlow, TheAuthorizationUrlCarriesThePortInItsState) {
  env.apple_auth_base = "https://appleid.example";
  env.api_base_url = "https://api.example";
  env.apple_client_id = "io.example.signin";
  EXPECT_EQ(apple_authorization_url(env, 19284, "st-_"),
            "https://appleid.example/auth/authorize?client_id=io.example.signin"
            "&redirect_uri=https%3A%2F%2Fapi.example%2Fapi%2Fauth%2Fapple%2Fcallback"
            "&response_type=code&scope=name%20email&response_mode=form_post"
            "&state=port%3A19284%3Ast-_");
}

TEST(AppleFlowName, IsFirstAndLastTrimmed) {
  // Either half may be missing, and each is trimmed before joining, so a blank first name alone
  // gives no name. A repeated "name" key gives none at all, rather than the first or the last of
  // the two. A first name that is a number counts as unreadable too.
  const struct {
    const char* user;
    std::optional<std::string> name;
  } cases[] = {
      {R"({"name":{"firstName":"Ann","lastName":"Lee"}})", "Ann Lee"},
      {R"({"name":{"firstName":"Ann"}})", "Ann"},
      {R"({"name":{"lastName":"Lee"},"email":"x"})", "Lee"},
      {R"({"name":{"firstName":"   "}})", std::nullopt},
      {R"({"name":null})", std::nullopt},
      {R"({"email":"a@b"})", std::nullopt},
      {R"({"name":{"firstName":"A"},"name":{"firstName":"B"}})", std::nullopt},
      {R"({"name":{"firstName":7}})", std::nullopt},
      {"not json", std::nullopt},
      {R"({"name":{"firstName":" Ann ","lastName":""}})", "Ann"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user);
    EXPECT_EQ(apple_display_name(c.user), c.name);
  }
}

TEST_F(AppleFlow, TheRelayedCallbackGivesCodeAndName) {
  struct Case {
    const char* name;
    FakeSignIn::Relay relay;
    std::optional<std::string> user;
    std::optional<std::string> error;
    std::optional<std::string> display_name;
  };
  const std::string ann = R"({"name":{"firstName":"Ann","lastName":"Lee"}})";
  // Only a wrong state or a missing code fails the sign-in. A user part that is absent, unreadable
  // or hidden costs the name and nothing else.
  const std::vector<Case> cases = {
      {"bare state", FakeSignIn::Relay::Bare, ann, std::nullopt, "Ann Lee"},
      {"no user", FakeSignIn::Relay::Bare, std::nullopt, std::nullopt, std::nullopt},
      {"user not JSON", FakeSignIn::Relay::Bare, "{oops", std::nullopt, std::nullopt},
      {"state keeps its port prefix", FakeSignIn::Relay::KeepPortPrefix, ann,
       std::string(kStateMismatch), std::nullopt},
      {"no code", FakeSignIn::Relay::DropCode, ann, "No authorization code in Apple callback",
       std::nullopt},
      {"a second question mark hides the user", FakeSignIn::Relay::SecondQuestionMark, ann,
       std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own fake browser, so the one page expected below is the page of this case
    // and not one left by an earlier case.
    FakePrograms browser;
    browser.isolate_path();
    browser.install("xdg-open", {.browse = Browse::Follow});
    FakeSignIn options;
    options.relay = c.relay;
    options.apple_user = c.user;
    server.set_sign_in(options);

    auto code = acquire_apple_auth_code(env);
    const auto pages = browser.wait_for_pages("xdg-open");
    ASSERT_EQ(pages.size(), 1u);

    // On a failure the browser is left with an empty page, so the "Signed In!" text cannot appear
    // for a sign-in that was refused.
    if (c.error) {
      ASSERT_FALSE(code.has_value());
      EXPECT_EQ(code.error().message, *c.error);
      EXPECT_EQ(pages[0].body, "");
      continue;
    }
    ASSERT_TRUE(code.has_value()) << code.error().message;
    EXPECT_TRUE(code->code.starts_with("a-code-")) << code->code;
    EXPECT_EQ(code->name, c.display_name);
    // The redirect URI handed back is the callback on the API server, the one named in the
    // authorization URL, and not the address of the local listener.
    EXPECT_EQ(code->redirect_uri, server.url("/api/auth/apple/callback"));
    EXPECT_NE(pages[0].body.find("Signed In!"), std::string::npos);
  }
  // The lines pile up over all the cases. Only the first case expects a name, so this line stems
  // from that one.
  EXPECT_TRUE(lines.any_containing("INFO Got Apple authorization code, name: Some(\"Ann Lee\")"));
}

// The code stands in the request line, so it is already known when the headers stall. Reading the
// rest is a courtesy to the client and its failure is only logged.
TEST_F(AppleFlow, HeadersThatStopArrivingEndTheDrainNotTheSignIn) {
  ScriptedBrowser scripted;
  env.launcher = scripted.launcher([](const std::string& url) {
    std::string state = param_of(url, "state");  // port%3A{P}%3A{S}
    // The value is still percent-encoded, so the last separator is the three characters %3A:
    // port%3A5000%3Aabc becomes abc. With the prefix left on, the listener would answer with a
    // state mismatch.
    state = state.substr(state.rfind("%3A") + 3);
    // The request ends after the Host line without the blank line that closes the headers, so the
    // listener is left waiting for more.
    return std::vector<Visit>{
        send("GET /?code=c-9&state=" + state + " HTTP/1.1\r\nHost: 127.0.0.1\r\n")};
  });
  auto code = acquire_apple_auth_code(env);
  ASSERT_TRUE(code.has_value()) << code.error().message;
  EXPECT_EQ(code->code, "c-9");
  EXPECT_TRUE(lines.any_containing("DEBUG [OAuth] Stopped draining Apple callback headers: "));
  const auto received = scripted.received();
  // The page must still reach the browser although its request was never finished.
  ASSERT_EQ(received.size(), 1u);
  EXPECT_NE(received[0].find("Signed In!"), std::string::npos);
}

TEST_F(AppleFlow, AnOverlongHeaderLineStopsTheDrain) {
  ScriptedBrowser scripted;
  env.launcher = scripted.launcher([](const std::string& url) {
    std::string state = param_of(url, "state");
    state = state.substr(state.rfind("%3A") + 3);
    // The header line has 3 + 9000 = 9003 bytes, over the limit of 8192 named in the log. The
    // closing blank line is sent, so the length and not a stall is what stops the reading.
    return std::vector<Visit>{send("GET /?code=c-9&state=" + state +
                                   " HTTP/1.1\r\nX: " + std::string(9000, 'a') + "\r\n\r\n")};
  });
  auto code = acquire_apple_auth_code(env);
  ASSERT_TRUE(code.has_value()) << code.error().message;
  EXPECT_TRUE(lines.any_containing("header line longer than 8192 bytes"));
}

}  // namespace
}  // namespace lumenwick::test
