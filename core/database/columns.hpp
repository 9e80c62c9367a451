#pragma once

// The field list of each record, private to core/database: one line a field, in declaration
// order, naming its column and, for a field other devices send, its wire spelling
// (pulled_fields.hpp). RowLayout reads a row by the columns, read_pulled() a pulled record by
// the spellings; a field without one is this device's own. A marker may follow the spelling
// (wire::kKeptOnConflict), so a functor takes any trailing arguments after the member.

#include "core/database/pulled.hpp"
#include "core/database/pulled_fields.hpp"
#include "core/database/rows.hpp"

namespace lumenwick::database {

namespace wire = pulled;

template <typename F>
void columns(TaskRow& r, F& f) {
  f("id", r.id, wire::Text{"id"});
  f("title", r.title, wire::Text{"title"});
  f("description", r.description, wire::Text{"description"});
  f("status", r.status, wire::Text{"status", "inbox"});
  f("estimated_minutes", r.estimated_minutes, wire::Integer<wire::kCount32>{"estimatedMinutes"});
  f("actual_minutes", r.actual_minutes, wire::Integer<wire::kCount32>{"actualMinutes"});
  f("scheduled_start", r.scheduled_start, wire::Text{"scheduledStart"});
  f("due_date", r.due_date, wire::Text{"dueDate"});
  f("parent_id", r.parent_id, wire::Text{"parentId"});
  f("position", r.position, wire::Integer<wire::kInt32>{"position"});
  f("tags", r.tags, wire::JsonText{"tags", "[]"});
  f("category", r.category, wire::Text{"category"});
  f("created_at", r.created_at, wire::Text{"createdAt"});
  f("completed_at", r.completed_at, wire::Text{"completedAt"});
}

template <typename F>
void columns(RecurrenceRuleRow& r, F& f) {
  f("id", r.id, wire::Text{"id"});
  f("task_template_id", r.task_template_id, wire::Text{"taskTemplateId"}, wire::kKeptOnConflict);
  f("frequency", r.frequency, wire::Text{"frequency", "daily"});
  f("interval", r.interval, wire::Integer<wire::kInt32>{"interval", 1});
  f("weekdays", r.weekdays, wire::Text{"weekdays"});
  f("monthly_type", r.monthly_type, wire::Text{"monthlyType"});
  f("start_date", r.start_date, wire::Text{"startDate"});
  f("end_date", r.end_date, wire::Text{"endDate"});
  f("end_after_count", r.end_after_count, wire::Integer<wire::kCount32>{"endAfterCount"});
  f("time_of_day", r.time_of_day, wire::Text{"timeOfDay"});
  f("duration_minutes", r.duration_minutes, wire::Integer<wire::kCount32>{"durationMinutes"});
  f("created_at", r.created_at, wire::Text{"createdAt"});
  f("is_active", r.is_active, wire::Flag{"isActive", true});
}

template <typename F>
void columns(TaskOccurrenceRow& r, F& f) {
  f("id", r.id);
  f("recurrence_id", r.recurrence_id);
  f("scheduled_date", r.scheduled_date);
  f("scheduled_time", r.scheduled_time);
  f("status", r.status);
  f("completed_at", r.completed_at);
  f("skipped_reason", r.skipped_reason);
  f("is_exception", r.is_exception);
  f("exception_title", r.exception_title);
  f("exception_time", r.exception_time);
}

template <typename F>
void columns(CalendarSourceRow& r, F& f) {
  f("id", r.id);
  f("name", r.name);
  f("url", r.url);
  f("color", r.color);
  f("enabled", r.enabled);
  f("source_type", r.source_type);
  f("last_synced_at", r.last_synced_at);
  f("sync_error", r.sync_error);
  f("created_at", r.created_at);
}

template <typename F>
void columns(ExternalEventRow& r, F& f) {
  f("id", r.id);
  f("source_id", r.source_id);
  f("uid", r.uid);
  f("title", r.title);
  f("description", r.description);
  f("location", r.location);
  f("start_time", r.start_time);
  f("end_time", r.end_time);
  f("all_day", r.all_day);
}

template <typename F>
void columns(MoodEntryRow& r, F& f) {
  f("id", r.id, wire::Text{"id"});
  f("recorded_at", r.recorded_at, wire::Text{"recordedAt"});
  f("entry_type", r.entry_type, wire::Text{"entryType", "quick"});
  f("mood_score", r.mood_score, wire::Integer<wire::kInt32>{"moodScore"});
  f("energy_score", r.energy_score, wire::Integer<wire::kInt32>{"energyScore"});
  f("notes", r.notes, wire::Text{"notes"});
  f("created_at", r.created_at, wire::Text{"createdAt"});
}

template <typename F>
void columns(SleepLogRow& r, F& f) {
  f("id", r.id, wire::Text{"id"});
  f("date", r.date, wire::Text{"date"});
  f("bed_time", r.bed_time, wire::Text{"bedTime"});
  f("wake_time", r.wake_time, wire::Text{"wakeTime"});
  f("quality_score", r.quality_score, wire::Integer<wire::kInt32>{"qualityScore"});
  f("interruptions", r.interruptions, wire::Integer<wire::kCount32>{"interruptions"});
  f("notes", r.notes, wire::Text{"notes"});
  f("created_at", r.created_at, wire::Text{"createdAt"});
}

template <typename F>
void columns(MedicationLogRow& r, F& f) {
  f("id", r.id);
  f("medication_name", r.medication_name);
  f("taken_at", r.taken_at);
  f("dosage", r.dosage);
  f("effects_noted", r.effects_noted);
  f("created_at", r.created_at);
}

template <typename F>
void columns(SymptomEntryRow& r, F& f) {
  f("id", r.id, wire::Text{"id"});
  f("mood_entry_id", r.mood_entry_id, wire::Text{"moodEntryId"});
  f("symptom_type", r.symptom_type, wire::Text{"symptomType"});
  f("severity", r.severity, wire::Integer<wire::kInt32>{"severity"});
  f("created_at", r.created_at, wire::Text{"createdAt"});
}

template <typename F>
void columns(DailyMetricsRow& r, F& f) {
  f("date", r.date);
  f("tasks_completed", r.tasks_completed);
  f("tasks_planned", r.tasks_planned);
  f("focus_minutes", r.focus_minutes);
  f("focus_sessions_count", r.focus_sessions_count);
  f("avg_mood", r.avg_mood);
  f("avg_energy", r.avg_energy);
  f("blocks_completed", r.blocks_completed);
  f("medication_taken", r.medication_taken);
  f("sleep_hours", r.sleep_hours);
  f("peak_hour", r.peak_hour);
  f("updated_at", r.updated_at);
}

template <typename F>
void columns(MedicationProfileRow& r, F& f) {
  f("id", r.id, wire::Text{"id"});
  f("name", r.name, wire::Text{"name"});
  f("dosage", r.dosage, wire::Text{"dosage"});
  f("medication_type", r.medication_type, wire::Text{"medicationType", "stimulant"});
  f("onset_minutes", r.onset_minutes, wire::Integer<wire::kCount32>{"onsetMinutes", 30});
  f("peak_start_minutes", r.peak_start_minutes,
    wire::Integer<wire::kCount32>{"peakStartMinutes", 60});
  f("peak_end_minutes", r.peak_end_minutes, wire::Integer<wire::kCount32>{"peakEndMinutes", 240});
  f("duration_minutes", r.duration_minutes, wire::Integer<wire::kCount32>{"durationMinutes", 360});
  f("scheduled_times", r.scheduled_times, wire::Own<std::string>{&wire::scheduled_times});
  f("color", r.color, wire::Text{"color", "#0D9488"});
  f("active", r.active, wire::Own<bool>{&wire::active});
  f("notes", r.notes, wire::Text{"notes"});
  f("created_at", r.created_at, wire::Text{"createdAt"});
  f("updated_at", r.updated_at, wire::Text{"updatedAt"});
}

template <typename F>
void columns(DoseLogRow& r, F& f) {
  f("id", r.id, wire::Text{"id"});
  f("medication_id", r.medication_id, wire::Text{"medicationId"});
  f("scheduled_time", r.scheduled_time, wire::Text{"scheduledTime"});
  f("actual_time", r.actual_time, wire::Text{"actualTime"});
  f("effectiveness", r.effectiveness, wire::Integer<wire::kInt32>{"effectiveness"});
  f("side_effects", r.side_effects, wire::Text{"sideEffects"});
  f("notes", r.notes, wire::Text{"notes"});
  f("skipped", r.skipped, wire::Flag{"skipped", false});
  f("created_at", r.created_at, wire::Text{"createdAt"});
}

template <typename F>
void columns(ThoughtTrapEntryRow& r, F& f) {
  f("id", r.id, wire::Text{"id"});
  f("content", r.content, wire::Text{"content"});
  f("category", r.category, wire::Text{"category", "brain_dump"});
  f("mood_score", r.mood_score, wire::Integer<wire::kInt32>{"moodScore"});
  f("tags", r.tags, wire::JsonText{"tags", "[]"});
  f("focus_session_id", r.focus_session_id, wire::Text{"focusSessionId"});
  f("prompt_used", r.prompt_used, wire::Text{"promptUsed"});
  f("created_at", r.created_at, wire::Text{"createdAt"});
}

template <typename F>
void columns(FocusSessionRow& r, F& f) {
  f("id", r.id, wire::Text{"id"});
  f("task_id", r.task_id, wire::Text{"taskId"});
  f("started_at", r.started_at, wire::Text{"startedAt"});
  f("ended_at", r.ended_at, wire::Text{"endedAt"});
  f("paused_duration_seconds", r.paused_duration_seconds,
    wire::Integer<wire::kCountWide>{"pausedDurationSeconds"});
  f("points_earned", r.points_earned, wire::Integer<wire::kCount32>{"pointsEarned"});
  f("target_duration_minutes", r.target_duration_minutes,
    wire::Integer<wire::kTargetMinutes>{"targetDurationMinutes", 25});
  f("elapsed_offset_seconds", r.elapsed_offset_seconds,
    wire::Integer<wire::kWide>{"elapsedOffsetSeconds"});
  f("auto_paused_at", r.auto_paused_at);
  f("auto_pause_reason", r.auto_pause_reason);
  f("device_id", r.device_id, wire::Text{"deviceId"});
  f("device_name", r.device_name, wire::Text{"deviceName"});
  f("is_paused", r.is_paused, wire::Own<bool>{&wire::is_paused});
  f("paused_at", r.paused_at, wire::Text{"pausedAt"});
  f("pause_intervals", r.pause_intervals,
    wire::Own<std::optional<std::string>>{&wire::pause_intervals});
  f("updated_at", r.updated_at, wire::Text{"updatedAt"});
  f("task_title", r.task_title);
}

template <typename F>
void columns(PulledOccurrence& r, F& f) {
  f("id", r.id, wire::Text{"id"});
  f("status", r.status, wire::Text{"status"});
  f("completed_at", r.completed_at, wire::Text{"completedAt"});
  f("skipped_reason", r.skipped_reason, wire::Text{"skippedReason"});
  f("recurrence_id", r.recurrence_id, wire::Text{"recurrenceId"});
  f("scheduled_date", r.scheduled_date, wire::Text{"scheduledDate"});
}

template <typename F>
void columns(PulledStats& r, F& f) {
  f("total_focus_minutes", r.total_focus_minutes,
    wire::Integer<wire::kCountWide>{"totalFocusMinutes"});
  f("tasks_completed", r.tasks_completed, wire::Integer<wire::kCountWide>{"tasksCompleted"});
  f("current_streak_days", r.current_streak_days,
    wire::Integer<wire::kCount32>{"currentStreakDays"});
  f("longest_streak_days", r.longest_streak_days,
    wire::Integer<wire::kCount32>{"longestStreakDays"});
  f("points", r.points, wire::Integer<wire::kCountWide>{"points"});
  f("level", r.level, wire::Integer<wire::kCount32>{"level", 1});
  f("total_xp", r.total_xp, wire::Integer<wire::kCountWide>{"totalXp"});
  f("last_active_date", r.last_active_date, wire::Text{"lastActiveDate"});
  f("adjust_gen", r.adjust_gen, wire::Integer<wire::kCountWide>{"adjustGen"});
}

}  // namespace lumenwick::database
