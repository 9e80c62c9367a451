#include "core/database/repairs.hpp"

#include <string>

#include "core/database/sqlite.hpp"
#include "core/util/time_text.hpp"

namespace lumenwick::database {

std::span<const DataRepair> known_repairs() { return {}; }

util::Result<void> run_data_repairs(Pool& pool, std::span<const DataRepair> repairs) {
  {
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(connection.error());
    if (auto created = (*connection)
                           ->exec("CREATE TABLE IF NOT EXISTS data_repairs (id TEXT PRIMARY KEY, "
                                  "applied_at TEXT NOT "
                                  "NULL)");
        !created)
      return created;
  }
  for (const DataRepair& repair : repairs) {
    {
      auto connection = pool.acquire();
      if (!connection) return std::unexpected(connection.error());
      auto found = query_text(**connection, "SELECT id FROM data_repairs WHERE id = ?", repair.id);
      if (!found) return std::unexpected(found.error());
      if (*found) continue;
    }
    // The repair takes connections of its own; none is held meanwhile.
    if (auto applied = repair.run(pool); !applied) return applied;
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(connection.error());
    const std::string now = util::format_instant(pool.clock().now(), util::Suffix::PlusZero);
    auto recorded = execute(**connection, "INSERT INTO data_repairs (id, applied_at) VALUES (?, ?)",
                            repair.id, now);
    if (!recorded) return std::unexpected(recorded.error());
  }
  return {};
}

}  // namespace lumenwick::database
