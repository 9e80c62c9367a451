// The key-value store, the settings row and the wrapped sign-in copies.
#include "core/database/key_value.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/database/wipe.hpp"
#include "core/util/line_sink.hpp"
#include "tests/core/database/db_fixture.hpp"

namespace lumenwick::test {
namespace {

using database::get_settings;
using models::Settings;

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
  EXPECT_EQ(database::get_key_value(*m_pool, "never_written").value(), std::nullopt);
  ASSERT_TRUE(database::set_key_value(*m_pool, "last_account_id", "first").has_value());
  ASSERT_TRUE(database::set_key_value(*m_pool, "last_account_id", "second").has_value());
  EXPECT_EQ(database::get_key_value(*m_pool, "last_account_id").value(), "second");
  EXPECT_EQ(one(*m_pool, "SELECT count(*) FROM key_value_store WHERE key = 'last_account_id'"),
            "1");
}

TEST_F(DatabaseKeyValue, SettingsRowReadings) {
  Settings dark = Settings::default_record();
  dark.theme = "dark";
  std::string missing_key = dark.to_text();
  const std::string day_end = "\"dayEndHour\":18,";
  ASSERT_NE(missing_key.find(day_end), std::string::npos);
  missing_key.erase(missing_key.find(day_end), day_end.size());

  const struct {
    const char* name;
    std::string stored;
    Settings expected;
  } cases[] = {
      {"new database", "{}", Settings::default_record()},
      {"saved settings", dark.to_text(), dark},
      {"a required key missing", missing_key, Settings::default_record()},
      {"not JSON", "not json", Settings::default_record()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(exec(*m_pool, "DELETE FROM settings").has_value());
    {
      auto connection = m_pool->acquire();
      ASSERT_TRUE(
          database::execute(**connection, "INSERT INTO settings (id, data) VALUES (1, ?)", c.stored)
              .has_value());
    }
    auto settings = get_settings(*m_pool);
    ASSERT_TRUE(settings.has_value()) << settings.error().message;
    EXPECT_EQ(*settings, c.expected);
    EXPECT_EQ(one(*m_pool, "SELECT data FROM settings"), c.stored);  // never rewritten
  }
}

TEST_F(DatabaseKeyValue, AMissingRowGetsTheDefaults) {
  ASSERT_TRUE(exec(*m_pool, "DELETE FROM settings").has_value());
  auto settings = get_settings(*m_pool);
  ASSERT_TRUE(settings.has_value()) << settings.error().message;
  EXPECT_EQ(*settings, Settings::default_record());
  EXPECT_EQ(column(*m_pool, "SELECT id || ':' || data FROM settings"),
            (std::vector<std::string>{"1:" + Settings::default_record().to_text()}));
  // The next call reads that row.
  ASSERT_TRUE(exec(*m_pool,
                   "UPDATE settings SET data = replace(data, '\"theme\":\"auto\"', "
                   "'\"theme\":\"light\"')")
                  .has_value());
  EXPECT_EQ(get_settings(*m_pool).value().theme, "light");
}

TEST_F(DatabaseKeyValue, ALateInsertReturnsTheRowThatWon) {
  Settings dark = Settings::default_record();
  dark.theme = "dark";
  {
    auto connection = m_pool->acquire();
    ASSERT_TRUE(database::execute(**connection, "UPDATE settings SET data = ?", dark.to_text())
                    .has_value());
  }
  auto settings = database::insert_default_settings(*m_pool);
  ASSERT_TRUE(settings.has_value()) << settings.error().message;
  EXPECT_EQ(settings->theme, "dark");

  // Any other failure of the insert still fails.
  ASSERT_TRUE(exec(*m_pool,
                   "DELETE FROM settings; CREATE TRIGGER no_settings BEFORE INSERT ON "
                   "settings BEGIN SELECT RAISE(ABORT, 'no insert'); END")
                  .has_value());
  auto refused = get_settings(*m_pool);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "no insert (code: 1811)");
}

TEST_F(DatabaseKeyValue, ConcurrentFirstReadersAfterAWipeAllSucceed) {
  const auto previous = util::set_line_sink([](util::Stream, std::string_view) {});
  for (int round = 0; round < 20; ++round) {
    ASSERT_TRUE(database::clear_all_user_data(*m_pool).has_value());
    std::atomic<int> failures{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 8; ++i)
      readers.emplace_back([&] {
        auto settings = get_settings(*m_pool);
        if (!settings || *settings != Settings::default_record()) {
          ADD_FAILURE() << (settings ? "not the defaults" : settings.error().message);
          ++failures;
        }
      });
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(failures.load(), 0) << "round " << round;
    EXPECT_EQ(one(*m_pool, "SELECT count(*) FROM settings"), "1");
  }
  util::set_line_sink(previous);
}

TEST_F(DatabaseKeyValue, SignInCopiesAreStoredWrapped) {
  const auto machine_id = m_env.context().machine_id;
  const std::string tokens = "{\"access_token\":\"a.b.c\",\"note\":\"caf\xc3\xa9 'q'\"}";
  ASSERT_TRUE(database::store_auth_tokens(*m_pool, tokens, machine_id).has_value());
  ASSERT_TRUE(database::store_auth_user(*m_pool, "{\"id\":\"u1\"}", machine_id).has_value());

  const std::string stored = database::get_key_value(*m_pool, "auth_tokens").value().value();
  EXPECT_TRUE(stored.starts_with("$LWRAP1:"));
  EXPECT_EQ(stored.find("access_token"), std::string::npos);
  EXPECT_EQ(database::load_auth_tokens_copy(*m_pool, machine_id).value(), tokens);
  EXPECT_EQ(database::load_auth_user_copy(*m_pool, machine_id).value(), "{\"id\":\"u1\"}");

  // A row an older version wrote in plain text reads back unchanged.
  ASSERT_TRUE(database::set_key_value(*m_pool, "auth_user", "{\"id\":\"old\"}").has_value());
  EXPECT_EQ(database::load_auth_user_copy(*m_pool, machine_id).value(), "{\"id\":\"old\"}");
  ASSERT_TRUE(exec(*m_pool, "DELETE FROM key_value_store WHERE key = 'auth_user'").has_value());
  EXPECT_EQ(database::load_auth_user_copy(*m_pool, machine_id).value(), std::nullopt);
}

TEST_F(DatabaseKeyValue, AFailedWrapStoresNothing) {
  const encryption::MachineIdSource unreadable{"/nonexistent/a", "/nonexistent/b"};
  auto stored = database::store_auth_tokens(*m_pool, "{}", unreadable);
  ASSERT_FALSE(stored.has_value());
  EXPECT_TRUE(stored.error().message.starts_with("Failed to get machine ID"))
      << stored.error().message;
  EXPECT_EQ(database::get_key_value(*m_pool, "auth_tokens").value(), std::nullopt);
}

}  // namespace
}  // namespace lumenwick::test
