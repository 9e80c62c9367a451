// Pulled tasks and focus sessions, and the rule that keeps one session open per account.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/database/kept_members.hpp"
#include "core/database/pool_transaction.hpp"
#include "core/database/pulled.hpp"
#include "core/database/pulled_fields.hpp"
#include "core/database/sessions.hpp"
#include "core/database/stats.hpp"
#include "core/database/sync_queue.hpp"
#include "core/database/synced_writes.hpp"
#include "core/database/tasks.hpp"
#include "core/models/enums.hpp"
#include "core/util/line_sink.hpp"
#include "core/util/time_text.hpp"
#include "core/util/uuid.hpp"
#include "desktop/services/sync/apply/apply.hpp"
#include "desktop/services/sync/apply/debug_form.hpp"
#include "desktop/services/sync/deps.hpp"
#include "desktop/services/sync/pull.hpp"
#include "desktop/services/sync/remote_session.hpp"

namespace lumenwick::desktop::services::sync {
namespace {

using nlohmann::json;
using util::Error;
using util::LogLevel;
namespace pulled = database::pulled;

void log(LogLevel level, const std::string& text) { util::log_line(level, kLogTarget, text); }

// Empties the cache when it holds this session.
void forget_cached(const ApplyContext& context, const std::string& id) {
  const auto cached = get_remote_active_session(context.clock.now());
  if (cached && cached->session_id == id) clear_remote_active_session();
}

// A session this device runs in memory that was just ended as superseded stops here too, or
// this window's timer would run on over an ended row.
void release_superseded(const ApplyContext& context, const std::vector<std::string>& ended) {
  if (!context.active || ended.empty()) return;
  auto held = context.active->lock();
  if (!held->has_value()) return;
  const std::string id = util::to_string((*held)->id);
  if (std::ranges::find(ended, id) != ended.end()) held->reset();
}

// Claims compare as instants; text that is not one compares as text.
bool earlier(const std::string& a, const std::string& b) {
  const auto x = util::parse_instant(a);
  const auto y = util::parse_instant(b);
  if (x && y) return *x < *y;
  return a < b;
}

// This device gives up a session another device has claimed since: its timer stops here; the
// row, written next with the other device's copy, keeps the session and its time.
void give_up(const ApplyContext& context, const std::string& id) {
  if (!context.active) return;
  auto held = context.active->lock();
  if (held->has_value() && util::to_string((*held)->id) == id) held->reset();
}

// Sends this device's newer claim again: the older copy may have replaced it on the server, and
// the other device learns of the claim only from a copy that names it.
void reassert_claim(const ApplyContext& context, database::Pool& pool,
                    const database::FocusSessionRow& row) {
  // Lost, it waits for this device's next change of the session.
  (void)database::synced::resend_session(pool, row, context.clock.now());
}

enum class Claim { Older, Later, Unopposed };

// How a copy's claim weighs against the row here when that names another device, open or
// ended: an ended row keeps its claim too, or a late copy of the device that missed the claim
// would reopen or rewrite the session. The claim held here is the last one recorded for the
// session, else the row's start.
Claim weigh_claim(database::Pool& pool, const database::FocusSessionRow& session,
                  const std::string& claimed_at,
                  const std::optional<database::FocusSessionRow>& row) {
  if (!row || row->device_id == session.device_id) return Claim::Unopposed;
  const std::string held = database::session_claim(pool, session.id).value_or(row->started_at);
  return earlier(claimed_at, held) ? Claim::Older : Claim::Later;
}

// A session ended with points is settled: that device counted them, so its end is the one every
// device keeps. A copy that ends it without points (superseded, discarded) or reopens it comes
// from a device that has not learned of the credit yet.
bool credited(const database::FocusSessionRow& row) {
  return row.ended_at.has_value() && row.points_earned > 0;
}

bool same_end(const database::FocusSessionRow& a, const database::FocusSessionRow& b) {
  return a.ended_at == b.ended_at && a.points_earned == b.points_earned;
}

// Of two credited ends of one session (both devices ended it before either learned of the
// other's), the earlier end stands; a tie goes by device id, so every device picks the same one.
bool settles_before(const database::FocusSessionRow& a, const database::FocusSessionRow& b) {
  if (*a.ended_at != *b.ended_at) return earlier(*a.ended_at, *b.ended_at);
  return a.device_id.value_or("") < b.device_id.value_or("");
}

// Sends the credited end held here again: the copy just pulled may have replaced it on the
// server, and the device that sent that copy learns of the end only from one that carries it.
void resend_end(const ApplyContext& context, database::Pool& pool,
                const database::FocusSessionRow& row) {
  // Lost, it goes with this device's next answer to a copy that differs.
  (void)database::synced::resend_session(pool, row, context.clock.now());
}

// A subtask made or changed where its parent is gone is kept as a task of its own: sent on as
// such, so that the server and the devices that never saw the deletion hold it so too.
void queue_detached_task(const ApplyContext& context, database::Pool& pool, const std::string& id) {
  database::synced::resend_task(pool, id, context.clock);
}

}  // namespace

util::Result<void> apply_task_from_json(const ApplyContext& context, database::Pool& pool,
                                        const json& record) {
  auto id = pulled::text(record, "id");
  if (!id) return std::unexpected(Error{"Missing task id"});
  // A deletion beats a pending local edit.
  if (pulled::text(record, "deletedAt", "deleted_at")) {
    LW_TRY(sync_queue::delete_local_row(pool, models::SyncEntity::Task, *id));
    (void)database::keep_members(pool, models::SyncEntity::Task, *id, nlohmann::json::object());
    return {};
  }
  if (has_pending_local_op(pool, models::SyncEntity::Task, *id)) {
    log(LogLevel::Info, "[Sync] Skipping task " + *id + " pull — local edit pending in sync queue");
    return {};
  }
  LW_TRY_ASSIGN(auto incoming, pulled::read_pulled<database::TaskRow>(record));
  database::TaskRow& task = incoming;

  bool detached = false;
  if (task.parent_id) {
    auto exists = database::task_row_exists(pool, *task.parent_id);
    if (!exists || !*exists) {
      auto tombstoned = database::task_tombstoned(pool, *task.parent_id);
      if (tombstoned && *tombstoned) {
        log(LogLevel::Warn, "[Sync] Task " + task.id + " references tombstoned parent " +
                                *task.parent_id + "; applying as top-level");
        task.parent_id.reset();
        detached = true;
      }
      // Otherwise the parent may come later in this pull: the insert fails on the foreign key
      // and the pull retries it.
    }
  }

  if (task.position == 0 && !task.parent_id) {
    // Kept within what the row reads back, even after a task at the very end. Every stored
    // position is a 32-bit one, so the next lies above the lowest too.
    task.position = static_cast<std::int32_t>(
        std::min<std::int64_t>(database::next_task_position(pool).value_or(0), pulled::kInt32.max));
  }

  if (auto local = database::in_session_task(pool, task.id); local && *local) {
    if ((*local)->status != task.status || (*local)->scheduled_start != task.scheduled_start) {
      log(LogLevel::Warn,
          "[Sync GUARD] Pull tried to revert in-session task " + task.id + ": incoming status=" +
              task.status + ", scheduled_start=" + apply::debug_text(task.scheduled_start) +
              ", updated_at=" + apply::debug_text(pulled::text(record, "updatedAt", "updated_at")) +
              "; keeping local status=" + (*local)->status +
              ", scheduled_start=" + apply::debug_text((*local)->scheduled_start));
    }
  }
  // Devices of older versions leave these out; this version always writes them, null included.
  const database::PulledTaskMembers present{
      .estimated_minutes =
          record.contains("estimatedMinutes") || record.contains("estimated_minutes"),
      .tags = record.contains("tags"),
      .category = record.contains("category"),
  };
  if (auto stored = database::upsert_pulled_task(pool, task, present); !stored) return stored;
  // Lost, they are missing only from this device's next copy of the task.
  (void)database::keep_members(pool, models::SyncEntity::Task, task.id,
                               database::unknown_members<database::TaskRow>(record));
  if (detached) queue_detached_task(context, pool, task.id);
  return {};
}

util::Result<void> apply_session_from_json(const ApplyContext& context, database::Pool& pool,
                                           const json& record) {
  auto id = pulled::text(record, "id");
  if (!id) return std::unexpected(Error{"Missing session id"});
  LW_TRY_ASSIGN(auto incoming, pulled::read_pulled<database::FocusSessionRow>(record));
  database::FocusSessionRow& session = incoming;
  if (session.task_id) {
    LW_TRY_ASSIGN(auto exists, database::task_row_exists(pool, *session.task_id));
    if (!exists) session.task_id.reset();
  }
  LW_TRY_ASSIGN(auto device_id, context.device_id(pool));

  // Of two copies naming different devices, the later claim holds the session: an older copy,
  // open or ended, is one the device sent before it learnt of the claim.
  const std::string claimed_at =
      pulled::text(record, "claimedAt", "claimed_at").value_or(session.started_at);
  std::optional<database::FocusSessionRow> local;
  if (auto read = database::get_focus_session_row(pool, session.id); read) local = std::move(*read);
  const bool mine = local && (!local->device_id || *local->device_id == device_id);
  const bool other = session.device_id.value_or("") != device_id;

  // A credited end is final, whatever claim or guard holds the session: nothing reopens,
  // supersedes or re-credits it, so history, points and totals agree on every device.
  if (local && credited(*local) && !same_end(session, *local) &&
      !(credited(session) && settles_before(session, *local))) {
    log(LogLevel::Info, "[Sync] Session " + session.id + " was ended and credited at " +
                            *local->ended_at + "; keeping that end against the copy of device " +
                            session.device_id.value_or(""));
    forget_cached(context, session.id);
    resend_end(context, pool, *local);
    return {};
  }
  if (credited(session) && local && !same_end(session, *local)) {
    log(LogLevel::Info, "[Sync] Session " + session.id + " was ended and credited by device " +
                            session.device_id.value_or("") + "; taking that end");
    give_up(context, session.id);
    forget_cached(context, session.id);
    // This device's own credit for an end that gave way is taken back with it: the other
    // device's credit reaches the totals too, and the session is counted once.
    if (!mine || !credited(*local)) return database::overwrite_pulled_session(pool, session);
    const std::int64_t credit = local->points_earned;
    return database::with_pool_transaction(pool, [&]() -> util::Result<void> {
      LW_TRY(database::overwrite_pulled_session(pool, session));
      return database::take_back_focus_credit(pool, credit, credit);
    });
  }

  const Claim claim = other ? weigh_claim(pool, session, claimed_at, local) : Claim::Unopposed;

  if (session.ended_at) {
    if (claim == Claim::Older) {
      log(LogLevel::Info, "[Sync] Session " + session.id + ": the ended copy of device " +
                              session.device_id.value_or("") +
                              " predates the later claim here; keeping the claim's copy");
      if (mine) reassert_claim(context, pool, *local);
      return {};
    }
    forget_cached(context, session.id);
  } else if (other) {
    if (context.is_takeover_for_session(session.id)) {
      log(LogLevel::Info,
          "[Sync] Takeover guard active for session " + session.id + ", skipping remote overwrite");
      // The copy predates the takeover and may have replaced the claim on the server: sent
      // again, the claim reaches the device that still runs the session, which then stops it.
      if (mine && !local->ended_at) reassert_claim(context, pool, *local);
      return {};
    }
    if (claim == Claim::Older) {
      log(LogLevel::Info, "[Sync] Session " + session.id + ": the copy of device " +
                              session.device_id.value_or("") +
                              " predates the later claim here; keeping the claim");
      if (mine) reassert_claim(context, pool, *local);
      return {};
    }
    if (claim == Claim::Later && mine) {
      log(LogLevel::Info, "[Sync] Session " + session.id + " was taken over by device " +
                              session.device_id.value_or("") + "; giving it up here");
      give_up(context, session.id);
    }
    // The claim is kept for the next copy to be judged by; a lost one falls back to the start.
    (void)database::record_session_claim(pool, session.id, claimed_at);
    log(LogLevel::Info, "[Sync] Session " + session.id + " belongs to device " +
                            session.device_id.value_or("") + ", storing as remote for UI");
    store_remote_active_session(record, context.clock.now());
    // The newer session is written either way; an older one left open is ended by a later pull.
    (void)supersede_sessions_started_before(context, pool, session.id, session.started_at);
  } else {
    log(LogLevel::Info, "[Sync] Session " + session.id + " belongs to this device, accepting");
    forget_cached(context, session.id);
    LW_TRY(supersede_sessions_started_before(context, pool, session.id, session.started_at));
  }
  if (auto stored = database::upsert_pulled_session(pool, session); !stored) return stored;
  // Lost, they are missing only from this device's next copy of the session.
  (void)database::keep_members(pool, models::SyncEntity::FocusSession, session.id,
                               database::unknown_members<database::FocusSessionRow>(record));
  return {};
}

util::Result<void> supersede_sessions_started_before(const ApplyContext& context,
                                                     database::Pool& pool,
                                                     std::string_view session_id,
                                                     std::string_view started_at) {
  auto superseded = database::synced::end_sessions_started_before(
      pool, session_id, started_at, context.clock, [&](const std::string& id) {
        log(LogLevel::Info, "[Sync] Superseding session " + id + " (started before " +
                                std::string(session_id) + "), latest-started-wins");
      });
  release_superseded(context, superseded.ended);
  return superseded.outcome;
}

}  // namespace lumenwick::desktop::services::sync
