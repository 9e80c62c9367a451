/*
 * Gives each test a seeded database and a fake clock, and captures what the service prints. SetUp
 * puts the line sink in place, opens the pool, creates the sync tables and the task, then empties
 * the sync queue, so a later queued() shows what the test itself changed. Tests act through
 * start(), sql() or the service, and then read the stored columns back with row() and stats(), so
 * they check the database and not only the in-memory slot. TearDown must run because the sink and
 * the sync queue state belong to the process, not to the fixture.
 */
#pragma once

// A real encrypted database with one task, the sync tables, a fake clock, an ActiveSession and
// the [Timer] lines the focus-session service prints.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/database/sync_queue.hpp"
#include "core/database/tasks.hpp"
#include "core/util/line_sink.hpp"
#include "core/util/uuid.hpp"
#include "desktop/common/state.hpp"
#include "desktop/services/focus_session/session.hpp"
#include "tests/core/database/db_fixture.hpp"

namespace lumenwick::test {

// Must stay a well-formed UUID: SetUp calls value() on the parse result, while start() hands the
// text itself to the service.
inline constexpr std::string_view kTaskId = "6f1c2a9e-3b4d-4e5f-8a7b-9c0d1e2f3a4b";

class TimerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    sync_queue::reset_process_state();
    // The sink captures this, so TearDown has to put the previous one back before the fixture is
    // destroyed. Text for other streams is dropped.
    m_previous = util::set_line_sink([this](util::Stream stream, std::string_view text) {
      if (stream == util::Stream::Out) m_out.emplace_back(text);
    });
    m_pool = m_env.open_ok();
    ASSERT_NE(m_pool, nullptr);
    ASSERT_TRUE(sync_queue::init_sync_tables(*m_pool).has_value());
    models::Task task;
    task.id = util::parse_uuid(kTaskId).value();
    task.title = "Write the report";
    task.created_at = m_env.clock().now() - std::chrono::hours(24);
    ASSERT_TRUE(database::create_task(*m_pool, task).has_value());
    clear_queue();
  }
  void TearDown() override {
    util::set_line_sink(m_previous);
    sync_queue::reset_process_state();
  }

  database::Pool& pool() { return *m_pool; }
  FakeClock& clock() { return m_env.clock(); }
  void advance(std::chrono::nanoseconds by) { m_env.clock().advance(by); }

  // Starts a session in m_active and then clears the output and the queue, so the start itself
  // leaves no trace in later checks. A failed start is reported and yields a default session,
  // letting the test run on.
  models::FocusSession start(std::optional<std::int32_t> minutes = std::nullopt,
                             std::optional<std::int64_t> offset = std::nullopt) {
    auto started = desktop::services::focus_session::start_focus_session(*m_pool, m_active, kTaskId,
                                                                         minutes, offset);
    EXPECT_TRUE(started.has_value()) << started.error().message;
    m_out.clear();
    clear_queue();
    return started.value_or(models::FocusSession{});
  }

  // Columns of the session's row joined by "|".
  std::string row(const models::FocusSession& session, const std::string& columns) {
    auto connection = m_pool->acquire();
    auto lines = rows(**connection, "SELECT " + columns + " FROM focus_sessions WHERE id = '" +
                                        util::to_string(session.id) + "'");
    // A missing row gives "rows: 0" instead of a crash, so the failed comparison shows the cause.
    return lines.size() == 1 ? lines.front() : "rows: " + std::to_string(lines.size());
  }
  std::string stats(const std::string& columns = "total_focus_minutes, points") {
    auto connection = m_pool->acquire();
    auto lines = rows(**connection, "SELECT " + columns + " FROM user_stats WHERE id = 1");
    return lines.size() == 1 ? lines.front() : "rows: " + std::to_string(lines.size());
  }
  // "type|operation" of every pending change, sorted.
  std::vector<std::string> queued() {
    auto connection = m_pool->acquire();
    return rows(**connection,
                "SELECT entity_type, operation FROM sync_queue ORDER BY entity_type, operation");
  }
  void clear_queue() { ASSERT_TRUE(exec(*m_pool, "DELETE FROM sync_queue").has_value()); }
  void sql(const std::string& text) {
    auto done = exec(*m_pool, text);
    ASSERT_TRUE(done.has_value()) << done.error().message;
  }
  // Changes the row only: m_active still holds the session as open and nothing is queued, as if
  // another device had ended it.
  void end_elsewhere(const models::FocusSession& session) {
    sql("UPDATE focus_sessions SET ended_at = '2024-05-01T09:59:00+00:00', points_earned = 7 "
        "WHERE id = '" +
        util::to_string(session.id) + "'");
  }
  bool held() { return m_active.lock()->has_value(); }

  DatabaseEnv m_env;
  // Declared after m_env, so this reference to the pool is released before the environment goes.
  std::shared_ptr<database::Pool> m_pool;
  desktop::ActiveSession m_active;
  std::vector<std::string> m_out;
  util::LineSink m_previous;
};

}  // namespace lumenwick::test
