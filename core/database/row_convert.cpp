#include "core/database/row_convert.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/models/enums.hpp"
#include "core/util/json_read.hpp"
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

}  // namespace lumenwick::database
