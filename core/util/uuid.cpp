#include "core/util/uuid.hpp"

#include <uuid/uuid.h>

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <vector>

namespace lumenwick::util {

namespace {

constexpr std::string_view kHexDigits = "0123456789abcdef";
constexpr std::string_view kUrnPrefix = "urn:uuid:";
constexpr std::size_t kHyphenated = 36;
constexpr std::size_t kSimple = 32;
constexpr std::size_t kBraced = kHyphenated + 2;
constexpr std::size_t kUrn = kUrnPrefix.size() + kHyphenated;

// Byte lengths of a well-formed UTF-8 sequence at the start of `s`, or 0.
std::size_t utf8_length(std::string_view s) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  if (s.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  return length;
}

// The text split into characters, so that lengths and positions in messages count what a
// person sees. A byte that starts no well-formed sequence is one character of its own.
std::vector<std::string_view> characters(std::string_view text) {
  std::vector<std::string_view> out;
  out.reserve(text.size());
  while (!text.empty()) {
    const std::size_t length = std::max<std::size_t>(utf8_length(text), 1);
    out.push_back(text.substr(0, length));
    text.remove_prefix(length);
  }
  return out;
}

int hex_value(std::string_view c) {
  if (c.size() != 1) return -1;
  const char ch = c[0];
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

Error invalid_character(std::string_view c, std::size_t index) {
  // A stray byte would make the message itself ill-formed UTF-8.
  const std::string shown = utf8_length(c) == c.size() ? std::string(c) : "\xEF\xBF\xBD";
  return Error{"invalid character `" + shown + "` at position " + std::to_string(index + 1)};
}

Error invalid_layout() { return Error{"invalid group layout"}; }

// Reads `count` characters from `from` on as hex digits, with a hyphen exactly at each index
// in `hyphens` (counted from `from`). Errors come in reading order.
Result<Uuid> read_groups(const std::vector<std::string_view>& chars, std::size_t from,
                         std::size_t count, std::initializer_list<std::size_t> hyphens) {
  Uuid::Bytes bytes{};
  std::size_t nibble = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view c = chars[from + i];
    const bool hyphen_here = std::find(hyphens.begin(), hyphens.end(), i) != hyphens.end();
    const int value = hex_value(c);
    if (hyphen_here) {
      if (c == "-") continue;
      if (value >= 0) return std::unexpected(invalid_layout());
      return std::unexpected(invalid_character(c, from + i));
    }
    if (value < 0) {
      if (c == "-") return std::unexpected(invalid_layout());
      return std::unexpected(invalid_character(c, from + i));
    }
    bytes[nibble / 2] = static_cast<std::uint8_t>(bytes[nibble / 2] << 4 | value);
    ++nibble;
  }
  return Uuid(bytes);
}

Result<Uuid> read_hyphenated(const std::vector<std::string_view>& chars, std::size_t from) {
  return read_groups(chars, from, kHyphenated, {8, 13, 18, 23});
}

std::optional<Error> expect(const std::vector<std::string_view>& chars, std::size_t index,
                            char wanted) {
  const std::string_view c = chars[index];
  const bool same = c.size() == 1 &&
                    (c[0] == wanted || (c[0] >= 'A' && c[0] <= 'Z' && c[0] - 'A' + 'a' == wanted));
  if (same) return std::nullopt;
  return invalid_character(c, index);
}

// The stored form, 8-4-4-12 hex digits with hyphens, read without splitting the text into
// characters: every id read from the database has it. Absent for anything else, which the full
// reading then takes, with its error messages.
std::optional<Uuid> read_canonical(std::string_view text) {
  if (text.size() != kHyphenated) return std::nullopt;
  Uuid::Bytes bytes{};
  std::size_t nibble = 0;
  for (std::size_t i = 0; i < kHyphenated; ++i) {
    const char ch = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (ch != '-') return std::nullopt;
      continue;
    }
    const int value = hex_value(std::string_view(&ch, 1));
    if (value < 0) return std::nullopt;
    bytes[nibble / 2] = static_cast<std::uint8_t>(bytes[nibble / 2] << 4 | value);
    ++nibble;
  }
  return Uuid(bytes);
}

}  // namespace

Uuid uuid_v4() {
  uuid_t raw;
  uuid_generate_random(raw);
  Uuid::Bytes bytes;
  std::copy(std::begin(raw), std::end(raw), bytes.begin());
  return Uuid(bytes);
}

Uuid uuid_v5(const Uuid& name_space, std::string_view name) {
  uuid_t ns;
  std::copy(name_space.bytes().begin(), name_space.bytes().end(), std::begin(ns));
  uuid_t raw;
  uuid_generate_sha1(raw, ns, name.data(), name.size());
  Uuid::Bytes bytes;
  std::copy(std::begin(raw), std::end(raw), bytes.begin());
  return Uuid(bytes);
}

std::string to_string(const Uuid& id) {
  std::string out;
  out.reserve(kHyphenated);
  for (std::size_t i = 0; i < id.bytes().size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHexDigits[id.bytes()[i] >> 4];
    out += kHexDigits[id.bytes()[i] & 0x0F];
  }
  return out;
}

Result<Uuid> parse_uuid(std::string_view text) {
  if (auto canonical = read_canonical(text)) return *canonical;
  const std::vector<std::string_view> chars = characters(text);
  switch (chars.size()) {
    case kSimple:
      return read_groups(chars, 0, kSimple, {});
    case kHyphenated:
      return read_hyphenated(chars, 0);
    case kBraced: {
      if (auto error = expect(chars, 0, '{')) return std::unexpected(*error);
      auto id = read_hyphenated(chars, 1);
      if (!id) return id;
      if (auto error = expect(chars, kBraced - 1, '}')) return std::unexpected(*error);
      return id;
    }
    case kUrn:
      for (std::size_t i = 0; i < kUrnPrefix.size(); ++i)
        if (auto error = expect(chars, i, kUrnPrefix[i])) return std::unexpected(*error);
      return read_hyphenated(chars, kUrnPrefix.size());
    default:
      return std::unexpected(Error{"invalid length " + std::to_string(chars.size())});
  }
}

}  // namespace lumenwick::util
