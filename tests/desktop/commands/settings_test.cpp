// The settings commands through the production registry, on a real encrypted database.
#include "core/models/settings.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/core/database/db_fixture.hpp"
#include "tests/desktop/command_harness.hpp"

namespace lumenwick::test {
namespace {

using nlohmann::json;

// Fixture in which the commands and the test's own SQL work on the same database pool, so a test
// can compare what a command answers with what it left stored.
class settings_commands : public ::testing::Test {
 protected:
  // A failed ASSERT here makes gtest skip the test body, so no test runs without an open pool that
  // the app also holds.
  void SetUp() override {
    m_pool = m_env.open_ok();
    ASSERT_TRUE(m_pool);
    ASSERT_TRUE(m_harness.app().manage_shared(m_pool));
  }

  // Reads the raw text by SQL, past the settings commands, so defaults filled in by a read cannot
  // pass for stored ones.
  std::string stored_row() { return one(*m_pool, "SELECT data FROM settings WHERE id = 1"); }

  // The record the interface would send: the default record's JSON form.
  static json default_json() { return json::parse(models::Settings::default_record().to_text()); }

  // Must stay declared before m_harness, whose initializer calls m_env.store(); members are built
  // in declaration order.
  DatabaseEnv m_env;
  CommandHarness m_harness{desktop::production_command_services(m_env.store())};
  std::shared_ptr<database::Pool> m_pool;
};

std::string defaults_answer() { return ok_answer(models::Settings::default_record().to_text()); }

TEST_F(settings_commands, ReadsTheRowLenientlyAndRepairsOnlyAMissingOne) {
  const std::string defaults = models::Settings::default_record().to_text();
  json no_required = default_json();
  no_required.erase("showPoints");
  // Every case expects the same answer, the defaults; only the row left behind differs. The row
  // text goes into a single-quoted SQL literal, so it must not contain a single quote.
  const struct {
    const char* name;
    std::optional<std::string> row;  // none: the row is deleted
    std::string row_after;
  } cases[] = {
      {"new database", "{}", "{}"},
      {"no row", std::nullopt, defaults},
      {"not JSON", "not json at all", "not json at all"},
      {"a required key missing", no_required.dump(), no_required.dump()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.row) {
      ASSERT_TRUE(
          exec(*m_pool, "INSERT OR REPLACE INTO settings (id, data) VALUES (1, '" + *c.row + "')"));
    } else {
      ASSERT_TRUE(exec(*m_pool, "DELETE FROM settings"));
    }
    const auto reply = m_harness.call("get_settings");
    EXPECT_EQ(reply.answer, defaults_answer());
    // Checked after the read: unusable text stays as it was, while the deleted row comes back
    // holding the defaults.
    EXPECT_EQ(stored_row(), c.row_after);
  }
  // The defaults the interface relies on.
  const json answer = json::parse(m_harness.call("get_settings").answer)["ok"];
  // Literal values, because a comparison with default_record() would follow a changed default
  // without failing.
  EXPECT_EQ(answer["theme"], "auto");
  EXPECT_EQ(answer["thoughtTrapAutoPrompt"], true);
}

// The first call finds no row and stores the defaults; the second reads that stored row and must
// answer the same.
TEST_F(settings_commands, SecondReadAfterAWipeFindsTheStoredDefaults) {
  ASSERT_TRUE(exec(*m_pool, "DELETE FROM settings"));
  EXPECT_EQ(m_harness.call("get_settings").answer, defaults_answer());
  EXPECT_EQ(m_harness.call("get_settings").answer, defaults_answer());
  EXPECT_EQ(json::parse(stored_row()).size(), 40u);
}

TEST_F(settings_commands, UpdateStoresTheWholeRecordWithDefaultsFilled) {
  json sent = default_json();
  sent["theme"] = "dark";
  sent["quietHoursEnabled"] = true;
  // quietHoursStart is left out although quiet hours are switched on, so its default must be
  // filled in that state too.
  for (const char* key : {"quietHoursStart", "historyEnabled", "customBlockTypes", "use24HourTime",
                          "maxDurationMultiplier"}) {
    sent.erase(key);
  }
  models::Settings expected;
  expected.theme = "dark";
  expected.quiet_hours_enabled = true;

  const auto reply = m_harness.call("update_settings", json{{"settings", sent}});
  // Compared as text, so the order and form of the keys count as well as their values.
  EXPECT_EQ(reply.answer, ok_answer(expected.to_text()));
  EXPECT_EQ(stored_row(), expected.to_text());
  EXPECT_EQ(json::parse(stored_row()).size(), 40u);
  EXPECT_EQ(m_harness.call("get_settings").answer, ok_answer(expected.to_text()));
}

TEST_F(settings_commands, RefusesARecordWithoutARequiredKey) {
  json sent = default_json();
  sent.erase("showPoints");
  // A changed theme makes a partly applied update visible in the stored row.
  sent["theme"] = "dark";
  const auto reply = m_harness.call("update_settings", json{{"settings", sent}});
  EXPECT_EQ(reply.answer, err_answer("invalid args `settings` for command `update_settings`: "
                                     "missing field `showPoints`"));
  // The refusal comes before any write: the row is still the "{}" of a new database and nothing is
  // queued.
  EXPECT_EQ(stored_row(), "{}");
  EXPECT_EQ(one(*m_pool, "SELECT COUNT(*) FROM sync_queue"), "0");
}

// The sync tables exist from the first open, so the very first update is queued for the other
// devices, and a burst leaves one pending change with the latest record.
TEST_F(settings_commands, UpdatesAreQueuedFromTheFirstStart) {
  json first = default_json();
  first["theme"] = "dark";
  // The six characters {"ok": show success whatever record follows; ASSERT, since the queue checks
  // below need the update.
  ASSERT_EQ(m_harness.call("update_settings", json{{"settings", first}}).answer.substr(0, 6),
            R"({"ok":)");
  auto queued =
      rows(**m_pool->acquire(), "SELECT entity_type, entity_id, operation, synced FROM sync_queue");
  // One string per row with the columns joined by "|", so this also proves that there is exactly
  // one entry, not yet synced.
  EXPECT_EQ(queued, std::vector<std::string>{
                        "user_settings|00000000-0000-0000-0000-000000000000|update|0"});
  json payload = json::parse(one(*m_pool, "SELECT data FROM sync_queue"));
  EXPECT_EQ(payload["id"], "user_settings");
  EXPECT_EQ(payload["theme"], "dark");
  EXPECT_TRUE(payload["updated_at"].is_string());
  // The 40 settings keys plus id and updated_at.
  EXPECT_EQ(payload.size(), 42u);

  json second = default_json();
  second["theme"] = "light";
  // Moves the test clock on so that the two updates get different updated_at values, which the
  // last check relies on.
  m_env.clock().advance(std::chrono::seconds(5));
  ASSERT_EQ(m_harness.call("update_settings", json{{"settings", second}}).answer.substr(0, 6),
            R"({"ok":)");
  // Still one entry after two updates, so the query below can only read the merged change.
  EXPECT_EQ(one(*m_pool, "SELECT COUNT(*) FROM sync_queue"), "1");
  json latest = json::parse(one(*m_pool, "SELECT data FROM sync_queue"));
  EXPECT_EQ(latest["theme"], "light");
  EXPECT_NE(latest["updated_at"], payload["updated_at"]);
}

}  // namespace
}  // namespace lumenwick::test
