#pragma once

// The settings row: one row (id 1) holding the whole record as its JSON text. Reading repairs
// only a missing row; writing replaces the row and queues the record for the other devices.

#include "core/database/pool.hpp"
#include "core/models/settings.hpp"
#include "core/util/result.hpp"

namespace lumenwick::database {

// The stored settings; the default record when the row does not parse (the row is left as it
// is). A missing row is inserted with the default record's text first.
util::Result<models::Settings> get_settings(Pool& pool);

// The missing-row step of get_settings: a plain insert of the defaults. When another reader
// inserted the row first (a uniqueness error), the row is read again and its record returned.
util::Result<models::Settings> insert_default_settings(Pool& pool);

// Replaces the row with the record's text, then queues "user_settings" under the nil id as an
// update with settings_to_sync_json. Only the write can fail: the row is stored either way, and
// the next write queues the whole record again.
util::Result<void> update_settings(Pool& pool, const models::Settings& settings);

}  // namespace lumenwick::database
