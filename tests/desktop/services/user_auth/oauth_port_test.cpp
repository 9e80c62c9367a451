// The listener's own fixed port, which only one test on the machine may hold at a time: ctest
// runs this program alone under the oauth_port lock.
#include <gtest/gtest.h>

#include <string>

#include "desktop/services/user_auth/sign_in.hpp"
#include "tests/desktop/services/user_auth/sign_in_world.hpp"

namespace lumenwick::test {
namespace {

using desktop::user_auth::kPreferredOAuthPort;

TEST(OAuthListenerPort, TheFixedPortIsTakenWhenFree) {
  FakeApiServer server;
  ASSERT_TRUE(server.start().has_value());
  SignInEnv env = env_for(server, nullptr);
  env.preferred_port = kPreferredOAuthPort;
  ScriptedBrowser browser;
  env.launcher = browser.launcher([](const std::string& url) {
    return std::vector<Visit>{send("GET /?code=c&state=" + param_of(url, "state") +
                                   " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")};
  });
  auto code = desktop::user_auth::acquire_google_auth_code(env);
  ASSERT_TRUE(code.has_value()) << code.error().message;
  EXPECT_EQ(code->redirect_uri, "http://127.0.0.1:19284");
  EXPECT_EQ(oauth_flow_state().listener_port.load(), 0);
}

}  // namespace
}  // namespace lumenwick::test
