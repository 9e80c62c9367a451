/*
 * Builds a table from entity types to the functions that write their pulled records, and looks
 * rules up in it. make_apply_registry binds the task, session and recurrence rules to one shared
 * context and adds the others without it. default_apply_context fills such a context from a pool
 * and the session this device runs.
 */
#include "desktop/services/sync/apply/registry.hpp"

#include <utility>

#include "core/device.hpp"
#include "desktop/services/sync/apply/apply.hpp"
#include "desktop/services/takeover_guard.hpp"

namespace lumenwick::desktop::services::sync {

void ApplyRegistry::add(models::SyncEntity entity, ApplyFn apply) {
  m_rules.insert_or_assign(entity, std::move(apply));
}

// The pointer leads into the map, so it must not outlive the registry. Adding other types leaves
// it valid; adding the same type again changes the rule it points to.
const ApplyFn* ApplyRegistry::find(models::SyncEntity entity) const {
  const auto found = m_rules.find(entity);
  return found == m_rules.end() ? nullptr : &found->second;
}

// Active may be null: the session rules then have no timer to stop. Otherwise it is held as a
// plain pointer and must outlive every rule built from this context.
ApplyContext default_apply_context(database::Pool& pool, ActiveSession* active) {
  return ApplyContext{
      .clock = pool.clock(),
      .device_id = [](database::Pool& p) { return device::get_or_create_device_id(p); },
      .is_takeover_for_session = [](std::string_view id) { return is_takeover_for_session(id); },
      .active = active,
  };
}

ApplyRegistry make_apply_registry(ApplyContext context) {
  using models::SyncEntity;
  // Copies of the bound rules share this one context, which lives until the last of them is gone.
  auto shared = std::make_shared<const ApplyContext>(std::move(context));
  ApplyRegistry registry;
  // Turns a three-argument rule into a two-argument ApplyFn. The inner lambda captures by value
  // because it outlives this call; a reference to shared would dangle once the registry is
  // returned.
  const auto bound = [&](auto rule) {
    return [shared, rule](database::Pool& pool, const nlohmann::json& record) {
      return rule(*shared, pool, record);
    };
  };
  registry.add(SyncEntity::Task, bound(apply_task_from_json));
  registry.add(SyncEntity::FocusSession, bound(apply_session_from_json));
  registry.add(SyncEntity::RecurrenceRule, bound(apply_recurrence_rule_from_json));
  // Takes no context, so it already fits ApplyFn and needs no binding.
  registry.add(SyncEntity::TaskOccurrence, apply_task_occurrence_from_json);
  using database::DoseLogRow, database::MedicationProfileRow, database::MoodEntryRow,
      database::SleepLogRow, database::SymptomEntryRow, database::ThoughtTrapEntryRow;
  registry.add(SyncEntity::MedicationProfile,
               apply_record<MedicationProfileRow>(SyncEntity::MedicationProfile,
                                                  "Missing medication profile id"));
  registry.add(SyncEntity::DoseLog,
               apply_record<DoseLogRow>(SyncEntity::DoseLog, "Missing dose log id",
                                        {.before_upsert = require_dose_log_profile}));
  registry.add(SyncEntity::SleepLog,
               apply_record<SleepLogRow>(SyncEntity::SleepLog, "Missing sleep log id",
                                         {.before_upsert = clear_sleep_log_date}));
  registry.add(SyncEntity::MoodEntry,
               apply_record<MoodEntryRow>(SyncEntity::MoodEntry, "Missing mood entry id",
                                          {.after_upsert = thin_mood_check_ins}));
  registry.add(SyncEntity::SymptomEntry,
               apply_record<SymptomEntryRow>(SyncEntity::SymptomEntry, "Missing symptom entry id",
                                             {.before_upsert = rename_symptom_type,
                                              .settled_instead = drop_orphaned_symptom}));
  registry.add(SyncEntity::ThoughtTrapEntry,
               apply_record<ThoughtTrapEntryRow>(SyncEntity::ThoughtTrapEntry,
                                                 "Missing thought trap entry id"));
  registry.add(SyncEntity::UserStats, apply_stats_from_json);
  registry.add(SyncEntity::UserSettings, apply_settings_from_json);
  registry.add(SyncEntity::Progression, apply_progression_from_json);
  return registry;
}

}  // namespace lumenwick::desktop::services::sync
