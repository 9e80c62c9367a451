#pragma once

#include "core/database/pool.hpp"
#include "core/util/result.hpp"

namespace lumenwick::database {

// Removes everything that belongs to the account, in one transaction: user tables emptied,
// the statistics row reset (its adjustment generation kept), the settings row, the sync queue,
// tombstones, watermarks and every key-value entry but the device's own. data_repairs stays.
// On success writes "[Database] All user data cleared for account switch" to standard output;
// on failure nothing has changed and nothing is written.
[[nodiscard]] util::Result<void> clear_all_user_data(Pool& pool);

}  // namespace lumenwick::database
