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

// The payload of a record written from its model (a row of LUMENWICK_SYNCED_ROWS, rows.hpp):
// every synced field of its list, then `updated_at` as the row's kStamp says. The clock is read
// only to stamp the time of the change. A session's pause texts are carried as stored; its
// automatic-pause fields and the joined task title stay local. A rule's `weekdays` and
// `monthly_type` are their column texts carried as JSON strings.
template <SyncedModel Model>
nlohmann::json sync_json(const Model& record, const util::Clock& clock);

// The same from a row as stored, stamped `now`: its texts as they are, the pause list as the
// JSON value of its text, [] when NULL or unparsable.
nlohmann::json focus_session_row_to_sync_json(const FocusSessionRow& row, util::Instant now);

// Entity "user_stats", 11 keys, `id` "user_stats".
nlohmann::json user_stats_to_sync_json(const models::UserStats& stats, const util::Clock& clock);

// Entity "user_settings": the 40 camelCase keys of the settings value plus `id`
// "user_settings" and `updated_at`.
nlohmann::json settings_to_sync_json(const models::Settings& settings, const util::Clock& clock);

}  // namespace lumenwick::database
