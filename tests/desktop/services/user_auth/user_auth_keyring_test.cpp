// The account stores against a real Secret Service, run through tests/support/with_keyring.
#include <gtest/gtest.h>

#include <memory>

#include "desktop/services/secret_store_libsecret.hpp"
#include "desktop/services/user_auth/stores.hpp"
#include "tests/support/fake_clock.hpp"

namespace lumenwick::test {
namespace {

using desktop::user_auth::UserAuthConfig;
using desktop::user_auth::UserAuthService;
using desktop::user_auth::UserTokens;

TEST(UserAuthKeyring, TokensSurviveARestartInTheSecretStore) {
  desktop::LibsecretSecretStore secrets;
  FakeClock clock;
  desktop::user_auth::PoolSlot no_pool;
  const auto make = [&] {
    return std::make_unique<UserAuthService>(UserAuthConfig{.secrets = secrets,
                                                            .clock = clock,
                                                            .api_base_url = "http://127.0.0.1:9",
                                                            .pool_slot = no_pool});
  };
  const UserTokens tokens{"at-ключ", "rt", std::nullopt, 1700000000};
  {
    auto service = make();
    ASSERT_TRUE(service->store_user_tokens(tokens).has_value());
  }
  // A new process: the cache is empty and there is no database, so only the entry can answer.
  auto service = make();
  EXPECT_FALSE(service->has_cached_tokens());
  auto loaded = service->load_user_tokens();
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
  EXPECT_EQ(*loaded, tokens);
  EXPECT_TRUE(service->has_cached_tokens());

  ASSERT_TRUE(service->delete_user_tokens().has_value());
  EXPECT_FALSE(make()->load_user_tokens().value().has_value());
}

}  // namespace
}  // namespace lumenwick::test
