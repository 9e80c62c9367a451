#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/database/pool.hpp"
#include "core/util/result.hpp"

namespace lumenwick::database {

// Where a pull that stopped at its page cap goes on: the server time of the last record it
// applied, in the key-value store. The next pull asks for what came exactly after it, with no
// look-back, so a backlog larger than one pull's pages is worked off and none of it twice.
inline constexpr std::string_view kPullResumeKey = "sync_pull_resume_after";

// Set while a device with no pull watermark (new, or wiped by a sign-out or an account switch)
// has not yet pulled the whole account. Until then its runs push nothing: the server leaves the
// pushing device's own records out of its pulls, so a push first would hide from it what it
// itself had sent before the wipe.
inline constexpr std::string_view kFullPullPendingKey = "sync_full_pull_pending";

// Whether the next run must pull everything before it pushes: no watermark yet, or a whole-
// account pull begun and not finished. Records the begun pull, so that a pull cut short at its
// page cap keeps the pushes back until the rest has come.
util::Result<bool> begin_full_pull_if_needed(Pool& pool);

// The whole account has come in; later runs push first again.
util::Result<void> end_full_pull(Pool& pool);

// Empties the pull watermark and the resume point, so that the next pull asks for every change
// since the beginning. A database without the watermark row succeeds unchanged.
util::Result<void> clear_pull_watermark(Pool& pool);

// The stored pull watermark, as stored; none while NULL. A missing row is an error.
util::Result<std::optional<std::string>> read_pull_watermark(Pool& pool);

// The resume point of a pull cut short; none after a pull that was complete.
util::Result<std::optional<std::string>> read_pull_resume(Pool& pool);

// Records a successful pull, together: when it ended, the watermark the next one starts from,
// and the resume point (stored when the pull was cut short, removed when it was complete).
util::Result<void> update_last_sync(Pool& pool, std::string_view last_sync_at,
                                    std::string_view last_pull_at,
                                    const std::optional<std::string>& resume_after = std::nullopt);

// Makes the next pull ask again for what the server stored at `server_time` (its own time) and
// after: a later watermark moves back to it, where the pull's look-back reaches before it, and a
// resume point not before it goes. A time that is not RFC 3339 empties both, as
// clear_pull_watermark does.
util::Result<void> rewind_pull_watermark(Pool& pool, std::string_view server_time);

}  // namespace lumenwick::database
