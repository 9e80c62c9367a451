/*
 * Writes daily, hourly and weekday aggregates as flat JSON objects, with no state shared between
 * the functions. The order of the calls sets the order of the keys, and they must stay between
 * begin_object and end_object. Nothing is computed or checked here: values go out as the caller
 * set them.
 */
#include "core/models/insights.hpp"

namespace lumenwick::models {

void write(JsonWriter& writer, const DailyMetrics& metrics) {
  writer.begin_object();
  field(writer, "date", metrics.date);
  field(writer, "tasksCompleted", metrics.tasks_completed);
  field(writer, "tasksPlanned", metrics.tasks_planned);
  field(writer, "focusMinutes", metrics.focus_minutes);
  field(writer, "focusSessionsCount", metrics.focus_sessions_count);
  field_or_null(writer, "avgMood", metrics.avg_mood);
  field_or_null(writer, "avgEnergy", metrics.avg_energy);
  field(writer, "blocksCompleted", metrics.blocks_completed);
  field(writer, "medicationTaken", metrics.medication_taken);
  field_or_null(writer, "sleepHours", metrics.sleep_hours);
  // Only an empty optional becomes null. A peak hour of 0 is written as 0, so it stays distinct
  // from a day without one.
  field_or_null(writer, "peakHour", metrics.peak_hour);
  field(writer, "updatedAt", metrics.updated_at);
  writer.end_object();
}

void write(JsonWriter& writer, const HourlyProductivity& hourly) {
  writer.begin_object();
  field(writer, "hour", hourly.hour);
  field(writer, "tasksCompleted", hourly.tasks_completed);
  field(writer, "focusMinutes", hourly.focus_minutes);
  field(writer, "sessionsStarted", hourly.sessions_started);
  // A default record gives 0 for its counts but null for both averages, so a missing mood is not
  // taken for a mood of 0.
  field_or_null(writer, "avgMood", hourly.avg_mood);
  field_or_null(writer, "avgEnergy", hourly.avg_energy);
  field(writer, "sampleCount", hourly.sample_count);
  field(writer, "productiveMinutes", hourly.productive_minutes);
  field(writer, "restorativeMinutes", hourly.restorative_minutes);
  writer.end_object();
}

void write(JsonWriter& writer, const DayOfWeekProductivity& daily) {
  writer.begin_object();
  field(writer, "day", daily.day);
  // Number and name are separate members and neither is derived from the other, so whoever fills
  // the record must make them match.
  field(writer, "dayName", daily.day_name);
  field(writer, "tasksCompleted", daily.tasks_completed);
  field(writer, "focusMinutes", daily.focus_minutes);
  field_or_null(writer, "avgMood", daily.avg_mood);
  field_or_null(writer, "avgEnergy", daily.avg_energy);
  field(writer, "sampleCount", daily.sample_count);
  field(writer, "productiveMinutes", daily.productive_minutes);
  field(writer, "restorativeMinutes", daily.restorative_minutes);
  writer.end_object();
}

}  // namespace lumenwick::models
