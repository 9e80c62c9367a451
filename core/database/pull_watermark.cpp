#include "core/database/pull_watermark.hpp"

#include "core/database/sqlite.hpp"

namespace lumenwick::database {

[[nodiscard]] util::Result<void> clear_pull_watermark(Pool& pool) {
  auto connection = pool.acquire();
  if (!connection) return std::unexpected(connection.error());
  auto done = execute(**connection, "UPDATE sync_state SET last_pull_at = NULL WHERE id = 1");
  if (!done) return std::unexpected(done.error());
  return {};
}

[[nodiscard]] util::Result<std::optional<std::string>> read_pull_watermark(Pool& pool) {
  auto connection = pool.acquire();
  if (!connection) return std::unexpected(connection.error());
  auto statement = (*connection)->prepare("SELECT last_pull_at FROM sync_state WHERE id = 1");
  if (!statement) return std::unexpected(statement.error());
  auto row = statement->step();
  if (!row) return std::unexpected(row.error());
  if (!*row)
    return std::unexpected(
        util::Error{"no rows returned by a query that expected to return at least one row"});
  return statement->column_text(0);
}

[[nodiscard]] util::Result<void> update_last_sync(Pool& pool, std::string_view last_sync_at,
                                                  std::string_view last_pull_at) {
  auto connection = pool.acquire();
  if (!connection) return std::unexpected(connection.error());
  auto done =
      execute(**connection, "UPDATE sync_state SET last_sync_at = ?, last_pull_at = ? WHERE id = 1",
              last_sync_at, last_pull_at);
  if (!done) return std::unexpected(done.error());
  return {};
}

}  // namespace lumenwick::database
