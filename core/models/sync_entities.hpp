#pragma once

// The kinds of record the synchronisation exchanges and, in one row each, what its bookkeeping
// needs of them: the names, the local table, the member of a pull reply, the apply order and
// what a server tombstone does. The entity names, the queue's table lookup, the wipe's deletes
// and the pull reply's reader are all read from this table. A new synced entity is its value
// last in the enumeration, named in kSyncEntityCount, and its row last in kSyncEntities.

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "core/models/json_read.hpp"

namespace lumenwick::models {

// The kinds of record the synchronisation exchanges.
enum class SyncEntity {
  Task,
  FocusSession,
  MedicationProfile,
  DoseLog,
  MoodEntry,
  SleepLog,
  SymptomEntry,
  UserStats,
  UserSettings,
  Progression,
  RecurrenceRule,
  TaskOccurrence,
  ThoughtTrapEntry,
};

// Names the last value; a row short of it fails the order check below.
inline constexpr std::size_t kSyncEntityCount =
    static_cast<std::size_t>(SyncEntity::ThoughtTrapEntry) + 1;

// What a tombstone from the server does to the local row of its entity: deletes it at once, or
// leaves it to the next purge of tombstoned rows.
enum class ServerTombstone { DeletesRow, KeepsRow };

struct SyncEntityInfo {
  SyncEntity entity;
  // The entity type text of the sync queue, the tombstones and the envelope binding.
  std::string_view name;
  // How log lines show the entity.
  std::string_view log_name;
  // The table whose rows are the entity's records by id; none for a singleton, the account's
  // one record of its kind, never deleted by id.
  std::optional<std::string_view> local_table;
  // Its member of a pull reply: a list of records for a table, one record or null for a
  // singleton. The members are read in this table's order.
  std::string_view reply_key;
  Presence reply_presence;
  // Pulled records apply by rank, lowest first, in arrival order within a rank. A record's
  // (rank, position here) is above that of every record its table references, so that parents
  // land first; the wipe deletes in the reverse order, children first.
  int apply_rank;
  ServerTombstone server_tombstone;
};

inline constexpr std::array<SyncEntityInfo, kSyncEntityCount> kSyncEntities = [] {
  using enum SyncEntity;
  using enum Presence;
  using enum ServerTombstone;
  constexpr std::nullopt_t kSingleton = std::nullopt;
  // entity, name, log name, local table, reply key, reply presence, apply rank, server tombstone
  return std::array<SyncEntityInfo, kSyncEntityCount>{{
      {Task, "task", "Task", "tasks", "tasks", Required, 0, DeletesRow},
      {FocusSession, "focus_session", "FocusSession", "focus_sessions", "focus_sessions", Required,
       5, DeletesRow},
      {MedicationProfile, "medication_profile", "MedicationProfile", "medication_profiles",
       "medication_profiles", Required, 1, DeletesRow},
      {DoseLog, "dose_log", "DoseLog", "dose_logs", "dose_logs", Required, 6, DeletesRow},
      {MoodEntry, "mood_entry", "MoodEntry", "mood_entries", "mood_entries", Required, 7,
       DeletesRow},
      {SleepLog, "sleep_log", "SleepLog", "sleep_logs", "sleep_logs", Required, 7, DeletesRow},
      {SymptomEntry, "symptom_entry", "SymptomEntry", "symptom_entries", "symptom_entries",
       Required, 7, DeletesRow},
      {UserStats, "user_stats", "UserStats", kSingleton, "user_stats", Optional, 2, KeepsRow},
      {UserSettings, "user_settings", "UserSettings", kSingleton, "user_settings", Optional, 2,
       KeepsRow},
      {Progression, "progression", "Progression", kSingleton, "user_progression", Optional, 2,
       KeepsRow},
      {RecurrenceRule, "recurrence_rule", "RecurrenceRule", "recurrence_rules", "recurrence_rules",
       Defaulted, 3, KeepsRow},
      {TaskOccurrence, "task_occurrence", "TaskOccurrence", "task_occurrences", "task_occurrences",
       Defaulted, 4, KeepsRow},
      {ThoughtTrapEntry, "thought_trap_entry", "ThoughtTrapEntry", "thought_trap_entries",
       "thought_trap_entries", Defaulted, 8, DeletesRow},
  }};
}();

// The row of a value.
constexpr const SyncEntityInfo& sync_entity_info(SyncEntity entity) {
  return kSyncEntities[static_cast<std::size_t>(entity)];
}

// One text of every entity, indexed by the value: the names of EnumInfo<SyncEntity>.
constexpr std::array<std::string_view, kSyncEntityCount> sync_entity_column(
    std::string_view SyncEntityInfo::*member) {
  std::array<std::string_view, kSyncEntityCount> column{};
  for (std::size_t i = 0; i < kSyncEntityCount; ++i) column[i] = kSyncEntities[i].*member;
  return column;
}

// The rank of a record whose type this version does not know: after every known one.
inline constexpr int kUnknownApplyRank = [] {
  int highest = 0;
  for (const SyncEntityInfo& info : kSyncEntities) highest = std::max(highest, info.apply_rank);
  return highest + 1;
}();

namespace detail {

constexpr bool rows_in_enum_order() {
  for (std::size_t i = 0; i < kSyncEntities.size(); ++i)
    if (kSyncEntities[i].entity != static_cast<SyncEntity>(i)) return false;
  return true;
}

constexpr bool tombstones_delete_only_tables() {
  for (const SyncEntityInfo& info : kSyncEntities)
    if (info.server_tombstone == ServerTombstone::DeletesRow && !info.local_table) return false;
  return true;
}

}  // namespace detail

// Row i names value i: every value once, in the enumeration's order, so a value indexes its row.
static_assert(detail::rows_in_enum_order(), "one row per SyncEntity, in enum order");
static_assert(detail::tombstones_delete_only_tables(), "a singleton has no row to delete");

}  // namespace lumenwick::models
