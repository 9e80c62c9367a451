/*
 * Runs one set of behaviour checks against whatever store a factory type makes. The contract
 * fixture makes a store for each test, and its set() notes every entry so that TearDown can remove
 * it. Service names carry the process id and test name, which keeps tests apart even when their
 * stores share one real keyring. The unreachable suite has no such state: it makes its own store
 * and expects get, set and remove to fail with a message.
 */
#pragma once

// What every SecretStore backend must do, as typed GoogleTest suites. A backend's test file
// instantiates them with a factory type:
//   struct MyFactory { static std::unique_ptr<encryption::SecretStore> make(); };
//   INSTANTIATE_TYPED_TEST_SUITE_P(Mine, SecretStoreContract, MyFactory);
// SecretStoreUnreachable expects a factory whose store cannot reach its service.

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/encryption/secret_store.hpp"
#include "tests/support/fake_secret_store.hpp"

namespace lumenwick::test {

struct FakeSecretStoreFactory {
  static std::unique_ptr<encryption::SecretStore> make() {
    return std::make_unique<FakeSecretStore>();
  }
};

struct UnreachableFakeSecretStoreFactory {
  static std::unique_ptr<encryption::SecretStore> make() {
    auto store = std::make_unique<FakeSecretStore>();
    store->make_unreachable();
    return store;
  }
};

template <typename Factory>
class SecretStoreContract : public ::testing::Test {
 protected:
  void SetUp() override { m_store = Factory::make(); }

  // Entries written by a test are removed afterwards, so a real keyring is left as found.
  void TearDown() override {
    // Results are ignored because a test may have removed the entry itself, and an entry set twice
    // is listed twice.
    for (const auto& [service, entry] : m_written) (void)m_store->remove(service, entry);
  }

  // A service name no other test or run uses.
  std::string service(std::string_view suffix = "a") const {
    // There is a current test only while one runs, so call this from a test or its fixture. In
    // process 4711, ValuesRoundTrip gets "lumenwick-contract-4711-ValuesRoundTrip-a", the same on
    // each call.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return "lumenwick-contract-" + std::to_string(::getpid()) + "-" + info->name() + "-" +
           std::string(suffix);
  }

  void set(const std::string& service, const std::string& entry, std::string_view text) {
    // Noted before the write, so an entry that was stored although the call reported an error is
    // still removed. The ASSERT below leaves only this helper; the test goes on.
    m_written.emplace_back(service, entry);
    const auto stored = m_store->set(service, entry, text);
    ASSERT_TRUE(stored.has_value()) << stored.error().message;
  }

  // A failed call also returns nullopt, but the EXPECT has already failed the test, so an error
  // cannot pass for a missing entry. ASSERT is no option here, as it needs a void function.
  std::optional<std::string> get(const std::string& service, const std::string& entry) {
    auto value = m_store->get(service, entry);
    EXPECT_TRUE(value.has_value()) << value.error().message;
    return value ? *value : std::nullopt;
  }

  encryption::SecretStore& store() { return *m_store; }

 private:
  std::unique_ptr<encryption::SecretStore> m_store;
  std::vector<std::pair<std::string, std::string>> m_written;
};

TYPED_TEST_SUITE_P(SecretStoreContract);

TYPED_TEST_P(SecretStoreContract, NeverWrittenEntryIsMissingNotAnError) {
  // Asks the store directly to tell the two levels apart: the outer value says the call worked,
  // the inner one that an entry exists.
  const auto value = this->store().get(this->service(), "never-written");
  ASSERT_TRUE(value.has_value()) << value.error().message;
  EXPECT_FALSE(value->has_value());
}

TYPED_TEST_P(SecretStoreContract, ValuesRoundTrip) {
  // The opening is 10 bytes and each item 33, so the loop stops after 124 items at 4,102 bytes.
  // The last comma then becomes the closing bracket, and the brace makes 4,103.
  std::string json = "{\"items\":[";
  while (json.size() < 4096) json += "{\"id\":\"0123456789abcdef\",\"n\":42},";
  json.back() = ']';
  json += "}";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ascii", "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"},
      {"utf8", "Gr\u00fc\u00dfe \u65e5\u672c \U0001F319 \u00a0end"},
      {"json-4k", json},
  };
  for (const auto& [entry, text] : cases) {
    SCOPED_TRACE(entry);
    this->set(this->service(), entry, text);
    EXPECT_EQ(this->get(this->service(), entry), text);
  }
}

TYPED_TEST_P(SecretStoreContract, SecondSetReplacesTheFirst) {
  this->set(this->service(), "entry", "first");
  this->set(this->service(), "entry", "second");
  EXPECT_EQ(this->get(this->service(), "entry"), "second");
}

TYPED_TEST_P(SecretStoreContract, RemoveSucceedsTwiceAndLeavesTheEntryMissing) {
  this->set(this->service(), "entry", "value");
  // The second round removes an entry that is already gone, which must succeed as well.
  for (int round = 0; round < 2; ++round) {
    const auto removed = this->store().remove(this->service(), "entry");
    EXPECT_TRUE(removed.has_value()) << "round " << round << ": " << removed.error().message;
  }
  EXPECT_EQ(this->get(this->service(), "entry"), std::nullopt);
}

TYPED_TEST_P(SecretStoreContract, OneEntryNameUnderTwoServicesHoldsTwoValues) {
  const std::string a = this->service("a"), b = this->service("b");
  this->set(a, "shared", "value of a");
  this->set(b, "shared", "value of b");
  EXPECT_EQ(this->get(a, "shared"), "value of a");
  EXPECT_EQ(this->get(b, "shared"), "value of b");

  // Removing must go by service and entry together; a store that matched the entry name alone
  // would lose b's value here.
  ASSERT_TRUE(this->store().remove(a, "shared").has_value());
  EXPECT_EQ(this->get(a, "shared"), std::nullopt);
  EXPECT_EQ(this->get(b, "shared"), "value of b");
}

// A new case must be listed here too, or GoogleTest reports it as unregistered.
REGISTER_TYPED_TEST_SUITE_P(SecretStoreContract, NeverWrittenEntryIsMissingNotAnError,
                            ValuesRoundTrip, SecondSetReplacesTheFirst,
                            RemoveSucceedsTwiceAndLeavesTheEntryMissing,
                            OneEntryNameUnderTwoServicesHoldsTwoValues);

template <typename Factory>
class SecretStoreUnreachable : public ::testing::Test {};

TYPED_TEST_SUITE_P(SecretStoreUnreachable);

// A store that cannot answer must say so: "missing" would make callers create new key material.
TYPED_TEST_P(SecretStoreUnreachable, EveryOperationFailsWithAText) {
  const auto store = TypeParam::make();
  const auto value = store->get("lumenwick-contract-unreachable", "entry");
  // ASSERT rather than EXPECT, because error() may be read only once the call is known to have
  // failed.
  ASSERT_FALSE(value.has_value()) << "answered " << (*value ? "a value" : "missing");
  EXPECT_FALSE(value.error().message.empty());

  const auto stored = store->set("lumenwick-contract-unreachable", "entry", "value");
  ASSERT_FALSE(stored.has_value());
  EXPECT_FALSE(stored.error().message.empty());

  const auto removed = store->remove("lumenwick-contract-unreachable", "entry");
  ASSERT_FALSE(removed.has_value());
  EXPECT_FALSE(removed.error().message.empty());
}

REGISTER_TYPED_TEST_SUITE_P(SecretStoreUnreachable, EveryOperationFailsWithAText);

}  // namespace lumenwick::test
