#pragma once

// Row records: one plain struct per table that queries return whole, one field per column in
// its stored form. Nothing is interpreted here (ids, instants, dates, enumeration names and JSON
// lists stay text, flags stay integers); row_convert.hpp turns them into model records.
//
// Value kinds and what each accepts (anything else fails the read):
//   text                 std::string                 TEXT; NULL reads ""
//   optional text        std::optional<std::string>  TEXT; NULL reads absent
//   integer, flag        std::int32_t                INTEGER within i32; NULL reads 0
//   optional integer     std::optional<std::int32_t> as integer; NULL reads absent
//   wide integer         std::int64_t                INTEGER; NULL reads 0
//   optional real        std::optional<double>       REAL only; NULL reads absent
// TEXT must be valid UTF-8: SQLite stores whatever bytes it is given.

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/result.hpp"

struct sqlite3_stmt;

namespace lumenwick::models {
struct Task;
struct RecurrenceRule;
struct MoodEntry;
struct SleepLog;
struct SymptomEntry;
struct MedicationProfile;
struct DoseLog;
struct ThoughtTrapEntry;
struct FocusSession;
}  // namespace lumenwick::models

namespace lumenwick::database {

// Where a synced row's payload (payloads.hpp) takes `updated_at` from: the time of the change,
// the row's own field, or nowhere, the entity carrying none.
enum class PayloadStamp { ChangeTime, OwnField, None };

struct TaskRow {
  using Model = models::Task;  // whose field list it shares

  static constexpr std::string_view kTable = "tasks";
  static constexpr PayloadStamp kStamp = PayloadStamp::ChangeTime;

  std::string id;
  std::string title;
  std::optional<std::string> description;
  std::string status;
  std::optional<std::int32_t> estimated_minutes;
  std::optional<std::int32_t> actual_minutes;
  std::optional<std::string> scheduled_start;
  std::optional<std::string> due_date;
  std::optional<std::string> parent_id;
  std::int32_t position = 0;
  std::string tags;
  std::optional<std::string> category;
  std::string created_at;
  std::optional<std::string> completed_at;

  friend bool operator==(const TaskRow&, const TaskRow&) = default;
};

struct RecurrenceRuleRow {
  using Model = models::RecurrenceRule;  // whose field list it shares

  static constexpr std::string_view kTable = "recurrence_rules";
  static constexpr PayloadStamp kStamp = PayloadStamp::None;

  std::string id;
  std::string task_template_id;
  std::string frequency;
  std::int32_t interval = 0;
  std::optional<std::string> weekdays;
  std::optional<std::string> monthly_type;
  std::string start_date;
  std::optional<std::string> end_date;
  std::optional<std::int32_t> end_after_count;
  std::optional<std::string> time_of_day;
  std::optional<std::int32_t> duration_minutes;
  std::string created_at;
  std::int32_t is_active = 0;  // flag

  friend bool operator==(const RecurrenceRuleRow&, const RecurrenceRuleRow&) = default;
};

struct TaskOccurrenceRow {
  std::string id;
  std::string recurrence_id;
  std::string scheduled_date;
  std::optional<std::string> scheduled_time;
  std::string status;
  std::optional<std::string> completed_at;
  std::optional<std::string> skipped_reason;
  std::int32_t is_exception = 0;  // flag
  std::optional<std::string> exception_title;
  std::optional<std::string> exception_time;

  friend bool operator==(const TaskOccurrenceRow&, const TaskOccurrenceRow&) = default;
};

struct CalendarSourceRow {
  std::string id;
  std::string name;
  std::string url;
  std::string color;
  std::int32_t enabled = 0;  // flag
  std::string source_type;
  std::optional<std::string> last_synced_at;
  std::optional<std::string> sync_error;
  std::string created_at;

  friend bool operator==(const CalendarSourceRow&, const CalendarSourceRow&) = default;
};

struct ExternalEventRow {
  std::string id;
  std::string source_id;
  std::string uid;
  std::string title;
  std::optional<std::string> description;
  std::optional<std::string> location;
  std::string start_time;
  std::string end_time;
  std::int32_t all_day = 0;  // flag

  friend bool operator==(const ExternalEventRow&, const ExternalEventRow&) = default;
};

struct MoodEntryRow {
  using Model = models::MoodEntry;  // whose field list it shares

  static constexpr std::string_view kTable = "mood_entries";
  static constexpr PayloadStamp kStamp = PayloadStamp::ChangeTime;

  std::string id;
  std::string recorded_at;
  std::string entry_type;
  std::optional<std::int32_t> mood_score;
  std::optional<std::int32_t> energy_score;
  std::optional<std::string> notes;
  std::string created_at;

  friend bool operator==(const MoodEntryRow&, const MoodEntryRow&) = default;
};

struct SleepLogRow {
  using Model = models::SleepLog;  // whose field list it shares

  static constexpr std::string_view kTable = "sleep_logs";
  static constexpr PayloadStamp kStamp = PayloadStamp::ChangeTime;

  std::string id;
  std::string date;
  std::optional<std::string> bed_time;
  std::optional<std::string> wake_time;
  std::optional<std::int32_t> quality_score;
  std::int32_t interruptions = 0;
  std::optional<std::string> notes;
  std::string created_at;

  friend bool operator==(const SleepLogRow&, const SleepLogRow&) = default;
};

struct MedicationLogRow {
  std::string id;
  std::string medication_name;
  std::string taken_at;
  std::optional<std::string> dosage;
  std::optional<std::string> effects_noted;
  std::string created_at;

  friend bool operator==(const MedicationLogRow&, const MedicationLogRow&) = default;
};

struct SymptomEntryRow {
  using Model = models::SymptomEntry;  // whose field list it shares

  static constexpr std::string_view kTable = "symptom_entries";
  static constexpr PayloadStamp kStamp = PayloadStamp::ChangeTime;

  std::string id;
  std::string mood_entry_id;
  std::string symptom_type;
  std::int32_t severity = 0;
  std::string created_at;

  friend bool operator==(const SymptomEntryRow&, const SymptomEntryRow&) = default;
};

// Keyed by `date`; the table has no id.
struct DailyMetricsRow {
  std::string date;
  std::int32_t tasks_completed = 0;
  std::int32_t tasks_planned = 0;
  std::int32_t focus_minutes = 0;
  std::int32_t focus_sessions_count = 0;
  std::optional<double> avg_mood;
  std::optional<double> avg_energy;
  std::int32_t blocks_completed = 0;
  std::int32_t medication_taken = 0;
  std::optional<double> sleep_hours;
  std::optional<std::int32_t> peak_hour;
  std::string updated_at;

  friend bool operator==(const DailyMetricsRow&, const DailyMetricsRow&) = default;
};

struct MedicationProfileRow {
  using Model = models::MedicationProfile;  // whose field list it shares

  static constexpr std::string_view kTable = "medication_profiles";
  static constexpr PayloadStamp kStamp = PayloadStamp::OwnField;

  std::string id;
  std::string name;
  std::optional<std::string> dosage;
  std::string medication_type;
  std::int32_t onset_minutes = 0;
  std::int32_t peak_start_minutes = 0;
  std::int32_t peak_end_minutes = 0;
  std::int32_t duration_minutes = 0;
  std::string scheduled_times;
  std::string color;
  std::int32_t active = 0;  // flag
  std::optional<std::string> notes;
  std::string created_at;
  std::string updated_at;

  friend bool operator==(const MedicationProfileRow&, const MedicationProfileRow&) = default;
};

struct DoseLogRow {
  using Model = models::DoseLog;  // whose field list it shares

  static constexpr std::string_view kTable = "dose_logs";
  static constexpr PayloadStamp kStamp = PayloadStamp::ChangeTime;

  std::string id;
  std::string medication_id;
  std::optional<std::string> scheduled_time;
  std::string actual_time;
  std::optional<std::int32_t> effectiveness;
  std::optional<std::string> side_effects;
  std::optional<std::string> notes;
  std::int32_t skipped = 0;  // flag
  std::string created_at;

  friend bool operator==(const DoseLogRow&, const DoseLogRow&) = default;
};

struct ThoughtTrapEntryRow {
  using Model = models::ThoughtTrapEntry;  // whose field list it shares

  static constexpr std::string_view kTable = "thought_trap_entries";
  static constexpr PayloadStamp kStamp = PayloadStamp::None;

  std::string id;
  std::string content;
  std::string category;
  std::optional<std::int32_t> mood_score;
  std::string tags;
  std::optional<std::string> focus_session_id;
  std::optional<std::string> prompt_used;
  std::string created_at;

  friend bool operator==(const ThoughtTrapEntryRow&, const ThoughtTrapEntryRow&) = default;
};

// A focus session with its task's title, read through select_focus_sessions() (sessions.hpp):
// `task_title` comes from the joined task and is absent without one.
struct FocusSessionRow {
  using Model = models::FocusSession;  // whose field list it shares

  static constexpr std::string_view kTable = "focus_sessions";
  static constexpr PayloadStamp kStamp = PayloadStamp::ChangeTime;

  std::string id;
  std::optional<std::string> task_id;
  std::string started_at;
  std::optional<std::string> ended_at;
  std::int64_t paused_duration_seconds = 0;
  std::int32_t points_earned = 0;
  std::int32_t target_duration_minutes = 0;
  std::int64_t elapsed_offset_seconds = 0;
  std::optional<std::string> auto_paused_at;
  std::optional<std::string> auto_pause_reason;
  std::optional<std::string> device_id;
  std::optional<std::string> device_name;
  std::optional<std::int32_t> is_paused;  // flag
  std::optional<std::string> paused_at;
  std::optional<std::string> pause_intervals;
  std::optional<std::string> updated_at;
  std::optional<std::string> task_title;

  friend bool operator==(const FocusSessionRow&, const FocusSessionRow&) = default;
};

// The row records, each listed once: the RowRecord concept and RowLayout's instantiations
// (rows.cpp) expand from these lists, which call X(Row) once per record.
// clang-format off
// The synced tables whose pulled copy lands whole, through upsert_pulled (pulled.hpp); each
// names its table in kTable.
#define LUMENWICK_UPSERTED_ROWS(X) \
  X(RecurrenceRuleRow)             \
  X(MedicationProfileRow)          \
  X(DoseLogRow)                    \
  X(SleepLogRow)                   \
  X(MoodEntryRow)                  \
  X(SymptomEntryRow)               \
  X(ThoughtTrapEntryRow)
// The rows of every synced record, which share their record's field list (FieldsOf) and name
// their payload's `updated_at` rule in kStamp: RowOf, the conversions between record and row
// (row_convert.hpp) and sync_json (payloads.hpp) expand from it.
#define LUMENWICK_SYNCED_ROWS(X) \
  LUMENWICK_UPSERTED_ROWS(X)     \
  X(TaskRow)                     \
  X(FocusSessionRow)
// Every row record.
#define LUMENWICK_ROW_RECORDS(X) \
  LUMENWICK_SYNCED_ROWS(X)       \
  X(TaskOccurrenceRow)           \
  X(CalendarSourceRow)           \
  X(ExternalEventRow)            \
  X(MedicationLogRow)            \
  X(DailyMetricsRow)
// clang-format on

#define LUMENWICK_OR_SAME_AS_R(Row) || std::same_as<R, Row>
template <typename R>
concept RowRecord = false LUMENWICK_ROW_RECORDS(LUMENWICK_OR_SAME_AS_R);
template <typename R>
concept UpsertedRow = false LUMENWICK_UPSERTED_ROWS(LUMENWICK_OR_SAME_AS_R);
template <typename R>
concept SyncedRow = false LUMENWICK_SYNCED_ROWS(LUMENWICK_OR_SAME_AS_R);
#undef LUMENWICK_OR_SAME_AS_R

// The row a synced model is stored and written in: RowOf<models::Task> is TaskRow.
template <typename Model>
struct RowOfModel {};
#define LUMENWICK_ROW_OF_MODEL(Row) \
  template <>                       \
  struct RowOfModel<Row::Model> {   \
    using type = Row;               \
  };
LUMENWICK_SYNCED_ROWS(LUMENWICK_ROW_OF_MODEL)
#undef LUMENWICK_ROW_OF_MODEL
template <typename Model>
using RowOf = typename RowOfModel<Model>::type;
template <typename Model>
concept SyncedModel = requires {
  typename RowOfModel<Model>::type;
};

// Reads the rows of one stepped statement into R. Each field's column is found once, by its
// name (sqlite3_column_name, compared exactly; the first column of that name), in declaration
// order: the statement's result columns are the same for all its rows. Other columns of the
// result are ignored, so `SELECT *` works. A read stops at the first failing field:
//   "no column found for name: category"
//   "error occurred while decoding column \"severity\": mismatched types; expected INTEGER,
//    found REAL"
//   "error occurred while decoding column \"position\": out of range integral type conversion
//    attempted"
//   "error occurred while decoding column \"title\": invalid UTF-8 at byte 0"
// A query that reads several rows fails as a whole on the first row that fails.
template <RowRecord R>
class RowLayout {
 public:
  // Make it once the statement has been prepared.
  explicit RowLayout(sqlite3_stmt* statement);
  // The current row (sqlite3_step gave SQLITE_ROW).
  util::Result<R> read() const;

 private:
  sqlite3_stmt* m_statement;
  std::vector<int> m_columns;  // per field in declaration order; -1 where the result has none
};

// Logs a row left out of a list: its "id" column, if the result has one, and the failure
// (which names the column, never the value).
void log_unreadable_row(sqlite3_stmt* statement, const util::Error& error);

// The failures above, for readers of their own: "error occurred while decoding column
// \"<column>\": <reason>", and the reason for a value of SQLite type `found_type`.
util::Error column_decode_error(std::string_view column, std::string_view reason);
std::string type_mismatch(std::string_view expected, int found_type);

}  // namespace lumenwick::database
