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

}  // namespace lumenwick::database
