/*
 * Checks how JSON is read into a node tree from two sources: raw text, and a value already parsed
 * by nlohmann. Text nodes keep the document's key order, repeated keys and positions, so errors
 * made from them end in a line and column; value nodes have no positions, and their errors carry
 * the bare message. Typed readers and error builders then work on either kind of node. Many tests
 * therefore run the same input through both routes and expect the same result apart from the
 * position.
 */
#include "core/util/json_read.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "core/util/json_write.hpp"
#include "core/util/result.hpp"

namespace lumenwick::util {
namespace {

// A failed parse is recorded against the running test, but an empty node is still returned, so the
// caller goes on. Tests that index into members or elements check the size with an ASSERT first.
JsonNode parse_ok(std::string_view text) {
  auto node = parse_json_text(text);
  EXPECT_TRUE(node.has_value()) << text << ": " << (node ? "" : node.error().text());
  return node ? std::move(*node) : JsonNode{};
}

JsonNode value_ok(const nlohmann::json& value) {
  auto node = from_value(value);
  EXPECT_TRUE(node.has_value()) << node.error().text();
  return node ? std::move(*node) : JsonNode{};
}

// Success is turned into a word that matches no error text, so input that is wrongly accepted
// shows up as a plain mismatch instead of reading an error that does not exist.
std::string syntax_error(std::string_view text) {
  auto node = parse_json_text(text);
  return node ? "parsed" : node.error().text();
}

TEST(JsonReadText, KeepsRepeatedKeysInDocumentOrder) {
  const JsonNode root = parse_ok(R"({"a":1,"a":2})");
  ASSERT_EQ(root.kind, JsonKind::Object);
  ASSERT_EQ(root.members.size(), 2u);
  EXPECT_EQ(root.members[0].key, "a");
  EXPECT_EQ(root.members[0].value.unsigned_value, 1u);
  EXPECT_EQ(root.members[1].key, "a");
  EXPECT_EQ(root.members[1].value.unsigned_value, 2u);
  // The error points at the closing quote of the repeated key: the second "a" fills columns 8 to
  // 10.
  EXPECT_EQ(duplicate_field(root.members[1]).text(), "duplicate field `a` at line 1 column 10");
}

TEST(JsonReadText, RecordsPositionsOfValuesAndKeys) {
  const std::string text = "{\n  \"id\": \"x\u00e9\",\n  \"n\": [1, 2.5]\n}\n";
  const JsonNode root = parse_ok(text);
  ASSERT_EQ(root.members.size(), 2u);
  EXPECT_EQ(root.start, (JsonPosition{1, 1}));
  EXPECT_EQ(root.end, (JsonPosition{4, 1}));

  const JsonMember& id = root.members[0];
  EXPECT_EQ(id.key_end, (JsonPosition{2, 6}));
  EXPECT_EQ(id.value.start, (JsonPosition{2, 9}));
  EXPECT_EQ(id.value.end, (JsonPosition{2, 13}));  // columns count bytes: é is two
  EXPECT_EQ(id.value.string, "x\u00e9");

  const JsonNode& n = root.members[1].value;
  EXPECT_EQ(n.start, (JsonPosition{3, 8}));
  EXPECT_EQ(n.end, (JsonPosition{3, 15}));
  ASSERT_EQ(n.elements.size(), 2u);
  EXPECT_EQ(n.elements[1].start, (JsonPosition{3, 12}));
  EXPECT_EQ(n.elements[1].end, (JsonPosition{3, 14}));

  // A missing field has no place of its own, so it is reported where the object ends. A wrong type
  // is reported at the last byte of the value, here the 5 of 2.5 in column 14.
  EXPECT_EQ(missing_field(root, "title").text(), "missing field `title` at line 4 column 1");
  EXPECT_EQ(invalid_type(n.elements[1], "i32").text(),
            "invalid type: floating point `2.5`, expected i32 at line 3 column 14");
}

TEST(JsonReadText, DecodesEscapes) {
  // The last two escapes form a surrogate pair and must be joined into the single character
  // U+1F600, not decoded one by one.
  const JsonNode node = parse_ok(R"("\"\\\/\b\f\n\r\t\u0041\u00e9\u2028\ud83d\ude00")");
  EXPECT_EQ(node.string,
            "\"\\/\b\f\n\r\t"
            "A\u00e9\u2028\U0001F600");
  // An escaped zero is ordinary content; the result is a string of length one, not an empty one.
  EXPECT_EQ(parse_ok(R"("\u0000")").string, std::string(1, '\0'));
}

TEST(JsonReadText, NumbersKeepTheirKind) {
  // Whole numbers are Unsigned, or Signed when negative, and a fraction or an exponent makes a
  // Float even if the value is whole. Integers outside the 64-bit ranges also become Float:
  // 18446744073709551616 is one more than the largest unsigned value, and -9223372036854775809 is
  // one below the smallest signed one.
  const struct {
    const char* text;
    JsonKind kind;
    double value;  // compared through the kind's own field
  } cases[] = {
      {"0", JsonKind::Unsigned, 0},
      {"42", JsonKind::Unsigned, 42},
      {"-5", JsonKind::Signed, -5},
      {"15.0", JsonKind::Float, 15},
      {"1E2", JsonKind::Float, 100},
      {"2.5e-3", JsonKind::Float, 0.0025},
      {"18446744073709551616", JsonKind::Float, 18446744073709551616.0},
      {"-9223372036854775809", JsonKind::Float, -9223372036854775809.0},
      {"1e-400", JsonKind::Float, 0},  // underflow is zero, not an error
  };
  for (const auto& c : cases) {
    const JsonNode node = parse_ok(c.text);
    EXPECT_EQ(node.kind, c.kind) << c.text;
    const double value = c.kind == JsonKind::Unsigned ? static_cast<double>(node.unsigned_value)
                         : c.kind == JsonKind::Signed ? static_cast<double>(node.signed_value)
                                                      : node.float_value;
    EXPECT_EQ(value, c.value) << c.text;
  }
  // The extreme values are compared as integers because a double cannot hold 18446744073709551615
  // exactly; it would round to the next power of two and hide an error of one.
  EXPECT_EQ(parse_ok("18446744073709551615").unsigned_value,
            std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(parse_ok("-9223372036854775808").signed_value,
            std::numeric_limits<std::int64_t>::min());
  // An integer cannot hold a negative zero, so the node becomes a Float. The sign bit is tested
  // because -0.0 compares equal to 0.0.
  const JsonNode negative_zero = parse_ok("-0");
  EXPECT_EQ(negative_zero.kind, JsonKind::Float);
  EXPECT_TRUE(std::signbit(negative_zero.float_value));
}

TEST(JsonReadSyntax, RefusesWhatRfc8259Refuses) {
  // An error is placed at the byte that could not be accepted. When the text runs out, the last
  // byte read is named instead, so six bytes of an unfinished object give column 6, and empty
  // input gives column 1. Some faults show only later: a number's range is judged at its last
  // digit, and a high surrogate followed by an ordinary escape is refused at the end of that
  // second escape, column 13.
  const struct {
    // Held as std::string because one entry is built at run time: 400 nines, an integer too large
    // even for a double.
    std::string text;
    std::string error;
  } cases[] = {
      {"max_duration", "expected value at line 1 column 1"},
      {"", "unexpected end of input at line 1 column 1"},
      {" \n", "unexpected end of input at line 1 column 2"},
      {"[1,2] x", "trailing characters at line 1 column 7"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[\n1,\n]", "trailing comma at line 3 column 1"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1", "unexpected end of input at line 1 column 6"},
      {"/* c */ 1", "expected value at line 1 column 1"},
      {"1 // c", "trailing characters at line 1 column 3"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"'a'", "expected value at line 1 column 1"},
      {"tru", "unexpected end of input at line 1 column 3"},
      {"trux", "invalid literal at line 1 column 4"},
      {"True", "expected value at line 1 column 1"},
      // Numbers.
      {"01", "invalid number at line 1 column 2"},
      {"-01", "invalid number at line 1 column 3"},
      {"+1", "expected value at line 1 column 1"},
      {"-", "unexpected end of input at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {".5", "expected value at line 1 column 1"},
      {"1.", "unexpected end of input at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1ex", "invalid number at line 1 column 3"},
      {"1e+", "unexpected end of input at line 1 column 3"},
      {"NaN", "expected value at line 1 column 1"},
      {"-Infinity", "invalid number at line 1 column 2"},
      {"1e400", "number out of range at line 1 column 5"},
      {"[-1e400]", "number out of range at line 1 column 7"},
      {std::string(400, '9'), "number out of range at line 1 column 400"},
      // Strings.
      {"\"a\tb\"", "control character in string at line 1 column 3"},
      {"\"a\nb\"", "control character in string at line 1 column 3"},
      {"\"abc", "unexpected end of input at line 1 column 4"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\U0041\"", "invalid escape at line 1 column 3"},
      {"\"\\u12g4\"", "invalid \\u escape at line 1 column 6"},
      {"\"\\ud800\"", "lone surrogate in string at line 1 column 7"},
      {"\"\\udc00\\ud800\"", "lone surrogate in string at line 1 column 7"},
      {"\"\\ud800\\u0041\"", "lone surrogate in string at line 1 column 13"},
      {"\"\xFF\"", "invalid UTF-8 in string at line 1 column 2"},
      {"\"\xC3(\"", "invalid UTF-8 in string at line 1 column 3"},
      {"\"\xED\xA0\x80\"", "invalid UTF-8 in string at line 1 column 3"},
      {"\"\xC3", "unexpected end of input at line 1 column 2"},
      {"\xC3\xA9", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(syntax_error(c.text), c.error) << c.text;
}

TEST(JsonReadSyntax, NestsAtMost128Deep) {
  // The bound itself is still accepted; one level more is refused at the bracket that opens it.
  EXPECT_TRUE(parse_json_text(std::string(128, '[') + std::string(128, ']')).has_value());
  EXPECT_EQ(syntax_error(std::string(129, '[') + std::string(129, ']')),
            "nesting too deep at line 1 column 129");
  // Each opening takes five bytes, so the 129th brace stands at column 128 * 5 + 1 = 641.
  std::string objects;
  for (int i = 0; i < 129; ++i) objects += "{\"k\":";
  EXPECT_EQ(syntax_error(objects + "1" + std::string(129, '}')),
            "nesting too deep at line 1 column 641");
}

enum class Nesting { Arrays, Objects, Mixed };

// Mixed nesting puts arrays at even levels and objects at odd ones, with an array outermost.
// Opening and closing both ask this function, so their brackets cannot disagree.
bool opens_array(Nesting nesting, int level) {
  return nesting == Nesting::Arrays || (nesting == Nesting::Mixed && level % 2 == 0);
}

// The number 1 inside `depth` arrays and objects ({"k": ...} for an object).
std::string nested_text(int depth, Nesting nesting) {
  std::string text;
  for (int level = 0; level < depth; ++level) text += opens_array(nesting, level) ? "[" : "{\"k\":";
  text += "1";
  // Levels are closed from the innermost outwards. Depth 3 with mixed nesting gives [{"k":[1]}].
  for (int level = depth - 1; level >= 0; --level) text += opens_array(nesting, level) ? "]" : "}";
  return text;
}

// How many arrays and objects lead from the node to its first leaf.
int first_leaf_depth(const JsonNode& root) {
  // Follows the first child in a loop and not by recursion, so the depth of the tree costs no
  // stack.
  int depth = 0;
  for (const JsonNode* node = &root;;) {
    if (node->kind == JsonKind::Array && !node->elements.empty()) {
      node = &node->elements.front();
    } else if (node->kind == JsonKind::Object && !node->members.empty()) {
      node = &node->members.front().value;
    } else {
      // An empty container has no child to step into but is still a level, so it adds one itself:
      // [[]] counts 2, as does [[1]], where both levels were counted on the way down.
      return depth + (node->kind == JsonKind::Array || node->kind == JsonKind::Object);
    }
    ++depth;
  }
}

// Values from outside may be nested at will; both readers keep to the text reader's bound, and
// the value reader does so before its recursive conversion can exhaust the stack.
TEST(JsonReadDepth, BothReadersStopPastTheBound) {
  // The rows surround the bound at 127, 128 and 129 for the different shapes, then go far beyond
  // it, to depths at which a recursive reader without a limit would be likely to run out of stack.
  const struct {
    int depth;
    Nesting nesting;
    bool ok;
  } cases[] = {
      {1, Nesting::Arrays, true},      {127, Nesting::Objects, true},
      {128, Nesting::Arrays, true},    {128, Nesting::Objects, true},
      {128, Nesting::Mixed, true},     {129, Nesting::Arrays, false},
      {129, Nesting::Objects, false},  {129, Nesting::Mixed, false},
      {14000, Nesting::Arrays, false}, {300000, Nesting::Mixed, false},
  };
  // The table spells its depths out as numbers, so a changed bound has to stop the build here and
  // bring the rows along.
  static_assert(kMaxJsonDepth == 128);
  for (const auto& c : cases) {
    SCOPED_TRACE("depth " + std::to_string(c.depth) + " nesting " +
                 std::to_string(static_cast<int>(c.nesting)));
    const std::string text = nested_text(c.depth, c.nesting);
    const auto from_text = parse_json_text(text);
    // nlohmann accepts these depths without complaint, so from_value receives the deep value and
    // has to refuse it by its own count.
    const auto from_parsed = from_value(nlohmann::json::parse(text));
    ASSERT_EQ(from_text.has_value(), c.ok);
    ASSERT_EQ(from_parsed.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(first_leaf_depth(*from_text), c.depth);
      EXPECT_EQ(first_leaf_depth(*from_parsed), c.depth);
    } else {
      // Only the message is compared for text, since that error also carries a position; the value
      // error is compared whole to show that it has none.
      EXPECT_EQ(from_text.error().message, "nesting too deep");
      EXPECT_EQ(from_parsed.error(), (ReadError{"nesting too deep", std::nullopt}));
    }
  }
}

// A binary value reads as an array of its bytes, so it counts as one level too.
TEST(JsonReadDepth, BinaryValuesCountAsArrays) {
  // With 127 arrays around it the binary value is level 128 and fits; with 128 it would be level
  // 129 and is refused.
  for (const int wrappers : {kMaxJsonDepth - 1, kMaxJsonDepth}) {
    nlohmann::json value = nlohmann::json::binary({7, 8});
    // json::array states the wrapping outright; with bare braces around a single value, nlohmann
    // may copy the value instead of nesting it.
    for (int i = 0; i < wrappers; ++i) value = nlohmann::json::array({std::move(value)});
    const auto node = from_value(value);
    ASSERT_EQ(node.has_value(), wrappers < kMaxJsonDepth) << wrappers;
    if (node) {
      EXPECT_EQ(first_leaf_depth(*node), kMaxJsonDepth);
    }
  }
}

// The bound leaves room for a backup of many megabytes, and a longer text is refused unread.
TEST(JsonReadSize, TextsBeyondTheBoundAreRefusedUnread) {
  // The payload is 8 MiB, or 8388608 bytes, and the two quotes come on top, which is why the
  // parsed string is exactly the payload's size.
  const std::string backup = "\"" + std::string(std::size_t{8} << 20, 'b') + "\"";
  EXPECT_EQ(parse_ok(backup).string.size(), std::size_t{8} << 20);
  // Blanks alone would otherwise fail with an unexpected end of input. Getting the length message
  // instead shows that the size is checked before any parsing begins.
  const std::string too_long(kMaxJsonBytes + 1, ' ');
  EXPECT_EQ(syntax_error(too_long), "JSON text too long: " + std::to_string(kMaxJsonBytes + 1) +
                                        " bytes, at most " + std::to_string(kMaxJsonBytes));
  EXPECT_FALSE(parse_json_document(too_long).has_value());
}

// One kind reader with its result as text, so a single table covers them all.
using Reader = std::function<ReadResult<std::string>(const JsonNode&)>;

// Wraps a typed read function so that its result comes back as text, with a failed read passed on
// unchanged. The branch is picked at compile time from the type that the function yields.
template <typename F>
Reader reader(F read) {
  return [read](const JsonNode& node) -> ReadResult<std::string> {
    LW_TRY_ASSIGN(auto value, read(node));
    using T = std::remove_cvref_t<decltype(value)>;
    // The special cases come before the general conversion because std::to_string would turn true
    // into 1 and 1.1 into 1.100000. Float and double stay apart as well: 1.1 widened from float to
    // double would print with extra digits.
    if constexpr (std::is_same_v<T, std::string>) {
      return value;
    } else if constexpr (std::is_same_v<T, bool>) {
      return std::string(value ? "true" : "false");
    } else if constexpr (std::is_same_v<T, float>) {
      return format_f32(value);
    } else if constexpr (std::is_same_v<T, double>) {
      return format_f64(value);
    } else {
      return std::to_string(value);
    }
  };
}

TEST(JsonReadKinds, ReadInBothModesWithTheSameMessages) {
  const Reader str = reader(read_string), boolean = reader(read_bool), i32 = reader(read_i32),
               i64 = reader(read_i64), u64 = reader(read_u64), f32 = reader(read_f32),
               f64 = reader(read_f64);
  // The two refusals differ. A value of the wrong kind is an invalid type, which includes 15.0 for
  // i32 even though it is whole. A number of an acceptable kind that does not fit is an invalid
  // value, such as 3000000000 for i32, whose largest value is 2147483647. The float readers take
  // integers too, so 3 reads as 3.0.
  const struct {
    std::string text;
    Reader read;
    std::string ok;     // the value read, as text
    std::string error;  // or the message, without position
  } cases[] = {
      {R"("abc")", str, "abc", ""},
      {"null", str, "", "invalid type: null, expected a string"},
      {"5", str, "", "invalid type: integer `5`, expected a string"},
      {"true", boolean, "true", ""},
      {R"("abc")", boolean, "", "invalid type: string \"abc\", expected a boolean"},
      {"2147483647", i32, "2147483647", ""},
      {"-2147483648", i32, "-2147483648", ""},
      {"15.0", i32, "", "invalid type: floating point `15.0`, expected i32"},
      {"3000000000", i32, "", "invalid value: integer `3000000000`, expected i32"},
      {"-3000000000", i32, "", "invalid value: integer `-3000000000`, expected i32"},
      {"[1]", i32, "", "invalid type: sequence, expected i32"},
      {R"({"a":1})", i32, "", "invalid type: map, expected i32"},
      {"-9223372036854775808", i64, "-9223372036854775808", ""},
      {"9223372036854775808", i64, "",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"1e16", i64, "", "invalid type: floating point `1e16`, expected i64"},
      {"18446744073709551615", u64, "18446744073709551615", ""},
      {"-1", u64, "", "invalid value: integer `-1`, expected u64"},
      {"1.1", f32, "1.1", ""},
      {"3", f32, "3.0", ""},
      {"3.4028235e38", f32, "3.4028235e38", ""},
      {"1e39", f32, "", "invalid value: floating point `1e39`, expected f32"},
      {"false", f32, "", "invalid type: boolean `false`, expected f32"},
      {"-7", f64, "-7.0", ""},
      {"1.5e-7", f64, "1.5e-7", ""},
      {R"("1.5")", f64, "", "invalid type: string \"1.5\", expected f64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " -> " + (c.error.empty() ? c.ok : c.error));
    // The same text goes through both routes, so a reader that treats the two sources differently
    // fails on the row where they part.
    const JsonNode value_node = value_ok(nlohmann::json::parse(c.text));
    const JsonNode text_node = parse_ok(c.text);
    const auto from_value_mode = c.read(value_node);
    const auto from_text_mode = c.read(text_node);
    if (c.error.empty()) {
      ASSERT_TRUE(from_value_mode.has_value()) << from_value_mode.error().text();
      ASSERT_TRUE(from_text_mode.has_value()) << from_text_mode.error().text();
      EXPECT_EQ(*from_value_mode, c.ok);
      EXPECT_EQ(*from_text_mode, c.ok);
    } else {
      ASSERT_FALSE(from_value_mode.has_value());
      ASSERT_FALSE(from_text_mode.has_value());
      EXPECT_EQ(from_value_mode.error().text(), c.error);
      // Each text is one value, so its last character is at the column of its length.
      EXPECT_EQ(from_text_mode.error().text(),
                c.error + " at line 1 column " + std::to_string(c.text.size()));
    }
  }
}

TEST(JsonReadKinds, DescribesEveryKind) {
  // Floats keep a visible fraction, so 30.0 is not mistaken for an integer, and large ones switch
  // to an exponent: 12e15 is shown as 1.2e16.
  const struct {
    const char* text;
    const char* description;
  } cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"5", "integer `5`"},
      {"-5", "integer `-5`"},
      {"2.5", "floating point `2.5`"},
      {"30.0", "floating point `30.0`"},
      {"12e15", "floating point `1.2e16`"},
      {"-0", "floating point `-0.0`"},
      {R"("a b")", "string \"a b\""},
      {"[]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(parse_ok(c.text)), c.description) << c.text;
  // JSON text has no spelling for NaN, so this node is put together by hand.
  JsonNode nan;
  nan.kind = JsonKind::Float;
  nan.float_value = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(describe(nan), "floating point `NaN`");
}

TEST(JsonReadValue, SortsKeysByBytesAndCarriesNoPositions) {
  // nlohmann's default object is a sorted map, so the document order is gone. Comparing bytes puts
  // Z (0x5A) before a (0x61), and é last because its first byte is 0xC3.
  const JsonNode node = value_ok(nlohmann::json::parse(R"({"b":1,"\u00e9":2,"Z":3,"a":[-1,2]})"));
  ASSERT_EQ(node.kind, JsonKind::Object);
  std::vector<std::string> keys;
  for (const JsonMember& member : node.members) {
    keys.push_back(member.key);
    EXPECT_FALSE(member.key_end.has_value());
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"Z", "a", "b", "\u00e9"}));
  EXPECT_FALSE(node.end.has_value());
  EXPECT_EQ(missing_field(node, "title").text(), "missing field `title`");

  // Integers built in code are signed inside nlohmann; only the value decides the kind here.
  EXPECT_EQ(value_ok(nlohmann::json(5)).kind, JsonKind::Unsigned);
  EXPECT_EQ(value_ok(nlohmann::json(-5)).kind, JsonKind::Signed);
  EXPECT_EQ(value_ok(nlohmann::json(5u)).kind, JsonKind::Unsigned);
  EXPECT_EQ(value_ok(nlohmann::json(5.0)).kind, JsonKind::Float);
}

TEST(JsonReadMessages, ArrayLengthsDependOnTheMode) {
  const JsonNode text_array = parse_ok("[1, 2, 3]");
  const JsonNode value_array = value_ok(nlohmann::json::parse("[1, 2, 3]"));
  // The second argument is the number of elements wanted. For text the error falls on the first
  // surplus element, the 3 in column 8; for a value, which has no position, the message gives the
  // actual length instead.
  EXPECT_EQ(too_many_elements(text_array, 2).text(), "trailing characters at line 1 column 8");
  EXPECT_EQ(too_many_elements(value_array, 2).text(),
            "invalid length 3, expected fewer elements in array");

  // The closing bracket in column 4 is the end of the array, so the blank after it does not count.
  EXPECT_EQ(invalid_length(parse_ok(" [ ] "), 0, "struct PauseInterval with 2 elements").text(),
            "invalid length 0, expected struct PauseInterval with 2 elements at line 1 column 4");
  EXPECT_EQ(invalid_length(value_ok(nlohmann::json::array({"x"})), 1,
                           "struct PauseInterval with 2 elements")
                .text(),
            "invalid length 1, expected struct PauseInterval with 2 elements");
}

TEST(JsonReadMessages, NamesTheAcceptedVariants) {
  const JsonNode found = parse_ok(R"("Done")");
  // The wording follows the number of variants: three are listed after "one of", two are joined by
  // "or", one stands alone, and an empty list gets a sentence of its own.
  constexpr std::array<std::string_view, 3> kThree = {"idle", "max_duration", "stale"};
  constexpr std::array<std::string_view, 2> kTwo = {"dayOfMonth", "weekdayOfMonth"};
  constexpr std::array<std::string_view, 1> kOne = {"unit"};
  EXPECT_EQ(unknown_variant(found, kThree).text(),
            "unknown variant `Done`, expected one of `idle`, `max_duration`, `stale` at line 1 "
            "column 6");
  EXPECT_EQ(unknown_variant(found, kTwo).message,
            "unknown variant `Done`, expected `dayOfMonth` or `weekdayOfMonth`");
  EXPECT_EQ(unknown_variant(found, kOne).message, "unknown variant `Done`, expected `unit`");
  EXPECT_EQ(unknown_variant(found, {}).message, "unknown variant `Done`, there are no variants");
  EXPECT_EQ(error_at(parse_ok("\n 5"), "expected value").text(),
            "expected value at line 2 column 2");
}

TEST(JsonReadDocument, LastRepeatedKeyWins) {
  // Unlike the node tree, the document form is a map and can hold one entry per key. The second
  // "a" replaces the first, even with another type of value.
  const auto document = parse_json_document(R"({"a":1,"b":[true,null,-1,1.5,"x",{}],"a":{"c":2}})");
  ASSERT_TRUE(document.has_value()) << document.error().text();
  EXPECT_EQ(*document, nlohmann::json::parse(R"({"a":{"c":2},"b":[true,null,-1,1.5,"x",{}]})"));
  // nlohmann compares integers by value across signed and unsigned storage, so the equality above
  // cannot show how a number was stored. These two checks do so for -1 and for the nested 2.
  EXPECT_TRUE((*document)["b"][2].is_number_integer());
  EXPECT_TRUE((*document)["a"]["c"].is_number_unsigned());

  // Documents go through the same strict syntax rules, so the leading zero is refused at the digit
  // after it, in column 7.
  const auto refused = parse_json_document(R"({"a":01})");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "invalid number at line 1 column 7");
}

}  // namespace
}  // namespace lumenwick::util
