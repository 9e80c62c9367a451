#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/database/pool.hpp"
#include "core/encryption/machine_id.hpp"
#include "core/models/settings.hpp"
#include "core/util/result.hpp"

namespace lumenwick::database {

inline constexpr std::string_view k_auth_user_key = "auth_user";
inline constexpr std::string_view k_auth_tokens_key = "auth_tokens";

// Nothing when no row has the key.
util::Result<std::optional<std::string>> get_key_value(Pool& pool, std::string_view key);
// Adds the key or replaces its value.
util::Result<void> set_key_value(Pool& pool, std::string_view key, std::string_view value);

// The stored settings; the default record when the row does not parse (the row is left as it
// is). A missing row is inserted with the default record's text first.
util::Result<models::Settings> get_settings(Pool& pool);

// The missing-row step of get_settings: a plain insert of the defaults. When another reader
// inserted the row first (a uniqueness error), the row is read again and its record returned.
util::Result<models::Settings> insert_default_settings(Pool& pool);

// The sign-in copies, stored wrapped to this machine. A failed wrap stores nothing.
util::Result<void> store_auth_user(Pool& pool, std::string_view user_json,
                                   const encryption::MachineIdSource& machine_id = {});
util::Result<void> store_auth_tokens(Pool& pool, std::string_view tokens_json,
                                     const encryption::MachineIdSource& machine_id = {});

// The copies as they were given; rows written unwrapped by older versions read unchanged.
util::Result<std::optional<std::string>> load_auth_user_copy(
    Pool& pool, const encryption::MachineIdSource& machine_id = {});
util::Result<std::optional<std::string>> load_auth_tokens_copy(
    Pool& pool, const encryption::MachineIdSource& machine_id = {});

}  // namespace lumenwick::database
