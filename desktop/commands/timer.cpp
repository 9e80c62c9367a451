#include "desktop/commands/timer.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "core/database/adjust.hpp"
#include "core/database/sessions.hpp"
#include "core/database/stats.hpp"
#include "core/database/tasks.hpp"
#include "core/device.hpp"
#include "core/util/line_sink.hpp"
#include "core/util/saturating.hpp"
#include "core/util/time_text.hpp"
#include "core/util/uuid.hpp"
#include "desktop/commands/codec.hpp"
#include "desktop/services/sync/remote_session.hpp"
#include "shell/ipc/registry.hpp"

namespace lumenwick::desktop::commands {
namespace {

using models::FocusSession;

util::Error error(std::string_view text) { return util::Error{std::string(text)}; }

void out(const std::string& text) { util::write_line(util::Stream::Out, text); }

std::int32_t clamp_i32(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// Focus seconds of the logged lines: wall time less the ended pauses, plus the offset.
std::int64_t elapsed_at(const FocusSession& session, util::Instant now) {
  return util::saturating_add(
      util::saturating_sub(database::whole_seconds_between(session.started_at, now),
                           session.paused_duration_seconds),
      session.elapsed_offset_seconds);
}

std::string progress_text(const FocusSession& session, util::Instant now) {
  const std::int64_t elapsed = elapsed_at(session, now);
  const std::int64_t remaining =
      util::saturating_sub(std::int64_t{session.target_duration_minutes} * 60, elapsed);
  return "id=" + util::to_string(session.id) + ", elapsed=" + std::to_string(elapsed) +
         "s, remaining=" + std::to_string(remaining) +
         "s, paused_total=" + std::to_string(session.paused_duration_seconds) +
         "s, offset=" + std::to_string(session.elapsed_offset_seconds) + "s";
}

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
[[nodiscard]] util::Result<bool> write_held(database::Pool& pool, ActiveSession::Guard& held) {
  auto wrote = database::update_active_focus_session(pool, **held);
  if (!wrote) return std::unexpected(wrote.error());
  if (!*wrote) held->reset();
  return *wrote;
}

}  // namespace

[[nodiscard]] util::Result<FocusSession> start_focus_session(
    database::Pool& pool, ActiveSession& active, std::string_view task_id,
    std::optional<std::int32_t> duration_minutes, std::optional<std::int64_t> elapsed_offset) {
  auto task = util::parse_uuid(task_id);
  if (!task) return std::unexpected(error(kTaskNotFound));
  if (duration_minutes && *duration_minutes < 1) return std::unexpected(error(kDurationTooShort));

  auto held = active.lock();
  // Only memory decides: an open row that is not held is neither looked for nor closed.
  if (held->has_value()) return std::unexpected(error(kSessionAlreadyActive));
  auto device = device::get_device_info(pool);
  if (!device) return std::unexpected(device.error());

  const util::Instant now = pool.clock().now();
  FocusSession session;
  session.id = util::uuid_v4();
  session.task_id = *task;
  session.started_at = now;
  session.target_duration_minutes = duration_minutes.value_or(kDefaultTargetMinutes);
  session.elapsed_offset_seconds = elapsed_offset.value_or(0);
  session.device_id = device->device_id;
  session.device_name = device->device_name;

  // The session here supersedes whatever the server last reported running elsewhere.
  services::sync::clear_remote_active_session();
  if (auto created = database::create_focus_session(pool, session); !created) {
    return std::unexpected(created.error());
  }

  // Marking the task is a courtesy: the session stands whatever happens to it.
  if (auto found = database::get_task(pool, *task); found && *found) {
    models::Task updated = std::move(**found);
    updated.status = models::TaskStatus::InProgress;
    // An offset keeps a scheduled task at its place in the plan.
    if (session.elapsed_offset_seconds == 0) updated.scheduled_start = now;
    (void)database::update_task(pool, updated);
  }

  *held = session;
  const std::string started = util::format_instant(session.started_at, util::Suffix::Z);
  out("[Timer] Session started: id=" + util::to_string(session.id) + ", task=" +
      util::to_string(*task) + ", duration=" + std::to_string(session.target_duration_minutes) +
      "min, elapsed_offset=" + std::to_string(session.elapsed_offset_seconds) +
      "s, started_at=" + started.substr(11, 8));
  return session;
}

[[nodiscard]] util::Result<FocusSession> pause_session(database::Pool& pool,
                                                       ActiveSession& active) {
  auto held = active.lock();
  if (!held->has_value()) return std::unexpected(error(kNoActiveSession));
  FocusSession& session = **held;
  if (session.is_paused) return std::unexpected(error(kAlreadyPaused));

  const util::Instant now = pool.clock().now();
  session.is_paused = true;
  session.paused_at = now;
  const std::string progress = progress_text(session, now);

  auto wrote = write_held(pool, held);
  if (!wrote) return std::unexpected(wrote.error());
  if (!*wrote) return std::unexpected(error(kEndedElsewhere));
  out("[Timer] Session paused: " + progress);
  return **held;
}

[[nodiscard]] util::Result<FocusSession> resume_session(database::Pool& pool,
                                                        ActiveSession& active) {
  auto held = active.lock();
  if (!held->has_value()) return std::unexpected(error(kNoActiveSession));
  FocusSession& session = **held;
  if (!session.is_paused) return std::unexpected(error(kNotPaused));

  if (session.paused_at) {
    session.paused_duration_seconds = util::saturating_add(
        session.paused_duration_seconds,
        database::whole_seconds_between(*session.paused_at, pool.clock().now()));
  }
  clear_pause(session);

  auto wrote = write_held(pool, held);
  if (!wrote) return std::unexpected(wrote.error());
  if (!*wrote) return std::unexpected(error(kEndedElsewhere));
  out("[Timer] Session resumed: " + progress_text(**held, pool.clock().now()));
  return **held;
}

[[nodiscard]] util::Result<void> save_pause_intervals(
    database::Pool& pool, ActiveSession& active, std::vector<models::PauseInterval> intervals) {
  auto held = active.lock();
  if (!held->has_value()) return {};
  (*held)->pause_intervals = std::move(intervals);
  auto wrote = write_held(pool, held);
  if (!wrote) return std::unexpected(wrote.error());
  return {};
}

[[nodiscard]] util::Result<void> heartbeat_session(database::Pool& pool, ActiveSession& active) {
  auto held = active.lock();
  if (!held->has_value() || (*held)->ended_at) return {};
  auto touched = database::touch_open_focus_session(pool, **held);
  if (!touched) return std::unexpected(touched.error());
  if (!*touched) {
    out("[Timer] Heartbeat found session " + util::to_string((*held)->id) +
        " already ended in DB; clearing in-memory state");
    held->reset();
  }
  return {};
}

[[nodiscard]] util::Result<FocusSession> end_session(database::Pool& pool, ActiveSession& active) {
  auto held = active.lock();
  if (!held->has_value()) return std::unexpected(error(kNoActiveSession));
  FocusSession session = std::move(**held);
  held->reset();

  auto ended_elsewhere = database::is_focus_session_ended(pool, session.id);
  if (!ended_elsewhere) return std::unexpected(ended_elsewhere.error());
  if (*ended_elsewhere) {
    print_skipped("end_session", session);
    session.ended_at = pool.clock().now();
    return session;
  }

  if (session.is_paused) {
    // A pause without its start counts from the session's start.
    const util::Instant from = session.paused_at.value_or(session.started_at);
    session.paused_duration_seconds = util::saturating_add(
        session.paused_duration_seconds, database::whole_seconds_between(from, pool.clock().now()));
  }
  session.ended_at = pool.clock().now();
  session.is_paused = false;
  session.paused_at.reset();

  const std::int64_t wall = database::whole_seconds_between(session.started_at, *session.ended_at);
  const std::int64_t cap =
      std::int64_t{session.target_duration_minutes} * 60 + kOverrunAllowanceSeconds;
  // A target below the allowance's negative (stored or pulled) must not take credit away.
  const std::int64_t credited = std::max<std::int64_t>(
      0, std::min(cap, std::max<std::int64_t>(
                           0, util::saturating_sub(wall, session.paused_duration_seconds))));
  const std::int64_t minutes = credited / 60;
  session.points_earned = clamp_i32(minutes);

  if (auto written = database::update_focus_session(pool, session); !written) {
    return std::unexpected(written.error());
  }
  if (auto added = database::add_focus_time(pool, minutes); !added) {
    return std::unexpected(added.error());
  }
  if (auto added = database::add_points(pool, session.points_earned); !added) {
    return std::unexpected(added.error());
  }
  out("[Timer] Session ended: id=" + util::to_string(session.id) + ", focus=" +
      std::to_string(minutes) + "min, paused=" + std::to_string(session.paused_duration_seconds) +
      "s, offset=" + std::to_string(session.elapsed_offset_seconds) +
      "s, points=" + std::to_string(session.points_earned));
  return session;
}

[[nodiscard]] util::Result<FocusSession> end_session_with_duration(database::Pool& pool,
                                                                   ActiveSession& active,
                                                                   std::int32_t actual_minutes) {
  auto held = active.lock();
  if (!held->has_value()) return std::unexpected(error(kNoActiveSession));
  FocusSession as_held = std::move(**held);
  held->reset();

  // As held, closed now: the answer when another path has ended the row already.
  const auto skipped = [&]() -> util::Result<FocusSession> {
    print_skipped("end_session_with_duration", as_held);
    as_held.ended_at = pool.clock().now();
    return as_held;
  };
  auto ended_elsewhere = database::is_focus_session_ended(pool, as_held.id);
  if (!ended_elsewhere) return std::unexpected(ended_elsewhere.error());
  if (*ended_elsewhere) return skipped();

  FocusSession session = as_held;
  session.ended_at = pool.clock().now();
  clear_pause(session);
  const std::int64_t wall = std::max<std::int64_t>(
      0, database::whole_seconds_between(session.started_at, *session.ended_at));
  const std::int64_t minutes =
      std::min({wall / 60, std::max<std::int64_t>(0, actual_minutes), kMaxCreditedMinutes});
  session.points_earned = clamp_i32(minutes);
  session.paused_duration_seconds = wall - minutes * 60;

  auto wrote = database::update_active_focus_session(pool, session);
  if (!wrote) return std::unexpected(wrote.error());
  if (!*wrote) return skipped();
  if (auto added = database::add_focus_time(pool, minutes); !added) {
    return std::unexpected(added.error());
  }
  if (auto added = database::add_points(pool, minutes); !added) {
    return std::unexpected(added.error());
  }
  return session;
}

[[nodiscard]] util::Result<void> discard_session(database::Pool& pool, ActiveSession& active) {
  auto held = active.lock();
  if (!held->has_value()) return std::unexpected(error(kNoActiveSession));
  FocusSession session = std::move(**held);
  held->reset();

  auto ended_elsewhere = database::is_focus_session_ended(pool, session.id);
  if (!ended_elsewhere) return std::unexpected(ended_elsewhere.error());
  if (*ended_elsewhere) {
    print_skipped("discard_session", session);
    return {};
  }

  session.ended_at = pool.clock().now();
  clear_pause(session);
  session.points_earned = 0;
  // All of it counts as paused, so the row credits no focus; a larger stored pause stays.
  session.paused_duration_seconds = std::max(
      {std::int64_t{0}, database::whole_seconds_between(session.started_at, *session.ended_at),
       session.paused_duration_seconds});

  auto wrote = database::update_active_focus_session(pool, session);
  if (!wrote) return std::unexpected(wrote.error());
  if (!*wrote) print_skipped("discard_session", session);
  return {};
}

[[nodiscard]] util::Result<std::optional<FocusSession>> update_session_duration(
    database::Pool& pool, ActiveSession& active, MilestoneReset* milestones,
    std::int32_t new_duration_minutes) {
  if (new_duration_minutes < 1) return std::unexpected(error(kDurationTooShort));
  auto held = active.lock();
  if (!held->has_value()) return std::optional<FocusSession>{};
  const std::int32_t old_minutes = (*held)->target_duration_minutes;
  (*held)->target_duration_minutes = new_duration_minutes;

  auto wrote = write_held(pool, held);
  if (!wrote) return std::unexpected(wrote.error());
  if (!*wrote) return std::optional<FocusSession>{};
  // The guarded write leaves the target alone; without this a restart would restore the old
  // one while the other devices were sent the new.
  if (auto stored = database::set_open_session_target(pool, (*held)->id, new_duration_minutes);
      !stored) {
    return std::unexpected(stored.error());
  }

  const std::string id = util::to_string((*held)->id);
  out("[Timer] Session duration updated: id=" + id + ", " + std::to_string(old_minutes) +
      "min \u2192 " + std::to_string(new_duration_minutes) + "min");
  if (milestones) {
    milestones->forget_milestones((*held)->id);
    out("[Timer] Reset notification milestones for session " + id);
  }
  return std::optional<FocusSession>(**held);
}

void register_timer_commands(shell::ipc::Registry& registry) {
  using namespace shell::ipc;
  using database::Pool;
  const auto db = Inject<Pool>("db");
  const auto held = Inject<ActiveSession>("active");

  registry.add(
      command("start_focus_session", Kind::Async,
              params(db, held, Arg<std::string>("taskId"), OptArg<std::int32_t>("durationMinutes"),
                     OptArg<std::int64_t>("elapsedOffsetSeconds")),
              [](Pool& pool, ActiveSession& active, std::string task_id,
                 std::optional<std::int32_t> minutes, std::optional<std::int64_t> offset) {
                return start_focus_session(pool, active, task_id, minutes, offset);
              }));
  registry.add(
      command("pause_session", Kind::Async, params(db, held),
              [](Pool& pool, ActiveSession& active) { return pause_session(pool, active); }));
  registry.add(
      command("resume_session", Kind::Async, params(db, held),
              [](Pool& pool, ActiveSession& active) { return resume_session(pool, active); }));
  registry.add(
      command("save_pause_intervals", Kind::Async,
              params(db, held, Arg<std::vector<models::PauseInterval>>("intervals")),
              [](Pool& pool, ActiveSession& active, std::vector<models::PauseInterval> intervals) {
                return save_pause_intervals(pool, active, std::move(intervals));
              }));
  registry.add(
      command("heartbeat_session", Kind::Async, params(db, held),
              [](Pool& pool, ActiveSession& active) { return heartbeat_session(pool, active); }));
  registry.add(
      command("end_session", Kind::Async, params(db, held),
              [](Pool& pool, ActiveSession& active) { return end_session(pool, active); }));
  registry.add(command("end_session_with_duration", Kind::Async,
                       params(db, held, Arg<std::int32_t>("actualMinutes")),
                       [](Pool& pool, ActiveSession& active, std::int32_t minutes) {
                         return end_session_with_duration(pool, active, minutes);
                       }));
  registry.add(
      command("discard_session", Kind::Async, params(db, held),
              [](Pool& pool, ActiveSession& active) { return discard_session(pool, active); }));
  registry.add(
      command("adjust_session_duration", Kind::Async,
              params(db, Arg<std::string>("sessionId"), Arg<std::int64_t>("actualMinutes")),
              [](Pool& pool, std::string session_id, std::int64_t minutes) {
                return database::adjust_session_duration(pool, session_id, minutes, pool.clock());
              }));
  registry.add(
      command("update_session_duration", Kind::Async,
              params(InjectApp{}, db, held, Arg<std::int32_t>("newDurationMinutes")),
              [](shell::AppHandle& app, Pool& pool, ActiveSession& active, std::int32_t minutes) {
                const auto milestones = app.state<MilestoneReset>();
                return update_session_duration(pool, active, milestones.get(), minutes);
              }));
}

}  // namespace lumenwick::desktop::commands
