/*
 * Stores calendar sources and their events, and reads both back as models. Instants go in as text
 * through one formatter, and the range query formats its bounds the same way, so comparing text
 * stands in for comparing times. Upserting each current event and then reconciling with the full
 * list of their uids brings a source's stored events in line with that list.
 */
#include "core/database/calendar.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "core/database/row_convert.hpp"
#include "core/database/rows.hpp"
#include "core/database/sqlite.hpp"
#include "core/util/time_text.hpp"

namespace lumenwick::database {

namespace {

std::optional<std::string> instant_text(const std::optional<util::Instant>& instant) {
  if (!instant) return std::nullopt;
  return util::format_instant(*instant, util::Suffix::PlusZero);
}

// A count of 3 ends in "IN (?,?,?)". Only placeholders go into the text; the caller binds the ids
// and passes a count of at least 1.
std::string delete_chunk_sql(std::size_t count) {
  std::string sql = "DELETE FROM external_events WHERE id IN (";
  for (std::size_t i = 0; i < count; ++i) {
    if (i) sql += ',';
    sql += '?';
  }
  sql += ')';
  return sql;
}

}  // namespace

util::Result<std::optional<models::CalendarSource>> get_calendar_source(Pool& pool,
                                                                        const util::Uuid& id,
                                                                        const util::Clock& clock) {
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  LW_TRY_ASSIGN(auto rows, query_rows<CalendarSourceRow>(
                               *connection, "SELECT * FROM calendar_sources WHERE id = ?",
                               util::to_string(id)));
  if (rows.empty()) return std::optional<models::CalendarSource>{};
  return std::optional(to_model(std::move(rows.front()), clock));
}

util::Result<std::vector<models::CalendarSource>> get_calendar_sources(Pool& pool,
                                                                       const util::Clock& clock) {
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  // A row that cannot be read is dropped from the list, so one damaged source does not hide the
  // others.
  LW_TRY_ASSIGN(auto rows, query_rows<CalendarSourceRow, UnreadableRow::Skip>(
                               *connection, "SELECT * FROM calendar_sources ORDER BY name ASC"));
  std::vector<models::CalendarSource> sources;
  sources.reserve(rows.size());
  for (auto& row : rows) sources.push_back(to_model(std::move(row), clock));
  return sources;
}

util::Result<std::vector<models::CalendarSource>> get_calendar_sources_by_type(
    Pool& pool, std::string_view source_type, const util::Clock& clock) {
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  LW_TRY_ASSIGN(
      auto rows,
      query_rows<CalendarSourceRow, UnreadableRow::Skip>(
          *connection, "SELECT * FROM calendar_sources WHERE source_type = ? ORDER BY name ASC",
          std::string(source_type)));
  std::vector<models::CalendarSource> sources;
  sources.reserve(rows.size());
  for (auto& row : rows) sources.push_back(to_model(std::move(row), clock));
  return sources;
}

util::Result<void> delete_calendar_sources_by_type(Pool& pool, std::string_view source_type) {
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  LW_TRY(execute(*connection, "DELETE FROM calendar_sources WHERE source_type = ?",
                 std::string(source_type)));
  return {};
}

util::Result<void> create_calendar_source(Pool& pool, const models::CalendarSource& source) {
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  // Values bind by position, so they must keep the order of the column list. The flag goes in as 1
  // or 0, as SQLite has no boolean type.
  LW_TRY(execute(
      *connection,
      "INSERT INTO calendar_sources (id, name, url, color, enabled, source_type, last_synced_at, "
      "sync_error, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
      util::to_string(source.id), source.name, source.url, source.color,
      std::int64_t{source.enabled ? 1 : 0}, source.source_type, instant_text(source.last_synced_at),
      source.sync_error, util::format_instant(source.created_at, util::Suffix::PlusZero)));
  return {};
}

util::Result<void> update_calendar_source_sync(Pool& pool, const util::Uuid& id,
                                               std::optional<util::Instant> last_synced_at,
                                               std::optional<std::string_view> sync_error) {
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  // Both columns are written on every call: passing no last_synced_at erases the stored time, so a
  // caller recording just an error must pass the old time again to keep it.
  LW_TRY(execute(*connection,
                 "UPDATE calendar_sources SET last_synced_at = ?, sync_error = ? WHERE id = ?",
                 instant_text(last_synced_at), sync_error, util::to_string(id)));
  return {};
}

util::Result<void> upsert_external_event(Pool& pool, const models::ExternalEvent& event) {
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  // The conflict clause needs a unique index over source_id and uid, without which SQLite rejects
  // the statement. An update overwrites every column in the SET list, so an absent description
  // clears the stored one.
  LW_TRY(execute(
      *connection,
      "INSERT INTO external_events (id, source_id, uid, title, description, location, "
      "start_time, end_time, all_day) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(source_id, "
      "uid) DO UPDATE SET title = excluded.title, description = excluded.description, location "
      "= excluded.location, start_time = excluded.start_time, end_time = excluded.end_time, "
      "all_day = excluded.all_day",
      util::to_string(event.id), util::to_string(event.source_id), event.uid, event.title,
      event.description, event.location,
      util::format_instant(event.start_time, util::Suffix::PlusZero),
      util::format_instant(event.end_time, util::Suffix::PlusZero),
      std::int64_t{event.all_day ? 1 : 0}));
  return {};
}

// Works in two passes: it first collects the ids of stored events that are gone, then deletes them
// in chunks. An empty list of uids makes every stored event of the source count as gone, so a
// caller must not pass one for a fetch that failed.
util::Result<std::int64_t> reconcile_events_for_source(Pool& pool, const util::Uuid& source_id,
                                                       std::span<const std::string> current_uids) {
  // The set holds views into the caller's strings, which saves copies; they must stay unchanged
  // until the lookups are done.
  const std::unordered_set<std::string_view> current(current_uids.begin(), current_uids.end());

  LW_TRY_ASSIGN(auto connection, pool.acquire());

  // The stored id texts, as they are, so the DELETE matches them byte for byte.
  std::vector<std::string> vanished;
  {
    // The enclosing block ends the reading statement before any DELETE runs on the same
    // connection.
    LW_TRY_ASSIGN(auto statement,
                  connection->prepare("SELECT id, uid FROM external_events WHERE source_id = ?"));
    LW_TRY(statement.bind(1, util::to_string(source_id)));
    while (true) {
      LW_TRY_ASSIGN(auto row, statement.step());
      if (!row) break;
      // A NULL uid is compared as empty text, so its event goes unless the list has an empty uid.
      const std::string uid = statement.column_text(1).value_or("");
      if (!current.contains(uid)) vanished.push_back(statement.column_text(0).value_or(""));
    }
  }

  std::int64_t deleted = 0;
  for (std::size_t first = 0; first < vanished.size(); first += kReconcileChunk) {
    // 950 ids go as 400, 400 and 150; the last chunk can be shorter, which is why the SQL is built
    // for each chunk.
    const std::size_t count = std::min(kReconcileChunk, vanished.size() - first);
    LW_TRY_ASSIGN(auto statement, connection->prepare(delete_chunk_sql(count)));
    for (std::size_t i = 0; i < count; ++i) {
      LW_TRY(statement.bind(static_cast<int>(i + 1), vanished[first + i]));
    }
    while (true) {
      LW_TRY_ASSIGN(auto row, statement.step());
      if (!row) break;
    }
    // The count belongs to the DELETE just run, so it is added up before the next chunk replaces
    // it.
    deleted += connection->changes();
  }
  return deleted;
}

util::Result<void> set_calendar_source_enabled(Pool& pool, const util::Uuid& id, bool enabled) {
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  LW_TRY(execute(*connection, "UPDATE calendar_sources SET enabled = ? WHERE id = ?",
                 std::int64_t{enabled ? 1 : 0}, util::to_string(id)));
  return {};
}

util::Result<void> delete_calendar_source(Pool& pool, const util::Uuid& id) {
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  LW_TRY(execute(*connection, "DELETE FROM calendar_sources WHERE id = ?", util::to_string(id)));
  return {};
}

util::Result<std::vector<models::ExternalEvent>> get_external_events_for_date_range(
    Pool& pool, util::Instant start, util::Instant end, DayRange all_day,
    const util::Clock& clock) {
  const auto midnight = [](std::chrono::sys_days day) {
    return util::format_instant(util::Instant{day}, util::Suffix::PlusZero);
  };
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  // Timed events include both bounds. All-day dates become a half-open range: the 10th to the 12th
  // runs from 00:00 UTC on the 10th up to, but not including, 00:00 on the 13th, so the last date
  // still counts. A NULL all_day is read as timed.
  LW_TRY_ASSIGN(
      auto rows,
      query_rows<ExternalEventRow, UnreadableRow::Skip>(
          *connection,
          "SELECT e.* FROM external_events e JOIN calendar_sources s ON e.source_id = s.id WHERE "
          "s.enabled = 1 AND ((COALESCE(e.all_day, 0) = 0 AND e.start_time >= ? AND e.start_time "
          "<= ?) "
          "OR (COALESCE(e.all_day, 0) <> 0 AND e.start_time >= ? AND e.start_time < ?)) "
          "ORDER BY e.start_time ASC",
          util::format_instant(start, util::Suffix::PlusZero),
          util::format_instant(end, util::Suffix::PlusZero),
          midnight(std::chrono::sys_days{all_day.first}),
          midnight(std::chrono::sys_days{all_day.last} + std::chrono::days(1))));
  std::vector<models::ExternalEvent> events;
  events.reserve(rows.size());
  for (auto& row : rows) events.push_back(to_model(std::move(row), clock));
  return events;
}

util::Result<std::vector<models::ExternalEvent>> get_external_events_for_date_range(
    Pool& pool, util::Instant start, util::Instant end, const util::Clock& clock) {
  // An end at exactly local midnight on the 12th has the 12th as its date, so that day's all-day
  // events are included; the other overload lets a caller choose the dates.
  return get_external_events_for_date_range(
      pool, start, end, DayRange{util::local_date(start), util::local_date(end)}, clock);
}

}  // namespace lumenwick::database
