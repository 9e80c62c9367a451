#pragma once

// Journal rows: check-ins, of which one of each kind is kept per local day, the medication
// profiles and the older medication logs (read only). "Now", "today" and the lenient
// conversions read the pool's clock; local days follow the process's TZ, as SQLite's
// 'localtime' does.

#include <optional>
#include <vector>

#include "core/database/pool.hpp"
#include "core/models/enums.hpp"
#include "core/models/journal.hpp"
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
[[nodiscard]] util::Result<void> create_mood_entry(Pool& pool, const models::MoodEntry& entry);

// The latest check-in of the kind recorded on today's local date.
[[nodiscard]] util::Result<std::optional<models::MoodEntry>> get_today_mood_entry(
    Pool& pool, models::MoodEntryType entry_type);

[[nodiscard]] util::Result<std::optional<models::MedicationProfile>> get_medication_profile(
    Pool& pool, const util::Uuid& id);

// By name in byte order; with every profile, the active ones come first.
[[nodiscard]] util::Result<std::vector<models::MedicationProfile>> get_medication_profiles(
    Pool& pool, bool active_only);

// Logs whose UTC date of taken_at lies in [start, end], newest first.
[[nodiscard]] util::Result<std::vector<models::MedicationLog>> get_medication_logs(Pool& pool,
                                                                                   util::Date start,
                                                                                   util::Date end);

}  // namespace lumenwick::database
