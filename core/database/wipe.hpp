#pragma once

#include "core/database/pool.hpp"
#include "core/util/result.hpp"

namespace lumenwick::database {

// What becomes of the statistics row's adjustment generation. The same account keeps it, so
// that its row on the server merges against it on the next pull; another account starts from
// 0, or its own row (at a lower generation) would be refused and then overwritten by ours.
enum class StatsGeneration { Keep, Reset };

// Removes everything that belongs to the account, in one transaction: user tables emptied,
// the statistics row reset (its adjustment generation as `generation` says), the settings row,
// the sync queue, tombstones, watermarks and every key-value entry but the device's own.
// data_repairs stays. On success writes "[Database] All user data cleared for account switch"
// to standard output; on failure nothing has changed and nothing is written.
util::Result<void> clear_all_user_data(Pool& pool,
                                       StatsGeneration generation = StatsGeneration::Keep);

}  // namespace lumenwick::database
