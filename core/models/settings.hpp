#pragma once

// The user's whole configuration as one record, with its stored text, its payload value and its
// readers. Nothing is validated beyond the JSON types.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/models/json_read.hpp"
#include "core/models/record_json.hpp"

namespace lumenwick::models {

// One block type of the interface's planner; all six keys are required.
struct CustomBlockType {
  std::string id;
  std::string name;
  std::string color;     // a CSS colour such as "#98D8C8"
  std::string tag_name;  // "__block_type_" + id + "__", formed by the interface
  bool is_default = false;
  double multiplier = 1.0;  // experience points per focus minute, as a factor

  friend bool operator==(const CustomBlockType&, const CustomBlockType&) = default;
};

// The 40 keys in declaration order, which is the order of the stored text. Each member holds
// its default record value; for the 26 keys that may be absent this is also their default.
struct Settings {
  // Required keys carry no default when read, only in the default record.
  std::string theme = "auto";  // any text; the interface treats unknown ones as "auto"
  std::int32_t day_end_hour = 18;
  std::int32_t default_block_minutes = 30;
  std::int32_t default_session_minutes = 45;
  bool break_reminder_enabled = true;
  std::int32_t break_interval_minutes = 90;  // below 1 turns break reminders off
  bool notifications_enabled = true;
  bool sound_enabled = true;
  std::int32_t sound_volume = 70;
  bool gamification_enabled = true;
  bool show_points = true;
  bool show_streaks = true;
  bool mood_checkins_enabled = true;
  bool morning_checkin_enabled = true;
  bool afternoon_checkin_enabled = true;
  bool evening_checkin_enabled = true;
  bool medication_tracking_enabled = true;
  bool idle_detection_enabled = true;
  std::int32_t idle_threshold_minutes = 15;
  bool max_duration_cap_enabled = true;
  float max_duration_multiplier = 3.0f;  // 32 bits wide, also in the stored text
  std::int32_t stale_session_threshold_hours = 8;
  bool auto_start_scheduled_tasks = true;
  bool auto_reschedule_missed_tasks = false;
  std::int32_t pause_timeout_minutes = 30;  // 0 is off
  std::int32_t task_reminder_lead_minutes = 10;
  bool missed_task_nudge_enabled = true;
  std::int32_t missed_task_nudge_delay_minutes = 30;
  bool return_nudge_enabled = true;
  bool quiet_hours_enabled = false;
  std::int32_t quiet_hours_start = 22;
  std::int32_t quiet_hours_end = 8;  // the range may wrap over midnight
  bool session_transition_warnings = true;
  bool overrun_alerts_enabled = true;
  bool use_24_hour_time = true;
  std::vector<CustomBlockType> custom_block_types;
  bool thought_trap_enabled = true;
  bool thought_trap_auto_prompt = true;
  bool history_enabled = true;
  std::vector<std::string> repeat_suppressed_titles;  // normalised task titles

  static Settings default_record() { return Settings{}; }

  // The stored row and the response body: compact, all 40 keys in declaration order, the
  // multiplier in its shortest f32 form (3.0, 1.1).
  std::string to_text() const;
  // The payload's value: keys in byte order, the multiplier widened to f64
  // (1.1 becomes 1.100000023841858).
  nlohmann::json to_value() const;

  // The stored text; the error text carries the position.
  [[nodiscard]] static ReadResult<Settings> read_text(std::string_view text);
  // The command argument; no position.
  [[nodiscard]] static ReadResult<Settings> read_value(const nlohmann::json& value);

  friend bool operator==(const Settings&, const Settings&) = default;
};

void write(JsonWriter& writer, const CustomBlockType& block_type);
// The form of to_text().
void write(JsonWriter& writer, const Settings& settings);

// Objects by key or arrays by position (see read_record); null never stands for a default.
template <>
struct ValueReader<CustomBlockType> {
  [[nodiscard]] static ReadResult<CustomBlockType> read(const JsonNode& node);
};

template <>
struct ValueReader<Settings> {
  [[nodiscard]] static ReadResult<Settings> read(const JsonNode& node);
};

}  // namespace lumenwick::models
