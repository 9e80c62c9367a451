#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/encryption/hkdf.hpp"
#include "core/util/result.hpp"

namespace lumenwick::encryption {

// The account's end-to-end key: 32 bytes, a plain copyable value wiped when it goes away.
class AccountKey {
 public:
  explicit AccountKey(std::span<const std::uint8_t, 32> bytes) noexcept : m_key(bytes) {}
  explicit AccountKey(const Key32& key) noexcept : m_key(key) {}

  // 32 bytes from the operating system's secure random source.
  static AccountKey generate();

  // 13 groups of 4 Base32 characters (RFC 4648, no padding) joined by "-": 64 characters.
  std::string to_recovery_key() const;

  // Reads text as typed or pasted: Unicode white space and "-" are dropped anywhere, the rest is
  // upper-cased and decoded as strict unpadded Base32. Errors:
  //   "Invalid recovery key format: <fault> at <index into the cleaned text>"
  //   "Invalid recovery key length: expected 32 bytes, got <n>"
  static util::Result<AccountKey> from_recovery_key(std::string_view text);

  // SHA-256 of the raw key bytes, 64 lowercase hex digits: what the server keeps to recognise
  // the key without learning it.
  std::string verification_hash() const;

  std::span<const std::uint8_t, 32> bytes() const noexcept { return m_key.bytes(); }
  const Key32& key() const noexcept { return m_key; }

  friend bool operator==(const AccountKey&, const AccountKey&) noexcept = default;

 private:
  Key32 m_key;
};

}  // namespace lumenwick::encryption
