/*
 * Keeps text values under text keys in the key_value_store table, each of the plain operations
 * being one SQL statement on a connection taken from the pool for that call. The sign-in copies go
 * the longer way through the same operations: local_wrap and then set_key_value on the way in,
 * get_key_value and then local_unwrap on the way out. No state is held between calls, and a failed
 * step is handed to the caller as the result.
 */
#include "core/database/key_value.hpp"

#include "core/database/sqlite.hpp"
#include "core/encryption/local_wrap.hpp"

namespace lumenwick::database {

namespace {

// The wrap comes before the write, so when it fails the key's earlier row is still there.
util::Result<void> store_wrapped(Pool& pool, std::string_view key, std::string_view text,
                                 const encryption::MachineIdSource& machine_id) {
  LW_TRY_ASSIGN(auto wrapped, encryption::local_wrap(text, machine_id));
  return set_key_value(pool, key, wrapped);
}

util::Result<std::optional<std::string>> load_unwrapped(
    Pool& pool, std::string_view key, const encryption::MachineIdSource& machine_id) {
  LW_TRY_ASSIGN(auto stored, get_key_value(pool, key));
  // An absent key ends here as a success holding nothing, while a value that cannot be unwrapped
  // comes back as a failure, so a caller can tell the two apart.
  if (!stored) return std::optional<std::string>{};
  LW_TRY_ASSIGN(auto plain, encryption::local_unwrap(*stored, machine_id));
  return std::optional<std::string>(std::move(plain));
}

}  // namespace

util::Result<std::optional<std::string>> get_key_value(Pool& pool, std::string_view key) {
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  return query_text(*connection, "SELECT value FROM key_value_store WHERE key = ?", key);
}

// REPLACE needs a unique key column: without one each call would add another row.
util::Result<void> set_key_value(Pool& pool, std::string_view key, std::string_view value) {
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  LW_TRY(execute(*connection, "INSERT OR REPLACE INTO key_value_store (key, value) VALUES (?, ?)",
                 key, value));
  return {};
}

// Succeeds whether or not the row was added, so the result does not tell which value is now
// stored.
util::Result<void> add_key_value(Pool& pool, std::string_view key, std::string_view value) {
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  LW_TRY(execute(*connection, "INSERT OR IGNORE INTO key_value_store (key, value) VALUES (?, ?)",
                 key, value));
  return {};
}

util::Result<void> update_key_value(Pool& pool, std::string_view key, std::string_view value) {
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  // The value is bound before the key, the reverse of the parameters, because SET stands before
  // WHERE in the statement.
  LW_TRY(execute(*connection, "UPDATE key_value_store SET value = ? WHERE key = ?", value, key));
  return {};
}

util::Result<void> delete_key_value(Pool& pool, std::string_view key) {
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  LW_TRY(execute(*connection, "DELETE FROM key_value_store WHERE key = ?", key));
  return {};
}

util::Result<void> delete_auth_copies(Pool& pool) {
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  // The names written out here must stay equal to kAuthUserKey and kAuthTokensKey, or a copy would
  // survive.
  LW_TRY(execute(*connection,
                 "DELETE FROM key_value_store WHERE key IN ('auth_tokens', 'auth_user')"));
  return {};
}

util::Result<void> store_auth_user(Pool& pool, std::string_view user_json,
                                   const encryption::MachineIdSource& machine_id) {
  return store_wrapped(pool, kAuthUserKey, user_json, machine_id);
}

util::Result<void> store_auth_tokens(Pool& pool, std::string_view tokens_json,
                                     const encryption::MachineIdSource& machine_id) {
  return store_wrapped(pool, kAuthTokensKey, tokens_json, machine_id);
}

util::Result<std::optional<std::string>> load_auth_user_copy(
    Pool& pool, const encryption::MachineIdSource& machine_id) {
  return load_unwrapped(pool, kAuthUserKey, machine_id);
}

util::Result<std::optional<std::string>> load_auth_tokens_copy(
    Pool& pool, const encryption::MachineIdSource& machine_id) {
  return load_unwrapped(pool, kAuthTokensKey, machine_id);
}

}  // namespace lumenwick::database
