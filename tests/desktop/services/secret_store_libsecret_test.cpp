// Runs against a real Secret Service: through tests/support/with_keyring for the contract, and
// with a dead bus address for the unreachable cases (a separate process, since libsecret keeps
// its bus connection for the life of the process).

#include "desktop/services/secret_store_libsecret.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string_view>

#include "tests/support/secret_store_contract.hpp"

namespace lumenwick::test {

namespace {

struct LibsecretFactory {
  static std::unique_ptr<encryption::SecretStore> make() {
    return std::make_unique<desktop::LibsecretSecretStore>();
  }
};

}  // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(Fake, SecretStoreContract, FakeSecretStoreFactory);
INSTANTIATE_TYPED_TEST_SUITE_P(Libsecret, SecretStoreContract, LibsecretFactory);
INSTANTIATE_TYPED_TEST_SUITE_P(Libsecret, SecretStoreUnreachable, LibsecretFactory);

namespace {

TEST(LibsecretUnreachable, DeadBusAddressIsAConnectError) {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || std::string_view(address) != "unix:path=/nonexistent")
    GTEST_SKIP() << "needs DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent";
  desktop::LibsecretSecretStore store;
  const auto value = store.get("lumenwick-contract-unreachable", "entry");
  ASSERT_FALSE(value.has_value());
  EXPECT_EQ(value.error().message, "Could not connect: No such file or directory");
}

}  // namespace
}  // namespace lumenwick::test
