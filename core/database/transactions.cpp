/*
 * Brackets a run of writes on one connection; a failed commit returns COMMIT's own error, whatever
 * the rollback after it does.
 */
#include "core/database/transactions.hpp"

namespace lumenwick::database {

util::Result<void> begin_transaction(Connection& connection) {
  return connection.exec("BEGIN IMMEDIATE");
}

util::Result<void> commit_transaction(Connection& connection) {
  auto committed = connection.exec("COMMIT");
  if (!committed && connection.in_transaction()) (void)connection.exec("ROLLBACK");
  return committed;
}

}  // namespace lumenwick::database
