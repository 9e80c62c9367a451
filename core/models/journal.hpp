/*
 * Defines plain value records and, for six of them, a fields template that lists each member once
 * with its column name, its JSON key and how it is represented. A caller passes a record and a
 * visitor, and the template hands the visitor one line per member, in a fixed order. The four
 * records without such a list are the composites and the dose noted by name, and these have the
 * write functions declared at the end. Records refer to each other by id or hold copies, so no
 * pointers need to be kept alive.
 */
#pragma once

// Wellbeing journal records: medication profiles and doses, check-ins with their symptoms,
// sleep and noted medications, and thought-trap entries. Written only.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/models/enums.hpp"
#include "core/models/fields.hpp"
#include "core/models/record_json.hpp"

namespace lumenwick::models {

// The struct checks neither the sign nor the order of its four minute values, so code that relies
// on onset, peak and duration following one another must ensure it. A default profile is inactive,
// of type Other, and has zero for all four.
struct MedicationProfile {
  Uuid id;
  std::string name;
  std::optional<std::string> dosage;
  MedicationType medication_type = MedicationType::Other;
  std::int32_t onset_minutes = 0;
  std::int32_t peak_start_minutes = 0;
  std::int32_t peak_end_minutes = 0;
  std::int32_t duration_minutes = 0;
  std::vector<std::string> scheduled_times;  // as the user entered them
  std::string color;
  bool active = false;
  std::optional<std::string> notes;
  Instant created_at{};
  Instant updated_at{};
};

// The actual time is not optional, so a skipped dose carries one too and the skipped flag must be
// tested before the time is used. The scheduled time may be absent.
struct DoseLog {
  Uuid id;
  Uuid medication_id;
  std::optional<Instant> scheduled_time;
  Instant actual_time{};
  std::optional<std::int32_t> effectiveness;
  std::optional<std::string> side_effects;
  std::optional<std::string> notes;
  bool skipped = false;
  Instant created_at{};
};

// A profile, written flat, with the phase of effect of its latest dose.
struct MedicationWithWindow {
  // Held by value: later changes to the profile elsewhere do not reach this copy.
  MedicationProfile profile;
  EffectivenessWindow window_status = EffectivenessWindow::Inactive;
  std::optional<DoseLog> last_dose;
};

// The two scores are independent, and either may be absent. An empty score means none was given,
// which is different from a score of 0.
struct MoodEntry {
  Uuid id;
  Instant recorded_at{};
  MoodEntryType entry_type = MoodEntryType::Quick;
  std::optional<std::int32_t> mood_score;
  std::optional<std::int32_t> energy_score;
  std::optional<std::string> notes;
  Instant created_at{};
};

// Belongs to a check-in through mood_entry_id. The severity has no empty state, so its default of
// 0 cannot be told from a 0 that was set.
struct SymptomEntry {
  Uuid id;
  Uuid mood_entry_id;
  SymptomType symptom_type = SymptomType::Inattention;
  std::int32_t severity = 0;
  Instant created_at{};
};

// One night's sleep. The database keeps bed and wake times to the minute; they are written with
// seconds.
struct SleepLog {
  Uuid id;
  Date date{};
  std::optional<TimeOfDay> bed_time;
  std::optional<TimeOfDay> wake_time;
  std::optional<std::int32_t> quality_score;
  std::int32_t interruptions = 0;
  std::optional<std::string> notes;
  Instant created_at{};
};

// A medication noted by name with a check-in, independent of the profiles.
struct MedicationLog {
  Uuid id;
  std::string medication_name;
  Instant taken_at{};
  std::optional<std::string> dosage;
  std::optional<std::string> effects_noted;
  Instant created_at{};
};

// A check-in, written flat, with what was recorded together with it.
struct MoodEntryWithDetails {
  MoodEntry entry;
  std::vector<SymptomEntry> symptoms;
  // At most one night per check-in, while symptoms and medications are lists that may be empty.
  std::optional<SleepLog> sleep;
  std::vector<MedicationLog> medications;
};

// Which of the day's three check-ins are done; quick entries never count.
struct TodayCheckinStatus {
  std::optional<MoodEntry> morning_entry;
  std::optional<MoodEntry> afternoon_entry;
  std::optional<MoodEntry> evening_entry;
};

// The session link is optional, so an entry can exist without a focus session.
struct ThoughtTrapEntry {
  Uuid id;
  std::string content;
  ThoughtTrapCategory category = ThoughtTrapCategory::BrainDump;
  std::optional<std::int32_t> mood_score;
  std::vector<std::string> tags;
  std::optional<Uuid> focus_session_id;
  std::optional<std::string> prompt_used;
  Instant created_at{};
};

// R is a template parameter so that one list serves more than one type with these members. A new
// member needs a line here as well as in the struct, or visitors will not see it.
template <FieldsOf<MoodEntry> R, typename F>
void fields(R& r, F& f) {
  each(f, line("id", r.id, wire::Text{"id"}),
       line("recorded_at", r.recorded_at, wire::Text{"recordedAt"}),
       line("entry_type", r.entry_type, wire::Text{"entryType", "quick"}),
       line("mood_score", r.mood_score, wire::Integer<wire::kInt32>{"moodScore"}),
       line("energy_score", r.energy_score, wire::Integer<wire::kInt32>{"energyScore"}),
       line("notes", r.notes, wire::Text{"notes"}),
       line("created_at", r.created_at, wire::Text{"createdAt"}));
}

// The date and the two clock times each name their stored form, because the column text differs
// from the plain form: bed and wake times are kept as hour and minute. Interruptions use the count
// range, unlike the quality score.
template <FieldsOf<SleepLog> R, typename F>
void fields(R& r, F& f) {
  each(f, line("id", r.id, wire::Text{"id"}),
       line("date", r.date, wire::Text{"date"}, Stored::LocalDate),
       line("bed_time", r.bed_time, wire::Text{"bedTime"}, Stored::HourMinute),
       line("wake_time", r.wake_time, wire::Text{"wakeTime"}, Stored::HourMinute),
       line("quality_score", r.quality_score, wire::Integer<wire::kInt32>{"qualityScore"}),
       line("interruptions", r.interruptions, wire::Integer<wire::kCount32>{"interruptions"}),
       line("notes", r.notes, wire::Text{"notes"}),
       line("created_at", r.created_at, wire::Text{"createdAt"}));
}

// Severity is a plain 32-bit integer on the wire; no narrower scale is set here.
template <FieldsOf<SymptomEntry> R, typename F>
void fields(R& r, F& f) {
  each(f, line("id", r.id, wire::Text{"id"}),
       line("mood_entry_id", r.mood_entry_id, wire::Text{"moodEntryId"}),
       line("symptom_type", r.symptom_type, wire::Text{"symptomType"}),
       line("severity", r.severity, wire::Integer<wire::kInt32>{"severity"}),
       line("created_at", r.created_at, wire::Text{"createdAt"}));
}

// The wire values 30, 60, 240 and 360 and the type "stimulant" are separate from the struct's
// initialisers, which are zero and Other. Changing one side does not change the other. Scheduled
// times and the active flag have their own wire handling instead of a general kind.
template <FieldsOf<MedicationProfile> R, typename F>
void fields(R& r, F& f) {
  each(f, line("id", r.id, wire::Text{"id"}), line("name", r.name, wire::Text{"name"}),
       line("dosage", r.dosage, wire::Text{"dosage"}),
       line("medication_type", r.medication_type, wire::Text{"medicationType", "stimulant"}),
       line("onset_minutes", r.onset_minutes, wire::Integer<wire::kCount32>{"onsetMinutes", 30}),
       line("peak_start_minutes", r.peak_start_minutes,
            wire::Integer<wire::kCount32>{"peakStartMinutes", 60}),
       line("peak_end_minutes", r.peak_end_minutes,
            wire::Integer<wire::kCount32>{"peakEndMinutes", 240}),
       line("duration_minutes", r.duration_minutes,
            wire::Integer<wire::kCount32>{"durationMinutes", 360}),
       line("scheduled_times", r.scheduled_times,
            wire::Own<wire::Exception::ScheduledTimes>{"scheduledTimes"}),
       line("color", r.color, wire::Text{"color", "#0D9488"}),
       line("active", r.active, wire::Own<wire::Exception::Active>{"active"}),
       line("notes", r.notes, wire::Text{"notes"}),
       line("created_at", r.created_at, wire::Text{"createdAt"}, Stored::Relaxed),
       line("updated_at", r.updated_at, wire::Text{"updatedAt"}, Stored::Relaxed));
}

// The three times are marked Relaxed one by one; a time line added without the mark would not get
// that stored form.
template <FieldsOf<DoseLog> R, typename F>
void fields(R& r, F& f) {
  each(f, line("id", r.id, wire::Text{"id"}),
       line("medication_id", r.medication_id, wire::Text{"medicationId"}),
       line("scheduled_time", r.scheduled_time, wire::Text{"scheduledTime"}, Stored::Relaxed),
       line("actual_time", r.actual_time, wire::Text{"actualTime"}, Stored::Relaxed),
       line("effectiveness", r.effectiveness, wire::Integer<wire::kInt32>{"effectiveness"}),
       line("side_effects", r.side_effects, wire::Text{"sideEffects"}),
       line("notes", r.notes, wire::Text{"notes"}),
       line("skipped", r.skipped, wire::Flag{"skipped", false}),
       line("created_at", r.created_at, wire::Text{"createdAt"}, Stored::Relaxed));
}

// Tags are a vector in memory but JSON text on the wire, where "[]" is the empty list.
template <FieldsOf<ThoughtTrapEntry> R, typename F>
void fields(R& r, F& f) {
  each(f, line("id", r.id, wire::Text{"id"}), line("content", r.content, wire::Text{"content"}),
       line("category", r.category, wire::Text{"category", "brain_dump"}),
       line("mood_score", r.mood_score, wire::Integer<wire::kInt32>{"moodScore"}),
       line("tags", r.tags, wire::JsonText{"tags", "[]"}),
       line("focus_session_id", r.focus_session_id, wire::Text{"focusSessionId"}),
       line("prompt_used", r.prompt_used, wire::Text{"promptUsed"}),
       line("created_at", r.created_at, wire::Text{"createdAt"}));
}

// These are declared by hand because the records have no fields template, so a member added to one
// of them must also be added to its write function.
void write(JsonWriter& writer, const MedicationWithWindow& medication);
void write(JsonWriter& writer, const MedicationLog& medication);
void write(JsonWriter& writer, const MoodEntryWithDetails& entry);
// Always the three flags, then the three entries, null for a missing one.
void write(JsonWriter& writer, const TodayCheckinStatus& status);

}  // namespace lumenwick::models
