/*
 * Pins the exact text the JSON writer gives for numbers, strings and nested containers, and checks
 * that it reads back to the same values. Tables hold literal expected output. Two random tests
 * reach further: one sends float bit patterns through the formatters and back through
 * std::from_chars, the other compares append_json_string with a plain byte-by-byte reference. The
 * seeds are constant, so a failing input turns up again on the next run. The last test takes whole
 * nlohmann values through write_json and parse_json_document.
 */
#include "core/util/json_write.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "core/util/json_read.hpp"
#include "core/util/text.hpp"

namespace lumenwick::util {
namespace {

// Each call uses a fresh writer, so the value stands alone at top level. T is deduced by value: a
// float stays a float instead of widening to double, and a string literal arrives as const char*.
template <typename T>
std::string written(T value) {
  JsonWriter writer;
  writer.value(value);
  return std::move(writer).take();
}

TEST(JsonWriteNumbers, FloatsInTheirShortestForm) {
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // The same number needs fewer digits as a float: 1.1f gives 1.1, but widened to double it takes
  // 1.100000023841858 to tell it from its neighbours. Neighbouring rows pin the switch to exponent
  // form: 9999999999999998.0 is written out and 1e16 is not, 1e-5 is written out and -2.5e-6 is
  // not. Whole numbers keep ".0", and NaN and the infinities become null because JSON has no
  // number for them.
  const struct {
    std::string actual;
    std::string expected;
  } cases[] = {
      {written(50.0), "50.0"},
      {written(3.0f), "3.0"},
      {written(1.1f), "1.1"},
      {written(static_cast<double>(1.1f)), "1.100000023841858"},
      {written(2.5f), "2.5"},
      {written(kNan), "null"},
      {written(kInf), "null"},
      {written(-kInf), "null"},
      {written(std::numeric_limits<float>::quiet_NaN()), "null"},
      {written(1e16), "1e16"},
      {written(1.5e-7), "1.5e-7"},
      {written(-2.5e-6), "-2.5e-6"},
      {written(1.2345e20), "1.2345e20"},
      {written(1e-5), "0.00001"},
      {written(1.25e-5), "0.0000125"},
      {written(9999999999999998.0), "9999999999999998.0"},
      {written(1e15), "1000000000000000.0"},
      {written(123456.789), "123456.789"},
      {written(-0.1), "-0.1"},
      {written(0.0), "0.0"},
      {written(-0.0), "-0.0"},
      {written(5e-324), "5e-324"},
      {written(std::numeric_limits<double>::max()), "1.7976931348623157e308"},
      {written(std::numeric_limits<float>::max()), "3.4028235e38"},
      {written(1e-7f), "1e-7"},
      {written(16777216.0f), "16777216.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);
}

TEST(JsonWriteNumbers, FloatsReadBackToTheSameBits) {
  std::mt19937_64 random(20240501);
  for (int i = 0; i < 20000; ++i) {
    // Random bits rather than random values, so that very large, tiny and subnormal numbers all
    // come up. NaN and infinity are skipped, since they have no digits to read back.
    const double value = std::bit_cast<double>(random());
    if (!std::isfinite(value)) continue;
    const std::string text = format_f64(value);
    double back = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), back);
    // The end pointer matters as well as the error code: from_chars stops quietly at the first
    // character it can't use, so trailing rubbish would otherwise pass.
    ASSERT_TRUE(result.ec == std::errc{} && result.ptr == text.data() + text.size()) << text;
    // Bits are compared because == treats -0.0 and 0.0 as equal and would miss a lost sign.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(value)) << text;

    const float narrow = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
    if (!std::isfinite(narrow)) continue;
    const std::string narrow_text = format_f32(narrow);
    float narrow_back = 0;
    // Parsed straight into a float; going through double and then narrowing could round twice.
    std::from_chars(narrow_text.data(), narrow_text.data() + narrow_text.size(), narrow_back);
    ASSERT_EQ(std::bit_cast<std::uint32_t>(narrow_back), std::bit_cast<std::uint32_t>(narrow))
        << narrow_text;
  }
}

// The 8-bit types are character types in C++, so they must come out as numbers and not as single
// characters. The minimum values have magnitudes that don't fit their own signed type, and the
// largest uint64 lies beyond int64.
TEST(JsonWriteNumbers, IntegersOfEveryWidth) {
  EXPECT_EQ(written(std::int8_t{-128}), "-128");
  EXPECT_EQ(written(std::uint8_t{255}), "255");
  EXPECT_EQ(written(std::numeric_limits<std::int32_t>::min()), "-2147483648");
  EXPECT_EQ(written(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(written(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
  EXPECT_EQ(written(std::size_t{7}), "7");
}

TEST(JsonWriteStrings, EscapesMinimallyAndNeverFails) {
  // A cut sequence such as E2 82 gives one U+FFFD, while ED A0 80, an encoded surrogate, gives
  // three, as no well-formed sequence starts with ED A0. Slash, DEL and U+2028 pass through
  // unescaped. Some literals are split in two because a \x escape would swallow a following hex
  // digit such as "b".
  const struct {
    std::string input;
    std::string expected;
  } cases[] = {
      {"\x01\t/\u00e9\u2028", "\"\\u0001\\t/\u00e9\u2028\""},
      {"\"\\", R"("\"\\")"},
      {"\b\f\n\r", R"("\b\f\n\r")"},
      {std::string("\0\x1f\x7f", 3), "\"\\u0000\\u001f\x7f\""},
      {"<script>&'", "\"<script>&'\""},
      {"\U0001F600", "\"\U0001F600\""},
      {"a\xFF"
       "b",
       "\"a\uFFFDb\""},
      {"\xED\xA0\x80", "\"\uFFFD\uFFFD\uFFFD\""},
      {"\xE2\x82", "\"\uFFFD\""},
      {"", "\"\""},
      // Escapes and replacements at either end of a run of eight or more plain bytes, and inside.
      {"\"abcdefghijklmnop\"", R"("\"abcdefghijklmnop\"")"},
      {"abcdefg\\hijklmno\npq", R"("abcdefg\\hijklmno\npq")"},
      {"abcdefgh\x01", "\"abcdefgh\\u0001\""},
      {"\x1f"
       "abcdefgh",
       "\"\\u001fabcdefgh\""},
      {"abcdefgh\u00e9ijklmnop\xC3", "\"abcdefgh\u00e9ijklmnop\uFFFD\""},
      {"\xC0\xAF"
       "abcdefgh",
       "\"\uFFFD\uFFFDabcdefgh\""},
      {"abcdefg\xF4\x90\x80\x80"
       "hijklmnop",
       "\"abcdefg\uFFFD\uFFFD\uFFFD\uFFFDhijklmnop\""},
      {"\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f ~", "\"\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f ~\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(written(c.input), c.expected) << c.input;
    EXPECT_EQ(written(std::string_view(c.input)), c.expected) << c.input;
  }
  // A string literal is text, not a bool.
  EXPECT_EQ(written("x"), "\"x\"");
}

// Each byte on its own, as the writer once wrote strings: what the runs must reproduce.
std::string one_byte_at_a_time(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t pos = 0; pos < text.size();) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte >= 0x80) {
      // Both outcomes advance by step.length, so one replacement can stand for several bytes of a
      // cut sequence. The continue then skips the single-byte step at the end of the loop.
      const Utf8Step step = decode_utf8(text, pos);
      if (step.valid) {
        out.append(text.substr(pos, step.length));
      } else {
        append_utf8(out, step.code_point);
      }
      pos += step.length;
      continue;
    }
    switch (byte) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out.push_back(kHex[byte >> 4]);
          out.push_back(kHex[byte & 0x0F]);
        } else {
          out.push_back(static_cast<char>(byte));
        }
    }
    ++pos;
  }
  return out + "\"";
}

TEST(JsonWriteStrings, RunsWriteWhatByteByByteWrites) {
  // Mostly plain text, so that long runs occur, with every kind of byte that ends one: escapes,
  // controls, well-formed and cut UTF-8, stray continuation and invalid lead bytes.
  static constexpr std::string_view kPieces[] = {"a",
                                                 "Z",
                                                 " ",
                                                 "~",
                                                 "\x7f",
                                                 "\"",
                                                 "\\",
                                                 "\n",
                                                 "\t",
                                                 std::string_view("\0", 1),
                                                 "\x1b",
                                                 "\u00e9",
                                                 "\u20ac",
                                                 "\U0001F600",
                                                 "\xC3",
                                                 "\xE2\x82",
                                                 "\x80",
                                                 "\xBF",
                                                 "\xFF",
                                                 "\xF5",
                                                 "\xED\xA0\x80",
                                                 "\xF0\x9F"};
  std::mt19937 random(20261217);
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    // Between 0 and 39 pieces, so the empty string occurs too. Neighbouring pieces can join: C3
    // followed by 80 is a well-formed U+00C0, although each is broken alone.
    const int length = static_cast<int>(random() % 40);
    for (int i = 0; i < length; ++i) {
      // Three in four pieces are plain letters.
      text += random() % 4 != 0 ? std::string(1, static_cast<char>('a' + random() % 26))
                                : std::string(kPieces[random() % std::size(kPieces)]);
    }
    // Starting from a filled string shows that the function appends and leaves earlier content
    // alone.
    std::string out = "prefix";
    append_json_string(out, text);
    ASSERT_EQ(out, "prefix" + one_byte_at_a_time(text)) << testing::PrintToString(text);
  }
}

// The caller never writes a comma or colon, so the writer must place them itself, also after an
// empty container and after raw text.
TEST(JsonWriteStreaming, WritesMembersInCallOrder) {
  JsonWriter writer;
  writer.begin_object()
      .key("z")
      .value(1)
      .key("a")
      .begin_array()
      .value(true)
      .value(nullptr)
      .begin_object()
      .end_object()
      .begin_array()
      .end_array()
      .value(2.5)
      .end_array()
      .key("k\"ey")
      .value("v")
      .key("nested")
      .begin_object()
      .key("x")
      .raw(R"({"pre":"written"})")
      .key("y")
      .value(false)
      .end_object()
      .end_object();
  EXPECT_EQ(
      writer.str(),
      R"({"z":1,"a":[true,null,{},[],2.5],"k\"ey":"v","nested":{"x":{"pre":"written"},"y":false}})");

  // Raw text goes in as given but still counts as an element, hence the comma between 1 and [2].
  JsonWriter top_level;
  top_level.begin_array().raw("1").raw("[2]").end_array();
  EXPECT_EQ(top_level.str(), "[1,[2]]");
}

TEST(JsonWritePayloads, SortedOrInsertionOrder) {
  // nlohmann::json keeps its keys sorted and ordered_json keeps them as inserted; write_json
  // follows the order of the type it gets.
  const auto sorted = nlohmann::json::parse(R"({"b":1,"a":2})");
  EXPECT_EQ(write_json(sorted), R"({"a":2,"b":1})");
  const auto ordered = nlohmann::ordered_json::parse(R"({"b":1,"a":2})");
  EXPECT_EQ(write_json(ordered), R"({"b":1,"a":2})");

  nlohmann::json payload = {{"when", "2024-05-01T10:00:00Z"},
                            {"ratio", 30.0},
                            {"big", 1e16},
                            {"n", -1},
                            {"u", 18446744073709551615u},
                            {"bad", "\xFF"},
                            {"list", {1, "two", nullptr, false}},
                            {"bytes", nlohmann::json::binary({1, 2})}};
  // nlohmann's dump() would throw on the ill-formed byte and write 1e+16.
  EXPECT_EQ(
      write_json(payload),
      "{\"bad\":\"\uFFFD\",\"big\":1e16,\"bytes\":[1,2],\"list\":[1,\"two\",null,false],"
      "\"n\":-1,\"ratio\":30.0,\"u\":18446744073709551615,\"when\":\"2024-05-01T10:00:00Z\"}");

  // What the writer produces, the strict reader takes back unchanged.
  payload.erase("bytes");
  // Bytes are written as an array of numbers, which reads back as an array and not as binary, so
  // that member had to go before the comparison.
  const auto again = parse_json_document(write_json(payload));
  ASSERT_TRUE(again.has_value()) << again.error().text();
  // The replacement loses the original byte: 0xFF went out as U+FFFD, so the expected value has to
  // change to match.
  payload["bad"] = "\uFFFD";
  EXPECT_EQ(*again, payload);
}

}  // namespace
}  // namespace lumenwick::util
