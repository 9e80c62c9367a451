// The statistics row and the stored progression record through the production registry, on a
// real encrypted database, with the pending-change queue they feed.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/database/key_value.hpp"
#include "tests/core/database/db_fixture.hpp"
#include "tests/desktop/command_harness.hpp"

namespace lumenwick::test {
namespace {

using nlohmann::json;

// Gives each test its own database and lets it compare three results of one save: the command's
// answer, the text stored under "progression" and the pending rows in sync_queue.
class ProgressionCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    m_pool = m_env.open_ok();
    ASSERT_TRUE(m_pool);
    ASSERT_TRUE(m_harness.app().manage_shared(m_pool));
  }

  // Passes the text as a JSON string under "data", so the text itself need not be valid JSON.
  std::string save(const std::string& text) {
    return m_harness.call("save_progression", json{{"data", text}}).answer;
  }

  // Empty when nothing is stored. A failed read also gives empty, but the expectation records it
  // as a test failure, so the two cannot be confused.
  std::optional<std::string> stored() {
    auto value = database::get_key_value(*m_pool, "progression");
    EXPECT_TRUE(value.has_value()) << value.error().message;
    return value ? *value : std::nullopt;
  }

  // Every pending row: entity type, entity id, operation and payload.
  std::vector<std::string> queued() {
    auto connection = m_pool->acquire();
    EXPECT_TRUE(connection.has_value());
    return rows(**connection,
                "SELECT entity_type, entity_id, operation, data FROM sync_queue WHERE synced = 0 "
                "ORDER BY created_at");
  }

  // The entity id is the all-zero UUID, the same for every save, and the payload is the saved text
  // unchanged.
  static std::string queued_row(const std::string& text) {
    return "progression|00000000-0000-0000-0000-000000000000|update|" + text;
  }

  // Clears the record and the queue together so that table cases sharing one database start alike.
  // A record left behind would turn the next "first save" into a comparison.
  void forget() {
    ASSERT_TRUE(exec(*m_pool,
                     "DELETE FROM key_value_store WHERE key = 'progression'; "
                     "DELETE FROM sync_queue")
                    .has_value());
  }

  DatabaseEnv m_env;
  // Its initialiser uses m_env.store(), so m_env must stay declared above it.
  CommandHarness m_harness{desktop::production_command_services(m_env.store())};
  std::shared_ptr<database::Pool> m_pool;
};

TEST_F(ProgressionCommands, ReturnsExactlyTheSavedTextAsAString) {
  EXPECT_EQ(m_harness.call("get_progression").answer, ok_answer("null"));

  const std::string text = "{ \"totalXp\" : 50,\n  \"level\":2, \"note\":\"caf\u00e9 \\u00e9\" }";
  EXPECT_EQ(save(text), ok_answer("null"));
  EXPECT_EQ(stored(), text);
  const json answer = json::parse(m_harness.call("get_progression").answer);
  // The record comes back as a string holding JSON, not as a nested object.
  ASSERT_TRUE(answer["ok"].is_string());
  EXPECT_EQ(answer["ok"].get<std::string>(), text);
  EXPECT_EQ(queued(), std::vector<std::string>{queued_row(text)});
}

TEST_F(ProgressionCommands, QueuesOnlyWhenTheValueChanged) {
  // 200 and 300 nested arrays, with different contents. Both count as unreadable, so like two
  // texts that are not JSON they compare equal and queue nothing.
  const std::string deep_a = std::string(200, '[') + std::string(200, ']');
  const std::string deep_b = std::string(300, '[') + "1" + std::string(300, ']');
  // The comparison is by parsed value, with unreadable text taken as null, while a save over
  // nothing queues regardless. Integers and fractions differ (2 and 2.0), but two spellings of one
  // fraction do not (1e2 and 100.0). The big integers 18446744073709551615 and
  // 18446744073709551614 would round to the same double, so they must be compared as integers.
  const struct {
    const char* name;
    std::optional<std::string> before;  // none: nothing stored
    std::string after;
    bool queues;
  } cases[] = {
      {"first save", std::nullopt, R"({"totalXp":0})", true},
      {"not JSON over nothing", std::nullopt, "not json", true},
      {"whitespace", R"({"a":1,"b":[1,2]})", "{ \"a\" : 1,\n \"b\" : [ 1, 2 ] }", false},
      {"key order", R"({"a":1,"b":{"c":true,"d":null}})", R"({"b":{"d":null,"c":true},"a":1})",
       false},
      {"integer over fraction", R"({"totalXp":2.0})", R"({"totalXp":2})", true},
      {"fraction over integer", R"({"totalXp":2})", R"({"totalXp":2.0})", true},
      {"negative integer over fraction", "[-1.0]", "[-1]", true},
      {"same fraction, other spelling", "[1e2]", "[100.0]", false},
      {"big integer", "[18446744073709551615]", "[18446744073709551614]", true},
      {"array order", "[1,2]", "[2,1]", true},
      {"nested value", R"({"a":{"b":"x"}})", R"({"a":{"b":"y"}})", true},
      {"key added", R"({"a":1})", R"({"a":1,"b":null})", true},
      {"key renamed", R"({"a":1})", R"({"b":1})", true},
      {"escaped string", R"(["é"])", R"(["\u00e9"])", false},
      {"type", R"({"a":"1"})", R"({"a":1})", true},
      {"not JSON twice", "not json", "still not json", false},
      {"not JSON is null", "not json", "null", false},
      {"null to JSON", "null", "{}", true},
      {"too deep on both sides", deep_a, deep_b, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    forget();
    if (c.before) {
      // Written straight to the store, past the command, so the setup itself queues nothing.
      ASSERT_TRUE(database::set_key_value(*m_pool, "progression", *c.before).has_value());
    }
    EXPECT_EQ(save(c.after), ok_answer("null"));
    EXPECT_EQ(stored(), c.after);  // written whether it changed or not
    EXPECT_EQ(queued(), c.queues ? std::vector<std::string>{queued_row(c.after)}
                                 : std::vector<std::string>{});
  }
}

TEST_F(ProgressionCommands, RepeatedSavesLeaveOnePendingRow) {
  const std::string text = R"({"totalXp":120,"level":2})";
  EXPECT_EQ(save(text), ok_answer("null"));
  EXPECT_EQ(save(text), ok_answer("null"));
  EXPECT_EQ(queued(), std::vector<std::string>{queued_row(text)});

  // A changed record rewrites the pending row rather than adding one.
  const std::string next = R"({"totalXp":130,"level":2})";
  EXPECT_EQ(save(next), ok_answer("null"));
  EXPECT_EQ(queued(), std::vector<std::string>{queued_row(next)});

  // Not JSON: stored and queued once, then stored only.
  forget();
  EXPECT_EQ(save("{broken"), ok_answer("null"));
  EXPECT_EQ(save("also broken"), ok_answer("null"));
  EXPECT_EQ(stored(), "also broken");
  // The second text counts as unchanged, so the pending row keeps the first payload although the
  // stored text has moved on.
  EXPECT_EQ(queued(), std::vector<std::string>{queued_row("{broken")});
}

TEST_F(ProgressionCommands, SaveRefusesAMissingOrNonTextRecord) {
  for (const json& body : {json::object(), json{{"data", 5}}, json{{"data", nullptr}}}) {
    SCOPED_TRACE(body.dump());
    const json answer = json::parse(m_harness.call("save_progression", body).answer);
    ASSERT_TRUE(answer.contains("err"));
    // rfind with position 0 is a starts-with test: it fixes the argument and command names and
    // leaves the parser's own wording after them open.
    EXPECT_EQ(answer["err"].get<std::string>().rfind(
                  "invalid args `data` for command `save_progression`: ", 0),
              0u)
        << answer.dump();
  }
  // None of the three refused bodies may have reached the store or the queue.
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_TRUE(queued().empty());
}

TEST_F(ProgressionCommands, UserStatsRecreatesAMissingRow) {
  ASSERT_TRUE(exec(*m_pool, "DELETE FROM user_stats").has_value());
  // Compared as text, so field order counts as well as the values. A fresh row starts at level 1
  // with everything else zero or null.
  const std::string expected =
      R"({"totalFocusMinutes":0,"tasksCompleted":0,"currentStreakDays":0,"longestStreakDays":0,)"
      R"("points":0,"lastActiveDate":null,"level":1,"totalXp":0,"adjustGen":0})";
  EXPECT_EQ(m_harness.call("get_user_stats").answer, ok_answer(expected));
  EXPECT_EQ(one(*m_pool, "SELECT COUNT(*) FROM user_stats WHERE id = 1"), "1");

  // Changes the recreated row directly; the next call must read these values rather than reset
  // them.
  ASSERT_TRUE(exec(*m_pool, "UPDATE user_stats SET points = 42, last_active_date = '2024-05-01'")
                  .has_value());
  const json stats = json::parse(m_harness.call("get_user_stats").answer)["ok"];
  EXPECT_EQ(stats["points"], 42);
  EXPECT_EQ(stats["lastActiveDate"], "2024-05-01");
}

}  // namespace
}  // namespace lumenwick::test
