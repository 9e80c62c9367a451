/*
 * Carries out local writes of tasks, recurrence rules, the progression record, focus sessions and
 * mood entries, and puts the matching change in the sync queue within the same call. Edits go out
 * as JSON payloads through queue_update, built from the caller's record or from the row read back
 * after the write; removals go out as a delete without payload plus a tombstone. Where a queueing
 * result is cast to void, the caller still sees success. save_merged_progression and
 * resend_session pass that failure on, and the former alone wraps its steps in a transaction.
 */
#include "core/database/synced_writes.hpp"

#include <limits>
#include <utility>

#include "core/database/key_value.hpp"
#include "core/database/orphans.hpp"
#include "core/database/payloads.hpp"
#include "core/database/pool_transaction.hpp"
#include "core/database/pulled.hpp"
#include "core/database/recurrence.hpp"
#include "core/database/sessions.hpp"
#include "core/database/sync_queue.hpp"
#include "core/database/tasks.hpp"
#include "core/util/json_write.hpp"
#include "core/util/time_text.hpp"

namespace lumenwick::database::synced {

namespace {

using models::SyncEntity;
using models::SyncOperation;

// A local deletion's "delete", then its tombstone; failures are dropped.
void record_deletion(Pool& pool, SyncEntity entity, std::string_view id) {
  (void)sync_queue::queue_sync_operation(pool, entity, id, SyncOperation::Delete, std::nullopt);
  (void)sync_queue::record_tombstone(pool, entity, id);
}

util::Result<void> queue_update(Pool& pool, SyncEntity entity, std::string_view id,
                                const nlohmann::json& payload) {
  return sync_queue::queue_sync_operation(pool, entity, id, SyncOperation::Update,
                                          util::write_json(payload));
}

// A stored session's copy as it stands, stamped `now`.
void queue_stored_session(Pool& pool, std::string_view id, util::Instant now) {
  // Two checks in one: the read itself may fail, or it may succeed and find no row. Either way
  // nothing is queued and the caller is not told.
  auto row = get_focus_session_row(pool, id);
  if (!row || !*row) return;
  (void)queue_update(pool, SyncEntity::FocusSession, id, stored_session_sync_json(**row, now));
}

}  // namespace

util::Result<void> delete_task(Pool& pool, const util::Uuid& id) {
  // The ids have to be gathered before the delete: the cascades remove the very rows these queries
  // look up. A task with 2 subtasks and one rule of 3 occurrences gives 2 + 1 + 3 ids, so 7
  // deletions are recorded with the task's own.
  LW_TRY_ASSIGN(const TaskDeletionIds collected, collect_task_deletion_ids(pool, id));
  // Returning here on failure keeps a task that is still stored from being announced as deleted.
  LW_TRY(delete_task_row(pool, id));
  for (const std::string& subtask : collected.subtasks)
    record_deletion(pool, SyncEntity::Task, subtask);
  for (const std::string& rule : collected.rules)
    record_deletion(pool, SyncEntity::RecurrenceRule, rule);
  for (const std::string& occurrence : collected.occurrences)
    record_deletion(pool, SyncEntity::TaskOccurrence, occurrence);
  record_deletion(pool, SyncEntity::Task, util::to_string(id));
  return {};
}

util::Result<void> reorder_subtasks(Pool& pool, const util::Uuid& parent_id,
                                    std::span<const util::Uuid> ordered,
                                    const ReorderSteps& steps) {
  for (std::size_t k = 0; k < ordered.size(); ++k) {
    // The position is k + 1, so the last index accepted is 2147483646, which gives 2147483647; one
    // more would not fit in int32.
    if (k >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
      return std::unexpected(util::Error{"Subtask position out of range"});
    }
    const auto position = static_cast<std::int32_t>(k + 1);
    // The update matches on id and parent together, so an id that belongs elsewhere changes 0 rows
    // and is no error. Its position is still used up: for A, X, B with X foreign, A gets 1 and B
    // gets 3.
    LW_TRY_ASSIGN(const std::int64_t changed,
                  set_subtask_position(pool, ordered[k], parent_id, position));
    if (steps.placed) steps.placed(k, position, changed);
  }
  // Read back rather than built from the list, so subtasks the caller left out are queued too,
  // with the position they already had.
  LW_TRY_ASSIGN(const std::vector<models::Task> after, get_subtasks(pool, parent_id));
  for (const models::Task& subtask : after) {
    if (steps.read_back) steps.read_back(subtask);
    // A failure to queue loses only the other devices' copy of the new order.
    (void)queue_update(pool, SyncEntity::Task, util::to_string(subtask.id),
                       sync_json(subtask, pool.clock()));
  }
  return {};
}

void resend_task(Pool& pool, std::string_view id, const util::Clock& clock) {
  const auto uuid = util::parse_uuid(id);
  if (!uuid) return;
  // get_task fails on a row it cannot decode instead of skipping it, so an unreadable task and an
  // absent one both end at the check below.
  auto stored = get_task(pool, *uuid);
  if (!stored || !*stored) return;
  // Lost, the others still get it from the next device that pulls the subtask.
  (void)queue_update(pool, SyncEntity::Task, id, sync_json(**stored, clock));
}

util::Result<void> create_recurrence_rule(Pool& pool, const models::RecurrenceRule& rule) {
  // The qualifier is needed: unqualified, the name would find this function itself and recurse.
  LW_TRY(database::create_recurrence_rule(pool, rule));
  (void)sync_queue::queue_sync_operation(pool, SyncEntity::RecurrenceRule, util::to_string(rule.id),
                                         SyncOperation::Create,
                                         util::write_json(sync_json(rule, pool.clock())));
  return {};
}

util::Result<void> delete_recurrence_rule(Pool& pool, const util::Uuid& id) {
  LW_TRY(database::delete_recurrence_rule(pool, id));
  // The rule is read again because it is deactivated, not removed, and goes out as an update with
  // its full contents and no tombstone.
  LW_TRY_ASSIGN(auto rule, get_recurrence_rule(pool, id, pool.clock()));
  if (!rule) return {};
  models::RecurrenceRule deactivated = std::move(*rule);
  deactivated.is_active = false;
  (void)queue_update(pool, SyncEntity::RecurrenceRule, util::to_string(deactivated.id),
                     sync_json(deactivated, pool.clock()));
  return {};
}

util::Result<void> save_progression(Pool& pool, std::string_view data, QueueCopy queue) {
  // The text is stored and later queued exactly as given, without passing through write_json. The
  // nil UUID serves as entity id because there is a single such record.
  LW_TRY(set_key_value(pool, kProgressionKey, data));
  if (queue == QueueCopy::Yes) {
    (void)sync_queue::queue_sync_operation(pool, SyncEntity::Progression, util::kNilUuid,
                                           SyncOperation::Update, data);
  }
  return {};
}

util::Result<void> save_merged_progression(Pool& pool, std::string_view data,
                                           std::optional<util::Instant> not_before) {
  return with_pool_transaction(pool, [&]() -> util::Result<void> {
    LW_TRY(set_key_value(pool, kProgressionKey, data));
    // Unlike in save_progression, a queueing failure is returned, so the transaction does not keep
    // the stored text without its change.
    LW_TRY(sync_queue::queue_sync_operation(pool, SyncEntity::Progression, util::kNilUuid,
                                            SyncOperation::Update, data));
    // Dating comes last since it acts on the unsynced row that the queueing above has just
    // written.
    if (!not_before) return {};
    return sync_queue::date_pending_change_after(pool, SyncEntity::Progression, util::kNilUuid,
                                                 *not_before);
  });
}

util::Result<void> claim_focus_session(Pool& pool, const SessionClaim& claim,
                                       const models::FocusSession& session) {
  LW_TRY(database::claim_focus_session(pool, claim));
  nlohmann::json copy = sync_json(session, pool.clock());
  // Must come before the queueing, which serialises the copy as it is at that moment.
  add_session_claim(pool, claim.id, copy);
  // A change that cannot be queued is left to the next full sync.
  (void)queue_update(pool, SyncEntity::FocusSession, claim.id, copy);
  return {};
}

std::vector<std::string> end_sessions_for_remote(Pool& pool, std::string_view device_id) {
  // Listed before the end is written, as ended sessions would no longer be found by a search for
  // open ones.
  auto ids = get_open_session_ids(pool, device_id);
  if (!ids || ids->empty()) return {};
  // Rows it misses stay open for the next call; each id is still queued as it stands.
  (void)end_open_sessions(pool, device_id, pool.clock().now());
  for (const std::string& id : *ids) queue_stored_session(pool, id, pool.clock().now());
  return std::move(*ids);
}

[[nodiscard]] SupersededSessions end_sessions_started_before(
    Pool& pool, std::string_view session_id, std::string_view started_at, const util::Clock& clock,
    const std::function<void(const std::string& id)>& before_end) {
  // The outcome starts as success, so an empty list of sessions returns no ids and no error.
  SupersededSessions out;
  auto ids = open_sessions_started_before(pool, session_id, started_at);
  if (!ids) {
    out.outcome = std::unexpected(ids.error());
    return out;
  }
  for (const std::string& id : *ids) {
    if (before_end) before_end(id);
    const std::string now = util::format_instant(clock.now(), util::Suffix::PlusZero);
    if (auto done = end_superseded_session(pool, id, now); !done) {
      out.outcome = std::unexpected(done.error());
      break;
    }
    // Counted before the row is read back. With three ids, a failed end of the second returns only
    // the first, while a failed read of the second returns both; the third is untouched in either
    // case.
    out.ended.push_back(id);
    auto row = get_focus_session_row(pool, id);
    if (!row) {
      out.outcome = std::unexpected(row.error());
      break;
    }
    // A row gone since its end is no failure: the id stays in the list and the loop goes on.
    if (!*row) continue;
    // The row is ended either way; a lost queue row only delays the others' copy.
    (void)queue_update(pool, SyncEntity::FocusSession, id,
                       stored_session_sync_json(**row, clock.now()));
  }
  return out;
}

util::Result<void> resend_session(Pool& pool, const FocusSessionRow& row, util::Instant now) {
  nlohmann::json payload = stored_session_sync_json(row, now);
  add_session_claim(pool, row.id, payload);
  return queue_update(pool, SyncEntity::FocusSession, row.id, payload);
}

void send_deletion(Pool& pool, SyncEntity entity, std::string_view id) {
  // Lost, the others keep the row until a later pull drops it on them the same way.
  (void)sync_queue::record_tombstone(pool, entity, id);
  (void)sync_queue::queue_sync_operation(pool, entity, id, SyncOperation::Delete, std::nullopt);
}

util::Result<void> delete_mood_entry(Pool& pool, std::string_view id) {
  // Read first, while the symptoms are still stored; if they cannot be listed, nothing has been
  // sent or deleted yet.
  LW_TRY_ASSIGN(const std::vector<std::string> symptoms, symptom_ids_of_entry(pool, id));
  for (const std::string& symptom : symptoms)
    send_deletion(pool, SyncEntity::SymptomEntry, symptom);
  send_deletion(pool, SyncEntity::MoodEntry, id);
  // Its symptoms go with it.
  LW_TRY(sync_queue::delete_local_row(pool, SyncEntity::MoodEntry, id));
  return {};
}

}  // namespace lumenwick::database::synced
