#include "core/database/repairs.hpp"

#include <array>
#include <cstdint>
#include <string>

#include "core/database/sqlite.hpp"
#include "core/database/stats.hpp"
#include "core/util/line_sink.hpp"
#include "core/util/time_text.hpp"

namespace lumenwick::database {

std::span<const DataRepair> known_repairs() {
  static const std::array<DataRepair, 1> repairs{
      DataRepair{"2026-08-03-rebaseline-total-focus-minutes", rebaseline_total_focus_minutes},
  };
  return repairs;
}

util::Result<void> rebaseline_total_focus_minutes(Pool& pool) {
  std::int64_t new_total = 0;
  {
    LW_TRY_ASSIGN(auto connection, pool.acquire());
    // julianday keeps milliseconds, but the difference of two day numbers comes out a hair off
    // (80 minutes as 4799.99999 s); rounding to the millisecond before truncating to whole
    // seconds keeps an exact minute from losing one. A NULL julianday (an instant that does
    // not parse) makes `credited` NULL through the multi-argument MAX, and the WHERE then
    // leaves the row out. The sum is read leniently: a REAL target stored in an old row would
    // otherwise fail every start.
    LW_TRY_ASSIGN(auto total, query_int64(*connection, R"sql(
SELECT COALESCE(SUM(MIN(credited, target_duration_minutes + 30)), 0) FROM (
  SELECT MAX(0, (CAST(ROUND((julianday(ended_at) - julianday(started_at)) * 86400.0, 3)
                      AS INTEGER)
                 - paused_duration_seconds) / 60) AS credited,
         target_duration_minutes
  FROM focus_sessions WHERE ended_at IS NOT NULL
) WHERE credited <= 1440
)sql"));
    new_total = total.value_or(0);
  }
  const auto before = get_user_stats(pool);
  const std::int64_t old_total = before ? before->total_focus_minutes : 0;
  if (old_total == new_total) return {};
  {
    LW_TRY_ASSIGN(auto connection, pool.acquire());
    LW_TRY(execute(*connection,
                   "UPDATE user_stats SET total_focus_minutes = ?, adjust_gen = "
                   "adjust_gen + 1 WHERE id = 1",
                   new_total));
  }
  util::log_line(util::LogLevel::Info, "services::database",
                 "[Repair] total_focus_minutes re-baselined from session rows: " +
                     std::to_string(old_total) + " -> " + std::to_string(new_total) + " minutes");
  queue_user_stats_change(pool);
  return {};
}

util::Result<void> run_data_repairs(Pool& pool, std::span<const DataRepair> repairs) {
  {
    LW_TRY_ASSIGN(auto connection, pool.acquire());
    if (auto created =
            connection->exec("CREATE TABLE IF NOT EXISTS data_repairs (id TEXT PRIMARY KEY, "
                             "applied_at TEXT NOT "
                             "NULL)");
        !created)
      return created;
  }
  for (const DataRepair& repair : repairs) {
    {
      LW_TRY_ASSIGN(auto connection, pool.acquire());
      LW_TRY_ASSIGN(auto found,
                    query_text(*connection, "SELECT id FROM data_repairs WHERE id = ?", repair.id));
      if (found) continue;
    }
    // The repair takes connections of its own; none is held meanwhile.
    if (auto applied = repair.run(pool); !applied) return applied;
    LW_TRY_ASSIGN(auto connection, pool.acquire());
    const std::string now = util::format_instant(pool.clock().now(), util::Suffix::PlusZero);
    LW_TRY(execute(*connection, "INSERT INTO data_repairs (id, applied_at) VALUES (?, ?)",
                   repair.id, now));
  }
  return {};
}

}  // namespace lumenwick::database
