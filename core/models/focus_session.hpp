#pragma once

// Focus-session and statistics records, and the stored forms of a session's pause list.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/models/enums.hpp"
#include "core/models/fields.hpp"
#include "core/models/json_read.hpp"
#include "core/models/record_json.hpp"

namespace lumenwick::models {

// One pause of a session. Both texts are kept exactly as received: the timer commands and the
// interface interpret them, so a value that does not parse must survive a round trip.
struct PauseInterval {
  std::string start;
  std::optional<std::string> end;  // no value while the pause lasts

  friend bool operator==(const PauseInterval&, const PauseInterval&) = default;
};

// One focus session, running or ended. A plain value: copies own their texts and pause list.
struct FocusSession {
  Uuid id;
  std::optional<Uuid> task_id;
  Instant started_at{};
  std::optional<Instant> ended_at;  // absent while the session runs
  std::int64_t paused_duration_seconds = 0;
  std::int32_t points_earned = 0;
  bool is_paused = false;
  std::optional<Instant> paused_at;  // start of the pause in progress
  std::int32_t target_duration_minutes = 0;
  std::int64_t elapsed_offset_seconds = 0;  // focus seconds credited when it was started
  std::optional<Instant> auto_paused_at;
  std::optional<AutoPauseReason> auto_pause_reason;
  std::optional<std::string> device_id;
  std::optional<std::string> device_name;
  std::vector<PauseInterval> pause_intervals;
  std::optional<std::string> task_title;  // filled by queries that join the task; never stored
};

// Only the row keeps the time of a session's last change, which pulls compare.
template <FieldsOf<FocusSession> R>
auto row_updated_at(R& r) {
  if constexpr (requires { r.updated_at; }) {
    return line("updated_at", r.updated_at, wire::Text{"updatedAt"}, wire::kNewerCopyWins);
  } else {
    return RowOnly{};
  }
}

// In the order the interface has always received a session.
template <FieldsOf<FocusSession> R, typename F>
void fields(R& r, F& f) {
  each(f, line("id", r.id, wire::Text{"id"}),
       line("task_id", r.task_id, wire::Text{"taskId"}, wire::kNotEdited),
       line("started_at", r.started_at, wire::Text{"startedAt"}, wire::kKeptOnConflict,
            wire::kNotEdited),
       line("ended_at", r.ended_at, wire::Text{"endedAt"}, wire::kEndKept),
       line("paused_duration_seconds", r.paused_duration_seconds,
            wire::Integer<wire::kCountWide>{"pausedDurationSeconds"}, wire::kNewerCopyWins),
       line("points_earned", r.points_earned, wire::Integer<wire::kCount32>{"pointsEarned"},
            wire::kNewerCopyWins),
       line("is_paused", r.is_paused, wire::Own<wire::Exception::IsPaused>{"isPaused"},
            wire::kNewerCopyWins),
       line("paused_at", r.paused_at, wire::Text{"pausedAt"}, wire::kNewerCopyWins),
       line("target_duration_minutes", r.target_duration_minutes,
            wire::Integer<wire::kTargetMinutes>{"targetDurationMinutes", 25}, wire::kNewerCopyWins,
            wire::kNotEdited),
       line("elapsed_offset_seconds", r.elapsed_offset_seconds,
            wire::Integer<wire::kWide>{"elapsedOffsetSeconds"}, wire::kNewerCopyWins,
            wire::kNotEdited),
       line("auto_paused_at", r.auto_paused_at, wire::Local{"autoPausedAt"}),
       line("auto_pause_reason", r.auto_pause_reason, wire::Local{"autoPauseReason"}),
       line("device_id", r.device_id, wire::Text{"deviceId"}, wire::kNotEdited),
       line("device_name", r.device_name, wire::Text{"deviceName"}, wire::kNotEdited),
       line("pause_intervals", r.pause_intervals,
            wire::Own<wire::Exception::PauseIntervals>{"pauseIntervals"}, wire::kNewerCopyWins),
       row_updated_at(r),
       line("task_title", r.task_title, wire::Local{"taskTitle"}, wire::kJoined));
}

// The single statistics row.
struct UserStats {
  std::int64_t total_focus_minutes = 0;
  std::int64_t tasks_completed = 0;
  std::int32_t current_streak_days = 0;
  std::int32_t longest_streak_days = 0;
  std::int64_t points = 0;
  std::optional<Date> last_active_date;
  std::int32_t level = 0;
  std::int64_t total_xp = 0;
  std::int64_t adjust_gen = 0;  // raised by each adjustment that changes the points
};

void write(JsonWriter& writer, const PauseInterval& interval);
void write(JsonWriter& writer, const UserStats& stats);

// The column text of a pause list: an array of objects with `start` then `end`.
std::string pause_intervals_to_json(const std::vector<PauseInterval>& intervals);

// The interval as a member of a document value: keys sorted, so `end` is written first. Write
// the document with util::write_json, which never throws on ill-formed text.
nlohmann::json pause_interval_to_value(const PauseInterval& interval);

// An interval is an object (`start` a string; `end` a string, null or missing; other keys
// skipped; a repeated key fails) or an array [start, end]. A list fails as a whole when one
// element fails.
[[nodiscard]] ReadResult<PauseInterval> read_pause_interval(const JsonNode& node);
[[nodiscard]] ReadResult<std::vector<PauseInterval>> read_pause_intervals(const JsonNode& node);
// Stored or received text; the error text carries the position.
[[nodiscard]] ReadResult<std::vector<PauseInterval>> pause_intervals_from_json(
    std::string_view text);
// A parsed value (a command argument, a kept copy of a remote record); no position.
[[nodiscard]] ReadResult<std::vector<PauseInterval>> read_pause_intervals(
    const nlohmann::json& value);

// An interval wherever records are read, as an element of a command's `intervals` argument.
template <>
struct ValueReader<PauseInterval> {
  [[nodiscard]] static ReadResult<PauseInterval> read(const JsonNode& node) {
    return read_pause_interval(node);
  }
};

}  // namespace lumenwick::models
