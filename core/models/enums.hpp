#pragma once

// The closed value sets of the data model. Each value has one lower snake_case name that is its
// JSON string, its column text and its accepted input, and a log name for diagnostics.

#include <array>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/models/json_read.hpp"
#include "core/models/sync_entities.hpp"
#include "core/util/debug_text.hpp"
#include "core/util/json_write.hpp"

namespace lumenwick::models {

enum class TaskStatus { Inbox, Scheduled, InProgress, Done, Archived };

enum class TaskCategory {
  Work,
  Exercise,
  Creative,
  Social,
  Cooking,
  Learning,
  Selfcare,
  Chores,
  Rest,
  Health,
  Research,
  Journal,
  Discovery,
  Growth,
  Errands,
  Finance,
  Cactus,
  Medication,
};

enum class MedicationType { Stimulant, NonStimulant, Supplement, Other };

// Computed for display only: written, never stored or read.
enum class EffectivenessWindow { PreOnset, RampingUp, Peak, WindingDown, Inactive };

enum class ThoughtTrapCategory { BrainDump, Win, Blocker, Reflection };

enum class MoodEntryType { Morning, Afternoon, Evening, Quick };

enum class SymptomType {
  Inattention,
  Hyperactivity,
  Impulsivity,
  EmotionalDysregulation,
  Overwhelm,
  Anxiety,
  BrainFog,
  Hyperfocus,
  TimeBlindness,
  SensoryOverload,
  RejectionSensitivity,
};

enum class AutoPauseReason { Idle, MaxDuration, Stale };

enum class RecurrenceFrequency { Daily, Weekly, Monthly, Custom };

enum class OccurrenceStatus { Pending, Completed, Skipped, Missed };

// What a pending change does to its entity.
enum class SyncOperation { Create, Update, Delete };

// Per enumeration: `names` and `log_names` indexed by the value; readable ones also list the
// names accepted on input, in the order error messages list them, with the value each stands
// for.
template <typename E>
struct EnumInfo;

template <>
struct EnumInfo<TaskStatus> {
  static constexpr std::array<std::string_view, 5> names{"inbox", "scheduled", "in_progress",
                                                         "done", "archived"};
  static constexpr std::array<std::string_view, 5> log_names{"Inbox", "Scheduled", "InProgress",
                                                             "Done", "Archived"};
  static constexpr auto& accepted = names;
  static constexpr std::array<TaskStatus, 5> accepted_values{
      TaskStatus::Inbox, TaskStatus::Scheduled, TaskStatus::InProgress, TaskStatus::Done,
      TaskStatus::Archived};
};

template <>
struct EnumInfo<TaskCategory> {
  static constexpr std::array<std::string_view, 18> names{
      "work",      "exercise", "creative", "social",  "cooking",  "learning",
      "selfcare",  "chores",   "rest",     "health",  "research", "journal",
      "discovery", "growth",   "errands",  "finance", "cactus",   "medication"};
  static constexpr std::array<std::string_view, 18> log_names{
      "Work",      "Exercise", "Creative", "Social",  "Cooking",  "Learning",
      "Selfcare",  "Chores",   "Rest",     "Health",  "Research", "Journal",
      "Discovery", "Growth",   "Errands",  "Finance", "Cactus",   "Medication"};
  static constexpr auto& accepted = names;
  static constexpr std::array<TaskCategory, 18> accepted_values{
      TaskCategory::Work,      TaskCategory::Exercise, TaskCategory::Creative,
      TaskCategory::Social,    TaskCategory::Cooking,  TaskCategory::Learning,
      TaskCategory::Selfcare,  TaskCategory::Chores,   TaskCategory::Rest,
      TaskCategory::Health,    TaskCategory::Research, TaskCategory::Journal,
      TaskCategory::Discovery, TaskCategory::Growth,   TaskCategory::Errands,
      TaskCategory::Finance,   TaskCategory::Cactus,   TaskCategory::Medication};
};

template <>
struct EnumInfo<MedicationType> {
  static constexpr std::array<std::string_view, 4> names{"stimulant", "non_stimulant", "supplement",
                                                         "other"};
  static constexpr std::array<std::string_view, 4> log_names{"Stimulant", "NonStimulant",
                                                             "Supplement", "Other"};
  static constexpr auto& accepted = names;
  static constexpr std::array<MedicationType, 4> accepted_values{
      MedicationType::Stimulant, MedicationType::NonStimulant, MedicationType::Supplement,
      MedicationType::Other};
};

template <>
struct EnumInfo<EffectivenessWindow> {
  static constexpr std::array<std::string_view, 5> names{"pre_onset", "ramping_up", "peak",
                                                         "winding_down", "inactive"};
  static constexpr std::array<std::string_view, 5> log_names{"PreOnset", "RampingUp", "Peak",
                                                             "WindingDown", "Inactive"};
};

template <>
struct EnumInfo<ThoughtTrapCategory> {
  static constexpr std::array<std::string_view, 4> names{"brain_dump", "win", "blocker",
                                                         "reflection"};
  static constexpr std::array<std::string_view, 4> log_names{"BrainDump", "Win", "Blocker",
                                                             "Reflection"};
  static constexpr auto& accepted = names;
  static constexpr std::array<ThoughtTrapCategory, 4> accepted_values{
      ThoughtTrapCategory::BrainDump, ThoughtTrapCategory::Win, ThoughtTrapCategory::Blocker,
      ThoughtTrapCategory::Reflection};
};

template <>
struct EnumInfo<MoodEntryType> {
  static constexpr std::array<std::string_view, 4> names{"morning", "afternoon", "evening",
                                                         "quick"};
  static constexpr std::array<std::string_view, 4> log_names{"Morning", "Afternoon", "Evening",
                                                             "Quick"};
  static constexpr auto& accepted = names;
  static constexpr std::array<MoodEntryType, 4> accepted_values{
      MoodEntryType::Morning, MoodEntryType::Afternoon, MoodEntryType::Evening,
      MoodEntryType::Quick};
};

template <>
struct EnumInfo<SymptomType> {
  static constexpr std::array<std::string_view, 11> names{"inattention",
                                                          "hyperactivity",
                                                          "impulsivity",
                                                          "emotional_dysregulation",
                                                          "overwhelm",
                                                          "anxiety",
                                                          "brain_fog",
                                                          "hyperfocus",
                                                          "time_blindness",
                                                          "sensory_overload",
                                                          "rejection_sensitivity"};
  static constexpr std::array<std::string_view, 11> log_names{"Inattention",
                                                              "Hyperactivity",
                                                              "Impulsivity",
                                                              "EmotionalDysregulation",
                                                              "Overwhelm",
                                                              "Anxiety",
                                                              "BrainFog",
                                                              "Hyperfocus",
                                                              "TimeBlindness",
                                                              "SensoryOverload",
                                                              "RejectionSensitivity"};
  // Three older names still arrive from old clients and rows; each sits next to the current
  // name it stands for, the pair in byte order. They are never written.
  static constexpr std::array<std::string_view, 14> accepted{
      "focus_difficulty", "inattention",
      "hyperactivity",    "restlessness",
      "impulsivity",      "emotional_dysregulation",
      "irritability",     "overwhelm",
      "anxiety",          "brain_fog",
      "hyperfocus",       "time_blindness",
      "sensory_overload", "rejection_sensitivity"};
  static constexpr std::array<SymptomType, 14> accepted_values{SymptomType::Inattention,
                                                               SymptomType::Inattention,
                                                               SymptomType::Hyperactivity,
                                                               SymptomType::Hyperactivity,
                                                               SymptomType::Impulsivity,
                                                               SymptomType::EmotionalDysregulation,
                                                               SymptomType::EmotionalDysregulation,
                                                               SymptomType::Overwhelm,
                                                               SymptomType::Anxiety,
                                                               SymptomType::BrainFog,
                                                               SymptomType::Hyperfocus,
                                                               SymptomType::TimeBlindness,
                                                               SymptomType::SensoryOverload,
                                                               SymptomType::RejectionSensitivity};
};

template <>
struct EnumInfo<AutoPauseReason> {
  static constexpr std::array<std::string_view, 3> names{"idle", "max_duration", "stale"};
  static constexpr std::array<std::string_view, 3> log_names{"Idle", "MaxDuration", "Stale"};
  static constexpr auto& accepted = names;
  static constexpr std::array<AutoPauseReason, 3> accepted_values{
      AutoPauseReason::Idle, AutoPauseReason::MaxDuration, AutoPauseReason::Stale};
};

template <>
struct EnumInfo<RecurrenceFrequency> {
  static constexpr std::array<std::string_view, 4> names{"daily", "weekly", "monthly", "custom"};
  static constexpr std::array<std::string_view, 4> log_names{"Daily", "Weekly", "Monthly",
                                                             "Custom"};
  static constexpr auto& accepted = names;
  static constexpr std::array<RecurrenceFrequency, 4> accepted_values{
      RecurrenceFrequency::Daily, RecurrenceFrequency::Weekly, RecurrenceFrequency::Monthly,
      RecurrenceFrequency::Custom};
};

template <>
struct EnumInfo<OccurrenceStatus> {
  static constexpr std::array<std::string_view, 4> names{"pending", "completed", "skipped",
                                                         "missed"};
  static constexpr std::array<std::string_view, 4> log_names{"Pending", "Completed", "Skipped",
                                                             "Missed"};
  static constexpr auto& accepted = names;
  static constexpr std::array<OccurrenceStatus, 4> accepted_values{
      OccurrenceStatus::Pending, OccurrenceStatus::Completed, OccurrenceStatus::Skipped,
      OccurrenceStatus::Missed};
};

// Read from the synced entities' table.
template <>
struct EnumInfo<SyncEntity> {
  static constexpr auto names = sync_entity_column(&SyncEntityInfo::name);
  static constexpr auto log_names = sync_entity_column(&SyncEntityInfo::log_name);
};

template <>
struct EnumInfo<SyncOperation> {
  static constexpr std::array<std::string_view, 3> names{"create", "update", "delete"};
  static constexpr std::array<std::string_view, 3> log_names{"Create", "Update", "Delete"};
};

template <typename E>
concept Enumeration = std::is_enum_v<E> && requires {
  EnumInfo<E>::names;
};

template <typename E>
concept ReadableEnumeration = Enumeration<E> && requires {
  EnumInfo<E>::accepted;
  EnumInfo<E>::accepted_values;
};

// The JSON string and column text of a value.
template <Enumeration E>
constexpr std::string_view name(E value) {
  return EnumInfo<E>::names[static_cast<std::size_t>(value)];
}

// How log lines show a value: `InProgress`.
template <Enumeration E>
constexpr std::string_view log_name(E value) {
  return EnumInfo<E>::log_names[static_cast<std::size_t>(value)];
}

// How log lines show an optional value: `Some(Work)` or `None`.
template <Enumeration E>
std::string log_name(const std::optional<E>& value) {
  return util::some_or_none(value, [](E present) { return log_name(present); });
}

// The value an accepted name stands for, compared byte for byte (no case folding, no trimming);
// the older symptom names included.
template <ReadableEnumeration E>
constexpr std::optional<E> from_name(std::string_view text) {
  const auto& accepted = EnumInfo<E>::accepted;
  for (std::size_t i = 0; i < accepted.size(); ++i) {
    if (accepted[i] == text) return EnumInfo<E>::accepted_values[i];
  }
  return std::nullopt;
}

// The category whose name equals the text exactly, else nothing; never fails.
std::optional<TaskCategory> task_category_from_str(std::string_view text);

// The index in `accepted` of the name held by a JSON string, or by the key of an object with
// exactly one member whose value is null. Failures: "invalid value: map, expected map with a
// single key", then "unknown variant `x`, expected one of ...", then "invalid type: ...,
// expected unit"; any other kind "invalid type: ..., expected string or map".
[[nodiscard]] ReadResult<std::size_t> read_enum_index(const JsonNode& node,
                                                      std::span<const std::string_view> accepted);

template <ReadableEnumeration E>
[[nodiscard]] ReadResult<E> read_enum(const JsonNode& node) {
  LW_TRY_ASSIGN(auto index, read_enum_index(node, EnumInfo<E>::accepted));
  return EnumInfo<E>::accepted_values[index];
}

// A command argument's value; the error carries the bare message (no position).
template <ReadableEnumeration E>
[[nodiscard]] ReadResult<E> read_enum(const nlohmann::json& value) {
  LW_TRY_ASSIGN(auto node, util::from_value(value));
  return read_enum<E>(node);
}

// The value as a JSON string: the name in quotation marks. This is also the stored form of
// AutoPauseReason.
template <Enumeration E>
std::string to_json(E value) {
  std::string out;
  util::append_json_string(out, name(value));
  return out;
}

template <Enumeration E>
void write(util::JsonWriter& writer, E value) {
  writer.value(name(value));
}

// The stored text of an AutoPauseReason: a JSON string, or an object with one key and the value
// null, with blanks around it and nothing after it. Any other value fails with "expected value"
// at its first character; the error text carries the position.
[[nodiscard]] ReadResult<AutoPauseReason> auto_pause_reason_from_json(std::string_view text);

}  // namespace lumenwick::models
