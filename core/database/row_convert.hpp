#pragma once

// Lenient conversion of row records into model records. A stored text that does not parse never
// fails a read: each field is converted on its own and an unreadable value becomes a fixed
// neutral one, silently.
//
//   id                the nil UUID (absent when optional)
//   instant           the clock's now (absent when optional); RFC 3339 only, except where the
//                     list's line says Stored::Relaxed (the medication-profile and dose times)
//   date              today in UTC, or local where the line says Stored::LocalDate (absent if
//                     optional); the daily metrics' 1970-01-01
//   time of day       absent; "%H:%M:%S", or "%H:%M" where the line says Stored::HourMinute
//   text list         the empty list, also when one element is not a string
//   enumeration       the record's default value; absent when optional
//   flag              nonzero is true
//
// The clock is read once for every fallback that needs it, in field order, and not otherwise.
//
// to_row() goes the other way: each field in the text its table's create and update statements
// store (instants with "+00:00", times of day as their line says, lists as compact JSON arrays,
// flags 1 or 0). The synced records (SyncedRow) convert line by line from their field list; the
// statistics go to their pulled record, the field list their row is synced by.

#include <concepts>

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

// Every listed row but the session's, whose reads keep rules of their own (sessions.cpp).
template <SyncedRow Row>
requires(!std::same_as<Row, FocusSessionRow>) typename Row::Model
    to_model(Row&& row, const util::Clock& clock);

models::TaskOccurrence to_model(TaskOccurrenceRow&& row, const util::Clock& clock);
models::CalendarSource to_model(CalendarSourceRow&& row, const util::Clock& clock);
models::ExternalEvent to_model(ExternalEventRow&& row, const util::Clock& clock);
models::MedicationLog to_model(MedicationLogRow&& row, const util::Clock& clock);
models::DailyMetrics to_model(DailyMetricsRow&& row, const util::Clock& clock);

// A session's `updated_at` stays absent: its update statement stamps it with the clock.
template <SyncedModel Model>
RowOf<Model> to_row(const Model& record);

PulledStats to_row(const models::UserStats& stats);

}  // namespace lumenwick::database
