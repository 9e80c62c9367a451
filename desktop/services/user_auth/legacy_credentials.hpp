#pragma once

#include <string_view>

#include "core/encryption/secret_store.hpp"

namespace lumenwick::desktop::user_auth {

inline constexpr std::string_view kLegacyCredentialsService = "lumenwick-user-auth";
inline constexpr std::string_view kLegacyCredentialsEntry = "user-auth-credentials";

// Removes the client credentials that older versions kept in the secret store (service
// "lumenwick-user-auth", entry "user-auth-credentials"); nothing reads them any more. Logs a
// removal at Info and a failure at Warn; an absent entry is silent. Never fails its caller.
void scrub_legacy_credentials_keyring_entry(encryption::SecretStore& store);

}  // namespace lumenwick::desktop::user_auth
