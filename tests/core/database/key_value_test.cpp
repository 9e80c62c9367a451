// The key-value store and the wrapped sign-in copies.
#include "core/database/key_value.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/core/database/db_fixture.hpp"

namespace lumenwick::test {
namespace {

// Each test starts from its own newly opened database. Values are written through the key-value
// and sign-in functions and read back both through them and as raw rows, which shows what is
// really stored.
class DatabaseKeyValue : public ::testing::Test {
 protected:
  void SetUp() override {
    m_pool = m_env.open_ok();
    ASSERT_NE(m_pool, nullptr);
  }

  DatabaseEnv m_env;
  std::shared_ptr<database::Pool> m_pool;
};

TEST_F(DatabaseKeyValue, GetAndSet) {
  // A key that was never written reads as a success without a value.
  EXPECT_EQ(database::get_key_value(*m_pool, "never_written").value(), std::nullopt);
  ASSERT_TRUE(database::set_key_value(*m_pool, "last_account_id", "first").has_value());
  ASSERT_TRUE(database::set_key_value(*m_pool, "last_account_id", "second").has_value());
  EXPECT_EQ(database::get_key_value(*m_pool, "last_account_id").value(), "second");
  // The second set replaced the row instead of adding another.
  EXPECT_EQ(one(*m_pool, "SELECT count(*) FROM key_value_store WHERE key = 'last_account_id'"),
            "1");
}

// An update must not create a missing key, and both update and delete report success when there is
// no row to change. The neighbouring key "other" shows that neither reaches further than its own
// key.
TEST_F(DatabaseKeyValue, UpdateAndDeleteTouchOnlyAnExistingKey) {
  struct Case {
    const char* name;
    bool present;
    std::string after_update;  // the key's value; "-" when it has no row
  };
  const Case cases[] = {
      {"present", true, "new"},
      {"missing", false, "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one database, so both keys are cleared before each.
    ASSERT_TRUE(exec(*m_pool, "DELETE FROM key_value_store WHERE key IN ('k', 'other')"));
    ASSERT_TRUE(database::set_key_value(*m_pool, "other", "kept").has_value());
    if (c.present) {
      ASSERT_TRUE(database::set_key_value(*m_pool, "k", "old").has_value());
    }

    ASSERT_TRUE(database::update_key_value(*m_pool, "k", "new").has_value());
    EXPECT_EQ(database::get_key_value(*m_pool, "k").value().value_or("-"), c.after_update);
    ASSERT_TRUE(database::delete_key_value(*m_pool, "k").has_value());
    EXPECT_EQ(database::get_key_value(*m_pool, "k").value(), std::nullopt);
    EXPECT_EQ(database::get_key_value(*m_pool, "other").value(), "kept");
  }
}

TEST_F(DatabaseKeyValue, SignInCopiesAreStoredWrapped) {
  const auto machine_id = m_env.context().machine_id;
  // Quotes, dots and a two-byte UTF-8 character check that the text comes back byte for byte.
  const std::string tokens = "{\"access_token\":\"a.b.c\",\"note\":\"caf\xc3\xa9 'q'\"}";
  ASSERT_TRUE(database::store_auth_tokens(*m_pool, tokens, machine_id).has_value());
  ASSERT_TRUE(database::store_auth_user(*m_pool, "{\"id\":\"u1\"}", machine_id).has_value());

  // Read through the plain getter, which shows the stored form: it has the wrap prefix and no
  // readable field name. The loaders below undo the wrapping.
  const std::string stored = database::get_key_value(*m_pool, "auth_tokens").value().value();
  EXPECT_TRUE(stored.starts_with("$LWRAP1:"));
  EXPECT_EQ(stored.find("access_token"), std::string::npos);
  EXPECT_EQ(database::load_auth_tokens_copy(*m_pool, machine_id).value(), tokens);
  EXPECT_EQ(database::load_auth_user_copy(*m_pool, machine_id).value(), "{\"id\":\"u1\"}");

  // A row an older version wrote in plain text reads back unchanged.
  ASSERT_TRUE(database::set_key_value(*m_pool, "auth_user", "{\"id\":\"old\"}").has_value());
  EXPECT_EQ(database::load_auth_user_copy(*m_pool, machine_id).value(), "{\"id\":\"old\"}");
  ASSERT_TRUE(exec(*m_pool, "DELETE FROM key_value_store WHERE key = 'auth_user'").has_value());
  // Without a row the loader succeeds with no value.
  EXPECT_EQ(database::load_auth_user_copy(*m_pool, machine_id).value(), std::nullopt);
}

TEST_F(DatabaseKeyValue, AFailedWrapStoresNothing) {
  // Neither path can be read, so no machine ID is found and wrapping fails.
  const encryption::MachineIdSource unreadable{"/nonexistent/a", "/nonexistent/b"};
  auto stored = database::store_auth_tokens(*m_pool, "{}", unreadable);
  ASSERT_FALSE(stored.has_value());
  EXPECT_TRUE(stored.error().message.starts_with("Failed to get machine ID"))
      << stored.error().message;
  // The error comes before any write, so not even an unwrapped copy is left.
  EXPECT_EQ(database::get_key_value(*m_pool, "auth_tokens").value(), std::nullopt);
}

}  // namespace
}  // namespace lumenwick::test
