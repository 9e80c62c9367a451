// Pulled recurrence rules and occurrences, and what the plain records share: the incoming copy
// overwrites the local row unless a local change of it still waits to be pushed.

#include <string>
#include <utility>

#include "core/database/kept_members.hpp"
#include "core/database/pulled.hpp"
#include "core/database/pulled_fields.hpp"
#include "core/database/recurrence.hpp"
#include "core/database/sync_queue.hpp"
#include "core/database/synced_writes.hpp"
#include "core/models/enums.hpp"
#include "core/util/line_sink.hpp"
#include "core/util/uuid.hpp"
#include "desktop/services/sync/apply/apply.hpp"
#include "desktop/services/sync/deps.hpp"
#include "desktop/services/sync/pull.hpp"

namespace lumenwick::desktop::services::sync {
namespace {

using models::SyncEntity;
using nlohmann::json;
using util::Error;
namespace pulled = database::pulled;

constexpr std::int64_t kGenerationDaysAhead = 90;

// The id, and whether the rule stands back for a pending local edit.
struct Start {
  std::optional<std::string> id;
  bool skip = false;
};

util::Result<Start> begin(database::Pool& pool, const json& record, models::SyncEntity entity,
                          std::string_view missing) {
  auto id = pulled::text(record, "id");
  if (!id) return std::unexpected(Error{std::string(missing)});
  if (has_pending_local_op(pool, entity, *id)) {
    util::log_line(util::LogLevel::Info, kLogTarget,
                   "[Sync] Skipping " + std::string(models::name(entity)) + " " + *id +
                       " pull; local edit pending");
    return Start{std::move(id), true};
  }
  return Start{std::move(id), false};
}

bool is_deletion(const json& record) {
  return pulled::text(record, "deletedAt", "deleted_at").has_value();
}

util::Result<void> delete_row(database::Pool& pool, SyncEntity entity, const std::string& id) {
  LW_TRY(sync_queue::delete_local_row(pool, entity, id));
  return {};
}

}  // namespace

util::Result<void> apply_recurrence_rule_from_json(const ApplyContext& context,
                                                   database::Pool& pool, const json& record) {
  auto id = pulled::text(record, "id");
  if (!id) return std::unexpected(Error{"Missing rule id"});
  LW_TRY_ASSIGN(auto incoming, pulled::read_pulled<database::RecurrenceRuleRow>(record));
  const database::RecurrenceRuleRow& rule = incoming;
  if (auto stored = database::upsert_pulled(pool, rule); !stored) return stored;
  // Lost, they are missing only from this device's next copy of the rule.
  (void)database::keep_members(pool, SyncEntity::RecurrenceRule, rule.id,
                               database::unknown_members<database::RecurrenceRuleRow>(record));
  if (rule.is_active != 0) {
    if (auto uuid = util::parse_uuid(rule.id)) {
      // Every device derives the same occurrences; a rule that cannot be expanded now keeps
      // its row, and the next start-up or edit tries again.
      (void)database::generate_occurrences(pool, *uuid, kGenerationDaysAhead, context.clock);
    }
  } else {
    // Completed, skipped and missed occurrences stay; a failure leaves pending ones that the
    // interface still shows as the inactive rule's.
    (void)database::delete_pending_occurrences(pool, rule.id);
  }
  return {};
}

util::Result<void> apply_task_occurrence_from_json(database::Pool& pool, const json& record) {
  LW_TRY_ASSIGN(auto start,
                begin(pool, record, models::SyncEntity::TaskOccurrence, "Missing occurrence id"));
  if (start.skip) return {};
  // A copy without a status changes nothing here.
  if (!pulled::text(record, "status")) return {};
  LW_TRY_ASSIGN(auto incoming, pulled::read_pulled<database::PulledOccurrence>(record));
  const database::PulledOccurrence& occurrence = incoming;
  if (auto updated = database::update_pulled_occurrence(pool, occurrence); !updated) {
    return updated;
  }
  if (occurrence.recurrence_id && occurrence.scheduled_date) {
    // A rule this device does not have yet: its own generation brings the row later.
    (void)database::insert_pulled_occurrence(pool, occurrence);
  }
  // Lost, they are missing only from this device's next copy of the occurrence.
  (void)database::keep_members(pool, SyncEntity::TaskOccurrence, occurrence.id,
                               database::unknown_members<database::PulledOccurrence>(record));
  return {};
}

util::Result<bool> settle_plain_record(database::Pool& pool, const json& record, SyncEntity entity,
                                       std::string_view missing) {
  LW_TRY_ASSIGN(auto start, begin(pool, record, entity, missing));
  if (start.skip) return true;
  if (!is_deletion(record)) return false;
  LW_TRY(delete_row(pool, entity, *start.id));
  return true;
}

util::Result<void> require_dose_log_profile(database::Pool& pool, database::DoseLogRow& log) {
  auto parent = database::medication_profile_exists(pool, log.medication_id);
  if (!parent || !*parent) {
    // The database's own text and code for it, so the pull retries it after the profiles.
    return std::unexpected(Error{"FOREIGN KEY constraint failed: dose_log " + log.id +
                                     " parent medication_profile " + log.medication_id +
                                     " not yet synced",
                                 util::ErrorKind::Database, SQLITE_CONSTRAINT_FOREIGNKEY});
  }
  return {};
}

util::Result<void> clear_sleep_log_date(database::Pool& pool, database::SleepLogRow& log) {
  return database::delete_other_sleep_logs_of_date(pool, log.date, log.id);
}

util::Result<void> thin_mood_check_ins(database::Pool& pool, const database::MoodEntryRow& entry) {
  if (entry.entry_type == "quick") return {};
  LW_TRY_ASSIGN(auto dropped,
                database::mood_entries_thinned_by(pool, entry.entry_type, entry.recorded_at));
  // Deleted here as a local deletion is, so that the server and every other device drop them
  // too and no copy of them comes back.
  for (const std::string& id : dropped) LW_TRY(database::synced::delete_mood_entry(pool, id));
  return {};
}

util::Result<bool> drop_orphaned_symptom(database::Pool& pool,
                                         const database::SymptomEntryRow& entry) {
  LW_TRY_ASSIGN(auto parent, database::mood_entry_exists(pool, entry.mood_entry_id));
  if (parent) return false;
  LW_TRY_ASSIGN(auto gone, database::tombstoned(pool, SyncEntity::MoodEntry, entry.mood_entry_id));
  // A check-in not here yet may come later in this pull: the insert fails on the foreign key
  // and the pull retries it.
  if (!gone) return false;
  util::log_line(util::LogLevel::Info, kLogTarget,
                 "[Sync] Dropping symptom_entry " + entry.id + " of deleted mood_entry " +
                     entry.mood_entry_id);
  database::synced::send_deletion(pool, SyncEntity::SymptomEntry, entry.id);
  return true;
}

util::Result<void> rename_symptom_type(database::Pool& /*pool*/, database::SymptomEntryRow& entry) {
  // The comparison is exact.
  std::string& type = entry.symptom_type;
  if (type == "restlessness") {
    type = "hyperactivity";
  } else if (type == "irritability") {
    type = "emotional_dysregulation";
  } else if (type == "focus_difficulty") {
    type = "inattention";
  }
  return {};
}

}  // namespace lumenwick::desktop::services::sync
