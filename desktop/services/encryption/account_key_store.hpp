#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

#include "core/database/pool.hpp"
#include "core/encryption/account_key.hpp"
#include "core/encryption/machine_id.hpp"
#include "core/encryption/secret_store.hpp"
#include "core/util/result.hpp"

namespace lumenwick::desktop {

inline constexpr std::string_view kAccountKeyService = "lumenwick-encryption";
inline constexpr std::string_view kAccountKeyEntry = "account-key";
inline constexpr std::string_view kAccountKeyDbKey = "encryption_account_key";

inline constexpr std::string_view kAccountKeyNotPersisted =
    "Could not persist the encryption key to the keychain or local storage";

// The account key of this device, kept in three places: an in-memory cache, the secret store
// (64 lowercase hex digits) and a machine-wrapped copy in the database's key-value store. One
// instance per process; every operation is synchronous and safe from any thread. A null pool
// skips the database copy. Diagnostics go to standard error as "[Encryption] …" lines.
class AccountKeyStore {
 public:
  explicit AccountKeyStore(encryption::SecretStore& secret_store,
                           encryption::MachineIdSource machine_id = {});
  ~AccountKeyStore();
  AccountKeyStore(const AccountKeyStore&) = delete;
  AccountKeyStore& operator=(const AccountKeyStore&) = delete;

  // The cache first, then the database copy, then the secret store; the first key found is
  // cached. Nothing when no place holds a key. A database copy that cannot be read, unwrapped
  // or that holds a key of the wrong size is passed over for the secret store; malformed hex in
  // either place fails the load, as does a secret-store key of the wrong size.
  util::Result<std::optional<encryption::AccountKey>> load_account_key(database::Pool* pool);

  // Writes both persistent copies and caches the key whatever happens. Fails only when neither
  // the secret store nor the database copy was written.
  util::Result<void> store_account_key(const encryption::AccountKey& key, database::Pool* pool);

  // Removes both persistent copies, waiting for the database row to go, then wipes the cache.
  // Failures are reported on standard error only.
  void delete_account_key(database::Pool* pool);

 private:
  std::optional<encryption::AccountKey> cached() const;
  void cache(const encryption::AccountKey& key);

  encryption::SecretStore& m_secret_store;
  encryption::MachineIdSource m_machine_id;

  mutable std::mutex m_cache_mutex;
  std::array<std::uint8_t, 32> m_cached_bytes{};  // guarded by m_cache_mutex
  bool m_has_cached = false;                      // guarded by m_cache_mutex
};

}  // namespace lumenwick::desktop
