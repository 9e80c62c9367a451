/*
 * Converts bytes to hex, Base64 and Base32 text and back. The encoders accept any bytes; each
 * decoder returns either the bytes or a DecodeError with the kind and position of the first
 * problem its checks meet. The Base64 and Base32 decoders check the whole text before they build
 * output, so their decoding loops need no checks. Their look-up tables are built at compile time
 * from the alphabets the encoders use, which keeps both directions in step.
 */
#include "core/util/codec.hpp"

#include <array>

namespace lumenwick::util {

namespace {

constexpr std::string_view kHexDigits = "0123456789abcdef";
constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kBase64urlAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::string_view kBase32Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

// Lies above every symbol value, of which the largest is 63, so it cannot be mistaken for one.
constexpr std::uint8_t kInvalid = 0xFF;

// Reverse look-up: byte value to symbol value, kInvalid outside the alphabet.
constexpr std::array<std::uint8_t, 256> reverse_table(std::string_view alphabet) {
  std::array<std::uint8_t, 256> table{};
  table.fill(kInvalid);
  for (std::size_t i = 0; i < alphabet.size(); ++i)
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  return table;
}

constexpr auto kBase64Values = reverse_table(kBase64Alphabet);
constexpr auto kBase32Values = reverse_table(kBase32Alphabet);

std::uint8_t hex_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  return kInvalid;
}

// Joins three bytes into a 24-bit block and cuts it into four 6-bit indexes, highest first: "Man"
// is 0x4D616E, giving 19, 22, 5, 46 and so "TWFu".
std::string base64_encode_with(std::span<const std::uint8_t> bytes, std::string_view alphabet,
                               bool pad) {
  std::string out;
  // Room for whole blocks, rounded up: 32 bytes reserve 44 characters, one more than the unpadded
  // form uses.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t block = (std::uint32_t{bytes[i]} << 16) |
                                (std::uint32_t{bytes[i + 1]} << 8) | std::uint32_t{bytes[i + 2]};
    out += alphabet[(block >> 18) & 0x3F];
    out += alphabet[(block >> 12) & 0x3F];
    out += alphabet[(block >> 6) & 0x3F];
    out += alphabet[block & 0x3F];
  }
  // One leftover byte makes two symbols and two make three. The bits they lack stay zero, as
  // base64_decode demands: "M" becomes "TQ==".
  const std::size_t rest = bytes.size() - i;
  if (rest == 0) return out;
  std::uint32_t block = std::uint32_t{bytes[i]} << 16;
  if (rest == 2) block |= std::uint32_t{bytes[i + 1]} << 8;
  out += alphabet[(block >> 18) & 0x3F];
  out += alphabet[(block >> 12) & 0x3F];
  if (rest == 2) out += alphabet[(block >> 6) & 0x3F];
  if (pad) out.append(3 - rest, '=');
  return out;
}

}  // namespace

std::string_view DecodeError::kind_text() const {
  switch (kind) {
    case Kind::OddNumberOfDigits:
      return "odd number of digits";
    case Kind::InvalidCharacter:
      return "invalid character";
    case Kind::InvalidLength:
      return "invalid length";
    case Kind::InvalidSymbol:
      return "invalid symbol";
    case Kind::InvalidPadding:
      return "invalid padding";
    case Kind::NonZeroTrailingBits:
      return "non-zero trailing bits";
  }
  // Reached only when kind holds a value outside the enumeration.
  return "invalid input";
}

std::string DecodeError::text() const {
  return std::string(kind_text()) + " at " + std::to_string(position);
}

std::string hex_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    out += kHexDigits[b >> 4];
    out += kHexDigits[b & 0x0F];
  }
  return out;
}

DecodeResult<Bytes> hex_decode(std::string_view text) {
  // The position is that of the last digit, the one without a partner: "abc" reports 2.
  if (text.size() % 2 != 0)
    return std::unexpected(DecodeError{DecodeError::Kind::OddNumberOfDigits, text.size() - 1});
  Bytes out;
  out.reserve(text.size() / 2);
  // Each pair is checked high digit first, so the leftmost bad character is reported: "4g" fails
  // at 1. Empty text gives empty bytes.
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const std::uint8_t high = hex_value(text[i]);
    if (high == kInvalid)
      return std::unexpected(DecodeError{DecodeError::Kind::InvalidCharacter, i});
    const std::uint8_t low = hex_value(text[i + 1]);
    if (low == kInvalid)
      return std::unexpected(DecodeError{DecodeError::Kind::InvalidCharacter, i + 1});
    out.push_back(static_cast<std::uint8_t>((high << 4) | low));
  }
  return out;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  return base64_encode_with(bytes, kBase64Alphabet, true);
}

std::string base64url_encode_nopad(std::span<const std::uint8_t> bytes) {
  return base64_encode_with(bytes, kBase64urlAlphabet, false);
}

DecodeResult<Bytes> base64_decode(std::string_view text) {
  const std::size_t n = text.size();
  if (n % 4 != 0) return std::unexpected(DecodeError{DecodeError::Kind::InvalidLength, n - n % 4});

  // Left to right, so the first bad character is the one reported. "=" is padding only as the
  // last character or as the last two.
  std::size_t data = n;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = text[i];
    if (c == '=') {
      // At the last place but one, the character after it must be "=" too: "TQ=a" fails at index
      // 2.
      if (i == n - 1 || (i == n - 2 && text[n - 1] == '=')) {
        data = i;
        break;
      }
      return std::unexpected(DecodeError{DecodeError::Kind::InvalidPadding, i});
    }
    // The cast keeps a byte of 0x80 or above from becoming a negative index where char is signed;
    // the table holds kInvalid for such bytes.
    if (kBase64Values[static_cast<unsigned char>(c)] == kInvalid)
      return std::unexpected(DecodeError{DecodeError::Kind::InvalidSymbol, i});
  }

  // The last symbol before the padding carries 2 (one "=") or 4 (two "=") unused bits.
  if (const std::size_t pad = n - data; pad > 0) {
    // In range, because padding takes at most two characters of a block of four, so at least two
    // symbols come before it.
    const std::uint8_t last = kBase64Values[static_cast<unsigned char>(text[data - 1])];
    // "TQ==" passes, as Q is 16 and its low four bits are zero; "TR==" fails at index 1, as R is
    // 17.
    const std::uint8_t unused_mask = pad == 1 ? 0x03 : 0x0F;
    if ((last & unused_mask) != 0)
      return std::unexpected(DecodeError{DecodeError::Kind::NonZeroTrailingBits, data - 1});
  }

  Bytes out;
  out.reserve(data * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < data; ++i) {
    acc = (acc << 6) | kBase64Values[static_cast<unsigned char>(text[i])];
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
      // Keeps only the bits not yet written, fewer than eight, so the next shift cannot overflow.
      // Those left at the end are the ones checked above and are dropped.
      acc &= (1u << bits) - 1;
    }
  }
  return out;
}

std::string base32_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() * 8 + 4) / 5);
  std::uint32_t acc = 0;
  int bits = 0;
  for (const std::uint8_t b : bytes) {
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out += kBase32Alphabet[(acc >> bits) & 0x1F];
    }
    acc &= (1u << bits) - 1;
  }
  // Moves the remaining bits to the top of a last symbol and fills it with zeros: 0xFF gives 31,
  // then 111 shifted to 28, so "74".
  if (bits > 0) out += kBase32Alphabet[(acc << (5 - bits)) & 0x1F];
  return out;
}

DecodeResult<Bytes> base32_decode(std::string_view text) {
  const std::size_t n = text.size();
  // One to four bytes beyond a whole group of five take 2, 4, 5 or 7 characters, so these
  // remainders fit no byte count.
  if (const std::size_t rest = n % 8; rest == 1 || rest == 3 || rest == 6)
    return std::unexpected(DecodeError{DecodeError::Kind::InvalidLength, n - rest});

  for (std::size_t i = 0; i < n; ++i) {
    if (kBase32Values[static_cast<unsigned char>(text[i])] == kInvalid)
      return std::unexpected(DecodeError{DecodeError::Kind::InvalidSymbol, i});
  }

  // Two characters carry 10 bits, 2 of them unused: "74" passes, "75" fails at index 1. Empty text
  // has none unused, so the last character is not read.
  if (const int unused = static_cast<int>(n * 5 % 8); unused > 0) {
    const std::uint8_t last = kBase32Values[static_cast<unsigned char>(text[n - 1])];
    if ((last & ((1u << unused) - 1)) != 0)
      return std::unexpected(DecodeError{DecodeError::Kind::NonZeroTrailingBits, n - 1});
  }

  Bytes out;
  out.reserve(n * 5 / 8);
  std::uint32_t acc = 0;
  int bits = 0;
  for (const char c : text) {
    acc = (acc << 5) | kBase32Values[static_cast<unsigned char>(c)];
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
    }
    acc &= (1u << bits) - 1;
  }
  return out;
}

}  // namespace lumenwick::util
