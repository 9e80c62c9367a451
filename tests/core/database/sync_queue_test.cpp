// The pending-change queue on a real encrypted database opened the way the application opens
// it (so the sync tables exist from the first open).
#include "core/database/sync_queue.hpp"

#include <gtest/gtest.h>

#include <tuple>
#include <utility>
#include <vector>

#include "core/models/sync_entities.hpp"
#include "core/util/line_sink.hpp"
#include "core/util/time_text.hpp"
#include "tests/core/database/db_fixture.hpp"

namespace lumenwick::test {
namespace {

using namespace std::chrono_literals;
using models::SyncEntity;
using models::SyncOperation;
using sync_queue::QueueCounter;

// Tests reach the queue through the helpers here and read its tables with plain SQL. The log sink
// is replaced after the open, so m_logs starts without anything logged while the database was
// opened.
class SyncQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pending counts and the clean-up flag belong to the process, not to a database, so a new
    // database alone would not bring them back to their starting values.
    sync_queue::reset_process_state();
    m_pool = m_env.open_ok();
    ASSERT_NE(m_pool, nullptr);
    // The sink captures this, so TearDown has to put the previous one back before the fixture is
    // destroyed. Each entry reads "LEVEL target text", the form the clean-up test compares with.
    m_previous_log = util::set_log_sink(
        [this](util::LogLevel level, std::string_view target, std::string_view text) {
          m_logs.push_back(std::string(util::level_name(level)) + " " + std::string(target) + " " +
                           std::string(text));
        });
  }
  void TearDown() override {
    util::set_log_sink(m_previous_log);
    sync_queue::reset_process_state();
  }

  // Gives the test clock's time in the text form the queue stores, so timestamps can be compared
  // as strings. Call it after the last advance that should count.
  std::string now_text() {
    return util::format_instant(m_env.clock().now(), util::Suffix::PlusZero);
  }
  util::Result<void> queue(SyncEntity type, std::string_view id, SyncOperation op,
                           std::optional<std::string_view> data,
                           QueueCounter counter = QueueCounter::reported) {
    return sync_queue::queue_sync_operation(*m_pool, type, id, op, data, counter);
  }
  // Sorting by synced within an entity puts a pending row, 0, before an already synced row, 1, of
  // the same entity.
  std::vector<std::string> queue_rows(const std::string& columns =
                                          "entity_id, operation, "
                                          "synced") {
    auto connection = m_pool->acquire();
    return rows(**connection, "SELECT " + columns + " FROM sync_queue ORDER BY entity_id, synced");
  }

  DatabaseEnv m_env;
  std::shared_ptr<database::Pool> m_pool;
  std::vector<std::string> m_logs;
  util::LogSink m_previous_log;
};

// Runs all nine pairs of operations. The newer operation replaces the older one, except that an
// update after a create stays a create, because the record has not been synced yet. The table is
// read as expected[first][second].
TEST_F(SyncQueue, AFurtherChangeFoldsIntoTheUnsyncedRow) {
  const SyncOperation ops[] = {SyncOperation::Create, SyncOperation::Update, SyncOperation::Delete};
  const std::string expected[3][3] = {
      {"create", "create", "delete"},
      {"create", "update", "delete"},
      {"create", "update", "delete"},
  };
  for (int first = 0; first < 3; ++first) {
    for (int second = 0; second < 3; ++second) {
      // The entity is named after its pair, so each pair has its own row and cannot fold into
      // another.
      const std::string entity =
          std::string(models::name(ops[first])) + "-then-" + std::string(models::name(ops[second]));
      SCOPED_TRACE(entity);
      ASSERT_TRUE(queue(SyncEntity::Task, entity, ops[first], "{\"v\":1}").has_value());
      const std::string id =
          one(*m_pool, "SELECT id FROM sync_queue WHERE entity_id = '" + entity + "'");
      // A dead letter with the columns a rewrite leaves alone.
      ASSERT_TRUE(exec(*m_pool,
                       "UPDATE sync_queue SET retry_count = 10, error_message = 'kept', "
                       "synced_at = 'kept too' WHERE id = '" +
                           id + "'")
                      .has_value());
      // Moves the clock by 1.623456789 s, so the rewritten created_at differs from the first one
      // and has digits below the second.
      m_env.clock().advance(1500ms + 123456789ns);
      const std::string second_time = now_text();
      const bool is_delete = ops[second] == SyncOperation::Delete;
      // A deletion carries no data, and the first payload must not survive it: the column becomes
      // NULL.
      ASSERT_TRUE(queue(SyncEntity::Task, entity, ops[second],
                        is_delete ? std::nullopt : std::optional<std::string_view>("{\"v\":2}"))
                      .has_value());
      // The rewrite keeps the row's id, error_message and synced_at, takes the new operation, data
      // and created_at, and sets retry_count from 10 back to 0, so a dead letter gets new
      // attempts. The coalesce is needed because joining with NULL in SQL makes the whole line
      // NULL.
      EXPECT_EQ(column(*m_pool,
                       "SELECT id || '|' || operation || '|' || coalesce(data, 'NULL') "
                       "|| '|' || created_at || '|' || retry_count || '|' || "
                       "error_message || '|' || synced_at || '|' || synced FROM "
                       "sync_queue WHERE entity_id = '" +
                           entity + "'"),
                (std::vector<std::string>{id + "|" + expected[first][second] + "|" +
                                          (is_delete ? "NULL" : "{\"v\":2}") + "|" + second_time +
                                          "|0|kept|kept too|0"}));
    }
  }
  // Nine entities with two changes each count as nine, so folding adds nothing, and pending
  // deletions count like other changes.
  EXPECT_EQ(sync_queue::pending_count(), 9);
}

// No call to init_sync_tables comes first: the open alone has to provide the table.
TEST_F(SyncQueue, RightAfterTheOpenAChangeIsQueued) {
  ASSERT_TRUE(queue(SyncEntity::Task, "t1", SyncOperation::Create, "{}").has_value());
  EXPECT_EQ(queue_rows(), (std::vector<std::string>{"t1|create|0"}));
  EXPECT_EQ(one(*m_pool, "SELECT data FROM sync_queue"), "{}");
}

// A missing table reaches the caller as SQLite's own error; queueing does not create it. That is
// left to init_sync_tables.
TEST_F(SyncQueue, WithoutTheTablesQueueingFailsAndLeavesNothing) {
  ASSERT_TRUE(exec(*m_pool, "DROP TABLE sync_queue; DROP TABLE sync_tombstones").has_value());
  auto queued = queue(SyncEntity::Task, "t1", SyncOperation::Create, "{}");
  ASSERT_FALSE(queued.has_value());
  EXPECT_EQ(queued.error().message, "no such table: sync_queue (code: 1)");
  EXPECT_FALSE(sync_queue::record_tombstone(*m_pool, SyncEntity::Task, "t1").has_value());
  // An empty list is no work at all, even without the table.
  EXPECT_TRUE(sync_queue::mark_synced(*m_pool, {}).has_value());
  // The failed call above must not have moved the process-wide count.
  EXPECT_EQ(sync_queue::pending_count(), 0);
}

// The two counts are kept apart. The unreported change leaves the reported count at 0. The next
// reported one brings it to 2, not 1, because it takes in the row already waiting, while the
// unreported count stays at 1.
TEST_F(SyncQueue, OnlyTheReportedSwitchMovesTheReportedCount) {
  ASSERT_TRUE(
      queue(SyncEntity::FocusSession, "s1", SyncOperation::Update, "{}", QueueCounter::unreported)
          .has_value());
  EXPECT_EQ(sync_queue::pending_count(), 0);
  EXPECT_EQ(sync_queue::unreported_pending_count(), 1);
  ASSERT_TRUE(queue(SyncEntity::Task, "t1", SyncOperation::Create, "{}", QueueCounter::reported)
                  .has_value());
  EXPECT_EQ(sync_queue::pending_count(), 2);
  EXPECT_EQ(sync_queue::unreported_pending_count(), 1);
}

// A row that has used up its attempts is still an unsynced change, so the count does not filter on
// retry_count.
TEST_F(SyncQueue, PendingCountIncludesDeadLetters) {
  ASSERT_TRUE(queue(SyncEntity::Task, "t1", SyncOperation::Create, "{}").has_value());
  ASSERT_TRUE(queue(SyncEntity::Task, "t2", SyncOperation::Create, "{}").has_value());
  ASSERT_TRUE(
      exec(*m_pool, "UPDATE sync_queue SET retry_count = 10 WHERE entity_id = 't1'").has_value());
  EXPECT_EQ(sync_queue::count_pending_changes(*m_pool).value(), 2);
}

// A pushed row is named by its id and the created_at it had when it was sent. A change made
// meanwhile keeps the id but renews created_at, so the pair no longer matches and the newer change
// stays pending.
TEST_F(SyncQueue, MarkingMatchesIdAndCreatedAt) {
  ASSERT_TRUE(queue(SyncEntity::Task, "a", SyncOperation::Create, "{}").has_value());
  ASSERT_TRUE(queue(SyncEntity::Task, "b", SyncOperation::Create, "{}").has_value());
  std::vector<sync_queue::PushedRow> pushed;
  auto connection = m_pool->acquire();
  for (const auto& line : rows(**connection,
                               "SELECT id, created_at FROM sync_queue ORDER BY "
                               "entity_id")) {
    // Each line reads "id|created_at", so it is cut at the first bar.
    const auto bar = line.find('|');
    pushed.push_back({line.substr(0, bar), line.substr(bar + 1)});
  }
  // Assigning an empty handle gives the borrowed connection back before the calls below take one
  // from the pool.
  connection = database::PooledConnection();
  // b changes while its push is on the way.
  m_env.clock().advance(1ms);
  ASSERT_TRUE(queue(SyncEntity::Task, "b", SyncOperation::Update, "{\"new\":1}").has_value());
  // A pair that matches no row is no error: the call succeeds, marks a and passes over b.
  ASSERT_TRUE(sync_queue::mark_synced(*m_pool, pushed).has_value());
  EXPECT_EQ(queue_rows(), (std::vector<std::string>{"a|create|1", "b|create|0"}));
  // synced_at is the time of the marking, 1 ms after the row was created.
  EXPECT_EQ(one(*m_pool, "SELECT synced_at FROM sync_queue WHERE entity_id = 'a'"), now_text());

  // A change after a's row was marked starts a second row; clearing drops only the synced one.
  ASSERT_TRUE(queue(SyncEntity::Task, "a", SyncOperation::Update, "{}").has_value());
  // The new row for a is an update, not a create: folding looks only at unsynced rows, and the
  // create has already been synced.
  EXPECT_EQ(queue_rows(), (std::vector<std::string>{"a|update|0", "a|create|1", "b|create|0"}));
  ASSERT_TRUE(sync_queue::clear_synced_entries(*m_pool).has_value());
  EXPECT_EQ(queue_rows(), (std::vector<std::string>{"a|update|0", "b|create|0"}));
}

// The list is marked as a whole or not at all. The trigger refuses b alone, and a stands before it
// in the list, so a's mark has to be undone when b fails.
TEST_F(SyncQueue, AFailedMarkingMarksNothing) {
  ASSERT_TRUE(queue(SyncEntity::Task, "a", SyncOperation::Create, "{}").has_value());
  ASSERT_TRUE(queue(SyncEntity::Task, "b", SyncOperation::Create, "{}").has_value());
  ASSERT_TRUE(exec(*m_pool,
                   "CREATE TRIGGER refuse_b BEFORE UPDATE ON sync_queue WHEN old.entity_id = 'b' "
                   "BEGIN SELECT RAISE(ABORT, 'refused'); END")
                  .has_value());
  std::vector<sync_queue::PushedRow> pushed;
  auto connection = m_pool->acquire();
  for (const auto& line : rows(**connection,
                               "SELECT id, created_at FROM sync_queue ORDER BY "
                               "entity_id")) {
    const auto bar = line.find('|');
    pushed.push_back({line.substr(0, bar), line.substr(bar + 1)});
  }
  connection = database::PooledConnection();
  auto marked = sync_queue::mark_synced(*m_pool, pushed);
  ASSERT_FALSE(marked.has_value());
  EXPECT_EQ(marked.error().message, "refused (code: 1811)");
  EXPECT_EQ(queue_rows(), (std::vector<std::string>{"a|create|0", "b|create|0"}));
}

// Deleting the same record again leaves one tombstone with the later time. The expected text is
// built after the 90 s advance, so the first deletion's time would not match.
TEST_F(SyncQueue, ASecondDeletionRefreshesTheTombstone) {
  ASSERT_TRUE(sync_queue::record_tombstone(*m_pool, SyncEntity::Task, "t1").has_value());
  m_env.clock().advance(90s);
  ASSERT_TRUE(sync_queue::record_tombstone(*m_pool, SyncEntity::Task, "t1").has_value());
  EXPECT_EQ(column(*m_pool,
                   "SELECT entity_type || '|' || entity_id || '|' || deleted_at FROM "
                   "sync_tombstones"),
            (std::vector<std::string>{"task|t1|" + now_text()}));
}

TEST_F(SyncQueue, TheFirstInitOfAProcessCleansUp) {
  ASSERT_TRUE(sync_queue::record_tombstone(*m_pool, SyncEntity::Task, "old").has_value());
  // The extra second puts the first tombstone just past thirty days; "recent" is recorded
  // afterwards and has age zero.
  m_env.clock().advance(std::chrono::days(30) + 1s);
  ASSERT_TRUE(sync_queue::record_tombstone(*m_pool, SyncEntity::Task, "recent").has_value());
  // Three of these ids are not UUIDs and are cleaned away while pending. The all-zero UUID is the
  // one the statistics writers use, and it must survive.
  for (const char* id :
       {"progression", "user_stats", "user_settings", "00000000-0000-0000-0000-000000000000"})
    ASSERT_TRUE(queue(SyncEntity::UserStats, id, SyncOperation::Update, "{}").has_value());
  ASSERT_TRUE(queue(SyncEntity::Task, "done", SyncOperation::Create, "{}").has_value());
  // The rows marked as synced show that the clean-up touches only pending ones: "progression" is
  // deleted where it is pending and kept here, where synced is 1.
  ASSERT_TRUE(exec(*m_pool,
                   "UPDATE sync_queue SET synced = 1 WHERE entity_id = 'done';"
                   "INSERT INTO sync_queue (id, entity_type, entity_id, operation, "
                   "created_at, synced) VALUES ('x', 'progression', 'progression', "
                   "'update', 'now', 1)")
                  .has_value());

  ASSERT_TRUE(sync_queue::init_sync_tables(*m_pool).has_value());
  EXPECT_TRUE(sync_queue::maintenance_done());
  EXPECT_EQ(queue_rows(), (std::vector<std::string>{"00000000-0000-0000-0000-000000000000|update|0",
                                                    "done|create|1", "progression|update|1"}));
  EXPECT_EQ(column(*m_pool, "SELECT entity_id FROM sync_tombstones"),
            (std::vector<std::string>{"recent"}));
  // The whole log is compared, so the order counts too: stale operations first, tombstones second.
  // The 3 are progression, user_stats and user_settings.
  EXPECT_EQ(m_logs, (std::vector<std::string>{
                        "INFO lumenwick_core::sync_queue [Sync] Cleaned 3 stale operations with "
                        "non-UUID entity_ids",
                        "INFO lumenwick_core::sync_queue [Sync] Pruned 1 stale tombstones"}));

  // Later runs of the process leave such rows alone.
  ASSERT_TRUE(
      queue(SyncEntity::Progression, "progression", SyncOperation::Update, "{}").has_value());
  // By now "recent" is more than thirty days old and would be pruned by a clean-up. It is still
  // there after the next init, and no new line is logged.
  m_env.clock().advance(std::chrono::days(31));
  ASSERT_TRUE(sync_queue::init_sync_tables(*m_pool).has_value());
  EXPECT_EQ(one(*m_pool,
                "SELECT count(*) FROM sync_queue WHERE entity_id = 'progression' AND "
                "synced = 0"),
            "1");
  EXPECT_EQ(one(*m_pool, "SELECT count(*) FROM sync_tombstones"), "1");
  EXPECT_EQ(m_logs.size(), 2u);
}

// The clean-up counts as done once it has been tried, even if it failed. The first init returns
// the error; the second succeeds although the trigger is still in place, because it no longer
// deletes anything, and so the stale row stays.
TEST_F(SyncQueue, AFailedCleanUpIsNotTriedAgain) {
  ASSERT_TRUE(queue(SyncEntity::UserStats, "user_stats", SyncOperation::Update, "{}").has_value());
  ASSERT_TRUE(exec(*m_pool,
                   "CREATE TRIGGER keep_queue BEFORE DELETE ON sync_queue BEGIN SELECT "
                   "RAISE(ABORT, 'clean-up blocked'); END")
                  .has_value());
  auto first = sync_queue::init_sync_tables(*m_pool);
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().message, "clean-up blocked (code: 1811)");
  EXPECT_TRUE(sync_queue::maintenance_done());
  EXPECT_TRUE(sync_queue::init_sync_tables(*m_pool).has_value());
  EXPECT_EQ(queue_rows(), (std::vector<std::string>{"user_stats|update|0"}));
}

// Unlike queueing, init makes up for tables that are gone. It also gives sync_state its single row
// with id 1, and the queue is usable straight afterwards.
TEST_F(SyncQueue, InitCreatesMissingTables) {
  ASSERT_TRUE(
      exec(*m_pool, "DROP TABLE sync_queue; DROP TABLE sync_state; DROP TABLE sync_tombstones")
          .has_value());
  ASSERT_TRUE(sync_queue::init_sync_tables(*m_pool).has_value());
  EXPECT_EQ(one(*m_pool, "SELECT group_concat(id) FROM sync_state"), "1");
  ASSERT_TRUE(queue(SyncEntity::Task, "t1", SyncOperation::Create, "{}").has_value());
  EXPECT_EQ(sync_queue::pending_count(), 1);
}

// A record is deleted by id from its entity's table, and the pull applies and the wipe deletes
// the tables by apply rank: a table missing from the schema, or ranked at or below a table it
// references, would show only against a server.
TEST_F(SyncQueue, EachLocalTableIsKeyedByIdAndRanksAboveWhatItReferences) {
  auto connection = m_pool->acquire();
  ASSERT_TRUE(connection.has_value());
  // Finds the entity that owns a table, or null for a table that is not synced. The loop has to
  // bind by reference, since the address it returns must be that of the element in kSyncEntities
  // and not of a copy.
  const auto entity_of = [](std::string_view table) -> const models::SyncEntityInfo* {
    for (const auto& info : models::kSyncEntities)
      if (info.local_table == table) return &info;
    return nullptr;
  };
  // Pairs compare by rank first and by the enumerator's value on a tie, so (2, 5) comes before (2,
  // 7). Two tables of equal rank are therefore still in a fixed order.
  const auto order = [](const models::SyncEntityInfo& info) {
    return std::pair{info.apply_rank, static_cast<int>(info.entity)};
  };
  for (const auto& child : models::kSyncEntities) {
    const auto table = sync_queue::local_table(child.entity);
    // Some entities may have no table of their own, and then there is nothing to check.
    if (!table) continue;
    const std::string name(*table);
    SCOPED_TRACE(name);
    EXPECT_EQ(rows(**connection, "SELECT name FROM pragma_table_info('" + name + "') WHERE pk > 0"),
              (std::vector<std::string>{"id"}));
    // The column name is quoted because TABLE is an SQL keyword. DISTINCT leaves one line for a
    // parent that is referenced through several columns.
    const std::string references =
        "SELECT DISTINCT \"table\" FROM pragma_foreign_key_list('" + name + "')";
    for (const auto& parent : rows(**connection, references)) {
      // A table may reference itself, and the strict comparison below could never hold for it.
      if (parent == name) continue;
      const auto* referenced = entity_of(parent);
      // The wipe empties this device's own tables before the synced ones.
      ASSERT_NE(referenced, nullptr) << parent << " is not a synced table";
      EXPECT_LT(order(*referenced), order(child)) << parent;
    }
  }
}

}  // namespace
}  // namespace lumenwick::test
