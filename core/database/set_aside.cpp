/*
 * Stores, lists, counts and deletes rows of sync_set_aside, each holding one change under its
 * entity type and id. Every function borrows a connection from the pool for its own run and hands
 * a failure back as the result. Storing is the one operation that reads before it writes, so it
 * alone runs in a transaction.
 */
#include "core/database/set_aside.hpp"

#include "core/database/sqlite.hpp"

namespace lumenwick::database {

util::Result<bool> set_aside_change(Pool& pool, const SetAsideChange& change) {
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  return with_transaction(*connection, [&change](Connection& c) -> util::Result<bool> {
    // Counted before the insert, which would otherwise make a new entity look known. The immediate
    // transaction holds the write lock across both statements, so no other writer can add the row
    // in between.
    LW_TRY_ASSIGN(
        auto known,
        query_int64(c,
                    "SELECT COUNT(*) FROM sync_set_aside WHERE entity_type = ? AND entity_id = ?",
                    change.entity_type, change.entity_id));
    // REPLACE drops an old row only where the new one collides on a unique key, so keeping one row
    // per entity rests on the table's key over type and id.
    LW_TRY(
        execute(c,
                "INSERT OR REPLACE INTO sync_set_aside (entity_type, entity_id, envelope, error, "
                "set_aside_at, app_version, missing_parent) VALUES (?, ?, ?, ?, ?, ?, ?)",
                change.entity_type, change.entity_id, change.envelope, change.error,
                change.set_aside_at, change.app_version,
                static_cast<std::int64_t>(change.cause == SetAsideCause::MissingParent ? 1 : 0)));
    return known.value_or(0) == 0;
  });
}

util::Result<void> forget_set_aside(Pool& pool, std::string_view entity_type,
                                    std::string_view entity_id) {
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  // Matching no row succeeds as well, so a caller need not look first.
  LW_TRY(execute(*connection, "DELETE FROM sync_set_aside WHERE entity_type = ? AND entity_id = ?",
                 entity_type, entity_id));
  return {};
}

util::Result<std::vector<SetAsideChange>> list_set_aside(Pool& pool) {
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  LW_TRY_ASSIGN(auto statement,
                connection->prepare("SELECT entity_type, entity_id, envelope, error, set_aside_at, "
                                    "app_version, missing_parent FROM sync_set_aside ORDER BY "
                                    "set_aside_at, entity_type, entity_id"));
  std::vector<SetAsideChange> changes;
  while (true) {
    // A failing step returns its error and drops the rows gathered so far: the list is whole or
    // absent.
    LW_TRY_ASSIGN(auto row, statement.step());
    if (!row) return changes;
    SetAsideChange change;
    change.entity_type = statement.column_text(0).value_or("");
    change.entity_id = statement.column_text(1).value_or("");
    change.envelope = statement.column_text(2).value_or("");
    change.error = statement.column_text(3).value_or("");
    change.set_aside_at = statement.column_text(4).value_or("");
    change.app_version = statement.column_text(5).value_or("");
    // A NULL here reads as 0 and so as Refused.
    change.cause =
        statement.column_int64(6) != 0 ? SetAsideCause::MissingParent : SetAsideCause::Refused;
    changes.push_back(std::move(change));
  }
}

util::Result<std::int32_t> count_set_aside(Pool& pool) {
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  LW_TRY_ASSIGN(auto count, query_int64(*connection, "SELECT COUNT(*) FROM sync_set_aside"));
  return static_cast<std::int32_t>(count.value_or(0));
}

}  // namespace lumenwick::database
