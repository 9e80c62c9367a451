/*
 * Decodes, encodes, checks and trims UTF-8, and compares or trims text by ASCII rules. decode_utf8
 * is the core: the trimming, checking and lossy-copy loops advance by the length it returns, which
 * is at least 1 even for bad bytes, so they end. No state is kept between calls. The trim
 * functions return views, so the caller's text must outlive their results.
 */
#include "core/util/text.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace lumenwick::util {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool in_range(unsigned char byte, unsigned char low, unsigned char high) {
  return byte >= low && byte <= high;
}

}  // namespace

Utf8Step decode_utf8(std::string_view text, std::size_t pos) {
  // The cast matters where char is signed: bytes from 0x80 up would otherwise be negative and fail
  // the range tests.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
  const std::size_t available = text.size() - pos;
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1, true};

  // Table 3-7 of the Unicode standard: the lead byte fixes the length and the range allowed for
  // the second byte; later bytes are always 80-BF.
  std::size_t length = 0;
  unsigned char second_low = 0x80;
  unsigned char second_high = 0xBF;
  char32_t value = 0;
  if (in_range(lead, 0xC2, 0xDF)) {
    length = 2;
    value = lead & 0x1F;
  } else if (in_range(lead, 0xE0, 0xEF)) {
    length = 3;
    value = lead & 0x0F;
    if (lead == 0xE0) second_low = 0xA0;   // overlong
    if (lead == 0xED) second_high = 0x9F;  // surrogates
  } else if (in_range(lead, 0xF0, 0xF4)) {
    length = 4;
    value = lead & 0x07;
    if (lead == 0xF0) second_low = 0x90;   // overlong
    if (lead == 0xF4) second_high = 0x8F;  // above U+10FFFF
  } else {
    // Reached by stray continuation bytes 80-BF, by C0 and C1, which could only start overlong
    // forms, and by F5-FF.
    return {kReplacement, 1, false};
  }

  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char low = i == 1 ? second_low : 0x80;
    const unsigned char high = i == 1 ? second_high : 0xBF;
    // The length covers only the bytes accepted so far, so the offending byte is decoded again as
    // a lead. E2 82 41 gives a bad step of 2, then "A". Text that ends too soon takes the same
    // path.
    if (i >= available || !in_range(byte(i), low, high)) return {kReplacement, i, false};
    // Each later byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    value = (value << 6) | (byte(i) & 0x3F);
  }
  return {value, length, true};
}

void append_utf8(std::string& out, char32_t code_point) {
  if ((code_point >= 0xD800 && code_point <= 0xDFFF) || code_point > 0x10FFFF) {
    code_point = kReplacement;
  }
  const auto put = [&](std::uint32_t bits) { out.push_back(static_cast<char>(bits)); };
  if (code_point < 0x80) {
    put(code_point);
  } else if (code_point < 0x800) {
    // The lead byte takes the bits above the low six: U+00E9 becomes C3 A9.
    put(0xC0 | (code_point >> 6));
    put(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    put(0xE0 | (code_point >> 12));
    put(0x80 | ((code_point >> 6) & 0x3F));
    put(0x80 | (code_point & 0x3F));
  } else {
    put(0xF0 | (code_point >> 18));
    put(0x80 | ((code_point >> 12) & 0x3F));
    put(0x80 | ((code_point >> 6) & 0x3F));
    put(0x80 | (code_point & 0x3F));
  }
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
  // A begin equal to the size means that nothing worth keeping has been found yet.
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Step step = decode_utf8(text, pos);
    if (!step.valid || !is_white_space(step.code_point)) {
      if (begin == text.size()) begin = pos;
      // The end moves past each kept code point, so inner blanks stay: "  a b " ends with begin 2
      // and end 5.
      end = pos + step.length;
    }
    pos += step.length;
  }
  // Text of white space alone gives an empty view at the end of the input, still inside the
  // caller's buffer.
  if (begin >= end) return text.substr(text.size());
  return text.substr(begin, end - begin);
}

bool is_valid_utf8(std::string_view text) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Stored text is mostly ASCII: skip it eight bytes at a time, decoding only the rest.
    std::uint64_t chunk = 0;
    while (pos + sizeof chunk <= text.size()) {
      // Copying avoids an unaligned read, since pos can be any offset.
      std::memcpy(&chunk, text.data() + pos, sizeof chunk);
      if ((chunk & kHighBits) != 0) break;
      pos += sizeof chunk;
    }
    if (pos == text.size()) break;
    // Steps singly over ASCII that precedes a high byte within the chunk, or over a tail shorter
    // than eight bytes.
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const Utf8Step step = decode_utf8(text, pos);
    if (!step.valid) return false;
    pos += step.length;
  }
  return true;
}

std::string utf8_lossy(std::string_view text) {
  std::string out;
  // Only a first estimate: a replacement takes three bytes and may stand for a single bad one, so
  // the result can outgrow the input.
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Step step = decode_utf8(text, pos);
    if (step.valid) {
      out.append(text.substr(pos, step.length));
    } else {
      append_utf8(out, kReplacement);
    }
    pos += step.length;
  }
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  // Texts of different lengths are unequal, and bytes outside A-Z are compared as they stand.
  return std::ranges::equal(a, b, [&](char x, char y) { return lower(x) == lower(y); });
}

std::string_view trim_ows(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  // This search must succeed, because a character other than a blank was found above.
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

}  // namespace lumenwick::util
