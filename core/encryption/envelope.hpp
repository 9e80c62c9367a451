#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "core/encryption/account_key.hpp"
#include "core/util/result.hpp"

namespace lumenwick::encryption {

// The envelope of one synchronised record: {"ct": Base64(ciphertext + tag), "nonce": Base64(24
// random bytes), "v": 2}, XChaCha20-Poly1305 under the account key. Version 2 binds the record:
// its associated data is the plain entity type name, ":" and the id exactly as passed (never the
// type token). Version 1 (no associated data) is only read.

util::Result<nlohmann::json> encrypt_entity_bound(const AccountKey& key,
                                                  std::span<const std::uint8_t> plaintext,
                                                  std::string_view entity_type,
                                                  std::string_view entity_id);
util::Result<nlohmann::json> encrypt_entity_bound(const AccountKey& key, std::string_view plaintext,
                                                  std::string_view entity_type,
                                                  std::string_view entity_id);

// Opens version 2 under the binding, and version 1 whatever the binding. The plaintext must be
// UTF-8.
util::Result<std::string> decrypt_entity_bound(const AccountKey& key,
                                               const nlohmann::json& envelope,
                                               std::string_view entity_type,
                                               std::string_view entity_id);

// Opens version 1 only.
util::Result<std::string> decrypt_entity(const AccountKey& key, const nlohmann::json& envelope);

// An object holding "v", "nonce" and "ct", whatever their types.
bool is_encrypted_envelope(const nlohmann::json& value);

}  // namespace lumenwick::encryption
