#include "desktop/services/focus_session/devices.hpp"

#include <string>
#include <utility>
#include <vector>

#include "core/database/orphans.hpp"
#include "core/database/sessions.hpp"
#include "core/database/synced_writes.hpp"
#include "core/device.hpp"
#include "core/util/debug_text.hpp"
#include "core/util/http_client.hpp"
#include "core/util/http_status.hpp"
#include "core/util/json_read.hpp"
#include "core/util/json_write.hpp"
#include "core/util/line_sink.hpp"
#include "core/util/saturating.hpp"
#include "core/util/time_text.hpp"
#include "core/util/uuid.hpp"
#include "desktop/services/focus_session/session.hpp"
#include "desktop/services/sync/http_client.hpp"

namespace lumenwick::desktop::services::focus_session {

namespace {

using models::FocusSession;

void out(const std::string& text) { util::write_line(util::Stream::Out, text); }

void err(const std::string& text) { util::write_line(util::Stream::Err, text); }

std::string debug_text(const std::optional<std::string>& text) {
  return util::some_or_none(text, util::plain_quoted);
}

// Step one of get_current_session: the held session when its row is still open and this
// device's, else none with the slot emptied. Holds the lock across both reads.
util::Result<std::optional<FocusSession>> held_if_valid(database::Pool& pool,
                                                        ActiveSession& active) {
  auto held = active.lock();
  if (!held->has_value()) return std::optional<FocusSession>{};
  const std::string id = util::to_string((*held)->id);
  LW_TRY_ASSIGN(auto device, device::get_device_info(pool));
  LW_TRY_ASSIGN(auto owner, database::get_session_ownership(pool, id));

  if (!owner) {
    out("[Timer] In-memory session " + id + " not found in DB, clearing");
  } else if (owner->ended_at) {
    out("[Timer] In-memory session " + id + " was ended in DB (cross-device stop), clearing");
  } else if (owner->device_id && *owner->device_id != device.device_id) {
    out("[Timer] In-memory session " + id + " was transferred to device " + *owner->device_id +
        " (was " + device.device_id + "), clearing");
  } else {
    return std::optional<FocusSession>(**held);
  }
  held->reset();
  return std::optional<FocusSession>{};
}

// Another device runs the account's session: every open session here ends at one instant
// without credit, and each is queued as it now stands.
void end_local_sessions_for_remote(database::Pool& pool, const std::string& device_id) {
  // Rows the end misses stay open for the next call; each id is still reported and queued. A
  // change that cannot be queued is left to the next full sync.
  for (const std::string& id : database::synced::end_sessions_for_remote(pool, device_id)) {
    out("[Timer] Ended stale local session " + id +
        " \u2014 remote session active on another device");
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

util::Result<std::optional<FocusSession>> get_current_session(
    database::Pool& pool, ActiveSession& active, const services::sync::SyncServer& server) {
  auto valid = held_if_valid(pool, active);
  if (!valid || *valid) return valid;

  // Without the lock from here on: the network and the restore may take a while.
  LW_TRY_ASSIGN(auto device, device::get_device_info(pool));
  // A failed check (offline, signed out) counts as no session elsewhere.
  auto remote = services::sync::check_server_active_session(pool, server);
  if (remote && *remote) {
    end_local_sessions_for_remote(pool, device.device_id);
    return std::optional<FocusSession>{};
  }

  auto restored = database::restore_or_end_orphaned_sessions(pool, device.device_id, pool.clock());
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
util::Result<services::sync::TakeoverResponse> ask_for_takeover(
    database::Pool& pool, const services::sync::SyncServer& server) {
  LW_TRY_ASSIGN(auto token, server.tokens.get_valid_token());
  LW_TRY_ASSIGN(auto device, device::get_device_info(pool));

  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["device_id"] = device.device_id;
  body["device_name"] = device.device_name;
  util::HttpRequest request;
  request.method = util::HttpMethod::Post;
  request.url = server.base_url + std::string(services::sync::kTakeoverPath);
  request.headers.add("Authorization", "Bearer " + token);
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

// The local row a takeover claims: the session the server named, else the newest open session
// of another device. None when neither is here, or when the named one has ended.
struct ClaimTarget {
  std::optional<database::FocusSessionRow> row;
  bool ended = false;  // the named session has ended
};

util::Result<ClaimTarget> find_row_to_claim(database::Pool& pool,
                                            const services::sync::TakeoverResponse& reply,
                                            const std::string& device_id) {
  ClaimTarget target;
  if (reply.session_id) {
    LW_TRY_ASSIGN(target.row, database::get_focus_session_row(pool, *reply.session_id));
    if (target.row && target.row->ended_at) {
      // Ended elsewhere: its end and credit stand, and reopening it would run it twice.
      err("[Takeover] Session " + *reply.session_id + " already ended at " + *target.row->ended_at +
          "; not reopening it");
      target.row.reset();
      target.ended = true;
      return target;
    }
    err(target.row ? "[Takeover] Found session by server-returned ID " + *reply.session_id
                   : "[Takeover] Server-returned ID " + *reply.session_id +
                         " not found in local DB, trying fallback");
  }
  if (!target.row) {
    LW_TRY_ASSIGN(target.row, database::get_newest_foreign_open_session(pool, device_id));
  }
  return target;
}

// The claimed row as this device then holds it: the write to the row, and the session held.
struct ClaimedSession {
  database::SessionClaim update;
  FocusSession session;
};

// A paused session's pause runs on until now and its open pauses close now: the time the other
// device held it paused counts as paused here.
ClaimedSession claimed_session(const database::FocusSessionRow& row,
                               const device::DeviceInfo& device, util::Instant now) {
  const bool paused = row.is_paused.value_or(0) != 0;
  std::int64_t paused_total = row.paused_duration_seconds;
  if (paused) {
    if (auto paused_at = database::read_rfc3339(row.paused_at)) {
      // Negative when the other device's clock runs ahead of this one.
      const std::int64_t added = database::whole_seconds_between(*paused_at, now);
      paused_total = util::saturating_add(paused_total, added);
      err("[Takeover] Session was paused, accumulated " + std::to_string(added) +
          "s of pause time (total: " + std::to_string(paused_total) + "s)");
    }
  }
  std::vector<models::PauseInterval> intervals =
      database::read_pause_intervals(row.pause_intervals);
  if (paused) {
    const std::string ended = util::format_instant(now, util::Suffix::PlusZero);
    for (models::PauseInterval& interval : intervals) {
      if (!interval.end) interval.end = ended;
    }
  }

  ClaimedSession claimed;
  claimed.update =
      database::SessionClaim{.id = row.id,
                             .device_id = device.device_id,
                             .device_name = device.device_name,
                             .paused_duration_seconds = paused_total,
                             .pause_intervals = models::pause_intervals_to_json(intervals)};
  FocusSession& session = claimed.session;
  session.id = util::parse_uuid(row.id).value_or(util::Uuid{});
  if (row.task_id) {
    if (auto task = util::parse_uuid(*row.task_id)) session.task_id = *task;
  }
  session.started_at = util::parse_instant(row.started_at).value_or(now);
  session.paused_duration_seconds = paused_total;
  session.points_earned = row.points_earned;
  session.target_duration_minutes = row.target_duration_minutes;
  session.elapsed_offset_seconds = row.elapsed_offset_seconds;
  session.device_id = device.device_id;
  session.device_name = device.device_name;
  session.pause_intervals = std::move(intervals);
  return claimed;
}

// Whatever ran here is dropped, not ended: the claimed session is the account's one.
void hold(ActiveSession& active, const FocusSession& session, util::Instant now) {
  const std::int64_t elapsed = elapsed_at(session, now);
  err("[Takeover] Session loaded: id=" + util::to_string(session.id) +
      ", task=" + (session.task_id ? util::to_string(*session.task_id) : std::string("none")) +
      ", elapsed=" + std::to_string(elapsed) + "s, remaining=" +
      std::to_string(
          util::saturating_sub(std::int64_t{session.target_duration_minutes} * 60, elapsed)) +
      "s");
  services::sync::clear_remote_active_session();
  auto held = active.lock();
  *held = session;
  err("[Takeover] ActiveSession mutex updated successfully");
}

}  // namespace

util::Result<services::sync::TakeoverResponse> takeover_session(database::Pool& pool,
                                                                ActiveSession& active,
                                                                const TakeoverDeps& deps) {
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
  auto target = find_row_to_claim(pool, reply, device->device_id);
  if (!target) return fail(target.error());
  if (target->ended) {
    claim.clear_now();
    return reply;
  }
  if (!target->row) {
    err("[Takeover] WARNING: No remote session found in local DB");
    claim.expire_later();
    return reply;
  }
  const database::FocusSessionRow& row = *target->row;
  err("[Takeover] Found remote session " + row.id + " in local DB (server returned " +
      reply.session_id.value_or("none") + "), claiming it");

  const util::Instant now = pool.clock().now();
  const ClaimedSession claimed = claimed_session(row, *device, now);
  // The claim travels with the queued copy, so an older copy of the other device cannot undo it.
  if (auto written = database::synced::claim_focus_session(pool, claimed.update, claimed.session);
      !written) {
    return fail(written.error());
  }
  err("[Takeover] Local DB updated for session " + row.id);
  hold(active, claimed.session, now);
  err("[Takeover] Queued sync push for session " + row.id);
  claim.expire_later();
  return reply;
}

util::Result<void> clear_local_active_session(database::Pool& pool, ActiveSession& active) {
  LW_TRY_ASSIGN(auto device, device::get_device_info(pool));
  // A failed update leaves the rows open; the slot is emptied all the same.
  auto ended = database::end_open_sessions(pool, device.device_id, pool.clock().now());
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

}  // namespace lumenwick::desktop::services::focus_session
