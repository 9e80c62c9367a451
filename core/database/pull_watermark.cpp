/*
 * Keeps the position of the pull in two tables: last_pull_at in row 1 of sync_state, and the
 * resume point and the full-pull mark as keys of key_value_store. A run asks
 * begin_full_pull_if_needed before it pushes, reads its starting point, and stores the new one
 * through update_last_sync. Functions that write both tables do so in one transaction, so a
 * watermark is not left beside a resume point of another pull.
 */
#include "core/database/pull_watermark.hpp"

#include "core/database/sqlite.hpp"
#include "core/util/time_text.hpp"

namespace lumenwick::database {

util::Result<void> clear_pull_watermark(Pool& pool) {
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  return with_transaction(*connection, [](Connection& c) -> util::Result<void> {
    LW_TRY(execute(c, "UPDATE sync_state SET last_pull_at = NULL WHERE id = 1"));
    LW_TRY(execute(c, "DELETE FROM key_value_store WHERE key = ?", kPullResumeKey));
    return {};
  });
}

// The mark is read before the watermark because a cut-short pull may have stored a watermark
// already; the mark alone then says that the rest has still to come.
util::Result<bool> begin_full_pull_if_needed(Pool& pool) {
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  return with_transaction(*connection, [](Connection& c) -> util::Result<bool> {
    LW_TRY_ASSIGN(auto pending, query_text(c, "SELECT value FROM key_value_store WHERE key = ?",
                                           kFullPullPendingKey));
    if (pending) return true;
    LW_TRY_ASSIGN(auto watermark,
                  query_int64(c, "SELECT 1 FROM sync_state WHERE id = 1 AND last_pull_at IS NULL"));
    // The query finds a row only when row 1 exists and its watermark is NULL, so a missing row
    // also ends here and sets no mark.
    if (!watermark.has_value()) return false;
    LW_TRY(execute(c, "INSERT OR REPLACE INTO key_value_store (key, value) VALUES (?, '1')",
                   kFullPullPendingKey));
    return true;
  });
}

util::Result<void> end_full_pull(Pool& pool) {
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  LW_TRY(execute(*connection, "DELETE FROM key_value_store WHERE key = ?", kFullPullPendingKey));
  return {};
}

util::Result<std::optional<std::string>> read_pull_resume(Pool& pool) {
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  return query_text(*connection, "SELECT value FROM key_value_store WHERE key = ?", kPullResumeKey);
}

util::Result<std::optional<std::string>> read_pull_watermark(Pool& pool) {
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  LW_TRY_ASSIGN(auto statement,
                connection->prepare("SELECT last_pull_at FROM sync_state WHERE id = 1"));
  // Stepping by hand tells a missing row, an error here, from a NULL column, which comes back as
  // none.
  LW_TRY_ASSIGN(auto row, statement.step());
  if (!row)
    return std::unexpected(
        util::Error{"no rows returned by a query that expected to return at least one row"});
  return statement.column_text(0);
}

util::Result<void> update_last_sync(Pool& pool, std::string_view last_sync_at,
                                    std::string_view last_pull_at,
                                    const std::optional<std::string>& resume_after) {
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  return with_transaction(*connection, [&](Connection& c) -> util::Result<void> {
    LW_TRY(execute(c, "UPDATE sync_state SET last_sync_at = ?, last_pull_at = ? WHERE id = 1",
                   last_sync_at, last_pull_at));
    // A complete pull must remove the old resume point, or the next pull would go on from it
    // instead of from the new watermark.
    LW_TRY(resume_after
               ? execute(c, "INSERT OR REPLACE INTO key_value_store (key, value) VALUES (?, ?)",
                         kPullResumeKey, *resume_after)
               : execute(c, "DELETE FROM key_value_store WHERE key = ?", kPullResumeKey));
    return {};
  });
}

util::Result<void> rewind_pull_watermark(Pool& pool, std::string_view server_time) {
  const auto target = util::parse_instant(server_time);
  // Done before a connection is borrowed, since clear_pull_watermark acquires its own.
  if (!target) return clear_pull_watermark(pool);
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  return with_transaction(*connection, [&](Connection& c) -> util::Result<void> {
    LW_TRY_ASSIGN(auto watermark,
                  query_text(c, "SELECT last_pull_at FROM sync_state WHERE id = 1"));
    // None already asks for everything.
    if (watermark) {
      const auto stored = util::parse_instant(*watermark);
      // Compared as instants, not as text. With a target of 12:00, a stored 12:05 moves back to
      // 12:00 and 11:50 stays. A stored text that does not parse is replaced as well.
      if (!stored || *stored > *target) {
        LW_TRY(execute(c, "UPDATE sync_state SET last_pull_at = ? WHERE id = 1", server_time));
      }
    }
    LW_TRY_ASSIGN(auto resume,
                  query_text(c, "SELECT value FROM key_value_store WHERE key = ?", kPullResumeKey));
    if (resume) {
      const auto after = util::parse_instant(*resume);
      // Equality counts here, unlike for the watermark: a resumed pull asks only for what came
      // after its point, so resuming at exactly 12:00 would miss a record stored at 12:00.
      if (!after || *after >= *target) {
        LW_TRY(execute(c, "DELETE FROM key_value_store WHERE key = ?", kPullResumeKey));
      }
    }
    return {};
  });
}

}  // namespace lumenwick::database
