/*
 * Local changes wait for the push in the sync_queue table, with one unsynced row per entity that
 * later changes rewrite in place. A row goes from queue_sync_operation through get_pending_changes
 * to mark_synced, or gathers retries until, at 10, it is passed over but still counted as pending.
 * Its created_at doubles as its version, so a push confirms just the text it sent. Deletions are
 * remembered apart, in sync_tombstones, and init_sync_tables must have created both tables before
 * the rest runs. The pending counts and the maintenance flag live in memory and are shared by the
 * whole process.
 */
#include "core/database/sync_queue.hpp"

#include <atomic>
#include <mutex>

#include "core/database/schema.hpp"
#include "core/database/sqlite.hpp"
#include "core/models/sync_entities.hpp"
#include "core/util/line_sink.hpp"
#include "core/util/time_text.hpp"
#include "core/util/uuid.hpp"

namespace lumenwick::sync_queue {

namespace {

// Guards both counts below; take it for every read and write of either.
std::mutex g_count_mutex;
std::int32_t g_pending_count = 0;
std::int32_t g_unreported_pending_count = 0;
// Set once the start-up cleaning has been claimed, not once it has succeeded. An atomic of its
// own, so it needs no lock.
std::atomic<bool> g_maintenance_done{false};

void set_unreported_pending_count(std::int32_t count) {
  std::lock_guard lock(g_count_mutex);
  g_unreported_pending_count = count;
}

// Full precision: created_at is the row's version, and a coarser text could make a row
// rewritten during its push look unchanged.
std::string now_text(database::Pool& pool) {
  return util::format_instant(pool.clock().now(), util::Suffix::PlusZero);
}

// The value a stored name stands for; none for a name this version does not know.
template <models::Enumeration E>
std::optional<E> from_stored(std::string_view text) {
  // The index of the name is cast to the enumerator, so the names must stand in the order of
  // enumerators numbered from 0.
  const auto& names = models::EnumInfo<E>::names;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

}  // namespace

// Folds the change into the entity's unsynced row, or inserts one when there is none, then
// refreshes one of the two in-memory counts. A null data overwrites the stored data too; nothing
// of the earlier payload is merged.
util::Result<void> queue_sync_operation(database::Pool& pool, models::SyncEntity entity,
                                        std::string_view entity_id, models::SyncOperation operation,
                                        std::optional<std::string_view> data,
                                        QueueCounter counter) {
  const std::string_view entity_type = models::name(entity);
  const std::string now = now_text(pool);
  {
    // The inner block gives this connection back before count_pending_changes acquires its own, so
    // one call never holds two at a time.
    LW_TRY_ASSIGN(auto connection, pool.acquire());
    // One transaction for the look-up and the write: two writers of one entity on two
    // connections would otherwise both find no pending row and queue it twice.
    auto queued =
        database::with_transaction(*connection, [&](database::Connection& c) -> util::Result<void> {
          LW_TRY_ASSIGN(auto statement,
                        c.prepare("SELECT id, operation FROM sync_queue WHERE entity_type = ? AND "
                                  "entity_id = ? AND synced = 0 LIMIT 1"));
          if (auto bound = statement.bind_all(entity_type, entity_id); !bound) return bound;
          LW_TRY_ASSIGN(auto row, statement.step());
          if (!row) {
            // Drops the finished SELECT before the same connection writes.
            statement = database::Statement();
            LW_TRY(database::execute(
                c,
                "INSERT INTO sync_queue (id, entity_type, entity_id, operation, data, created_at) "
                "VALUES (?, ?, ?, ?, ?, ?)",
                util::to_string(util::uuid_v4()), entity_type, entity_id, models::name(operation),
                data, now));
            return {};
          }
          // Both columns are copied out first, because replacing the statement gives up its
          // current row.
          const std::string id = statement.column_text(0).value_or("");
          const std::string existing = statement.column_text(1).value_or("");
          statement = database::Statement();
          // The server first learns of an entity with its latest data, so a pending create stays.
          const models::SyncOperation folded =
              existing == models::name(models::SyncOperation::Create) &&
                      operation == models::SyncOperation::Update
                  ? models::SyncOperation::Create
                  : operation;
          // The new created_at makes a push already under way miss this row in mark_synced, so the
          // newer data is still sent. Setting retry_count to 0 gives a row that had reached 10 a
          // fresh start. As for the operation: create then update stays create, create then delete
          // becomes delete, and delete then create becomes create.
          LW_TRY(database::execute(c,
                                   "UPDATE sync_queue SET operation = ?, data = ?, "
                                   "created_at = ?, retry_count = 0 WHERE id = ?",
                                   models::name(folded), data, now, id));
          return {};
        });
    if (!queued) return queued;
  }
  // The change is already committed here, so an error from the count does not mean that nothing
  // was queued.
  LW_TRY_ASSIGN(auto count, count_pending_changes(pool));
  // The full total goes into one count and the other keeps its previous value; the two are not
  // parts of a sum.
  if (counter == QueueCounter::reported) {
    set_pending_count(count);
  } else {
    set_unreported_pending_count(count);
  }
  return {};
}

// Moves the pending row's created_at forward to not_before, never back: with 10:05 given, a row of
// 10:00 becomes 10:05 and one of 10:07 stays. No pending row is a success that changes nothing. As
// created_at is the version, a push that read the old text no longer marks the row synced.
util::Result<void> date_pending_change_after(database::Pool& pool, models::SyncEntity entity,
                                             std::string_view entity_id, util::Instant not_before) {
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  // The stored texts share one form, so they compare as the instants do.
  const std::string at = util::format_instant(not_before, util::Suffix::PlusZero);
  LW_TRY(database::execute(*connection,
                           "UPDATE sync_queue SET created_at = ? WHERE entity_type = ? AND "
                           "entity_id = ? AND synced = 0 AND created_at < ?",
                           at, models::name(entity), entity_id, at));
  return {};
}

// A tombstone replaced by a newer one takes the new deleted_at, and the 30 days of
// init_sync_tables then run from that.
util::Result<void> record_tombstone(database::Pool& pool, models::SyncEntity entity,
                                    std::string_view entity_id) {
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  LW_TRY(database::execute(*connection,
                           "INSERT OR REPLACE INTO sync_tombstones (entity_type, entity_id, "
                           "deleted_at) VALUES (?, ?, ?)",
                           models::name(entity), entity_id, now_text(pool)));
  return {};
}

// Marks a pushed row only if it still has the created_at that was read for the push. If it was
// sent as of 10:00 and rewritten at 10:01, the UPDATE matches nothing and the row stays pending,
// without an error. The in-memory counts are left as they are.
util::Result<void> mark_synced(database::Pool& pool, std::span<const PushedRow> rows) {
  if (rows.empty()) return {};
  const std::string now = now_text(pool);
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  return database::with_transaction(
      *connection, [&](database::Connection& c) -> util::Result<void> {
        for (const PushedRow& row : rows) {
          LW_TRY(database::execute(
              c, "UPDATE sync_queue SET synced = 1, synced_at = ? WHERE id = ? AND created_at = ?",
              now, row.id, row.created_at));
        }
        return {};
      });
}

// Includes rows with 10 or more retries, which get_pending_changes no longer returns, so this can
// be above 0 while there is nothing to push.
util::Result<std::int32_t> count_pending_changes(database::Pool& pool) {
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  LW_TRY_ASSIGN(auto count, database::query_int64(
                                *connection, "SELECT COUNT(*) FROM sync_queue WHERE synced = 0"));
  return static_cast<std::int32_t>(count.value_or(0));
}

// Like count_pending_changes, but usable before init_sync_tables: a database without the
// sync_queue table counts as 0 instead of failing on the query.
util::Result<std::int32_t> count_unsynced_changes(database::Pool& pool) {
  {
    LW_TRY_ASSIGN(auto connection, pool.acquire());
    LW_TRY_ASSIGN(
        auto table,
        database::query_text(
            *connection,
            "SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'sync_queue'"));
    if (!table) return 0;
  }
  return count_pending_changes(pool);
}

// Creates the tables on every call, but cleans them once per process, until reset_process_state.
util::Result<void> init_sync_tables(database::Pool& pool) {
  if (auto created = database::create_sync_tables(pool); !created) return created;
  // The exchange tests and claims in one step, so of two concurrent callers one cleans. The flag
  // stays set if a statement below fails.
  if (g_maintenance_done.exchange(true)) return {};

  LW_TRY_ASSIGN(auto connection, pool.acquire());
  // These rows carry a fixed name where an entity's UUID belongs. Rows already synced are left to
  // clear_synced_entries.
  LW_TRY_ASSIGN(auto cleaned,
                database::execute(*connection,
                                  "DELETE FROM sync_queue WHERE synced = 0 AND entity_id IN "
                                  "('progression', 'user_stats', 'user_settings')"));
  if (cleaned > 0)
    util::log_line(
        util::LogLevel::Info, kLogTarget,
        "[Sync] Cleaned " + std::to_string(cleaned) + " stale operations with non-UUID entity_ids");
  // datetime() brings both sides to one text form, without which the stored format and SQLite's
  // own would not compare as times. A deleted_at it can't parse gives NULL, so that tombstone is
  // kept.
  LW_TRY_ASSIGN(
      auto pruned,
      database::execute(
          *connection,
          "DELETE FROM sync_tombstones WHERE datetime(deleted_at) < datetime(?, '-30 days')",
          now_text(pool)));
  if (pruned > 0)
    util::log_line(util::LogLevel::Info, kLogTarget,
                   "[Sync] Pruned " + std::to_string(pruned) + " stale tombstones");
  return {};
}

// Removes rows that are done with; no count of pending changes moves.
util::Result<void> clear_synced_entries(database::Pool& pool) {
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  LW_TRY(database::execute(*connection, "DELETE FROM sync_queue WHERE synced = 1"));
  return {};
}

namespace {

// "?,?,?" for n ids.
std::string placeholders(std::size_t count) {
  std::string marks;
  for (std::size_t i = 0; i < count; ++i) marks += i == 0 ? "?" : ",?";
  return marks;
}

// The head must end in an open "IN (", which is completed here with one mark per id and the
// closing bracket. The ids are bound, not written into the SQL, so their number is bounded by
// SQLite's limit on parameters.
util::Result<void> update_ids(database::Pool& pool, std::string_view head,
                              std::span<const std::string> ids) {
  if (ids.empty()) return {};
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  LW_TRY_ASSIGN(auto statement,
                connection->prepare(std::string(head) + placeholders(ids.size()) + ")"));
  // SQLite numbers parameters from 1, hence i + 1.
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (auto bound = statement.bind(static_cast<int>(i + 1), ids[i]); !bound) return bound;
  }
  LW_TRY(statement.step());
  return {};
}

}  // namespace

// Reads the next batch, oldest first, without changing it: the same rows come back until they are
// marked synced, reach 10 retries or are deleted.
util::Result<PendingChanges> get_pending_changes(database::Pool& pool) {
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  LW_TRY_ASSIGN(
      auto statement,
      connection->prepare("SELECT id, entity_type, entity_id, operation, data, created_at FROM "
                          "sync_queue WHERE synced = 0 AND retry_count < 10 ORDER BY created_at "
                          "ASC LIMIT " +
                          std::to_string(kPushBatchSize)));
  PendingChanges rows;
  while (true) {
    LW_TRY_ASSIGN(auto row, statement.step());
    if (!row) break;
    std::string id = statement.column_text(0).value_or("");
    std::string entity_type = statement.column_text(1).value_or("");
    std::string entity_id = statement.column_text(2).value_or("");
    const auto entity = from_stored<models::SyncEntity>(entity_type);
    const auto operation =
        from_stored<models::SyncOperation>(statement.column_text(3).value_or(""));
    // Rows whose entity or operation has no name here are handed over separately, not dropped, so
    // the caller can decide about them. They still take up places within kPushBatchSize.
    if (!entity || !operation) {
      rows.unknown.push_back({std::move(id), std::move(entity_type), std::move(entity_id)});
      continue;
    }
    rows.known.push_back(PendingChange{
        .id = std::move(id),
        .entity = *entity,
        .entity_id = std::move(entity_id),
        .operation = *operation,
        .data = statement.column_text(4),
        .created_at = statement.column_text(5).value_or(""),
    });
  }
  return rows;
}

util::Result<void> remove_tombstone(database::Pool& pool, models::SyncEntity entity,
                                    std::string_view entity_id) {
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  LW_TRY(database::execute(*connection,
                           "DELETE FROM sync_tombstones WHERE entity_type = ? AND entity_id = ?",
                           models::name(entity), entity_id));
  return {};
}

// Jumps straight to the limit of 10 that the queries here test for. The row keeps synced = 0, and
// queueing the entity again revives it.
util::Result<void> dead_letter(database::Pool& pool, std::span<const std::string> ids) {
  return update_ids(pool, "UPDATE sync_queue SET retry_count = 10 WHERE id IN (", ids);
}

// A row at 9 goes to 10 and drops out of get_pending_changes.
util::Result<void> increment_retry_count(database::Pool& pool, std::span<const std::string> ids) {
  return update_ids(pool, "UPDATE sync_queue SET retry_count = retry_count + 1 WHERE id IN (", ids);
}

util::Result<std::int64_t> count_dead_letters(database::Pool& pool) {
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  LW_TRY_ASSIGN(
      auto count,
      database::query_int64(
          *connection, "SELECT COUNT(*) FROM sync_queue WHERE synced = 0 AND retry_count >= 10"));
  return count.value_or(0);
}

util::Result<void> purge_dead_letters(database::Pool& pool) {
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  LW_TRY(database::execute(*connection,
                           "DELETE FROM sync_queue WHERE synced = 0 AND retry_count >= 10"));
  return {};
}

// Deletes pending rows whatever their retry count and returns how many went. Synced rows,
// tombstones and the in-memory counts stay.
util::Result<std::int64_t> clear_unsynced(database::Pool& pool) {
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  return database::execute(*connection, "DELETE FROM sync_queue WHERE synced = 0");
}

// True also for a change that has used up its retries, since it still has not been pushed.
util::Result<bool> has_unsynced_change(database::Pool& pool, models::SyncEntity entity,
                                       std::string_view entity_id) {
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  LW_TRY_ASSIGN(
      auto found,
      database::query_int64(
          *connection,
          "SELECT 1 FROM sync_queue WHERE entity_type = ? AND entity_id = ? AND synced = 0 LIMIT 1",
          models::name(entity), entity_id));
  return found.has_value();
}

// A tombstone of an unknown entity type is listed with an empty entity, not skipped.
util::Result<std::vector<Tombstone>> list_tombstones(database::Pool& pool) {
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  LW_TRY_ASSIGN(auto statement,
                connection->prepare("SELECT entity_type, entity_id FROM sync_tombstones"));
  std::vector<Tombstone> rows;
  while (true) {
    LW_TRY_ASSIGN(auto row, statement.step());
    if (!row) break;
    rows.push_back(Tombstone{from_stored<models::SyncEntity>(statement.column_text(0).value_or("")),
                             statement.column_text(1).value_or("")});
  }
  return rows;
}

std::optional<std::string_view> local_table(models::SyncEntity entity) {
  return models::sync_entity_info(entity).local_table;
}

// False both for a missing row and for an entity that has no local table.
util::Result<bool> has_local_row(database::Pool& pool, models::SyncEntity entity,
                                 std::string_view id) {
  // The table name comes only from the fixed table of entities, never from the wire.
  const auto table = local_table(entity);
  if (!table) return false;
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  LW_TRY_ASSIGN(auto present,
                database::query_int64(
                    *connection, "SELECT 1 FROM " + std::string(*table) + " WHERE id = ?", id));
  return present.has_value();
}

// Returns the number of rows deleted under this id, 0 when there was none or the entity has no
// table. Detached subtasks are not counted, and nothing is queued for the push.
util::Result<std::int64_t> delete_local_row(database::Pool& pool, models::SyncEntity entity,
                                            std::string_view id) {
  // The table name comes only from the fixed table of entities, never from the wire.
  const auto table = local_table(entity);
  if (!table) return 0;
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  const std::string remove = "DELETE FROM " + std::string(*table) + " WHERE id = ?";
  if (entity != models::SyncEntity::Task) return database::execute(*connection, remove, id);
  // A task's subtasks are kept as tasks of their own, not taken along: the device that deleted
  // the task deletes those it knew one by one, and those it never saw (made there since) stay
  // the user's work on every device.
  // The purge of every pull asks for each tombstoned task; most are long gone.
  LW_TRY_ASSIGN(auto present,
                database::query_int64(*connection, "SELECT 1 FROM tasks WHERE id = ?", id));
  if (!present.has_value()) return 0;
  // Subtasks are detached before the delete, so none refers to the task when it goes, and one
  // transaction keeps the two together. With a highest position of 7 among all tasks, subtasks at
  // 0 and 2 move to 8 and 10; a negative position counts as 0.
  return database::with_transaction(
      *connection, [&](database::Connection& c) -> util::Result<std::int64_t> {
        // After every task, in their order; kept within what a row reads back.
        LW_TRY(database::execute(
            c,
            "UPDATE tasks SET parent_id = NULL, position = MIN(2147483647, (SELECT "
            "COALESCE(MAX(position), -1) + 1 FROM tasks) + MAX(position, 0)) WHERE parent_id = ?",
            id));
        return database::execute(c, remove, id);
      });
}

// The last value stored, not a fresh query; marking or deleting rows does not lower it until
// someone sets it again.
std::int32_t pending_count() {
  std::lock_guard lock(g_count_mutex);
  return g_pending_count;
}

void set_pending_count(std::int32_t count) {
  std::lock_guard lock(g_count_mutex);
  g_pending_count = count;
}

std::int32_t unreported_pending_count() {
  std::lock_guard lock(g_count_mutex);
  return g_unreported_pending_count;
}

// Count and newest created_at of the rows get_pending_changes would consider, before its batch
// limit. The time is needed beside the count: rewriting one of two pending rows leaves the count
// at 2 but can raise the time. With no such rows the count is 0 and the time is empty, as MAX over
// nothing is NULL.
util::Result<PushableStamp> pushable_stamp(database::Pool& pool) {
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  LW_TRY_ASSIGN(
      auto statement,
      connection->prepare("SELECT COUNT(*), MAX(created_at) FROM sync_queue WHERE synced = 0 AND "
                          "retry_count < 10"));
  LW_TRY_ASSIGN(auto row, statement.step());
  if (!row) return PushableStamp{};
  return PushableStamp{statement.column_int64(0), statement.column_text(1)};
}

bool maintenance_done() { return g_maintenance_done.load(); }

// Returns the in-memory state to that of a new process, so the next init_sync_tables cleans again.
// The database is not touched.
void reset_process_state() {
  {
    std::lock_guard lock(g_count_mutex);
    g_pending_count = 0;
    g_unreported_pending_count = 0;
  }
  g_maintenance_done.store(false);
}

}  // namespace lumenwick::sync_queue
