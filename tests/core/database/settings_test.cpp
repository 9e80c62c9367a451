// The settings row: its lenient reading, the repair of a missing row, and the write with its
// pending change.
#include "core/database/settings.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/database/payloads.hpp"
#include "core/database/sync_queue.hpp"
#include "core/database/wipe.hpp"
#include "core/util/json_write.hpp"
#include "core/util/line_sink.hpp"
#include "tests/core/database/db_fixture.hpp"

namespace lumenwick::test {
namespace {

using database::get_settings;
using models::Settings;

// Settings are one row with id 1 whose data column holds the whole record as JSON. The tests
// change that row with raw SQL, go through the library's read or write, and then look at both the
// row and the queue. The queue also keeps process-wide state, such as the pending count, so it is
// reset around each test.
class DatabaseSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    sync_queue::reset_process_state();
    m_pool = m_env.open_ok();
    ASSERT_NE(m_pool, nullptr);
  }
  void TearDown() override { sync_queue::reset_process_state(); }

  std::vector<std::string> queued() {
    auto connection = m_pool->acquire();
    return rows(**connection,
                "SELECT entity_type, entity_id, operation, data FROM sync_queue ORDER BY rowid");
  }

  DatabaseEnv m_env;
  std::shared_ptr<database::Pool> m_pool;
};

TEST_F(DatabaseSettings, SettingsRowReadings) {
  Settings dark = Settings::default_record();
  dark.theme = "dark";
  std::string missing_key = dark.to_text();
  const std::string day_end = "\"dayEndHour\":18,";
  // Checked first because erasing at npos would throw. The erased text includes its trailing
  // comma, so what remains is valid JSON that lacks just one key.
  ASSERT_NE(missing_key.find(day_end), std::string::npos);
  missing_key.erase(missing_key.find(day_end), day_end.size());

  // A record with one required key missing reads as the full defaults: the dark theme still
  // present in that text is not kept. Reading is all or nothing, never a mix of stored and default
  // members.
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
      // The inner scope gives the connection back before get_settings takes its own from the pool.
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

TEST_F(DatabaseSettings, AMissingRowGetsTheDefaults) {
  ASSERT_TRUE(exec(*m_pool, "DELETE FROM settings").has_value());
  auto settings = get_settings(*m_pool);
  ASSERT_TRUE(settings.has_value()) << settings.error().message;
  EXPECT_EQ(*settings, Settings::default_record());
  // The repair stores the full default text under id 1. That differs from a new database's "{}",
  // which also reads as the defaults but is left as it is.
  EXPECT_EQ(column(*m_pool, "SELECT id || ':' || data FROM settings"),
            (std::vector<std::string>{"1:" + Settings::default_record().to_text()}));
  // The next call reads that row.
  ASSERT_TRUE(exec(*m_pool,
                   "UPDATE settings SET data = replace(data, '\"theme\":\"auto\"', "
                   "'\"theme\":\"light\"')")
                  .has_value());
  EXPECT_EQ(get_settings(*m_pool).value().theme, "light");
}

TEST_F(DatabaseSettings, ALateInsertReturnsTheRowThatWon) {
  Settings dark = Settings::default_record();
  dark.theme = "dark";
  {
    auto connection = m_pool->acquire();
    // A row already present stands for another reader having inserted it between this caller's
    // read and its insert. The losing insert must return what is stored, here the dark theme, and
    // not the defaults it tried to write.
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
  // A trigger's abort and a duplicate id are both constraint failures in SQLite and share the base
  // code 19. Only the duplicate means that another reader won, so this error has to come through.
  auto refused = get_settings(*m_pool);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "no insert (code: 1811)");
}

TEST_F(DatabaseSettings, ConcurrentFirstReadersAfterAWipeAllSucceed) {
  // Lines written during the rounds are discarded, and the earlier sink is put back after the last
  // round.
  const auto previous = util::set_line_sink([](util::Stream, std::string_view) {});
  for (int round = 0; round < 20; ++round) {
    // The wipe leaves no usable settings row, so every round makes the eight readers compete to
    // create it.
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
    // All readers must finish before the count is read and before the locals they hold by
    // reference go out of scope.
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(failures.load(), 0) << "round " << round;
    EXPECT_EQ(one(*m_pool, "SELECT count(*) FROM settings"), "1");
  }
  util::set_line_sink(previous);
}

TEST_F(DatabaseSettings, AnUpdateReplacesTheRowAndQueuesTheRecord) {
  Settings dark = Settings::default_record();
  dark.theme = "dark";
  ASSERT_TRUE(database::update_settings(*m_pool, dark).has_value());
  EXPECT_EQ(column(*m_pool, "SELECT id || ':' || data FROM settings"),
            (std::vector<std::string>{"1:" + dark.to_text()}));
  const std::string line = "user_settings|00000000-0000-0000-0000-000000000000|update|" +
                           util::write_json(database::settings_to_sync_json(dark, m_env.clock()));
  EXPECT_EQ(queued(), std::vector<std::string>{line});
  EXPECT_EQ(sync_queue::pending_count(), 1);

  // A later write rewrites the same pending change with the whole new record.
  Settings light = dark;
  light.theme = "light";
  // The expected payload is built after this step, so the pending change must carry the time of
  // the second write as well as its data. There is still one queue row, not two.
  m_env.clock().advance(std::chrono::seconds(3));
  ASSERT_TRUE(database::update_settings(*m_pool, light).has_value());
  EXPECT_EQ(get_settings(*m_pool).value(), light);
  EXPECT_EQ(queued(), std::vector<std::string>{
                          "user_settings|00000000-0000-0000-0000-000000000000|update|" +
                          util::write_json(database::settings_to_sync_json(light, m_env.clock()))});
}

TEST_F(DatabaseSettings, MembersThisVersionDoesNotKnowStayAndGoOutWithTheNextWrite) {
  // As a newer device's settings arrive from a pull: the payload's id and time, and two members
  // this version has no field for.
  nlohmann::json pulled = Settings::default_record().to_value();
  pulled["id"] = "user_settings";
  pulled["updated_at"] = "2026-03-01T10:00:00+00:00";
  pulled["focusMusic"] = {{"station", "rain"}, {"volume", 20}};
  pulled["zenMode"] = true;
  ASSERT_TRUE(exec(*m_pool, "INSERT OR REPLACE INTO settings (id, data) VALUES (1, '" +
                                util::write_json(pulled) + "')")
                  .has_value());

  // The record has no place for the unknown members, so they are lost from this copy. The update
  // has to take them from the stored row when it writes.
  Settings dark = get_settings(*m_pool).value();
  dark.theme = "dark";
  ASSERT_TRUE(database::update_settings(*m_pool, dark).has_value());
  EXPECT_EQ(get_settings(*m_pool).value(), dark);
  const std::string stored = column(*m_pool, "SELECT data FROM settings").at(0);
  const std::string own = dark.to_text();
  // Leaving off the last character drops the closing brace. The stored text must start with this
  // version's own members exactly as usual, with the unknown ones added after them.
  EXPECT_EQ(stored.substr(0, own.size() - 1), own.substr(0, own.size() - 1));
  const auto row = nlohmann::json::parse(stored);
  EXPECT_EQ(row["focusMusic"], pulled["focusMusic"]);
  EXPECT_EQ(row["zenMode"], true);
  // These two belong to the pulled payload and not to the settings, so they are not carried over
  // as unknown members.
  EXPECT_FALSE(row.contains("id"));
  EXPECT_FALSE(row.contains("updated_at"));

  nlohmann::json expected = database::settings_to_sync_json(dark, m_env.clock());
  expected["focusMusic"] = pulled["focusMusic"];
  expected["zenMode"] = true;
  EXPECT_EQ(queued(),
            std::vector<std::string>{"user_settings|00000000-0000-0000-0000-000000000000|update|" +
                                     util::write_json(expected)});

  // A row of this version's own members only is written as before.
  ASSERT_TRUE(exec(*m_pool, "DELETE FROM settings").has_value());
  // With the row gone there is nothing to carry over, so the text must equal the plain record
  // exactly.
  ASSERT_TRUE(database::update_settings(*m_pool, dark).has_value());
  EXPECT_EQ(column(*m_pool, "SELECT data FROM settings"), std::vector<std::string>{own});
}

// Inside each custom block type too: the members a newer device gave it stay with it, by its id,
// while this device's own members are written as it writes them.
TEST_F(DatabaseSettings, ABlockTypesMembersThisVersionDoesNotKnowStayWithItsNextWrite) {
  Settings before = Settings::default_record();
  before.custom_block_types = {{"b1", "Deep", "#98D8C8", "__block_type_b1__", false, 1.1f},
                               {"b2", "Admin", "#FFEEAA", "__block_type_b2__", true, 1.0f}};
  nlohmann::json pulled = before.to_value();
  pulled["customBlockTypes"][0]["icon"] = "leaf";
  pulled["customBlockTypes"][1]["sound"] = {{"file", "bell"}};
  pulled["zenMode"] = true;
  ASSERT_TRUE(exec(*m_pool, "INSERT OR REPLACE INTO settings (id, data) VALUES (1, '" +
                                util::write_json(pulled) + "')")
                  .has_value());

  // Renamed, one gone, one new, in another order.
  Settings after = before;
  // b1 moves from first to second place, so matching by position would give its icon to b3. b2 is
  // gone, and its sound must go with it.
  after.custom_block_types = {{"b3", "Calls", "#112233", "__block_type_b3__", false, 1.0f},
                              {"b1", "Deeper", "#98D8C8", "__block_type_b1__", false, 1.1f}};
  ASSERT_TRUE(database::update_settings(*m_pool, after).has_value());
  EXPECT_EQ(get_settings(*m_pool).value(), after);

  std::string expected = after.to_text();
  const std::string deeper = models::to_json(after.custom_block_types[1]);
  ASSERT_NE(expected.find(deeper), std::string::npos);
  // The position is that of b1's closing brace, so the icon becomes the last member of that block.
  // The next insert does the same for the whole record.
  expected.insert(expected.find(deeper) + deeper.size() - 1, R"(,"icon":"leaf")");
  expected.insert(expected.size() - 1, R"(,"zenMode":true)");
  EXPECT_EQ(column(*m_pool, "SELECT data FROM settings").at(0), expected);

  nlohmann::json payload = database::settings_to_sync_json(after, m_env.clock());
  payload["customBlockTypes"][1]["icon"] = "leaf";
  payload["zenMode"] = true;
  EXPECT_EQ(queued(),
            std::vector<std::string>{"user_settings|00000000-0000-0000-0000-000000000000|update|" +
                                     util::write_json(payload)});
}

TEST_F(DatabaseSettings, OnlyAFailedWriteFailsTheUpdate) {
  Settings dark = Settings::default_record();
  dark.theme = "dark";
  // The trigger watches inserts, yet it stops an update of a row that already exists, because the
  // write replaces the row through an insert.
  ASSERT_TRUE(exec(*m_pool,
                   "CREATE TRIGGER refuse BEFORE INSERT ON settings BEGIN SELECT RAISE(ABORT, "
                   "'refused'); END")
                  .has_value());
  const auto refused = database::update_settings(*m_pool, dark);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "refused (code: 1811)");
  // The row a new database starts with is still there, so the failed write did not remove the old
  // row on its way.
  EXPECT_EQ(one(*m_pool, "SELECT data FROM settings"), "{}");
  EXPECT_TRUE(queued().empty());

  // No queue to write to: the row is stored all the same.
  ASSERT_TRUE(exec(*m_pool, "DROP TRIGGER refuse; DROP TABLE sync_queue").has_value());
  // A change that cannot be queued does not turn into an error for the caller; only the settings
  // row decides the result.
  ASSERT_TRUE(database::update_settings(*m_pool, dark).has_value());
  EXPECT_EQ(get_settings(*m_pool).value(), dark);
}

}  // namespace
}  // namespace lumenwick::test
