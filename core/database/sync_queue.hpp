#pragma once

// The pending-change queue and the tombstones of local deletions. Every local write of a
// synchronised entity queues a change here; the sync run pushes, marks and clears them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/database/pool.hpp"
#include "core/models/enums.hpp"
#include "core/util/clock.hpp"
#include "core/util/result.hpp"

namespace lumenwick::sync_queue {

inline constexpr std::string_view kLogTarget = "lumenwick_core::sync_queue";

// Which pending count a queueing refreshes: the one the sync status reports (the services'
// copy) or the core's copy that nobody reports (used by session adjustment).
enum class QueueCounter { reported, unreported };

// Records a change of one entity. An unsynced row of the entity is rewritten in place (its id,
// synced, synced_at and error_message kept; an update after a create stays a create; retry
// count back to 0), else a new row is added. Then recounts the unsynced rows into the chosen
// counter; a failed recount leaves the row written and the counter as it was.
util::Result<void> queue_sync_operation(database::Pool& pool, models::SyncEntity entity,
                                        std::string_view entity_id, models::SyncOperation operation,
                                        std::optional<std::string_view> data,
                                        QueueCounter counter = QueueCounter::reported);

// Dates the entity's unsynced change no earlier than `not_before`. A record merged from a pulled
// one must outrank it on a server that keeps the later change, also when the device that sent
// it has a clock ahead of this one's.
util::Result<void> date_pending_change_after(database::Pool& pool, models::SyncEntity entity,
                                             std::string_view entity_id, util::Instant not_before);

// Marks a local deletion; a second deletion of the entity refreshes its time.
util::Result<void> record_tombstone(database::Pool& pool, models::SyncEntity entity,
                                    std::string_view entity_id);

// One pushed row: its id and the created_at it was pushed with.
struct PushedRow {
  std::string id;
  std::string created_at;
};

// Marks the rows synced in one transaction, matching id and created_at, so a row rewritten
// while its push was under way stays unsynced. An empty list touches nothing.
util::Result<void> mark_synced(database::Pool& pool, std::span<const PushedRow> rows);

// The unsynced rows, dead letters included: the figure the pending counts hold. The queue's
// table must exist.
util::Result<std::int32_t> count_pending_changes(database::Pool& pool);

// The unsynced rows, 0 before the first sync run has made the queue (nothing could be queued).
util::Result<std::int32_t> count_unsynced_changes(database::Pool& pool);

// Creates the tables when missing and, once per process, drops unsynced rows that name a
// singleton by its type name and tombstones older than 30 days. The clean-up is not tried
// again in this process even when it fails.
util::Result<void> init_sync_tables(database::Pool& pool);

util::Result<void> clear_synced_entries(database::Pool& pool);

// One unsynced row as the push reads it.
struct PendingChange {
  std::string id;
  models::SyncEntity entity = models::SyncEntity::Task;
  std::string entity_id;
  models::SyncOperation operation = models::SyncOperation::Create;
  std::optional<std::string> data;
  std::string created_at;
};

// An unsynced row whose type or operation this version does not know; its type as stored.
struct UnknownChange {
  std::string id;
  std::string entity_type;
  std::string entity_id;
};

// The unsynced rows, each list in the queue's order.
struct PendingChanges {
  std::vector<PendingChange> known;
  std::vector<UnknownChange> unknown;

  std::size_t size() const { return known.size() + unknown.size(); }
  bool empty() const { return size() == 0; }
};

// The rows one push sends at most, as the server expects them.
inline constexpr std::size_t kPushBatchSize = 100;

// At most kPushBatchSize unsynced rows below 10 refused pushes, oldest created_at first.
util::Result<PendingChanges> get_pending_changes(database::Pool& pool);

// Drops the tombstone of an entity whose local deletion lost to the server's edit.
util::Result<void> remove_tombstone(database::Pool& pool, models::SyncEntity entity,
                                    std::string_view entity_id);

// Row ids go in as bound values, one "?" each. An empty list touches nothing.
// Makes the rows dead letters at once (retry count 10).
util::Result<void> dead_letter(database::Pool& pool, std::span<const std::string> ids);
// One more refused push for each row.
util::Result<void> increment_retry_count(database::Pool& pool, std::span<const std::string> ids);

// Unsynced rows with 10 or more refused pushes: how many, and their removal.
util::Result<std::int64_t> count_dead_letters(database::Pool& pool);
util::Result<void> purge_dead_letters(database::Pool& pool);

// Deletes every unsynced row; the number deleted.
util::Result<std::int64_t> clear_unsynced(database::Pool& pool);

// Whether the entity has an unsynced row.
util::Result<bool> has_unsynced_change(database::Pool& pool, models::SyncEntity entity,
                                       std::string_view entity_id);

struct Tombstone {
  std::optional<models::SyncEntity> entity;  // none for a type this version does not know
  std::string entity_id;
};

// Every tombstone, in the table's order.
util::Result<std::vector<Tombstone>> list_tombstones(database::Pool& pool);

// The local table of an entity type, for deleting a row by id; none for the singletons.
std::optional<std::string_view> local_table(models::SyncEntity entity);

// "DELETE FROM {table} WHERE id = ?" on the entity's table; the rows deleted (0 for the
// singletons, which have no table of their own).
util::Result<std::int64_t> delete_local_row(database::Pool& pool, models::SyncEntity entity,
                                            std::string_view id);

// Whether the entity's table holds a row of the id; false for the singletons.
util::Result<bool> has_local_row(database::Pool& pool, models::SyncEntity entity,
                                 std::string_view id);

// What the push would take now, in brief: a change queued or rewritten since an earlier look
// changes it (a rewrite moves its row to the latest time).
struct PushableStamp {
  std::int64_t rows = 0;
  std::optional<std::string> latest;  // the newest created_at

  friend bool operator==(const PushableStamp&, const PushableStamp&) = default;
};
util::Result<PushableStamp> pushable_stamp(database::Pool& pool);

// Process-wide state. The reported count reads 0 until the first queueing or sync run.
std::int32_t pending_count();
void set_pending_count(std::int32_t count);
std::int32_t unreported_pending_count();
bool maintenance_done();
// Back to the state at process start.
void reset_process_state();

}  // namespace lumenwick::sync_queue
