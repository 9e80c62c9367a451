// The connect flow on its preferred port 19284: one holder on the machine at a time.
#include <gtest/gtest.h>

#include "desktop/services/oauth/flow.hpp"
#include "tests/desktop/services/oauth/flow_world.hpp"

namespace lumenwick::test {
namespace {

TEST(GoogleOAuthFlow, UsesThePreferredPortWhenFree) {
  FlowWorld flow;
  flow.env().preferred_port = desktop::user_auth::kPreferredOAuthPort;
  auto url = desktop::oauth::start_oauth_flow(flow.env());
  ASSERT_TRUE(url.has_value()) << url.error().message;
  EXPECT_NE(url->find("redirect_uri=http%3A%2F%2F127.0.0.1%3A19284&"), std::string::npos) << *url;
  EXPECT_TRUE(url->ends_with("&access_type=offline&prompt=consent&include_granted_scopes=true"));
  const auto page = exchange_bytes(19284, flow.consent_request_line(*url));
  EXPECT_EQ(page, desktop::oauth::success_page());
  EXPECT_EQ(flow.outcome(), "ok");
  EXPECT_TRUE(port_refuses(19284));
}

}  // namespace
}  // namespace lumenwick::test
