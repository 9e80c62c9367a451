/*
 * Writes the journal records that need more than a plain field list: two of them put a nested
 * record's keys straight into the outer object and then add their own, one derives flags from its
 * entries, and one is written key by key.
 */
#include "core/models/journal.hpp"

namespace lumenwick::models {

void write(JsonWriter& writer, const MedicationWithWindow& medication) {
  writer.begin_object();
  write_fields(writer, medication.profile);
  field(writer, "windowStatus", medication.window_status);
  // Without a dose the key is left out, not written as null.
  field_or_omit(writer, "lastDose", medication.last_dose);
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
  // Adds the entry's keys to the object already open, so the keys written below must not repeat
  // one of them.
  write_fields(writer, entry.entry);
  field(writer, "symptoms", entry.symptoms);
  field_or_omit(writer, "sleep", entry.sleep);
  field(writer, "medications", entry.medications);
  writer.end_object();
}

void write(JsonWriter& writer, const TodayCheckinStatus& status) {
  writer.begin_object();
  // Derived from the entry itself, so a flag and its entry cannot disagree.
  field(writer, "morningCompleted", status.morning_entry.has_value());
  field(writer, "afternoonCompleted", status.afternoon_entry.has_value());
  field(writer, "eveningCompleted", status.evening_entry.has_value());
  field_or_null(writer, "morningEntry", status.morning_entry);
  field_or_null(writer, "afternoonEntry", status.afternoon_entry);
  field_or_null(writer, "eveningEntry", status.evening_entry);
  writer.end_object();
}

}  // namespace lumenwick::models
