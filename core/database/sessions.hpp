#pragma once

// Focus-session rows: writing a changed session back, the one query that reads session rows,
// turning them into session lists, and the small pieces the orphan sweep and the duration
// adjustment share with them.
//
// Stored forms: instants RFC 3339 with "+00:00"; `auto_pause_reason` the reason's JSON string
// text, quotation marks included; `is_paused` 1 or 0; `pause_intervals` the JSON array text, or
// NULL for an empty list. `started_at` is written when a session is created, never here.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/database/pool.hpp"
#include "core/database/rows.hpp"
#include "core/database/sqlite.hpp"
#include "core/models/focus_session.hpp"
#include "core/util/clock.hpp"
#include "core/util/result.hpp"

namespace lumenwick::database {

// Inserts the new session's row (updated_at left NULL, an empty pause list as NULL), then
// queues its "create". Fails only with the insert's error (an unknown task breaks the foreign
// key); a change that cannot be queued is dropped.
util::Result<void> create_focus_session(Pool& pool, const models::FocusSession& session);

// Every open row (ended_at NULL) of any device with its task's title, newest start first.
// Unreadable rows are left out as to_open_sessions says.
util::Result<std::vector<models::FocusSession>> get_open_focus_sessions(Pool& pool);

// Whether the session's row exists with an end set; false for an open row or no row at all.
util::Result<bool> is_focus_session_ended(Pool& pool, const util::Uuid& id);

// Sets the open row's updated_at to now and, when a row changed, queues the session as passed
// in. False, with nothing queued, when no open row of the session's own device (or of none) has
// the id: a row another device has claimed is that device's to keep alive.
util::Result<bool> touch_open_focus_session(Pool& pool, const models::FocusSession& session);

// Stores a new target on the open row, so a restart restores what peers were sent. Queues
// nothing: the caller's guarded write has already queued the session.
util::Result<void> set_open_session_target(Pool& pool, const util::Uuid& id, std::int32_t minutes);

// Writes the session's changeable columns (end, paused seconds, points, automatic pause, pause
// state and list) and `updated_at` = now, then queues the record as passed in, also when no row
// has its id. A failing statement queues nothing. Now comes from the pool's clock.
util::Result<void> update_focus_session(Pool& pool, const models::FocusSession& session);

// As update_focus_session, but only while the row is still open: false, with nothing queued,
// when no open row has the id (the session was ended meanwhile, here or on another device).
util::Result<bool> update_active_focus_session(Pool& pool, const models::FocusSession& session);

// Every ended row (ended_at set) of any device with its task's title, newest start first,
// without a limit. Unreadable rows are left out as to_ended_sessions says.
util::Result<std::vector<models::FocusSession>> get_ended_focus_sessions(Pool& pool);

// The row with this id as stored, whether open or ended.
util::Result<std::optional<FocusSessionRow>> get_focus_session_row(Pool& pool, std::string_view id);

// Whether a row is still this device's to run: its end and its device as stored.
struct SessionOwnership {
  std::optional<std::string> ended_at;
  std::optional<std::string> device_id;
};

// Nothing when no row has the id.
util::Result<std::optional<SessionOwnership>> get_session_ownership(Pool& pool,
                                                                    std::string_view id);

// The ids of the device's open rows (device_id NULL or equal), in the order the table gives.
util::Result<std::vector<std::string>> get_open_session_ids(Pool& pool, std::string_view device_id);

// The newest open row that names a device other than this one; a row naming no device is
// never chosen.
util::Result<std::optional<FocusSessionRow>> get_newest_foreign_open_session(
    Pool& pool, std::string_view device_id);

// What a takeover writes to the row it claims.
struct SessionClaim {
  std::string id;  // as stored
  std::string device_id;
  std::string device_name;
  std::int64_t paused_duration_seconds = 0;
  std::string pause_intervals;  // the JSON array text
};

// Makes the row an open, running session of this device with no automatic pause, whatever its
// state. Its update time, task, start, points, target and offset stay as stored. Records now as
// the session's claim.
util::Result<void> claim_focus_session(Pool& pool, const SessionClaim& claim);

// When a device last took a session over. Copies of the session carry it as "claimed_at" (a
// session never taken over has its start as its claim), so that of two copies naming different
// devices the later claim wins, whichever copy was written last. The key-value store keeps the
// claim of the one session last claimed or learned of: the account runs one at a time.
inline constexpr std::string_view kSessionClaimKey = "focus_session_claim";
inline constexpr std::string_view kClaimedAtKey = "claimed_at";
util::Result<void> record_session_claim(Pool& pool, std::string_view session_id,
                                        std::string_view claimed_at);
// None when no claim of this session is recorded, or it cannot be read.
std::optional<std::string> session_claim(Pool& pool, std::string_view session_id);
// Adds "claimed_at" to a session's payload when a claim of it is recorded.
void add_session_claim(Pool& pool, std::string_view session_id, nlohmann::json& payload);

// Credit another device gave a session this device had claimed from it: it ended its own copy
// before it learned of the claim, crediting that copy's points as focus minutes and points. The
// claimant settles against it when it ends the session, so the account counts the session once,
// at the claimant's figure. Kept per device (a copy pulled again replaces its own figure), for
// the one session last credited elsewhere.
inline constexpr std::string_view kCreditedElsewhereKey = "focus_session_credited_elsewhere";
util::Result<void> record_credit_elsewhere(Pool& pool, std::string_view session_id,
                                           std::string_view device_id, std::int64_t minutes);
// The sum over the devices; 0 when none is recorded for the session, or it cannot be read.
std::int64_t credited_elsewhere(Pool& pool, std::string_view session_id);

// Credits an ended session's focus minutes and points to the statistics. Credit another device
// already gave the session is settled: only the difference is added, or, when that device gave
// more, the excess is taken back. Stops at the first failing write, with its error.
util::Result<void> credit_ended_session(Pool& pool, const util::Uuid& id, std::int64_t minutes,
                                        std::int64_t points);
// The same against `elsewhere`, the figure the caller has already read with credited_elsewhere.
util::Result<void> settle_ended_session(Pool& pool, std::int64_t elsewhere, std::int64_t minutes,
                                        std::int64_t points);

// The sync payload of a row as stored: its texts unchanged (NULL as null), the numbers, the flag
// as a boolean, the pause list as the JSON value of its text ([] when NULL or unparsable), and
// updated_at = `now`.
nlohmann::json stored_session_sync_json(const FocusSessionRow& row, util::Instant now);

// Every column of FocusSessionRow, from its field list: the session (as `s`) and its task's title
// (the task as `t`, left-joined, so a session without a task still reads).
const std::string& select_focus_sessions();

// The session rows that `clauses` (WHERE, ORDER BY, LIMIT over `s` and `t`) select, with
// `args` bound in order. The first row that fails to read fails the whole, or is left out.
template <UnreadableRow Policy = UnreadableRow::Fail, typename... Args>
util::Result<std::vector<FocusSessionRow>> query_focus_sessions(Connection& connection,
                                                                std::string_view clauses,
                                                                const Args&... args) {
  return query_rows<FocusSessionRow, Policy>(
      connection, select_focus_sessions() + std::string(clauses), args...);
}

// Rows to records, in row order. A row whose id is not a UUID or whose start is not RFC 3339 is
// left out; any other unreadable value becomes absent (an empty list for the pauses). The ended
// list reads `ended_at` leniently; the open list never carries an end.
std::vector<models::FocusSession> to_ended_sessions(std::vector<FocusSessionRow> rows);
std::vector<models::FocusSession> to_open_sessions(std::vector<FocusSessionRow> rows);

// The stored texts of the reason and of the pause list (NULL for an empty list).
std::optional<std::string> stored_auto_pause_reason(
    const std::optional<models::AutoPauseReason>& reason);
std::optional<std::string> stored_pause_intervals(
    const std::vector<models::PauseInterval>& intervals);

// Stored texts read back; NULL or anything unreadable gives no reason or an empty list.
std::optional<models::AutoPauseReason> read_auto_pause_reason(
    const std::optional<std::string>& text);
std::vector<models::PauseInterval> read_pause_intervals(const std::optional<std::string>& text);

// RFC 3339 only; NULL or anything else is absent.
std::optional<util::Instant> read_rfc3339(const std::optional<std::string>& text);

// Whole seconds from `from` to `to`, truncated toward zero. Exact over the whole Instant range,
// where the nanosecond difference itself would overflow.
std::int64_t whole_seconds_between(util::Instant from, util::Instant to);

}  // namespace lumenwick::database
