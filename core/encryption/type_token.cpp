/*
 * Replaces entity type names with keyed hashes and builds the table that leads back. A hash cannot
 * be undone, so the table comes from hashing the known names under the same key and is useful for
 * that key only.
 */
#include "core/encryption/type_token.hpp"

#include <sodium.h>

#include "core/encryption/sodium_support.hpp"
#include "core/util/codec.hpp"

namespace lumenwick::encryption {

std::string tokenize_entity_type(const AccountKey& key, std::string_view entity_type) {
  // The HMAC call takes the key as a bare pointer without a length, so a size mismatch has to stop
  // the build.
  static_assert(crypto_auth_hmacsha256_KEYBYTES == Key32::kSize);
  ensure_sodium();
  std::array<std::uint8_t, crypto_auth_hmacsha256_BYTES> mac{};
  const auto message = as_bytes(entity_type);
  crypto_auth_hmacsha256(mac.data(), message.data(), message.size(), key.bytes().data());
  return util::hex_encode(mac);
}

std::map<std::string, std::string> entity_type_reverse_map(
    const AccountKey& key, std::span<const std::string_view> entity_types) {
  std::map<std::string, std::string> out;
  for (const std::string_view name : entity_types) {
    if (name == kUntokenisedEntityType) continue;
    out.insert_or_assign(tokenize_entity_type(key, name), std::string(name));
  }
  return out;
}

}  // namespace lumenwick::encryption
