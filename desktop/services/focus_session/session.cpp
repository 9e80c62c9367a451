/*
 * Keeps one running focus session in the ActiveSession slot and carries its changes to its
 * database row. Starting inserts the row and then fills the slot; pausing, resuming and the other
 * edits change the held session under its lock, then write through a guarded update that reports
 * when the row is no longer open, which empties the slot. The three ways to end a session take it
 * out of the slot first, then close the row and settle its credit in one transaction. The history
 * lists, totals and habits leave the slot alone and work on the ended sessions read from the
 * database.
 */
#include "desktop/services/focus_session/session.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <utility>

#include "core/database/key_value.hpp"
#include "core/database/orphans.hpp"
#include "core/database/pool_transaction.hpp"
#include "core/database/sessions.hpp"
#include "core/database/settings.hpp"
#include "core/database/tasks.hpp"
#include "core/device.hpp"
#include "core/models/record_json.hpp"
#include "core/util/json_read.hpp"
#include "core/util/line_sink.hpp"
#include "core/util/local_time.hpp"
#include "core/util/saturating.hpp"
#include "core/util/time_text.hpp"
#include "core/util/uuid.hpp"
#include "desktop/services/sync/remote_session.hpp"

namespace lumenwick::desktop::services::focus_session {
namespace {

using models::FocusSession;

util::Error error(std::string_view text) { return util::Error{std::string(text)}; }

// The page reads the kind to drop a session that is gone already.
util::Error no_active_session() {
  return util::Error{std::string(kNoActiveSession), util::ErrorKind::NotFound};
}

void out(const std::string& text) { util::write_line(util::Stream::Out, text); }

// Values outside the 32-bit range go to its nearest end instead of wrapping: 3,000,000,000 becomes
// 2,147,483,647.
std::int32_t clamp_i32(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// Builds the figures shared by the pause and resume log lines. The remaining time is not held at
// zero: a 25-minute target with 1,600 seconds elapsed gives 1,500 - 1,600 = -100.
std::string progress_text(const FocusSession& session, util::Instant now) {
  const std::int64_t elapsed = elapsed_at(session, now);
  const std::int64_t remaining =
      util::saturating_sub(std::int64_t{session.target_duration_minutes} * 60, elapsed);
  return "id=" + util::to_string(session.id) + ", elapsed=" + std::to_string(elapsed) +
         "s, remaining=" + std::to_string(remaining) +
         "s, paused_total=" + std::to_string(session.paused_duration_seconds) +
         "s, offset=" + std::to_string(session.elapsed_offset_seconds) + "s";
}

// The paused total is not touched, and paused_at is lost here. A caller that wants the running
// pause counted must add it to the total first, as resume_session does, or set the total itself
// afterwards.
void clear_pause(FocusSession& session) {
  session.is_paused = false;
  session.paused_at.reset();
  session.auto_paused_at.reset();
  session.auto_pause_reason.reset();
}

void print_skipped(std::string_view command, const FocusSession& session) {
  out("[Timer] " + std::string(command) + ": " + util::to_string(session.id) +
      " already ended in DB, skipping awards");
}

// Writes the held session's running state while its row is open. No open row empties the slot
// and answers `ended_elsewhere`; a failing statement keeps the change made in memory.
util::Result<bool> write_held(database::Pool& pool, ActiveSession::Guard& held) {
  LW_TRY_ASSIGN(auto wrote, database::update_active_focus_session(pool, **held));
  // The reset destroys the held session, so a reference into it taken before the call dangles once
  // this returns false. Callers test the result before they read the session again.
  if (!wrote) held->reset();
  return wrote;
}

// An end's first step, under the caller's lock: the held session leaves memory and never comes
// back, whatever fails later. When another device has already ended its row, the skip is logged,
// the copy is closed now and `ended_elsewhere` is set.
struct TakenSession {
  // Moved out of the slot, so this is the only copy the ending function has left to work on.
  FocusSession session;
  // When true, the caller must stop here: the row belongs to another ending and gets neither a
  // write nor credit from this one.
  bool ended_elsewhere = false;
};
util::Result<TakenSession> take_unless_ended_elsewhere(database::Pool& pool,
                                                       ActiveSession::Guard& held,
                                                       std::string_view command) {
  if (!held->has_value()) return std::unexpected(no_active_session());
  // The session is moved out before the reset, which would otherwise destroy it. Both come before
  // the query below, so a failing query also leaves the slot empty.
  TakenSession taken{std::move(**held)};
  held->reset();

  LW_TRY_ASSIGN(auto ended, database::is_focus_session_ended(pool, taken.session.id));
  if (ended) {
    print_skipped(command, taken.session);
    // Only the returned copy gets this end time; nothing is written to the row, whose own end time
    // stands.
    taken.session.ended_at = pool.clock().now();
    taken.ended_elsewhere = true;
  }
  return taken;
}

}  // namespace

// A session started 1,000 seconds ago with 200 seconds paused and an offset of 300 gives 1,000 -
// 200 + 300 = 1,100. A pause still running is not subtracted until resume_session adds it to the
// total. The sums saturate, so extreme stored values cannot overflow.
std::int64_t elapsed_at(const FocusSession& session, util::Instant now) {
  return util::saturating_add(
      util::saturating_sub(database::whole_seconds_between(session.started_at, now),
                           session.paused_duration_seconds),
      session.elapsed_offset_seconds);
}

util::Result<FocusSession> start_focus_session(database::Pool& pool, ActiveSession& active,
                                               std::string_view task_id,
                                               std::optional<std::int32_t> duration_minutes,
                                               std::optional<std::int64_t> elapsed_offset) {
  // Only an id that does not parse is refused with this message. A well-formed id whose task is
  // not found by the lookup further down does not stop the start.
  auto task = util::parse_uuid(task_id);
  if (!task) return std::unexpected(error(kTaskNotFound));
  if (duration_minutes && *duration_minutes < 1) return std::unexpected(error(kDurationTooShort));

  // The lock is held from this check until the slot is filled at the end, so two starts at once
  // cannot both find it empty.
  auto held = active.lock();
  // Only memory decides: an open row that is not held is neither looked for nor closed.
  if (held->has_value()) return std::unexpected(error(kSessionAlreadyActive));
  // Read before anything is changed: if it fails, no row is created and the remote session's
  // record is left as it was.
  LW_TRY_ASSIGN(auto device, device::get_device_info(pool));

  // One reading serves both the session's start and the task's scheduled start, so the two are the
  // same instant.
  const util::Instant now = pool.clock().now();
  FocusSession session;
  session.id = util::uuid_v4();
  session.task_id = *task;
  session.started_at = now;
  session.target_duration_minutes = duration_minutes.value_or(kDefaultTargetMinutes);
  session.elapsed_offset_seconds = elapsed_offset.value_or(0);
  session.device_id = device.device_id;
  session.device_name = device.device_name;

  // The session here supersedes whatever the server last reported running elsewhere.
  services::sync::clear_remote_active_session();
  // The row comes before the slot is filled. A failed insert returns here with the slot still
  // empty, so memory does not hold a session that has no row to update.
  LW_TRY(database::create_focus_session(pool, session));

  // Marking the task is a courtesy: the session stands whatever happens to it.
  if (auto found = database::get_task(pool, *task); found && *found) {
    models::Task updated = std::move(**found);
    updated.status = models::TaskStatus::InProgress;
    // An offset keeps a scheduled task at its place in the plan.
    if (session.elapsed_offset_seconds == 0) updated.scheduled_start = now;
    (void)database::update_task(pool, updated);
  }

  *held = session;
  // The log shows only the time of day: eight characters from position 11, the hh:mm:ss part of a
  // text shaped like YYYY-MM-DDThh:mm:ss.
  const std::string started = util::format_instant(session.started_at, util::Suffix::Z);
  out("[Timer] Session started: id=" + util::to_string(session.id) + ", task=" +
      util::to_string(*task) + ", duration=" + std::to_string(session.target_duration_minutes) +
      "min, elapsed_offset=" + std::to_string(session.elapsed_offset_seconds) +
      "s, started_at=" + started.substr(11, 8));
  return session;
}

util::Result<FocusSession> pause_session(database::Pool& pool, ActiveSession& active) {
  auto held = active.lock();
  if (!held->has_value()) return std::unexpected(no_active_session());
  FocusSession& session = **held;
  // A second pause would overwrite paused_at and lose the part of the pause that has already
  // passed.
  if (session.is_paused) return std::unexpected(error(kAlreadyPaused));

  const util::Instant now = pool.clock().now();
  session.is_paused = true;
  session.paused_at = now;
  // Measured at the same instant as paused_at, so the logged elapsed time is the focus reached
  // when the pause began.
  const std::string progress = progress_text(session, now);

  LW_TRY_ASSIGN(auto wrote, write_held(pool, held));
  if (!wrote) return std::unexpected(error(kEndedElsewhere));
  out("[Timer] Session paused: " + progress);
  return **held;
}

util::Result<FocusSession> resume_session(database::Pool& pool, ActiveSession& active) {
  auto held = active.lock();
  if (!held->has_value()) return std::unexpected(no_active_session());
  FocusSession& session = **held;
  if (!session.is_paused) return std::unexpected(error(kNotPaused));

  // Moves the finished pause into the total: 120 seconds stored and a pause begun 45 seconds ago
  // give 165. A paused session without a start time adds nothing.
  if (session.paused_at) {
    session.paused_duration_seconds = util::saturating_add(
        session.paused_duration_seconds,
        database::whole_seconds_between(*session.paused_at, pool.clock().now()));
  }
  // Must follow the sum above, which needs paused_at. It also drops an automatic-pause mark, so
  // resuming settles that too.
  clear_pause(session);

  LW_TRY_ASSIGN(auto wrote, write_held(pool, held));
  if (!wrote) return std::unexpected(error(kEndedElsewhere));
  out("[Timer] Session resumed: " + progress_text(**held, pool.clock().now()));
  return **held;
}

util::Result<void> save_pause_intervals(database::Pool& pool, ActiveSession& active,
                                        std::vector<models::PauseInterval> intervals) {
  // The list does not feed the paused total; paused_duration_seconds is still counted from
  // paused_at when a pause ends.
  auto held = active.lock();
  if (!held->has_value()) return {};
  (*held)->pause_intervals = std::move(intervals);
  // Only a failing statement is an error here. If the row has already ended, write_held empties
  // the slot and the call still succeeds.
  LW_TRY(write_held(pool, held));
  return {};
}

util::Result<void> heartbeat_session(database::Pool& pool, ActiveSession& active) {
  auto held = active.lock();
  // An idle device is not an error: the heartbeat simply has nothing to refresh.
  if (!held->has_value() || (*held)->ended_at) return {};
  LW_TRY_ASSIGN(auto touched, database::touch_open_focus_session(pool, **held));
  if (!touched) {
    // The line is logged before the reset because it reads the id from the held session.
    out("[Timer] Heartbeat found session " + util::to_string((*held)->id) +
        " already ended in DB; clearing in-memory state");
    held->reset();
  }
  return {};
}

util::Result<FocusSession> end_session(database::Pool& pool, ActiveSession& active) {
  // Pinning comes before the session is taken: if it fails, the function returns with the session
  // still held and the end can be tried again. The other two ending functions keep the same order.
  LW_TRY_ASSIGN(auto pin, database::pin_for_transaction(pool));
  auto held = active.lock();
  LW_TRY_ASSIGN(auto taken, take_unless_ended_elsewhere(pool, held, "end_session"));
  if (taken.ended_elsewhere) return std::move(taken.session);
  FocusSession session = std::move(taken.session);

  // An end during a pause must add that pause itself, since the total otherwise grows only on
  // resume. Without this step the paused time would be credited as focus.
  if (session.is_paused) {
    // A pause without its start counts from the session's start.
    const util::Instant from = session.paused_at.value_or(session.started_at);
    session.paused_duration_seconds = util::saturating_add(
        session.paused_duration_seconds, database::whole_seconds_between(from, pool.clock().now()));
  }
  session.ended_at = pool.clock().now();
  // Unlike clear_pause, this leaves auto_paused_at and auto_pause_reason on the ended session.
  session.is_paused = false;
  session.paused_at.reset();

  // Credit rests on wall time less pauses; elapsed_offset_seconds takes no part in it, although
  // elapsed_at includes it.
  const std::int64_t wall = database::whole_seconds_between(session.started_at, *session.ended_at);
  // The target is widened to 64 bits before the multiplication, so a large stored target cannot
  // overflow. A 25-minute target gives 1,500 + 1,800 = 3,300 seconds.
  const std::int64_t cap =
      std::int64_t{session.target_duration_minutes} * 60 + kOverrunAllowanceSeconds;
  // A target below the allowance's negative (stored or pulled) must not take credit away.
  const std::int64_t credited = std::max<std::int64_t>(
      0, std::min(cap, std::max<std::int64_t>(
                           0, util::saturating_sub(wall, session.paused_duration_seconds))));
  // Part minutes are dropped. With the 3,300-second cap, 4,000 seconds of wall time and 100 paused
  // leave 3,900, which is cut to 3,300 and gives 55 minutes and 55 points.
  const std::int64_t minutes = credited / 60;
  session.points_earned = clamp_i32(minutes);

  // The end and its credit commit together: a failure leaves the row open and uncredited.
  if (auto done = database::with_pool_transaction(
          pool,
          [&]() -> util::Result<void> {
            // A failed write returns before the credit step, and its error becomes the result of
            // the whole transaction.
            if (auto written = database::update_focus_session(pool, session); !written) {
              return written;
            }
            return database::credit_ended_session(pool, session.id, minutes, session.points_earned);
          });
      !done) {
    // The session has already left the slot by now, so the caller gets the error and a repeated
    // call finds no active session.
    return std::unexpected(done.error());
  }
  out("[Timer] Session ended: id=" + util::to_string(session.id) + ", focus=" +
      std::to_string(minutes) + "min, paused=" + std::to_string(session.paused_duration_seconds) +
      "s, offset=" + std::to_string(session.elapsed_offset_seconds) +
      "s, points=" + std::to_string(session.points_earned));
  return session;
}

util::Result<FocusSession> end_session_with_duration(database::Pool& pool, ActiveSession& active,
                                                     std::int32_t actual_minutes) {
  LW_TRY_ASSIGN(auto pin, database::pin_for_transaction(pool));
  auto held = active.lock();
  LW_TRY_ASSIGN(auto taken, take_unless_ended_elsewhere(pool, held, "end_session_with_duration"));
  if (taken.ended_elsewhere) return std::move(taken.session);
  // This stays as it was taken until the outcome of the write is known, because it is the answer
  // if another path ended the row. The new figures go into a separate copy.
  FocusSession& as_held = taken.session;

  FocusSession session = as_held;
  session.ended_at = pool.clock().now();
  clear_pause(session);
  // A clock set back since the start would make the span negative; zero keeps both the credit and
  // the derived pause from going below zero.
  const std::int64_t wall = std::max<std::int64_t>(
      0, database::whole_seconds_between(session.started_at, *session.ended_at));
  // The caller's figure can lower the credit but not raise it above the clock. With 3,725 seconds
  // of wall time the clock allows 62 minutes, so a request for 50 gives 50 and a request for 90
  // gives 62.
  const std::int64_t minutes =
      std::min({wall / 60, std::max<std::int64_t>(0, actual_minutes), kMaxCreditedMinutes});
  session.points_earned = clamp_i32(minutes);
  // Replaces the stored pause total so that wall time less pauses equals exactly the credited
  // minutes. For 3,725 seconds and 50 minutes this is 3,725 - 3,000 = 725. It cannot be negative,
  // because the minutes never exceed wall / 60.
  session.paused_duration_seconds = wall - minutes * 60;

  LW_TRY_ASSIGN(auto wrote, database::with_pool_transaction(pool, [&]() -> util::Result<bool> {
                  auto open = database::update_active_focus_session(pool, session);
                  // Both a failed write and a row that is no longer open leave before the credit
                  // step, so minutes are added only by the call that closed the row.
                  if (!open || !*open) return open;
                  LW_TRY(database::credit_ended_session(pool, session.id, minutes, minutes));
                  return true;
                }));
  if (!wrote) {
    // Another path ended the row meanwhile: the answer is the session as held, closed now.
    print_skipped("end_session_with_duration", as_held);
    as_held.ended_at = pool.clock().now();
    return std::move(as_held);
  }
  return session;
}

// Closes the row like the other endings but with zero points, and in the same transaction takes
// back credit the session may already have.
util::Result<void> discard_session(database::Pool& pool, ActiveSession& active) {
  LW_TRY_ASSIGN(auto pin, database::pin_for_transaction(pool));
  auto held = active.lock();
  LW_TRY_ASSIGN(auto taken, take_unless_ended_elsewhere(pool, held, "discard_session"));
  if (taken.ended_elsewhere) return {};
  FocusSession session = std::move(taken.session);

  // Set before the paused total is worked out, since that calculation reads the end time.
  session.ended_at = pool.clock().now();
  clear_pause(session);
  session.points_earned = 0;
  // All of it counts as paused, so the row credits no focus; a larger stored pause stays.
  session.paused_duration_seconds = std::max(
      {std::int64_t{0}, database::whole_seconds_between(session.started_at, *session.ended_at),
       session.paused_duration_seconds});

  LW_TRY_ASSIGN(auto wrote, database::with_pool_transaction(pool, [&]() -> util::Result<bool> {
                  // The guarded write comes first: if the row has been closed meanwhile, credit
                  // given by that other ending is left alone.
                  auto open = database::update_active_focus_session(pool, session);
                  if (!open || !*open) return open;
                  // Credit another device gave the session before it learned of this device's claim
                  // goes too: the session counts as its claimant ends it.
                  const std::int64_t elsewhere =
                      database::credited_elsewhere(pool, util::to_string(session.id));
                  // Without such credit there is nothing to settle and the transaction only closes
                  // the row.
                  if (elsewhere > 0) {
                    LW_TRY(database::settle_ended_session(pool, elsewhere, 0, 0));
                  }
                  return true;
                }));
  // A row closed by another path is still a success for the caller: the session is gone from the
  // slot and this call has credited nothing.
  if (!wrote) print_skipped("discard_session", session);
  return {};
}

util::Result<std::optional<FocusSession>> update_session_duration(
    database::Pool& pool, ActiveSession& active, MilestoneReset* milestones,
    std::int32_t new_duration_minutes) {
  // Refused before the lock is taken, so an invalid length leaves the held session unchanged.
  if (new_duration_minutes < 1) return std::unexpected(error(kDurationTooShort));
  auto held = active.lock();
  if (!held->has_value()) return std::optional<FocusSession>{};
  // Kept for the log line, as the held target is overwritten next.
  const std::int32_t old_minutes = (*held)->target_duration_minutes;
  (*held)->target_duration_minutes = new_duration_minutes;

  // Also serves as the check that the row is still open; if it is not, the slot is emptied and the
  // target is not written.
  LW_TRY_ASSIGN(auto wrote, write_held(pool, held));
  if (!wrote) return std::optional<FocusSession>{};
  // The guarded write leaves the target alone; without this a restart would restore the old
  // one while the other devices were sent the new.
  LW_TRY(database::set_open_session_target(pool, (*held)->id, new_duration_minutes));

  const std::string id = util::to_string((*held)->id);
  out("[Timer] Session duration updated: id=" + id + ", " + std::to_string(old_minutes) +
      "min \u2192 " + std::to_string(new_duration_minutes) + "min");
  // Reached only after both writes have succeeded, so a failed change does not make milestones
  // already announced fire again.
  if (milestones) {
    milestones->forget_milestones((*held)->id);
    out("[Timer] Reset notification milestones for session " + id);
  }
  return std::optional<FocusSession>(**held);
}

namespace {

// Whole minutes of target × multiplier in f32, truncated; NaN gives 0, beyond the 64-bit range
// the nearest end of it.
std::int64_t cap_minutes(std::int32_t target_minutes, float multiplier) {
  // A 25-minute target with a multiplier of 1.5 gives 37.5, which the final cast cuts to 37.
  const float product = static_cast<float>(target_minutes) * multiplier;
  if (std::isnan(product)) return 0;
  constexpr float kTwoTo63 = 9223372036854775808.0f;
  // Converting a float outside the 64-bit range to an integer is undefined behaviour, so both ends
  // are handled before the cast. The upper test includes 2^63, which does not fit; the lower one
  // excludes -2^63, which does.
  if (product >= kTwoTo63) return std::numeric_limits<std::int64_t>::max();
  if (product < -kTwoTo63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(product);
}

}  // namespace

util::Result<std::vector<FocusSession>> get_focus_sessions(database::Pool& pool) {
  return database::get_ended_focus_sessions(pool);
}

namespace {

// Whole minutes of a span in milliseconds, rounded toward minus infinity as the page's Math.floor.
std::int64_t floor_minutes(std::int64_t ms) {
  // Integer division rounds toward zero, so a negative remainder needs one less: -90,000 ms gives
  // -1 from the division and -2 as the floor, while 90,000 ms gives 1.
  const std::int64_t q = ms / 60'000;
  return (ms % 60'000 != 0 && ms < 0) ? q - 1 : q;
}

// The ended sessions a window with this lower bound holds, newest start first.
util::Result<std::vector<models::FocusSession>> sessions_since(
    database::Pool& pool, const std::optional<util::Instant>& since) {
  // The whole ended history is loaded on each call; the window is then cut in memory.
  LW_TRY_ASSIGN(auto all, database::get_ended_focus_sessions(pool));
  std::vector<models::FocusSession> out;
  out.reserve(all.size());
  // Both sides of the comparison are floored to the millisecond, so a session that started some
  // microseconds before the bound, but within the same millisecond, is kept.
  const auto from =
      since ? std::optional(std::chrono::floor<std::chrono::milliseconds>(*since)) : std::nullopt;
  for (models::FocusSession& session : all) {
    // get_focus_session_totals reads the end time of each returned session without testing it, so
    // this filter must stay.
    if (!session.ended_at) continue;
    if (from && std::chrono::floor<std::chrono::milliseconds>(session.started_at) < *from) continue;
    out.push_back(std::move(session));
  }
  // The stored text orders the rows; the instants decide where texts of other forms differ.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return std::chrono::floor<std::chrono::milliseconds>(a.started_at) >
           std::chrono::floor<std::chrono::milliseconds>(b.started_at);
  });
  return out;
}

}  // namespace

util::Result<std::vector<models::FocusSession>> get_focus_sessions(database::Pool& pool,
                                                                   const SessionWindow& window) {
  // This check must precede the cast to size_t below, where a negative offset would turn into a
  // huge one.
  if (window.offset < 0)
    return std::unexpected(util::Error{"Invalid offset: " + std::to_string(window.offset)});
  if (window.limit && (*window.limit < 1 || *window.limit > kMaxSessionPage))
    return std::unexpected(util::Error{"Invalid limit: " + std::to_string(*window.limit)});
  LW_TRY_ASSIGN(auto sessions, sessions_since(pool, window.since));
  // An offset past the end is held at the size and gives an empty page, not an error. With 120
  // sessions, offset 100 and limit 50, the page runs from 100 to 120.
  const auto first = std::min(sessions.size(), static_cast<std::size_t>(window.offset));
  const auto last = window.limit
                        ? std::min(sessions.size(), first + static_cast<std::size_t>(*window.limit))
                        : sessions.size();
  return std::vector<models::FocusSession>(std::make_move_iterator(sessions.begin() + first),
                                           std::make_move_iterator(sessions.begin() + last));
}

void write(util::JsonWriter& writer, const SessionTotals& totals) {
  using models::field;
  writer.begin_object();
  field(writer, "count", totals.count);
  field(writer, "focusMinutes", totals.focus_minutes);
  writer.end_object();
}

util::Result<SessionTotals> get_focus_session_totals(database::Pool& pool,
                                                     std::optional<util::Instant> since) {
  LW_TRY_ASSIGN(auto sessions, sessions_since(pool, since));
  SessionTotals totals;
  for (const models::FocusSession& session : sessions) {
    const auto start = std::chrono::floor<std::chrono::milliseconds>(session.started_at);
    const auto end = std::chrono::floor<std::chrono::milliseconds>(*session.ended_at);
    // The span is in milliseconds and the pause in seconds, hence the factor. A span of 1,530
    // seconds with 60 paused leaves 1,470,000 ms, which counts as 24 minutes.
    const std::int64_t ms = util::saturating_sub(
        (end - start).count(), util::saturating_mul(session.paused_duration_seconds, 1000));
    totals.count += 1;
    // Each session is rounded down before it is added, so two sessions of 90 seconds give 2
    // minutes and not 3. One whose pauses exceed its span adds 0 and does not reduce the others.
    totals.focus_minutes =
        util::saturating_add(totals.focus_minutes, std::max<std::int64_t>(0, floor_minutes(ms)));
  }
  return totals;
}

void write(util::JsonWriter& writer, const SessionHabits& habits) {
  using models::field;
  writer.begin_object();
  field(writer, "early", habits.early);
  field(writer, "night", habits.night);
  field(writer, "restCount", habits.rest_count);
  field(writer, "creativeMinutes", habits.creative_minutes);
  field(writer, "daysActive", habits.days_active);
  writer.end_object();
}

namespace {

// Division rounded toward minus infinity, as the page's Math.floor.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  // The divisor must not be zero. When the signs differ and there is a remainder, the truncated
  // quotient is one too high: -90 / 60 gives -1, and the floor is -2.
  const std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// The bound is exclusive, so 07:59 is early and 08:00 is not. Hours after midnight fall under
// early and not under night.
constexpr int kEarlyBeforeHour = 8;
// Inclusive: a start at exactly 22:00 counts as night.
constexpr int kNightFromHour = 22;

}  // namespace

SessionHabits count_session_habits(const std::vector<models::FocusSession>& sessions,
                                   const std::vector<std::string>& rest_task_ids,
                                   const std::vector<std::string>& creative_task_ids) {
  // Membership is tested on text, so the ids passed in must be written in the form util::to_string
  // gives, or no session will match.
  const std::set<std::string, std::less<>> rest(rest_task_ids.begin(), rest_task_ids.end());
  const std::set<std::string, std::less<>> creative(creative_task_ids.begin(),
                                                    creative_task_ids.end());
  std::set<util::Date> days;
  SessionHabits out;
  for (const models::FocusSession& session : sessions) {
    if (!session.ended_at) continue;
    // The page read instants to the millisecond; so does the count.
    const auto start = std::chrono::floor<std::chrono::milliseconds>(session.started_at);
    const auto end = std::chrono::floor<std::chrono::milliseconds>(*session.ended_at);
    const int hour = util::to_local(start).time().hour;
    if (hour < kEarlyBeforeHour) out.early = true;
    if (hour >= kNightFromHour) out.night = true;
    // A set, so several sessions on one logical day count once. This comes before the task test,
    // so sessions without a task still count toward the days and the early and night flags.
    days.insert(util::logical_date(start));
    if (!session.task_id) continue;
    const std::string task = util::to_string(*session.task_id);
    if (rest.contains(task)) out.rest_count += 1;
    if (creative.contains(task)) {
      // Span and pause are rounded down separately, unlike in get_focus_session_totals. A span of
      // 150 seconds with 50 paused gives 2 - 0 = 2 minutes here but 1 minute there, so the two
      // figures need not agree.
      const std::int64_t whole = floor_div((end - start).count(), 60'000);
      const std::int64_t paused = floor_div(session.paused_duration_seconds, 60);
      out.creative_minutes = util::saturating_add(
          out.creative_minutes, std::max<std::int64_t>(0, util::saturating_sub(whole, paused)));
    }
  }
  out.days_active = static_cast<std::int64_t>(days.size());
  return out;
}

// Covers the whole ended history with no window. The first read that fails ends the call, so no
// partial counts are returned.
util::Result<SessionHabits> get_session_habits(database::Pool& pool) {
  LW_TRY_ASSIGN(auto sessions, database::get_ended_focus_sessions(pool));
  LW_TRY_ASSIGN(auto rest, database::task_ids_of_category(pool, models::TaskCategory::Rest));
  LW_TRY_ASSIGN(auto creative,
                database::task_ids_of_category(pool, models::TaskCategory::Creative));
  return count_session_habits(sessions, rest, creative);
}

void write(util::JsonWriter& writer, const SessionValidation& validation) {
  using models::field;
  writer.begin_object();
  field(writer, "isStale", validation.is_stale);
  models::field_or_null(writer, "staleReason", validation.stale_reason);
  field(writer, "elapsedHours", validation.elapsed_hours);
  field(writer, "targetHours", validation.target_hours);
  field(writer, "shouldShowRecovery", validation.should_show_recovery);
  writer.end_object();
}

SessionValidation validate_session(const FocusSession& session, const models::Settings& settings,
                                   util::Instant now) {
  // Two clocks are used: staleness goes by wall time, pauses included, while the duration cap goes
  // by elapsed focus time.
  const std::int64_t wall = database::whole_seconds_between(session.started_at, now);
  // The paused total grows only when a pause ends, so a running pause counts as focus here.
  const std::int64_t elapsed = elapsed_at(session, now);
  // A 32-bit product, as the setting is: a huge threshold wraps rather than grows.
  const auto threshold =
      static_cast<std::int32_t>(std::int64_t{settings.stale_session_threshold_hours} * 3600);
  // The minutes are truncated before they become seconds: 25 minutes at 1.5 gives 37 minutes, so
  // 2,220 seconds and not 2,250.
  const std::int64_t cap = util::saturating_mul(
      cap_minutes(session.target_duration_minutes, settings.max_duration_multiplier), 60);

  SessionValidation validation;
  // Strictly greater, so a session exactly at the threshold is not yet stale.
  validation.is_stale = wall > threshold;
  // A paused session skips this reason and the next. It can therefore be stale and still offer no
  // recovery, unless an automatic pause left a reason on it.
  if (validation.is_stale && !session.is_paused) {
    validation.stale_reason = models::AutoPauseReason::Stale;
  } else if (settings.max_duration_cap_enabled && elapsed > cap && !session.is_paused) {
    validation.stale_reason = models::AutoPauseReason::MaxDuration;
  } else {
    validation.stale_reason = session.auto_pause_reason;
  }
  validation.should_show_recovery = validation.stale_reason.has_value();
  validation.elapsed_hours = static_cast<double>(elapsed) / 3600.0;
  validation.target_hours = static_cast<double>(session.target_duration_minutes) / 60.0;
  return validation;
}

// Only judges the held session: nothing in it is changed or written, so acting on the verdict is
// up to the caller.
util::Result<std::optional<SessionValidation>> validate_session_freshness(database::Pool& pool,
                                                                          ActiveSession& active) {
  auto held = active.lock();
  if (!held->has_value()) return std::optional<SessionValidation>{};
  LW_TRY_ASSIGN(auto settings, database::get_settings(pool));
  return std::optional<SessionValidation>(validate_session(**held, settings, pool.clock().now()));
}

// Only the mark goes; is_paused and paused_at stay, so a paused session remains paused until
// resume_session is called.
util::Result<std::optional<FocusSession>> clear_auto_pause(database::Pool& pool,
                                                           ActiveSession& active) {
  auto held = active.lock();
  if (!held->has_value()) return std::optional<FocusSession>{};
  (*held)->auto_paused_at.reset();
  (*held)->auto_pause_reason.reset();
  LW_TRY_ASSIGN(auto wrote, write_held(pool, held));
  if (!wrote) return std::optional<FocusSession>{};
  return std::optional<FocusSession>(**held);
}

void write(util::JsonWriter& writer, const AutoEndedNote& note) {
  // The stored value is written out as it is, with no wrapping object around it.
  writer.raw(util::write_json(note.value));
}

util::Result<std::optional<AutoEndedNote>> get_auto_ended_note(database::Pool& pool) {
  LW_TRY_ASSIGN(auto stored, database::get_key_value(pool, database::kAutoEndedNoteKey));
  if (!stored) return std::optional<AutoEndedNote>{};
  auto parsed = util::parse_json_document(*stored);
  // Unreadable text is reported like a missing note, so it does not turn into an error for the
  // caller.
  if (!parsed) return std::optional<AutoEndedNote>{};
  return std::optional<AutoEndedNote>(AutoEndedNote{std::move(*parsed)});
}

// Reading the note does not remove it; it is returned again on each call until this deletes the
// key.
util::Result<void> acknowledge_auto_ended_note(database::Pool& pool) {
  return database::delete_key_value(pool, database::kAutoEndedNoteKey);
}

}  // namespace lumenwick::desktop::services::focus_session
