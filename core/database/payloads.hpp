#pragma once

// The payloads queued with each local change of a synchronised record. Every writer returns a
// JSON object whose keys nlohmann keeps in byte order; absent values are null, never left out;
// instants end in "+00:00". Write the result with util::write_json, which cannot throw. The
// clock is read only for `updated_at`; writers never fail. A record with a row is written from
// its field list (columns.hpp): each field with a wire spelling under its column name, in its
// stored form (to_row), a flag as true or false and a JSON column as the value it holds.

#include <nlohmann/json.hpp>

#include "core/database/rows.hpp"
#include "core/models/focus_session.hpp"
#include "core/models/journal.hpp"
#include "core/models/recurrence.hpp"
#include "core/models/settings.hpp"
#include "core/models/task.hpp"
#include "core/util/clock.hpp"

namespace lumenwick::database {

// Entity "task", 15 keys.
nlohmann::json task_to_sync_json(const models::Task& task, const util::Clock& clock);

// Entity "focus_session", 14 keys. Pause texts are carried as stored; the automatic-pause
// fields and the joined task title stay local.
nlohmann::json focus_session_to_sync_json(const models::FocusSession& session,
                                          const util::Clock& clock);
// The same from a row as stored, stamped `now`: its texts as they are, the pause list as the
// JSON value of its text, [] when NULL or unparsable.
nlohmann::json focus_session_row_to_sync_json(const FocusSessionRow& row, util::Instant now);

// Entity "user_stats", 11 keys, `id` "user_stats".
nlohmann::json user_stats_to_sync_json(const models::UserStats& stats, const util::Clock& clock);

// Entity "user_settings": the 40 camelCase keys of the settings value plus `id`
// "user_settings" and `updated_at`.
nlohmann::json settings_to_sync_json(const models::Settings& settings, const util::Clock& clock);

// Entity "dose_log", 10 keys.
nlohmann::json dose_log_to_sync_json(const models::DoseLog& dose, const util::Clock& clock);

// Entity "mood_entry", 8 keys.
nlohmann::json mood_entry_to_sync_json(const models::MoodEntry& entry, const util::Clock& clock);

// Entity "sleep_log", 9 keys; bed and wake times to the minute ("%H:%M").
nlohmann::json sleep_log_to_sync_json(const models::SleepLog& sleep, const util::Clock& clock);

// Entity "symptom_entry", 6 keys.
nlohmann::json symptom_entry_to_sync_json(const models::SymptomEntry& symptom,
                                          const util::Clock& clock);

// Entity "medication_profile", 14 keys. `updated_at` is the profile's own, so the clock is not
// read; it is taken only to keep every writer's shape the same.
nlohmann::json medication_profile_to_sync_json(const models::MedicationProfile& profile,
                                               const util::Clock& clock);

// Entity "thought_trap_entry", 8 keys, no `updated_at`; the clock is not read.
nlohmann::json thought_trap_entry_to_sync_json(const models::ThoughtTrapEntry& entry,
                                               const util::Clock& clock);

// Entity "recurrence_rule", 13 keys, no `updated_at`; the clock is not read. `weekdays` and
// `monthly_type` are their column texts carried as JSON strings; `is_active` is the rule's.
nlohmann::json recurrence_rule_to_sync_json(const models::RecurrenceRule& rule,
                                            const util::Clock& clock);

}  // namespace lumenwick::database
