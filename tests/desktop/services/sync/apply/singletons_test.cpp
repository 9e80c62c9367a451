// Pulled statistics, settings and progression against a real database.
#include <gtest/gtest.h>

#include "core/database/key_value.hpp"
#include "tests/desktop/services/sync/apply/apply_fixture.hpp"

namespace lumenwick::test {
namespace {

namespace sync = desktop::services::sync;
using models::SyncEntity;
using nlohmann::json;

class ApplySingletons : public ApplyTest {
 protected:
  std::string stats() {
    return value(
        "SELECT total_focus_minutes || '|' || points || '|' || tasks_completed || '|' || "
        "current_streak_days || '|' || longest_streak_days || '|' || level || '|' || total_xp || "
        "'|' || COALESCE(last_active_date, 'NULL') || '|' || adjust_gen FROM user_stats WHERE id "
        "= 1");
  }
  void store_stats(const std::string& values) {
    sql("DELETE FROM user_stats");
    sql("INSERT INTO user_stats (id, total_focus_minutes, points, tasks_completed, "
        "current_streak_days, longest_streak_days, level, total_xp, last_active_date, adjust_gen) "
        "VALUES (1, " +
        values + ")");
  }
};

TEST_F(ApplySingletons, StatisticsMergeUnderTheAdjustmentGeneration) {
  const struct {
    const char* name;
    const char* stored;
    const char* incoming;
    const char* merged;
  } cases[] = {
      {"newer generation", "500, 500, 10, 5, 5, 1, 0, '2026-03-01', 2",
       R"({"adjustGen":3,"totalFocusMinutes":400,"points":380,"tasksCompleted":8,)"
       R"("currentStreakDays":2,"lastActiveDate":"2026-03-02"})",
       "400|380|10|2|5|1|0|2026-03-02|3"},
      {"older generation", "500, 500, 10, 5, 5, 1, 0, '2026-03-01', 2",
       R"({"adjustGen":1,"totalFocusMinutes":900,"points":900,"lastActiveDate":"2026-02-01",)"
       R"("currentStreakDays":9})",
       "500|500|10|9|5|1|0|2026-03-01|2"},
      {"same generation", "500, 100, 10, 5, 5, 1, 0, NULL, 2",
       R"({"adjust_gen":2,"total_focus_minutes":300,"points":200,"current_streak_days":1,)"
       R"("last_active_date":"2026-03-01","longest_streak_days":7,"level":4,"total_xp":60})",
       "500|200|10|1|7|4|60|2026-03-01|2"},
      {"equal date keeps larger streak", "0, 0, 0, 5, 5, 1, 0, '2026-03-01', 0",
       R"({"currentStreakDays":2,"lastActiveDate":"2026-03-01"})", "0|0|0|5|5|1|0|2026-03-01|0"},
      {"fractional level", "0, 0, 0, 0, 0, 1, 0, NULL, 0", R"({"level":3.0,"points":2.5})",
       "0|0|0|0|0|1|0|NULL|0"},
  };
  for (const auto& c : cases) {
    store_stats(c.stored);
    ASSERT_TRUE(sync::apply_stats_from_json(*m_pool, record(c.incoming)).has_value()) << c.name;
    EXPECT_EQ(stats(), c.merged) << c.name;
  }

  sql("DELETE FROM user_stats");
  ASSERT_TRUE(sync::apply_stats_from_json(*m_pool, json::object()).has_value());
  EXPECT_EQ(stats(), "0|0|0|0|0|1|0|NULL|0");

  // Any pending statistics change, whatever its id, stands the pull back.
  queue(SyncEntity::UserStats, "some-other-id");
  ASSERT_TRUE(sync::apply_stats_from_json(*m_pool, {{"points", 50}}).has_value());
  EXPECT_EQ(stats(), "0|0|0|0|0|1|0|NULL|0");
  EXPECT_TRUE(m_logs.has(util::LogLevel::Info,
                         "[Sync] Skipping stats pull — local stats changes pending in sync queue"));
  EXPECT_EQ(unsynced("user_stats", "some-other-id"), 1);
}

TEST_F(ApplySingletons, SettingsKeepALocalListOfBlockTypes) {
  const std::string kept = R"([{"id":"b1","name":"Deep"}])";
  const struct {
    const char* name;
    const char* incoming;
    const char* stored_after;
  } cases[] = {
      {"empty list", R"({"theme":"dark","customBlockTypes":[]})",
       R"({"customBlockTypes":[{"id":"b1","name":"Deep"}],"theme":"dark"})"},
      {"no key", R"({"theme":"dark"})",
       R"({"customBlockTypes":[{"id":"b1","name":"Deep"}],"theme":"dark"})"},
      {"snake empty", R"({"custom_block_types":[],"theme":"dark"})",
       R"({"customBlockTypes":[{"id":"b1","name":"Deep"}],"custom_block_types":[],"theme":"dark"})"},
      {"not an array", R"({"customBlockTypes":"none"})",
       R"({"customBlockTypes":[{"id":"b1","name":"Deep"}]})"},
      {"non-empty incoming", R"({"customBlockTypes":[{"id":"b2"}],"z":1,"a":2})",
       R"({"a":2,"customBlockTypes":[{"id":"b2"}],"z":1})"},
      {"not an object", R"([1,2])", R"([1,2])"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(sync::apply_settings_from_json(
                    *m_pool, record(R"({"customBlockTypes":)" + kept + R"(,"theme":"light"})"))
                    .has_value());
    ASSERT_TRUE(sync::apply_settings_from_json(*m_pool, record(c.incoming)).has_value()) << c.name;
    EXPECT_EQ(value("SELECT data FROM settings WHERE id = 1"), c.stored_after) << c.name;
  }
  queue(SyncEntity::UserSettings, "user_settings");
  ASSERT_TRUE(sync::apply_settings_from_json(*m_pool, {{"theme", "x"}}).has_value());
  EXPECT_EQ(value("SELECT data FROM settings WHERE id = 1"), "[1,2]");
}

TEST_F(ApplySingletons, ProgressionIsStoredOrMerged) {
  ASSERT_TRUE(database::delete_key_value(*m_pool, "progression").has_value());
  ASSERT_TRUE(sync::apply_progression_from_json(*m_pool, record(R"({"totalXp":90,"b":1,"a":2})"))
                  .has_value());
  EXPECT_EQ(value("SELECT value FROM key_value_store WHERE key = 'progression'"),
            R"({"a":2,"b":1,"totalXp":90})");

  ASSERT_TRUE(database::set_key_value(*m_pool, "progression", "not json").has_value());
  ASSERT_TRUE(
      sync::apply_progression_from_json(*m_pool, record(R"({"totalXp":120,"b":1})")).has_value());
  const json merged =
      json::parse(value("SELECT value FROM key_value_store WHERE key = 'progression'"));
  EXPECT_EQ(merged["totalXp"], 120);
  EXPECT_EQ(merged["level"], 2);
  EXPECT_FALSE(merged.contains("b"));

  queue(SyncEntity::Progression, "00000000-0000-0000-0000-000000000000");
  ASSERT_TRUE(sync::apply_progression_from_json(*m_pool, record(R"({"totalXp":999})")).has_value());
  EXPECT_EQ(
      json::parse(value("SELECT value FROM key_value_store WHERE key = 'progression'"))["totalXp"],
      120);
}

}  // namespace
}  // namespace lumenwick::test
