// The sync commands through the dispatcher with the application's services.
#include "desktop/commands/sync.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/database/sync_queue.hpp"
#include "desktop/services/sync/status.hpp"
#include "tests/core/database/db_fixture.hpp"
#include "tests/desktop/command_harness.hpp"

namespace lumenwick::test {
namespace {

using nlohmann::json;

// Runs the production commands on a real database. The queue's counters and the sync status belong
// to the process and not to the application, so they are reset on both sides of each test;
// otherwise one test's counts would show in the next.
class SyncCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    sync_queue::reset_process_state();
    desktop::services::sync::reset_sync_status();
    m_pool = m_env.open_ok();
    ASSERT_TRUE(m_pool);
    // The commands find the pool through the application's state, so it has to be registered
    // before the first call.
    ASSERT_TRUE(m_harness.app().manage_shared(m_pool));
  }
  void TearDown() override {
    sync_queue::reset_process_state();
    desktop::services::sync::reset_sync_status();
  }

  // Declared before the harness, whose initialiser already uses this environment's store.
  DatabaseEnv m_env;
  CommandHarness m_harness{desktop::production_command_services(m_env.store())};
  std::shared_ptr<database::Pool> m_pool;
};

TEST_F(SyncCommands, StatusAnswersTheEmptyStateAtStart) {
  // Compared as text, which also fixes the key order and the nulls for a sync that has never run.
  EXPECT_EQ(m_harness.call("get_sync_status").answer,
            ok_answer(R"({"is_syncing":false,"last_sync":null,"last_error":null,)"
                      R"("pending_changes":0,"dead_lettered":0,"set_aside":0})"));
}

TEST_F(SyncCommands, ClearingTheQueueAnswersTheRowsDeleted) {
  EXPECT_EQ(m_harness.call("clear_sync_queue").answer, ok_answer("0"));
  for (const char* id :
       {"3a0e7c1d-0000-4000-8000-000000000001", "3a0e7c1d-0000-4000-8000-000000000002",
        "3a0e7c1d-0000-4000-8000-000000000003"}) {
    ASSERT_TRUE(sync_queue::queue_sync_operation(*m_pool, models::SyncEntity::Task, id,
                                                 models::SyncOperation::Create, "{}")
                    .has_value());
  }
  // Three different ids give three queue rows, and the counter follows without a sync.
  EXPECT_EQ(sync_queue::pending_count(), 3);
  EXPECT_EQ(m_harness.call("clear_sync_queue").answer, ok_answer("3"));
  const json status = json::parse(m_harness.call("get_sync_status").answer);
  // Clearing also brings the reported count back to 0, not just the table.
  EXPECT_EQ(status["ok"]["pending_changes"], 0);
}

}  // namespace
}  // namespace lumenwick::test
