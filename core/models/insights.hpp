#pragma once

// Daily aggregates and productivity by hour and by weekday. Every key is always written; a
// value without data is null.

#include <cstdint>
#include <optional>
#include <string>

#include "core/models/record_json.hpp"

namespace lumenwick::models {

struct DailyMetrics {
  Date date{};
  std::int32_t tasks_completed = 0;
  std::int32_t tasks_planned = 0;
  std::int32_t focus_minutes = 0;
  std::int32_t focus_sessions_count = 0;
  std::optional<double> avg_mood;
  std::optional<double> avg_energy;
  std::int32_t blocks_completed = 0;
  std::int32_t medication_taken = 0;
  std::optional<double> sleep_hours;
  std::optional<std::int32_t> peak_hour;  // the hour in which most tasks were completed
  Instant updated_at{};
};

struct HourlyProductivity {
  std::int32_t hour = 0;  // 0 to 23
  std::int32_t tasks_completed = 0;
  std::int32_t focus_minutes = 0;
  std::int32_t sessions_started = 0;
  std::optional<double> avg_mood;
  std::optional<double> avg_energy;
  std::int32_t sample_count = 0;
  std::int32_t productive_minutes = 0;
  std::int32_t restorative_minutes = 0;
};

struct DayOfWeekProductivity {
  std::int32_t day = 0;  // 0 for Sunday to 6 for Saturday
  std::string day_name;  // the English name
  std::int32_t tasks_completed = 0;
  std::int32_t focus_minutes = 0;
  std::optional<double> avg_mood;
  std::optional<double> avg_energy;
  std::int32_t sample_count = 0;
  std::int32_t productive_minutes = 0;
  std::int32_t restorative_minutes = 0;
};

void write(JsonWriter& writer, const DailyMetrics& metrics);
void write(JsonWriter& writer, const HourlyProductivity& hourly);
void write(JsonWriter& writer, const DayOfWeekProductivity& daily);

}  // namespace lumenwick::models
