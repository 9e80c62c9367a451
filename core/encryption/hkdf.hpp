#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "core/util/result.hpp"

namespace lumenwick::encryption {

// 32 bytes of key material, wiped when the value goes away (copies wipe their own storage).
class Key32 {
 public:
  static constexpr std::size_t kSize = 32;

  Key32() noexcept { m_bytes.fill(0); }
  explicit Key32(std::span<const std::uint8_t, kSize> bytes) noexcept;
  Key32(const Key32& other) noexcept = default;
  Key32& operator=(const Key32& other) noexcept = default;
  ~Key32();

  std::span<const std::uint8_t, kSize> bytes() const noexcept { return m_bytes; }
  std::span<std::uint8_t, kSize> mutable_bytes() noexcept { return m_bytes; }
  // 64 lowercase hex digits.
  std::string hex() const;

  friend bool operator==(const Key32& a, const Key32& b) noexcept;

 private:
  std::array<std::uint8_t, kSize> m_bytes;
};

// HKDF-SHA256 of RFC 5869 (extract, then expand) with 32 bytes of output. Any input may be
// empty. Fails only when OpenSSL cannot provide the algorithm.
util::Result<Key32> hkdf_sha256(std::span<const std::uint8_t> salt,
                                std::span<const std::uint8_t> ikm,
                                std::span<const std::uint8_t> info);

}  // namespace lumenwick::encryption
