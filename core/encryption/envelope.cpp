/*
 * Turns a record's plaintext into a JSON envelope and back, with XChaCha20-Poly1305 under the
 * account key. Sealing draws a new nonce, authenticates the record's type and id along with the
 * text and writes version 2. Opening settles "v" first, since the version decides which associated
 * data is expected; after that both versions go through open_envelope. A failure comes back as an
 * error whose text tells which step stopped. No state is kept between calls.
 */
#include "core/encryption/envelope.hpp"

#include <sodium.h>

#include <array>
#include <optional>

#include "core/encryption/sodium_support.hpp"
#include "core/util/codec.hpp"
#include "core/util/text.hpp"

namespace lumenwick::encryption {

namespace {

using util::Error;

constexpr std::uint64_t kBoundVersion = 2;
constexpr std::uint64_t kUnboundVersion = 1;

// The text authenticated beside the ciphertext: type "note" and id "42" give "note:42". Sealing
// and opening must build identical bytes, so a change here would make existing version 2 envelopes
// fail to open.
std::string associated_data(std::string_view entity_type, std::string_view entity_id) {
  std::string out;
  out.reserve(entity_type.size() + 1 + entity_id.size());
  out += entity_type;
  out += ':';
  out += entity_id;
  return out;
}

// "v" as a non-negative integer. A parsed number is unsigned, one built in code signed; floats,
// strings and negative numbers do not count.
std::optional<std::uint64_t> read_version(const nlohmann::json& envelope) {
  if (!envelope.is_object()) return std::nullopt;
  const auto it = envelope.find("v");
  if (it == envelope.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  // This test is true for unsigned numbers too, but those have returned above, so only signed ones
  // get here: a 2 set in code counts as version 2, while -1 falls through to nothing.
  if (it->is_number_integer()) {
    const auto v = it->get<std::int64_t>();
    if (v >= 0) return static_cast<std::uint64_t>(v);
  }
  return std::nullopt;
}

Error unsupported(std::uint64_t version) {
  return Error{"Unsupported encryption version: " + std::to_string(version)};
}

// Steps shared by both versions once "v" is settled: members, Base64, nonce length, opening,
// UTF-8.
util::Result<std::string> open_envelope(const AccountKey& key, const nlohmann::json& envelope,
                                        std::string_view ad, std::string_view auth_failure) {
  const auto nonce_it = envelope.find("nonce");
  if (nonce_it == envelope.end() || !nonce_it->is_string())
    return std::unexpected(Error{"Missing nonce"});
  const auto ct_it = envelope.find("ct");
  if (ct_it == envelope.end() || !ct_it->is_string())
    return std::unexpected(Error{"Missing ciphertext"});

  // get_ref throws when the JSON value is not a string, so it relies on the type checks above.
  auto nonce = util::base64_decode(nonce_it->get_ref<const std::string&>());
  if (!nonce) return std::unexpected(Error{nonce.error().text()});
  auto sealed = util::base64_decode(ct_it->get_ref<const std::string&>());
  if (!sealed) return std::unexpected(Error{sealed.error().text()});
  // The fixed-size span below needs 24 bytes to be there, so any other length must stop here. A
  // nonce that decodes to 16 bytes ends with "got 16".
  if (nonce->size() != kXchachaNonceBytes)
    return std::unexpected(
        Error{"Invalid nonce length: expected 24, got " + std::to_string(nonce->size())});

  auto plain = xchacha_open(
      key.bytes(),
      std::span<const std::uint8_t, kXchachaNonceBytes>(nonce->data(), kXchachaNonceBytes), *sealed,
      as_bytes(ad));
  // xchacha_open gives no reason for a failure, so the caller passes the message; only the bound
  // form can name a wrong entity as a cause.
  if (!plain) return std::unexpected(Error{std::string(auth_failure)});
  // Once the text is copied, the decrypted buffer is wiped; if the copy turns out not to be UTF-8,
  // it is wiped as well before the error returns.
  std::string text(as_text(*plain));
  sodium_memzero(plain->data(), plain->size());
  if (!util::is_valid_utf8(text)) {
    sodium_memzero(text.data(), text.size());
    return std::unexpected(Error{"Decrypted data is not valid UTF-8"});
  }
  return text;
}

}  // namespace

util::Result<nlohmann::json> encrypt_entity_bound(const AccountKey& key,
                                                  std::span<const std::uint8_t> plaintext,
                                                  std::string_view entity_type,
                                                  std::string_view entity_id) {
  // The nonce must be new for each call, because using one twice under the same key breaks the
  // cipher's secrecy. At 24 random bytes a repeat is so unlikely that no counter or list of used
  // nonces is needed.
  std::array<std::uint8_t, kXchachaNonceBytes> nonce{};
  random_fill(nonce);
  const std::string ad = associated_data(entity_type, entity_id);
  auto sealed = xchacha_seal(key.bytes(), nonce, plaintext, as_bytes(ad));
  if (!sealed) return std::unexpected(Error{"Encryption failed: " + sealed.error().message});
  // nlohmann's object keeps keys sorted, which is the required order "ct", "nonce", "v".
  return nlohmann::json{
      {"ct", util::base64_encode(*sealed)},
      {"nonce", util::base64_encode(nonce)},
      {"v", kBoundVersion},
  };
}

util::Result<nlohmann::json> encrypt_entity_bound(const AccountKey& key, std::string_view plaintext,
                                                  std::string_view entity_type,
                                                  std::string_view entity_id) {
  return encrypt_entity_bound(key, as_bytes(plaintext), entity_type, entity_id);
}

util::Result<std::string> decrypt_entity_bound(const AccountKey& key,
                                               const nlohmann::json& envelope,
                                               std::string_view entity_type,
                                               std::string_view entity_id) {
  const auto version = read_version(envelope);
  if (!version) return std::unexpected(Error{"Missing encryption version"});
  // decrypt_entity reads "v" again and opens with empty associated data, so the type and id given
  // here play no part.
  if (*version == kUnboundVersion) return decrypt_entity(key, envelope);
  if (*version != kBoundVersion) return std::unexpected(unsupported(*version));
  return open_envelope(key, envelope, associated_data(entity_type, entity_id),
                       "Decryption failed - wrong key, wrong entity binding, or corrupted data");
}

util::Result<std::string> decrypt_entity(const AccountKey& key, const nlohmann::json& envelope) {
  const auto version = read_version(envelope);
  if (!version) return std::unexpected(Error{"Missing encryption version"});
  // Version 2 is refused rather than tried: its tag covers the type and id, which this function
  // does not have.
  if (*version != kUnboundVersion) return std::unexpected(unsupported(*version));
  return open_envelope(key, envelope, {}, "Decryption failed - wrong key or corrupted data");
}

bool is_encrypted_envelope(const nlohmann::json& value) {
  // True does not mean the envelope will open. With "v" as the string "2" it passes here, yet
  // decryption reports a missing version.
  return value.is_object() && value.contains("v") && value.contains("nonce") &&
         value.contains("ct");
}

}  // namespace lumenwick::encryption
