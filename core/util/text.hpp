#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lumenwick::util {

// One step of UTF-8 decoding. A well-formed sequence gives its code point; an ill-formed one
// gives valid = false and the length of its maximal subpart (Unicode's "U+FFFD substitution of
// maximal subparts"), so each such run stands for exactly one replacement character.
struct Utf8Step {
  char32_t code_point = 0;  // U+FFFD when !valid
  std::size_t length = 0;   // bytes consumed, at least 1 unless at the end
  bool valid = false;
};

// Decodes the sequence starting at text[pos]; pos must be < text.size().
Utf8Step decode_utf8(std::string_view text, std::size_t pos);

// Appends the UTF-8 form of a scalar value (surrogates and values above U+10FFFF become U+FFFD).
void append_utf8(std::string& out, char32_t code_point);

// Unicode White_Space: U+0009-000D, 0020, 0085, 00A0, 1680, 2000-200A, 2028, 2029, 202F, 205F,
// 3000. Not U+180E, U+200B or U+FEFF, which later Unicode versions dropped or never had.
bool is_white_space(char32_t code_point);

// The text without leading and trailing white-space code points. Ill-formed bytes are not white
// space, so they stop the trim and are kept.
std::string_view trim_white_space(std::string_view text);

bool is_valid_utf8(std::string_view text);

// Equal when ASCII letters are compared without case: the rule of protocol names and tokens.
bool ascii_iequals(std::string_view a, std::string_view b);

// The text without leading and trailing spaces and tabs (HTTP's optional white space).
std::string_view trim_ows(std::string_view text);

// The text with each maximal ill-formed subsequence replaced by one U+FFFD.
std::string utf8_lossy(std::string_view text);

}  // namespace lumenwick::util
