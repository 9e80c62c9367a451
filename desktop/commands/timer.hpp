#pragma once

// The focus timer of this device: starting, pausing, resuming, saving pauses, the heartbeat,
// the three ways to end a session, changing a session's length, the session list and its
// freshness, and which session runs here or on another device. Every command that works on the
// running session holds the ActiveSession lock from its first read of it until it returns,
// database work included, except three: the current session and the takeover, which never hold
// it across a request to the API server, and clearing the local session, which takes it only
// after its rows are ended.

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/database/pool.hpp"
#include "core/models/focus_session.hpp"
#include "core/models/settings.hpp"
#include "core/util/json_write.hpp"
#include "core/util/result.hpp"
#include "desktop/common/milestone_reset.hpp"
#include "desktop/common/state.hpp"
#include "desktop/services/sync/remote_session.hpp"
#include "desktop/services/takeover_guard.hpp"
#include "desktop/services/user_auth/token_provider.hpp"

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

// Every ended session, newest start first, with its task's title when the task still exists.
[[nodiscard]] util::Result<std::vector<models::FocusSession>> get_focus_sessions(
    database::Pool& pool);

// The verdict on the held session: whether it is stale and why to offer its recovery.
struct SessionValidation {
  bool is_stale = false;  // wall time since the start exceeds the stale threshold
  std::optional<models::AutoPauseReason> stale_reason;
  double elapsed_hours = 0.0;  // focus seconds (with the running pause and offset) / 3600
  double target_hours = 0.0;
  bool should_show_recovery = false;  // exactly when there is a reason
};

// isStale, staleReason, elapsedHours, targetHours, shouldShowRecovery; all always written.
void write(util::JsonWriter& writer, const SessionValidation& validation);

// The first rule that holds gives the reason: stale (not paused), over the duration cap
// (enabled, not paused), else the stored reason of an automatic pause.
SessionValidation validate_session(const models::FocusSession& session,
                                   const models::Settings& settings, util::Instant now);

// None when no session is held.
[[nodiscard]] util::Result<std::optional<SessionValidation>> validate_session_freshness(
    database::Pool& pool, ActiveSession& active);

// Drops the held session's automatic-pause mark and writes it while its row is open; a closed
// row empties the slot and gives none.
[[nodiscard]] util::Result<std::optional<models::FocusSession>> clear_auto_pause(
    database::Pool& pool, ActiveSession& active);

// The note about a session the start-up ended on its own, as the JSON value it was stored as.
struct AutoEndedNote {
  nlohmann::json value;
};
void write(util::JsonWriter& writer, const AutoEndedNote& note);

// None without a note, and for a stored text that is not JSON (which stays stored).
[[nodiscard]] util::Result<std::optional<AutoEndedNote>> get_auto_ended_note(database::Pool& pool);
[[nodiscard]] util::Result<void> acknowledge_auto_ended_note(database::Pool& pool);

// The session that runs on this device. A held session is checked against its row; without a
// valid one the server is asked, and a session it reports on another device ends every open
// session here without credit, queued for sync; otherwise this device's newest open session is
// restored. Fails only on the device identity and on the held session's row query.
[[nodiscard]] util::Result<std::optional<models::FocusSession>> get_current_session(
    database::Pool& pool, ActiveSession& active, const services::sync::SyncServer& server);

struct TakeoverDeps {
  services::sync::SyncServer server;
  services::TakeoverGuard& guard;
  services::DelayScheduler& scheduler;  // runs the guard's expiry
};

// Asks the server to move the account's session here, then claims its local row as running on
// this device and holds it. The server's reply is the answer, also when it declined.
[[nodiscard]] util::Result<services::sync::TakeoverResponse> takeover_session(
    database::Pool& pool, ActiveSession& active, const TakeoverDeps& deps);

// Ends this device's open sessions without credit or sync, then empties the slot: another
// device has taken the session over. Fails only on the device identity.
[[nodiscard]] util::Result<void> clear_local_active_session(database::Pool& pool,
                                                            ActiveSession& active);

// The server's view of a session running elsewhere; when the server cannot be asked, the cached
// copy. Never fails.
std::optional<services::sync::RemoteActiveSession> get_remote_active_session(
    database::Pool& pool, const services::sync::SyncServer& server);

// What the commands that reach the API server use.
struct TimerServices {
  std::shared_ptr<TokenProvider> tokens;  // none: every server call fails as signed out
  std::string base_url;                   // the API server's origin
  std::shared_ptr<services::DelayScheduler> scheduler;  // none: the process's scheduler
};

// The commands above, the session list, freshness, note, current-session, takeover and remote
// session commands, and adjust_session_duration.
void register_timer_commands(shell::ipc::Registry& registry, const TimerServices& given);

}  // namespace lumenwick::desktop::commands
