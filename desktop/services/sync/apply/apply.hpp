#pragma once

// The rules that apply a pulled, opened record to the local tables, one per entity type. Each
// writes with its own statements (no transaction spans a rule), never queues a change or records
// a tombstone, except superseding, which queues the older session's ending for the other
// devices. A rule that stands back for local work succeeds.

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/database/pool.hpp"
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
[[nodiscard]] util::Result<void> apply_task_from_json(const ApplyContext& context,
                                                      database::Pool& pool,
                                                      const nlohmann::json& record);
[[nodiscard]] util::Result<void> apply_session_from_json(const ApplyContext& context,
                                                         database::Pool& pool,
                                                         const nlohmann::json& record);
// Ends every other open session that started before `started_at`, with no credit, and queues
// each ending as an "update". A superseded session this device holds leaves memory too.
[[nodiscard]] util::Result<void> supersede_sessions_started_before(const ApplyContext& context,
                                                                   database::Pool& pool,
                                                                   std::string_view session_id,
                                                                   std::string_view started_at);

// Recurrence, medication and the journal.
[[nodiscard]] util::Result<void> apply_recurrence_rule_from_json(const ApplyContext& context,
                                                                 database::Pool& pool,
                                                                 const nlohmann::json& record);
[[nodiscard]] util::Result<void> apply_task_occurrence_from_json(database::Pool& pool,
                                                                 const nlohmann::json& record);
[[nodiscard]] util::Result<void> apply_medication_profile_from_json(database::Pool& pool,
                                                                    const nlohmann::json& record);
[[nodiscard]] util::Result<void> apply_dose_log_from_json(database::Pool& pool,
                                                          const nlohmann::json& record);
[[nodiscard]] util::Result<void> apply_sleep_log_from_json(database::Pool& pool,
                                                           const nlohmann::json& record);
[[nodiscard]] util::Result<void> apply_mood_entry_from_json(database::Pool& pool,
                                                            const nlohmann::json& record);
[[nodiscard]] util::Result<void> apply_symptom_entry_from_json(database::Pool& pool,
                                                               const nlohmann::json& record);
[[nodiscard]] util::Result<void> apply_thought_trap_entry_from_json(database::Pool& pool,
                                                                    const nlohmann::json& record);

// The singletons.
// Whether any unsynced change of the type waits, whatever its id; a failing query says false.
bool has_pending_changes_for(database::Pool& pool, models::SyncEntity entity);
[[nodiscard]] util::Result<void> apply_stats_from_json(database::Pool& pool,
                                                       const nlohmann::json& record);
[[nodiscard]] util::Result<void> apply_settings_from_json(database::Pool& pool,
                                                          const nlohmann::json& record);
[[nodiscard]] util::Result<void> apply_progression_from_json(database::Pool& pool,
                                                             const nlohmann::json& record);

// All thirteen rules, bound to the context.
ApplyRegistry make_apply_registry(ApplyContext context);

}  // namespace lumenwick::desktop::services::sync
