// Changes that could leave a device out of step for good, each device a process of its own,
// through the fake API server: a record no device can apply, a refused change under clocks that
// are apart, and the changes a pull queues itself.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/util/clock.hpp"
#include "core/util/time_text.hpp"
#include "tests/desktop/services/sync/devices_fixture.hpp"
#include "tests/support/fake_clock.hpp"

namespace lumenwick::test {
namespace {

using nlohmann::json;

constexpr const char* kPoison = "0badc0de-0000-4000-8000-000000000001";

class SyncStuckChanges : public SyncTest {
 protected:
  // The server's time moves only when told, so that a pull's look-back covers exactly what a
  // test means it to.
  SyncStuckChanges() { m_server.set_clock(m_server_clock); }
  void later() { m_server_clock.advance(std::chrono::minutes(1)); }

  FakeClock m_server_clock;
  TempDir m_dir;
  DeviceProcess m_a{m_server, m_dir / "a", "dev-a"};
  DeviceProcess m_b{m_server, m_dir / "b", "dev-b"};

  static int unsynced(const json& queue) {
    int count = 0;
    for (const json& row : queue) count += row.value("synced", 0) == 0 ? 1 : 0;
    return count;
  }
};

TEST_F(SyncStuckChanges, ARecordNoDeviceCanApplyIsSetAsideAndEveryOtherArrives) {
  // 120 records behind pages of 2, more than one pull's page cap; the 61st refuses to apply.
  m_server.set_sync_page_size(2);
  std::vector<std::string> steps;
  for (int n = 1; n <= 60; ++n) {
    steps.insert(steps.end(), {"create-task", json{{"title", "t" + std::to_string(n)}}.dump()});
  }
  steps.insert(steps.end(),
               {"queue-change", "task", kPoison,
                json{{"id", kPoison}, {"title", "Poison"}, {"estimatedMinutes", -5}}.dump()});
  for (int n = 62; n <= 120; ++n) {
    steps.insert(steps.end(), {"create-task", json{{"title", "t" + std::to_string(n)}}.dump()});
  }
  steps.insert(steps.end(), {"sync", "sync"});
  ASSERT_TRUE(m_a.must(steps).ok);

  // One pull a run, as when a backlog outgrows the run's own cap.
  m_b.set_pulls_per_run(1);
  later();
  const DeviceRun first = m_b.must({"sync"});
  later();
  const DeviceRun second = m_b.must({"sync"});
  later();
  const DeviceRun third = m_b.must({"sync", "dump", "tasks", "dump", "sync_set_aside"});
  ASSERT_TRUE(first.ok && second.ok && third.ok);
  EXPECT_EQ(first.answer(0).at("pulled"), 99) << first.answer(0).dump();
  EXPECT_EQ(first.answer(0).at("has_more"), true);
  EXPECT_EQ(first.answer(0).at("set_aside"), 1);
  EXPECT_EQ(second.answer(0).at("pulled"), 20) << second.answer(0).dump();
  EXPECT_EQ(second.answer(0).at("has_more"), false);
  // Nothing comes again: the pull has moved past the record it set aside.
  EXPECT_EQ(third.answer(0).at("pulled"), 0) << third.answer(0).dump();
  EXPECT_EQ(third.answer(0).at("set_aside"), 1);
  EXPECT_EQ(third.answer(1).size(), 119u);
  EXPECT_EQ(row_with(third.answer(1), kPoison), nullptr);
  ASSERT_EQ(third.answer(2).size(), 1u) << third.answer(2).dump();
  const json& kept = third.answer(2).at(0);
  EXPECT_EQ(kept.at("entity_type"), "task");
  EXPECT_EQ(kept.at("entity_id"), kPoison);
  EXPECT_NE(kept.at("error").get<std::string>(), "");
  EXPECT_TRUE(json::parse(kept.at("envelope").get<std::string>()).contains("ct"));

  // What is made later still arrives.
  later();
  const DeviceRun made = m_a.must({"create-task", R"({"title":"Later"})", "sync"});
  ASSERT_TRUE(made.ok);
  const DeviceRun after = m_b.must({"sync", "dump", "tasks"});
  ASSERT_TRUE(after.ok);
  EXPECT_EQ(after.answer(0).at("pulled"), 1);
  EXPECT_NE(row_with(after.answer(1), made.answer(0).at("id").get<std::string>()), nullptr);
}

TEST_F(SyncStuckChanges, ARefusedChangeTakesTheServersVersionWhenClocksAreApart) {
  m_a.set_clock_ahead(std::chrono::minutes(10));
  const DeviceRun made = m_a.must({"create-task", R"({"title":"Draft"})", "sync"});
  ASSERT_TRUE(made.ok);
  const std::string id = made.answer(0).at("id");
  m_b.must({"sync"});
  // B has pulled since, later than the look-back reaches back to A's record.
  later();
  m_b.must({"sync"});
  later();

  // B's edit is later in fact but earlier by the clocks: the server keeps A's record.
  const DeviceRun edited = m_b.must({"edit-task", id, R"({"title":"Final"})", "sync", "sync",
                                     "dump", "tasks", "dump", "sync_queue"});
  ASSERT_TRUE(edited.ok);
  EXPECT_EQ(edited.answer(1).at("pushed"), 0);
  const json* task = row_with(edited.answer(3), id);
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(task->at("title"), "Draft") << task->dump();
  EXPECT_EQ(unsynced(edited.answer(4)), 0) << edited.answer(4).dump();

  const DeviceRun a_after = m_a.must({"sync", "dump", "tasks"});
  ASSERT_TRUE(a_after.ok);
  const json* a_task = row_with(a_after.answer(1), id);
  ASSERT_NE(a_task, nullptr);
  EXPECT_EQ(a_task->at("title"), "Draft");
}

TEST_F(SyncStuckChanges, WhatThePullQueuesGoesOutWithTheSameRun) {
  constexpr const char* kSessionA = "aaaaaaaa-0000-4000-8000-000000000001";
  constexpr const char* kSessionB = "bbbbbbbb-0000-4000-8000-000000000002";
  const auto ago = [](std::chrono::minutes minutes) {
    return util::format_instant(util::real_clock().now() - minutes, util::Suffix::PlusZero);
  };
  m_a.must({"start-session", kSessionA, ago(std::chrono::minutes(10)), "sync"});
  m_b.must({"start-session", kSessionB, ago(std::chrono::minutes(5)), "sync"});

  // A's pull ends its own older session, which it queues; the same run sends that on.
  const DeviceRun ended = m_a.must({"hold-session", kSessionA, "sync", "dump", "sync_queue"});
  ASSERT_TRUE(ended.ok);
  EXPECT_EQ(ended.answer(1).at("pushed"), 1) << ended.answer(1).dump();
  EXPECT_EQ(unsynced(ended.answer(2)), 0) << ended.answer(2).dump();

  const DeviceRun b_after = m_b.must({"sync", "dump", "focus_sessions"});
  ASSERT_TRUE(b_after.ok);
  const json* a_session = row_with(b_after.answer(1), kSessionA);
  ASSERT_NE(a_session, nullptr) << b_after.answer(1).dump();
  EXPECT_FALSE(a_session->at("ended_at").is_null()) << a_session->dump();
}

}  // namespace
}  // namespace lumenwick::test
