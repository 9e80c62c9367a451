// A device killed in the middle of a sync run, while the server holds its answer, loses nothing
// and counts nothing twice: its next run and the other devices' runs bring every device to the
// same records, an empty queue and each credited session counted once.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/util/clock.hpp"
#include "core/util/http_client.hpp"
#include "core/util/time_text.hpp"
#include "tests/desktop/services/sync/devices_fixture.hpp"

namespace lumenwick::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The held answer outlasts the kill by far, so the kill always lands while it is held; stop()
// cuts the hold short when the test ends.
constexpr std::chrono::milliseconds kKillAfter = 15s;
constexpr std::chrono::milliseconds kHold = 10min;

constexpr const char* kSession = "aaaaaaaa-0000-4000-8000-00000000000a";

// Well inside a minute, so every device's clock gives the same whole minutes.
std::string twenty_minutes_ago() {
  return util::format_instant(util::real_clock().now() - 20min - 30s, util::Suffix::PlusZero);
}

class SyncKilled : public SyncTest {
 protected:
  // Runs the steps, whose last is a sync, and kills the device while the server holds its
  // answer. The steps before the sync must have finished.
  DeviceRun killed(const DeviceProcess& device, std::vector<std::string> steps) {
    DeviceRun run = device.run(steps, kKillAfter);
    EXPECT_TRUE(run.timed_out) << device.id() << " was not killed at the limit: " << run.err;
    for (const json& line : run.lines) {
      EXPECT_NE(line.at("step"), "sync") << device.id() << " got past the held answer";
      EXPECT_FALSE(line.contains("error")) << line.dump();
    }
    return run;
  }

  // Every device syncs in turn until a round in which none pushes (so each pull of the round saw
  // the store as it ends) and none has more; false when that takes too long. A pull looks back
  // a little, so what it brings is no sign of change.
  bool sync_until_quiet() {
    std::string seen;
    for (int round = 0; round < 8; ++round) {
      bool quiet = true;
      for (const DeviceProcess* device : {&m_a, &m_b, &m_c}) {
        const DeviceRun run = device->must({"sync"});
        if (!run.ok) return false;
        const json& answer = run.answer(0);
        seen += device->id() + " " + answer.dump() + "\n";
        quiet &= answer.at("pushed") == 0 && answer.at("has_more") == false &&
                 answer.at("set_aside") == 0;
      }
      if (quiet) return true;
    }
    ADD_FAILURE() << "never quiet:\n" << seen;
    return false;
  }

  // Each device's tasks as id -> title, none twice, and its queue empty; every device alike.
  std::map<std::string, std::string> expect_alike() {
    std::vector<std::map<std::string, std::string>> seen;
    for (const DeviceProcess* device : {&m_a, &m_b, &m_c}) {
      std::map<std::string, std::string> tasks;
      for (const json& row : device->dump("tasks")) {
        const bool fresh =
            tasks.emplace(row.at("id").get<std::string>(), row.at("title").get<std::string>())
                .second;
        EXPECT_TRUE(fresh) << device->id() << " holds " << row.at("id") << " twice";
      }
      const json queue = device->dump("sync_queue");
      EXPECT_EQ(queue.size(), 0u) << device->id() << ": " << queue.dump();
      seen.push_back(std::move(tasks));
    }
    EXPECT_EQ(seen[0], seen[1]) << "dev-a and dev-b differ";
    EXPECT_EQ(seen[0], seen[2]) << "dev-a and dev-c differ";
    return seen[0];
  }

  // The account's records as the server holds them.
  json stored_records() const {
    util::HttpRequest request;
    request.url = m_server.url(std::string("/__fake/sync/records?account=") + kDevicesAccount);
    auto response = util::HttpClient().send(request);
    EXPECT_TRUE(response.has_value());
    return response ? json::parse(response->body, nullptr, false) : json();
  }

  // The pushes one device has sent so far.
  std::vector<TestRequest> pushes_of(const DeviceProcess& device) const {
    std::vector<TestRequest> out;
    for (TestRequest& request : m_server.requests("POST", "/api/sync/push")) {
      if (request.header("X-Device-ID") == device.id()) out.push_back(std::move(request));
    }
    return out;
  }

  static std::set<std::string> titles(const std::map<std::string, std::string>& tasks) {
    std::set<std::string> out;
    for (const auto& [id, title] : tasks) out.insert(title);
    return out;
  }

  TempDir m_dir;
  DeviceProcess m_a{m_server, m_dir / "a", "dev-a"};
  DeviceProcess m_b{m_server, m_dir / "b", "dev-b"};
  DeviceProcess m_c{m_server, m_dir / "c", "dev-c"};
};

// The server has stored the batch when the device dies: the device never learns it went out,
// sends it again with what it changed since, and the others see each record once.
TEST_F(SyncKilled, KilledWhileThePushItSentIsHeldAfterTheServerStoredIt) {
  ASSERT_TRUE(sync_until_quiet());
  ASSERT_TRUE(m_b.must(create_tasks(3, "b")).ok);
  const DeviceRun made = m_a.must(create_tasks(40, "a"));
  ASSERT_TRUE(made.ok);
  const std::string edited = made.answer(0).at("id");
  const std::string deleted = made.answer(1).at("id");

  m_server.set_sync_reply_delay(SyncReply::Push, kHold);
  killed(m_a, {"sync"});
  m_server.set_sync_reply_delay(SyncReply::Push, 0ms);
  const auto held = pushes_of(m_a);
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(json::parse(held.front().body).at("operations").size(), 40u)
      << "the held batch is the whole queue";
  // Stored before the kill, though the device never heard so.
  EXPECT_EQ(stored_records().size(), 40u);

  ASSERT_TRUE(
      m_a.must({"edit-task", edited, R"({"title":"a0 edited"})", "delete-task", deleted}).ok);
  ASSERT_TRUE(sync_until_quiet());
  const auto tasks = expect_alike();
  EXPECT_EQ(tasks.size(), 42u);
  EXPECT_EQ(tasks.count(deleted), 0u);
  ASSERT_EQ(tasks.count(edited), 1u);
  EXPECT_EQ(tasks.at(edited), "a0 edited");
  const auto names = titles(tasks);
  EXPECT_TRUE(names.contains("a39") && names.contains("b2") && !names.contains("a1"));
}

// A fresh device's catch-up of many records, a page at a time, dies after some pages with its
// own changes still queued behind it: its next run goes on from what it applied and misses
// nothing, and its changes go out once the catch-up is done.
TEST_F(SyncKilled, KilledInTheMiddleOfAPullOfManyPagesWithChangesQueued) {
  constexpr int kTasks = 1500;
  constexpr std::size_t kPages = kTasks / 5;
  m_server.set_sync_page_size(5);
  ASSERT_TRUE(m_a.must(create_tasks(kTasks, "a")).ok);
  ASSERT_TRUE(m_a.must({"sync"}).ok);
  ASSERT_TRUE(m_b.must(create_tasks(5, "b")).ok);

  // 300 pages at this pace take three times the kill's limit: the kill comes after some of
  // the run's capped pulls have been applied and before the last.
  m_server.set_sync_reply_delay(SyncReply::Pull, 150ms);
  killed(m_b, {"sync"});
  m_server.set_sync_reply_delay(SyncReply::Pull, 0ms);
  std::size_t pages = 0;
  for (const auto& request : m_server.requests("GET", "/api/sync/pull"))
    pages += request.header("Authorization") == "Bearer tok-dev-b" ? 1 : 0;
  SCOPED_TRACE("pages fetched before the kill: " + std::to_string(pages));
  EXPECT_GE(pages, 1u);
  EXPECT_LT(pages, kPages);
  EXPECT_TRUE(pushes_of(m_b).empty()) << "dev-b's changes wait for its catch-up";

  ASSERT_TRUE(sync_until_quiet());
  const auto tasks = expect_alike();
  EXPECT_EQ(tasks.size(), static_cast<std::size_t>(kTasks + 5));
  const auto names = titles(tasks);
  EXPECT_EQ(names.size(), static_cast<std::size_t>(kTasks + 5));
  EXPECT_TRUE(names.contains("a0") && names.contains("a1499") && names.contains("b4"));
}

// The session's end and its credit are in the push the server holds: the end is sent again,
// and every device counts the session once.
TEST_F(SyncKilled, KilledWhileTheSessionEndAndItsCreditArePushed) {
  ASSERT_TRUE(
      m_a.must({"start-session", kSession, twenty_minutes_ago(), "hold-session", kSession, "sync"})
          .ok);
  ASSERT_TRUE(sync_until_quiet());

  const std::size_t pushed_before = pushes_of(m_a).size();
  m_server.set_sync_reply_delay(SyncReply::Push, kHold);
  const DeviceRun ended = killed(m_a, {"hold-session", kSession, "end-session", "sync"});
  m_server.set_sync_reply_delay(SyncReply::Push, 0ms);
  ASSERT_GE(ended.lines.size(), 2u) << ended.err;
  const std::int64_t minutes = ended.answer(1).at("pointsEarned").get<std::int64_t>();
  EXPECT_EQ(minutes, 20);
  const auto pushes = pushes_of(m_a);
  ASSERT_EQ(pushes.size(), pushed_before + 1);
  EXPECT_NE(pushes.back().body.find(kSession), std::string::npos)
      << "the held push carried the session's end";

  ASSERT_TRUE(sync_until_quiet());
  expect_alike();
  for (const DeviceProcess* device : {&m_a, &m_b, &m_c}) {
    SCOPED_TRACE(device->id());
    const json sessions = device->dump("focus_sessions");
    const json* session = row_with(sessions, kSession);
    ASSERT_NE(session, nullptr);
    EXPECT_FALSE(session->at("ended_at").is_null()) << session->dump();
    EXPECT_EQ(session->at("device_id"), "dev-a") << session->dump();
    EXPECT_EQ(session->at("points_earned"), minutes) << session->dump();
    const json stats = device->dump("user_stats");
    ASSERT_EQ(stats.size(), 1u) << stats.dump();
    EXPECT_EQ(stats.front().at("total_focus_minutes"), minutes) << stats.dump();
    EXPECT_EQ(stats.front().at("points"), minutes) << stats.dump();
  }
  // A run more changes nothing: the credit is not counted again.
  ASSERT_TRUE(sync_until_quiet());
  for (const DeviceProcess* device : {&m_a, &m_b, &m_c}) {
    EXPECT_EQ(device->dump("user_stats").front().at("points"), minutes) << device->id();
  }
}

}  // namespace
}  // namespace lumenwick::test
