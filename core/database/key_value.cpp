#include "core/database/key_value.hpp"

#include "core/database/sqlite.hpp"
#include "core/encryption/local_wrap.hpp"

namespace lumenwick::database {

namespace {

// The settings row as stored: nothing when there is no row.
util::Result<std::optional<std::string>> read_settings_text(Pool& pool) {
  auto connection = pool.acquire();
  if (!connection) return std::unexpected(connection.error());
  return query_text(**connection, "SELECT data FROM settings WHERE id = 1");
}

models::Settings settings_or_defaults(const std::string& text) {
  auto parsed = models::Settings::read_text(text);
  return parsed ? std::move(*parsed) : models::Settings::default_record();
}

bool is_uniqueness_error(const util::Error& error) {
  const auto code = error_code(error);
  return code == SQLITE_CONSTRAINT_PRIMARYKEY || code == SQLITE_CONSTRAINT_UNIQUE;
}

util::Result<void> store_wrapped(Pool& pool, std::string_view key, std::string_view text,
                                 const encryption::MachineIdSource& machine_id) {
  auto wrapped = encryption::local_wrap(text, machine_id);
  if (!wrapped) return std::unexpected(wrapped.error());
  return set_key_value(pool, key, *wrapped);
}

util::Result<std::optional<std::string>> load_unwrapped(
    Pool& pool, std::string_view key, const encryption::MachineIdSource& machine_id) {
  auto stored = get_key_value(pool, key);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return std::optional<std::string>{};
  auto plain = encryption::local_unwrap(**stored, machine_id);
  if (!plain) return std::unexpected(plain.error());
  return std::optional<std::string>(std::move(*plain));
}

}  // namespace

util::Result<std::optional<std::string>> get_key_value(Pool& pool, std::string_view key) {
  auto connection = pool.acquire();
  if (!connection) return std::unexpected(connection.error());
  return query_text(**connection, "SELECT value FROM key_value_store WHERE key = ?", key);
}

util::Result<void> set_key_value(Pool& pool, std::string_view key, std::string_view value) {
  auto connection = pool.acquire();
  if (!connection) return std::unexpected(connection.error());
  auto done =
      execute(**connection, "INSERT OR REPLACE INTO key_value_store (key, value) VALUES (?, ?)",
              key, value);
  if (!done) return std::unexpected(done.error());
  return {};
}

util::Result<models::Settings> get_settings(Pool& pool) {
  auto stored = read_settings_text(pool);
  if (!stored) return std::unexpected(stored.error());
  if (*stored) return settings_or_defaults(**stored);
  return insert_default_settings(pool);
}

util::Result<models::Settings> insert_default_settings(Pool& pool) {
  models::Settings defaults = models::Settings::default_record();
  {
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(connection.error());
    auto inserted =
        execute(**connection, "INSERT INTO settings (id, data) VALUES (1, ?)", defaults.to_text());
    if (inserted) return defaults;
    if (!is_uniqueness_error(inserted.error())) return std::unexpected(inserted.error());
  }
  // Another reader stored the row between our read and our insert: its row is the answer.
  auto stored = read_settings_text(pool);
  if (!stored) return std::unexpected(stored.error());
  if (*stored) return settings_or_defaults(**stored);
  return defaults;
}

util::Result<void> store_auth_user(Pool& pool, std::string_view user_json,
                                   const encryption::MachineIdSource& machine_id) {
  return store_wrapped(pool, k_auth_user_key, user_json, machine_id);
}

util::Result<void> store_auth_tokens(Pool& pool, std::string_view tokens_json,
                                     const encryption::MachineIdSource& machine_id) {
  return store_wrapped(pool, k_auth_tokens_key, tokens_json, machine_id);
}

util::Result<std::optional<std::string>> load_auth_user_copy(
    Pool& pool, const encryption::MachineIdSource& machine_id) {
  return load_unwrapped(pool, k_auth_user_key, machine_id);
}

util::Result<std::optional<std::string>> load_auth_tokens_copy(
    Pool& pool, const encryption::MachineIdSource& machine_id) {
  return load_unwrapped(pool, k_auth_tokens_key, machine_id);
}

}  // namespace lumenwick::database
