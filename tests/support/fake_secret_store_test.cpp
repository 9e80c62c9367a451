/*
 * Runs the shared secret store contract against the fake, then checks what the fake adds: scripted
 * failures, healing and call counts. put() and peek() arrange and inspect the entries around the
 * counted calls, which shows that a failed call changed nothing.
 */
#include "tests/support/fake_secret_store.hpp"

#include <gtest/gtest.h>

#include "tests/support/secret_store_contract.hpp"

namespace lumenwick::test {

INSTANTIATE_TYPED_TEST_SUITE_P(Fake, SecretStoreContract, FakeSecretStoreFactory);
INSTANTIATE_TYPED_TEST_SUITE_P(Fake, SecretStoreUnreachable, UnreachableFakeSecretStoreFactory);

namespace {

using Op = FakeSecretStore::Op;

TEST(FakeSecretStore, FailsOneOperationWithItsTextAndCountsCalls) {
  FakeSecretStore store;
  store.put("svc", "entry", "kept");
  store.fail(Op::Set, "locked");

  const auto stored = store.set("svc", "entry", "new");
  ASSERT_FALSE(stored.has_value());
  EXPECT_EQ(stored.error().message, "locked");
  // The failed set() must not have written "new", and a failure set for one operation leaves the
  // others working.
  EXPECT_EQ(store.get("svc", "entry").value(), "kept");
  EXPECT_TRUE(store.remove("svc", "entry").has_value());
  EXPECT_EQ(store.peek("svc", "entry"), std::nullopt);

  EXPECT_EQ(store.calls(Op::Get), 1);
  EXPECT_EQ(store.calls(Op::Set), 1);
  EXPECT_EQ(store.calls(Op::Remove), 1);
  // One get, one set and one remove; put() and peek() are not counted.
  EXPECT_EQ(store.total_calls(), 3);
}

TEST(FakeSecretStore, UnreachableFailsEverythingUntilHealed) {
  FakeSecretStore store;
  store.put("svc", "entry", "kept");
  store.make_unreachable("no bus");
  EXPECT_EQ(store.get("svc", "entry").error().message, "no bus");
  EXPECT_EQ(store.remove("svc", "entry").error().message, "no bus");
  EXPECT_EQ(store.peek("svc", "entry"), "kept");

  store.heal();
  EXPECT_EQ(store.get("svc", "entry").value(), "kept");
  // Two failed calls and one after healing: heal() does not reset the count.
  EXPECT_EQ(store.total_calls(), 3);
}

}  // namespace
}  // namespace lumenwick::test
