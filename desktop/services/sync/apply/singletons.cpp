// The three records an account has one of: statistics, settings and progression. Each stands
// back while a local change of its type waits, whatever the change's id. A merged statistics or
// progression record that differs from the pulled one is queued, dated after it: the device
// that sent it would otherwise never learn what this one adds, and the two would stay apart for
// good.

#include <chrono>
#include <optional>
#include <set>
#include <string>

#include "core/database/kept_members.hpp"
#include "core/database/key_value.hpp"
#include "core/database/pulled.hpp"
#include "core/database/pulled_fields.hpp"
#include "core/database/stats.hpp"
#include "core/database/sync_queue.hpp"
#include "core/database/synced_writes.hpp"
#include "core/util/json_read.hpp"
#include "core/util/json_write.hpp"
#include "core/util/line_sink.hpp"
#include "core/util/time_text.hpp"
#include "core/util/uuid.hpp"
#include "desktop/services/sync/apply/apply.hpp"
#include "desktop/services/sync/deps.hpp"
#include "desktop/services/sync/progression_merge.hpp"

namespace lumenwick::desktop::services::sync {
namespace {

using nlohmann::json;

using database::synced::kProgressionKey;

void log_info(const std::string& text) { util::log_line(util::LogLevel::Info, kLogTarget, text); }

// The sender's stamp of a pulled singleton: its statistics row's update time, or for the
// progression record the time its copy was queued, which the push adds.
constexpr std::string_view kStamp = "updated_at";

// A merged record queued here is dated after the pulled one it answers, whose stamp is its
// sender's clock: that clock may run ahead of this device's, and the server keeps the later of
// two changes. The second of margin covers the sender's queueing after it stamped it. None for a
// copy without a stamp that reads as an instant.
std::optional<util::Instant> not_before_of(const json& record) {
  if (!record.is_object()) return std::nullopt;
  const auto stamp = record.find(kStamp);
  if (stamp == record.end() || !stamp->is_string()) return std::nullopt;
  const auto at = util::parse_instant(stamp->get_ref<const std::string&>());
  if (!at) return std::nullopt;
  return *at + std::chrono::seconds(1);
}

util::Result<void> date_after_pulled(database::Pool& pool, models::SyncEntity entity,
                                     const json& record) {
  const auto at = not_before_of(record);
  if (!at) return {};
  return sync_queue::date_pending_change_after(pool, entity, util::kNilUuid, *at);
}

// The payload's own members, written anew with each copy.
const std::set<std::string> kPayloadOwn{"id", "updated_at"};
// The block types' two spellings, which the rule above settles.
const std::set<std::string> kBlockTypeKeys{"customBlockTypes", "custom_block_types"};

// A non-empty array under "customBlockTypes", else under "custom_block_types".
const json* block_types(const json& settings) {
  if (!settings.is_object()) return nullptr;
  for (const char* key : {"customBlockTypes", "custom_block_types"}) {
    const auto found = settings.find(key);
    if (found != settings.end() && found->is_array()) {
      return found->empty() ? nullptr : &*found;
    }
  }
  return nullptr;
}

}  // namespace

bool has_pending_changes_for(database::Pool& pool, models::SyncEntity entity) {
  return database::has_unsynced_changes_of_type(pool, entity);
}

util::Result<void> apply_stats_from_json(database::Pool& pool, const json& record) {
  if (has_pending_changes_for(pool, models::SyncEntity::UserStats)) {
    log_info("[Sync] Skipping stats pull — local stats changes pending in sync queue");
    return {};
  }
  LW_TRY_ASSIGN(auto incoming, database::pulled::read_pulled<database::PulledStats>(record));
  LW_TRY_ASSIGN(auto credits, database::read_device_credits(record));
  if (auto merged = database::merge_pulled_account_stats(pool, incoming, credits); !merged) {
    return merged;
  }
  // Lost, they are missing only from this device's next copy of the statistics.
  (void)database::keep_members(pool, models::SyncEntity::UserStats, util::kNilUuid,
                               database::unknown_members<database::PulledStats>(record));
  return date_after_pulled(pool, models::SyncEntity::UserStats, record);
}

util::Result<void> apply_settings_from_json(database::Pool& pool, const json& record) {
  if (has_pending_changes_for(pool, models::SyncEntity::UserSettings)) {
    log_info("[Sync] Skipping settings pull — local settings changes pending in sync queue");
    return {};
  }
  json incoming = record;
  std::optional<json> stored;
  if (incoming.is_object()) {
    if (auto text = database::stored_settings_text(pool); text && *text) {
      if (auto parsed = util::parse_json_document(**text); parsed && parsed->is_object()) {
        stored = std::move(*parsed);
      }
    }
  }
  if (stored && !block_types(incoming)) {
    // A device that never had custom block types must not clear the ones made here.
    if (const json* kept = block_types(*stored)) {
      incoming["customBlockTypes"] = *kept;
      log_info(
          "[Sync] Preserved non-empty customBlockTypes against an empty incoming settings blob");
    }
  }
  if (stored) {
    // A device of an older version leaves out the keys it predates; this one writes every key.
    // What such a blob leaves out keeps its value here (a null it holds stays a null).
    for (const auto& [key, value] : stored->items()) {
      if (kPayloadOwn.contains(key) || kBlockTypeKeys.contains(key)) continue;
      if (!incoming.contains(key)) incoming[key] = value;
    }
  }
  return database::store_settings_text(pool, util::write_json(incoming));
}

util::Result<void> apply_progression_from_json(database::Pool& pool, const json& record) {
  if (has_pending_changes_for(pool, models::SyncEntity::Progression)) {
    log_info("[Sync] Skipping progression pull — local progression changes pending in sync queue");
    return {};
  }
  LW_TRY_ASSIGN(auto stored, database::get_key_value(pool, kProgressionKey));
  // The stamp belongs to the copy on the wire, not to the record the interface keeps.
  json remote = record;
  if (remote.is_object()) remote.erase(std::string(kStamp));
  if (!stored) return database::set_key_value(pool, kProgressionKey, util::write_json(remote));
  auto local = util::parse_json_document(*stored);
  const json merged = merge_progression(local ? *local : json::object(), remote);
  if (!progression_differs(merged, remote)) {
    // Nothing here the sender lacks: its copy as it is, lists in its order, so that every
    // device ends with the one record.
    return database::set_key_value(pool, kProgressionKey,
                                   util::write_json(remote.is_object() ? remote : merged));
  }
  return database::synced::save_merged_progression(pool, util::write_json(merged),
                                                   not_before_of(record));
}

}  // namespace lumenwick::desktop::services::sync
