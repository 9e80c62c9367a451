#pragma once

// The records that commands take as their main input, read from the JSON value under the
// command's argument key. They are input only: never written, never stored.
//
// Presence per field (see read_record): a required member is a plain value; an optional one a
// std::optional, left empty by an absent key or null; a defaulted one a plain value whose
// initialiser is its default. Keys are the camelCase forms of the member names.

#include <concepts>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/models/enums.hpp"
#include "core/models/json_read.hpp"
#include "core/models/recurrence.hpp"
#include "core/util/clock.hpp"
#include "core/util/local_time.hpp"
#include "core/util/uuid.hpp"

namespace lumenwick::models {

// The colour of a new medication profile that names none: "#0D9488".
std::string default_color();

// "create_task".
struct CreateTaskRequest {
  std::string title;
  std::optional<std::string> description;
  std::optional<std::int32_t> estimated_minutes;
  std::optional<util::Instant> scheduled_start;
  std::optional<util::Date> due_date;
  std::optional<util::Uuid> parent_id;  // makes the new task a subtask
  std::optional<std::vector<std::string>> tags;
  std::optional<TaskCategory> category;

  friend bool operator==(const CreateTaskRequest&, const CreateTaskRequest&) = default;
};

// "update_task": each field with a value replaces the task's.
struct UpdateTaskRequest {
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<TaskStatus> status;
  std::optional<std::int32_t> estimated_minutes;
  std::optional<std::int32_t> actual_minutes;
  std::optional<util::Instant> scheduled_start;
  std::optional<util::Date> due_date;
  std::optional<std::vector<std::string>> tags;
  std::optional<TaskCategory> category;
  std::optional<std::int32_t> position;
  // Null cannot remove a value (it means "unchanged"), so these flags do; each wins over a value
  // sent with it.
  bool clear_scheduled_start = false;
  bool clear_estimated_minutes = false;
  bool clear_category = false;

  friend bool operator==(const UpdateTaskRequest&, const UpdateTaskRequest&) = default;
};

// "get_tasks"; a filter without any field filters nothing.
struct TaskFilter {
  std::optional<TaskStatus> status;
  std::optional<util::Uuid> parent_id;
  std::optional<util::Date> scheduled_date;  // the date part of the planned start
  // What the day pages can show: every task not done, the done ones planned or completed on or
  // after this UTC date, and the subtasks of all of these.
  std::optional<util::Date> active_since;

  // The listing's log form:
  // TaskFilter { status: Some(Done), parent_id: None, scheduled_date: Some(2024-05-01) }
  // and ", active_since: Some(2024-04-30)" before the brace when that member is set.
  std::string debug_text() const;

  friend bool operator==(const TaskFilter&, const TaskFilter&) = default;
};

// "create_subtasks_batch": one subtask per title, in list order.
struct CreateSubtasksBatchRequest {
  util::Uuid parent_id;
  std::vector<std::string> titles;

  friend bool operator==(const CreateSubtasksBatchRequest&,
                         const CreateSubtasksBatchRequest&) = default;
};

// "reorder_subtasks".
struct ReorderSubtasksRequest {
  util::Uuid parent_id;
  std::vector<util::Uuid> subtask_ids;  // the new order

  friend bool operator==(const ReorderSubtasksRequest&, const ReorderSubtasksRequest&) = default;
};

// "create_recurring_task".
struct CreateRecurringTaskRequest {
  std::string title;
  std::optional<std::string> description;
  RecurrenceFrequency frequency = RecurrenceFrequency::Daily;
  std::optional<std::int32_t> interval;
  std::optional<WeekdaySet> weekdays;
  std::optional<MonthlyType> monthly_type;
  util::Date start_date{};
  std::optional<util::Date> end_date;
  std::optional<std::int32_t> end_after_count;
  std::optional<util::TimeOfDay> time_of_day;
  std::optional<std::int32_t> duration_minutes;
  std::optional<TaskCategory> category;
  std::optional<std::vector<std::string>> tags;

  friend bool operator==(const CreateRecurringTaskRequest&,
                         const CreateRecurringTaskRequest&) = default;
};

// "create_medication_profile"; the only request with defaults besides two flags.
struct CreateMedicationProfileRequest {
  std::string name;
  std::optional<std::string> dosage;
  MedicationType medication_type = MedicationType::Stimulant;
  std::int32_t onset_minutes = 30;
  std::int32_t peak_start_minutes = 60;
  std::int32_t peak_end_minutes = 240;
  std::int32_t duration_minutes = 360;
  std::vector<std::string> scheduled_times;  // any text; the interface sends "HH:MM"
  std::string color = default_color();
  std::optional<std::string> notes;

  friend bool operator==(const CreateMedicationProfileRequest&,
                         const CreateMedicationProfileRequest&) = default;
};

// "update_medication_profile": every field optional, no defaults.
struct UpdateMedicationProfileRequest {
  std::optional<std::string> name;
  std::optional<std::string> dosage;
  std::optional<MedicationType> medication_type;
  std::optional<std::int32_t> onset_minutes;
  std::optional<std::int32_t> peak_start_minutes;
  std::optional<std::int32_t> peak_end_minutes;
  std::optional<std::int32_t> duration_minutes;
  std::optional<std::vector<std::string>> scheduled_times;
  std::optional<std::string> color;
  std::optional<bool> active;
  std::optional<std::string> notes;

  friend bool operator==(const UpdateMedicationProfileRequest&,
                         const UpdateMedicationProfileRequest&) = default;
};

// "log_dose".
struct LogDoseRequest {
  util::Uuid medication_id;
  std::optional<util::Instant> scheduled_time;
  std::optional<util::Instant> actual_time;
  std::optional<std::int32_t> effectiveness;
  std::optional<std::string> side_effects;
  std::optional<std::string> notes;
  bool skipped = false;

  friend bool operator==(const LogDoseRequest&, const LogDoseRequest&) = default;
};

// The sleep log of a mood entry.
struct CreateSleepLogRequest {
  util::Date date{};
  std::optional<util::TimeOfDay> bed_time;
  std::optional<util::TimeOfDay> wake_time;
  std::optional<std::int32_t> quality_score;
  std::optional<std::int32_t> interruptions;
  std::optional<std::string> notes;

  friend bool operator==(const CreateSleepLogRequest&, const CreateSleepLogRequest&) = default;
};

// One symptom of a mood entry.
struct CreateSymptomRequest {
  SymptomType symptom_type = SymptomType::Inattention;
  std::int32_t severity = 0;

  friend bool operator==(const CreateSymptomRequest&, const CreateSymptomRequest&) = default;
};

// One medication noted with a mood entry, by name only.
struct CreateMedicationLogRequest {
  std::string medication_name;
  std::optional<std::string> dosage;
  std::optional<std::string> effects_noted;

  friend bool operator==(const CreateMedicationLogRequest&,
                         const CreateMedicationLogRequest&) = default;
};

// "create_mood_entry".
struct CreateMoodEntryRequest {
  MoodEntryType entry_type = MoodEntryType::Morning;
  std::optional<std::int32_t> mood_score;
  std::optional<std::int32_t> energy_score;
  std::optional<std::string> notes;
  std::optional<CreateSleepLogRequest> sleep;
  std::optional<std::vector<CreateSymptomRequest>> symptoms;
  std::optional<std::vector<CreateMedicationLogRequest>> medications;

  friend bool operator==(const CreateMoodEntryRequest&, const CreateMoodEntryRequest&) = default;
};

// "create_thought_trap_entry".
struct CreateThoughtTrapEntryRequest {
  std::string content;
  std::optional<ThoughtTrapCategory> category;
  std::optional<std::int32_t> mood_score;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::string> focus_session_id;  // kept as text, never read as a UUID
  std::optional<std::string> prompt_used;

  friend bool operator==(const CreateThoughtTrapEntryRequest&,
                         const CreateThoughtTrapEntryRequest&) = default;
};

// "add_calendar_source".
struct AddCalendarSourceRequest {
  std::string name;
  std::string url;  // not validated here
  std::optional<std::string> color;

  friend bool operator==(const AddCalendarSourceRequest&,
                         const AddCalendarSourceRequest&) = default;
};

template <typename R>
concept RequestRecord = std::same_as<R, CreateTaskRequest> || std::same_as<R, UpdateTaskRequest> ||
    std::same_as<R, TaskFilter> || std::same_as<R, CreateSubtasksBatchRequest> ||
    std::same_as<R, ReorderSubtasksRequest> || std::same_as<R, CreateRecurringTaskRequest> ||
    std::same_as<R, CreateMedicationProfileRequest> ||
    std::same_as<R, UpdateMedicationProfileRequest> || std::same_as<R, LogDoseRequest> ||
    std::same_as<R, CreateSleepLogRequest> || std::same_as<R, CreateSymptomRequest> ||
    std::same_as<R, CreateMedicationLogRequest> || std::same_as<R, CreateMoodEntryRequest> ||
    std::same_as<R, CreateThoughtTrapEntryRequest> || std::same_as<R, AddCalendarSourceRequest>;

// An object by key or an array by position, as read_record describes; any other value fails
// with "invalid type: {found}, expected struct {Record}".
template <RequestRecord R>
[[nodiscard]] ReadResult<R> read_request(const JsonNode& node);

// A command argument's value; the error carries no position.
template <RequestRecord R>
[[nodiscard]] ReadResult<R> read_request(const nlohmann::json& value) {
  LW_TRY_ASSIGN(auto node, util::from_value(value));
  return read_request<R>(node);
}

// Value readers of the model types that request fields hold.

template <ReadableEnumeration E>
struct ValueReader<E> {
  [[nodiscard]] static ReadResult<E> read(const JsonNode& node) { return read_enum<E>(node); }
};

template <>
struct ValueReader<WeekdaySet> {
  [[nodiscard]] static ReadResult<WeekdaySet> read(const JsonNode& node) {
    return read_weekday_set(node);
  }
};

template <>
struct ValueReader<MonthlyType> {
  [[nodiscard]] static ReadResult<MonthlyType> read(const JsonNode& node) {
    return read_monthly_type(node);
  }
};

template <RequestRecord R>
struct ValueReader<R> {
  [[nodiscard]] static ReadResult<R> read(const JsonNode& node) { return read_request<R>(node); }
};

}  // namespace lumenwick::models
