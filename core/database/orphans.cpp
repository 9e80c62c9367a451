#include "core/database/orphans.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "core/database/key_value.hpp"
#include "core/database/payloads.hpp"
#include "core/database/pool_transaction.hpp"
#include "core/database/sessions.hpp"
#include "core/database/sqlite.hpp"
#include "core/database/stats.hpp"
#include "core/database/sync_queue.hpp"
#include "core/util/debug_text.hpp"
#include "core/util/json_write.hpp"
#include "core/util/line_sink.hpp"
#include "core/util/local_time.hpp"
#include "core/util/saturating.hpp"
#include "core/util/time_text.hpp"
#include "core/util/uuid.hpp"

namespace lumenwick::database {
namespace {

using util::Instant;

// The newest open session of the device, as stored; its id is kept as stored, so the
// statements below match the row whatever its form.
util::Result<std::optional<FocusSessionRow>> read_open_row(Pool& pool, std::string_view device_id) {
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  LW_TRY_ASSIGN(auto rows,
                query_focus_sessions(*connection,
                                     "WHERE s.ended_at IS NULL AND (s.device_id IS NULL OR "
                                     "s.device_id = ?) ORDER BY s.started_at DESC LIMIT 1",
                                     device_id));
  if (rows.empty()) return std::optional<FocusSessionRow>{};
  return std::optional<FocusSessionRow>(std::move(rows.front()));
}

// A heartbeat counts only inside (start, now]; otherwise the start stands in for it.
Instant last_seen(const std::optional<Instant>& heartbeat, Instant start, Instant now) {
  if (heartbeat && *heartbeat > start && *heartbeat <= now) return *heartbeat;
  return start;
}

// "2025-03-11 14:00:00.5 UTC" style: the instant's own fraction digits (none, 3, 6 or 9).
std::string utc_display(Instant t) {
  std::string text = util::format_instant(t, util::Suffix::Z);
  text[10] = ' ';
  text.pop_back();
  return text + " UTC";
}

std::int32_t clamp_to_i32(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// The session's task; nothing when the row cannot be read.
std::optional<TaskRow> read_task(Pool& pool, const std::string& task_id) {
  auto connection = pool.acquire();
  if (!connection) return std::nullopt;
  auto rows = query_rows<TaskRow>(**connection, "SELECT * FROM tasks WHERE id = ?", task_id);
  if (!rows || rows->empty()) return std::nullopt;
  return std::move(rows->front());
}

models::FocusSession restore(Pool& pool, FocusSessionRow&& row, const util::Uuid& id,
                             const std::optional<util::Uuid>& task_id, Instant start, Instant now) {
  const bool was_paused = row.is_paused.value_or(0) != 0;
  std::optional<Instant> paused_at = read_rfc3339(row.paused_at);
  if (!was_paused) {
    const Instant pause = last_seen(read_rfc3339(row.updated_at), start, now);
    if (auto connection = pool.acquire()) {
      // Left running, the session would count the time the program was away as focus.
      (void)execute(**connection,
                    "UPDATE focus_sessions SET is_paused = 1, paused_at = ? WHERE id = ?",
                    util::format_instant(pause, util::Suffix::PlusZero), row.id);
    }
    paused_at = pause;
  }

  models::FocusSession session;
  session.id = id;
  session.task_id = task_id;
  session.started_at = start;
  session.paused_duration_seconds = row.paused_duration_seconds;
  session.points_earned = row.points_earned;
  session.target_duration_minutes = row.target_duration_minutes;
  session.elapsed_offset_seconds = row.elapsed_offset_seconds;
  session.device_id = std::move(row.device_id);
  session.device_name = std::move(row.device_name);
  session.pause_intervals = read_pause_intervals(row.pause_intervals);
  session.is_paused = true;
  session.paused_at = paused_at;
  session.auto_paused_at = read_rfc3339(row.auto_paused_at).value_or(now);
  session.auto_pause_reason =
      read_auto_pause_reason(row.auto_pause_reason).value_or(models::AutoPauseReason::Stale);

  util::write_line(util::Stream::Err,
                   "Restored orphaned session " + util::to_string(id) + " (task: " +
                       util::some_or_none(
                           task_id, [](const util::Uuid& task) { return util::to_string(task); }) +
                       ", started: " + utc_display(start) +
                       ", was_paused: " + (was_paused ? "true" : "false") +
                       ", intervals: " + std::to_string(session.pause_intervals.size()) + ")");
  return session;
}

// Ends the session and credits it in one transaction, with their queue entries: a failure
// leaves the row open and uncredited for the next look, never ended without its credit.
util::Result<void> end(Pool& pool, FocusSessionRow&& row, std::string_view device_id,
                       const util::Uuid& id, const std::optional<util::Uuid>& task_id,
                       Instant start, Instant now, const util::Clock& clock) {
  const Instant seen = last_seen(read_rfc3339(row.updated_at), start, now);
  Instant ended = seen;
  if (row.is_paused == 1) {
    // A pause the user took before the program went away ends the session where it began.
    const auto paused_at = read_rfc3339(row.paused_at);
    if (paused_at && *paused_at > start && *paused_at < seen) ended = *paused_at;
  }
  // The elapsed offset was credited when the session was started elsewhere; only the span
  // here counts, capped at the target plus half an hour.
  const std::int64_t cap = std::int64_t{row.target_duration_minutes} * 60 + 1800;
  const std::int64_t focus = std::min(
      cap, std::max<std::int64_t>(0, util::saturating_sub(whole_seconds_between(start, ended),
                                                          row.paused_duration_seconds)));
  const std::int32_t points = clamp_to_i32(focus / 60);
  const std::string now_text = util::format_instant(now, util::Suffix::PlusZero);

  models::FocusSession session;
  session.id = id;
  session.task_id = task_id;
  session.started_at = start;
  session.ended_at = ended;
  session.paused_duration_seconds = row.paused_duration_seconds;
  session.points_earned = points;
  session.target_duration_minutes = row.target_duration_minutes;
  session.elapsed_offset_seconds = row.elapsed_offset_seconds;
  session.device_id = row.device_id;
  session.device_name = row.device_name;
  session.pause_intervals = read_pause_intervals(row.pause_intervals);

  auto closed = with_pool_transaction(pool, [&]() -> util::Result<bool> {
    {
      LW_TRY_ASSIGN(auto connection, pool.acquire());
      LW_TRY_ASSIGN(auto changed,
                    execute(*connection,
                            "UPDATE focus_sessions SET ended_at = ?, points_earned = ?, "
                            "updated_at = ?, is_paused = 0, paused_at = NULL WHERE ended_at IS "
                            "NULL AND (device_id IS NULL OR device_id = ?) AND id = ?",
                            util::format_instant(ended, util::Suffix::PlusZero), points, now_text,
                            device_id, row.id));
      // Credit only what this call itself closed: a row another writer ended meanwhile was
      // credited by that writer.
      if (changed != 1) return false;
    }
    LW_TRY(sync_queue::queue_sync_operation(pool, models::SyncEntity::FocusSession,
                                            util::to_string(id), models::SyncOperation::Update,
                                            util::write_json(sync_json(session, clock))));
    LW_TRY(credit_ended_session(pool, id, focus / 60, points));
    return true;
  });
  if (!closed) {
    // The other open sessions of the device are still closed; this one waits, open.
    (void)end_open_sessions(pool, device_id, now, row.id);
    return std::unexpected(closed.error());
  }
  // Nothing of this device is left open behind the ended session.
  (void)end_open_sessions(pool, device_id, now);
  if (!*closed) return {};

  if (focus >= 60) {
    std::optional<TaskRow> task;
    if (task_id && row.task_id) task = read_task(pool, *row.task_id);
    const CategoryClass category = category_class(
        task && task->category ? models::task_category_from_str(*task->category) : std::nullopt);
    nlohmann::json note = nlohmann::json::object();
    note["categoryClass"] = category_class_name(category);
    note["endedAt"] = util::format_instant(ended, util::Suffix::PlusZero);
    note["loggedMinutes"] = focus / 60;
    note["sessionId"] = util::to_string(id);
    note["taskId"] = task_id ? nlohmann::json(util::to_string(*task_id)) : nlohmann::json();
    note["taskTitle"] = task ? task->title : std::string("Focus session");
    // The note only tells the user; the session is ended and credited without it.
    (void)set_auto_ended_note(pool, note);
  }
  util::write_line(util::Stream::Out,
                   "[Timer] Auto-ended previous-day session: id=" + util::to_string(id) +
                       ", focus=" + std::to_string(focus / 60) +
                       "min, points=" + std::to_string(points));
  return {};
}

}  // namespace

std::string_view category_class_name(CategoryClass value) {
  switch (value) {
    case CategoryClass::Productive:
      return "productive";
    case CategoryClass::Restorative:
      return "restorative";
    case CategoryClass::Neutral:
      break;
  }
  return "neutral";
}

CategoryClass category_class(std::optional<models::TaskCategory> category) {
  if (!category) return CategoryClass::Neutral;
  using models::TaskCategory;
  switch (*category) {
    case TaskCategory::Work:
    case TaskCategory::Exercise:
    case TaskCategory::Creative:
    case TaskCategory::Cooking:
    case TaskCategory::Learning:
    case TaskCategory::Chores:
    case TaskCategory::Research:
    case TaskCategory::Journal:
    case TaskCategory::Errands:
    case TaskCategory::Finance:
      return CategoryClass::Productive;
    case TaskCategory::Selfcare:
    case TaskCategory::Rest:
    case TaskCategory::Growth:
      return CategoryClass::Restorative;
    case TaskCategory::Social:
    case TaskCategory::Health:
    case TaskCategory::Discovery:
    case TaskCategory::Cactus:
    case TaskCategory::Medication:
      break;
  }
  return CategoryClass::Neutral;
}

util::Result<std::int64_t> end_open_sessions(Pool& pool, std::string_view device_id,
                                             util::Instant now,
                                             std::optional<std::string_view> spared_id) {
  // The difference is rounded to whole milliseconds (julianday's precision) before the
  // division: truncating the day fraction times 86400 directly loses a second to rounding
  // error. A start that julianday cannot read would make the MAX NULL and fail the NOT NULL
  // column, leaving every open row open; such a row keeps its paused time instead.
  constexpr std::string_view kHead =
      "UPDATE focus_sessions SET ended_at = ?, points_earned = 0, "
      "paused_duration_seconds = MAX(paused_duration_seconds, "
      "COALESCE(CAST(ROUND((julianday(?) - julianday(started_at)) * 86400000.0) AS INTEGER) / "
      "1000, paused_duration_seconds)) "
      "WHERE ended_at IS NULL AND (device_id IS NULL OR device_id = ?)";
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  const std::string at = util::format_instant(now, util::Suffix::PlusZero);
  if (spared_id)
    return execute(*connection, std::string(kHead) + " AND id != ?", at, at, device_id, *spared_id);
  return execute(*connection, kHead, at, at, device_id);
}

util::Result<void> set_auto_ended_note(Pool& pool, const nlohmann::json& note) {
  return set_key_value(pool, kAutoEndedNoteKey, util::write_json(note));
}

util::Result<std::optional<models::FocusSession>> restore_or_end_orphaned_sessions(
    Pool& pool, std::string_view device_id, const util::Clock& clock) {
  LW_TRY_ASSIGN(auto found, read_open_row(pool, device_id));
  if (!found) return std::optional<models::FocusSession>{};
  FocusSessionRow row = std::move(*found);

  const Instant now = clock.now();
  const util::Uuid id = util::parse_uuid(row.id).value_or(util::Uuid::nil());
  std::optional<util::Uuid> task_id;
  if (row.task_id) {
    if (auto parsed = util::parse_uuid(*row.task_id)) task_id = *parsed;
  }
  const Instant start = util::parse_instant(row.started_at).value_or(now);

  if (util::logical_date(start) == util::logical_date(now)) {
    LW_TRY_ASSIGN(auto closed, end_open_sessions(pool, device_id, now, row.id));
    if (closed > 0)
      util::write_line(util::Stream::Err, "Cleaned up " + std::to_string(closed) +
                                              " older orphaned session(s) for device " +
                                              std::string(device_id));
    return std::optional<models::FocusSession>(
        restore(pool, std::move(row), id, task_id, start, now));
  }

  LW_TRY(end(pool, std::move(row), device_id, id, task_id, start, now, clock));
  return std::optional<models::FocusSession>{};
}

}  // namespace lumenwick::database
