#pragma once

// One transaction around several operations written against the pool: while it runs, every
// acquire on this thread lends the same connection, so their statements commit together or not
// at all.

#include <memory>
#include <type_traits>

#include "core/database/pool.hpp"
#include "core/database/sqlite.hpp"

namespace lumenwick::database {

// The pin with_pool_transaction would take, taken ahead: none when this thread holds one
// already. A caller that must hold another lock across the transaction takes the pin first, in
// the order the pull takes them (the pin, then the running session), so neither waits on the
// other.
inline util::Result<std::unique_ptr<ConnectionPin>> pin_for_transaction(Pool& pool) {
  if (pool.pinned_to_this_thread()) return std::unique_ptr<ConnectionPin>{};
  return pool.pin_to_this_thread_when_free();
}

// Runs body() in a transaction. Inside a pin this thread holds already (a pull's batch of
// applied records) it becomes a savepoint of that one's transaction; otherwise the pool is
// pinned to this thread for its length, after another thread's pin has gone. A failing body
// undoes everything it wrote and its error is returned.
template <typename Body>
[[nodiscard]] auto with_pool_transaction(Pool& pool, Body&& body) -> std::invoke_result_t<Body&> {
  std::unique_ptr<ConnectionPin> own;
  if (!pool.pinned_to_this_thread()) {
    LW_TRY_ASSIGN(auto pin, pool.pin_to_this_thread_when_free());
    own = std::move(pin);
  }
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  return with_transaction(*connection, [&](Connection&) { return body(); });
}

}  // namespace lumenwick::database
