#pragma once

// Recurring tasks: the rule with its weekday set and monthly form, the dated occurrences, and
// the rule paired with its template task.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/models/enums.hpp"
#include "core/models/fields.hpp"
#include "core/models/json_read.hpp"
#include "core/models/record_json.hpp"
#include "core/models/task.hpp"

namespace lumenwick::models {

// The weekdays a weekly rule occurs on.
struct WeekdaySet {
  bool monday = false;
  bool tuesday = false;
  bool wednesday = false;
  bool thursday = false;
  bool friday = false;
  bool saturday = false;
  bool sunday = false;

  // The column text: all seven keys, `monday` first.
  std::string to_json() const;
  // The column text read back; text that cannot be read gives a set without any day, so the
  // rule produces nothing rather than failing the whole query.
  static WeekdaySet from_json(std::string_view text);

  friend bool operator==(const WeekdaySet&, const WeekdaySet&) = default;
};

// The day a monthly rule occurs on, tagged by `type`.
struct MonthlyType {
  struct DayOfMonth {
    std::int32_t day = 0;

    friend bool operator==(const DayOfMonth&, const DayOfMonth&) = default;
  };
  // The week-th given weekday of the month; a week of 5 or more stands for the last one.
  struct WeekdayOfMonth {
    std::int32_t week = 0;
    std::string weekday;  // a three-letter English abbreviation, matched later case-blind

    friend bool operator==(const WeekdayOfMonth&, const WeekdayOfMonth&) = default;
  };

  std::variant<DayOfMonth, WeekdayOfMonth> form;

  // The column text: `type` first, then the variant's fields.
  std::string to_json() const;
  // The column text read back; text that cannot be read gives no form.
  static std::optional<MonthlyType> from_json(std::string_view text);

  friend bool operator==(const MonthlyType&, const MonthlyType&) = default;
};

struct RecurrenceRule {
  Uuid id;
  Uuid task_template_id;
  RecurrenceFrequency frequency = RecurrenceFrequency::Daily;
  std::int32_t interval = 1;  // every n days or weeks; monthly rules ignore it
  std::optional<WeekdaySet> weekdays;
  std::optional<MonthlyType> monthly_type;
  Date start_date{};
  std::optional<Date> end_date;
  std::optional<std::int32_t> end_after_count;
  std::optional<TimeOfDay> time_of_day;
  std::optional<std::int32_t> duration_minutes;
  Instant created_at{};
  bool is_active = true;  // false once the recurring task has been deleted
};

template <FieldsOf<RecurrenceRule> R, typename F>
void fields(R& r, F& f) {
  each(f, line("id", r.id, wire::Text{"id"}),
       line("task_template_id", r.task_template_id, wire::Text{"taskTemplateId"},
            wire::kKeptOnConflict),
       line("frequency", r.frequency, wire::Text{"frequency", "daily"}),
       line("interval", r.interval, wire::Integer<wire::kInt32>{"interval", 1}),
       line("weekdays", r.weekdays, wire::Text{"weekdays"}),
       line("monthly_type", r.monthly_type, wire::Text{"monthlyType"}),
       line("start_date", r.start_date, wire::Text{"startDate"}),
       line("end_date", r.end_date, wire::Text{"endDate"}),
       line("end_after_count", r.end_after_count, wire::Integer<wire::kCount32>{"endAfterCount"}),
       line("time_of_day", r.time_of_day, wire::Text{"timeOfDay"}),
       line("duration_minutes", r.duration_minutes,
            wire::Integer<wire::kCount32>{"durationMinutes"}),
       line("created_at", r.created_at, wire::Text{"createdAt"}),
       line("is_active", r.is_active, wire::Flag{"isActive", true}));
}

struct TaskOccurrence {
  Uuid id;  // name-based, equal on every device
  Uuid recurrence_id;
  Date scheduled_date{};
  std::optional<TimeOfDay> scheduled_time;
  OccurrenceStatus status = OccurrenceStatus::Pending;
  std::optional<Instant> completed_at;
  std::optional<std::string> skipped_reason;
  bool is_exception = false;
  std::optional<std::string> exception_title;
  std::optional<TimeOfDay> exception_time;
};

struct RecurringTask {
  RecurrenceRule rule;
  Task template_task;  // written under the key `template`
};

void write(JsonWriter& writer, const WeekdaySet& weekdays);
void write(JsonWriter& writer, const MonthlyType& monthly);
void write(JsonWriter& writer, const TaskOccurrence& occurrence);
void write(JsonWriter& writer, const RecurringTask& task);

// An object with the seven keys (any order, unknown keys skipped, each true or false), or an
// array of exactly seven booleans, monday first.
[[nodiscard]] ReadResult<WeekdaySet> read_weekday_set(const JsonNode& node);
[[nodiscard]] ReadResult<WeekdaySet> read_weekday_set(const nlohmann::json& value);

// An object tagged by `type` ("dayOfMonth" with `day`, "weekdayOfMonth" with `week` and
// `weekday`; the tag anywhere, the other variant's keys and unknown keys skipped), or an array
// of the tag followed by the variant's fields.
[[nodiscard]] ReadResult<MonthlyType> read_monthly_type(const JsonNode& node);
[[nodiscard]] ReadResult<MonthlyType> read_monthly_type(const nlohmann::json& value);

}  // namespace lumenwick::models
