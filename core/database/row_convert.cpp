#include "core/database/row_convert.hpp"

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/database/sessions.hpp"
#include "core/models/enums.hpp"
#include "core/util/json_read.hpp"
#include "core/util/json_write.hpp"
#include "core/util/local_time.hpp"
#include "core/util/time_text.hpp"
#include "core/util/uuid.hpp"

namespace lumenwick::database {
namespace {

using util::Date;
using util::Instant;
using util::TimeOfDay;
using util::Uuid;

// An optional column through a parser: absent when NULL or unreadable.
template <typename Parse>
auto parsed_or_absent(const std::optional<std::string>& text, Parse parse)
    -> std::optional<typename std::invoke_result_t<Parse, std::string_view>::value_type> {
  if (!text) return std::nullopt;
  auto parsed = parse(*text);
  if (!parsed) return std::nullopt;
  return *parsed;
}

Uuid id(std::string_view text) { return util::parse_uuid(text).value_or(Uuid::nil()); }

std::optional<Uuid> optional_id(const std::optional<std::string>& text) {
  return parsed_or_absent(text, [](std::string_view t) { return util::parse_uuid(t); });
}

Instant instant(std::string_view text, const util::Clock& clock) {
  if (auto parsed = util::parse_instant(text)) return *parsed;
  return clock.now();
}

std::optional<Instant> optional_instant(const std::optional<std::string>& text) {
  return parsed_or_absent(text, [](std::string_view t) { return util::parse_instant(t); });
}

Instant relaxed_instant(std::string_view text, const util::Clock& clock) {
  if (auto parsed = util::parse_instant_relaxed(text)) return *parsed;
  return clock.now();
}

std::optional<Instant> optional_relaxed_instant(const std::optional<std::string>& text) {
  return parsed_or_absent(text, [](std::string_view t) { return util::parse_instant_relaxed(t); });
}

Date date_or_utc_today(std::string_view text, const util::Clock& clock) {
  if (auto parsed = util::parse_date(text)) return *parsed;
  return util::utc_date(clock.now());
}

Date date_or_local_today(std::string_view text, const util::Clock& clock) {
  if (auto parsed = util::parse_date(text)) return *parsed;
  return util::local_date(clock.now());
}

Date date_or_epoch(std::string_view text) {
  if (auto parsed = util::parse_date(text)) return *parsed;
  return Date{std::chrono::year{1970}, std::chrono::January, std::chrono::day{1}};
}

std::optional<Date> optional_date(const std::optional<std::string>& text) {
  return parsed_or_absent(text, [](std::string_view t) { return util::parse_date(t); });
}

std::optional<TimeOfDay> time_hms(const std::optional<std::string>& text) {
  return parsed_or_absent(text, [](std::string_view t) { return util::parse_hms(t); });
}

std::optional<TimeOfDay> time_hm(const std::optional<std::string>& text) {
  return parsed_or_absent(text, [](std::string_view t) { return util::parse_hm(t); });
}

// A JSON array of strings; anything else, one non-string element included, gives no texts.
std::vector<std::string> text_list(std::string_view text) {
  auto node = util::parse_json_text(text);
  if (!node || node->kind != util::JsonKind::Array) return {};
  std::vector<std::string> list;
  list.reserve(node->elements.size());
  for (util::JsonNode& element : node->elements) {
    if (element.kind != util::JsonKind::String) return {};
    list.push_back(std::move(element.string));
  }
  return list;
}

template <models::ReadableEnumeration E>
E enum_or(std::string_view text, E fallback) {
  return models::from_name<E>(text).value_or(fallback);
}

bool flag(std::int32_t value) { return value != 0; }

// The stored texts, as the tables' create and update statements bind them.

std::optional<std::string> optional_id_text(const std::optional<Uuid>& id) {
  if (!id) return std::nullopt;
  return util::to_string(*id);
}

std::string instant_text(Instant instant) {
  return util::format_instant(instant, util::Suffix::PlusZero);
}

std::optional<std::string> instant_text(const std::optional<Instant>& instant) {
  if (!instant) return std::nullopt;
  return instant_text(*instant);
}

std::optional<std::string> date_text(const std::optional<Date>& date) {
  if (!date) return std::nullopt;
  return util::format_date(*date);
}

// Rules keep whole seconds.
std::optional<std::string> hms_text(const std::optional<TimeOfDay>& time) {
  if (!time) return std::nullopt;
  TimeOfDay whole = *time;
  whole.nanosecond = 0;
  return util::format_time(whole);
}

std::optional<std::string> hm_text(const std::optional<TimeOfDay>& time) {
  if (!time) return std::nullopt;
  return util::format_hm(*time);
}

std::string list_text(const std::vector<std::string>& list) {
  nlohmann::json array = nlohmann::json::array();
  for (const std::string& text : list) array.push_back(text);
  return util::write_json(array);
}

template <models::Enumeration E>
std::string name_text(E value) {
  return std::string(models::name(value));
}

std::int32_t flag_value(bool value) { return value ? 1 : 0; }

}  // namespace

models::Task to_model(TaskRow&& row, const util::Clock& clock) {
  models::Task task;
  task.id = id(row.id);
  task.title = std::move(row.title);
  task.description = std::move(row.description);
  task.status = enum_or(row.status, models::TaskStatus::Inbox);
  task.estimated_minutes = row.estimated_minutes;
  task.actual_minutes = row.actual_minutes;
  task.scheduled_start = optional_instant(row.scheduled_start);
  task.due_date = optional_date(row.due_date);
  task.parent_id = optional_id(row.parent_id);
  task.position = row.position;
  task.tags = text_list(row.tags);
  if (row.category) task.category = models::task_category_from_str(*row.category);
  task.created_at = instant(row.created_at, clock);
  task.completed_at = optional_instant(row.completed_at);
  return task;
}

models::RecurrenceRule to_model(RecurrenceRuleRow&& row, const util::Clock& clock) {
  models::RecurrenceRule rule;
  rule.id = id(row.id);
  rule.task_template_id = id(row.task_template_id);
  rule.frequency = enum_or(row.frequency, models::RecurrenceFrequency::Daily);
  rule.interval = row.interval;  // below 1 is kept; the occurrence generator treats it as 1
  if (row.weekdays) rule.weekdays = models::WeekdaySet::from_json(*row.weekdays);
  if (row.monthly_type) rule.monthly_type = models::MonthlyType::from_json(*row.monthly_type);
  rule.start_date = date_or_utc_today(row.start_date, clock);
  rule.end_date = optional_date(row.end_date);
  rule.end_after_count = row.end_after_count;
  rule.time_of_day = time_hms(row.time_of_day);
  rule.duration_minutes = row.duration_minutes;
  rule.created_at = instant(row.created_at, clock);
  rule.is_active = flag(row.is_active);
  return rule;
}

models::TaskOccurrence to_model(TaskOccurrenceRow&& row, const util::Clock& clock) {
  models::TaskOccurrence occurrence;
  occurrence.id = id(row.id);
  occurrence.recurrence_id = id(row.recurrence_id);
  occurrence.scheduled_date = date_or_utc_today(row.scheduled_date, clock);
  occurrence.scheduled_time = time_hms(row.scheduled_time);
  occurrence.status = enum_or(row.status, models::OccurrenceStatus::Pending);
  occurrence.completed_at = optional_instant(row.completed_at);
  occurrence.skipped_reason = std::move(row.skipped_reason);
  occurrence.is_exception = flag(row.is_exception);
  occurrence.exception_title = std::move(row.exception_title);
  occurrence.exception_time = time_hms(row.exception_time);
  return occurrence;
}

models::CalendarSource to_model(CalendarSourceRow&& row, const util::Clock& clock) {
  models::CalendarSource source;
  source.id = id(row.id);
  source.name = std::move(row.name);
  source.url = std::move(row.url);
  source.color = std::move(row.color);
  source.enabled = flag(row.enabled);
  source.source_type = std::move(row.source_type);
  source.last_synced_at = optional_instant(row.last_synced_at);
  source.sync_error = std::move(row.sync_error);
  source.created_at = instant(row.created_at, clock);
  return source;
}

models::ExternalEvent to_model(ExternalEventRow&& row, const util::Clock& clock) {
  models::ExternalEvent event;
  event.id = id(row.id);
  event.source_id = id(row.source_id);
  event.uid = std::move(row.uid);
  event.title = std::move(row.title);
  event.description = std::move(row.description);
  event.location = std::move(row.location);
  event.start_time = instant(row.start_time, clock);
  event.end_time = instant(row.end_time, clock);
  event.all_day = flag(row.all_day);
  return event;
}

models::MoodEntry to_model(MoodEntryRow&& row, const util::Clock& clock) {
  models::MoodEntry entry;
  entry.id = id(row.id);
  entry.recorded_at = instant(row.recorded_at, clock);
  entry.entry_type = enum_or(row.entry_type, models::MoodEntryType::Quick);
  entry.mood_score = row.mood_score;
  entry.energy_score = row.energy_score;
  entry.notes = std::move(row.notes);
  entry.created_at = instant(row.created_at, clock);
  return entry;
}

models::SleepLog to_model(SleepLogRow&& row, const util::Clock& clock) {
  models::SleepLog sleep;
  sleep.id = id(row.id);
  sleep.date = date_or_local_today(row.date, clock);
  sleep.bed_time = time_hm(row.bed_time);
  sleep.wake_time = time_hm(row.wake_time);
  sleep.quality_score = row.quality_score;
  sleep.interruptions = row.interruptions;
  sleep.notes = std::move(row.notes);
  sleep.created_at = instant(row.created_at, clock);
  return sleep;
}

models::MedicationLog to_model(MedicationLogRow&& row, const util::Clock& clock) {
  models::MedicationLog log;
  log.id = id(row.id);
  log.medication_name = std::move(row.medication_name);
  log.taken_at = instant(row.taken_at, clock);
  log.dosage = std::move(row.dosage);
  log.effects_noted = std::move(row.effects_noted);
  log.created_at = instant(row.created_at, clock);
  return log;
}

models::SymptomEntry to_model(SymptomEntryRow&& row, const util::Clock& clock) {
  models::SymptomEntry symptom;
  symptom.id = id(row.id);
  symptom.mood_entry_id = id(row.mood_entry_id);
  // from_name also maps the earlier names onto the current ones.
  symptom.symptom_type = enum_or(row.symptom_type, models::SymptomType::Inattention);
  symptom.severity = row.severity;
  symptom.created_at = instant(row.created_at, clock);
  return symptom;
}

models::DailyMetrics to_model(DailyMetricsRow&& row, const util::Clock& clock) {
  models::DailyMetrics metrics;
  metrics.date = date_or_epoch(row.date);
  metrics.tasks_completed = row.tasks_completed;
  metrics.tasks_planned = row.tasks_planned;
  metrics.focus_minutes = row.focus_minutes;
  metrics.focus_sessions_count = row.focus_sessions_count;
  metrics.avg_mood = row.avg_mood;
  metrics.avg_energy = row.avg_energy;
  metrics.blocks_completed = row.blocks_completed;
  metrics.medication_taken = row.medication_taken;
  metrics.sleep_hours = row.sleep_hours;
  metrics.peak_hour = row.peak_hour;
  metrics.updated_at = instant(row.updated_at, clock);
  return metrics;
}

models::MedicationProfile to_model(MedicationProfileRow&& row, const util::Clock& clock) {
  models::MedicationProfile profile;
  profile.id = id(row.id);
  profile.name = std::move(row.name);
  profile.dosage = std::move(row.dosage);
  profile.medication_type = enum_or(row.medication_type, models::MedicationType::Other);
  profile.onset_minutes = row.onset_minutes;
  profile.peak_start_minutes = row.peak_start_minutes;
  profile.peak_end_minutes = row.peak_end_minutes;
  profile.duration_minutes = row.duration_minutes;
  profile.scheduled_times = text_list(row.scheduled_times);
  profile.color = std::move(row.color);
  profile.active = flag(row.active);
  profile.notes = std::move(row.notes);
  profile.created_at = relaxed_instant(row.created_at, clock);
  profile.updated_at = relaxed_instant(row.updated_at, clock);
  return profile;
}

models::DoseLog to_model(DoseLogRow&& row, const util::Clock& clock) {
  models::DoseLog dose;
  dose.id = id(row.id);
  dose.medication_id = id(row.medication_id);
  dose.scheduled_time = optional_relaxed_instant(row.scheduled_time);
  dose.actual_time = relaxed_instant(row.actual_time, clock);
  dose.effectiveness = row.effectiveness;
  dose.side_effects = std::move(row.side_effects);
  dose.notes = std::move(row.notes);
  dose.skipped = flag(row.skipped);
  dose.created_at = relaxed_instant(row.created_at, clock);
  return dose;
}

models::ThoughtTrapEntry to_model(ThoughtTrapEntryRow&& row, const util::Clock& clock) {
  models::ThoughtTrapEntry entry;
  entry.id = id(row.id);
  entry.content = std::move(row.content);
  entry.category = enum_or(row.category, models::ThoughtTrapCategory::BrainDump);
  entry.mood_score = row.mood_score;
  entry.tags = text_list(row.tags);
  entry.focus_session_id = optional_id(row.focus_session_id);
  entry.prompt_used = std::move(row.prompt_used);
  entry.created_at = instant(row.created_at, clock);
  return entry;
}

TaskRow to_row(const models::Task& task) {
  TaskRow row;
  row.id = util::to_string(task.id);
  row.title = task.title;
  row.description = task.description;
  row.status = name_text(task.status);
  row.estimated_minutes = task.estimated_minutes;
  row.actual_minutes = task.actual_minutes;
  row.scheduled_start = instant_text(task.scheduled_start);
  row.due_date = date_text(task.due_date);
  row.parent_id = optional_id_text(task.parent_id);
  row.position = task.position;
  row.tags = list_text(task.tags);
  if (task.category) row.category = name_text(*task.category);
  row.created_at = instant_text(task.created_at);
  row.completed_at = instant_text(task.completed_at);
  return row;
}

RecurrenceRuleRow to_row(const models::RecurrenceRule& rule) {
  RecurrenceRuleRow row;
  row.id = util::to_string(rule.id);
  row.task_template_id = util::to_string(rule.task_template_id);
  row.frequency = name_text(rule.frequency);
  row.interval = rule.interval;
  if (rule.weekdays) row.weekdays = rule.weekdays->to_json();
  if (rule.monthly_type) row.monthly_type = rule.monthly_type->to_json();
  row.start_date = util::format_date(rule.start_date);
  row.end_date = date_text(rule.end_date);
  row.end_after_count = rule.end_after_count;
  row.time_of_day = hms_text(rule.time_of_day);
  row.duration_minutes = rule.duration_minutes;
  row.created_at = instant_text(rule.created_at);
  row.is_active = flag_value(rule.is_active);
  return row;
}

MoodEntryRow to_row(const models::MoodEntry& entry) {
  MoodEntryRow row;
  row.id = util::to_string(entry.id);
  row.recorded_at = instant_text(entry.recorded_at);
  row.entry_type = name_text(entry.entry_type);
  row.mood_score = entry.mood_score;
  row.energy_score = entry.energy_score;
  row.notes = entry.notes;
  row.created_at = instant_text(entry.created_at);
  return row;
}

SleepLogRow to_row(const models::SleepLog& sleep) {
  SleepLogRow row;
  row.id = util::to_string(sleep.id);
  row.date = util::format_date(sleep.date);
  row.bed_time = hm_text(sleep.bed_time);
  row.wake_time = hm_text(sleep.wake_time);
  row.quality_score = sleep.quality_score;
  row.interruptions = sleep.interruptions;
  row.notes = sleep.notes;
  row.created_at = instant_text(sleep.created_at);
  return row;
}

SymptomEntryRow to_row(const models::SymptomEntry& symptom) {
  SymptomEntryRow row;
  row.id = util::to_string(symptom.id);
  row.mood_entry_id = util::to_string(symptom.mood_entry_id);
  row.symptom_type = name_text(symptom.symptom_type);
  row.severity = symptom.severity;
  row.created_at = instant_text(symptom.created_at);
  return row;
}

MedicationProfileRow to_row(const models::MedicationProfile& profile) {
  MedicationProfileRow row;
  row.id = util::to_string(profile.id);
  row.name = profile.name;
  row.dosage = profile.dosage;
  row.medication_type = name_text(profile.medication_type);
  row.onset_minutes = profile.onset_minutes;
  row.peak_start_minutes = profile.peak_start_minutes;
  row.peak_end_minutes = profile.peak_end_minutes;
  row.duration_minutes = profile.duration_minutes;
  row.scheduled_times = list_text(profile.scheduled_times);
  row.color = profile.color;
  row.active = flag_value(profile.active);
  row.notes = profile.notes;
  row.created_at = instant_text(profile.created_at);
  row.updated_at = instant_text(profile.updated_at);
  return row;
}

DoseLogRow to_row(const models::DoseLog& dose) {
  DoseLogRow row;
  row.id = util::to_string(dose.id);
  row.medication_id = util::to_string(dose.medication_id);
  row.scheduled_time = instant_text(dose.scheduled_time);
  row.actual_time = instant_text(dose.actual_time);
  row.effectiveness = dose.effectiveness;
  row.side_effects = dose.side_effects;
  row.notes = dose.notes;
  row.skipped = flag_value(dose.skipped);
  row.created_at = instant_text(dose.created_at);
  return row;
}

// Declared in sessions.hpp beside their readers. Defined with the other stored forms, so that
// this file builds without the statement code (the fuzz targets build it alone).
std::optional<std::string> stored_auto_pause_reason(
    const std::optional<models::AutoPauseReason>& reason) {
  if (!reason) return std::nullopt;
  return models::to_json(*reason);
}

std::optional<std::string> stored_pause_intervals(
    const std::vector<models::PauseInterval>& intervals) {
  if (intervals.empty()) return std::nullopt;
  return models::pause_intervals_to_json(intervals);
}

ThoughtTrapEntryRow to_row(const models::ThoughtTrapEntry& entry) {
  ThoughtTrapEntryRow row;
  row.id = util::to_string(entry.id);
  row.content = entry.content;
  row.category = name_text(entry.category);
  row.mood_score = entry.mood_score;
  row.tags = list_text(entry.tags);
  row.focus_session_id = optional_id_text(entry.focus_session_id);
  row.prompt_used = entry.prompt_used;
  row.created_at = instant_text(entry.created_at);
  return row;
}

FocusSessionRow to_row(const models::FocusSession& session) {
  FocusSessionRow row;
  row.id = util::to_string(session.id);
  row.task_id = optional_id_text(session.task_id);
  row.started_at = instant_text(session.started_at);
  row.ended_at = instant_text(session.ended_at);
  row.paused_duration_seconds = session.paused_duration_seconds;
  row.points_earned = session.points_earned;
  row.target_duration_minutes = session.target_duration_minutes;
  row.elapsed_offset_seconds = session.elapsed_offset_seconds;
  row.auto_paused_at = instant_text(session.auto_paused_at);
  row.auto_pause_reason = stored_auto_pause_reason(session.auto_pause_reason);
  row.device_id = session.device_id;
  row.device_name = session.device_name;
  row.is_paused = flag_value(session.is_paused);
  row.paused_at = instant_text(session.paused_at);
  row.pause_intervals = stored_pause_intervals(session.pause_intervals);
  row.task_title = session.task_title;
  return row;
}

PulledStats to_row(const models::UserStats& stats) {
  PulledStats row;
  row.total_focus_minutes = stats.total_focus_minutes;
  row.tasks_completed = stats.tasks_completed;
  row.current_streak_days = stats.current_streak_days;
  row.longest_streak_days = stats.longest_streak_days;
  row.points = stats.points;
  row.level = stats.level;
  row.total_xp = stats.total_xp;
  row.last_active_date = date_text(stats.last_active_date);
  row.adjust_gen = stats.adjust_gen;
  return row;
}

}  // namespace lumenwick::database
