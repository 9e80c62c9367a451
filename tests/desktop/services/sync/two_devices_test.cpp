// Two devices of one account, each a process of its own, through the fake API server.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "core/util/clock.hpp"
#include "core/util/time_text.hpp"
#include "tests/desktop/services/sync/devices_fixture.hpp"

namespace lumenwick::test {
namespace {

using nlohmann::json;

constexpr const char* kSessionA = "aaaaaaaa-0000-4000-8000-000000000001";
constexpr const char* kSessionB = "bbbbbbbb-0000-4000-8000-000000000002";

class SyncTwoDevices : public SyncTest {
 protected:
  TempDir m_dir;
  DeviceProcess m_a{m_server, m_dir / "a", "dev-a"};
  DeviceProcess m_b{m_server, m_dir / "b", "dev-b"};
};

TEST_F(SyncTwoDevices, ADeletedTaskLeavesTheOtherDeviceWithATombstone) {
  const DeviceRun created = m_a.must({"create-task", R"({"title":"Write"})", "sync"});
  ASSERT_TRUE(created.ok);
  const std::string id = created.answer(0).at("id");
  EXPECT_EQ(created.answer(1).at("pushed"), 1);

  const DeviceRun pulled = m_b.must({"sync", "dump", "tasks"});
  ASSERT_TRUE(pulled.ok);
  EXPECT_EQ(pulled.answer(0).at("tasks_pulled"), 1);
  const json* task = row_with(pulled.answer(1), id);
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(task->at("title"), "Write");

  m_a.must({"delete-task", id, "sync"});
  const DeviceRun gone = m_b.must({"sync", "dump", "tasks", "dump", "sync_tombstones"});
  ASSERT_TRUE(gone.ok);
  EXPECT_EQ(row_with(gone.answer(1), id), nullptr);
  bool tombstoned = false;
  for (const json& row : gone.answer(2)) tombstoned |= row.value("entity_id", "") == id;
  EXPECT_TRUE(tombstoned) << gone.answer(2).dump();
}

TEST_F(SyncTwoDevices, TheLaterSessionWinsAndTheHeldOneLeavesMemory) {
  m_a.must({"start-session", kSessionA, "2026-03-01T10:00:00+00:00", "sync"});
  m_b.must({"start-session", kSessionB, "2026-03-01T10:05:00+00:00", "sync"});

  const DeviceRun held =
      m_a.must({"hold-session", kSessionA, "sync", "dump-active-session", "dump-remote-cache"});
  ASSERT_TRUE(held.ok);
  EXPECT_TRUE(held.answer(2).is_null()) << held.answer(2).dump();
  EXPECT_EQ(held.answer(3).at("sessionId"), kSessionB);
  EXPECT_EQ(held.answer(3).at("deviceId"), "dev-b");

  m_a.must({"sync"});
  const DeviceRun b_after = m_b.must({"sync", "dump", "focus_sessions", "dump-remote-cache"});
  const DeviceRun a_after = m_a.must({"dump", "focus_sessions"});
  ASSERT_TRUE(b_after.ok && a_after.ok);
  for (const json& rows : {a_after.answer(0), b_after.answer(1)}) {
    const json* a = row_with(rows, kSessionA);
    const json* b = row_with(rows, kSessionB);
    ASSERT_TRUE(a && b) << rows.dump();
    EXPECT_FALSE(a->at("ended_at").is_null()) << rows.dump();
    EXPECT_EQ(a->at("points_earned"), 0);
    EXPECT_TRUE(b->at("ended_at").is_null()) << rows.dump();
  }
  EXPECT_TRUE(b_after.answer(2).is_null()) << b_after.answer(2).dump();
}

TEST_F(SyncTwoDevices, ATakeoverOutlastsTheOlderCopyOfADeviceThatMissedIt) {
  const std::string started = util::format_instant(
      util::real_clock().now() - std::chrono::minutes(5), util::Suffix::PlusZero);
  m_a.must({"start-session", kSessionA, started, "hold-session", kSessionA, "sync"});
  m_b.must({"sync"});
  const DeviceRun taken = m_b.must({"takeover", "sync", "dump-active-session"});
  ASSERT_TRUE(taken.ok);
  EXPECT_EQ(taken.answer(0).at("success"), true) << taken.answer(0).dump();
  EXPECT_EQ(taken.answer(2).at("id"), kSessionA);

  // A never heard of it: its heartbeat's copy reaches the server after B's claim and replaces it.
  m_a.must({"hold-session", kSessionA, "heartbeat", "sync"});
  // B keeps its claim against that older copy and sends it again.
  m_b.must({"hold-session", kSessionA, "sync", "sync"});
  // A learns of the later claim and gives the session up; its next heartbeat sends nothing.
  const DeviceRun a_after = m_a.must({"hold-session", kSessionA, "sync", "heartbeat",
                                      "dump-active-session", "dump", "focus_sessions"});
  const DeviceRun b_after = m_b.must(
      {"hold-session", kSessionA, "sync", "dump-active-session", "dump", "focus_sessions"});
  ASSERT_TRUE(a_after.ok && b_after.ok);
  EXPECT_TRUE(a_after.answer(3).is_null()) << a_after.answer(3).dump();
  EXPECT_EQ(b_after.answer(2).at("id"), kSessionA);
  EXPECT_EQ(b_after.answer(2).at("deviceId"), "dev-b");
  // Both rows: still open, on B, from the same start, with no time written off as paused.
  for (const json& rows : {a_after.answer(4), b_after.answer(3)}) {
    const json* row = row_with(rows, kSessionA);
    ASSERT_NE(row, nullptr) << rows.dump();
    EXPECT_TRUE(row->at("ended_at").is_null()) << rows.dump();
    EXPECT_EQ(row->at("device_id"), "dev-b") << rows.dump();
    EXPECT_EQ(row->at("started_at"), started);
    EXPECT_EQ(row->at("paused_duration_seconds"), 0) << rows.dump();
  }
}

// Both rows of the session: still open, on B, from the same start, with no time written off
// as paused.
void expect_running_on_b(const json& rows, const std::string& started) {
  const json* row = nullptr;
  for (const json& r : rows) {
    if (r.value("id", "") == kSessionA) row = &r;
  }
  ASSERT_NE(row, nullptr) << rows.dump();
  EXPECT_TRUE(row->at("ended_at").is_null()) << rows.dump();
  EXPECT_EQ(row->at("device_id"), "dev-b") << rows.dump();
  EXPECT_EQ(row->at("started_at"), started);
  EXPECT_EQ(row->at("paused_duration_seconds"), 0) << rows.dump();
}

std::string five_minutes_ago() {
  return util::format_instant(util::real_clock().now() - std::chrono::minutes(5),
                              util::Suffix::PlusZero);
}

TEST_F(SyncTwoDevices, TheServersCopyOfAnOlderClaimNeverTakesTheSessionFromItsClaimant) {
  const std::string started = five_minutes_ago();
  m_a.must({"start-session", kSessionA, started, "hold-session", kSessionA, "sync"});
  m_b.must({"sync"});
  m_b.must({"takeover", "sync"});
  // A missed it: its heartbeat's copy replaces B's on the server, which names A again.
  m_a.must({"hold-session", kSessionA, "heartbeat", "sync"});

  // B asks the server as its interface does: its own session is not shown as A's, so nothing
  // there drops it as a duplicate.
  const DeviceRun b_view =
      m_b.must({"hold-session", kSessionA, "remote-session", "current-session"});
  ASSERT_TRUE(b_view.ok);
  EXPECT_TRUE(b_view.answer(1).is_null()) << b_view.answer(1).dump();
  EXPECT_EQ(b_view.answer(2).at("id"), kSessionA);

  // The pulled copies decide: B sends its claim again, A gives the session up and shows B's.
  m_b.must({"hold-session", kSessionA, "sync", "sync"});
  const DeviceRun a_after = m_a.must({"hold-session", kSessionA, "sync", "remote-session",
                                      "current-session", "dump", "focus_sessions"});
  const DeviceRun b_after =
      m_b.must({"hold-session", kSessionA, "current-session", "dump", "focus_sessions"});
  ASSERT_TRUE(a_after.ok && b_after.ok);
  EXPECT_EQ(a_after.answer(2).at("sessionId"), kSessionA) << a_after.answer(2).dump();
  EXPECT_EQ(a_after.answer(2).at("deviceId"), "dev-b");
  EXPECT_TRUE(a_after.answer(3).is_null()) << a_after.answer(3).dump();
  EXPECT_EQ(b_after.answer(1).at("deviceId"), "dev-b") << b_after.answer(1).dump();
  expect_running_on_b(a_after.answer(4), started);
  expect_running_on_b(b_after.answer(2), started);
}

TEST_F(SyncTwoDevices, AnEndedCopyFromTheDeviceThatMissedATakeoverLeavesTheSessionRunning) {
  const std::string started = five_minutes_ago();
  m_a.must({"start-session", kSessionA, started, "hold-session", kSessionA, "sync"});
  m_b.must({"sync"});
  m_b.must({"takeover", "sync"});
  // A never heard of it and drops what it still takes for its own session.
  m_a.must({"hold-session", kSessionA, "discard-session", "sync"});

  // B keeps the session against that older copy and sends its claim again; A takes it up.
  const DeviceRun b_after = m_b.must(
      {"hold-session", kSessionA, "sync", "sync", "current-session", "dump", "focus_sessions"});
  const DeviceRun a_after =
      m_a.must({"sync", "remote-session", "current-session", "dump", "focus_sessions"});
  ASSERT_TRUE(a_after.ok && b_after.ok);
  EXPECT_EQ(b_after.answer(3).at("id"), kSessionA) << b_after.answer(3).dump();
  EXPECT_EQ(a_after.answer(1).at("deviceId"), "dev-b") << a_after.answer(1).dump();
  EXPECT_TRUE(a_after.answer(2).is_null()) << a_after.answer(2).dump();
  expect_running_on_b(b_after.answer(4), started);
  expect_running_on_b(a_after.answer(3), started);
}

// Signed out and in again, a device keeps its id but starts with no data; a change made before
// its first sync must not make the server leave its own earlier records out of that sync.
TEST_F(SyncTwoDevices, AWipedDeviceGetsTheWholeAccountBackBeforeItPushes) {
  m_a.must({"create-task", R"({"title":"From A"})", "sync"});
  m_b.must({"create-task", R"({"title":"From B"})", "start-session", kSessionB,
            "2026-03-01T10:05:00+00:00", "sync", "sync"});

  m_b.must({"sign-out"});
  m_b.sign_in_again();
  const DeviceRun back = m_b.must(
      {"create-task", R"({"title":"After"})", "sync", "dump", "tasks", "dump", "focus_sessions"});
  ASSERT_TRUE(back.ok);
  EXPECT_EQ(back.answer(1).at("pushed"), 1) << back.answer(1).dump();
  std::multiset<std::string> titles;
  for (const json& row : back.answer(2)) titles.insert(row.at("title").get<std::string>());
  EXPECT_EQ(titles, (std::multiset<std::string>{"After", "From A", "From B"}));
  EXPECT_NE(row_with(back.answer(3), kSessionB), nullptr) << back.answer(3).dump();

  const DeviceRun a_after = m_a.must({"sync", "dump", "tasks"});
  ASSERT_TRUE(a_after.ok);
  EXPECT_EQ(a_after.answer(1).size(), 3u) << a_after.answer(1).dump();
}

TEST_F(SyncTwoDevices, AWipedDevicesCatchUpCutShortHoldsItsChangesBackUntilTheRestCame) {
  // One record a page: the pull's page cap stops the first catch-up before B's own record.
  m_server.set_sync_page_size(1);
  std::vector<std::string> many;
  for (int i = 0; i < 50; ++i) {
    many.emplace_back("create-task");
    many.push_back(R"({"title":"A)" + std::to_string(i) + R"("})");
  }
  many.emplace_back("sync");
  m_a.must(many);
  m_b.must({"create-task", R"({"title":"From B"})", "sync"});

  m_b.must({"sign-out"});
  m_b.sign_in_again();
  const DeviceRun back =
      m_b.must({"create-task", R"({"title":"After"})", "sync", "sync", "dump", "tasks"});
  ASSERT_TRUE(back.ok);
  EXPECT_EQ(back.answer(1).at("has_more"), true) << back.answer(1).dump();
  EXPECT_EQ(back.answer(1).at("pushed"), 0) << back.answer(1).dump();
  EXPECT_EQ(back.answer(2).at("has_more"), false) << back.answer(2).dump();
  EXPECT_EQ(back.answer(2).at("pushed"), 1) << back.answer(2).dump();
  EXPECT_EQ(back.answer(3).size(), 52u);
  bool own = false;
  for (const json& row : back.answer(3)) own |= row.at("title") == "From B";
  EXPECT_TRUE(own);
}

TEST_F(SyncTwoDevices, WithinTheTakeoverGuardTheOldDevicesHeartbeatDoesNotKeepTheSession) {
  const std::string started = five_minutes_ago();
  m_a.must({"start-session", kSessionA, started, "hold-session", kSessionA, "sync"});
  m_b.must({"sync"});
  m_b.must({"takeover", "sync"});
  // A never heard of it: its heartbeat's copy replaces B's claim on the server.
  m_a.must({"hold-session", kSessionA, "heartbeat", "sync"});
  // B is still within its guard: it leaves that copy alone and sends its claim again.
  m_b.must({"guard", kSessionA, "hold-session", kSessionA, "sync"});

  const DeviceRun a_after = m_a.must(
      {"hold-session", kSessionA, "sync", "dump-active-session", "dump", "focus_sessions"});
  const DeviceRun b_after = m_b.must(
      {"hold-session", kSessionA, "sync", "dump-active-session", "dump", "focus_sessions"});
  ASSERT_TRUE(a_after.ok && b_after.ok);
  EXPECT_TRUE(a_after.answer(2).is_null()) << a_after.answer(2).dump();
  EXPECT_EQ(b_after.answer(2).at("id"), kSessionA) << b_after.answer(2).dump();
  expect_running_on_b(a_after.answer(3), started);
  expect_running_on_b(b_after.answer(3), started);
}

// A device of a newer version writes a member this one does not know; this device edits the
// task, and the member still reaches a third device with that edit.
TEST_F(SyncTwoDevices, AMemberThisVersionDoesNotKnowGoesOutAgainWithItsEdit) {
  constexpr const char* kTask = "cccccccc-0000-4000-8000-000000000003";
  const json newer = {{"id", kTask},
                      {"title", "Plan"},
                      {"status", "inbox"},
                      {"position", 1},
                      {"tags", json::array()},
                      {"created_at", "2026-03-01T09:00:00+00:00"},
                      {"energy", {{"level", "low"}}},
                      {"updated_at", "2026-03-01T09:00:00+00:00"}};
  m_a.must({"queue-change", "task", kTask, newer.dump(), "sync"});
  m_b.must({"sync", "edit-task", kTask, R"({"title":"Plan it"})", "sync"});

  DeviceProcess c{m_server, m_dir / "c", "dev-c"};
  const DeviceRun seen = c.must({"sync", "dump", "tasks", "dump", "sync_kept_members"});
  ASSERT_TRUE(seen.ok);
  const json* task = row_with(seen.answer(1), kTask);
  ASSERT_NE(task, nullptr) << seen.answer(1).dump();
  EXPECT_EQ(task->at("title"), "Plan it");
  ASSERT_EQ(seen.answer(2).size(), 1u) << seen.answer(2).dump();
  EXPECT_EQ(json::parse(seen.answer(2)[0].at("members").get<std::string>()),
            json({{"energy", {{"level", "low"}}}}));
}

// The same for a recurrence rule: the device that deactivates it sends the newer device's member
// on with that change.
TEST_F(SyncTwoDevices, AnUnknownMemberOfARecurrenceRuleGoesOutAgainWithItsDeactivation) {
  constexpr const char* kTemplate = "cccccccc-0000-4000-8000-000000000004";
  constexpr const char* kRule = "cccccccc-0000-4000-8000-000000000005";
  const json task = {{"id", kTemplate},
                     {"title", "Water plants"},
                     {"status", "inbox"},
                     {"position", 1},
                     {"tags", {"__recurring"}},
                     {"created_at", "2026-03-01T09:00:00+00:00"},
                     {"updated_at", "2026-03-01T09:00:00+00:00"}};
  const json rule = {{"id", kRule},
                     {"task_template_id", kTemplate},
                     {"frequency", "daily"},
                     {"interval", 2},
                     {"weekdays", nullptr},
                     {"monthly_type", nullptr},
                     {"start_date", "2026-03-01"},
                     {"end_date", nullptr},
                     {"end_after_count", nullptr},
                     {"time_of_day", "08:00:00"},
                     {"duration_minutes", 15},
                     {"created_at", "2026-03-01T09:00:00+00:00"},
                     {"is_active", true},
                     {"holidays", {{"region", "DE"}, {"skip", true}}}};
  m_a.must({"queue-change", "task", kTemplate, task.dump(), "queue-change", "recurrence_rule",
            kRule, rule.dump(), "sync"});
  m_b.must({"sync", "delete-recurring-task", kRule, "sync"});

  DeviceProcess c{m_server, m_dir / "c", "dev-c"};
  const DeviceRun seen = c.must({"sync", "dump", "recurrence_rules", "dump", "sync_kept_members"});
  ASSERT_TRUE(seen.ok);
  const json* stored = row_with(seen.answer(1), kRule);
  ASSERT_NE(stored, nullptr) << seen.answer(1).dump();
  EXPECT_EQ(stored->at("is_active"), 0);
  EXPECT_EQ(stored->at("interval"), 2);
  const json* kept = nullptr;
  for (const json& row : seen.answer(2)) {
    if (row.at("entity_type") == "recurrence_rule" && row.at("entity_id") == kRule) kept = &row;
  }
  ASSERT_NE(kept, nullptr) << seen.answer(2).dump();
  EXPECT_EQ(json::parse(kept->at("members").get<std::string>()),
            json({{"holidays", {{"region", "DE"}, {"skip", true}}}}));
}

// The session's row and the statistics as one device sees them.
struct Totals {
  json session;
  json stats;
};

Totals totals_of(const DeviceProcess& device) {
  Totals out;
  for (const json& row : device.dump("focus_sessions")) {
    if (row.value("id", "") == kSessionA) out.session = row;
  }
  const json stats = device.dump("user_stats");
  if (!stats.empty()) out.stats = stats.front();
  return out;
}

// On both devices: the session ended on `owner` at its figure, and the account counts it once.
void expect_counted_once(const DeviceProcess& a, const DeviceProcess& b, std::int64_t minutes,
                         const std::string& owner = "dev-b") {
  for (const DeviceProcess* device : {&a, &b}) {
    const Totals seen = totals_of(*device);
    ASSERT_TRUE(seen.session.is_object() && seen.stats.is_object()) << device->id();
    EXPECT_FALSE(seen.session.at("ended_at").is_null()) << device->id() << seen.session.dump();
    EXPECT_EQ(seen.session.at("device_id"), owner) << device->id() << seen.session.dump();
    EXPECT_EQ(seen.session.at("points_earned"), minutes) << device->id() << seen.session.dump();
    EXPECT_EQ(seen.stats.at("total_focus_minutes"), minutes) << device->id() << seen.stats.dump();
    EXPECT_EQ(seen.stats.at("points"), minutes) << device->id() << seen.stats.dump();
  }
}

// Well inside a minute, so both devices' clocks give the same whole minutes.
std::string twenty_minutes_ago() {
  return util::format_instant(
      util::real_clock().now() - std::chrono::minutes(20) - std::chrono::seconds(30),
      util::Suffix::PlusZero);
}

// What the claimant does once it has learnt that the session was ended elsewhere.
struct ClaimantAfter {
  std::string name;
  std::vector<std::string> steps;
};

void PrintTo(const ClaimantAfter& after, std::ostream* out) { *out << after.name; }

class SyncMissedTakeoverStop : public SyncTwoDevices,
                               public ::testing::WithParamInterface<ClaimantAfter> {};

// A never hears of the takeover and stops the session, crediting its 20 minutes: that end
// stands. B stops running the session when it learns of it, and nothing B does later (its next
// session supersedes only open ones) rewrites it.
TEST_P(SyncMissedTakeoverStop, TheCreditedEndStandsOnEveryDevice) {
  m_a.must({"start-session", kSessionA, twenty_minutes_ago(), "hold-session", kSessionA, "sync"});
  m_b.must({"sync"});
  m_b.must({"takeover", "sync"});
  const DeviceRun stopped = m_a.must({"hold-session", kSessionA, "end-session", "sync"});
  ASSERT_TRUE(stopped.ok);
  ASSERT_EQ(stopped.answer(1).at("pointsEarned"), 20) << stopped.answer(1).dump();

  const DeviceRun learnt = m_b.must({"hold-session", kSessionA, "sync", "dump-active-session"});
  ASSERT_TRUE(learnt.ok);
  EXPECT_TRUE(learnt.answer(2).is_null()) << learnt.answer(2).dump();
  std::vector<std::string> steps = GetParam().steps;
  // A session started now begins after the taken-over one.
  for (std::string& step : steps) {
    if (step == "{now}")
      step = util::format_instant(util::real_clock().now(), util::Suffix::PlusZero);
  }
  m_b.must(steps);
  m_a.must({"sync"});
  m_b.must({"sync"});
  expect_counted_once(m_a, m_b, 20, "dev-a");
  EXPECT_EQ(totals_of(m_a).session.at("ended_at"), totals_of(m_b).session.at("ended_at"));
}

INSTANTIATE_TEST_SUITE_P(
    Then, SyncMissedTakeoverStop,
    ::testing::Values(ClaimantAfter{"Nothing", {"sync"}},
                      ClaimantAfter{"ANewSession",
                                    {"start-session", kSessionB, "{now}", "hold-session", kSessionB,
                                     "heartbeat", "sync"}}),
    [](const ::testing::TestParamInfo<ClaimantAfter>& info) { return info.param.name; });

TEST_F(SyncTwoDevices, ALateCopyOfTheDeviceThatMissedATakeoverLeavesTheClaimantsEndedSession) {
  m_a.must({"start-session", kSessionA, twenty_minutes_ago(), "hold-session", kSessionA, "sync"});
  m_b.must({"sync"});
  const DeviceRun ended = m_b.must({"takeover", "sync", "end-session", "sync"});
  ASSERT_TRUE(ended.ok);
  const std::int64_t minutes = ended.answer(2).at("pointsEarned").get<std::int64_t>();
  EXPECT_GE(minutes, 20);

  // A's heartbeat's open copy replaces B's ended one on the server; B keeps its end and sends it
  // again, and A, learning of it, lets the session go.
  m_a.must({"hold-session", kSessionA, "heartbeat", "sync"});
  m_b.must({"sync", "sync"});
  const DeviceRun a_after =
      m_a.must({"hold-session", kSessionA, "sync", "heartbeat", "dump-active-session"});
  ASSERT_TRUE(a_after.ok);
  EXPECT_TRUE(a_after.answer(3).is_null()) << a_after.answer(3).dump();
  expect_counted_once(m_a, m_b, minutes);
}

json progression_of(const DeviceProcess& device) {
  for (const json& row : device.dump("key_value_store")) {
    if (row.at("key") == "progression") return json::parse(row.at("value").get<std::string>());
  }
  return nullptr;
}

TEST_F(SyncTwoDevices, ProgressionMergesOnBothDevices) {
  m_a.must({"save-progression", R"({"totalXp":120,"activeDates":["A","B"]})", "sync"});
  m_b.must({"save-progression", R"({"totalXp":90,"activeDates":["B","C"]})", "sync"});
  // The server keeps the latest push of the record, so A merges B's and B learns A's progress
  // from A's next saved change.
  m_a.must({"sync"});
  json merged = progression_of(m_a);
  merged["lastSessionDate"] = "2026-03-02";
  m_a.must({"save-progression", merged.dump(), "sync"});
  m_b.must({"sync"});
  for (const DeviceProcess* device : {&m_a, &m_b}) {
    const json progression = progression_of(*device);
    ASSERT_TRUE(progression.is_object()) << device->id();
    EXPECT_EQ(progression.value("totalXp", 0), 120) << device->id() << progression.dump();
    EXPECT_EQ(progression.value("level", 0), 2) << device->id();
    EXPECT_EQ(progression.value("daysActive", 0), 3) << device->id();
  }
}

// ---- the account's totals and progression ------------------------------------------------------

std::string an_hour_ago() {
  return util::format_instant(util::real_clock().now() - std::chrono::hours(1),
                              util::Suffix::PlusZero);
}

// Ends a session of `minutes` credited minutes on the device.
void end_a_session(const DeviceProcess& device, const std::string& id, int minutes) {
  device.must({"start-session", id, an_hour_ago(), "hold-session", id, "end-session-with-duration",
               std::to_string(minutes)});
}

// Every device syncs in turn until a whole round changes nothing; false when that never comes.
bool sync_until_quiet(const std::vector<const DeviceProcess*>& devices) {
  for (int round = 0; round < 6; ++round) {
    bool changed = false;
    for (const DeviceProcess* device : devices) {
      const json before = {device->dump("user_stats"), progression_of(*device)};
      device->must({"sync"});
      changed |= json{device->dump("user_stats"), progression_of(*device)} != before;
    }
    if (!changed) return true;
  }
  return false;
}

// "minutes|points" of the device's statistics row.
std::string minutes_and_points(const DeviceProcess& device) {
  const json rows = device.dump("user_stats");
  if (rows.size() != 1) return "rows: " + rows.dump();
  return rows[0].at("total_focus_minutes").dump() + "|" + rows[0].at("points").dump();
}

TEST_F(SyncTwoDevices, SessionsOfEveryDeviceAddUpInTheTotalsOfEach) {
  DeviceProcess c{m_server, m_dir / "c", "dev-c"};
  // B's clock is later, so its push replaces A's copy on the server.
  m_b.set_clock_ahead(std::chrono::seconds(90));
  const struct {
    const DeviceProcess* device;
    const char* session;
    int minutes;
  } ended[] = {
      {&m_a, kSessionA, 10},
      {&m_b, kSessionB, 15},
      {&c, "cccccccc-0000-4000-8000-000000000003", 5},
  };
  for (const auto& end : ended) {
    end_a_session(*end.device, end.session, end.minutes);
    end.device->must({"sync"});
  }
  ASSERT_TRUE(sync_until_quiet({&m_a, &m_b, &c}));
  for (const DeviceProcess* device : {&m_a, &m_b, &c}) {
    EXPECT_EQ(minutes_and_points(*device), "30|30") << device->id();
  }

  // A second session on one device adds only itself, wherever the totals are read.
  end_a_session(m_b, "bbbbbbbb-0000-4000-8000-000000000004", 7);
  ASSERT_TRUE(sync_until_quiet({&m_a, &m_b, &c}));
  for (const DeviceProcess* device : {&m_a, &m_b, &c}) {
    EXPECT_EQ(minutes_and_points(*device), "37|37") << device->id();
  }
}

TEST_F(SyncTwoDevices, AProgressionMergedHereIsSentBackUntilBothHoldTheSame) {
  m_a.must({"save-progression", R"({"totalXp":30,"unlockedItems":["a","b"]})", "sync"});
  m_b.must({"save-progression", R"({"totalXp":10,"unlockedItems":["b"]})", "sync"});
  ASSERT_TRUE(sync_until_quiet({&m_a, &m_b}));
  for (const DeviceProcess* device : {&m_a, &m_b}) {
    const json progression = progression_of(*device);
    ASSERT_TRUE(progression.is_object()) << device->id();
    EXPECT_EQ(progression.value("totalXp", 0), 30) << device->id() << progression.dump();
    std::set<std::string> items;
    for (const json& item : progression.value("unlockedItems", json::array())) {
      items.insert(item.get<std::string>());
    }
    EXPECT_EQ(items, (std::set<std::string>{"a", "b"})) << device->id() << progression.dump();
  }
}

TEST_F(SyncTwoDevices, AProgressionMergedAgainstAClockAheadEndsTheSameOnBothInEveryMember) {
  // B's copy carries B's later clock; A's merge must still be taken over it.
  m_b.set_clock_ahead(std::chrono::minutes(10));
  m_a.must({"save-progression",
            R"({"dailyQuestsLastReset":"2026-03-02","totalXp":30,"unlockedItems":["a","b"],)"
            R"("completedTaskIds":["t1"],"weeklyActiveDays":2})",
            "sync"});
  m_b.must({"save-progression",
            R"({"dailyQuestsLastReset":"2026-03-02","totalXp":10,"unlockedItems":["b"],)"
            R"("completedTaskIds":["t2"],"weeklyActiveDays":3,"newerMember":{"x":1}})",
            "sync"});
  ASSERT_TRUE(sync_until_quiet({&m_a, &m_b}));
  const json on_a = progression_of(m_a);
  EXPECT_EQ(progression_of(m_b), on_a);
  ASSERT_TRUE(on_a.is_object());
  EXPECT_EQ(on_a.value("totalXp", 0), 30) << on_a.dump();
  std::set<std::string> ids;
  for (const json& id : on_a.value("completedTaskIds", json::array())) ids.insert(id);
  EXPECT_EQ(ids, (std::set<std::string>{"t1", "t2"})) << on_a.dump();
  EXPECT_EQ(on_a.value("weeklyActiveDays", 0), 3) << on_a.dump();
  EXPECT_EQ(on_a.value("newerMember", json()), json({{"x", 1}})) << on_a.dump();
  EXPECT_FALSE(on_a.contains("updated_at"));
  for (const DeviceProcess* device : {&m_a, &m_b}) {
    for (const json& row : device->dump("sync_queue")) {
      EXPECT_FALSE(row.value("entity_type", "") == "progression" && row.value("synced", 1) == 0)
          << device->id() << " still holds " << row.dump();
    }
  }
}

}  // namespace
}  // namespace lumenwick::test
