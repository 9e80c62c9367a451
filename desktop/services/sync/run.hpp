#pragma once

// One sync run: the tables, the token, the push, the dead letters, the pull and the watermark.

#include <cstdint>
#include <string_view>

#include "core/database/pool.hpp"
#include "core/util/result.hpp"
#include "desktop/services/sync/deps.hpp"
#include "desktop/services/sync/status.hpp"

namespace lumenwick::desktop::services::sync {

// The run itself; the status flags are the caller's.
util::Result<SyncResult> do_sync_with_pool(SyncDeps& deps);

// Who asked for a run: the interface's own schedule (its timer, live events, sign-in, session
// changes) or the user's Sync button.
enum class SyncTrigger { Automatic, User };

// What a failure caused by a full disk says first.
inline constexpr std::string_view kDiskFullPrefix = "The disk is full: ";

// One run at a time per process: a second caller fails at once with "Sync already in progress".
// The status follows the run: its error, or its success, is recorded for get_sync_status(). After
// a failed run (a lost sign-in aside) automatic runs are skipped until the back-off's time, the
// answer then saying so and when; the user's run always goes ahead and starts the back-off
// afresh. A failure whose cause is a full disk starts with kDiskFullPrefix.
util::Result<SyncResult> sync_data(SyncDeps& deps, SyncTrigger trigger = SyncTrigger::Automatic);

// Deletes every unsynced row, dead letters included; the number deleted.
util::Result<std::int32_t> clear_sync_queue(database::Pool& pool);

}  // namespace lumenwick::desktop::services::sync
