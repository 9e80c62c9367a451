// The Google code flow end to end: the fake browser follows the fake consent page back to the
// listener; the URL's parameters, the port fallback and a declined consent.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "desktop/services/user_auth/sign_in.hpp"
#include "tests/desktop/services/user_auth/auth_world.hpp"
#include "tests/desktop/services/user_auth/sign_in_world.hpp"
#include "tests/support/fake_programs.hpp"

namespace lumenwick::test {
namespace {

using desktop::user_auth::acquire_google_auth_code;
using desktop::user_auth::generate_code_challenge;
using desktop::user_auth::google_authorization_url;

// Runs the sign-in against a fake server that plays the consent page, with a fake xdg-open that
// follows the page's redirect back to the flow's own listener. acquire_google_auth_code does the
// whole round trip, and the tests then compare what each side recorded: the server's requests, the
// interface's calls, the browser's pages and the log. SetUp has to start the server before env is
// built, because env takes its address from the running server.
class GoogleFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.start().has_value());
    env = env_for(server, ui);
    programs.isolate_path();
    // This is the only program on the PATH; with no xdg-mime to name a handler, the launcher goes
    // straight to xdg-open.
    programs.install("xdg-open", {.browse = Browse::Follow});
  }

  FakeApiServer server;
  FakePrograms programs;
  std::shared_ptr<StubAuthUi> ui = std::make_shared<StubAuthUi>();
  SignInEnv env;  // aimed at the server once it listens
  CapturedLines lines;
};

// Comparing the whole string fixes the order as well as the encoding: "id 1/x" becomes id%201%2Fx,
// while "-", "_" and "~" stay as they are. The base is replaced so that the expected text does not
// depend on the server's port.
TEST_F(GoogleFlow, TheAuthorizationUrlHasItsNineParametersInOrder) {
  env.google_auth_base = "https://accounts.example";
  env.google_client_id = "id 1/x";
  EXPECT_EQ(google_authorization_url(env, "http://127.0.0.1:5000", "chal-_", "st~"),
            "https://accounts.example/o/oauth2/v2/auth?client_id=id%201%2Fx"
            "&redirect_uri=http%3A%2F%2F127.0.0.1%3A5000&response_type=code"
            "&scope=openid%20email%20profile&code_challenge=chal-_&code_challenge_method=S256"
            "&state=st~&access_type=offline&prompt=consent");
}

TEST_F(GoogleFlow, TheBrowserComesBackWithACodeForThisFlowsVerifier) {
  auto code = acquire_google_auth_code(env);
  ASSERT_TRUE(code.has_value()) << code.error().message;

  const auto consent = server.requests("GET", "/o/oauth2/v2/auth");
  ASSERT_EQ(consent.size(), 1u);
  const auto& query = consent[0];
  EXPECT_EQ(query.query_value("client_id"), "google-client");
  // Hashing the returned verifier must give the challenge the server saw, or the later code
  // exchange would be refused.
  EXPECT_EQ(query.query_value("code_challenge"), generate_code_challenge(code->code_verifier));
  EXPECT_EQ(query.query_value("redirect_uri"), code->redirect_uri);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(code->redirect_uri.rfind("http://127.0.0.1:", 0), 0u);
  EXPECT_EQ(code->redirect_uri.find('/', 7), std::string::npos) << "no path, no slash";
  EXPECT_EQ(code->code, "g-code-1");
  EXPECT_EQ(code->code_verifier.size(), 43u);
  // The state travels openly in the URL; a verifier reused as the state would be disclosed along
  // with it.
  EXPECT_NE(query.query_value("state"), code->code_verifier);

  // The URL went to the interface once, before the browser; the window came back after.
  ASSERT_EQ(ui->urls().size(), 1u);
  // The interface got the very link that the browser then requested.
  EXPECT_EQ(ui->urls()[0], server.url(query.target));
  EXPECT_EQ(ui->shown(), 1);
  const auto pages = programs.wait_for_pages("xdg-open");
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].status, 200);
  EXPECT_NE(pages[0].body.find("Signed In!"), std::string::npos);
  EXPECT_NE(pages[0].body.find("<title>Sign In Complete - Lumenwick</title>"), std::string::npos);
  EXPECT_TRUE(lines.any_containing("INFO Got authorization code (acquisition complete)"));
  EXPECT_FALSE(lines.any_containing(code->code));
}

TEST_F(GoogleFlow, ATakenPreferredPortMovesTheRedirectToAFreeOne) {
  // Port 0 lets the system pick a free port. The listener stays alive to the end of the test,
  // which keeps that port taken.
  auto held = desktop::user_auth::OAuthListener::bind(0);
  ASSERT_TRUE(held.has_value());
  env.preferred_port = held->port();
  auto code = acquire_google_auth_code(env);
  ASSERT_TRUE(code.has_value()) << code.error().message;
  EXPECT_NE(code->redirect_uri, "http://127.0.0.1:" + std::to_string(held->port()));
  const auto consent = server.requests("GET", "/o/oauth2/v2/auth");
  ASSERT_EQ(consent.size(), 1u);
  // The server must be told the port really bound, not the preferred one, or the redirect would
  // miss the listener.
  EXPECT_EQ(consent[0].query_value("redirect_uri"), code->redirect_uri);
}

// The redirect still reaches the listener, so one page visit is recorded, but its body is empty
// and the window is not brought back.
TEST_F(GoogleFlow, ADeclinedConsentGetsNoPage) {
  FakeSignIn declining;
  declining.decline = true;
  server.set_sign_in(declining);
  auto code = acquire_google_auth_code(env);
  ASSERT_FALSE(code.has_value());
  EXPECT_EQ(code.error().message, "No authorization code in callback");
  const auto pages = programs.wait_for_pages("xdg-open");
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].body, "");
  EXPECT_EQ(ui->shown(), 0);
}

}  // namespace
}  // namespace lumenwick::test
