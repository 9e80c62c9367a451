#include "desktop/services/encryption/account_key_store.hpp"

#include <sodium.h>

#include <algorithm>
#include <exception>
#include <span>
#include <string>
#include <utility>

#include "core/database/key_value.hpp"
#include "core/encryption/local_wrap.hpp"
#include "core/util/codec.hpp"
#include "core/util/line_sink.hpp"

namespace lumenwick::desktop {

namespace {

using encryption::AccountKey;
using util::Error;

// Wipes a buffer holding key material when it goes out of scope.
template <typename Buffer>
struct WipeOnExit {
  Buffer& buffer;
  ~WipeOnExit() { sodium_memzero(buffer.data(), buffer.size()); }
};
template <typename Buffer>
WipeOnExit(Buffer&) -> WipeOnExit<Buffer>;

void error_line(std::string_view text) { util::write_line(util::Stream::Err, text); }

// The key's hex digits as stored in the database copy, or nothing when there is no row.
// A row written unwrapped by an older version is wrapped in place; a failed rewrite is ignored,
// since the row still reads.
util::Result<std::optional<std::string>> load_key_text_from_db(
    database::Pool& pool, const encryption::MachineIdSource& machine_id) {
  LW_TRY_ASSIGN(auto stored, database::get_key_value(pool, kAccountKeyDbKey));
  if (!stored) return std::optional<std::string>{};
  WipeOnExit wipe_stored{*stored};

  LW_TRY_ASSIGN(auto plain, encryption::local_unwrap(*stored, machine_id));
  if (!stored.value().starts_with(encryption::kLocalWrapPrefix)) {
    auto wrapped = encryption::local_wrap(plain, machine_id);
    if (!wrapped) {
      sodium_memzero(plain.data(), plain.size());
      return std::unexpected(wrapped.error());
    }
    (void)database::update_key_value(pool, kAccountKeyDbKey, *wrapped);
  }
  return std::optional<std::string>(std::move(plain));
}

util::Result<void> store_key_text_to_db(database::Pool& pool, std::string_view hex,
                                        const encryption::MachineIdSource& machine_id) {
  LW_TRY_ASSIGN(auto wrapped, encryption::local_wrap(hex, machine_id));
  return database::set_key_value(pool, kAccountKeyDbKey, wrapped);
}

void delete_key_from_db(database::Pool& pool) {
  // Not reported: the cache is wiped either way.
  (void)database::delete_key_value(pool, kAccountKeyDbKey);
}

// Some(key) for 32 bytes, nothing for well-formed hex of another length.
util::Result<std::optional<AccountKey>> decode_key(std::string_view hex) {
  auto bytes = util::hex_decode(hex);
  if (!bytes) return std::unexpected(Error{bytes.error().text()});
  WipeOnExit wipe_bytes{*bytes};
  if (bytes->size() != 32) return std::optional<AccountKey>{};
  return std::optional<AccountKey>(
      AccountKey(std::span<const std::uint8_t, 32>(bytes->data(), 32)));
}

}  // namespace

AccountKeyStore::AccountKeyStore(encryption::SecretStore& secret_store,
                                 encryption::MachineIdSource machine_id)
    : m_secret_store(secret_store), m_machine_id(std::move(machine_id)) {}

AccountKeyStore::~AccountKeyStore() {
  sodium_memzero(m_cached_bytes.data(), m_cached_bytes.size());
}

std::optional<AccountKey> AccountKeyStore::cached() const {
  std::lock_guard lock(m_cache_mutex);
  if (!m_has_cached) return std::nullopt;
  return AccountKey(std::span<const std::uint8_t, 32>(m_cached_bytes));
}

void AccountKeyStore::cache(const AccountKey& key) {
  std::lock_guard lock(m_cache_mutex);
  std::ranges::copy(key.bytes(), m_cached_bytes.begin());
  m_has_cached = true;
}

util::Result<std::optional<AccountKey>> AccountKeyStore::load_account_key(database::Pool* pool) {
  if (auto key = cached()) return key;

  if (pool) {
    util::Result<std::optional<std::string>> from_db;
    try {
      from_db = load_key_text_from_db(*pool, m_machine_id);
    } catch (...) {
      return std::unexpected(Error{"Thread panicked loading key from DB"});
    }
    // An unreadable or foreign copy (wrapped on another machine) leaves the secret store to
    // answer; the error itself is of no use to the user.
    if (from_db && *from_db) {
      WipeOnExit wipe_text{**from_db};
      LW_TRY_ASSIGN(auto key, decode_key(**from_db));
      if (key) {
        cache(*key);
        error_line("[Encryption] Loaded key from SQLite fallback");
        return key;
      }
    }
  }

  auto secret = m_secret_store.get(kAccountKeyService, kAccountKeyEntry);
  if (!secret) {
    error_line("[Encryption] Keyring read failed: " + secret.error().message);
    return std::optional<AccountKey>{};
  }
  if (!*secret) return std::optional<AccountKey>{};
  WipeOnExit wipe_secret{**secret};
  LW_TRY_ASSIGN(auto key, decode_key(**secret));
  if (!key) return std::unexpected(Error{"Stored key has invalid length"});
  cache(*key);
  return key;
}

util::Result<void> AccountKeyStore::store_account_key(const AccountKey& key, database::Pool* pool) {
  std::string hex = key.key().hex();
  WipeOnExit wipe_hex{hex};

  const auto in_keyring = m_secret_store.set(kAccountKeyService, kAccountKeyEntry, hex);
  if (!in_keyring)
    error_line("[Encryption] Keyring write failed: " + in_keyring.error().message +
               ", using cache only");

  bool in_db = false;
  if (pool) {
    try {
      const auto stored = store_key_text_to_db(*pool, hex, m_machine_id);
      if (stored)
        in_db = true;
      else
        error_line("[Encryption] SQLite key write failed: " + stored.error().message);
    } catch (...) {
      error_line("[Encryption] SQLite key write thread panicked");
    }
  }

  // Cached even when nothing persisted: the key may already be registered with the server,
  // so this process must keep it to show the recovery key.
  cache(key);

  if (!in_keyring && !in_db) return std::unexpected(Error{std::string(kAccountKeyNotPersisted)});
  return {};
}

void AccountKeyStore::delete_account_key(database::Pool* pool) {
  if (const auto removed = m_secret_store.remove(kAccountKeyService, kAccountKeyEntry); !removed)
    error_line("[Encryption] Failed to delete keyring entry: " + removed.error().message);

  // Waited for, so a load right after the delete cannot bring the old row back into the cache.
  if (pool) {
    try {
      delete_key_from_db(*pool);
    } catch (...) {
    }
  }

  std::lock_guard lock(m_cache_mutex);
  sodium_memzero(m_cached_bytes.data(), m_cached_bytes.size());
  m_has_cached = false;
}

}  // namespace lumenwick::desktop
