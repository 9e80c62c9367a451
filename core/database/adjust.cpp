/*
 * Splits an ended session's span afresh into focus and pause, then carries the result to the
 * statistics and the sync queue. The id and both timestamps are checked before the first write.
 * The session row is written first, guarded by the points read earlier, and only when that write
 * lands do the totals move and the session get queued. A connection is taken for each step and
 * given back before the next.
 */
#include "core/database/adjust.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "core/database/payloads.hpp"
#include "core/database/sessions.hpp"
#include "core/database/sqlite.hpp"
#include "core/database/stats.hpp"
#include "core/database/sync_queue.hpp"
#include "core/database/timestamps.hpp"
#include "core/util/json_write.hpp"
#include "core/util/saturating.hpp"
#include "core/util/time_text.hpp"
#include "core/util/uuid.hpp"

namespace lumenwick::database {
namespace {

util::Result<std::optional<FocusSessionRow>> read_session(Pool& pool, std::string_view session_id) {
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  LW_TRY_ASSIGN(auto rows, query_focus_sessions(*connection, "WHERE s.id = ?", session_id));
  if (rows.empty()) return std::optional<FocusSessionRow>{};
  return std::optional<FocusSessionRow>(std::move(rows.front()));
}

}  // namespace

util::Result<void> adjust_session_duration(Pool& pool, std::string_view session_id,
                                           std::int64_t actual_minutes, const util::Clock& clock) {
  LW_TRY_ASSIGN(auto found, read_session(pool, session_id));
  if (!found || !found->ended_at)
    return std::unexpected(util::Error{std::string(kSessionNotAdjustable)});
  FocusSessionRow& row = *found;

  // Parsed ahead of the writes although only the queued copy needs it: a malformed id fails while
  // nothing has changed.
  LW_TRY_ASSIGN(auto id, util::parse_uuid(session_id));
  const auto started = parse_ts_lenient(row.started_at);
  if (!started) return std::unexpected(util::Error{"unparseable started_at: " + row.started_at});
  const auto ended = parse_ts_lenient(*row.ended_at);
  if (!ended) return std::unexpected(util::Error{"unparseable ended_at: " + *row.ended_at});

  // An end before the start counts as a zero span, so total is never below offset and the clamp
  // has valid bounds.
  const std::int64_t wall = std::max<std::int64_t>(0, whole_seconds_between(*started, *ended));
  const std::int64_t offset = std::max<std::int64_t>(0, row.elapsed_offset_seconds);
  // Saturated: a wrapped value would clamp to the wrong end of the range.
  const std::int64_t total = util::saturating_add(wall, offset);
  // With a 50-minute span and an offset of 600, total is 3600: 30 minutes give focus 1800, paused
  // 1800 and 30 points; 5 minutes are raised to 600, 90 are cut to 3600.
  const std::int64_t focus = std::clamp(util::saturating_mul(actual_minutes, 60), offset, total);
  const std::int64_t paused = total - focus;
  // A huge stored offset could give more minutes than the 32-bit column form holds.
  const auto new_points = static_cast<std::int32_t>(
      std::min<std::int64_t>(focus / 60, std::numeric_limits<std::int32_t>::max()));

  {
    LW_TRY_ASSIGN(auto connection, pool.acquire());
    // When two calls have both read 25 points and the first writes 30, the second matches no row.
    LW_TRY_ASSIGN(
        auto changed,
        execute(*connection,
                "UPDATE focus_sessions SET paused_duration_seconds = ?, points_earned = "
                "?, updated_at = ? WHERE id = ? AND points_earned = ?",
                paused, new_points, util::format_instant(clock.now(), util::Suffix::PlusZero),
                session_id, row.points_earned));
    // The points moved since the read: another adjustment landed first and did the rest.
    if (changed == 0) return {};
  }

  // Paused time can change while the points stay, since 1800 and 1830 seconds both make 30 points;
  // the totals are then left alone.
  if (new_points != row.points_earned) {
    // One point is one focus minute, so a single delta serves both columns: 25 points down to 10
    // gives -15.
    const std::int64_t delta = std::int64_t{new_points} - row.points_earned;
    LW_TRY_ASSIGN(auto connection, pool.acquire());
    LW_TRY(execute(*connection,
                   "UPDATE user_stats SET total_focus_minutes = MAX(0, total_focus_minutes "
                   "+ ?), points = MAX(0, points + ?), adjust_gen = adjust_gen + 1 WHERE "
                   "id = 1",
                   delta, delta));
    connection = {};
    queue_user_stats_change(pool, sync_queue::QueueCounter::unreported);
  }

  models::FocusSession session;
  session.id = id;
  if (row.task_id) {
    // A task id that does not parse is left out instead of failing the call, as the row is already
    // written.
    if (auto task = util::parse_uuid(*row.task_id)) session.task_id = *task;
  }
  session.started_at = *started;
  session.ended_at = *ended;
  session.paused_duration_seconds = paused;
  session.points_earned = new_points;
  session.target_duration_minutes = row.target_duration_minutes;
  session.elapsed_offset_seconds = row.elapsed_offset_seconds;
  session.auto_paused_at = read_rfc3339(row.auto_paused_at);
  session.auto_pause_reason = read_auto_pause_reason(row.auto_pause_reason);
  session.pause_intervals = read_pause_intervals(row.pause_intervals);
  session.device_id = std::move(row.device_id);
  session.device_name = std::move(row.device_name);
  // A failure to queue never fails the adjustment; the row is written already.
  (void)sync_queue::queue_sync_operation(
      pool, models::SyncEntity::FocusSession, session_id, models::SyncOperation::Update,
      util::write_json(sync_json(session, clock)), sync_queue::QueueCounter::unreported);
  return {};
}

}  // namespace lumenwick::database
