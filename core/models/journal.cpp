#include "core/models/journal.hpp"

namespace lumenwick::models {

void write_members(JsonWriter& writer, const MedicationProfile& profile) {
  field(writer, "id", profile.id);
  field(writer, "name", profile.name);
  field_or_omit(writer, "dosage", profile.dosage);
  field(writer, "medicationType", profile.medication_type);
  field(writer, "onsetMinutes", profile.onset_minutes);
  field(writer, "peakStartMinutes", profile.peak_start_minutes);
  field(writer, "peakEndMinutes", profile.peak_end_minutes);
  field(writer, "durationMinutes", profile.duration_minutes);
  field(writer, "scheduledTimes", profile.scheduled_times);
  field(writer, "color", profile.color);
  field(writer, "active", profile.active);
  field_or_omit(writer, "notes", profile.notes);
  field(writer, "createdAt", profile.created_at);
  field(writer, "updatedAt", profile.updated_at);
}

void write_members(JsonWriter& writer, const MoodEntry& entry) {
  field(writer, "id", entry.id);
  field(writer, "recordedAt", entry.recorded_at);
  field(writer, "entryType", entry.entry_type);
  field_or_omit(writer, "moodScore", entry.mood_score);
  field_or_omit(writer, "energyScore", entry.energy_score);
  field_or_omit(writer, "notes", entry.notes);
  field(writer, "createdAt", entry.created_at);
}

void write(JsonWriter& writer, const MedicationProfile& profile) {
  writer.begin_object();
  write_members(writer, profile);
  writer.end_object();
}

void write(JsonWriter& writer, const DoseLog& dose) {
  writer.begin_object();
  field(writer, "id", dose.id);
  field(writer, "medicationId", dose.medication_id);
  field_or_omit(writer, "scheduledTime", dose.scheduled_time);
  field(writer, "actualTime", dose.actual_time);
  field_or_omit(writer, "effectiveness", dose.effectiveness);
  field_or_omit(writer, "sideEffects", dose.side_effects);
  field_or_omit(writer, "notes", dose.notes);
  field(writer, "skipped", dose.skipped);
  field(writer, "createdAt", dose.created_at);
  writer.end_object();
}

void write(JsonWriter& writer, const MedicationWithWindow& medication) {
  writer.begin_object();
  write_members(writer, medication.profile);
  field(writer, "windowStatus", medication.window_status);
  field_or_omit(writer, "lastDose", medication.last_dose);
  writer.end_object();
}

void write(JsonWriter& writer, const MoodEntry& entry) {
  writer.begin_object();
  write_members(writer, entry);
  writer.end_object();
}

void write(JsonWriter& writer, const SymptomEntry& symptom) {
  writer.begin_object();
  field(writer, "id", symptom.id);
  field(writer, "moodEntryId", symptom.mood_entry_id);
  field(writer, "symptomType", symptom.symptom_type);
  field(writer, "severity", symptom.severity);
  field(writer, "createdAt", symptom.created_at);
  writer.end_object();
}

void write(JsonWriter& writer, const SleepLog& sleep) {
  writer.begin_object();
  field(writer, "id", sleep.id);
  field(writer, "date", sleep.date);
  field_or_omit(writer, "bedTime", sleep.bed_time);
  field_or_omit(writer, "wakeTime", sleep.wake_time);
  field_or_omit(writer, "qualityScore", sleep.quality_score);
  field(writer, "interruptions", sleep.interruptions);
  field_or_omit(writer, "notes", sleep.notes);
  field(writer, "createdAt", sleep.created_at);
  writer.end_object();
}

void write(JsonWriter& writer, const MedicationLog& medication) {
  writer.begin_object();
  field(writer, "id", medication.id);
  field(writer, "medicationName", medication.medication_name);
  field(writer, "takenAt", medication.taken_at);
  field_or_omit(writer, "dosage", medication.dosage);
  field_or_omit(writer, "effectsNoted", medication.effects_noted);
  field(writer, "createdAt", medication.created_at);
  writer.end_object();
}

void write(JsonWriter& writer, const MoodEntryWithDetails& entry) {
  writer.begin_object();
  write_members(writer, entry.entry);
  field(writer, "symptoms", entry.symptoms);
  field_or_omit(writer, "sleep", entry.sleep);
  field(writer, "medications", entry.medications);
  writer.end_object();
}

void write(JsonWriter& writer, const TodayCheckinStatus& status) {
  writer.begin_object();
  field(writer, "morningCompleted", status.morning_entry.has_value());
  field(writer, "afternoonCompleted", status.afternoon_entry.has_value());
  field(writer, "eveningCompleted", status.evening_entry.has_value());
  field_or_null(writer, "morningEntry", status.morning_entry);
  field_or_null(writer, "afternoonEntry", status.afternoon_entry);
  field_or_null(writer, "eveningEntry", status.evening_entry);
  writer.end_object();
}

void write(JsonWriter& writer, const ThoughtTrapEntry& entry) {
  writer.begin_object();
  field(writer, "id", entry.id);
  field(writer, "content", entry.content);
  field(writer, "category", entry.category);
  field_or_omit(writer, "moodScore", entry.mood_score);
  field(writer, "tags", entry.tags);
  field_or_omit(writer, "focusSessionId", entry.focus_session_id);
  field_or_omit(writer, "promptUsed", entry.prompt_used);
  field(writer, "createdAt", entry.created_at);
  writer.end_object();
}

}  // namespace lumenwick::models
