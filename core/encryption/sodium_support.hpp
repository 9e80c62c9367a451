#pragma once

// Shared libsodium plumbing of the encryption module: one-time initialisation, the secure random
// source and XChaCha20-Poly1305 (IETF) sealing as used by envelopes and local wrapping.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/result.hpp"

namespace lumenwick::encryption {

inline constexpr std::size_t kXchachaNonceBytes = 24;
inline constexpr std::size_t kXchachaTagBytes = 16;

// sodium_init() exactly once per process; safe from any thread.
void ensure_sodium();

// Fills the buffer from the operating system's secure random source.
void random_fill(std::span<std::uint8_t> out);

// Ciphertext followed by the 16-byte tag. Fails only when libsodium refuses (an oversized
// message); the error is the cipher's generic text.
util::Result<std::vector<std::uint8_t>> xchacha_seal(
    std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t, kXchachaNonceBytes> nonce,
    std::span<const std::uint8_t> plaintext, std::span<const std::uint8_t> associated_data);

// The plaintext, or nothing when authentication fails (also for input shorter than the tag).
std::optional<std::vector<std::uint8_t>> xchacha_open(
    std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t, kXchachaNonceBytes> nonce,
    std::span<const std::uint8_t> sealed, std::span<const std::uint8_t> associated_data);

inline std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace lumenwick::encryption
