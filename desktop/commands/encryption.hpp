#pragma once

// The bodies of the encryption commands: set-up of the account's end-to-end key, its import on
// a further device through the recovery key, the reset, the status and the local export and
// clear. Requests go to the API server under /api/encryption/; errors are the display texts the
// interface shows and matches.

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/database/pool.hpp"
#include "core/util/http_client.hpp"
#include "core/util/json_write.hpp"
#include "core/util/result.hpp"
#include "desktop/services/encryption/account_key_store.hpp"
#include "desktop/services/user_auth/token_provider.hpp"

namespace lumenwick::shell::ipc {
class Registry;
}

namespace lumenwick::desktop::commands {

struct EncryptionStatus {
  bool is_configured = false;   // this device holds the account key
  bool server_enabled = false;  // the server was asked and has a key hash for the account
  bool needs_setup = false;     // neither

  // {"is_configured":…,"server_enabled":…,"needs_setup":…}, in that order.
  nlohmann::ordered_json to_json() const;

  friend bool operator==(const EncryptionStatus&, const EncryptionStatus&) = default;
};

// The response form: the keys of to_json(), in its order.
void write(util::JsonWriter& writer, const EncryptionStatus& status);

struct EncryptionDeps {
  AccountKeyStore& keys;
  std::shared_ptr<database::Pool> pool;
  TokenProvider& tokens;
  std::string base_url;  // the API server's origin, no trailing slash
  // Each request builds a client of its own with these; the defaults have no time-outs.
  util::HttpOptions http;
};

// A key on the device answers at once, without a token or a request, so it works offline.
util::Result<EncryptionStatus> get_encryption_status(EncryptionDeps& deps);

// Makes a new account key, registers its hash with the server and stores it; the recovery key.
util::Result<std::string> setup_encryption(EncryptionDeps& deps);

// Stores the key of `recovery_key` once the server has confirmed it belongs to the account,
// replacing any key on the device.
util::Result<void> import_recovery_key(EncryptionDeps& deps, std::string_view recovery_key);

// Forgets the key hash on the server, then the key and the user data on this device.
util::Result<void> reset_encryption(EncryptionDeps& deps);

// The recovery key of the key on this device. Local only.
util::Result<std::string> export_recovery_key(EncryptionDeps& deps);

// Deletes the key on this device only.
util::Result<void> clear_encryption_key(EncryptionDeps& deps);

// What the encryption commands share across calls; the pool comes with each call.
struct EncryptionServices {
  std::shared_ptr<AccountKeyStore> keys;
  std::shared_ptr<TokenProvider> tokens;
  std::string base_url;  // the API server's origin, no trailing slash
  util::HttpOptions http;
};

// clear_encryption_key and export_recovery_key (sync: local stores only), and
// get_encryption_status, setup_encryption, import_recovery_key and reset_encryption (async).
// Each takes the pool under the key "pool".
void register_encryption_commands(shell::ipc::Registry& registry, EncryptionServices services);

}  // namespace lumenwick::desktop::commands
