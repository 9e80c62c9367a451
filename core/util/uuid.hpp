#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/util/result.hpp"

namespace lumenwick::util {

// A 128-bit identifier, held as its 16 bytes in text order. Compares byte by byte, which is
// also the order of the lowercase text.
class Uuid {
 public:
  using Bytes = std::array<std::uint8_t, 16>;

  constexpr Uuid() = default;  // the nil UUID
  constexpr explicit Uuid(const Bytes& bytes) : m_bytes(bytes) {}

  static constexpr Uuid nil() { return Uuid(); }

  constexpr const Bytes& bytes() const { return m_bytes; }
  constexpr bool is_nil() const { return *this == nil(); }

  friend constexpr auto operator<=>(const Uuid&, const Uuid&) = default;

 private:
  Bytes m_bytes{};
};

// The nil UUID's text. Singletons (the statistics, the settings) are synchronised under it.
inline constexpr std::string_view kNilUuid = "00000000-0000-0000-0000-000000000000";

// Random (version 4).
Uuid uuid_v4();
// Name-based with SHA-1 (version 5): the same namespace and name always give the same id.
Uuid uuid_v5(const Uuid& name_space, std::string_view name);

// Lowercase hyphenated 8-4-4-4-12.
std::string to_string(const Uuid& id);

// Accepts hyphenated 8-4-4-4-12, 32 hex digits, the hyphenated form in braces, and
// "urn:uuid:" plus the hyphenated form; letters in either case. The length picks the form.
// Failures: "invalid length N" (N characters), "invalid character `c` at position P" (P counts
// characters from 1), "invalid group layout" (a hyphen missing, extra or misplaced).
Result<Uuid> parse_uuid(std::string_view text);

}  // namespace lumenwick::util

template <>
struct std::hash<lumenwick::util::Uuid> {
  std::size_t operator()(const lumenwick::util::Uuid& id) const noexcept {
    // The bytes are already well mixed for random and name-based ids; fold them together.
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    for (std::size_t i = 0; i < 8; ++i) {
      high = high << 8 | id.bytes()[i];
      low = low << 8 | id.bytes()[i + 8];
    }
    return std::hash<std::uint64_t>{}(high ^ (low * 0x9E3779B97F4A7C15ull));
  }
};
