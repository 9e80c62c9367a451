// The link call against the fake API server: its body, its bearer token and every kind of
// answer.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "desktop/services/user_auth/sign_in.hpp"
#include "tests/desktop/services/user_auth/sign_in_world.hpp"

namespace lumenwick::test {
namespace {

using desktop::user_auth::kLinkExchangePath;
using desktop::user_auth::link_exchange_via_api;

// Calls link_exchange_via_api directly, with no browser or listener, and checks both the request
// it sends and how it turns each answer into a status or an error text. The fake server either
// plays one of its link modes or returns a scripted response. It must be listening before env is
// built, since env takes the address from it.
class LinkExchange : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.start().has_value());
    env = env_for(server, ui);
  }

  FakeApiServer server;
  // Left null, as the link call is the only part of the flow run here.
  std::shared_ptr<StubAuthUi> ui;
  SignInEnv env;  // aimed at the server once it listens
};

TEST_F(LinkExchange, SendsTheBodyUnderTheBearerToken) {
  auto linked = link_exchange_via_api(env, "at-1", "google", "c", "v", "http://127.0.0.1:1");
  ASSERT_TRUE(linked.has_value()) << linked.error().message;
  EXPECT_EQ(*linked, "linked");
  // With no verifier the code_verifier key is left out of the body altogether, not sent as null.
  auto apple = link_exchange_via_api(env, "at-1", "apple", "c", std::nullopt, "https://r");
  ASSERT_TRUE(apple.has_value()) << apple.error().message;

  // The requests come in the order sent: google first, then apple. The bodies are compared as raw
  // text, so the order of the keys counts too.
  const auto sent = server.requests("POST", std::string(kLinkExchangePath));
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer at-1");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  EXPECT_EQ(
      sent[0].body,
      R"({"provider":"google","code":"c","code_verifier":"v","redirect_uri":"http://127.0.0.1:1"})");
  EXPECT_EQ(sent[1].body, R"({"provider":"apple","code":"c","redirect_uri":"https://r"})");
}

TEST_F(LinkExchange, AnswersTheStatusOrTheServersError) {
  // Each row sets either mode or scripted, never both; expected holds the status on success and
  // the message on failure.
  struct Case {
    const char* name;
    std::optional<FakeSignIn::Link> mode;
    std::optional<TestResponse> scripted;
    util::Result<std::string> expected;
  };
  const auto fails = [](std::string text) {
    return util::Result<std::string>(std::unexpected(util::Error{std::move(text)}));
  };
  // Decoding errors quote the full address, which is known only once the server has its port.
  const std::string url = server.url(std::string(kLinkExchangePath));
  // A 2xx answer needs a JSON status, and its text is passed on even when unfamiliar, as with
  // "merged". An error answer gives its own text only if that is a string: {"error":7} and an HTML
  // page both fall back to the general message.
  const std::vector<Case> cases = {
      {"already linked", FakeSignIn::Link::AlreadyLinked, std::nullopt, "already_linked"},
      {"refused with a text", FakeSignIn::Link::Refused, std::nullopt,
       fails("That account belongs to another user")},
      {"an HTML error page", FakeSignIn::Link::Html, std::nullopt,
       fails("Could not link that account")},
      {"another status text", std::nullopt, TestResponse::json(R"({"status":"merged","x":1})"),
       "merged"},
      {"2xx without status", std::nullopt, TestResponse::json(R"({"ok":true})"),
       fails("error decoding response body for url (" + url + ")")},
      {"2xx not JSON", std::nullopt, TestResponse{.status = 200, .body = "linked"},
       fails("error decoding response body for url (" + url + ")")},
      {"an error without text", std::nullopt, TestResponse::json(R"({"error":7})", 400),
       fails("Could not link that account")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Keeps one row's answer from serving the next. The address stays the same, which the url
    // built above relies on.
    server.reset();
    if (c.mode) {
      FakeSignIn options;
      options.link = *c.mode;
      server.set_sign_in(options);
    }
    if (c.scripted) server.script("POST", std::string(kLinkExchangePath), *c.scripted);
    auto linked = link_exchange_via_api(env, "at-1", "google", "c", "v", "r");
    // This must stop the test on a mismatch, because the branches below read the value or the
    // error of both results.
    ASSERT_EQ(linked.has_value(), c.expected.has_value());
    if (linked) {
      EXPECT_EQ(*linked, *c.expected);
    } else {
      EXPECT_EQ(linked.error().message, c.expected.error().message);
    }
  }
}

}  // namespace
}  // namespace lumenwick::test
