#include "core/database/settings.hpp"

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "core/database/kept_members.hpp"
#include "core/database/payloads.hpp"
#include "core/database/sqlite.hpp"
#include "core/database/sync_queue.hpp"
#include "core/util/json_read.hpp"
#include "core/util/json_write.hpp"
#include "core/util/uuid.hpp"

namespace lumenwick::database {

namespace {

// The settings row as stored: nothing when there is no row.
util::Result<std::optional<std::string>> read_settings_text(Pool& pool) {
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  return query_text(*connection, "SELECT data FROM settings WHERE id = 1");
}

models::Settings settings_or_defaults(const std::string& text) {
  auto parsed = models::Settings::read_text(text);
  return parsed ? std::move(*parsed) : models::Settings::default_record();
}

// The stored settings as an object; none when missing or unreadable.
std::optional<nlohmann::json> stored_object(Pool& pool) {
  auto stored = read_settings_text(pool);
  if (!stored || !*stored) return {};
  auto parsed = util::parse_json_document(**stored);
  if (!parsed || !parsed->is_object()) return {};
  return std::move(*parsed);
}

// Members of the stored settings that this version does not know (a newer device wrote them):
// kept in the row and sent on with this device's writes, so that they are not lost. "id" and
// "updated_at" belong to the pulled payload and are written anew.
nlohmann::json unknown_members(const std::optional<nlohmann::json>& stored,
                               const nlohmann::json& known) {
  nlohmann::json kept = nlohmann::json::object();
  if (!stored) return kept;
  for (const auto& [key, value] : stored->items()) {
    if (key != "id" && key != "updated_at" && !known.contains(key)) kept[key] = value;
  }
  return kept;
}

// The same one level down, for each custom block type this write keeps, by its id: the members
// of the stored block type of that id that the written one lacks.
std::map<std::string, nlohmann::json> unknown_block_type_members(
    const std::optional<nlohmann::json>& stored, const nlohmann::json& known) {
  std::map<std::string, nlohmann::json> out;
  if (!stored) return out;
  const auto list = stored->find("customBlockTypes");
  const auto written = known.find("customBlockTypes");
  if (list == stored->end() || !list->is_array() || written == known.end() ||
      !written->is_array()) {
    return out;
  }
  for (const nlohmann::json& own : *written) {
    const auto id = own.find("id");
    if (id == own.end() || !id->is_string()) continue;
    for (const nlohmann::json& before : *list) {
      if (!before.is_object()) continue;
      const auto same = before.find("id");
      if (same == before.end() || *same != *id) continue;
      nlohmann::json members = unknown_members(before, own);
      members.erase("id");
      if (!members.empty()) out.emplace(id->get<std::string>(), std::move(members));
      break;
    }
  }
  return out;
}

// The record's stored text with the kept members after its own, and those of each block type
// after the block type's own: what this version writes stays as it writes it.
std::string with_members(std::string text, const models::Settings& settings,
                         const nlohmann::json& kept,
                         const std::map<std::string, nlohmann::json>& block_types) {
  if (text.empty() || text.back() != '}') return text;
  if (!block_types.empty()) {
    // The list's text follows its key; each block type's text is its own writer's, and ids
    // within one list are found in order.
    std::size_t from = text.find("\"customBlockTypes\":");
    for (const models::CustomBlockType& block_type : settings.custom_block_types) {
      if (from == std::string::npos) break;
      const std::string own = models::to_json(block_type);
      const std::size_t at = text.find(own, from);
      if (at == std::string::npos) break;
      from = at + own.size();
      const auto found = block_types.find(block_type.id);
      if (found == block_types.end()) continue;
      const std::size_t before = text.size();
      insert_members(text, from - 1, found->second);
      from += text.size() - before;
    }
  }
  if (!kept.empty()) insert_members(text, text.size() - 1, kept);
  return text;
}

bool is_uniqueness_error(const util::Error& error) {
  const auto code = error_code(error);
  return code == SQLITE_CONSTRAINT_PRIMARYKEY || code == SQLITE_CONSTRAINT_UNIQUE;
}

}  // namespace

util::Result<models::Settings> get_settings(Pool& pool) {
  LW_TRY_ASSIGN(const auto stored, read_settings_text(pool));
  if (stored) return settings_or_defaults(*stored);
  return insert_default_settings(pool);
}

util::Result<models::Settings> insert_default_settings(Pool& pool) {
  models::Settings defaults = models::Settings::default_record();
  {
    LW_TRY_ASSIGN(auto connection, pool.acquire());
    auto inserted =
        execute(*connection, "INSERT INTO settings (id, data) VALUES (1, ?)", defaults.to_text());
    if (inserted) return defaults;
    if (!is_uniqueness_error(inserted.error())) return std::unexpected(inserted.error());
  }
  // Another reader stored the row between our read and our insert: its row is the answer.
  LW_TRY_ASSIGN(const auto stored, read_settings_text(pool));
  if (stored) return settings_or_defaults(*stored);
  return defaults;
}

util::Result<void> update_settings(Pool& pool, const models::Settings& settings) {
  nlohmann::json copy = settings_to_sync_json(settings, pool.clock());
  const std::optional<nlohmann::json> stored = stored_object(pool);
  const nlohmann::json kept = unknown_members(stored, copy);
  const auto block_types = unknown_block_type_members(stored, copy);
  {
    LW_TRY_ASSIGN(auto connection, pool.acquire());
    LW_TRY(execute(*connection, "INSERT OR REPLACE INTO settings (id, data) VALUES (1, ?)",
                   with_members(settings.to_text(), settings, kept, block_types)));
  }
  for (const auto& [key, value] : kept.items()) copy[key] = value;
  for (nlohmann::json& block_type : copy["customBlockTypes"]) {
    const auto found = block_types.find(block_type["id"].get<std::string>());
    if (found == block_types.end()) continue;
    for (const auto& [key, value] : found->second.items()) block_type[key] = value;
  }
  // The connection is back first: the queue takes one of its own.
  const std::string payload = util::write_json(copy);
  // A failure to queue never fails the write; the next write queues the whole record again.
  (void)sync_queue::queue_sync_operation(pool, models::SyncEntity::UserSettings, util::kNilUuid,
                                         models::SyncOperation::Update, payload);
  return {};
}

}  // namespace lumenwick::database
