#pragma once

// The focus session that runs on this device: starting, pausing, resuming, saving pauses, the
// heartbeat, the three ways to end a session, changing a session's length, the session list,
// its freshness and the note about a session the start-up ended. Every function that works on
// the running session holds the ActiveSession lock from its first read of it until it returns,
// database work included.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/database/pool.hpp"
#include "core/models/focus_session.hpp"
#include "core/models/settings.hpp"
#include "core/util/clock.hpp"
#include "core/util/json_write.hpp"
#include "core/util/result.hpp"
#include "desktop/common/milestone_reset.hpp"
#include "desktop/common/state.hpp"

namespace lumenwick::desktop::services::focus_session {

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
util::Result<models::FocusSession> start_focus_session(database::Pool& pool, ActiveSession& active,
                                                       std::string_view task_id,
                                                       std::optional<std::int32_t> duration_minutes,
                                                       std::optional<std::int64_t> elapsed_offset);

util::Result<models::FocusSession> pause_session(database::Pool& pool, ActiveSession& active);
util::Result<models::FocusSession> resume_session(database::Pool& pool, ActiveSession& active);

// Stores the interface's pause list verbatim. Nothing held, or the row ended: nothing to do.
util::Result<void> save_pause_intervals(database::Pool& pool, ActiveSession& active,
                                        std::vector<models::PauseInterval> intervals);

// Refreshes the open row's updated_at; a row ended elsewhere empties the held session.
util::Result<void> heartbeat_session(database::Pool& pool, ActiveSession& active);

// Ends the held session with the credit its own clock gives, capped at the target plus half an
// hour. The session leaves ActiveSession first and never comes back, whatever fails later.
util::Result<models::FocusSession> end_session(database::Pool& pool, ActiveSession& active);

// Ends the held session crediting the smallest of the clock's minutes, `actual_minutes` and
// 480. A row already ended elsewhere is neither written nor credited.
util::Result<models::FocusSession> end_session_with_duration(database::Pool& pool,
                                                             ActiveSession& active,
                                                             std::int32_t actual_minutes);

// Ends the held session without credit: all of its time counts as paused.
util::Result<void> discard_session(database::Pool& pool, ActiveSession& active);

// Gives the held session a new target and writes it to its open row. Nothing held: none.
// `milestones`, when given, forgets the progress announced under the old target.
util::Result<std::optional<models::FocusSession>> update_session_duration(
    database::Pool& pool, ActiveSession& active, MilestoneReset* milestones,
    std::int32_t new_duration_minutes);

// Every ended session, newest start first, with its task's title when the task still exists.
util::Result<std::vector<models::FocusSession>> get_focus_sessions(database::Pool& pool);

// A window of the ended sessions as the history page shows them: those begun at or after
// `since` (to the millisecond; all without it) whose end reads, newest start first (rows that
// start together keep the list's order), `offset` of them skipped and at most `limit` given.
struct SessionWindow {
  std::optional<util::Instant> since;
  std::int32_t offset = 0;
  std::optional<std::int32_t> limit;
};

// Largest page one call gives.
inline constexpr std::int32_t kMaxSessionPage = 1000;

// Fails on an offset below 0 or a limit outside 1 to kMaxSessionPage.
util::Result<std::vector<models::FocusSession>> get_focus_sessions(database::Pool& pool,
                                                                   const SessionWindow& window);

// The count and the focus minutes (whole minutes of end − start − paused seconds, at least 0
// each) of the sessions a window with this `since` holds, over all its pages.
struct SessionTotals {
  std::int64_t count = 0;
  std::int64_t focus_minutes = 0;
};
void write(util::JsonWriter& writer, const SessionTotals& totals);
util::Result<SessionTotals> get_focus_session_totals(database::Pool& pool,
                                                     std::optional<util::Instant> since);

// What the badges take from the whole session history, counted here so the page need not
// fetch every session and task: over the ended sessions, whether one started before 08:00 or from
// 22:00 local time, the logical days they started on, the sessions of "rest" tasks and the focus
// minutes of "creative" ones (whole minutes less whole paused minutes, at least 0 each).
struct SessionHabits {
  bool early = false;
  bool night = false;
  std::int64_t rest_count = 0;
  std::int64_t creative_minutes = 0;
  std::int64_t days_active = 0;
};

// early, night, restCount, creativeMinutes, daysActive; all always written.
void write(util::JsonWriter& writer, const SessionHabits& habits);

// The habits of the sessions get_focus_sessions lists, instants read to the millisecond.
SessionHabits count_session_habits(const std::vector<models::FocusSession>& sessions,
                                   const std::vector<std::string>& rest_task_ids,
                                   const std::vector<std::string>& creative_task_ids);

util::Result<SessionHabits> get_session_habits(database::Pool& pool);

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
util::Result<std::optional<SessionValidation>> validate_session_freshness(database::Pool& pool,
                                                                          ActiveSession& active);

// Drops the held session's automatic-pause mark and writes it while its row is open; a closed
// row empties the slot and gives none.
util::Result<std::optional<models::FocusSession>> clear_auto_pause(database::Pool& pool,
                                                                   ActiveSession& active);

// The note about a session the start-up ended on its own, as the JSON value it was stored as.
struct AutoEndedNote {
  nlohmann::json value;
};
void write(util::JsonWriter& writer, const AutoEndedNote& note);

// None without a note, and for a stored text that is not JSON (which stays stored).
util::Result<std::optional<AutoEndedNote>> get_auto_ended_note(database::Pool& pool);
util::Result<void> acknowledge_auto_ended_note(database::Pool& pool);

// Focus seconds of the logged lines: wall time less the ended pauses, plus the offset.
std::int64_t elapsed_at(const models::FocusSession& session, util::Instant now);

}  // namespace lumenwick::desktop::services::focus_session
