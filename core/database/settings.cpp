#include "core/database/settings.hpp"

#include <optional>
#include <string>
#include <utility>

#include "core/database/payloads.hpp"
#include "core/database/sqlite.hpp"
#include "core/database/sync_queue.hpp"
#include "core/util/json_read.hpp"
#include "core/util/json_write.hpp"
#include "core/util/uuid.hpp"

namespace lumenwick::database {

namespace {

// The settings row as stored: nothing when there is no row.
[[nodiscard]] util::Result<std::optional<std::string>> read_settings_text(Pool& pool) {
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  return query_text(*connection, "SELECT data FROM settings WHERE id = 1");
}

models::Settings settings_or_defaults(const std::string& text) {
  auto parsed = models::Settings::read_text(text);
  return parsed ? std::move(*parsed) : models::Settings::default_record();
}

// Members of the stored settings that this version does not know (a newer device wrote them):
// kept in the row and sent on with this device's writes, so that they are not lost. "id" and
// "updated_at" belong to the pulled payload and are written anew.
nlohmann::json unknown_members(Pool& pool, const nlohmann::json& known) {
  nlohmann::json kept = nlohmann::json::object();
  auto stored = read_settings_text(pool);
  if (!stored || !*stored) return kept;
  auto parsed = util::parse_json_document(**stored);
  if (!parsed || !parsed->is_object()) return kept;
  for (const auto& [key, value] : parsed->items()) {
    if (key != "id" && key != "updated_at" && !known.contains(key)) kept[key] = value;
  }
  return kept;
}

// The record's stored text with the kept members after its own.
std::string with_members(std::string text, const nlohmann::json& kept) {
  if (kept.empty() || text.empty() || text.back() != '}') return text;
  text.pop_back();
  for (const auto& [key, value] : kept.items()) {
    text += "," + util::write_json(nlohmann::json(key)) + ":" + util::write_json(value);
  }
  return text + "}";
}

bool is_uniqueness_error(const util::Error& error) {
  const auto code = error_code(error);
  return code == SQLITE_CONSTRAINT_PRIMARYKEY || code == SQLITE_CONSTRAINT_UNIQUE;
}

}  // namespace

[[nodiscard]] util::Result<models::Settings> get_settings(Pool& pool) {
  LW_TRY_ASSIGN(const auto stored, read_settings_text(pool));
  if (stored) return settings_or_defaults(*stored);
  return insert_default_settings(pool);
}

[[nodiscard]] util::Result<models::Settings> insert_default_settings(Pool& pool) {
  models::Settings defaults = models::Settings::default_record();
  {
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(connection.error());
    auto inserted =
        execute(**connection, "INSERT INTO settings (id, data) VALUES (1, ?)", defaults.to_text());
    if (inserted) return defaults;
    if (!is_uniqueness_error(inserted.error())) return std::unexpected(inserted.error());
  }
  // Another reader stored the row between our read and our insert: its row is the answer.
  LW_TRY_ASSIGN(const auto stored, read_settings_text(pool));
  if (stored) return settings_or_defaults(*stored);
  return defaults;
}

[[nodiscard]] util::Result<void> update_settings(Pool& pool, const models::Settings& settings) {
  nlohmann::json copy = settings_to_sync_json(settings, pool.clock());
  const nlohmann::json kept = unknown_members(pool, copy);
  {
    LW_TRY_ASSIGN(auto connection, pool.acquire());
    LW_TRY(execute(*connection, "INSERT OR REPLACE INTO settings (id, data) VALUES (1, ?)",
                   with_members(settings.to_text(), kept)));
  }
  for (const auto& [key, value] : kept.items()) copy[key] = value;
  // The connection is back first: the queue takes one of its own.
  const std::string payload = util::write_json(copy);
  // A failure to queue never fails the write; the next write queues the whole record again.
  (void)sync_queue::queue_sync_operation(pool, models::SyncEntity::UserSettings, util::kNilUuid,
                                         models::SyncOperation::Update, payload);
  return {};
}

}  // namespace lumenwick::database
