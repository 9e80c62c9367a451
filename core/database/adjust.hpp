#pragma once

// Rewriting an ended session's credited focus to the minutes the user says were really spent
// focusing, within what the session's span allows.

#include <cstdint>
#include <string_view>

#include "core/database/pool.hpp"
#include "core/util/clock.hpp"
#include "core/util/result.hpp"

namespace lumenwick::database {

inline constexpr std::string_view kSessionNotAdjustable = "session not found or still active";

// Focus becomes actual_minutes × 60 clamped to [offset, offset + wall span], the rest of that
// total counts as paused, and the points are the whole focus minutes. The write is guarded by
// the points read first, so of two concurrent adjustments only one lands (the other succeeds
// without changing anything). A change of points moves the statistics totals by the same
// difference (clamped at 0) and raises their adjustment generation. The statistics and the
// session are queued through the queue's own counter, leaving the reported count alone. The
// session id is used exactly as given in every statement and as the queued entity id.
util::Result<void> adjust_session_duration(Pool& pool, std::string_view session_id,
                                           std::int64_t actual_minutes, const util::Clock& clock);

}  // namespace lumenwick::database
