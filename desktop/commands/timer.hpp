#pragma once

// The focus timer of this device: starting, pausing, resuming, saving pauses, the heartbeat,
// the three ways to end a session, and changing a session's length. Every command that works
// on the running session holds the ActiveSession lock from its first read of it until it
// returns, database work included; none of them waits for the network.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/database/pool.hpp"
#include "core/models/focus_session.hpp"
#include "core/util/result.hpp"
#include "desktop/common/milestone_reset.hpp"
#include "desktop/common/state.hpp"

namespace lumenwick::shell::ipc {
class Registry;
}

namespace lumenwick::desktop::commands {

inline constexpr std::string_view kNoActiveSession = "No active focus session";
inline constexpr std::string_view kSessionAlreadyActive = "A focus session is already active";
inline constexpr std::string_view kTaskNotFound = "This task could not be found. Please try again.";
inline constexpr std::string_view kAlreadyPaused = "Session is already paused";
inline constexpr std::string_view kNotPaused = "Session is not paused";
inline constexpr std::string_view kEndedElsewhere = "Session already ended on another device";
inline constexpr std::string_view kDurationTooShort = "Session duration must be at least 1 minute";

inline constexpr std::int32_t kDefaultTargetMinutes = 25;
// end_session credits at most the target plus this.
inline constexpr std::int64_t kOverrunAllowanceSeconds = 1800;
// end_session_with_duration credits at most this.
inline constexpr std::int64_t kMaxCreditedMinutes = 480;

// Starts a session on the task (any UUID form) and holds it. A target below one minute is
// refused; the task, when found, becomes in progress, its scheduled start now unless an offset
// is given.
[[nodiscard]] util::Result<models::FocusSession> start_focus_session(
    database::Pool& pool, ActiveSession& active, std::string_view task_id,
    std::optional<std::int32_t> duration_minutes, std::optional<std::int64_t> elapsed_offset);

[[nodiscard]] util::Result<models::FocusSession> pause_session(database::Pool& pool,
                                                               ActiveSession& active);
[[nodiscard]] util::Result<models::FocusSession> resume_session(database::Pool& pool,
                                                                ActiveSession& active);

// Stores the interface's pause list verbatim. Nothing held, or the row ended: nothing to do.
[[nodiscard]] util::Result<void> save_pause_intervals(database::Pool& pool, ActiveSession& active,
                                                      std::vector<models::PauseInterval> intervals);

// Refreshes the open row's updated_at; a row ended elsewhere empties the held session.
[[nodiscard]] util::Result<void> heartbeat_session(database::Pool& pool, ActiveSession& active);

// Ends the held session with the credit its own clock gives, capped at the target plus half an
// hour. The session leaves ActiveSession first and never comes back, whatever fails later.
[[nodiscard]] util::Result<models::FocusSession> end_session(database::Pool& pool,
                                                             ActiveSession& active);

// Ends the held session crediting the smallest of the clock's minutes, `actual_minutes` and
// 480. A row already ended elsewhere is neither written nor credited.
[[nodiscard]] util::Result<models::FocusSession> end_session_with_duration(
    database::Pool& pool, ActiveSession& active, std::int32_t actual_minutes);

// Ends the held session without credit: all of its time counts as paused.
[[nodiscard]] util::Result<void> discard_session(database::Pool& pool, ActiveSession& active);

// Gives the held session a new target and writes it to its open row. Nothing held: none.
// `milestones`, when given, forgets the progress announced under the old target.
[[nodiscard]] util::Result<std::optional<models::FocusSession>> update_session_duration(
    database::Pool& pool, ActiveSession& active, MilestoneReset* milestones,
    std::int32_t new_duration_minutes);

// The ten commands above and adjust_session_duration.
void register_timer_commands(shell::ipc::Registry& registry);

}  // namespace lumenwick::desktop::commands
