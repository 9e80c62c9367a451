// The focus-session statements the timer commands and the idle monitor run, on a real encrypted
// database.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/database/sessions.hpp"
#include "core/database/sync_queue.hpp"
#include "core/util/uuid.hpp"
#include "tests/core/database/db_fixture.hpp"

namespace lumenwick::test {
namespace {

constexpr const char* kTaskId = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";

// The parse result is dereferenced without a check, so the text must be a well-formed UUID.
util::Uuid uuid(const char* text) { return *util::parse_uuid(text); }

// Rows go in as plain SQL text, so a test can store forms the library might not write itself, and
// the library functions then read or change them through the same pool. One task is inserted up
// front for sessions that need a title to join.
class FocusSessionQueries : public ::testing::Test {
 protected:
  void SetUp() override {
    // The queue keeps state for the whole process, not per database. It is cleared before the
    // database opens and again in TearDown, so no test sees what another left behind.
    sync_queue::reset_process_state();
    m_pool = m_env.open_ok();
    ASSERT_NE(m_pool, nullptr);
    ASSERT_TRUE(sync_queue::init_sync_tables(*m_pool).has_value());
    sql(std::string("INSERT INTO tasks (id, title, created_at) VALUES ('") + kTaskId +
        "', 'Write report', '2024-05-01T09:00:00+00:00')");
  }
  void TearDown() override { sync_queue::reset_process_state(); }

  void sql(const std::string& text) {
    auto done = exec(*m_pool, text);
    ASSERT_TRUE(done.has_value()) << done.error().message;
  }
  // The id and start are quoted here, but task, device and ended are pasted in as SQL. Callers
  // pass either a quoted literal such as "'dev-1'" or the bare word NULL.
  void insert(const char* id, const char* started, const char* task, const char* device,
              const char* ended) {
    sql(std::string("INSERT INTO focus_sessions (id, task_id, started_at, device_id, ended_at) "
                    "VALUES ('") +
        id + "', " + task + ", '" + started + "', " + device + ", " + ended + ")");
  }

  // Declared before the pool, so this fixture's hold on the pool is released before the
  // environment is destroyed.
  DatabaseEnv m_env;
  std::shared_ptr<database::Pool> m_pool;
};

TEST_F(FocusSessionQueries, OpenRowsOfEveryDeviceNewestFirstWithTheirTaskTitle) {
  insert("11111111-1111-4111-8111-111111111111", "2024-05-01T08:00:00+00:00",
         "'aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee'", "'dev-1'", "NULL");
  insert("22222222-2222-4222-8222-222222222222", "2024-05-01T09:00:00+00:00", "NULL", "'dev-2'",
         "NULL");
  // Started later than both expected rows but has an end, so only the filter on open rows keeps it
  // out.
  insert("33333333-3333-4333-8333-333333333333", "2024-05-01T09:30:00+00:00", "NULL", "NULL",
         "'2024-05-01T09:45:00+00:00'");
  // Open and with the latest start, so it would come first if its id could be parsed. The row is
  // skipped and the call still succeeds.
  insert("not-a-uuid", "2024-05-01T09:40:00+00:00", "NULL", "NULL", "NULL");
  auto open = database::get_open_focus_sessions(*m_pool);
  ASSERT_TRUE(open.has_value()) << open.error().message;
  ASSERT_EQ(open->size(), 2u);
  EXPECT_EQ((*open)[0].id, uuid("22222222-2222-4222-8222-222222222222"));
  EXPECT_FALSE((*open)[0].task_title.has_value());
  EXPECT_EQ((*open)[1].id, uuid("11111111-1111-4111-8111-111111111111"));
  EXPECT_EQ((*open)[1].task_title, "Write report");
  EXPECT_EQ((*open)[1].device_id, "dev-1");
}

TEST_F(FocusSessionQueries, TheEndCheckTellsAnEndedRowFromAnOpenOrMissingOne) {
  insert("11111111-1111-4111-8111-111111111111", "2024-05-01T08:00:00+00:00", "NULL", "NULL",
         "NULL");
  insert("22222222-2222-4222-8222-222222222222", "2024-05-01T08:00:00+00:00", "NULL", "NULL",
         "'2024-05-01T08:30:00+00:00'");
  // The third id is never inserted: a missing row reads as false, not as an error.
  const struct {
    const char* id;
    bool ended;
  } cases[] = {{"11111111-1111-4111-8111-111111111111", false},
               {"22222222-2222-4222-8222-222222222222", true},
               {"33333333-3333-4333-8333-333333333333", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto ended = database::is_focus_session_ended(*m_pool, uuid(c.id));
    ASSERT_TRUE(ended.has_value()) << ended.error().message;
    EXPECT_EQ(*ended, c.ended);
  }
}

TEST_F(FocusSessionQueries, TouchAndRetargetWriteOnlyAnOpenRow) {
  insert("11111111-1111-4111-8111-111111111111", "2024-05-01T08:00:00+00:00", "NULL", "NULL",
         "NULL");
  insert("22222222-2222-4222-8222-222222222222", "2024-05-01T08:00:00+00:00", "NULL", "NULL",
         "'2024-05-01T08:30:00+00:00'");
  const struct {
    const char* id;
    bool open;
  } cases[] = {{"11111111-1111-4111-8111-111111111111", true},
               {"22222222-2222-4222-8222-222222222222", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // Emptied for each case, so the count at the end covers this case's two calls alone.
    sql("DELETE FROM sync_queue");
    models::FocusSession session;
    session.id = uuid(c.id);
    auto touched = database::touch_open_focus_session(*m_pool, session);
    ASSERT_TRUE(touched.has_value()) << touched.error().message;
    EXPECT_EQ(*touched, c.open);
    // Success here does not mean a row changed: the call also succeeds for the ended session, and
    // only the columns read below show that nothing was written.
    ASSERT_TRUE(database::set_open_session_target(*m_pool, session.id, 40).has_value());
    const std::string where = std::string(" FROM focus_sessions WHERE id = '") + c.id + "'";
    // IFNULL is needed because joining NULL with || gives NULL for the whole text. The insert
    // names no target, so the 25 left on the ended row is the column's default.
    EXPECT_EQ(
        one(*m_pool, "SELECT IFNULL(updated_at, 'NULL') || '|' || target_duration_minutes" + where),
        c.open ? "2024-05-01T10:00:00+00:00|40" : "NULL|25");
    EXPECT_EQ(one(*m_pool, "SELECT COUNT(*) FROM sync_queue"), c.open ? "1" : "0");
  }
}

}  // namespace
}  // namespace lumenwick::test
