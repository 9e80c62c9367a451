#include "desktop/commands/timer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "core/database/adjust.hpp"
#include "core/database/key_value.hpp"
#include "core/database/orphans.hpp"
#include "core/database/payloads.hpp"
#include "core/database/sessions.hpp"
#include "core/database/settings.hpp"
#include "core/database/stats.hpp"
#include "core/database/sync_queue.hpp"
#include "core/database/tasks.hpp"
#include "core/device.hpp"
#include "core/util/http_client.hpp"
#include "core/util/http_status.hpp"
#include "core/util/json_read.hpp"
#include "core/util/line_sink.hpp"
#include "core/util/saturating.hpp"
#include "core/util/time_text.hpp"
#include "core/util/uuid.hpp"
#include "desktop/commands/codec.hpp"
#include "desktop/services/sync/http_client.hpp"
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

namespace {

void err(const std::string& text) { util::write_line(util::Stream::Err, text); }

std::int64_t saturating_mul(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_mul_overflow(a, b, &out)) {
    return (a < 0) == (b < 0) ? std::numeric_limits<std::int64_t>::max()
                              : std::numeric_limits<std::int64_t>::min();
  }
  return out;
}

// Whole minutes of target × multiplier in f32, truncated; NaN gives 0, beyond the 64-bit range
// the nearest end of it.
std::int64_t cap_minutes(std::int32_t target_minutes, float multiplier) {
  const float product = static_cast<float>(target_minutes) * multiplier;
  if (std::isnan(product)) return 0;
  constexpr float kTwoTo63 = 9223372036854775808.0f;
  if (product >= kTwoTo63) return std::numeric_limits<std::int64_t>::max();
  if (product < -kTwoTo63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(product);
}

std::string debug_text(const std::optional<std::string>& text) {
  return text ? "Some(\"" + *text + "\")" : std::string("None");
}

services::sync::SyncServer sync_server(const TimerServices& given);

}  // namespace

[[nodiscard]] util::Result<std::vector<FocusSession>> get_focus_sessions(database::Pool& pool) {
  return database::get_ended_focus_sessions(pool);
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
  const std::int64_t wall = database::whole_seconds_between(session.started_at, now);
  // The paused total grows only when a pause ends, so a running pause counts as focus here.
  const std::int64_t elapsed = elapsed_at(session, now);
  // A 32-bit product, as the setting is: a huge threshold wraps rather than grows.
  const auto threshold =
      static_cast<std::int32_t>(std::int64_t{settings.stale_session_threshold_hours} * 3600);
  const std::int64_t cap = saturating_mul(
      cap_minutes(session.target_duration_minutes, settings.max_duration_multiplier), 60);

  SessionValidation validation;
  validation.is_stale = wall > threshold;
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

[[nodiscard]] util::Result<std::optional<SessionValidation>> validate_session_freshness(
    database::Pool& pool, ActiveSession& active) {
  auto held = active.lock();
  if (!held->has_value()) return std::optional<SessionValidation>{};
  auto settings = database::get_settings(pool);
  if (!settings) return std::unexpected(settings.error());
  return std::optional<SessionValidation>(validate_session(**held, *settings, pool.clock().now()));
}

[[nodiscard]] util::Result<std::optional<FocusSession>> clear_auto_pause(database::Pool& pool,
                                                                         ActiveSession& active) {
  auto held = active.lock();
  if (!held->has_value()) return std::optional<FocusSession>{};
  (*held)->auto_paused_at.reset();
  (*held)->auto_pause_reason.reset();
  auto wrote = write_held(pool, held);
  if (!wrote) return std::unexpected(wrote.error());
  if (!*wrote) return std::optional<FocusSession>{};
  return std::optional<FocusSession>(**held);
}

void write(util::JsonWriter& writer, const AutoEndedNote& note) {
  writer.raw(util::write_json(note.value));
}

[[nodiscard]] util::Result<std::optional<AutoEndedNote>> get_auto_ended_note(database::Pool& pool) {
  auto stored = database::get_key_value(pool, database::kAutoEndedNoteKey);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return std::optional<AutoEndedNote>{};
  auto parsed = util::parse_json_document(**stored);
  if (!parsed) return std::optional<AutoEndedNote>{};
  return std::optional<AutoEndedNote>(AutoEndedNote{std::move(*parsed)});
}

[[nodiscard]] util::Result<void> acknowledge_auto_ended_note(database::Pool& pool) {
  return database::delete_key_value(pool, database::kAutoEndedNoteKey);
}

namespace {

// Step one of get_current_session: the held session when its row is still open and this
// device's, else none with the slot emptied. Holds the lock across both reads.
[[nodiscard]] util::Result<std::optional<FocusSession>> held_if_valid(database::Pool& pool,
                                                                      ActiveSession& active) {
  auto held = active.lock();
  if (!held->has_value()) return std::optional<FocusSession>{};
  const std::string id = util::to_string((*held)->id);
  auto device = device::get_device_info(pool);
  if (!device) return std::unexpected(device.error());
  auto owner = database::get_session_ownership(pool, id);
  if (!owner) return std::unexpected(owner.error());

  if (!*owner) {
    out("[Timer] In-memory session " + id + " not found in DB, clearing");
  } else if ((*owner)->ended_at) {
    out("[Timer] In-memory session " + id + " was ended in DB (cross-device stop), clearing");
  } else if ((*owner)->device_id && *(*owner)->device_id != device->device_id) {
    out("[Timer] In-memory session " + id + " was transferred to device " + *(*owner)->device_id +
        " (was " + device->device_id + "), clearing");
  } else {
    return std::optional<FocusSession>(**held);
  }
  held->reset();
  return std::optional<FocusSession>{};
}

// Another device runs the account's session: every open session here ends at one instant
// without credit, and each is queued as it now stands.
void end_local_sessions_for_remote(database::Pool& pool, const std::string& device_id) {
  auto ids = database::get_open_session_ids(pool, device_id);
  if (!ids || ids->empty()) return;
  // Rows it misses stay open for the next call; the loop still reports and queues each id.
  (void)database::end_open_sessions(pool, device_id, pool.clock().now());
  for (const std::string& id : *ids) {
    out("[Timer] Ended stale local session " + id +
        " \u2014 remote session active on another device");
    auto row = database::get_focus_session_row(pool, id);
    if (!row || !*row) continue;
    const std::string payload =
        util::write_json(database::stored_session_sync_json(**row, pool.clock().now()));
    // A change that cannot be queued is left to the next full sync.
    (void)sync_queue::queue_sync_operation(pool, models::SyncEntity::FocusSession, id,
                                           models::SyncOperation::Update, payload);
  }
}

void print_restored(const FocusSession& session, util::Instant now) {
  const bool frozen = session.is_paused && session.paused_at;
  const util::Instant end = frozen ? *session.paused_at : now;
  const std::int64_t elapsed = elapsed_at(session, end);
  const std::int64_t paused =
      frozen ? util::saturating_add(session.paused_duration_seconds,
                                    database::whole_seconds_between(*session.paused_at, now))
             : session.paused_duration_seconds;
  const std::int64_t remaining =
      util::saturating_sub(std::int64_t{session.target_duration_minutes} * 60, elapsed);
  out("[Timer] Restored session: id=" + util::to_string(session.id) + ", elapsed=" +
      std::to_string(elapsed) + "s, offset=" + std::to_string(session.elapsed_offset_seconds) +
      "s, paused=" + std::to_string(paused) +
      "s (accum=" + std::to_string(session.paused_duration_seconds) + "s), remaining=" +
      std::to_string(remaining) + "s, target=" + std::to_string(session.target_duration_minutes) +
      "min, is_paused=" + (session.is_paused ? "true" : "false"));
}

}  // namespace

[[nodiscard]] util::Result<std::optional<FocusSession>> get_current_session(
    database::Pool& pool, ActiveSession& active, const services::sync::SyncServer& server) {
  auto valid = held_if_valid(pool, active);
  if (!valid || *valid) return valid;

  // Without the lock from here on: the network and the restore may take a while.
  auto device = device::get_device_info(pool);
  if (!device) return std::unexpected(device.error());
  // A failed check (offline, signed out) counts as no session elsewhere.
  auto remote = services::sync::check_server_active_session(pool, server);
  if (remote && *remote) {
    end_local_sessions_for_remote(pool, device->device_id);
    return std::optional<FocusSession>{};
  }

  auto restored = database::restore_or_end_orphaned_sessions(pool, device->device_id, pool.clock());
  if (!restored || !*restored) return std::optional<FocusSession>{};
  print_restored(**restored, pool.clock().now());

  auto held = active.lock();
  // A session another command stored meanwhile wins over the restored one.
  if (held->has_value()) return std::optional<FocusSession>(**held);
  *held = **restored;
  return std::move(*restored);
}

namespace {

// The takeover's claim on the guard: empties it again only while it holds this call's id.
class GuardClaim {
 public:
  GuardClaim(services::TakeoverGuard& guard, services::DelayScheduler& scheduler)
      : m_guard(&guard), m_scheduler(&scheduler) {}

  void set(const std::string& session_id) {
    m_generation = m_guard->set(session_id);
    err("[Takeover] Guard set for session " + session_id);
  }
  void clear_now() const { clear(m_guard, m_generation); }
  void expire_later() const {
    if (!m_generation) return;
    m_scheduler->run_after(
        services::kTakeoverGuardLifetime,
        [guard = m_guard, generation = m_generation] { clear(guard, generation); });
  }

 private:
  static void clear(services::TakeoverGuard* guard, std::optional<std::uint64_t> generation) {
    if (generation && guard->clear(*generation)) err("[Takeover] Takeover session guard cleared");
  }

  services::TakeoverGuard* m_guard;
  services::DelayScheduler* m_scheduler;
  std::optional<std::uint64_t> m_generation;  // set only by a reply that named a session
};

// Steps before anything local changes: the token, the device, the request and its reply.
[[nodiscard]] util::Result<services::sync::TakeoverResponse> ask_for_takeover(
    database::Pool& pool, const services::sync::SyncServer& server) {
  auto token = server.tokens.get_valid_token();
  if (!token) return std::unexpected(token.error());
  auto device = device::get_device_info(pool);
  if (!device) return std::unexpected(device.error());

  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["device_id"] = device->device_id;
  body["device_name"] = device->device_name;
  util::HttpRequest request;
  request.method = util::HttpMethod::Post;
  request.url = server.base_url + std::string(services::sync::kTakeoverPath);
  request.headers.add("Authorization", "Bearer " + *token);
  request.headers.add("Content-Type", "application/json");
  request.body = util::write_json(body);

  auto response = services::sync::sync_http_client().send(request);
  int status = 0;
  std::string text;
  if (response) {
    status = response->status;
    text = std::move(response->body);
  } else if (services::sync::is_oversize(response.error())) {
    return std::unexpected(services::sync::reply_error(response.error()));
  } else if (response.error().kind == util::HttpErrorKind::Body && response.error().status) {
    // The status line came but the body broke off: it reads as the empty text.
    status = *response.error().status;
    if (status >= 200 && status <= 299) {
      return std::unexpected(util::decode_error(request.url).to_error());
    }
  } else {
    return std::unexpected(response.error().to_error());
  }
  if (status < 200 || status > 299) {
    return std::unexpected(
        util::Error{"Takeover failed: " + util::status_text(status) + " - " + text});
  }
  auto node = util::parse_json_text(text);
  if (!node) return std::unexpected(util::decode_error(request.url).to_error());
  auto reply = services::sync::read_takeover_response(*node);
  if (!reply) return std::unexpected(util::decode_error(request.url).to_error());
  return std::move(*reply);
}

}  // namespace

[[nodiscard]] util::Result<services::sync::TakeoverResponse> takeover_session(
    database::Pool& pool, ActiveSession& active, const TakeoverDeps& deps) {
  err("[Takeover] === takeover_session command called ===");
  auto asked = ask_for_takeover(pool, deps.server);
  if (!asked) {
    err("[Takeover] ERROR: API call failed: " + asked.error().message);
    return asked;
  }
  const services::sync::TakeoverResponse reply = std::move(*asked);
  if (reply.success) services::sync::clear_remote_active_session();
  err(std::string("[Takeover] API response: success=") + (reply.success ? "true" : "false") +
      ", session_id=" + debug_text(reply.session_id) + ", message=" + reply.message);
  if (!reply.success) {
    err("[Takeover] Server declined: " + reply.message);
    return reply;
  }

  GuardClaim claim(deps.guard, deps.scheduler);
  if (reply.session_id) claim.set(*reply.session_id);
  const auto fail = [&](util::Error error) -> util::Result<services::sync::TakeoverResponse> {
    claim.clear_now();
    return std::unexpected(std::move(error));
  };

  auto device = device::get_device_info(pool);
  if (!device) return fail(device.error());
  std::optional<database::FocusSessionRow> row;
  if (reply.session_id) {
    // Ended or not: a session the server hands over is reopened here.
    auto by_id = database::get_focus_session_row(pool, *reply.session_id);
    if (!by_id) return fail(by_id.error());
    row = std::move(*by_id);
    err(row ? "[Takeover] Found session by server-returned ID " + *reply.session_id
            : "[Takeover] Server-returned ID " + *reply.session_id +
                  " not found in local DB, trying fallback");
  }
  if (!row) {
    auto newest = database::get_newest_foreign_open_session(pool, device->device_id);
    if (!newest) return fail(newest.error());
    row = std::move(*newest);
  }
  if (!row) {
    err("[Takeover] WARNING: No remote session found in local DB");
    claim.expire_later();
    return reply;
  }
  err("[Takeover] Found remote session " + row->id + " in local DB (server returned " +
      reply.session_id.value_or("none") + "), claiming it");

  const util::Instant now = pool.clock().now();
  const bool paused = row->is_paused.value_or(0) != 0;
  std::int64_t paused_total = row->paused_duration_seconds;
  if (paused) {
    if (auto paused_at = database::read_rfc3339(row->paused_at)) {
      // Negative when the other device's clock runs ahead of this one.
      const std::int64_t added = database::whole_seconds_between(*paused_at, now);
      paused_total = util::saturating_add(paused_total, added);
      err("[Takeover] Session was paused, accumulated " + std::to_string(added) +
          "s of pause time (total: " + std::to_string(paused_total) + "s)");
    }
  }
  std::vector<models::PauseInterval> intervals =
      database::read_pause_intervals(row->pause_intervals);
  if (paused) {
    const std::string ended = util::format_instant(now, util::Suffix::PlusZero);
    for (models::PauseInterval& interval : intervals) {
      if (!interval.end) interval.end = ended;
    }
  }

  database::SessionClaim update{.id = row->id,
                                .device_id = device->device_id,
                                .device_name = device->device_name,
                                .paused_duration_seconds = paused_total,
                                .pause_intervals = models::pause_intervals_to_json(intervals)};
  if (auto claimed = database::claim_focus_session(pool, update); !claimed) {
    return fail(claimed.error());
  }
  err("[Takeover] Local DB updated for session " + row->id);

  FocusSession session;
  session.id = util::parse_uuid(row->id).value_or(util::Uuid{});
  if (row->task_id) {
    if (auto task = util::parse_uuid(*row->task_id)) session.task_id = *task;
  }
  session.started_at = util::parse_instant(row->started_at).value_or(now);
  session.paused_duration_seconds = paused_total;
  session.points_earned = row->points_earned;
  session.target_duration_minutes = row->target_duration_minutes;
  session.elapsed_offset_seconds = row->elapsed_offset_seconds;
  session.device_id = device->device_id;
  session.device_name = device->device_name;
  session.pause_intervals = std::move(intervals);
  const std::int64_t elapsed = elapsed_at(session, now);
  err("[Takeover] Session loaded: id=" + util::to_string(session.id) +
      ", task=" + (session.task_id ? util::to_string(*session.task_id) : std::string("none")) +
      ", elapsed=" + std::to_string(elapsed) + "s, remaining=" +
      std::to_string(
          util::saturating_sub(std::int64_t{session.target_duration_minutes} * 60, elapsed)) +
      "s");

  services::sync::clear_remote_active_session();
  {
    auto held = active.lock();
    // Whatever ran here is dropped, not ended: the claimed session is the account's one.
    *held = session;
    err("[Takeover] ActiveSession mutex updated successfully");
  }
  // The claim travels with the copy, so an older copy of the other device cannot undo it.
  nlohmann::json copy = database::focus_session_to_sync_json(session, pool.clock());
  database::add_session_claim(pool, row->id, copy);
  // A change that cannot be queued is left to the next full sync.
  (void)sync_queue::queue_sync_operation(pool, models::SyncEntity::FocusSession, row->id,
                                         models::SyncOperation::Update, util::write_json(copy));
  err("[Takeover] Queued sync push for session " + row->id);
  claim.expire_later();
  return reply;
}

[[nodiscard]] util::Result<void> clear_local_active_session(database::Pool& pool,
                                                            ActiveSession& active) {
  auto device = device::get_device_info(pool);
  if (!device) return std::unexpected(device.error());
  // A failed update leaves the rows open; the slot is emptied all the same.
  auto ended = database::end_open_sessions(pool, device->device_id, pool.clock().now());
  if (ended && *ended > 0) {
    out("[Timer] Ended " + std::to_string(*ended) +
        " session(s) in DB before clearing mutex (transferred to another device)");
  }
  auto held = active.lock();
  if (held->has_value()) {
    out("[Timer] Clearing local active session " + util::to_string((*held)->id) + " from mutex");
  }
  held->reset();
  return {};
}

std::optional<services::sync::RemoteActiveSession> get_remote_active_session(
    database::Pool& pool, const services::sync::SyncServer& server) {
  auto checked = services::sync::check_server_active_session(pool, server);
  if (checked) return std::move(*checked);
  out("[RemoteSession] Server query failed, using cache: " + checked.error().message);
  return services::sync::get_remote_active_session(pool.clock().now());
}

namespace {

// Stands in when no account service was given: every server call fails as signed out.
class NoTokens final : public TokenProvider {
 public:
  [[nodiscard]] util::Result<std::string> get_valid_token() override {
    return std::unexpected(util::Error{"Not signed in", util::ErrorKind::NotSignedIn});
  }
};

services::sync::SyncServer sync_server(const TimerServices& given) {
  static NoTokens no_tokens;
  TokenProvider& tokens = given.tokens ? *given.tokens : no_tokens;
  return services::sync::SyncServer{tokens, given.base_url};
}

}  // namespace

void register_timer_commands(shell::ipc::Registry& registry, const TimerServices& given) {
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

  registry.add(command("get_focus_sessions", Kind::Async, params(db),
                       [](Pool& pool) { return get_focus_sessions(pool); }));
  registry.add(command(
      "validate_session_freshness", Kind::Async, params(db, held),
      [](Pool& pool, ActiveSession& active) { return validate_session_freshness(pool, active); }));
  registry.add(
      command("clear_auto_pause", Kind::Async, params(db, held),
              [](Pool& pool, ActiveSession& active) { return clear_auto_pause(pool, active); }));
  registry.add(command("get_auto_ended_note", Kind::Async, params(db),
                       [](Pool& pool) { return get_auto_ended_note(pool); }));
  registry.add(command("acknowledge_auto_ended_note", Kind::Async, params(db),
                       [](Pool& pool) { return acknowledge_auto_ended_note(pool); }));

  const auto shared = std::make_shared<const TimerServices>(given);
  registry.add(command("get_current_session", Kind::Async, params(db, held),
                       [shared](Pool& pool, ActiveSession& active) {
                         return get_current_session(pool, active, sync_server(*shared));
                       }));
  registry.add(command(
      "takeover_session", Kind::Async, params(db, held),
      [shared](Pool& pool, ActiveSession& active) {
        const auto scheduler =
            shared->scheduler ? shared->scheduler : services::process_delay_scheduler();
        return takeover_session(
            pool, active,
            TakeoverDeps{sync_server(*shared), services::takeover_session_id(), *scheduler});
      }));
  registry.add(command(
      "clear_local_active_session", Kind::Async, params(db, held),
      [](Pool& pool, ActiveSession& active) { return clear_local_active_session(pool, active); }));
  registry.add(command("clear_remote_session", Kind::Async, params(),
                       [] { services::sync::clear_remote_active_session(); }));
  registry.add(command("get_remote_active_session", Kind::Async, params(db), [shared](Pool& pool) {
    return get_remote_active_session(pool, sync_server(*shared));
  }));
}

}  // namespace lumenwick::desktop::commands
