#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumenwick::util {

using Bytes = std::vector<std::uint8_t>;

// Why a strict decoder refused its input, and where: the index of the offending character
// (for a bad length, the length rounded down to a whole block).
struct DecodeError {
  enum class Kind {
    OddNumberOfDigits,    // hex
    InvalidCharacter,     // hex
    InvalidLength,        // Base64, Base32
    InvalidSymbol,        // Base64, Base32
    InvalidPadding,       // Base64
    NonZeroTrailingBits,  // Base64, Base32
  };

  Kind kind;
  std::size_t position;

  // "invalid symbol", "odd number of digits", …
  std::string_view kind_text() const;
  // The kind followed by " at " and the position, e.g. "invalid symbol at 4".
  std::string text() const;

  friend bool operator==(const DecodeError&, const DecodeError&) = default;
};

template <typename T>
using DecodeResult = std::expected<T, DecodeError>;

// Lowercase hex, two digits a byte, most significant nibble first.
std::string hex_encode(std::span<const std::uint8_t> bytes);
// Either case; an odd length is reported before any character.
[[nodiscard]] DecodeResult<Bytes> hex_decode(std::string_view text);

// RFC 4648 Base64, standard alphabet with "=" padding.
std::string base64_encode(std::span<const std::uint8_t> bytes);
// Strict: the length is a multiple of 4, "=" only as the last one or two characters, and the
// bits the padding leaves unused are zero.
[[nodiscard]] DecodeResult<Bytes> base64_decode(std::string_view text);

// RFC 4648 base64url ("-" and "_") without padding; 32 bytes give 43 characters.
std::string base64url_encode_nopad(std::span<const std::uint8_t> bytes);

// RFC 4648 Base32 (A-Z, 2-7) without padding.
std::string base32_encode(std::span<const std::uint8_t> bytes);
// Strict and upper case only. Checks, in this order: the length (a count of 1, 3 or 6 modulo 8
// cannot be produced), every symbol, then the unused bits of the last character.
[[nodiscard]] DecodeResult<Bytes> base32_decode(std::string_view text);

}  // namespace lumenwick::util
