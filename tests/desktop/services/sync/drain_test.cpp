// A backlog of years goes out and comes in within one sync run: the push sends batch after
// batch and the pull goes on past its page cap, until the queue is empty or the server refuses,
// and the run's cap leaves the rest to the next run.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/database/pool_transaction.hpp"
#include "core/database/pull_watermark.hpp"
#include "desktop/services/sync/pull.hpp"
#include "desktop/services/sync/run.hpp"
#include "tests/desktop/services/sync/devices_fixture.hpp"

namespace lumenwick::test {
namespace {

namespace sync = desktop::services::sync;
using models::SyncEntity;
using models::SyncOperation;
using nlohmann::json;

// The answer of a push the server took whole.
TestResponse push_taken() {
  return TestResponse::json(
      R"({"processed":100,"conflicts":[],"failed":[],"server_timestamp":"2026-03-01T10:00:00+00:00"})");
}

std::size_t unsynced(const json& queue) {
  std::size_t count = 0;
  for (const json& row : queue) count += row.at("synced") == 0 ? 1 : 0;
  return count;
}

class SyncDrain : public SyncTest {
 protected:
  TempDir m_dir;
};

TEST_F(SyncDrain, AThousandRecordsGoOutInOneRunAndComeIntoAFreshDeviceInOneRun) {
  constexpr int kTasks = 1050;
  // Ten records a page: the fresh device's catch-up is 105 pages, past two pulls' page caps.
  m_server.set_sync_page_size(10);
  DeviceProcess a{m_server, m_dir / "a", "dev-a"};
  DeviceProcess b{m_server, m_dir / "b", "dev-b"};

  std::vector<std::string> steps = create_tasks(kTasks, "t");
  steps.insert(steps.end(), {"sync", "dump", "sync_queue"});
  const DeviceRun pushed = a.must(steps);
  ASSERT_TRUE(pushed.ok);
  EXPECT_EQ(pushed.answer(kTasks).at("pushed"), kTasks) << pushed.answer(kTasks).dump();
  EXPECT_EQ(pushed.answer(kTasks).at("has_more"), false);
  EXPECT_EQ(pushed.answer(kTasks + 1).size(), 0u) << "the queue is empty after the run";
  // Batches of the size the server takes, each change sent once.
  const auto pushes = m_server.requests("POST", "/api/sync/push");
  EXPECT_EQ(pushes.size(), 11u);
  std::set<std::string> sent;
  for (const auto& request : pushes) {
    const json operations = json::parse(request.body).at("operations");
    EXPECT_LE(operations.size(), 100u);
    for (const json& operation : operations) sent.insert(operation.at("id").get<std::string>());
  }
  EXPECT_EQ(sent.size(), static_cast<std::size_t>(kTasks));

  const DeviceRun pulled = b.must({"sync", "dump", "tasks"});
  ASSERT_TRUE(pulled.ok);
  EXPECT_EQ(pulled.answer(0).at("pulled"), kTasks) << pulled.answer(0).dump();
  EXPECT_EQ(pulled.answer(0).at("tasks_pulled"), kTasks);
  EXPECT_EQ(pulled.answer(0).at("has_more"), false);
  std::set<std::string> titles;
  for (const json& row : pulled.answer(1)) titles.insert(row.at("title").get<std::string>());
  EXPECT_EQ(titles.size(), static_cast<std::size_t>(kTasks));
  EXPECT_TRUE(titles.contains("t0") && titles.contains("t1049"));
  // Three pulls, each going on right after the last: every page fetched once.
  std::size_t pages = 0;
  for (const auto& request : m_server.requests("GET", "/api/sync/pull"))
    pages += request.header("Authorization") == "Bearer tok-dev-b" ? 1 : 0;
  EXPECT_EQ(pages, 105u);
}

// The server takes two batches and refuses the third: the run stops there and fails with the
// refusal, what went out stays out, the rest waits queued, and the next run sends it.
TEST_F(SyncDrain, ARefusalMidDrainStopsTheRunAndKeepsTheRestQueued) {
  constexpr int kTasks = 350;
  const struct {
    int status;
    std::string error;
    std::size_t counted_refusals;  // rows whose retry count the refusal raised
  } cases[] = {
      {503, "Push failed: 503 Service Unavailable - busy", 0},
      {403, "Push failed: 403 Forbidden - busy", 100},
      {401, "Auth failed: Push failed: 401 Unauthorized - busy", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    m_server.reset();
    const std::string name = "d" + std::to_string(c.status);
    DeviceProcess device{m_server, m_dir / name, name};
    ASSERT_TRUE(device.must(create_tasks(kTasks, "t")).ok);
    m_server.script("POST", "/api/sync/push", push_taken(), 2);
    m_server.script("POST", "/api/sync/push",
                    TestResponse{.status = c.status, .body = "busy", .content_type = "text/plain"});

    const DeviceRun refused = device.run({"sync"});
    EXPECT_FALSE(refused.ok);
    ASSERT_EQ(refused.lines.size(), 1u) << refused.err;
    EXPECT_EQ(refused.lines[0].value("error", ""), c.error);
    EXPECT_EQ(m_server.requests("POST", "/api/sync/push").size(), 3u);

    const json queue = device.dump("sync_queue");
    EXPECT_EQ(unsynced(queue), 150u);
    std::size_t raised = 0;
    for (const json& row : queue) raised += row.at("retry_count") == 1 ? 1 : 0;
    EXPECT_EQ(raised, c.counted_refusals);

    const DeviceRun rest = device.must({"sync", "dump", "sync_queue"});
    ASSERT_TRUE(rest.ok);
    EXPECT_EQ(rest.answer(0).at("pushed"), 150);
    EXPECT_EQ(rest.answer(1).size(), 0u);
  }
}

class SyncDrainCap : public SyncTest {
 protected:
  SyncDrainCap() {
    // Not a first sync: the run pushes before it pulls.
    m_device.exec("UPDATE sync_state SET last_pull_at = '2026-01-01T00:00:00+00:00'");
  }
  void queue_tasks(int count) {
    for (int n = 1; n <= count; ++n) {
      m_device.queue(SyncEntity::Task, id_n(n), SyncOperation::Create,
                     json{{"id", id_n(n)}, {"title", "t"}}.dump());
    }
  }
  std::int64_t pending() {
    return m_device.count("SELECT COUNT(*) FROM sync_queue WHERE synced = 0").value_or(-1);
  }

  SyncDevice m_device{m_server, "dev-a", "tok-a"};
};

// The status's pending count follows the push while the run goes on: what the page shows of
// a long first sync.
TEST_F(SyncDrainCap, ThePendingCountFallsAsTheBatchesGoOut) {
  queue_tasks(250);
  sync_queue::set_pending_count(250);
  const json task = {{"id", id_n(1000)}};
  script_pull(pull_page(json::array({{{"entity_type", token_of("task")},
                                      {"entity_id", id_n(1000)},
                                      {"data", seal(task, "task", id_n(1000))},
                                      {"updated_at", "2026-03-01T10:00:01+00:00"}}}),
                        false));
  std::optional<sync::SyncStatus> during;
  m_device.registry().add(SyncEntity::Task, [&](database::Pool&, const json&) {
    during = sync::get_sync_status();
    return util::Result<void>{};
  });
  auto run = sync::sync_data(m_device.deps());
  ASSERT_TRUE(run.has_value()) << run.error().message;
  EXPECT_EQ(run->pushed, 250);
  ASSERT_TRUE(during.has_value());
  EXPECT_TRUE(during->is_syncing);
  EXPECT_EQ(during->pending_changes, 0);
}

TEST_F(SyncDrainCap, PushesStopAtTheRunsCapAndTheNextRunGoesOn) {
  m_device.deps().push_batches_per_run = 2;
  queue_tasks(250);
  auto first = sync::sync_data(m_device.deps());
  ASSERT_TRUE(first.has_value()) << first.error().message;
  EXPECT_EQ(first->pushed, 200);
  EXPECT_TRUE(first->has_more);
  EXPECT_EQ(pending(), 50);
  EXPECT_EQ(sync::get_sync_status().pending_changes, 50);

  auto second = sync::sync_data(m_device.deps());
  ASSERT_TRUE(second.has_value()) << second.error().message;
  EXPECT_EQ(second->pushed, 50);
  EXPECT_FALSE(second->has_more);
  EXPECT_EQ(pending(), 0);
  EXPECT_EQ(m_server.requests("POST", "/api/sync/push").size(), 3u);
}

// A server that always says more is coming holds one run for its cap of pulls, no longer; the
// next run goes on from where that one stopped.
TEST_F(SyncDrainCap, PullsStopAtTheRunsCapAndTheNextRunGoesOnFromThere) {
  m_device.deps().pulls_per_run = 3;
  const json change = {{"entity_type", "no_such_type"},
                       {"entity_id", id_n(1)},
                       {"updated_at", "2026-03-01T10:00:01+00:00"}};
  script_pull(pull_page(json::array({change}), true), 0);
  auto capped = sync::sync_data(m_device.deps());
  ASSERT_TRUE(capped.has_value()) << capped.error().message;
  EXPECT_TRUE(capped->has_more);
  EXPECT_EQ(m_server.requests("GET", "/api/sync/pull").size(),
            static_cast<std::size_t>(3 * sync::kMaxPullPages));
  EXPECT_EQ(database::read_pull_resume(m_device.pool()).value(), "2026-03-01T10:00:01+00:00");

  m_server.reset();
  auto next = sync::sync_data(m_device.deps());
  ASSERT_TRUE(next.has_value()) << next.error().message;
  EXPECT_FALSE(next->has_more);
  const auto pulls = m_server.requests("GET", "/api/sync/pull");
  ASSERT_EQ(pulls.size(), 1u);
  EXPECT_EQ(pulls[0].query_value("since"), "2026-03-01T10:00:01+00:00");
}

// A command that waits for the pool's pin while a pull applies its records (a session's end,
// a statistics write) gets it at the next batch's boundary, not after the whole pull.
TEST_F(SyncDrainCap, ACommandWaitingForThePinGetsItBetweenBatches) {
  json entities = json::array();
  for (int n = 1; n <= 250; ++n) {
    entities.push_back({{"entity_type", token_of("task")},
                        {"entity_id", id_n(n)},
                        {"data", seal(json{{"id", id_n(n)}}, "task", id_n(n))},
                        {"updated_at", "2026-03-01T10:00:01+00:00"}});
  }
  script_pull(pull_page(entities, false));
  database::Pool& pool = m_device.pool();
  std::atomic<bool> command_done = false;
  std::optional<bool> done_when_second_batch_began;
  std::thread command;
  int applied = 0;
  m_device.registry().add(SyncEntity::Task, [&](database::Pool&, const json&) {
    ++applied;
    if (applied == 50) {
      command = std::thread([&] {
        auto done = database::with_pool_transaction(pool, [&]() -> util::Result<void> {
          command_done = true;
          return {};
        });
        EXPECT_TRUE(done.has_value());
      });
      while (!pool.pin_waited_for()) std::this_thread::yield();
    }
    if (applied == static_cast<int>(sync::kApplyBatchSize) + 1)
      done_when_second_batch_began = command_done.load();
    return util::Result<void>{};
  });
  auto run = sync::sync_data(m_device.deps());
  if (command.joinable()) command.join();
  ASSERT_TRUE(run.has_value()) << run.error().message;
  EXPECT_EQ(run->pulled, 250);
  EXPECT_EQ(done_when_second_batch_began, true);
}

// Answers tokens a number of times, then as a sign-out under way does.
class SignedOutAfter final : public desktop::TokenProvider {
 public:
  explicit SignedOutAfter(int tokens) : m_tokens(tokens) {}
  util::Result<std::string> get_valid_token() override {
    if (m_tokens-- > 0) return std::string("tok-a");
    return std::unexpected(util::Error{"Signing out", util::ErrorKind::Cancelled});
  }

 private:
  int m_tokens;
};

TEST_F(SyncDrainCap, ASignOutBetweenBatchesEndsTheRunThere) {
  queue_tasks(250);
  SignedOutAfter tokens(2);
  sync::SyncDeps deps = m_device.deps();
  sync::SyncDeps signing_out{
      .pool = deps.pool,
      .tokens = tokens,
      .load_key = deps.load_key,
      .clock = deps.clock,
      .base_url = deps.base_url,
      .http = deps.http,
      .device_info = {},
      .registry = deps.registry,
  };
  auto run = sync::sync_data(signing_out);
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(run.error().message, "Signing out");
  EXPECT_EQ(sync::get_sync_status().last_error, "Signing out");
  EXPECT_EQ(m_server.requests("POST", "/api/sync/push").size(), 2u);
  EXPECT_TRUE(m_server.requests("GET", "/api/sync/pull").empty());
  EXPECT_EQ(pending(), 50);
}

}  // namespace
}  // namespace lumenwick::test
