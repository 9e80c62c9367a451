#pragma once

// Journal rows: check-ins, of which one of each kind is kept per local day, with their symptoms
// and the night's sleep, one log a date; medication profiles and their doses; thought-trap
// entries; and the older medication logs (read only). Each write queues its change for the
// other devices, and each deletion leaves a tombstone; failures to record those are dropped.
// "Now", "today" and the lenient conversions read the pool's clock; local days follow the
// process's TZ, as SQLite's 'localtime' does.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/database/pool.hpp"
#include "core/models/enums.hpp"
#include "core/models/journal.hpp"
#include "core/models/requests.hpp"
#include "core/util/local_time.hpp"
#include "core/util/result.hpp"
#include "core/util/uuid.hpp"

namespace lumenwick::database {

// Stores the check-in and replaces the other check-ins of its kind on the same local day of
// recorded_at (never one with the entry's own id). The replacement and the insert are one
// transaction: a failure anywhere, the insert's uniqueness error included, keeps every earlier
// check-in and records nothing. After the commit, in order: for each replaced check-in, each
// symptom's tombstone and "delete", then the check-in's tombstone and "delete"; last the new
// check-in's "create". Failures to record those are dropped.
util::Result<void> create_mood_entry(Pool& pool, const models::MoodEntry& entry);

// The latest check-in of the kind recorded on today's local date.
util::Result<std::optional<models::MoodEntry>> get_today_mood_entry(
    Pool& pool, models::MoodEntryType entry_type);

util::Result<std::optional<models::MedicationProfile>> get_medication_profile(Pool& pool,
                                                                              const util::Uuid& id);

// By name in byte order; with every profile, the active ones come first.
util::Result<std::vector<models::MedicationProfile>> get_medication_profiles(Pool& pool,
                                                                             bool active_only);

// Logs whose UTC date of taken_at lies in [start, end], newest first.
util::Result<std::vector<models::MedicationLog>> get_medication_logs(Pool& pool, util::Date start,
                                                                     util::Date end);

// Check-ins of every kind whose local date of recorded_at lies in [start, end], newest first.
util::Result<std::vector<models::MoodEntry>> get_mood_entries(Pool& pool, util::Date start,
                                                              util::Date end);

// The check-in with its symptoms, and the sleep log and medication logs of the UTC date of
// recorded_at; none when no check-in has the id.
util::Result<std::optional<models::MoodEntryWithDetails>> get_mood_entry_with_details(
    Pool& pool, const util::Uuid& id);

// Stores the night and replaces any other log of its date, in one transaction: a failure keeps
// the earlier log and records nothing. After the commit, for each replaced log its tombstone
// and "delete", then the new log's "create". Times are kept to the minute.
util::Result<void> create_sleep_log(Pool& pool, const models::SleepLog& sleep);

// Stores one symptom of a stored check-in and queues its "create".
util::Result<void> create_symptom_entry(Pool& pool, const models::SymptomEntry& symptom);

util::Result<std::optional<models::SleepLog>> get_sleep_log(Pool& pool, util::Date date);

// Logs whose date lies in [start, end], latest date first.
util::Result<std::vector<models::SleepLog>> get_sleep_logs(Pool& pool, util::Date start,
                                                           util::Date end);

// Stores the profile as given (active whatever the record says) and queues its "create".
util::Result<void> create_medication_profile(Pool& pool, const models::MedicationProfile& profile);

// Writes the fields the request holds and moves updated_at to now, then reads the profile back
// and queues its "update". An empty request writes nothing and answers the stored profile. None
// when no profile has the id; nothing is queued then.
util::Result<std::optional<models::MedicationProfile>> update_medication_profile(
    Pool& pool, const util::Uuid& id, const models::UpdateMedicationProfileRequest& request);

// True when a profile went, with its "delete" queued and then its tombstone. Its doses go by
// cascade and are recorded neither way.
util::Result<bool> delete_medication_profile(Pool& pool, const util::Uuid& id);

// The non-skipped dose with the greatest stored actual_time, from any day.
util::Result<std::optional<models::DoseLog>> get_last_dose(Pool& pool,
                                                           const util::Uuid& medication_id);

// The phase of effect `elapsed_minutes` after a dose: the first of the profile's bounds that
// the minutes fall short of, tested in their fixed order whether or not they ascend; a dose in
// the future by a minute or more, or one past the duration, is inactive.
models::EffectivenessWindow effectiveness_window(const models::MedicationProfile& profile,
                                                 std::int64_t elapsed_minutes);

// The active profiles in name order, each with the phase of effect of its last dose, measured
// from the clock's now read afresh for each profile.
util::Result<std::vector<models::MedicationWithWindow>> get_medication_profiles_with_windows(
    Pool& pool);

// Stores the dose and queues its "create". A profile that does not exist fails on the foreign
// key, and nothing is queued.
util::Result<void> create_dose_log(Pool& pool, const models::DoseLog& dose);

// Replaces all three values, an absent one by NULL, then reads the dose back and queues its
// "update"; none, and nothing queued, when no dose has the id.
util::Result<std::optional<models::DoseLog>> update_dose_log(
    Pool& pool, const util::Uuid& id, std::optional<std::int32_t> effectiveness,
    const std::optional<std::string>& side_effects, const std::optional<std::string>& notes);

// True when a dose went, with its "delete" queued and then its tombstone.
util::Result<bool> delete_dose_log(Pool& pool, const util::Uuid& id);

// Doses, skipped ones included, whose local date of actual_time is today's local date, oldest
// first.
util::Result<std::vector<models::DoseLog>> get_today_doses(Pool& pool);

// Doses of one profile, or of all, whose local date of actual_time lies in [start, end], newest
// first.
util::Result<std::vector<models::DoseLog>> get_dose_logs(
    Pool& pool, const std::optional<util::Uuid>& medication_id, util::Date start, util::Date end);

// Stores the entry and queues its "create". A focus session id that names no session fails on
// the foreign key, and nothing is queued.
util::Result<void> create_thought_trap_entry(Pool& pool, const models::ThoughtTrapEntry& entry);

// Entries whose local date of created_at lies in [start, end], of one category or all, newest
// first.
util::Result<std::vector<models::ThoughtTrapEntry>> get_thought_trap_entries(
    Pool& pool, util::Date start, util::Date end,
    const std::optional<models::ThoughtTrapCategory>& category);

// Deletes the entry, then queues its "delete" and records its tombstone whether or not a row
// went: another device may hold it.
util::Result<void> delete_thought_trap_entry(Pool& pool, const util::Uuid& id);

}  // namespace lumenwick::database
