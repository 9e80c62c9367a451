#pragma once

// Focus-session rows: writing a changed session back, reading result rows into session lists,
// and the small pieces the orphan sweep and the duration adjustment share with them.
//
// Stored forms: instants RFC 3339 with "+00:00"; `auto_pause_reason` the reason's JSON string
// text, quotation marks included; `is_paused` 1 or 0; `pause_intervals` the JSON array text, or
// NULL for an empty list. `started_at` is written when a session is created, never here.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/database/pool.hpp"
#include "core/database/sqlite.hpp"
#include "core/models/focus_session.hpp"
#include "core/util/clock.hpp"
#include "core/util/result.hpp"

namespace lumenwick::database {

// Writes the session's changeable columns (end, paused seconds, points, automatic pause, pause
// state and list) and `updated_at` = now, then queues the record as passed in, also when no row
// has its id. A failing statement queues nothing. Now comes from the pool's clock.
util::Result<void> update_focus_session(Pool& pool, const models::FocusSession& session);

// As update_focus_session, but only while the row is still open: false, with nothing queued,
// when no open row has the id (the session was ended meanwhile, here or on another device).
util::Result<bool> update_active_focus_session(Pool& pool, const models::FocusSession& session);

// A result row of the session list queries, columns in this order: id, task_id, started_at,
// ended_at, paused_duration_seconds, points_earned, target_duration_minutes,
// elapsed_offset_seconds, auto_paused_at, auto_pause_reason, device_id, device_name, is_paused,
// paused_at, pause_intervals, task_title (the joined task's title).
struct FocusSessionRow {
  std::string id;
  std::optional<std::string> task_id;
  std::string started_at;
  std::optional<std::string> ended_at;
  std::int64_t paused_duration_seconds = 0;
  std::int32_t points_earned = 0;
  std::int32_t target_duration_minutes = 0;
  std::int64_t elapsed_offset_seconds = 0;
  std::optional<std::string> auto_paused_at;
  std::optional<std::string> auto_pause_reason;
  std::optional<std::string> device_id;
  std::optional<std::string> device_name;
  std::optional<std::int32_t> is_paused;
  std::optional<std::string> paused_at;
  std::optional<std::string> pause_intervals;
  std::optional<std::string> task_title;
};

// The current row of a stepped statement; fails on the first column of the wrong kind.
util::Result<FocusSessionRow> read_focus_session_row(const Statement& statement);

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

// Reads the columns of a stepped result row by position, each as one stored kind: text (NULL
// reads ""), integers (NULL reads 0, a 32-bit one must fit) and their optional forms (NULL
// reads absent). The first failure is kept and later reads return defaults, so a caller reads
// every field and checks once:
//   "error occurred while decoding column \"points_earned\": mismatched types; expected
//    INTEGER, found TEXT"
class ColumnReader {
 public:
  explicit ColumnReader(const Statement& statement) : m_statement(statement) {}

  std::string text(int column);
  std::optional<std::string> optional_text(int column);
  std::int64_t int64(int column);
  std::int32_t int32(int column);
  std::optional<std::int32_t> optional_int32(int column);

  const std::optional<util::Error>& error() const { return m_error; }

 private:
  bool is_null(int column) const;
  void fail(int column, const std::string& reason);
  void mismatch(int column, std::string_view expected);
  std::optional<std::int64_t> integer(int column);

  const Statement& m_statement;
  std::optional<util::Error> m_error;
};

}  // namespace lumenwick::database
