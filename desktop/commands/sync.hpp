#pragma once

// The sync commands: a run, the status and the emptying of the queue.

#include <memory>
#include <string>

#include "desktop/services/encryption/account_key_store.hpp"
#include "desktop/services/sync/apply/registry.hpp"
#include "desktop/services/sync/pulled_copies.hpp"
#include "desktop/services/user_auth/token_provider.hpp"

namespace lumenwick::shell::ipc {
class Registry;
}

namespace lumenwick::util {
class Clock;
class HttpClient;
}  // namespace lumenwick::util

namespace lumenwick::desktop::commands {

struct SyncServices {
  std::shared_ptr<AccountKeyStore> keys;
  std::shared_ptr<TokenProvider> tokens;
  std::string base_url;  // the API server's origin, no trailing slash
  // Null: the shared sync client, the system clock and the application's apply rules over the
  // window's running session.
  const util::HttpClient* http = nullptr;
  util::Clock* clock = nullptr;
  const services::sync::ApplyRegistry* registry = nullptr;
  // What the pulls of this process applied; null: one made for the commands.
  std::shared_ptr<services::sync::PulledCopies> pulled;
};

// sync_data (async, the pool as "db", the running session as "active", and "userAsked" true for
// the user's own Sync, which runs even while automatic runs are held off), clear_sync_queue
// (async, "db"), get_set_aside_changes (async, "db": the pulled changes this device could not
// apply, for the diagnostics) and get_sync_status (sync).
void register_sync_commands(shell::ipc::Registry& registry, SyncServices services);

}  // namespace lumenwick::desktop::commands
