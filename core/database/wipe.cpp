#include "core/database/wipe.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <ranges>
#include <string>
#include <string_view>
#include <vector>

#include "core/database/sqlite.hpp"
#include "core/models/sync_entities.hpp"
#include "core/util/line_sink.hpp"

namespace lumenwick::database {

namespace {

// This device's own tables, before the synced ones: some reference a synced table, none is
// referenced by one.
constexpr std::array<std::string_view, 5> kOwnTableDeletes = {
    "DELETE FROM medication_logs",  "DELETE FROM daily_metrics", "DELETE FROM external_events",
    "DELETE FROM calendar_sources", "DELETE FROM time_blocks",
};

// After the tables: the singletons' rows, the key-value store and the sync's own state.
constexpr std::array<std::string_view, 8> kStateStatements = {
    "UPDATE user_stats SET total_focus_minutes = 0, tasks_completed = 0, current_streak_days = 0, "
    "longest_streak_days = 0, points = 0, level = 1, total_xp = 0, last_active_date = NULL WHERE "
    "id = 1",
    "DELETE FROM settings WHERE id = 1",
    "DELETE FROM key_value_store WHERE key NOT IN ('device_id', 'device_name')",
    "UPDATE sync_state SET last_sync_at = NULL, last_pull_at = NULL WHERE id = 1",
    "DELETE FROM sync_queue",
    "DELETE FROM sync_tombstones",
    "DELETE FROM sync_set_aside",
    "DELETE FROM sync_kept_members",
};

// The own tables, then every synced entity's table with children before the tables they
// reference (the reverse of the order pulled records apply in: by rank, and within a rank by the
// entities' order), then the state statements. Built once.
const std::vector<std::string>& wipe_statements() {
  static const std::vector<std::string> statements = [] {
    std::vector<const models::SyncEntityInfo*> synced;
    for (const auto& info : std::views::reverse(models::kSyncEntities))
      if (info.local_table) synced.push_back(&info);
    std::ranges::stable_sort(synced, std::ranges::greater{},
                             [](const models::SyncEntityInfo* info) { return info->apply_rank; });
    std::vector<std::string> all(kOwnTableDeletes.begin(), kOwnTableDeletes.end());
    for (const auto* info : synced) all.push_back("DELETE FROM " + std::string(*info->local_table));
    all.insert(all.end(), kStateStatements.begin(), kStateStatements.end());
    return all;
  }();
  return statements;
}

}  // namespace

util::Result<void> clear_all_user_data(Pool& pool, StatsGeneration generation) {
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  // Nothing in here may take a second pooled connection: it would wait on this write lock.
  auto wiped = with_transaction(*connection, [generation](Connection& c) -> util::Result<void> {
    for (std::string_view sql : wipe_statements()) LW_TRY(execute(c, sql));
    if (generation == StatsGeneration::Reset) {
      LW_TRY(execute(c, "UPDATE user_stats SET adjust_gen = 0 WHERE id = 1"));
    }
    return {};
  });
  if (!wiped) return wiped;
  util::write_line(util::Stream::Out, "[Database] All user data cleared for account switch");
  return {};
}

}  // namespace lumenwick::database
