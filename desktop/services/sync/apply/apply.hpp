#pragma once

// The rules that apply a pulled, opened record to the local tables, one per entity type. Each
// writes with its own statements (no transaction spans a rule). A rule queues a change only for
// what it decides that the other devices must learn of: the ending of a superseded session, a
// subtask kept as a task of its own when its parent is gone, and the check-ins (with their
// symptoms) that the thinning of a day drops, which are also tombstoned. A rule that stands back
// for local work succeeds.

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "core/database/kept_members.hpp"
#include "core/database/pool.hpp"
#include "core/database/pulled.hpp"
#include "core/database/pulled_fields.hpp"
#include "core/database/rows.hpp"
#include "core/util/clock.hpp"
#include "core/util/result.hpp"
#include "desktop/common/state.hpp"
#include "desktop/services/sync/apply/registry.hpp"

namespace lumenwick::desktop::services::sync {

// What the rules reach outside the record, built once by whoever runs the sync.
struct ApplyContext {
  util::Clock& clock;
  // This device's id.
  std::function<util::Result<std::string>(database::Pool&)> device_id;
  // Whether a takeover of this session by this device is still fresh.
  std::function<bool(std::string_view session_id)> is_takeover_for_session;
  // The session running on this device; null when there is none to keep in step.
  ActiveSession* active = nullptr;
};

// The process's own: the pool's clock, the stored device id, the process-wide takeover guard.
ApplyContext default_apply_context(database::Pool& pool, ActiveSession* active);

// Tasks and focus sessions.
util::Result<void> apply_task_from_json(const ApplyContext& context, database::Pool& pool,
                                        const nlohmann::json& record);
util::Result<void> apply_session_from_json(const ApplyContext& context, database::Pool& pool,
                                           const nlohmann::json& record);
// Ends every other open session that started before `started_at`, with no credit, and queues
// each ending as an "update". A superseded session this device holds leaves memory too.
util::Result<void> supersede_sessions_started_before(const ApplyContext& context,
                                                     database::Pool& pool,
                                                     std::string_view session_id,
                                                     std::string_view started_at);

// Recurrence rules and their occurrences.
util::Result<void> apply_recurrence_rule_from_json(const ApplyContext& context,
                                                   database::Pool& pool,
                                                   const nlohmann::json& record);
util::Result<void> apply_task_occurrence_from_json(database::Pool& pool,
                                                   const nlohmann::json& record);

// What a plain record's rule does around upsert_pulled: `before_upsert` may amend the incoming
// row or fail the record; `after_upsert` follows once the row is stored.
template <typename Row>
struct RecordHooks {
  util::Result<void> (*before_upsert)(database::Pool&, Row&) = nullptr;
  util::Result<void> (*after_upsert)(database::Pool&, const Row&) = nullptr;
  // True when the record is settled without its row landing.
  util::Result<bool> (*settled_instead)(database::Pool&, const Row&) = nullptr;
};

// The steps of a plain record's rule before its row is read: `missing` as the error without an
// id; standing back (logged) for a pending local edit of it, even against a deletion; a deletion
// deletes the local row. True when they settled the record.
util::Result<bool> settle_plain_record(database::Pool& pool, const nlohmann::json& record,
                                       models::SyncEntity entity, std::string_view missing);

// The rule of a plain synced record, whose row lands whole over the local one unless a local
// change of it still waits to be pushed: settle_plain_record, then the row read by its field
// list and stored by upsert_pulled between the hooks.
template <database::UpsertedRow Row>
ApplyFn apply_record(models::SyncEntity entity, std::string_view missing,
                     RecordHooks<Row> hooks = {}) {
  return [entity, missing = std::string(missing), hooks](
             database::Pool& pool, const nlohmann::json& record) -> util::Result<void> {
    LW_TRY_ASSIGN(auto settled, settle_plain_record(pool, record, entity, missing));
    if (settled) return {};
    LW_TRY_ASSIGN(auto incoming, database::pulled::read_pulled<Row>(record));
    if (hooks.before_upsert) {
      if (auto ready = hooks.before_upsert(pool, incoming); !ready) return ready;
    }
    if (hooks.settled_instead) {
      LW_TRY_ASSIGN(auto instead, hooks.settled_instead(pool, incoming));
      if (instead) return {};
    }
    if (auto stored = database::upsert_pulled(pool, incoming); !stored) return stored;
    // Lost, they are missing only from this device's next copy of the record.
    (void)database::keep_members(pool, entity, incoming.id, database::unknown_members<Row>(record));
    if (hooks.after_upsert) return hooks.after_upsert(pool, incoming);
    return {};
  };
}

// The plain records' hooks.
// A dose log waits for its profile: without it the record fails with the database's own text
// and code for a missing parent, so the pull retries it after the profiles.
util::Result<void> require_dose_log_profile(database::Pool& pool, database::DoseLogRow& log);
// One sleep log a date: the date's other logs go.
util::Result<void> clear_sleep_log_date(database::Pool& pool, database::SleepLogRow& log);
// A check-in leaves the newest of its type on its local day; quick entries all stay. What it
// drops, symptoms included, is deleted as a local deletion is, tombstone and queue.
util::Result<void> thin_mood_check_ins(database::Pool& pool, const database::MoodEntryRow& entry);
// A symptom of a check-in deleted here (thinned, or deleted by another device) is deleted as a
// local deletion is: it never lands, and the server and the others drop it too.
util::Result<bool> drop_orphaned_symptom(database::Pool& pool,
                                         const database::SymptomEntryRow& entry);
// Older names of symptom types become the current ones.
util::Result<void> rename_symptom_type(database::Pool& pool, database::SymptomEntryRow& entry);

// The singletons.
// Whether any unsynced change of the type waits, whatever its id; a failing query says false.
bool has_pending_changes_for(database::Pool& pool, models::SyncEntity entity);
util::Result<void> apply_stats_from_json(database::Pool& pool, const nlohmann::json& record);
util::Result<void> apply_settings_from_json(database::Pool& pool, const nlohmann::json& record);
util::Result<void> apply_progression_from_json(database::Pool& pool, const nlohmann::json& record);

// Every entity type's rule, bound to the context.
ApplyRegistry make_apply_registry(ApplyContext context);

}  // namespace lumenwick::desktop::services::sync
