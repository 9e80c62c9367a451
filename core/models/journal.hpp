#pragma once

// Wellbeing journal records: medication profiles and doses, check-ins with their symptoms,
// sleep and noted medications, and thought-trap entries. Written only.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/models/enums.hpp"
#include "core/models/record_json.hpp"

namespace lumenwick::models {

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
  MedicationProfile profile;
  EffectivenessWindow window_status = EffectivenessWindow::Inactive;
  std::optional<DoseLog> last_dose;
};

struct MoodEntry {
  Uuid id;
  Instant recorded_at{};
  MoodEntryType entry_type = MoodEntryType::Quick;
  std::optional<std::int32_t> mood_score;
  std::optional<std::int32_t> energy_score;
  std::optional<std::string> notes;
  Instant created_at{};
};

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
  std::optional<SleepLog> sleep;
  std::vector<MedicationLog> medications;
};

// Which of the day's three check-ins are done; quick entries never count.
struct TodayCheckinStatus {
  std::optional<MoodEntry> morning_entry;
  std::optional<MoodEntry> afternoon_entry;
  std::optional<MoodEntry> evening_entry;
};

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

// The members without the braces, for records that hold them flat.
void write_members(JsonWriter& writer, const MedicationProfile& profile);
void write_members(JsonWriter& writer, const MoodEntry& entry);

void write(JsonWriter& writer, const MedicationProfile& profile);
void write(JsonWriter& writer, const DoseLog& dose);
void write(JsonWriter& writer, const MedicationWithWindow& medication);
void write(JsonWriter& writer, const MoodEntry& entry);
void write(JsonWriter& writer, const SymptomEntry& symptom);
void write(JsonWriter& writer, const SleepLog& sleep);
void write(JsonWriter& writer, const MedicationLog& medication);
void write(JsonWriter& writer, const MoodEntryWithDetails& entry);
// Always the three flags, then the three entries, null for a missing one.
void write(JsonWriter& writer, const TodayCheckinStatus& status);
void write(JsonWriter& writer, const ThoughtTrapEntry& entry);

}  // namespace lumenwick::models
