#include "core/database/wipe.hpp"

#include <array>
#include <string_view>

#include "core/database/sqlite.hpp"
#include "core/util/line_sink.hpp"

namespace lumenwick::database {

namespace {

constexpr std::array<std::string_view, 21> kWipeStatements = {
    "DELETE FROM dose_logs",
    "DELETE FROM task_occurrences",
    "DELETE FROM recurrence_rules",
    "DELETE FROM focus_sessions",
    "DELETE FROM mood_entries",
    "DELETE FROM sleep_logs",
    "DELETE FROM symptom_entries",
    "DELETE FROM medication_logs",
    "DELETE FROM daily_metrics",
    "DELETE FROM external_events",
    "DELETE FROM calendar_sources",
    "DELETE FROM time_blocks",
    "DELETE FROM tasks",
    "DELETE FROM medication_profiles",
    "DELETE FROM thought_trap_entries",
    "UPDATE user_stats SET total_focus_minutes = 0, tasks_completed = 0, current_streak_days = 0, "
    "longest_streak_days = 0, points = 0, level = 1, total_xp = 0, last_active_date = NULL WHERE "
    "id = 1",
    "DELETE FROM settings WHERE id = 1",
    "DELETE FROM key_value_store WHERE key NOT IN ('device_id', 'device_name')",
    "UPDATE sync_state SET last_sync_at = NULL, last_pull_at = NULL WHERE id = 1",
    "DELETE FROM sync_queue",
    "DELETE FROM sync_tombstones",
};

}  // namespace

[[nodiscard]] util::Result<void> clear_all_user_data(Pool& pool, StatsGeneration generation) {
  auto connection = pool.acquire();
  if (!connection) return std::unexpected(connection.error());
  // Nothing in here may take a second pooled connection: it would wait on this write lock.
  auto wiped = with_transaction(**connection, [generation](Connection& c) -> util::Result<void> {
    for (std::string_view sql : kWipeStatements)
      if (auto done = execute(c, sql); !done) return std::unexpected(done.error());
    if (generation == StatsGeneration::Reset) {
      if (auto done = execute(c, "UPDATE user_stats SET adjust_gen = 0 WHERE id = 1"); !done)
        return std::unexpected(done.error());
    }
    return {};
  });
  if (!wiped) return wiped;
  util::write_line(util::Stream::Out, "[Database] All user data cleared for account switch");
  return {};
}

}  // namespace lumenwick::database
