// Pulled statistics, settings and progression against a real database.
#include <gtest/gtest.h>

#include "core/database/kept_members.hpp"
#include "core/database/key_value.hpp"
#include "core/database/stats.hpp"
#include "core/util/uuid.hpp"
#include "tests/desktop/services/sync/apply/apply_fixture.hpp"

namespace lumenwick::test {
namespace {

namespace sync = desktop::services::sync;
using models::SyncEntity;
using nlohmann::json;

// These tests call the apply functions directly on the pool, without a pull or envelopes. The
// helpers here turn the single statistics row into text and back, so that a case can be written as
// two short strings.
class ApplySingletons : public ApplyTest {
 protected:
  // Joins the nine columns into one string. In SQL, joining with NULL gives NULL, so the date
  // needs COALESCE or a row without one would lose the whole text.
  std::string stats() {
    return value(
        "SELECT total_focus_minutes || '|' || points || '|' || tasks_completed || '|' || "
        "current_streak_days || '|' || longest_streak_days || '|' || level || '|' || total_xp || "
        "'|' || COALESCE(last_active_date, 'NULL') || '|' || adjust_gen FROM user_stats WHERE id "
        "= 1");
  }
  // The values are spliced into the statement as SQL, in the column order listed here, so dates
  // need their quotes and NULL must have none. The old row goes first because the id is fixed at
  // 1.
  void store_stats(const std::string& values) {
    sql("DELETE FROM user_stats");
    sql("INSERT INTO user_stats (id, total_focus_minutes, points, tasks_completed, "
        "current_streak_days, longest_streak_days, level, total_xp, last_active_date, adjust_gen) "
        "VALUES (1, " +
        values + ")");
  }
};

// The generation decides minutes and points: a newer one replaces them even with less (500 becomes
// 400), an older one is ignored, and an equal one keeps the larger. Tasks and longest streak only
// grow. The current streak follows a later date, so 5 drops to 2; otherwise the larger stays, so 9
// wins even with an older date. Level 3.0 and points 2.5 are not whole numbers in the JSON and
// leave the stored values alone.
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
    // A merge the sender lacks is queued, and a queued change stands the next pull back.
    sql("DELETE FROM sync_queue");
    store_stats(c.stored);
    ASSERT_TRUE(sync::apply_stats_from_json(*m_pool, record(c.incoming)).has_value()) << c.name;
    EXPECT_EQ(stats(), c.merged) << c.name;
  }

  sql("DELETE FROM sync_queue");
  sql("DELETE FROM user_stats");
  // With no row stored and nothing in the record, a row of defaults must still be created, with
  // level 1 and not 0.
  ASSERT_TRUE(sync::apply_stats_from_json(*m_pool, json::object()).has_value());
  EXPECT_EQ(stats(), "0|0|0|0|0|1|0|NULL|0");

  // Any pending statistics change, whatever its id, stands the pull back.
  queue(SyncEntity::UserStats, "some-other-id");
  ASSERT_TRUE(sync::apply_stats_from_json(*m_pool, {{"points", 50}}).has_value());
  EXPECT_EQ(stats(), "0|0|0|0|0|1|0|NULL|0");
  EXPECT_TRUE(m_logs.has(util::LogLevel::Info,
                         "[Sync] Skipping stats pull — local stats changes pending in sync queue"));
  // The skipped pull must also leave the pending change in the queue, or the local edit would
  // never be sent.
  EXPECT_EQ(unsynced("user_stats", "some-other-id"), 1);
}

// A total is a base plus each device's credit, added less taken back. In the first case both bases
// are 0, so 10 and 15 make 25, where taking the larger total would lose 10. With a newer
// generation the incoming base 50 - 5 = 45 replaces the local 90, and both credits go on top: 45 +
// 10 + 5 = 60. An older generation keeps 90, giving 105.
TEST_F(ApplySingletons, DeviceCreditsAddUpAndAMergeTheSenderLacksIsQueued) {
  // Minutes and points get the same numbers, so both totals in a merged string should match. The
  // second argument is needed only where credit is taken back: 15 less 5 counts as 10.
  const auto credit = [](int added, int taken_back = 0) {
    return json{{"minutes_added", added},
                {"minutes_taken_back", taken_back},
                {"points_added", added},
                {"points_taken_back", taken_back}};
  };
  // queued tells whether the merge holds something that the sender lacks. A record without
  // device_credits is merged by its totals, so 10 and 15 give 15, and it is answered only if there
  // are local credits to pass on.
  const struct {
    const char* name;
    const char* stored;  // minutes, points, generation
    json stored_credits;
    json incoming;
    const char* merged;  // minutes|points|generation
    bool queued;
  } cases[] = {
      {"sessions of two devices add up",
       "10, 10, 0",
       {{"dev-a", credit(10)}},
       {{"total_focus_minutes", 15}, {"points", 15}, {"device_credits", {{"dev-b", credit(15)}}}},
       "25|25|0",
       true},
      {"a copy that holds this device's credit already",
       "10, 10, 0",
       {{"dev-a", credit(10)}},
       {{"total_focus_minutes", 25},
        {"points", 25},
        {"device_credits", {{"dev-a", credit(10)}, {"dev-b", credit(15)}}}},
       "25|25|0",
       false},
      {"this device's later credit is kept",
       "30, 30, 0",
       {{"dev-a", credit(30)}},
       {{"total_focus_minutes", 25},
        {"points", 25},
        {"device_credits", {{"dev-a", credit(10)}, {"dev-b", credit(15)}}}},
       "45|45|0",
       true},
      {"credit taken back elsewhere",
       "25, 25, 0",
       {{"dev-a", credit(10)}, {"dev-b", credit(15)}},
       {{"total_focus_minutes", 20},
        {"points", 20},
        {"adjust_gen", 1},
        {"device_credits", {{"dev-a", credit(10)}, {"dev-b", credit(15, 5)}}}},
       "20|20|1",
       false},
      {"a newer generation replaces the base but not the credits",
       "100, 100, 0",
       {{"dev-a", credit(10)}},
       {{"total_focus_minutes", 50},
        {"points", 50},
        {"adjust_gen", 1},
        {"device_credits", {{"dev-b", credit(5)}}}},
       "60|60|1",
       true},
      {"an older generation keeps the base here",
       "100, 100, 1",
       {{"dev-a", credit(10)}},
       {{"total_focus_minutes", 500}, {"points", 500}, {"device_credits", {{"dev-b", credit(5)}}}},
       "105|105|1",
       true},
      {"an older peer's record merges as totals",
       "10, 10, 0",
       {{"dev-a", credit(10)}},
       {{"total_focus_minutes", 15}, {"points", 15}},
       "15|15|0",
       true},
      {"an older peer's record, nothing to tell it",
       "10, 10, 0",
       json::object(),
       {{"total_focus_minutes", 15}, {"points", 15}},
       "15|15|0",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sql("DELETE FROM sync_queue");
    // Minutes and points, no tasks or streaks, level 1, no experience or date, the generation.
    const std::string stored(c.stored);
    // Splits off the generation so that the middle columns can go in: "10, 10, 0" becomes "10, 10,
    // 0, 0, 0, 1, 0, NULL, 0", the nine values that store_stats expects.
    const auto last = stored.rfind(',');
    store_stats(stored.substr(0, last) + ", 0, 0, 0, 1, 0, NULL" + stored.substr(last));
    // The credits live in the key-value store, apart from the statistics row. They are written for
    // each case, an empty object included, so none are left from the case before.
    ASSERT_TRUE(
        database::set_key_value(*m_pool, database::kDeviceCreditsKey, c.stored_credits.dump())
            .has_value());
    ASSERT_TRUE(sync::apply_stats_from_json(*m_pool, c.incoming).has_value());
    EXPECT_EQ(value("SELECT total_focus_minutes || '|' || points || '|' || adjust_gen FROM "
                    "user_stats"),
              c.merged);
    // The merged copy is queued under the nil UUID, whatever the incoming record holds, and a
    // merge that brings the sender nothing new must queue nothing, or two devices could keep
    // answering each other.
    EXPECT_EQ(unsynced("user_stats", std::string(util::kNilUuid)), c.queued ? 1 : 0);
    if (c.queued && c.incoming.contains("device_credits")) {
      // What is sent on holds every device's credit, so the sender can add this one's.
      const json sent = json::parse(value("SELECT data FROM sync_queue"));
      // Works out the expected union: a device known on both sides keeps the entry with more
      // minutes added. For dev-a with 30 here and 10 incoming, the 30 stays, and dev-b is added as
      // it came.
      json devices = c.stored_credits;
      for (const auto& [device, counters] : c.incoming["device_credits"].items()) {
        if (!devices.contains(device) ||
            devices[device]["minutes_added"] < counters["minutes_added"]) {
          devices[device] = counters;
        }
      }
      EXPECT_EQ(sent.at("device_credits"), devices);
      // stoll stops at the first character that is not a digit, so "25|25|0" yields the minutes,
      // 25.
      EXPECT_EQ(sent.at("total_focus_minutes"), std::stoll(c.merged));
    }
  }
}

// One bad credit entry refuses the whole record. The totals of 99 sent along with it must not land
// either, as they could not be split into base and credits.
TEST_F(ApplySingletons, UnreadableDeviceCreditsRefuseTheRecord) {
  json many = json::object();
  // The loop includes 1000, so this makes 1001 devices, each with an empty entry. Only their
  // number can be the reason for the refusal.
  for (int i = 0; i <= 1000; ++i) many["dev-" + std::to_string(i)] = json::object();
  // The wrong shapes are a list in place of an object, a negative, a fraction, a number sent as
  // text, 2^53, a device entry that is no object, an empty device id and one of 201 characters.
  // Unlike the focus session offset, a credit of exactly 2^53 is already refused.
  const json members[] = {
      json::array(),
      {{"dev-b", {{"minutes_added", -1}}}},
      {{"dev-b", {{"points_added", 1.5}}}},
      {{"dev-b", {{"points_taken_back", "3"}}}},
      {{"dev-b", {{"minutes_added", 9007199254740992}}}},
      {{"dev-b", 4}},
      {{"", json::object()}},
      {{std::string(201, 'd'), json::object()}},
      many,
  };
  // Stored once for all cases, since each refusal has to leave the row at 10|10 for the next.
  store_stats("10, 10, 0, 0, 0, 1, 0, NULL, 0");
  for (const json& member : members) {
    SCOPED_TRACE(member.dump().substr(0, 80));
    const auto applied = sync::apply_stats_from_json(
        *m_pool, {{"total_focus_minutes", 99}, {"points", 99}, {"device_credits", member}});
    ASSERT_FALSE(applied.has_value());
    EXPECT_EQ(applied.error().message, "Value out of range: device_credits");
    EXPECT_EQ(value("SELECT total_focus_minutes || '|' || points FROM user_stats"), "10|10");
  }
}

// Only a non-empty incoming list replaces the local one. An empty list, a missing key or a value
// that is no list keeps block b1, while the other keys still follow the incoming blob. The
// expected texts have sorted keys because nlohmann::json orders object members by name.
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
       R"({"customBlockTypes":[{"id":"b1","name":"Deep"}],"theme":"light"})"},
      {"non-empty incoming", R"({"customBlockTypes":[{"id":"b2"}],"z":1,"a":2})",
       R"({"a":2,"customBlockTypes":[{"id":"b2"}],"theme":"light","z":1})"},
      {"not an object", R"([1,2])", R"([1,2])"},
  };
  for (const auto& c : cases) {
    // The local list is put back through the same apply function before each case, as the case
    // before may have replaced it.
    ASSERT_TRUE(sync::apply_settings_from_json(
                    *m_pool, record(R"({"customBlockTypes":)" + kept + R"(,"theme":"light"})"))
                    .has_value());
    ASSERT_TRUE(sync::apply_settings_from_json(*m_pool, record(c.incoming)).has_value()) << c.name;
    EXPECT_EQ(value("SELECT data FROM settings WHERE id = 1"), c.stored_after) << c.name;
  }
  queue(SyncEntity::UserSettings, "user_settings");
  ASSERT_TRUE(sync::apply_settings_from_json(*m_pool, {{"theme", "x"}}).has_value());
  // The loop's last case left [1,2] in the row, and the pending local change makes this pull a
  // no-op. Adding a case at the end of the table changes the value expected here.
  EXPECT_EQ(value("SELECT data FROM settings WHERE id = 1"), "[1,2]");
}

// With nothing stored, the pulled record is kept as it is, with no level added. Once a value
// exists, even an unreadable one, the merge path runs and works out the level.
TEST_F(ApplySingletons, ProgressionIsStoredOrMerged) {
  ASSERT_TRUE(database::delete_key_value(*m_pool, "progression").has_value());
  ASSERT_TRUE(sync::apply_progression_from_json(*m_pool, record(R"({"totalXp":90,"b":1,"a":2})"))
                  .has_value());
  EXPECT_EQ(value("SELECT value FROM key_value_store WHERE key = 'progression'"),
            R"({"a":2,"b":1,"totalXp":90})");

  // Text that does not parse must not fail the apply or block later pulls; the incoming values are
  // taken over.
  ASSERT_TRUE(database::set_key_value(*m_pool, "progression", "not json").has_value());
  ASSERT_TRUE(
      sync::apply_progression_from_json(*m_pool, record(R"({"totalXp":120,"b":1})")).has_value());
  const json merged =
      json::parse(value("SELECT value FROM key_value_store WHERE key = 'progression'"));
  EXPECT_EQ(merged["totalXp"], 120);
  // The incoming record has no level, so the 2 is derived from the 120 experience points.
  EXPECT_EQ(merged["level"], 2);
  EXPECT_EQ(merged["b"], 1);

  // A pending local progression stands the pull back, as with statistics, so the total stays 120
  // and not 999.
  queue(SyncEntity::Progression, "00000000-0000-0000-0000-000000000000");
  ASSERT_TRUE(sync::apply_progression_from_json(*m_pool, record(R"({"totalXp":999})")).has_value());
  EXPECT_EQ(
      json::parse(value("SELECT value FROM key_value_store WHERE key = 'progression'"))["totalXp"],
      120);
}

// A newer device's members of the statistics, at the top and inside a device's credits, stay
// until a copy comes without them and go out with this device's next copy, which keeps its own
// values of what it knows.
TEST_F(ApplySingletons, UnknownMembersOfTheStatisticsAreKeptAndGoOutAgain) {
  // The outer COALESCE turns a missing row into the text none, so the same query shows both what
  // is kept and that nothing is.
  const std::string kept =
      "SELECT COALESCE((SELECT members FROM sync_kept_members WHERE entity_type = 'user_stats' "
      "AND entity_id = '" +
      std::string(util::kNilUuid) + "'), 'none')";
  const json older = {
      {"id", "user_stats"},
      {"total_focus_minutes", 10},
      {"points", 10},
      {"updated_at", "2026-03-01T10:00:00+00:00"},
      {"device_credits", {{"dev-b", {{"minutes_added", 10}, {"points_added", 10}}}}}};
  json newer = older;
  newer["streak_freezes"] = 2;
  newer["device_credits"]["dev-b"]["breaks_added"] = 3;
  // dev-c carries only a counter this device knows, so it must not show up among the kept members.
  newer["device_credits"]["dev-c"] = {{"minutes_added", 0}};
  ASSERT_TRUE(sync::apply_stats_from_json(*m_pool, newer).has_value());
  EXPECT_EQ(json::parse(value(kept)),
            json({{"device_credits", {{"dev-b", {{"breaks_added", 3}}}}}, {"streak_freezes", 2}}));

  json outgoing = {{"points", 12},
                   {"device_credits",
                    {{"dev-b", {{"minutes_added", 12}, {"points_added", 12}}},
                     {"dev-c", {{"minutes_added", 0}}}}}};
  // Fills in only what outgoing lacks: breaks_added returns inside dev-b next to the local 12s,
  // and the top-level streak_freezes comes back too.
  database::add_kept_members(*m_pool, SyncEntity::UserStats, util::kNilUuid, outgoing);
  EXPECT_EQ(outgoing,
            json({{"points", 12},
                  {"streak_freezes", 2},
                  {"device_credits",
                   {{"dev-b", {{"minutes_added", 12}, {"points_added", 12}, {"breaks_added", 3}}},
                    {"dev-c", {{"minutes_added", 0}}}}}}));

  sql("DELETE FROM sync_queue");  // a merged copy queued here would hold the next pull back
  // The same sender's copy without the extra members means they are gone, so the kept row has to
  // go as well.
  ASSERT_TRUE(sync::apply_stats_from_json(*m_pool, older).has_value());
  EXPECT_EQ(value(kept), "none");
}

// A blob of a device that predates some keys leaves them out: they keep their value here. A key
// the blob holds, null included, is what it says; the stored payload's own id and time are not
// carried over.
TEST_F(ApplySingletons, SettingsKeysAnOlderBlobLeavesOutKeepTheirStoredValue) {
  const char* stored =
      R"({"historyEnabled":false,"id":"user_settings","repeatSuppressedTitles":["call mum"],)"
      R"("theme":"dark","updated_at":"t0"})";
  const struct {
    const char* name;
    const char* incoming;
    const char* stored_after;
  } cases[] = {
      {"left out", R"({"theme":"light","updated_at":"t1"})",
       R"({"historyEnabled":false,"repeatSuppressedTitles":["call mum"],"theme":"light",)"
       R"("updated_at":"t1"})"},
      {"null", R"({"historyEnabled":null,"repeatSuppressedTitles":[],"theme":"light"})",
       R"({"historyEnabled":null,"repeatSuppressedTitles":[],"theme":"light"})"},
      {"every key",
       R"({"historyEnabled":true,"id":"user_settings","repeatSuppressedTitles":[],)"
       R"("theme":"light","updated_at":"t1"})",
       R"({"historyEnabled":true,"id":"user_settings","repeatSuppressedTitles":[],)"
       R"("theme":"light","updated_at":"t1"})"},
  };
  for (const auto& c : cases) {
    // Written with plain SQL and not through the apply function, so each case starts from exactly
    // this blob with nothing merged in from the one before.
    sql(std::string("INSERT OR REPLACE INTO settings (id, data) VALUES (1, '") + stored + "')");
    ASSERT_TRUE(sync::apply_settings_from_json(*m_pool, record(c.incoming)).has_value()) << c.name;
    EXPECT_EQ(value("SELECT data FROM settings WHERE id = 1"), c.stored_after) << c.name;
  }
}

// The merged copy has to be newer than the one it answers. With the sender at 10:10:00 it is dated
// one second later, 10:10:01; with the sender at 09:00:00 the local clock's 10:00:00 is already
// later and is used.
TEST_F(ApplySingletons, AMergedProgressionIsQueuedDatedAfterThePulledCopy) {
  // The fixture's clock reads 10:00; the sender's stamp is its own clock's.
  const struct {
    const char* stamp;
    const char* queued_at;
  } cases[] = {
      {"2024-05-01T10:10:00+00:00", "2024-05-01T10:10:01+00:00"},  // sender ahead
      {"2024-05-01T09:00:00+00:00", "2024-05-01T10:00:00+00:00"},  // sender behind
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stamp);
    sql("DELETE FROM sync_queue");
    // Each side holds something the other lacks: 50 points against 30, t1 against t2, and a
    // weeklyActiveDays found only in the pulled copy. The merge therefore differs from what was
    // pulled and has to be queued.
    ASSERT_TRUE(
        database::set_key_value(
            *m_pool, "progression",
            R"({"dailyQuestsLastReset":"2024-05-01","totalXp":50,"completedTaskIds":["t1"]})")
            .has_value());
    json pulled =
        record(R"({"dailyQuestsLastReset":"2024-05-01","totalXp":30,"completedTaskIds":["t2"],)"
               R"("weeklyActiveDays":3})");
    pulled["updated_at"] = c.stamp;
    ASSERT_TRUE(sync::apply_progression_from_json(*m_pool, pulled).has_value());
    const std::string stored = value("SELECT value FROM key_value_store WHERE key = 'progression'");
    const json merged = json::parse(stored);
    EXPECT_EQ(merged["totalXp"], 50);
    EXPECT_EQ(merged["completedTaskIds"], json({"t1", "t2"}));
    EXPECT_EQ(merged["weeklyActiveDays"], 3);
    // The sender's stamp serves only to date the queued change and must not end up in the stored
    // value.
    EXPECT_FALSE(merged.contains("updated_at"));
    // Fetches the date and a comparison in one value: SQLite gives 1 when the queued data is the
    // stored text, hence the " 1" at the end. The text can be placed inside single quotes because
    // it contains none.
    EXPECT_EQ(value("SELECT created_at || ' ' || (data = '" + stored +
                    "') FROM sync_queue WHERE synced = 0 AND entity_type = 'progression'"),
              std::string(c.queued_at) + " 1");
  }
}

// The two copies hold the same tasks and items in a different order. That must count as no
// difference, or devices would go on sending each other reordered copies.
TEST_F(ApplySingletons, APulledProgressionThisDeviceAddsNothingToIsKeptAsItCame) {
  sql("DELETE FROM sync_queue");
  // Shared by both sides, so that the order of the lists is the only thing in which the two copies
  // differ.
  const std::string level = R"("level":1,"totalXp":30,"xpForNextLevel":50,"xpIntoCurrentLevel":30)";
  ASSERT_TRUE(database::set_key_value(
                  *m_pool, "progression",
                  R"({"completedTaskIds":["t1","t2"],)" + level + R"(,"unlockedItems":["a","b"]})")
                  .has_value());
  json pulled =
      record(R"({"completedTaskIds":["t2","t1"],)" + level + R"(,"unlockedItems":["b","a"]})");
  pulled["updated_at"] = "2024-05-01T10:10:00+00:00";
  ASSERT_TRUE(sync::apply_progression_from_json(*m_pool, pulled).has_value());
  pulled.erase("updated_at");
  // JSON arrays compare in order, so this also shows that the pulled order replaced the local one.
  EXPECT_EQ(json::parse(value("SELECT value FROM key_value_store WHERE key = 'progression'")),
            pulled);
  EXPECT_EQ(unsynced("progression", "00000000-0000-0000-0000-000000000000"), 0);
}

}  // namespace
}  // namespace lumenwick::test
