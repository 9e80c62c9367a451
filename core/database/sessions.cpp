/*
 * Stores focus sessions as rows, turns rows back into session records, and queues changes for
 * synchronisation. A write converts the session to a FocusSessionRow, runs one statement and gives
 * its connection back before a payload is queued, because building and queuing the payload go to
 * the pool again. Lists are read through one shared SELECT and then pass to_session, which decides
 * what an unreadable value becomes. Two key-value entries complement the table: the last takeover
 * claim, which is added to the payloads of changed sessions, and the credit other devices gave,
 * which is settled when a session ends. Each entry names the session it is about and is ignored
 * when another one is asked for.
 */
#include "core/database/sessions.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "core/database/key_value.hpp"
#include "core/database/payloads.hpp"
#include "core/database/row_convert.hpp"
#include "core/database/row_sql.hpp"
#include "core/database/stats.hpp"
#include "core/database/sync_queue.hpp"
#include "core/database/timestamps.hpp"
#include "core/models/enums.hpp"
#include "core/util/json_read.hpp"
#include "core/util/json_write.hpp"
#include "core/util/saturating.hpp"
#include "core/util/time_text.hpp"
#include "core/util/uuid.hpp"

namespace lumenwick::database {
namespace {

// The update with the given WHERE clause; the rows it changed.
util::Result<std::int64_t> write_session(Pool& pool, const models::FocusSession& session,
                                         std::string_view where) {
  // Built once, on the first call, since the assignments do not depend on the session. The clause
  // appended to it must hold exactly one placeholder, the id, because row.id is the only argument
  // passed after the row.
  static const std::string head =
      "UPDATE focus_sessions SET " + edit_assignments<FocusSessionRow>() + " ";
  FocusSessionRow row = to_row(session);
  // Replaces whatever to_row left there, so the stored update time is the moment of this write and
  // not a value from the session.
  row.updated_at = util::format_instant(pool.clock().now(), util::Suffix::PlusZero);
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  return execute_edit(*connection, head + std::string(where), row, row.id);
}

// A change that cannot be queued (no sync tables yet, a busy file) is picked up by the next
// full sync, so it never fails the write.
void queue_session_change(Pool& pool, const models::FocusSession& session) {
  // The claim has to be added before the JSON is turned into text, or the queued payload would go
  // out without it. add_session_claim takes a connection of its own, so callers have given theirs
  // back by now.
  nlohmann::json copy = sync_json(session, pool.clock());
  add_session_claim(pool, util::to_string(session.id), copy);
  const std::string payload = util::write_json(copy);
  (void)sync_queue::queue_sync_operation(pool, models::SyncEntity::FocusSession,
                                         util::to_string(session.id), models::SyncOperation::Update,
                                         payload);
}

// Takes the row apart: its device and title texts are moved out, so the row must not be used
// afterwards. Only a bad id or start rejects the row, since a record cannot do without them; the
// other columns fall back one by one.
std::optional<models::FocusSession> to_session(FocusSessionRow&& row, bool ended_list) {
  auto id = util::parse_uuid(row.id);
  if (!id) return std::nullopt;
  auto started = util::parse_instant(row.started_at);
  if (!started) return std::nullopt;

  models::FocusSession session;
  session.id = *id;
  // An unparsable task id leaves the session without a task, but the joined title below is still
  // copied.
  if (row.task_id) {
    if (auto task = util::parse_uuid(*row.task_id)) session.task_id = *task;
  }
  session.started_at = *started;
  // The flag and not the row decides whether an end is read, so a row passed to the open list
  // loses any end it has.
  if (ended_list && row.ended_at) session.ended_at = parse_ts_lenient(*row.ended_at);
  session.paused_duration_seconds = row.paused_duration_seconds;
  session.points_earned = row.points_earned;
  session.target_duration_minutes = row.target_duration_minutes;
  session.elapsed_offset_seconds = row.elapsed_offset_seconds;
  session.auto_paused_at = read_rfc3339(row.auto_paused_at);
  session.auto_pause_reason = read_auto_pause_reason(row.auto_pause_reason);
  // NULL counts as not paused, and any number other than 0 as paused.
  session.is_paused = row.is_paused.value_or(0) != 0;
  session.paused_at = read_rfc3339(row.paused_at);
  session.pause_intervals = read_pause_intervals(row.pause_intervals);
  session.device_id = std::move(row.device_id);
  session.device_name = std::move(row.device_name);
  session.task_title = std::move(row.task_title);
  return session;
}

// Keeps the order of the rows, but the result may be shorter than the input.
std::vector<models::FocusSession> to_sessions(std::vector<FocusSessionRow>&& rows,
                                              bool ended_list) {
  std::vector<models::FocusSession> out;
  out.reserve(rows.size());
  for (FocusSessionRow& row : rows) {
    if (auto session = to_session(std::move(row), ended_list)) out.push_back(std::move(*session));
  }
  return out;
}

// The insert alone, its connection given back before anything is queued. The new row's
// updated_at stays NULL: the record carries none.
util::Result<void> insert_session(Pool& pool, const models::FocusSession& session) {
  static const std::string sql = insert_columns<FocusSessionRow>();
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  return execute_insert(*connection, sql, to_row(session));
}

}  // namespace

// The text ends in a space so that clauses can be appended directly. Both tables have an id
// column, so clauses should name theirs with the `s.` or `t.` prefix. The static string lets
// callers keep the reference.
const std::string& select_focus_sessions() {
  static const std::string sql = "SELECT " + column_list<FocusSessionRow>("s.") +
                                 ", t.title AS task_title FROM focus_sessions s LEFT JOIN tasks t "
                                 "ON t.id = s.task_id ";
  return sql;
}

util::Result<void> create_focus_session(Pool& pool, const models::FocusSession& session) {
  if (auto inserted = insert_session(pool, session); !inserted) return inserted;
  // Unlike later changes, a create is queued without looking for a claim: a new session has not
  // been taken over, and its start serves as its claim.
  const std::string payload = util::write_json(sync_json(session, pool.clock()));
  (void)sync_queue::queue_sync_operation(pool, models::SyncEntity::FocusSession,
                                         util::to_string(session.id), models::SyncOperation::Create,
                                         payload);
  return {};
}

util::Result<std::vector<models::FocusSession>> get_open_focus_sessions(Pool& pool) {
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  // Rows are filtered twice: Skip leaves out those the query cannot read, and to_open_sessions
  // those without a usable id or start, so one damaged row does not hide the others. Sorting the
  // stored text by start gives time order because the instants are all written with the same
  // offset.
  LW_TRY_ASSIGN(auto rows, query_focus_sessions<UnreadableRow::Skip>(
                               *connection, "WHERE s.ended_at IS NULL ORDER BY s.started_at DESC"));
  return to_open_sessions(std::move(rows));
}

util::Result<std::vector<models::FocusSession>> get_ended_focus_sessions(Pool& pool) {
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  LW_TRY_ASSIGN(auto rows,
                query_focus_sessions<UnreadableRow::Skip>(
                    *connection, "WHERE s.ended_at IS NOT NULL ORDER BY s.started_at DESC"));
  return to_ended_sessions(std::move(rows));
}

util::Result<std::optional<FocusSessionRow>> get_focus_session_row(Pool& pool,
                                                                   std::string_view id) {
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  // The default policy applies here, so a row that exists but cannot be read is an error and is
  // not reported as missing.
  LW_TRY_ASSIGN(auto rows, query_focus_sessions(*connection, "WHERE s.id = ?", id));
  if (rows.empty()) return std::optional<FocusSessionRow>{};
  return std::optional<FocusSessionRow>(std::move(rows.front()));
}

util::Result<std::optional<SessionOwnership>> get_session_ownership(Pool& pool,
                                                                    std::string_view id) {
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  LW_TRY_ASSIGN(auto statement,
                connection->prepare("SELECT ended_at, device_id FROM focus_sessions WHERE id = ?"));
  LW_TRY(statement.bind_all(id));
  LW_TRY_ASSIGN(auto row, statement.step());
  // No row gives an empty outer optional, whereas a NULL column gives an empty field inside a
  // present SessionOwnership. The columns are read while the statement still stands on the row.
  if (!row) return std::optional<SessionOwnership>{};
  return std::optional<SessionOwnership>(
      SessionOwnership{statement.column_text(0), statement.column_text(1)});
}

util::Result<std::vector<std::string>> get_open_session_ids(Pool& pool,
                                                            std::string_view device_id) {
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  // In SQL a comparison with NULL is never true, so without the separate IS NULL test the rows
  // that name no device would be missed.
  return query_texts(*connection,
                     "SELECT id FROM focus_sessions WHERE ended_at IS NULL AND (device_id IS NULL "
                     "OR device_id = ?)",
                     device_id);
}

util::Result<std::optional<FocusSessionRow>> get_newest_foreign_open_session(
    Pool& pool, std::string_view device_id) {
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  // LIMIT 1 is applied before the row is read: if the newest one is unreadable the call fails and
  // does not fall back to an older session.
  LW_TRY_ASSIGN(auto rows,
                query_focus_sessions(*connection,
                                     "WHERE s.ended_at IS NULL AND s.device_id IS NOT NULL AND "
                                     "s.device_id != ? ORDER BY s.started_at DESC LIMIT 1",
                                     device_id));
  if (rows.empty()) return std::optional<FocusSessionRow>{};
  return std::optional<FocusSessionRow>(std::move(rows.front()));
}

util::Result<void> claim_focus_session(Pool& pool, const SessionClaim& claim) {
  {
    // The block gives the connection back before record_session_claim acquires one. The row and
    // the claim are written by separate statements, so an error from the second is returned with
    // the row already changed. Nothing is queued here.
    LW_TRY_ASSIGN(auto connection, pool.acquire());
    LW_TRY(execute(
        *connection,
        "UPDATE focus_sessions SET device_id = ?, device_name = ?, paused_duration_seconds = ?, "
        "ended_at = NULL, is_paused = 0, paused_at = NULL, auto_pause_reason = NULL, "
        "auto_paused_at = NULL, pause_intervals = ? WHERE id = ?",
        claim.device_id, claim.device_name, claim.paused_duration_seconds, claim.pause_intervals,
        claim.id));
  }
  // Without it the claim reads as the session's start, which every older copy shares.
  return record_session_claim(pool, claim.id,
                              util::format_instant(pool.clock().now(), util::Suffix::PlusZero));
}

util::Result<void> record_session_claim(Pool& pool, std::string_view session_id,
                                        std::string_view claimed_at) {
  // The session id is part of the value because one key serves all sessions. The new claim is not
  // compared with the one it replaces, so the caller must have decided that it wins.
  const nlohmann::json value = {{"session_id", std::string(session_id)},
                                {"claimed_at", std::string(claimed_at)}};
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  LW_TRY(execute(*connection, "INSERT OR REPLACE INTO key_value_store (key, value) VALUES (?, ?)",
                 kSessionClaimKey, util::write_json(value)));
  return {};
}

std::optional<std::string> session_claim(Pool& pool, std::string_view session_id) {
  auto connection = pool.acquire();
  if (!connection) return std::nullopt;
  auto text =
      query_text(**connection, "SELECT value FROM key_value_store WHERE key = ?", kSessionClaimKey);
  // The first test catches a failed query, the second an entry that is absent.
  if (!text || !*text) return std::nullopt;
  auto value = util::parse_json_document(**text);
  if (!value || !value->is_object()) return std::nullopt;
  const auto id = value->find("session_id");
  const auto at = value->find("claimed_at");
  // The type tests must come before get_ref, which throws when the value is not a string; the
  // short-circuit keeps it from being reached.
  if (id == value->end() || at == value->end() || !id->is_string() || !at->is_string() ||
      id->get_ref<const std::string&>() != session_id) {
    return std::nullopt;
  }
  return at->get<std::string>();
}

void add_session_claim(Pool& pool, std::string_view session_id, nlohmann::json& payload) {
  // Without a recorded claim the key is left out altogether, not set to null.
  if (auto claimed = session_claim(pool, session_id)) payload[kClaimedAtKey] = *claimed;
}

namespace {

// The stored entry when it is about this session: its devices' figures.
std::optional<nlohmann::json> credits_of(Pool& pool, std::string_view session_id) {
  // Follows the same steps as session_claim: a failed read, a missing entry, broken JSON and
  // another session's id all come back as nothing.
  auto text = get_key_value(pool, kCreditedElsewhereKey);
  if (!text || !*text) return std::nullopt;
  auto value = util::parse_json_document(**text);
  if (!value || !value->is_object()) return std::nullopt;
  const auto id = value->find("session_id");
  const auto devices = value->find("devices");
  if (id == value->end() || !id->is_string() || id->get_ref<const std::string&>() != session_id ||
      devices == value->end() || !devices->is_object()) {
    return std::nullopt;
  }
  return *devices;
}

}  // namespace

util::Result<void> record_credit_elsewhere(Pool& pool, std::string_view session_id,
                                           std::string_view device_id, std::int64_t minutes) {
  // Starts from the figures already kept for this session, or from an empty object when the entry
  // is about another one, which is thereby dropped. With A at 10 and B at 5, recording 12 for A
  // leaves A at 12 and B at 5, so credited_elsewhere gives 17 and not 27.
  nlohmann::json devices = credits_of(pool, session_id).value_or(nlohmann::json::object());
  devices[std::string(device_id)] = minutes;
  const nlohmann::json value = {{"session_id", std::string(session_id)},
                                {"devices", std::move(devices)}};
  return set_key_value(pool, kCreditedElsewhereKey, util::write_json(value));
}

std::int64_t credited_elsewhere(Pool& pool, std::string_view session_id) {
  const auto devices = credits_of(pool, session_id);
  if (!devices) return 0;
  std::int64_t sum = 0;
  for (const auto& [device, minutes] : devices->items()) {
    // Each figure was range-checked when its copy was applied; anything else is not one.
    if (minutes.is_number_integer() && minutes.get<std::int64_t>() > 0) {
      sum = util::saturating_add(sum, minutes.get<std::int64_t>());
    }
  }
  return sum;
}

util::Result<void> credit_ended_session(Pool& pool, const util::Uuid& id, std::int64_t minutes,
                                        std::int64_t points) {
  // Ids are compared as text, so the credit is found only if it was recorded under the same
  // spelling that to_string gives.
  return settle_ended_session(pool, credited_elsewhere(pool, util::to_string(id)), minutes, points);
}

util::Result<void> settle_ended_session(Pool& pool, std::int64_t elsewhere, std::int64_t minutes,
                                        std::int64_t points) {
  if (elsewhere > 0) {
    // Settled once: a failure later on must not settle it again against a later session.
    (void)delete_key_value(pool, kCreditedElsewhereKey);
    // The one figure is taken from both amounts, because the other device credited it as minutes
    // and as points. With 25 minutes and 25 points here, 10 elsewhere leaves 15 of each to add,
    // while 40 elsewhere gives -15 and -15, so 15 of each are taken back.
    minutes = util::saturating_sub(minutes, elsewhere);
    points = util::saturating_sub(points, elsewhere);
    if (minutes < 0 || points < 0) {
      return take_back_focus_credit(pool, std::max<std::int64_t>(0, -minutes),
                                    std::max<std::int64_t>(0, -points));
    }
  }
  if (auto added = add_focus_time(pool, minutes); !added) return added;
  return add_points(pool, points);
}

nlohmann::json stored_session_sync_json(const FocusSessionRow& row, util::Instant now) {
  return focus_session_row_to_sync_json(row, now);
}

util::Result<bool> is_focus_session_ended(Pool& pool, const util::Uuid& id) {
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  // query_text gives no value both for a NULL end and for a missing row, which is why the two
  // cannot be told apart here.
  LW_TRY_ASSIGN(auto ended,
                query_text(*connection, "SELECT ended_at FROM focus_sessions WHERE id = ?",
                           util::to_string(id)));
  return ended.has_value();
}

util::Result<bool> touch_open_focus_session(Pool& pool, const models::FocusSession& session) {
  // Declared outside the block so that the count outlives the connection, which must be given back
  // before queue_session_change goes to the pool. The open and device tests are part of the UPDATE
  // itself, so no claim or end can slip in between checking and writing.
  util::Result<std::int64_t> changed = 0;
  {
    LW_TRY_ASSIGN(auto connection, pool.acquire());
    changed = execute(*connection,
                      "UPDATE focus_sessions SET updated_at = ? WHERE id = ? AND ended_at IS NULL "
                      "AND (device_id IS NULL OR device_id = ?)",
                      util::format_instant(pool.clock().now(), util::Suffix::PlusZero),
                      util::to_string(session.id), session.device_id.value_or(""));
  }
  if (!changed) return std::unexpected(changed.error());
  if (*changed == 0) return false;
  queue_session_change(pool, session);
  return true;
}

util::Result<void> set_open_session_target(Pool& pool, const util::Uuid& id, std::int32_t minutes) {
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  // The number of changed rows is not looked at: an ended or unknown session is left alone and the
  // call still succeeds.
  LW_TRY(execute(
      *connection,
      "UPDATE focus_sessions SET target_duration_minutes = ? WHERE id = ? AND ended_at IS NULL",
      minutes, util::to_string(id)));
  return {};
}

util::Result<void> update_focus_session(Pool& pool, const models::FocusSession& session) {
  // Only an error stops the queuing; the count of changed rows is deliberately not consulted,
  // unlike in update_active_focus_session.
  LW_TRY(write_session(pool, session, "WHERE id = ?"));
  queue_session_change(pool, session);
  return {};
}

util::Result<bool> update_active_focus_session(Pool& pool, const models::FocusSession& session) {
  // The test for an open row is in the statement that writes, so a session ended a moment earlier
  // keeps its stored end and a stale copy is not queued over it.
  LW_TRY_ASSIGN(auto written, write_session(pool, session, "WHERE id = ? AND ended_at IS NULL"));
  if (written == 0) return false;
  queue_session_change(pool, session);
  return true;
}

std::vector<models::FocusSession> to_ended_sessions(std::vector<FocusSessionRow> rows) {
  return to_sessions(std::move(rows), true);
}

std::vector<models::FocusSession> to_open_sessions(std::vector<FocusSessionRow> rows) {
  return to_sessions(std::move(rows), false);
}

std::optional<models::AutoPauseReason> read_auto_pause_reason(
    const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto reason = models::auto_pause_reason_from_json(*text);
  if (!reason) return std::nullopt;
  return *reason;
}

std::vector<models::PauseInterval> read_pause_intervals(const std::optional<std::string>& text) {
  if (!text) return {};
  auto intervals = models::pause_intervals_from_json(*text);
  // A text that fails to parse loses the whole list; no readable part of it is kept.
  if (!intervals) return {};
  return std::move(*intervals);
}

std::optional<util::Instant> read_rfc3339(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto instant = util::parse_instant(*text);
  if (!instant) return std::nullopt;
  return *instant;
}

std::int64_t whole_seconds_between(util::Instant from, util::Instant to) {
  // Widening one operand makes the subtraction run in 128 bits. Two 64-bit counts at opposite ends
  // of their range differ by about 1.8e19, above the signed limit of about 9.2e18, but after the
  // division about 1.8e10 is left, which fits the result. Integer division drops the fraction: 1.9
  // seconds gives 1, and -1.9 gives -1.
  const __int128 nanoseconds =
      static_cast<__int128>(to.time_since_epoch().count()) - from.time_since_epoch().count();
  return static_cast<std::int64_t>(nanoseconds / 1'000'000'000);
}

}  // namespace lumenwick::database
