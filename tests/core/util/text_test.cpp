/*
 * Checks white space trimming and UTF-8 encoding, decoding and repair. Where the range allows it,
 * every code point up to U+10FFFF is tried; elsewhere tables hold the edge cases as raw bytes. The
 * encoder builds many of the inputs, so a fault in append_utf8 can show up in the trimming tests
 * as well.
 */
#include "core/util/text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace lumenwick::util {
namespace {

std::string utf8(char32_t code_point) {
  std::string out;
  append_utf8(out, code_point);
  return out;
}

// Must stay in ascending order: the scan below collects its hits from low to high and compares the
// two lists element by element.
const std::vector<char32_t> kWhiteSpace = {
    0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x0085, 0x00A0, 0x1680,
    0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
    0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000,
};

TEST(TextWhiteSpace, TableIsExactlyTheTwentyFiveCodePoints) {
  std::vector<char32_t> found;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (is_white_space(c)) found.push_back(c);
  }
  EXPECT_EQ(found, kWhiteSpace);
}

TEST(TextWhiteSpace, TrimsEachWhiteSpaceCodePointOnBothEnds) {
  for (const char32_t c : kWhiteSpace) {
    const std::string space = utf8(c);
    const std::string inner = "a" + space + "b";
    // Two in front and one behind, so trimming must repeat and not stop after one code point. The
    // one between the letters has to stay.
    EXPECT_EQ(trim_white_space(space + space + inner + space), inner)
        << std::hex << static_cast<std::uint32_t>(c);
    EXPECT_EQ(trim_white_space(space), "") << std::hex << static_cast<std::uint32_t>(c);
  }
}

TEST(TextWhiteSpace, KeepsFormatCharactersAndIllFormedBytes) {
  // Bytes that decode to nothing count as text: they stop the trimming and are kept, also when the
  // last one is a lead byte followed by a blank.
  const struct {
    std::string input;
    std::string expected;
  } cases[] = {
      {utf8(0x200B) + "x" + utf8(0x200B), utf8(0x200B) + "x" + utf8(0x200B)},  // zero width space
      {utf8(0xFEFF) + "x", utf8(0xFEFF) + "x"},                                // byte order mark
      {utf8(0x180E) + "x", utf8(0x180E) + "x"},  // Mongolian vowel separator
      {" \xff x \xc3 ", "\xff x \xc3"},
      {"", ""},
      {"\t\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.input), c.expected) << c.input;
}

TEST(TextUtf8, LossyReplacesEachMaximalIllFormedSubsequence) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  // Bytes that begin a possible sequence share one replacement, so the truncated E2 82 gives one.
  // Where the second byte is not allowed after the first, each byte gets its own: E0 80 80 gives
  // three. In the last row F1 80 80, E1 80 and C2 are three cut-off sequences, which makes three
  // replacements before "b".
  const struct {
    std::string input;
    std::string expected;
  } cases[] = {
      {"plain ascii", "plain ascii"},
      {"\xC3\xA9\xE2\x80\xA8\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x80\xA8\xF0\x9F\x98\x80"},
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},  // U+10FFFF
      {"a\x80z", "a" + r + "z"},                 // lone continuation byte
      {"\xC0\x80", r + r},                       // overlong NUL: C0 never leads
      {"\xE0\x80\x80", r + r + r},               // overlong: E0 needs A0-BF next
      {"\xED\xA0\x80", r + r + r},               // encoded surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},       // above U+10FFFF
      {"\xF5\xFF", r + r},                       // bytes that lead nothing
      {"\xE2\x82", r},                           // truncated at the end
      {"\xF0\x9F\x98z", r + "z"},                // truncated before ASCII
      {"\xC3\xC3\xA9", r + "\xC3\xA9"},          // truncated before a new lead
      // Around the eight-byte ASCII runs the validity check skips.
      {"abcdefgh\x80", "abcdefgh" + r},
      {"abcdefg\xC3\xA9hijklmnop", "abcdefg\xC3\xA9hijklmnop"},
      {"abcdefghijklmnopqrstuvw\xE2\x82", "abcdefghijklmnopqrstuvw" + r},
      {"abcdefghijklmnop\xF0\x9F\x98\x80qrstuvwx\xFF",
       "abcdefghijklmnop\xF0\x9F\x98\x80qrstuvwx" + r},
      // The example of the Unicode standard's Table 3-8.
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + r + r + r + "b" + r + "c" + r + r + "d"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.input), c.expected) << c.input;
    // Text is valid exactly when the repair has nothing to change.
    EXPECT_EQ(is_valid_utf8(c.input), c.input == c.expected) << c.input;
  }
}

TEST(TextUtf8, EncodesScalarsAndReplacesTheRest) {
  // The largest values of two and three bytes and the smallest of four, then a surrogate and the
  // first value past the range, which both become U+FFFD.
  EXPECT_EQ(utf8(0x41), "A");
  EXPECT_EQ(utf8(0x7FF), "\xDF\xBF");
  EXPECT_EQ(utf8(0xFFFF), "\xEF\xBF\xBF");
  EXPECT_EQ(utf8(0x10000), "\xF0\x90\x80\x80");
  EXPECT_EQ(utf8(0xD800), "\xEF\xBF\xBD");
  EXPECT_EQ(utf8(0x110000), "\xEF\xBF\xBD");
  // Every scalar value survives a round trip through the decoder.
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    // Surrogates are encoded as U+FFFD, so they would not come back as themselves.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::string text = utf8(c);
    const Utf8Step step = decode_utf8(text, 0);
    // The length must cover the whole encoding. A fatal check stops at the first bad value instead
    // of reporting up to a million.
    ASSERT_TRUE(step.valid && step.code_point == c && step.length == text.size())
        << std::hex << static_cast<std::uint32_t>(c);
  }
}

}  // namespace
}  // namespace lumenwick::util
