#include "core/database/journal.hpp"

#include <string>
#include <string_view>
#include <utility>

#include "core/database/payloads.hpp"
#include "core/database/row_convert.hpp"
#include "core/database/rows.hpp"
#include "core/database/sqlite.hpp"
#include "core/sync_queue/queue.hpp"
#include "core/util/json_write.hpp"
#include "core/util/time_text.hpp"

namespace lumenwick::database {

namespace {

// A check-in removed by the replacement, with the symptoms its delete took along.
struct Replaced {
  std::string id;
  std::vector<std::string> symptom_ids;
};

template <typename... Args>
[[nodiscard]] util::Result<std::vector<std::string>> select_ids(Connection& connection,
                                                                std::string_view sql,
                                                                const Args&... args) {
  auto statement = connection.prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind_all(args...); !bound) return std::unexpected(bound.error());
  std::vector<std::string> ids;
  while (true) {
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    ids.push_back(statement->column_text(0).value_or(""));
  }
  return ids;
}

// Every result row read and converted; the first unreadable row fails the whole read.
template <RowRecord R, typename... Args>
auto read_models(Pool& pool, std::string_view sql, const Args&... args)
    -> util::Result<std::vector<decltype(to_model(std::declval<R>(), pool.clock()))>> {
  std::vector<R> rows;
  {
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(connection.error());
    auto read = query_rows<R>(**connection, sql, args...);
    if (!read) return std::unexpected(read.error());
    rows = std::move(*read);
  }
  std::vector<decltype(to_model(std::declval<R>(), pool.clock()))> out;
  out.reserve(rows.size());
  for (R& row : rows) out.push_back(to_model(std::move(row), pool.clock()));
  return out;
}

template <typename T>
[[nodiscard]] util::Result<std::optional<T>> first_of(util::Result<std::vector<T>>&& list) {
  if (!list) return std::unexpected(list.error());
  if (list->empty()) return std::optional<T>{};
  return std::optional<T>(std::move(list->front()));
}

}  // namespace

[[nodiscard]] util::Result<void> create_mood_entry(Pool& pool, const models::MoodEntry& entry) {
  const std::string id = util::to_string(entry.id);
  const std::string recorded_at = util::format_instant(entry.recorded_at, util::Suffix::PlusZero);
  const std::string_view entry_type = models::name(entry.entry_type);

  std::vector<Replaced> replaced;
  {
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(connection.error());
    auto stored = with_transaction(**connection, [&](Connection& c) -> util::Result<void> {
      auto ids = select_ids(c,
                            "SELECT id FROM mood_entries WHERE entry_type = ? AND "
                            "date(recorded_at, 'localtime') = date(?, 'localtime') AND id != ?",
                            entry_type, recorded_at, id);
      if (!ids) return std::unexpected(ids.error());
      for (std::string& old_id : *ids) {
        auto symptoms =
            select_ids(c, "SELECT id FROM symptom_entries WHERE mood_entry_id = ?", old_id);
        if (!symptoms) return std::unexpected(symptoms.error());
        // The symptoms go with the check-in by cascade.
        auto deleted = execute(c, "DELETE FROM mood_entries WHERE id = ?", old_id);
        if (!deleted) return std::unexpected(deleted.error());
        replaced.push_back({std::move(old_id), std::move(*symptoms)});
      }
      auto inserted =
          execute(c,
                  "INSERT INTO mood_entries (id, recorded_at, entry_type, "
                  "mood_score, energy_score, notes, created_at) VALUES (?, ?, ?, "
                  "?, ?, ?, ?)",
                  id, recorded_at, entry_type, entry.mood_score, entry.energy_score, entry.notes,
                  util::format_instant(entry.created_at, util::Suffix::PlusZero));
      if (!inserted) return std::unexpected(inserted.error());
      return {};
    });
    if (!stored) return stored;
  }

  // Only now, with the connection back: the queue takes a pooled connection of its own, which
  // would wait on this transaction's write lock. A failure to queue never fails the entry.
  for (const Replaced& old : replaced) {
    for (const std::string& symptom_id : old.symptom_ids) {
      (void)sync_queue::record_tombstone(pool, models::SyncEntity::SymptomEntry, symptom_id);
      (void)sync_queue::queue_sync_operation(pool, models::SyncEntity::SymptomEntry, symptom_id,
                                             models::SyncOperation::Delete, std::nullopt);
    }
    (void)sync_queue::record_tombstone(pool, models::SyncEntity::MoodEntry, old.id);
    (void)sync_queue::queue_sync_operation(pool, models::SyncEntity::MoodEntry, old.id,
                                           models::SyncOperation::Delete, std::nullopt);
  }
  const std::string payload = util::write_json(mood_entry_to_sync_json(entry, pool.clock()));
  (void)sync_queue::queue_sync_operation(pool, models::SyncEntity::MoodEntry, id,
                                         models::SyncOperation::Create, payload);
  return {};
}

[[nodiscard]] util::Result<std::optional<models::MoodEntry>> get_today_mood_entry(
    Pool& pool, models::MoodEntryType entry_type) {
  const std::string today = util::format_date(util::local_date(pool.clock().now()));
  return first_of(read_models<MoodEntryRow>(
      pool,
      "SELECT id, recorded_at, entry_type, mood_score, energy_score, notes, created_at FROM "
      "mood_entries WHERE date(recorded_at, 'localtime') = ? AND entry_type = ? ORDER BY "
      "recorded_at DESC LIMIT 1",
      today, models::name(entry_type)));
}

[[nodiscard]] util::Result<std::optional<models::MedicationProfile>> get_medication_profile(
    Pool& pool, const util::Uuid& id) {
  return first_of(read_models<MedicationProfileRow>(
      pool, "SELECT * FROM medication_profiles WHERE id = ?", util::to_string(id)));
}

[[nodiscard]] util::Result<std::vector<models::MedicationProfile>> get_medication_profiles(
    Pool& pool, bool active_only) {
  return read_models<MedicationProfileRow>(
      pool, active_only ? "SELECT * FROM medication_profiles WHERE active = 1 ORDER BY name"
                        : "SELECT * FROM medication_profiles ORDER BY active DESC, name");
}

[[nodiscard]] util::Result<std::vector<models::MedicationLog>> get_medication_logs(Pool& pool,
                                                                                   util::Date start,
                                                                                   util::Date end) {
  return read_models<MedicationLogRow>(
      pool,
      "SELECT id, medication_name, taken_at, dosage, effects_noted, created_at FROM "
      "medication_logs WHERE date(taken_at) >= ? AND date(taken_at) <= ? ORDER BY taken_at DESC",
      util::format_date(start), util::format_date(end));
}

}  // namespace lumenwick::database
