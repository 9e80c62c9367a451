/*
 * Encrypts values under a key derived from the machine id, writes them as prefixed text and reads
 * such text back. Both directions derive the key anew, so a value opens only while the machine id
 * reads as it did at wrapping. Unwrapping checks prefix, Base64 and length before it reads the
 * machine id, so malformed text fails without touching those files.
 */
#include "core/encryption/local_wrap.hpp"

#include <sodium.h>

#include <array>

#include "core/encryption/sodium_support.hpp"
#include "core/util/codec.hpp"
#include "core/util/text.hpp"

namespace lumenwick::encryption {

namespace {

using util::Error;

// The first label is the HKDF salt and the second its info. Swapping them or changing a letter
// gives another key, and values already wrapped would no longer open.
constexpr std::string_view kSaltLabel = "lumenwick-device-kdf-v1";
constexpr std::string_view kInfoLabel = "lumenwick-local-wrap-key";

}  // namespace

util::Result<Key32> derive_local_wrapping_key(const MachineIdSource& source) {
  auto machine_id = read_machine_id(source);
  if (!machine_id)
    return std::unexpected(Error{"Failed to get machine ID: " + machine_id.error().message});
  return hkdf_sha256(as_bytes(kSaltLabel), as_bytes(*machine_id), as_bytes(kInfoLabel));
}

util::Result<std::string> local_wrap(std::string_view value, const MachineIdSource& source) {
  LW_TRY_ASSIGN(auto key, derive_local_wrapping_key(source));

  std::array<std::uint8_t, kXchachaNonceBytes> nonce{};
  random_fill(nonce);
  auto sealed = xchacha_seal(key.bytes(), nonce, as_bytes(value), {});
  if (!sealed) return std::unexpected(Error{"Local wrap failed: " + sealed.error().message});

  // The nonce goes first because unwrapping splits the blob at byte 24. A 5-byte value gives 24 +
  // 5 + 16 = 45 bytes, which is 60 Base64 characters after the prefix.
  util::Bytes blob(nonce.begin(), nonce.end());
  blob.insert(blob.end(), sealed->begin(), sealed->end());
  return std::string(kLocalWrapPrefix) + util::base64_encode(blob);
}

util::Result<std::string> local_unwrap(std::string_view stored, const MachineIdSource& source) {
  if (!stored.starts_with(kLocalWrapPrefix)) return std::string(stored);

  auto blob = util::base64_decode(stored.substr(kLocalWrapPrefix.size()));
  if (!blob)
    return std::unexpected(Error{"Local unwrap base64 decode failed: " + blob.error().text()});
  // Keeps first and subspan below within the blob. A blob of 24 to 39 bytes passes, but what
  // follows its nonce is shorter than a tag, so xchacha_open turns it down.
  if (blob->size() < kXchachaNonceBytes)
    return std::unexpected(Error{"Local unwrap: blob too short"});

  LW_TRY_ASSIGN(auto key, derive_local_wrapping_key(source));

  const std::span<const std::uint8_t> bytes(*blob);
  auto plain = xchacha_open(key.bytes(), bytes.first<kXchachaNonceBytes>(),
                            bytes.subspan(kXchachaNonceBytes), {});
  if (!plain)
    return std::unexpected(
        Error{"Local unwrap decryption failed: wrong machine or corrupted data"});
  std::string text(as_text(*plain));
  sodium_memzero(plain->data(), plain->size());
  if (!util::is_valid_utf8(text)) {
    sodium_memzero(text.data(), text.size());
    return std::unexpected(Error{"Local unwrap: decrypted data is not valid UTF-8"});
  }
  return text;
}

}  // namespace lumenwick::encryption
