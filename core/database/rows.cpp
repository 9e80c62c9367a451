#include "core/database/rows.hpp"

#include <sqlite3.h>

#include <cstddef>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "core/util/line_sink.hpp"
#include "core/util/text.hpp"

namespace lumenwick::database {
namespace {

std::string_view storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "INTEGER";
    case SQLITE_FLOAT:
      return "REAL";
    case SQLITE_TEXT:
      return "TEXT";
    case SQLITE_BLOB:
      return "BLOB";
    default:
      return "NULL";
  }
}

// The index of the first ill-formed sequence; the text must not be valid UTF-8.
std::size_t first_invalid_utf8_byte(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const util::Utf8Step step = util::decode_utf8(text, pos);
    if (!step.valid) break;
    pos += step.length;
  }
  return pos;
}

// The first result column named `column`; -1 when there is none.
int find_column(sqlite3_stmt* statement, std::string_view column) {
  const int count = sqlite3_column_count(statement);
  for (int i = 0; i < count; ++i) {
    const char* name = sqlite3_column_name(statement, i);
    if (name != nullptr && column == name) return i;
  }
  return -1;
}

// Collects each field's column, in the order the fields are handed to it.
class ColumnLocator {
 public:
  ColumnLocator(sqlite3_stmt* statement, std::vector<int>& columns)
      : m_statement(statement), m_columns(columns) {}

  template <typename T>
  void operator()(std::string_view column, T& /*unused*/) {
    m_columns.push_back(find_column(m_statement, column));
  }

 private:
  sqlite3_stmt* m_statement;
  std::vector<int>& m_columns;
};

// Reads the fields of one row in the order they are handed to it; after the first failure the
// remaining fields are neither looked up nor decoded.
class FieldReader {
 public:
  // `layout`: each field's column, in the order the fields come (RowLayout).
  FieldReader(sqlite3_stmt* statement, const std::vector<int>& layout)
      : m_statement(statement), m_layout(layout) {}

  template <typename T>
  void operator()(std::string_view column, T& out) {
    if (m_error) return;
    const int index = m_layout[m_field++];
    if (index < 0) {
      m_error = util::Error{"no column found for name: " + std::string(column)};
      return;
    }
    m_column = column;
    decode(index, out);
  }

  template <typename R>
  [[nodiscard]] util::Result<R> finish(R&& row) {
    if (m_error) return std::unexpected(std::move(*m_error));
    return std::move(row);
  }

 private:
  void fail(std::string_view reason) { m_error = column_decode_error(m_column, reason); }

  void mismatch(std::string_view expected, int found) { fail(type_mismatch(expected, found)); }

  // Non-NULL values only.
  std::optional<std::string> text(int index) {
    const int type = sqlite3_column_type(m_statement, index);
    if (type != SQLITE_TEXT) {
      mismatch("TEXT", type);
      return std::nullopt;
    }
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, index));
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(m_statement, index));
    std::string value = bytes != nullptr ? std::string(bytes, size) : std::string();
    if (!util::is_valid_utf8(value)) {
      fail("invalid UTF-8 at byte " + std::to_string(first_invalid_utf8_byte(value)));
      return std::nullopt;
    }
    return value;
  }

  std::optional<std::int64_t> wide_integer(int index) {
    const int type = sqlite3_column_type(m_statement, index);
    if (type != SQLITE_INTEGER) {
      mismatch("INTEGER", type);
      return std::nullopt;
    }
    return sqlite3_column_int64(m_statement, index);
  }

  std::optional<std::int32_t> integer(int index) {
    const auto wide = wide_integer(index);
    if (!wide) return std::nullopt;
    const std::int64_t value = *wide;
    if (value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max()) {
      fail("out of range integral type conversion attempted");
      return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
  }

  std::optional<double> real(int index) {
    const int type = sqlite3_column_type(m_statement, index);
    if (type != SQLITE_FLOAT) {
      mismatch("REAL", type);
      return std::nullopt;
    }
    return sqlite3_column_double(m_statement, index);
  }

  bool is_null(int index) const { return sqlite3_column_type(m_statement, index) == SQLITE_NULL; }

  void decode(int index, std::string& out) {
    if (is_null(index)) {
      out.clear();
    } else if (auto value = text(index)) {
      out = std::move(*value);
    }
  }

  void decode(int index, std::optional<std::string>& out) {
    if (is_null(index)) {
      out.reset();
    } else {
      out = text(index);
    }
  }

  void decode(int index, std::int32_t& out) {
    if (is_null(index)) {
      out = 0;
    } else if (auto value = integer(index)) {
      out = *value;
    }
  }

  void decode(int index, std::int64_t& out) {
    if (is_null(index)) {
      out = 0;
    } else if (auto value = wide_integer(index)) {
      out = *value;
    }
  }

  void decode(int index, std::optional<std::int32_t>& out) {
    if (is_null(index)) {
      out.reset();
    } else {
      out = integer(index);
    }
  }

  void decode(int index, std::optional<double>& out) {
    if (is_null(index)) {
      out.reset();
    } else {
      out = real(index);
    }
  }

  sqlite3_stmt* m_statement;
  const std::vector<int>& m_layout;
  std::size_t m_field = 0;
  std::string_view m_column;
  std::optional<util::Error> m_error;
};

// The columns of each record, in declaration order.

template <typename F>
void columns(TaskRow& r, F& f) {
  f("id", r.id);
  f("title", r.title);
  f("description", r.description);
  f("status", r.status);
  f("estimated_minutes", r.estimated_minutes);
  f("actual_minutes", r.actual_minutes);
  f("scheduled_start", r.scheduled_start);
  f("due_date", r.due_date);
  f("parent_id", r.parent_id);
  f("position", r.position);
  f("tags", r.tags);
  f("category", r.category);
  f("created_at", r.created_at);
  f("completed_at", r.completed_at);
}

template <typename F>
void columns(RecurrenceRuleRow& r, F& f) {
  f("id", r.id);
  f("task_template_id", r.task_template_id);
  f("frequency", r.frequency);
  f("interval", r.interval);
  f("weekdays", r.weekdays);
  f("monthly_type", r.monthly_type);
  f("start_date", r.start_date);
  f("end_date", r.end_date);
  f("end_after_count", r.end_after_count);
  f("time_of_day", r.time_of_day);
  f("duration_minutes", r.duration_minutes);
  f("created_at", r.created_at);
  f("is_active", r.is_active);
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
void columns(MoodEntryRow& r, F& f) {
  f("id", r.id);
  f("recorded_at", r.recorded_at);
  f("entry_type", r.entry_type);
  f("mood_score", r.mood_score);
  f("energy_score", r.energy_score);
  f("notes", r.notes);
  f("created_at", r.created_at);
}

template <typename F>
void columns(SleepLogRow& r, F& f) {
  f("id", r.id);
  f("date", r.date);
  f("bed_time", r.bed_time);
  f("wake_time", r.wake_time);
  f("quality_score", r.quality_score);
  f("interruptions", r.interruptions);
  f("notes", r.notes);
  f("created_at", r.created_at);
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
void columns(SymptomEntryRow& r, F& f) {
  f("id", r.id);
  f("mood_entry_id", r.mood_entry_id);
  f("symptom_type", r.symptom_type);
  f("severity", r.severity);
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
void columns(MedicationProfileRow& r, F& f) {
  f("id", r.id);
  f("name", r.name);
  f("dosage", r.dosage);
  f("medication_type", r.medication_type);
  f("onset_minutes", r.onset_minutes);
  f("peak_start_minutes", r.peak_start_minutes);
  f("peak_end_minutes", r.peak_end_minutes);
  f("duration_minutes", r.duration_minutes);
  f("scheduled_times", r.scheduled_times);
  f("color", r.color);
  f("active", r.active);
  f("notes", r.notes);
  f("created_at", r.created_at);
  f("updated_at", r.updated_at);
}

template <typename F>
void columns(DoseLogRow& r, F& f) {
  f("id", r.id);
  f("medication_id", r.medication_id);
  f("scheduled_time", r.scheduled_time);
  f("actual_time", r.actual_time);
  f("effectiveness", r.effectiveness);
  f("side_effects", r.side_effects);
  f("notes", r.notes);
  f("skipped", r.skipped);
  f("created_at", r.created_at);
}

template <typename F>
void columns(ThoughtTrapEntryRow& r, F& f) {
  f("id", r.id);
  f("content", r.content);
  f("category", r.category);
  f("mood_score", r.mood_score);
  f("tags", r.tags);
  f("focus_session_id", r.focus_session_id);
  f("prompt_used", r.prompt_used);
  f("created_at", r.created_at);
}

template <typename F>
void columns(FocusSessionRow& r, F& f) {
  f("id", r.id);
  f("task_id", r.task_id);
  f("started_at", r.started_at);
  f("ended_at", r.ended_at);
  f("paused_duration_seconds", r.paused_duration_seconds);
  f("points_earned", r.points_earned);
  f("target_duration_minutes", r.target_duration_minutes);
  f("elapsed_offset_seconds", r.elapsed_offset_seconds);
  f("auto_paused_at", r.auto_paused_at);
  f("auto_pause_reason", r.auto_pause_reason);
  f("device_id", r.device_id);
  f("device_name", r.device_name);
  f("is_paused", r.is_paused);
  f("paused_at", r.paused_at);
  f("pause_intervals", r.pause_intervals);
  f("updated_at", r.updated_at);
  f("task_title", r.task_title);
}

}  // namespace

template <RowRecord R>
RowLayout<R>::RowLayout(sqlite3_stmt* statement) : m_statement(statement) {
  R row;
  ColumnLocator locator(statement, m_columns);
  columns(row, locator);
}

template <RowRecord R>
util::Result<R> RowLayout<R>::read() const {
  R row;
  FieldReader reader(m_statement, m_columns);
  columns(row, reader);
  return reader.finish(std::move(row));
}

template class RowLayout<TaskRow>;
template class RowLayout<RecurrenceRuleRow>;
template class RowLayout<TaskOccurrenceRow>;
template class RowLayout<CalendarSourceRow>;
template class RowLayout<ExternalEventRow>;
template class RowLayout<MoodEntryRow>;
template class RowLayout<SleepLogRow>;
template class RowLayout<MedicationLogRow>;
template class RowLayout<SymptomEntryRow>;
template class RowLayout<DailyMetricsRow>;
template class RowLayout<MedicationProfileRow>;
template class RowLayout<DoseLogRow>;
template class RowLayout<ThoughtTrapEntryRow>;
template class RowLayout<FocusSessionRow>;

util::Error column_decode_error(std::string_view column, std::string_view reason) {
  return util::Error{"error occurred while decoding column \"" + std::string(column) +
                     "\": " + std::string(reason)};
}

std::string type_mismatch(std::string_view expected, int found_type) {
  return "mismatched types; expected " + std::string(expected) + ", found " +
         std::string(storage_class_name(found_type));
}

void log_unreadable_row(sqlite3_stmt* statement, const util::Error& error) {
  std::string id = "?";
  const int count = sqlite3_column_count(statement);
  for (int i = 0; i < count; ++i) {
    const char* name = sqlite3_column_name(statement, i);
    if (name == nullptr || std::string_view(name) != "id") continue;
    if (const unsigned char* text = sqlite3_column_text(statement, i)) {
      id = reinterpret_cast<const char*>(text);
    }
    break;
  }
  util::log_line(util::LogLevel::Warn, "services::database",
                 "[Database] Skipped unreadable row " + id + ": " + error.message);
}

}  // namespace lumenwick::database
