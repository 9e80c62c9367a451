#pragma once

// The field list of each row, private to core/database. A synced record's list sits beside its
// model (core/models/fields.hpp) and serves its row too; columns() hands it on without the keys
// of this device's own fields. The lists of the tables that do not sync, and of the two records
// a pull lands in part, are here: one line a field, in declaration order, naming its column and,
// for a field other devices send, its wire spelling (pulled_fields.hpp). RowLayout reads a row
// by the columns, read_pulled() a pulled record by the spellings; a field without one is this
// device's own. A marker may follow the spelling (wire::kKeptOnConflict), so a functor takes any
// trailing arguments after the member.

#include <string_view>

#include "core/database/pulled.hpp"
#include "core/database/pulled_fields.hpp"
#include "core/database/rows.hpp"
#include "core/models/focus_session.hpp"
#include "core/models/journal.hpp"
#include "core/models/recurrence.hpp"
#include "core/models/task.hpp"

namespace lumenwick::database {

namespace wire = pulled;

namespace detail {

// A record's list as the row functors take it: a field this device keeps to itself comes
// without a spelling.
template <typename F>
struct StoredFields {
  F& f;

  template <typename T, typename... Spelling>
  void operator()(std::string_view column, T& member, const Spelling&... spelling) {
    f(column, member, spelling...);
  }
  template <typename T, typename... Markers>
  void operator()(std::string_view column, T& member, const models::wire::Local& /*key*/,
                  const Markers&... /*markers*/) {
    f(column, member);
  }
};

}  // namespace detail

template <typename R, typename F>
requires requires(R& r, detail::StoredFields<F>& f) { models::fields(r, f); }
void columns(R& r, F& f) {
  detail::StoredFields<F> stored{f};
  models::fields(r, stored);
}

template <typename F>
void columns(TaskOccurrenceRow& r, F& f) {
  f("id", r.id);
  f("recurrence_id", r.recurrence_id);
  f("scheduled_date", r.scheduled_date);
  f("scheduled_time", r.scheduled_time);
  f("status", r.status);
  f("completed_at", r.completed_at);
  f("skipped_reason", r.skipped_reason);
  f("is_exception", r.is_exception);
  f("exception_title", r.exception_title);
  f("exception_time", r.exception_time);
}

template <typename F>
void columns(CalendarSourceRow& r, F& f) {
  f("id", r.id);
  f("name", r.name);
  f("url", r.url);
  f("color", r.color);
  f("enabled", r.enabled);
  f("source_type", r.source_type);
  f("last_synced_at", r.last_synced_at);
  f("sync_error", r.sync_error);
  f("created_at", r.created_at);
}

template <typename F>
void columns(ExternalEventRow& r, F& f) {
  f("id", r.id);
  f("source_id", r.source_id);
  f("uid", r.uid);
  f("title", r.title);
  f("description", r.description);
  f("location", r.location);
  f("start_time", r.start_time);
  f("end_time", r.end_time);
  f("all_day", r.all_day);
}

template <typename F>
void columns(MedicationLogRow& r, F& f) {
  f("id", r.id);
  f("medication_name", r.medication_name);
  f("taken_at", r.taken_at);
  f("dosage", r.dosage);
  f("effects_noted", r.effects_noted);
  f("created_at", r.created_at);
}

template <typename F>
void columns(DailyMetricsRow& r, F& f) {
  f("date", r.date);
  f("tasks_completed", r.tasks_completed);
  f("tasks_planned", r.tasks_planned);
  f("focus_minutes", r.focus_minutes);
  f("focus_sessions_count", r.focus_sessions_count);
  f("avg_mood", r.avg_mood);
  f("avg_energy", r.avg_energy);
  f("blocks_completed", r.blocks_completed);
  f("medication_taken", r.medication_taken);
  f("sleep_hours", r.sleep_hours);
  f("peak_hour", r.peak_hour);
  f("updated_at", r.updated_at);
}

template <typename F>
void columns(PulledOccurrence& r, F& f) {
  f("id", r.id, wire::Text{"id"});
  f("status", r.status, wire::Text{"status"});
  f("completed_at", r.completed_at, wire::Text{"completedAt"});
  f("skipped_reason", r.skipped_reason, wire::Text{"skippedReason"});
  f("recurrence_id", r.recurrence_id, wire::Text{"recurrenceId"});
  f("scheduled_date", r.scheduled_date, wire::Text{"scheduledDate"});
}

template <typename F>
void columns(PulledStats& r, F& f) {
  f("total_focus_minutes", r.total_focus_minutes,
    wire::Integer<wire::kCountWide>{"totalFocusMinutes"});
  f("tasks_completed", r.tasks_completed, wire::Integer<wire::kCountWide>{"tasksCompleted"});
  f("current_streak_days", r.current_streak_days,
    wire::Integer<wire::kCount32>{"currentStreakDays"});
  f("longest_streak_days", r.longest_streak_days,
    wire::Integer<wire::kCount32>{"longestStreakDays"});
  f("points", r.points, wire::Integer<wire::kCountWide>{"points"});
  f("level", r.level, wire::Integer<wire::kCount32>{"level", 1});
  f("total_xp", r.total_xp, wire::Integer<wire::kCountWide>{"totalXp"});
  f("last_active_date", r.last_active_date, wire::Text{"lastActiveDate"});
  f("adjust_gen", r.adjust_gen, wire::Integer<wire::kCountWide>{"adjustGen"});
}

}  // namespace lumenwick::database
