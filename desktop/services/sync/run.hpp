#pragma once

// One sync run: the tables, the token, the push, the dead letters, the pull and the watermark.

#include <cstdint>

#include "core/database/pool.hpp"
#include "core/util/result.hpp"
#include "desktop/services/sync/deps.hpp"
#include "desktop/services/sync/status.hpp"

namespace lumenwick::desktop::services::sync {

// The run itself; the status flags are the caller's.
[[nodiscard]] util::Result<SyncResult> do_sync_with_pool(SyncDeps& deps);

// One run at a time per process: a second caller fails at once with "Sync already in progress".
// The status follows the run: its error, or its success, is recorded for get_sync_status().
[[nodiscard]] util::Result<SyncResult> sync_data(SyncDeps& deps);

// Deletes every unsynced row, dead letters included; the number deleted.
[[nodiscard]] util::Result<std::int32_t> clear_sync_queue(database::Pool& pool);

}  // namespace lumenwick::desktop::services::sync
