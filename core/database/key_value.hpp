#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/database/pool.hpp"
#include "core/encryption/machine_id.hpp"
#include "core/util/result.hpp"

namespace lumenwick::database {

inline constexpr std::string_view kAuthUserKey = "auth_user";
inline constexpr std::string_view kAuthTokensKey = "auth_tokens";
// The id of the account last signed in on this device; it survives the sign-out's wipe.
inline constexpr std::string_view kLastAccountIdKey = "last_account_id";

// Nothing when no row has the key.
util::Result<std::optional<std::string>> get_key_value(Pool& pool, std::string_view key);
// Adds the key or replaces its value.
util::Result<void> set_key_value(Pool& pool, std::string_view key, std::string_view value);
// Adds the key unless a row has it already, whose value then stays.
util::Result<void> add_key_value(Pool& pool, std::string_view key, std::string_view value);
// Replaces the value of a key that has a row; a missing key stays missing.
util::Result<void> update_key_value(Pool& pool, std::string_view key, std::string_view value);
// Removes the key's row, if any.
util::Result<void> delete_key_value(Pool& pool, std::string_view key);

// The sign-in copies, stored wrapped to this machine. A failed wrap stores nothing.
util::Result<void> store_auth_user(Pool& pool, std::string_view user_json,
                                   const encryption::MachineIdSource& machine_id = {});
util::Result<void> store_auth_tokens(Pool& pool, std::string_view tokens_json,
                                     const encryption::MachineIdSource& machine_id = {});

// Removes both sign-in copies at once.
util::Result<void> delete_auth_copies(Pool& pool);

// The copies as they were given; rows written unwrapped by older versions read unchanged.
util::Result<std::optional<std::string>> load_auth_user_copy(
    Pool& pool, const encryption::MachineIdSource& machine_id = {});
util::Result<std::optional<std::string>> load_auth_tokens_copy(
    Pool& pool, const encryption::MachineIdSource& machine_id = {});

}  // namespace lumenwick::database
