/*
 * Runs pulled records through the apply rules against a database opened for the test. A test
 * builds a rule from context(), hands it a JSON record, then reads the tables back with value() or
 * unsynced(). The context points into the fixture, so a rule sees changes made to m_active and
 * m_taken_over after it was built and must not outlive the test. Sync state shared by the whole
 * process is reset before and after the test.
 */
#pragma once

// One device's tables for the apply rules: a real encrypted database with the sync tables, a
// fake clock, a device id, a takeover guard the test sets, the real remote-session cache and a
// window's running session.

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "core/database/sync_queue.hpp"
#include "core/util/json_read.hpp"
#include "desktop/services/sync/apply/apply.hpp"
#include "desktop/services/sync/remote_session.hpp"
#include "tests/core/database/db_fixture.hpp"
#include "tests/desktop/services/sync/sync_fixture.hpp"

namespace lumenwick::test {

inline constexpr const char* kThisDevice = "dev-a";

class ApplyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sync_queue::reset_process_state();
    desktop::services::sync::clear_remote_active_session();
    m_pool = m_env.open_ok();
    // Stops here on a null pool, since the next line dereferences it.
    ASSERT_TRUE(m_pool);
    ASSERT_TRUE(sync_queue::init_sync_tables(*m_pool).has_value());
  }
  void TearDown() override {
    desktop::services::sync::clear_remote_active_session();
    sync_queue::reset_process_state();
  }

  desktop::services::sync::ApplyContext context() {
    return desktop::services::sync::ApplyContext{
        .clock = m_env.clock(),
        .device_id = [](database::Pool&) { return util::Result<std::string>(kThisDevice); },
        .is_takeover_for_session =
            [this](std::string_view id) { return m_taken_over.contains(std::string(id)); },
        .active = &m_active,
    };
  }

  // Text that does not parse fails the test but still yields a null record, so the caller runs on.
  static nlohmann::json record(std::string_view text) {
    auto parsed = util::parse_json_document(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed ? *parsed : nlohmann::json();
  }

  // A failed statement ends this helper, not the test that called it.
  void sql(const std::string& statement) {
    auto done = exec(*m_pool, statement);
    ASSERT_TRUE(done.has_value()) << done.error().message << "\n" << statement;
  }
  std::string value(const std::string& query) { return one(*m_pool, query); }
  std::int64_t unsynced(const std::string& type, const std::string& id) {
    return std::stoll(value("SELECT COUNT(*) FROM sync_queue WHERE synced = 0 AND entity_type = '" +
                            type + "' AND entity_id = '" + id + "'"));
  }
  // Stands for a local edit not yet sent; its payload is an empty object.
  void queue(models::SyncEntity entity, const std::string& id) {
    auto queued =
        sync_queue::queue_sync_operation(*m_pool, entity, id, models::SyncOperation::Update, "{}");
    ASSERT_TRUE(queued.has_value()) << queued.error().message;
  }

  DatabaseEnv m_env;
  std::shared_ptr<database::Pool> m_pool;
  desktop::ActiveSession m_active;
  std::set<std::string> m_taken_over;
  LogCapture m_logs;
};

}  // namespace lumenwick::test
