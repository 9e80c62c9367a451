#pragma once

// Members of a pulled record that this version does not know: a device of a newer version wrote
// them. They are kept beside the record's row and go out again with this device's next copy of
// the record, so that the newer devices do not lose them when this one edits the record.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/database/pool.hpp"
#include "core/models/enums.hpp"
#include "core/util/result.hpp"

namespace lumenwick::database {

// The members of a pulled record of type R (one of LUMENWICK_PULLED_RECORDS) that no field of
// this version reads, and those inside the objects it reads: of the statistics, each device's
// credits (under "device_credits" and the device id); of a session, each pause (under
// "pause_intervals", by position, with the pause's start); of a rule, its weekdays and monthly
// form, carried as JSON texts (under "weekdays" and "monthly_type", the form with its "type").
template <typename R>
[[nodiscard]] nlohmann::json unknown_members(const nlohmann::json& record);

// Keeps `members` for the record, replacing what was kept; an empty object forgets the record.
util::Result<void> keep_members(Pool& pool, models::SyncEntity entity, std::string_view id,
                                const nlohmann::json& members);

// Adds to an outgoing copy the kept members it does not carry itself, and inside an object both
// hold, the kept members that object lacks; in a list both hold, the same for each element whose
// kept copy agrees with it. Nothing kept, or nothing readable, adds nothing.
void add_kept_members(Pool& pool, models::SyncEntity entity, std::string_view id,
                      nlohmann::json& payload);

// Writes `members` into the JSON text of an object before its closing brace at `close`, after
// the members the text holds (none when `empty`), which keep their bytes.
void insert_members(std::string& text, std::size_t close, const nlohmann::json& members,
                    bool empty = false);

}  // namespace lumenwick::database
