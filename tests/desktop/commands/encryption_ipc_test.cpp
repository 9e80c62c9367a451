// The encryption commands as the interface reaches them: production registry and services, a
// real encrypted database and an in-memory secret store, nobody signed in.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "core/encryption/account_key.hpp"
#include "tests/core/database/db_fixture.hpp"
#include "tests/desktop/command_harness.hpp"

namespace lumenwick::test {
namespace {

using nlohmann::json;

// The members build on one another in declaration order: the services use the secret store of the
// database environment, and the harness uses the services. Reordering them would hand out
// something not yet built.
class encryption_ipc : public ::testing::Test {
 protected:
  void SetUp() override {
    m_pool = m_env.open_ok();
    ASSERT_TRUE(m_pool);
    // The commands get the database from the app, so the pool has to be handed over before the
    // first call.
    ASSERT_TRUE(m_harness.app().manage_shared(m_pool));
  }

  DatabaseEnv m_env;
  desktop::CommandServices m_services = desktop::production_command_services(m_env.store());
  CommandHarness m_harness{m_services};
  std::shared_ptr<database::Pool> m_pool;
};

// Covers what each command does without a session. Export and clear need no sign-in; clearing when
// there is no key still succeeds. The text given to import is no valid key, yet the answer is
// about the sign-in, which is therefore checked first.
TEST_F(encryption_ipc, SignedOutWithoutAKey) {
  const struct {
    const char* name;
    json args;
    std::string answer;
  } cases[] = {
      {"get_encryption_status", json::object(),
       err_answer("Cannot verify encryption status: Not signed in")},
      {"setup_encryption", json::object(), err_answer("Not signed in: Not signed in")},
      {"import_recovery_key", json{{"recoveryKey", "anything"}},
       err_answer("Not signed in: Not signed in")},
      {"reset_encryption", json::object(), err_answer("Not signed in: Not signed in")},
      {"export_recovery_key", json::object(), err_answer("No encryption key found on this device")},
      {"clear_encryption_key", json::object(), ok_answer("null")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(m_harness.call(c.name, c.args).answer, c.answer);
  }
}

// Nobody is signed in here either, so these answers can only come from the device.
TEST_F(encryption_ipc, AKeyOnTheDeviceAnswersLocally) {
  const auto key = encryption::AccountKey::generate();
  // Stored through the same services the harness was built with, so the commands see the key.
  ASSERT_TRUE(m_services.account_keys->store_account_key(key, m_pool.get()));

  EXPECT_EQ(m_harness.call("get_encryption_status").answer,
            ok_answer(R"({"is_configured":true,"server_enabled":false,"needs_setup":false})"));
  // Dumping the text as JSON adds the quotes that a string result has in the answer.
  EXPECT_EQ(m_harness.call("export_recovery_key").answer,
            ok_answer(json(key.to_recovery_key()).dump()));
  EXPECT_EQ(m_harness.call("setup_encryption").answer,
            err_answer("Encryption is already configured on this device"));

  EXPECT_EQ(m_harness.call("clear_encryption_key").answer, ok_answer("null"));
  EXPECT_EQ(m_harness.call("export_recovery_key").answer,
            err_answer("No encryption key found on this device"));
  // Looks into the secret store directly, past any copy the key store might hold in memory.
  EXPECT_FALSE(m_env.store()
                   .get(desktop::kAccountKeyService, desktop::kAccountKeyEntry)
                   .value_or(std::nullopt)
                   .has_value());
}

}  // namespace
}  // namespace lumenwick::test
