#pragma once

// A transaction held open across calls, for a caller that lets many writes share one commit
// (the pull's batches of applied records): with_transaction (sqlite.hpp) for a body that runs
// within one call.

#include "core/database/sqlite.hpp"
#include "core/util/result.hpp"

namespace lumenwick::database {

// BEGIN IMMEDIATE: fails when the file is too busy to take its write lock now.
util::Result<void> begin_transaction(Connection& connection);

// Commits the open transaction. A refused commit rolls back what it leaves open (a COMMIT
// refused with BUSY leaves the transaction open), and its error is returned.
util::Result<void> commit_transaction(Connection& connection);

}  // namespace lumenwick::database
