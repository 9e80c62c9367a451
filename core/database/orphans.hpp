#pragma once

// Sessions left open by an earlier run (a crash, or a shutdown with the timer running). The
// device's newest open session is restored, paused, when it began on the current logical day,
// and ended and credited when it began on an earlier one; the device's other open sessions are
// closed without credit either way.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "core/database/pool.hpp"
#include "core/models/enums.hpp"
#include "core/models/focus_session.hpp"
#include "core/util/clock.hpp"
#include "core/util/result.hpp"

namespace lumenwick::database {

inline constexpr std::string_view kAutoEndedNoteKey = "auto_ended_session_note";

// How the note about an automatically ended session classes the session's task.
enum class CategoryClass { Productive, Restorative, Neutral };

// "productive", "restorative" or "neutral".
std::string_view category_class_name(CategoryClass value);

// No category (an unknown text, NULL, no task at all) is neutral.
CategoryClass category_class(std::optional<models::TaskCategory> category);

// Stores the note's compact text under kAutoEndedNoteKey, replacing an earlier note.
util::Result<void> set_auto_ended_note(Pool& pool, const nlohmann::json& note);

// Ends every open session of the device (device_id NULL or equal) without credit and without
// queueing anything: the end is `now`, the points 0, and the paused time at least the whole
// seconds since the start, so no focus time remains. A row whose start cannot be read keeps its
// paused time. The update time stays as it was. A session with `spared_id` stays open. The rows
// ended.
util::Result<std::int64_t> end_open_sessions(Pool& pool, std::string_view device_id,
                                             util::Instant now,
                                             std::optional<std::string_view> spared_id = {});

// Looks at the newest open session of the device (device_id NULL or equal) and returns it when
// restored (paused; its automatic-pause instant and reason filled for the caller, not stored).
// An ended session is credited through the statistics and, with at least a minute of focus,
// leaves the note; only when its own closing statement closed the row, so a session that
// another writer ended meanwhile is never credited twice. The end, its points, the totals and
// their queue entries commit together: when any of them fails, nothing of them is written, the
// session stays open for the next look and the failure is returned. Fails otherwise only when
// the first read or the restore's closing of older sessions fails.
util::Result<std::optional<models::FocusSession>> restore_or_end_orphaned_sessions(
    Pool& pool, std::string_view device_id, const util::Clock& clock);

}  // namespace lumenwick::database
