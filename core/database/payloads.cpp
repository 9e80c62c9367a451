#include "core/database/payloads.hpp"

#include <optional>
#include <string>
#include <vector>

#include "core/models/enums.hpp"
#include "core/util/time_text.hpp"
#include "core/util/uuid.hpp"

namespace lumenwick::database {

namespace {

using nlohmann::json;

json value_of(const util::Uuid& id) { return util::to_string(id); }
json value_of(util::Instant instant) {
  return util::format_instant(instant, util::Suffix::PlusZero);
}
json value_of(const util::Date& date) { return util::format_date(date); }
json value_of(const std::string& text) { return text; }
json value_of(std::int32_t number) { return number; }
template <models::Enumeration E>
json value_of(E value) {
  return std::string(models::name(value));
}

json value_of(const std::vector<std::string>& list) {
  json array = json::array();
  for (const std::string& text : list) array.push_back(text);
  return array;
}

template <typename T>
json value_of(const std::optional<T>& value) {
  return value ? value_of(*value) : json(nullptr);
}

// Sleep times are kept to the minute.
json hm_or_null(const std::optional<util::TimeOfDay>& time) {
  return time ? json(util::format_hm(*time)) : json(nullptr);
}

json now_of(const util::Clock& clock) { return value_of(clock.now()); }

}  // namespace

json task_to_sync_json(const models::Task& task, const util::Clock& clock) {
  json out = json::object();
  out["id"] = value_of(task.id);
  out["title"] = task.title;
  out["description"] = value_of(task.description);
  out["status"] = value_of(task.status);
  out["estimated_minutes"] = value_of(task.estimated_minutes);
  out["actual_minutes"] = value_of(task.actual_minutes);
  out["scheduled_start"] = value_of(task.scheduled_start);
  out["due_date"] = value_of(task.due_date);
  out["parent_id"] = value_of(task.parent_id);
  out["position"] = task.position;
  out["tags"] = value_of(task.tags);
  out["category"] = value_of(task.category);
  out["created_at"] = value_of(task.created_at);
  out["completed_at"] = value_of(task.completed_at);
  out["updated_at"] = now_of(clock);
  return out;
}

json focus_session_to_sync_json(const models::FocusSession& session, const util::Clock& clock) {
  json intervals = json::array();
  for (const models::PauseInterval& interval : session.pause_intervals)
    intervals.push_back(models::pause_interval_to_value(interval));

  json out = json::object();
  out["id"] = value_of(session.id);
  out["task_id"] = value_of(session.task_id);
  out["started_at"] = value_of(session.started_at);
  out["ended_at"] = value_of(session.ended_at);
  out["paused_duration_seconds"] = session.paused_duration_seconds;
  out["points_earned"] = session.points_earned;
  out["target_duration_minutes"] = session.target_duration_minutes;
  out["elapsed_offset_seconds"] = session.elapsed_offset_seconds;
  out["is_paused"] = session.is_paused;
  out["paused_at"] = value_of(session.paused_at);
  out["pause_intervals"] = std::move(intervals);
  out["device_id"] = value_of(session.device_id);
  out["device_name"] = value_of(session.device_name);
  out["updated_at"] = now_of(clock);
  return out;
}

json user_stats_to_sync_json(const models::UserStats& stats, const util::Clock& clock) {
  json out = json::object();
  out["id"] = "user_stats";
  out["total_focus_minutes"] = stats.total_focus_minutes;
  out["tasks_completed"] = stats.tasks_completed;
  out["current_streak_days"] = stats.current_streak_days;
  out["longest_streak_days"] = stats.longest_streak_days;
  out["points"] = stats.points;
  out["last_active_date"] = value_of(stats.last_active_date);
  out["level"] = stats.level;
  out["total_xp"] = stats.total_xp;
  out["adjust_gen"] = stats.adjust_gen;
  out["updated_at"] = now_of(clock);
  return out;
}

json settings_to_sync_json(const models::Settings& settings, const util::Clock& clock) {
  json out = settings.to_value();
  out["id"] = "user_settings";
  out["updated_at"] = now_of(clock);
  return out;
}

json dose_log_to_sync_json(const models::DoseLog& dose, const util::Clock& clock) {
  json out = json::object();
  out["id"] = value_of(dose.id);
  out["medication_id"] = value_of(dose.medication_id);
  out["scheduled_time"] = value_of(dose.scheduled_time);
  out["actual_time"] = value_of(dose.actual_time);
  out["effectiveness"] = value_of(dose.effectiveness);
  out["side_effects"] = value_of(dose.side_effects);
  out["notes"] = value_of(dose.notes);
  out["skipped"] = dose.skipped;
  out["created_at"] = value_of(dose.created_at);
  out["updated_at"] = now_of(clock);
  return out;
}

json mood_entry_to_sync_json(const models::MoodEntry& entry, const util::Clock& clock) {
  json out = json::object();
  out["id"] = value_of(entry.id);
  out["recorded_at"] = value_of(entry.recorded_at);
  out["entry_type"] = value_of(entry.entry_type);
  out["mood_score"] = value_of(entry.mood_score);
  out["energy_score"] = value_of(entry.energy_score);
  out["notes"] = value_of(entry.notes);
  out["created_at"] = value_of(entry.created_at);
  out["updated_at"] = now_of(clock);
  return out;
}

json sleep_log_to_sync_json(const models::SleepLog& sleep, const util::Clock& clock) {
  json out = json::object();
  out["id"] = value_of(sleep.id);
  out["date"] = value_of(sleep.date);
  out["bed_time"] = hm_or_null(sleep.bed_time);
  out["wake_time"] = hm_or_null(sleep.wake_time);
  out["quality_score"] = value_of(sleep.quality_score);
  out["interruptions"] = sleep.interruptions;
  out["notes"] = value_of(sleep.notes);
  out["created_at"] = value_of(sleep.created_at);
  out["updated_at"] = now_of(clock);
  return out;
}

json symptom_entry_to_sync_json(const models::SymptomEntry& symptom, const util::Clock& clock) {
  json out = json::object();
  out["id"] = value_of(symptom.id);
  out["mood_entry_id"] = value_of(symptom.mood_entry_id);
  out["symptom_type"] = value_of(symptom.symptom_type);
  out["severity"] = symptom.severity;
  out["created_at"] = value_of(symptom.created_at);
  out["updated_at"] = now_of(clock);
  return out;
}

json medication_profile_to_sync_json(const models::MedicationProfile& profile,
                                     const util::Clock& /*clock*/) {
  json out = json::object();
  out["id"] = value_of(profile.id);
  out["name"] = profile.name;
  out["dosage"] = value_of(profile.dosage);
  out["medication_type"] = value_of(profile.medication_type);
  out["onset_minutes"] = profile.onset_minutes;
  out["peak_start_minutes"] = profile.peak_start_minutes;
  out["peak_end_minutes"] = profile.peak_end_minutes;
  out["duration_minutes"] = profile.duration_minutes;
  out["scheduled_times"] = value_of(profile.scheduled_times);
  out["color"] = profile.color;
  out["active"] = profile.active;
  out["notes"] = value_of(profile.notes);
  out["created_at"] = value_of(profile.created_at);
  out["updated_at"] = value_of(profile.updated_at);
  return out;
}

json thought_trap_entry_to_sync_json(const models::ThoughtTrapEntry& entry,
                                     const util::Clock& /*clock*/) {
  json out = json::object();
  out["id"] = value_of(entry.id);
  out["content"] = entry.content;
  out["category"] = value_of(entry.category);
  out["mood_score"] = value_of(entry.mood_score);
  out["tags"] = value_of(entry.tags);
  out["focus_session_id"] = value_of(entry.focus_session_id);
  out["prompt_used"] = value_of(entry.prompt_used);
  out["created_at"] = value_of(entry.created_at);
  return out;
}

json recurrence_rule_to_sync_json(const models::RecurrenceRule& rule, const util::Clock&) {
  json out = json::object();
  out["id"] = value_of(rule.id);
  out["task_template_id"] = value_of(rule.task_template_id);
  out["frequency"] = value_of(rule.frequency);
  out["interval"] = rule.interval;
  out["weekdays"] = rule.weekdays ? json(rule.weekdays->to_json()) : json(nullptr);
  out["monthly_type"] = rule.monthly_type ? json(rule.monthly_type->to_json()) : json(nullptr);
  out["start_date"] = value_of(rule.start_date);
  out["end_date"] = value_of(rule.end_date);
  out["end_after_count"] = value_of(rule.end_after_count);
  // The stored form has whole seconds.
  if (rule.time_of_day) {
    util::TimeOfDay time = *rule.time_of_day;
    time.nanosecond = 0;
    out["time_of_day"] = util::format_time(time);
  } else {
    out["time_of_day"] = nullptr;
  }
  out["duration_minutes"] = value_of(rule.duration_minutes);
  out["created_at"] = value_of(rule.created_at);
  out["is_active"] = rule.is_active;
  return out;
}

}  // namespace lumenwick::database
