// The progression merge as a pure function: records in, merged record out.
#include "desktop/services/sync/progression_merge.hpp"

#include <gtest/gtest.h>

namespace lumenwick::test {
namespace {

using desktop::services::sync::merge_progression;
using desktop::services::sync::progression_differs;
using nlohmann::json;

// Checks how two progression records, held as JSON, become one and when the result has to go back
// to the server. merge_progression takes the local record first and the remote one second; the
// early tests fix its field rules, where the larger experience wins, counters and quests follow
// their reset dates and lists are united. progression_differs then compares a merged record with
// the remote one. The last test joins both functions in a loop between two devices, which comes to
// rest only if the rules agree from either side.
TEST(ProgressionMerge, LevelFieldsFollowTheMergedExperience) {
  // The level comes from spending the total level by level. Levels 1 to 5 cost 50, 100, 150, 200
  // and 280, so 120 leaves 70 towards the 100 of level 2, and 779 is one short of the 780 that
  // opens level 6. A value that is not an integer within the signed 64-bit range counts as 0, as
  // 12.5, the quoted 500 and 9223372036854775808 do. A negative total stays at level 1 with a
  // negative remainder.
  const struct {
    json local_xp;
    json remote_xp;
    std::int64_t total, level, into, next;
  } cases[] = {
      {120, 90, 120, 2, 70, 100},
      {780, 0, 780, 6, 0, 392},
      {0, 779, 779, 5, 279, 280},
      {49, 10, 49, 1, 49, 50},
      {12.5, 0, 0, 1, 0, 50},
      {12.5, 7.5, 0, 1, 0, 50},
      {json(9223372036854775808ULL), 3, 3, 1, 3, 50},
      {"500", 300, 300, 4, 0, 200},
      {-40, -50, -40, 1, -40, 50},
  };
  for (const auto& c : cases) {
    const json out = merge_progression({{"totalXp", c.local_xp}}, {{"totalXp", c.remote_xp}});
    const std::string label = c.local_xp.dump() + " vs " + c.remote_xp.dump();
    EXPECT_EQ(out["totalXp"], c.total) << label;
    EXPECT_EQ(out["level"], c.level) << label;
    EXPECT_EQ(out["xpIntoCurrentLevel"], c.into) << label;
    EXPECT_EQ(out["xpForNextLevel"], c.next) << label;
  }
  // The level stops at 100 even for the largest total, and the sum of level costs must not
  // overflow on the way there.
  EXPECT_EQ(merge_progression({{"totalXp", INT64_MAX}}, json::object())["level"], 100);
}

// The later reset date decides before the size of the value: 5 from March 2 beats 30 from March 1,
// because the older count belongs to a day that is over. Only on equal dates does the larger value
// win, as 45 does over 30.
TEST(ProgressionMerge, CountersByTheirResetDates) {
  const struct {
    const char* local_day;
    std::int64_t local_value;
    const char* remote_day;
    std::int64_t remote_value;
    std::int64_t merged;
  } cases[] = {
      {"2026-03-01", 30, "2026-03-01", 45, 45},
      {"2026-03-01", 45, "2026-03-01", 30, 45},
      {"2026-03-01", 30, "2026-03-02", 5, 5},
      {"2026-03-02", 5, "2026-03-01", 30, 5},
      {"", 30, "2026-03-01", 5, 5},
      {"2026-03-01", 30, "", 50, 30},
  };
  for (const auto& c : cases) {
    // The daily and the weekly reset date get the same day, so one table covers the counters of
    // both periods.
    const json local = {{"dailyQuestsLastReset", c.local_day},
                        {"todayFocusMinutes", c.local_value},
                        {"yesterdayFocusMinutes", c.local_value},
                        {"weeklyGoalsLastReset", c.local_day},
                        {"lastWeekFocusMinutes", c.local_value}};
    const json remote = {{"dailyQuestsLastReset", c.remote_day},
                         {"todayFocusMinutes", c.remote_value},
                         {"yesterdayFocusMinutes", c.remote_value},
                         {"weeklyGoalsLastReset", c.remote_day},
                         {"lastWeekFocusMinutes", c.remote_value}};
    const json out = merge_progression(local, remote);
    const std::string label = std::string(c.local_day) + "/" + c.remote_day;
    EXPECT_EQ(out["todayFocusMinutes"], c.merged) << label;
    EXPECT_EQ(out["yesterdayFocusMinutes"], c.merged) << label;
    EXPECT_EQ(out["lastWeekFocusMinutes"], c.merged) << label;
  }
}

// Both records claim 10 active days, yet the result is 3, the number of dates in the united list.
// Neither the larger count nor the sum of the two would pass.
TEST(ProgressionMerge, ListsUniteAndDaysActiveCountsTheDates) {
  const json out = merge_progression(
      {{"activeDates", {"A", "B"}}, {"daysActive", 10}, {"unlockedItems", {"x", "x"}}},
      {{"activeDates", {"B", "C", 4}}, {"daysActive", 10}, {"unlockedItems", {"y", "x"}}});
  // The 4 is dropped because it is not a string, and B, which both sides hold, appears once.
  EXPECT_EQ(out["activeDates"], json({"A", "B", "C"}));
  EXPECT_EQ(out["daysActive"], 3);
  // The local list keeps its own repeated x. From the remote list only y is added, since x is
  // already there.
  EXPECT_EQ(out["unlockedItems"], json({"x", "x", "y"}));
  // A list that neither record has is still written, as an empty array.
  EXPECT_EQ(out["recentQuestIds"], json::array());
}

TEST(ProgressionMerge, QuestsAndGoalsComeWholeFromTheRecordFurtherAlong) {
  // Builds a list of finished entries followed by one unfinished entry that carries the progress.
  // Finished entries have progress 0, so the two measures can be varied independently.
  const auto quests = [](int completed, double progress) {
    json list = json::array();
    for (int i = 0; i < completed; ++i) list.push_back({{"completed", true}, {"progress", 0}});
    list.push_back({{"completed", false}, {"progress", progress}});
    return list;
  };
  // The measures are tried in order: reset date, then number completed, then progress. So 3
  // completed on an earlier day lose to none on a later one, and 3 completed with no progress beat
  // 2 completed with 50.
  const struct {
    const char* name;
    const char* local_day;
    json local;
    const char* remote_day;
    json remote;
    bool remote_wins;
  } daily[] = {
      {"later remote day", "2026-03-01", quests(3, 9), "2026-03-02", quests(0, 0), true},
      {"earlier remote day", "2026-03-02", quests(0, 0), "2026-03-01", quests(3, 9), false},
      {"more completed", "2026-03-01", quests(2, 0), "2026-03-01", quests(3, 0), true},
      {"fewer completed", "2026-03-01", quests(3, 0), "2026-03-01", quests(2, 50), false},
      {"more progress", "2026-03-01", quests(1, 6), "2026-03-01", quests(1, 7), true},
      {"equal progress", "2026-03-01", quests(1, 7), "2026-03-01", quests(1, 7), false},
  };
  for (const auto& c : daily) {
    const json out =
        merge_progression({{"dailyQuestsLastReset", c.local_day}, {"dailyQuests", c.local}},
                          {{"dailyQuestsLastReset", c.remote_day}, {"dailyQuests", c.remote}});
    // The list is compared as a whole, so a result mixed from entries of both records fails.
    EXPECT_EQ(out["dailyQuests"], c.remote_wins ? c.remote : c.local) << c.name;
    EXPECT_EQ(out["dailyQuestsLastReset"], c.remote_wins ? c.remote_day : c.local_day) << c.name;
  }

  // Goals on the same week: only progress counts, not completed goals.
  const json out =
      merge_progression({{"weeklyGoalsLastReset", "2026-03-02"}, {"weeklyGoals", quests(3, 250)}},
                        {{"weeklyGoalsLastReset", "2026-03-02"}, {"weeklyGoals", quests(0, 300)}});
  // By the daily rule the local side would win here with 3 completed against 0. The remote list
  // wins by 300 against 250.
  EXPECT_EQ(out["weeklyGoals"], quests(0, 300));

  // A winning remote without the list writes only its date.
  const json bare =
      merge_progression({{"dailyQuests", quests(1, 1)}}, {{"dailyQuestsLastReset", "2026-03-02"}});
  // The local record has no reset date, so the remote one counts as later. Its missing list must
  // not erase the quest entries held here.
  EXPECT_EQ(bare["dailyQuests"], quests(1, 1));
  EXPECT_EQ(bare["dailyQuestsLastReset"], "2026-03-02");
}

TEST(ProgressionMerge, OutputStartsFromTheLocalObject) {
  const json out = merge_progression(
      {{"completedTaskIds", {"t1"}}, {"hasEarlySession", false}, {"lastSessionDate", "2026-03-01"}},
      {{"completedTaskIds", {"t2"}},
       {"weeklyActiveDays", 4},
       {"hasEarlySession", true},
       {"lastSessionDate", "2026-02-28"}});
  EXPECT_EQ(out["completedTaskIds"], json({"t1", "t2"}));
  // The local record lacks this member, so the remote value is carried over.
  EXPECT_EQ(out["weeklyActiveDays"], 4);
  // A flag set on either side stays set, so the local false does not hide the remote true.
  EXPECT_EQ(out["hasEarlySession"], true);
  EXPECT_EQ(out["hasNightSession"], false);
  // The later date wins, whichever side holds it.
  EXPECT_EQ(out["lastSessionDate"], "2026-03-01");

  // A null local record is read as an empty one, as on a device with no progression yet. The list
  // names the members that are written even when neither record has them. Members such as
  // completedTaskIds and dailyQuests are not in it, so they appear only when a record brings them.
  const json from_null = merge_progression(nullptr, {{"totalXp", 60}});
  const std::vector<std::string> written{"activeDates",
                                         "breakSessionsCompleted",
                                         "creativeMinutes",
                                         "daysActive",
                                         "deepFocusMinutes",
                                         "firstSessionToday",
                                         "hasEarlySession",
                                         "hasNightSession",
                                         "lastSessionDate",
                                         "lastWeekFocusMinutes",
                                         "lastWeekQuestDaysCompleted",
                                         "lastWeekTasksCompleted",
                                         "level",
                                         "longestSessionToday",
                                         "recentQuestIds",
                                         "todayFocusMinutes",
                                         "todaySessionCount",
                                         "todayTasksCompleted",
                                         "totalXp",
                                         "unlockedItems",
                                         "xpForNextLevel",
                                         "xpIntoCurrentLevel",
                                         "yesterdayFocusMinutes"};
  std::vector<std::string> keys;
  // The JSON object iterates its keys in sorted order, which is why the expected names are
  // alphabetical.
  for (const auto& [key, value] : from_null.items()) keys.push_back(key);
  EXPECT_EQ(keys, written);
  EXPECT_EQ(from_null["lastSessionDate"], "");
  // 60 is past the 50 of level 1 and leaves 10 towards level 2.
  EXPECT_EQ(from_null["level"], 2);
}

// The two lists tie on date, completed count and progress and differ only in the id. A tie kept
// for the local side would give walk one way round and read the other. The test fixes that the
// choice is the same, not which list it is.
TEST(ProgressionMerge, QuestsAsFarAlongButDifferentComeFromTheSameRecordEitherWay) {
  const json first = {{"dailyQuestsLastReset", "2026-03-02"},
                      {"dailyQuests", {{{"id", "walk"}, {"completed", true}, {"progress", 1}}}}};
  const json second = {{"dailyQuestsLastReset", "2026-03-02"},
                       {"dailyQuests", {{{"id", "read"}, {"completed", true}, {"progress", 1}}}}};
  // Otherwise each device would keep its own list and send it back for good.
  EXPECT_EQ(merge_progression(first, second)["dailyQuests"],
            merge_progression(second, first)["dailyQuests"]);
}

TEST(ProgressionMerge, AMergedRecordDiffersFromTheRemoteOneInAnyMember) {
  const json remote = {{"totalXp", 30},
                       {"unlockedItems", {"a", "b"}},
                       {"hasEarlySession", false},
                       {"completedTaskIds", {"t1"}}};
  // Differences that carry no information must not cause a push: another order in a united list,
  // or a 0 or false that one side leaves out. Anything else counts, including an empty quest list
  // the remote record does not have and a member without a merge rule.
  const struct {
    const char* name;
    json merged;
    bool differs;
  } cases[] = {
      {"the same", remote, false},
      {"united lists in another order",
       {{"totalXp", 30}, {"unlockedItems", {"b", "a"}}, {"completedTaskIds", {"t1"}}},
       false},
      {"a neutral value the remote lacks",
       {{"totalXp", 30},
        {"unlockedItems", {"a", "b"}},
        {"todaySessionCount", 0},
        {"completedTaskIds", {"t1"}}},
       false},
      {"the same tasks of the day",
       {{"totalXp", 30}, {"unlockedItems", {"a", "b"}}, {"completedTaskIds", {"t1"}}},
       false},
      {"other tasks of the day",
       {{"totalXp", 30}, {"unlockedItems", {"a", "b"}}, {"completedTaskIds", {"t2"}}},
       true},
      {"a member no rule reads",
       {{"totalXp", 30},
        {"unlockedItems", {"a", "b"}},
        {"completedTaskIds", {"t1"}},
        {"weeklyActiveDays", 2}},
       true},
      {"more experience", {{"totalXp", 40}, {"unlockedItems", {"a", "b"}}}, true},
      {"an item more", {{"totalXp", 30}, {"unlockedItems", {"a", "b", "c"}}}, true},
      {"a flag set",
       {{"totalXp", 30}, {"unlockedItems", {"a", "b"}}, {"hasEarlySession", true}},
       true},
      {"quests the remote lacks",
       {{"totalXp", 30}, {"unlockedItems", {"a", "b"}}, {"dailyQuests", json::array()}},
       true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(progression_differs(c.merged, remote), c.differs) << c.name;
  }
}

// Two devices that answer each other's copies through the server as the pull does: a merge
// that adds something goes back, else the device keeps the copy as it came.
TEST(ProgressionMerge, DevicesAnsweringEachOthersCopiesEndWithOneRecord) {
  // The days decide what survives. On one day the task lists unite and the larger weeklyActiveDays
  // stays. With a later day, its empty list, its 0 and its null replace the older values, while
  // newerMember is kept because the later record lacks it.
  const struct {
    const char* name;
    json first;   // the device that pulls first
    json second;  // the device whose copy the server holds
    json expected;
  } cases[] = {
      {"the same day",
       {{"dailyQuestsLastReset", "2026-03-02"},
        {"completedTaskIds", {"t1"}},
        {"weeklyActiveDays", 2},
        {"unlockedItems", {"a"}}},
       {{"dailyQuestsLastReset", "2026-03-02"},
        {"completedTaskIds", {"t2", "t1"}},
        {"weeklyActiveDays", 3},
        {"unlockedItems", {"b"}}},
       {{"completedTaskIds", {"t1", "t2"}}, {"weeklyActiveDays", 3}}},
      {"a day on here",
       {{"dailyQuestsLastReset", "2026-03-03"},
        {"completedTaskIds", json::array()},
        {"todayBreaksTaken", 0}},
       {{"dailyQuestsLastReset", "2026-03-02"},
        {"completedTaskIds", {"t1"}},
        {"todayBreaksTaken", 4},
        {"newerMember", {{"kept", true}}}},
       {{"completedTaskIds", json::array()},
        {"todayBreaksTaken", 0},
        {"newerMember", {{"kept", true}}}}},
      {"a day on there",
       {{"dailyQuestsLastReset", "2026-03-02"}, {"completedTaskIds", {"t1"}}, {"bonusQuest", 1}},
       {{"dailyQuestsLastReset", "2026-03-03"},
        {"completedTaskIds", {"t9"}},
        {"bonusQuest", nullptr}},
       {{"completedTaskIds", {"t9"}}, {"bonusQuest", nullptr}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json held[2] = {c.first, c.second};
    // The server starts with the second device's copy, so the first device is the one with
    // something to merge.
    json server = c.second;
    int turn = 0;
    bool quiet = false;
    // The devices take turns, three each at most. Rules that favoured the local side on a tie
    // would keep sending copies back and forth and use up all six steps.
    for (int step = 0; step < 6 && !quiet; ++step, turn = 1 - turn) {
      const json merged = merge_progression(held[turn], server);
      if (progression_differs(merged, server)) {
        // The merge added something, so the device stores it and the server receives the same copy
        // for the other device to pull.
        held[turn] = server = merged;
      } else {
        // The server's copy replaces the local one even though nothing was missing. The merged
        // record may still differ in list order or in neutral members, and the equality check
        // below would then fail.
        held[turn] = server;
        quiet = true;
      }
    }
    ASSERT_TRUE(quiet);
    EXPECT_EQ(held[0], held[1]);
    // Only the members named in the row are checked, and one device is enough because both records
    // were just found equal.
    for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(held[0][key], value) << key;
  }
}

}  // namespace
}  // namespace lumenwick::test
