/*
 * Wraps libsodium's random source and authenticated cipher, giving results in place of status
 * codes. The functions that call into libsodium run ensure_sodium first, so callers need no
 * start-up step. Sealing and opening mirror each other: one adds a 16-byte tag, the other checks
 * and removes it.
 */
#include "core/encryption/sodium_support.hpp"

#include <sodium.h>

#include <cstdlib>
#include <mutex>

namespace lumenwick::encryption {

void ensure_sodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Fails only when the system cannot provide randomness at all; nothing here could run safely.
    if (sodium_init() < 0) std::abort();
  });
}

void random_fill(std::span<std::uint8_t> out) {
  ensure_sodium();
  randombytes_buf(out.data(), out.size());
}

util::Result<std::vector<std::uint8_t>> xchacha_seal(
    std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t, kXchachaNonceBytes> nonce,
    std::span<const std::uint8_t> plaintext, std::span<const std::uint8_t> associated_data) {
  ensure_sodium();
  // libsodium aborts the process on a message above this limit, so the size is tested first and
  // becomes an ordinary error.
  if (plaintext.size() > crypto_aead_xchacha20poly1305_ietf_MESSAGEBYTES_MAX)
    return std::unexpected(util::Error{"aead error"});
  std::vector<std::uint8_t> out(plaintext.size() + kXchachaTagBytes);
  unsigned long long written = 0;
  // The null argument is the secret nonce of libsodium's general interface, which this cipher does
  // not use.
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(
          out.data(), &written, plaintext.data(), plaintext.size(), associated_data.data(),
          associated_data.size(), nullptr, nonce.data(), key.data()) != 0)
    return std::unexpected(util::Error{"aead error"});
  out.resize(static_cast<std::size_t>(written));
  return out;
}

std::optional<std::vector<std::uint8_t>> xchacha_open(
    std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t, kXchachaNonceBytes> nonce,
    std::span<const std::uint8_t> sealed, std::span<const std::uint8_t> associated_data) {
  ensure_sodium();
  // Without this test the unsigned subtraction below would wrap, and 10 - 16 would ask for a huge
  // buffer. Exactly 16 bytes is valid: the sealed form of an empty message.
  if (sealed.size() < kXchachaTagBytes) return std::nullopt;
  std::vector<std::uint8_t> out(sealed.size() - kXchachaTagBytes);
  unsigned long long written = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(
          out.data(), &written, nullptr, sealed.data(), sealed.size(), associated_data.data(),
          associated_data.size(), nonce.data(), key.data()) != 0) {
    // The buffer is wiped and dropped, so callers get no bytes that failed authentication.
    sodium_memzero(out.data(), out.size());
    return std::nullopt;
  }
  out.resize(static_cast<std::size_t>(written));
  return out;
}

}  // namespace lumenwick::encryption
