#pragma once

// Lenient conversion of row records into model records. A stored text that does not parse never
// fails a read: each field is converted on its own and an unreadable value becomes a fixed
// neutral one, silently.
//
//   id                the nil UUID (absent when optional)
//   instant           the clock's now (absent when optional); RFC 3339 only, except the
//                     medication-profile and dose times, which also take the looser form
//   date              per field: today in UTC, today local, or 1970-01-01 (absent if optional)
//   time of day       absent; rules and occurrences read "%H:%M:%S", sleep logs "%H:%M"
//   text list         the empty list, also when one element is not a string
//   enumeration       the enumeration's fallback value; an unknown task category is absent
//   flag              nonzero is true
//
// The clock is read once for every fallback that needs it, in field order, and not otherwise.
//
// to_row() goes the other way: each field in the text its table's create and update statements
// store (instants with "+00:00", times of rules "%H:%M:%S" and of sleep logs "%H:%M", lists as
// compact JSON arrays, flags 1 or 0). The statistics go to their pulled record, the field list
// their row is synced by.

#include "core/database/pulled.hpp"
#include "core/database/rows.hpp"
#include "core/models/calendar.hpp"
#include "core/models/focus_session.hpp"
#include "core/models/insights.hpp"
#include "core/models/journal.hpp"
#include "core/models/recurrence.hpp"
#include "core/models/task.hpp"
#include "core/util/clock.hpp"

namespace lumenwick::database {

models::Task to_model(TaskRow&& row, const util::Clock& clock);
models::RecurrenceRule to_model(RecurrenceRuleRow&& row, const util::Clock& clock);
models::TaskOccurrence to_model(TaskOccurrenceRow&& row, const util::Clock& clock);
models::CalendarSource to_model(CalendarSourceRow&& row, const util::Clock& clock);
models::ExternalEvent to_model(ExternalEventRow&& row, const util::Clock& clock);
models::MoodEntry to_model(MoodEntryRow&& row, const util::Clock& clock);
models::SleepLog to_model(SleepLogRow&& row, const util::Clock& clock);
models::MedicationLog to_model(MedicationLogRow&& row, const util::Clock& clock);
models::SymptomEntry to_model(SymptomEntryRow&& row, const util::Clock& clock);
models::DailyMetrics to_model(DailyMetricsRow&& row, const util::Clock& clock);
models::MedicationProfile to_model(MedicationProfileRow&& row, const util::Clock& clock);
models::DoseLog to_model(DoseLogRow&& row, const util::Clock& clock);
models::ThoughtTrapEntry to_model(ThoughtTrapEntryRow&& row, const util::Clock& clock);

TaskRow to_row(const models::Task& task);
RecurrenceRuleRow to_row(const models::RecurrenceRule& rule);
MoodEntryRow to_row(const models::MoodEntry& entry);
SleepLogRow to_row(const models::SleepLog& sleep);
SymptomEntryRow to_row(const models::SymptomEntry& symptom);
MedicationProfileRow to_row(const models::MedicationProfile& profile);
DoseLogRow to_row(const models::DoseLog& dose);
ThoughtTrapEntryRow to_row(const models::ThoughtTrapEntry& entry);
// `updated_at` stays absent: the session's update statement stamps it with the clock.
FocusSessionRow to_row(const models::FocusSession& session);
PulledStats to_row(const models::UserStats& stats);

}  // namespace lumenwick::database
