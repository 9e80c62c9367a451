/*
 * Turns JSON text or an nlohmann value into a tree of JsonNode, and turns leaves of that tree into
 * C++ values or positioned errors. Text goes through a size check and then a single-use recursive
 * Parser; an nlohmann value has its depth measured by a loop before a recursive conversion copies
 * it. Both routes yield the same node kinds, but only the Parser fills in positions. The leaf
 * readers and message builders copy whatever position the node has, so one set of readers serves
 * both routes. A parsed tree can also be turned back into an untyped nlohmann document.
 */
#include "core/util/json_read.hpp"

#include <locale.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <type_traits>
#include <utility>

#include "core/util/json_write.hpp"
#include "core/util/result.hpp"
#include "core/util/text.hpp"

namespace lumenwick::util {

namespace {

// Unlike std::isdigit, this does not depend on the locale and is well defined for negative char
// values, which bytes of a UTF-8 sequence can be.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Gives -1 for a character that is no hex digit; parse_hex4() tests for that before it shifts the
// digit in.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// from_chars reports underflow and overflow alike; strtod in the C locale tells them apart.
double strtod_c(const std::string& lexeme) {
  // Created once on first use and kept for the life of the process. With this locale the decimal
  // point is "." whatever setlocale() has chosen. The lexeme comes as std::string because strtod_l
  // needs a terminating NUL, which a string_view into the text lacks.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  return strtod_l(lexeme.c_str(), nullptr, c_locale);
}

// Recursive descent over one text, with a cursor that only moves forward. Each parse function
// returns false once m_error is set, and its caller returns at once, so the first error is the one
// reported and the half-built tree is dropped. Line counting lives in skip_white_space() alone,
// which is enough because no token may contain a raw newline: strings refuse control characters.
class Parser {
 public:
  explicit Parser(std::string_view text) : m_text(text) {}

  [[nodiscard]] ReadResult<JsonNode> parse() {
    JsonNode root;
    skip_white_space();
    // Dereferencing m_error holds because every false return starts in fail().
    if (!parse_value(root, 0)) return std::unexpected(std::move(*m_error));
    skip_white_space();
    // A complete value must be the whole text: in "{} x" the error points at the x.
    if (m_pos < m_text.size()) {
      fail("trailing characters", m_pos);
      return std::unexpected(std::move(*m_error));
    }
    return root;
  }

 private:
  bool at_end() const { return m_pos >= m_text.size(); }
  // Does no bounds check; callers must have ruled out at_end() first.
  char peek() const { return m_text[m_pos]; }

  // Position of a character on the line being read.
  JsonPosition here(std::size_t offset) const { return {m_line, offset - m_line_start + 1}; }

  // Errors may point anywhere, the end of the input included, so count from the start.
  JsonPosition position_at(std::size_t offset) const {
    JsonPosition position;
    for (std::size_t i = 0; i < offset; ++i) {
      if (m_text[i] == '\n') {
        ++position.line;
        position.column = 1;
      } else {
        ++position.column;
      }
    }
    return position;
  }

  // Returns false so that a caller can record the error and leave in one statement.
  bool fail(std::string message, std::size_t offset) {
    m_error = ReadError{std::move(message), position_at(offset)};
    return false;
  }

  // The input ended where more was needed: the position of its last character.
  bool fail_end() {
    // The test for empty text keeps size() - 1 from wrapping around.
    return fail("unexpected end of input", m_text.empty() ? 0 : m_text.size() - 1);
  }

  void skip_white_space() {
    while (!at_end()) {
      const char c = peek();
      if (c == '\n') {
        ++m_line;
        // The next line starts after the newline, so here() gives its first byte column 1. A "\r"
        // counts as an ordinary column, not as a line break.
        m_line_start = m_pos + 1;
      } else if (c != ' ' && c != '\t' && c != '\r') {
        return;
      }
      ++m_pos;
    }
  }

  // `depth` is the number of arrays and objects around this value, 0 for the root. The branch
  // taken sets node.end, since only it knows where the value stops.
  bool parse_value(JsonNode& node, int depth) {
    if (at_end()) return fail_end();
    node.start = here(m_pos);
    switch (peek()) {
      case 'n':
        node.kind = JsonKind::Null;
        return parse_literal("null", node);
      case 't':
        node.kind = JsonKind::Bool;
        node.boolean = true;
        return parse_literal("true", node);
      case 'f':
        node.kind = JsonKind::Bool;
        node.boolean = false;
        return parse_literal("false", node);
      case '"':
        node.kind = JsonKind::String;
        return parse_string(node.string, node.end);
      case '[':
        return parse_array(node, depth + 1);
      case '{':
        return parse_object(node, depth + 1);
      default:
        if (peek() == '-' || is_digit(peek())) return parse_number(node);
        return fail("expected value", m_pos);
    }
  }

  bool parse_literal(std::string_view word, JsonNode& node) {
    // Checks just the letters of the word. In "nullx" the literal succeeds and the x is refused by
    // whoever reads on, as trailing characters or a missing comma.
    for (const char expected : word) {
      if (at_end()) return fail_end();
      if (peek() != expected) return fail("invalid literal", m_pos);
      ++m_pos;
    }
    node.end = here(m_pos - 1);
    return true;
  }

  // Walks the JSON grammar first and converts afterwards, so from_chars sees only a lexeme already
  // known to be well formed.
  bool parse_number(JsonNode& node) {
    const std::size_t begin = m_pos;
    const bool negative = peek() == '-';
    if (negative) ++m_pos;
    if (at_end()) return fail_end();
    if (peek() == '0') {
      ++m_pos;
      // A leading zero must stand alone: "01" fails at the 1, while "0", "0.5" and "0e1" go on.
      if (!at_end() && is_digit(peek())) return fail("invalid number", m_pos);
    } else if (is_digit(peek())) {
      while (!at_end() && is_digit(peek())) ++m_pos;
    } else {
      return fail("invalid number", m_pos);
    }

    bool integral = true;
    if (!at_end() && peek() == '.') {
      integral = false;
      ++m_pos;
      if (!skip_digits()) return false;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      integral = false;
      ++m_pos;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++m_pos;
      if (!skip_digits()) return false;
    }

    const std::string_view lexeme = m_text.substr(begin, m_pos - begin);
    node.end = here(m_pos - 1);
    if (integral) {
      // The sign is cut off so that one unsigned parse covers both ranges, up to 2^64 - 1 for
      // positive numbers and 2^63 for the magnitude of negative ones.
      const std::string_view magnitude = lexeme.substr(negative ? 1 : 0);
      std::uint64_t value = 0;
      const auto parsed =
          std::from_chars(magnitude.data(), magnitude.data() + magnitude.size(), value);
      // An integer too large for 64 bits is no error: it falls through to the float branch, so
      // 18446744073709551616 is read as a double.
      if (parsed.ec == std::errc{}) {
        constexpr std::uint64_t kMaxNegative = std::uint64_t{1} << 63;
        if (!negative) {
          node.kind = JsonKind::Unsigned;
          node.unsigned_value = value;
          return true;
        }
        // "-0" is no integer below zero; it stays a float so its sign survives.
        if (value != 0 && value <= kMaxNegative) {
          node.kind = JsonKind::Signed;
          // Subtracting in unsigned arithmetic also works for the magnitude 2^63, which has no
          // positive int64 counterpart to negate. For 5 it gives 2^64 - 5, which converts to -5.
          node.signed_value = static_cast<std::int64_t>(0 - value);
          return true;
        }
      }
    }

    node.kind = JsonKind::Float;
    const auto parsed =
        std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), node.float_value);
    // from_chars leaves float_value unchanged in this case, so strtod has to supply it: 1e-400
    // becomes 0 and is accepted, while 1e400 becomes infinity and is refused below.
    if (parsed.ec == std::errc::result_out_of_range) {
      node.float_value = strtod_c(std::string(lexeme));
    }
    if (!std::isfinite(node.float_value)) return fail("number out of range", m_pos - 1);
    return true;
  }

  // Requires at least one digit, so that "1." and "1e+" fail after the point or the exponent sign.
  bool skip_digits() {
    if (at_end()) return fail_end();
    if (!is_digit(peek())) return fail("invalid number", m_pos);
    while (!at_end() && is_digit(peek())) ++m_pos;
    return true;
  }

  // At the opening quote; leaves m_pos after the closing one.
  bool parse_string(std::string& out, std::optional<JsonPosition>& closing) {
    // Appends to `out` and takes the position slot separately, so that string values and object
    // keys share this code.
    ++m_pos;
    while (true) {
      if (at_end()) return fail_end();
      // Unsigned, because where char is signed the bytes from 0x80 up would be negative and be
      // taken for control characters below.
      const auto byte = static_cast<unsigned char>(peek());
      if (byte == '"') {
        closing = here(m_pos);
        ++m_pos;
        return true;
      }
      if (byte == '\\') {
        if (!parse_escape(out)) return false;
        continue;
      }
      if (byte < 0x20) return fail("control character in string", m_pos);
      if (byte < 0x80) {
        out.push_back(static_cast<char>(byte));
        ++m_pos;
        continue;
      }
      const Utf8Step step = decode_utf8(m_text, m_pos);
      if (!step.valid) {
        // Point at the byte that broke the sequence: the lead itself when it can lead nothing.
        const bool lead_ok = byte >= 0xC2 && byte <= 0xF4;
        // For a possible lead byte, step.length is used as the distance to the offending byte.
        // When that lands past the text, the sequence was cut off by the end of the input and is
        // reported as such.
        const std::size_t bad = lead_ok ? m_pos + step.length : m_pos;
        if (bad >= m_text.size()) return fail_end();
        return fail("invalid UTF-8 in string", bad);
      }
      out.append(m_text.substr(m_pos, step.length));
      m_pos += step.length;
    }
  }

  // At the backslash.
  bool parse_escape(std::string& out) {
    ++m_pos;
    if (at_end()) return fail_end();
    const char c = peek();
    // The cursor passes the escape letter before the switch, which is why the invalid escape below
    // is reported at m_pos - 1.
    ++m_pos;
    switch (c) {
      case '"':
      case '\\':
      case '/':
        out.push_back(c);
        return true;
      case 'b':
        out.push_back('\b');
        return true;
      case 'f':
        out.push_back('\f');
        return true;
      case 'n':
        out.push_back('\n');
        return true;
      case 'r':
        out.push_back('\r');
        return true;
      case 't':
        out.push_back('\t');
        return true;
      case 'u':
        break;
      default:
        return fail("invalid escape", m_pos - 1);
    }

    // Must start at zero, as parse_hex4() shifts its digits into whatever is there.
    char32_t unit = 0;
    if (!parse_hex4(unit)) return false;
    // A low surrogate is valid only as the second half of a pair, and that half is consumed below.
    // The error points at the last hex digit.
    if (unit >= 0xDC00 && unit <= 0xDFFF) return fail("lone surrogate in string", m_pos - 1);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (m_pos + 1 >= m_text.size() || m_text[m_pos] != '\\' || m_text[m_pos + 1] != 'u') {
        return fail("lone surrogate in string", m_pos - 1);
      }
      m_pos += 2;
      char32_t low = 0;
      if (!parse_hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return fail("lone surrogate in string", m_pos - 1);
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, unit);
    return true;
  }

  bool parse_hex4(char32_t& unit) {
    for (int i = 0; i < 4; ++i) {
      if (at_end()) return fail_end();
      const int digit = hex_value(peek());
      if (digit < 0) return fail("invalid \\u escape", m_pos);
      unit = (unit << 4) | static_cast<char32_t>(digit);
      ++m_pos;
    }
    return true;
  }

  // Tests the depth before stepping over the bracket, so the error points at the bracket itself.
  // Depth 128 is accepted and 129 refused, which bounds the recursion through parse_value().
  bool enter(int depth) {
    if (depth > kMaxJsonDepth) return fail("nesting too deep", m_pos);
    ++m_pos;
    skip_white_space();
    return true;
  }

  bool parse_array(JsonNode& node, int depth) {
    node.kind = JsonKind::Array;
    if (!enter(depth)) return false;
    if (!at_end() && peek() == ']') return close(node);
    while (true) {
      // The element is built in place. The reference stays valid while it is filled, because
      // nested calls grow the element's own vectors and not this one.
      JsonNode& element = node.elements.emplace_back();
      if (!parse_value(element, depth)) return false;
      skip_white_space();
      // After an element only "]" or "," may follow, so running out of text here means the array
      // was never closed.
      if (at_end()) return fail_end();
      if (peek() == ']') return close(node);
      if (peek() != ',') return fail("expected `,` or `]`", m_pos);
      ++m_pos;
      skip_white_space();
      // Without this test "[1,]" would be reported as "expected value", since parse_value() would
      // meet the bracket.
      if (!at_end() && peek() == ']') return fail("trailing comma", m_pos);
    }
  }

  bool parse_object(JsonNode& node, int depth) {
    node.kind = JsonKind::Object;
    if (!enter(depth)) return false;
    if (!at_end() && peek() == '}') return close(node);
    while (true) {
      // Needed on every round, as peek() follows directly; parse_array() can leave this test to
      // parse_value().
      if (at_end()) return fail_end();
      if (peek() != '"') return fail("key must be a string", m_pos);
      // A repeated key gets a member of its own instead of replacing the earlier one, so that a
      // reader of the tree can still detect it.
      JsonMember& member = node.members.emplace_back();
      if (!parse_string(member.key, member.key_end)) return false;
      skip_white_space();
      if (at_end()) return fail_end();
      if (peek() != ':') return fail("expected `:`", m_pos);
      ++m_pos;
      skip_white_space();
      if (!parse_value(member.value, depth)) return false;
      skip_white_space();
      if (at_end()) return fail_end();
      if (peek() == '}') return close(node);
      if (peek() != ',') return fail("expected `,` or `}`", m_pos);
      ++m_pos;
      skip_white_space();
      if (!at_end() && peek() == '}') return fail("trailing comma", m_pos);
    }
  }

  // At the closing bracket.
  bool close(JsonNode& node) {
    // Recorded before the cursor moves, while m_pos is still on the bracket.
    node.end = here(m_pos);
    ++m_pos;
    return true;
  }

  // A view of the caller's text, which must stay alive while parsing. The finished tree does not
  // refer to it, as strings and keys are copied out.
  std::string_view m_text;
  std::size_t m_pos = 0;
  std::size_t m_line = 1;
  // Byte offset of the first character of the current line; here() subtracts it to get the column.
  std::size_t m_line_start = 0;
  std::optional<ReadError> m_error;
};

// `Node` is JsonNode (the strings move out) or const JsonNode (they are copied); the elements
// of a const node are const, so the recursion keeps to the same form.
template <typename Node>
nlohmann::json document_of(Node& node) {
  // Recurses once per nesting level, so the depth limit enforced while parsing bounds this walk as
  // well.
  switch (node.kind) {
    case JsonKind::Null:
      return nullptr;
    case JsonKind::Bool:
      return node.boolean;
    case JsonKind::Unsigned:
      return node.unsigned_value;
    case JsonKind::Signed:
      return node.signed_value;
    case JsonKind::Float:
      return node.float_value;
    case JsonKind::String:
      if constexpr (std::is_const_v<Node>) {
        return node.string;
      } else {
        // The explicit move is needed because node is a named reference. The string left in the
        // tree must not be relied on afterwards.
        return std::move(node.string);
      }
    case JsonKind::Array: {
      nlohmann::json array = nlohmann::json::array();
      for (auto& element : node.elements) array.push_back(document_of(element));
      return array;
    }
    case JsonKind::Object: {
      nlohmann::json object = nlohmann::json::object();
      // Assigning through operator[] lets a later repeated key overwrite the earlier one:
      // {"a":1,"a":2} becomes {"a":2}.
      for (auto& member : node.members) object[member.key] = document_of(member.value);
      return object;
    }
  }
  return nullptr;
}

// Copies node.end as it is, so the error has a position for a parsed text and none for a converted
// value.
ReadError at_end_of(const JsonNode& node, std::string message) {
  return ReadError{std::move(message), node.end};
}

// `expected` is the type name used in messages. An integer that does not fit T is an invalid
// value, while any other kind, a float included, is an invalid type. For std::int32_t, 3000000000
// exceeds 2147483647 and gives the former.
template <typename T>
[[nodiscard]] ReadResult<T> integer(const JsonNode& node, std::string_view expected) {
  if (node.kind == JsonKind::Unsigned) {
    // Compared as unsigned 64-bit numbers, so the value is narrowed only once it is known to fit.
    if (node.unsigned_value <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
      return static_cast<T>(node.unsigned_value);
    }
    return std::unexpected(invalid_value(node, expected));
  }
  if (node.kind == JsonKind::Signed) {
    // For an unsigned T the range check drops out, and every Signed node is refused, since that
    // kind holds only negative numbers.
    if constexpr (std::is_signed_v<T>) {
      if (node.signed_value >= std::numeric_limits<T>::min()) {
        return static_cast<T>(node.signed_value);
      }
    }
    return std::unexpected(invalid_value(node, expected));
  }
  return std::unexpected(invalid_type(node, expected));
}

// Whether no array or object (a binary value reads as an array) lies deeper than kMaxJsonDepth.
// Iterative, so that the check cannot itself be the deep walk it guards against.
bool within_depth(const nlohmann::json& root) {
  // One open array or object, with the next child to visit. The stack holds the path from the root
  // to the current container, so its size is the current depth.
  struct Level {
    nlohmann::json::const_iterator next;
    nlohmann::json::const_iterator end;
  };
  if (!root.is_structured()) return true;
  std::vector<Level> stack;
  stack.push_back({root.cbegin(), root.cend()});
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.next == level.end) {
      stack.pop_back();
      continue;
    }
    const nlohmann::json& child = *level.next;
    // Advanced before the push below, which may reallocate the stack and invalidate `level`.
    // `child` stays valid, as it refers into the value and not into the stack.
    ++level.next;
    if (!child.is_structured() && !child.is_binary()) continue;
    // A container found here would lie at stack.size() + 1, so with 128 levels open it is one too
    // deep.
    if (stack.size() >= static_cast<std::size_t>(kMaxJsonDepth)) return false;
    // A binary value counts toward the depth but is not entered, since its bytes cannot nest.
    if (child.is_structured()) stack.push_back({child.cbegin(), child.cend()});
  }
  return true;
}

// The conversion proper; its recursion is bounded by within_depth().
JsonNode convert_value(const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  // Starts as Null, which is what null and discarded values keep. Neither start nor end is set
  // anywhere in this conversion.
  JsonNode node;
  switch (value.type()) {
    case Type::null:
    case Type::discarded:
      break;
    case Type::boolean:
      node.kind = JsonKind::Bool;
      node.boolean = value.get<bool>();
      break;
    case Type::number_integer: {
      const auto number = value.get<std::int64_t>();
      // nlohmann can hold a non-negative number as a signed integer. Moving it to Unsigned makes
      // the readers treat it like the same number parsed from text.
      if (number >= 0) {
        node.kind = JsonKind::Unsigned;
        node.unsigned_value = static_cast<std::uint64_t>(number);
      } else {
        node.kind = JsonKind::Signed;
        node.signed_value = number;
      }
      break;
    }
    case Type::number_unsigned:
      node.kind = JsonKind::Unsigned;
      node.unsigned_value = value.get<std::uint64_t>();
      break;
    case Type::number_float:
      node.kind = JsonKind::Float;
      node.float_value = value.get<double>();
      break;
    case Type::string:
      node.kind = JsonKind::String;
      node.string = value.get_ref<const std::string&>();
      break;
    case Type::binary:
      node.kind = JsonKind::Array;
      // Each byte becomes an Unsigned element, so a binary value reads like an array of numbers
      // from 0 to 255.
      for (const std::uint8_t byte : value.get_binary()) {
        JsonNode& element = node.elements.emplace_back();
        element.kind = JsonKind::Unsigned;
        element.unsigned_value = byte;
      }
      break;
    case Type::array:
      node.kind = JsonKind::Array;
      for (const auto& element : value) node.elements.push_back(convert_value(element));
      break;
    case Type::object:
      // nlohmann::json's std::map orders keys with char_traits<char>, which compares bytes as
      // unsigned: exactly ascending byte order.
      node.kind = JsonKind::Object;
      for (const auto& [key, member] : value.items()) {
        node.members.push_back(JsonMember{key, std::nullopt, convert_value(member)});
      }
      break;
  }
  return node;
}

}  // namespace

std::string ReadError::text() const {
  if (!position) return message;
  return message + " at line " + std::to_string(position->line) + " column " +
         std::to_string(position->column);
}

[[nodiscard]] ReadResult<JsonNode> parse_json_text(std::string_view text) {
  // Tested before the Parser is built, so an oversized text costs no parsing or node allocation.
  // Exactly 268435456 bytes are still accepted.
  if (text.size() > kMaxJsonBytes) {
    return std::unexpected(ReadError{"JSON text too long: " + std::to_string(text.size()) +
                                         " bytes, at most " + std::to_string(kMaxJsonBytes),
                                     std::nullopt});
  }
  return Parser(text).parse();
}

[[nodiscard]] ReadResult<JsonNode> from_value(const nlohmann::json& value) {
  if (!within_depth(value)) return std::unexpected(ReadError{"nesting too deep", std::nullopt});
  return convert_value(value);
}

[[nodiscard]] ReadResult<nlohmann::json> parse_json_document(std::string_view text) {
  LW_TRY_ASSIGN(auto node, parse_json_text(text));
  return document_of(node);
}

// Inside the function `node` is a non-const lvalue, so document_of() takes its moving form and
// empties the caller's tree of its string values.
nlohmann::json to_document(JsonNode&& node) { return document_of(node); }

std::string describe(const JsonNode& node) {
  switch (node.kind) {
    case JsonKind::Null:
      return "null";
    case JsonKind::Bool:
      return node.boolean ? "boolean `true`" : "boolean `false`";
    case JsonKind::Unsigned:
      return "integer `" + std::to_string(node.unsigned_value) + "`";
    case JsonKind::Signed:
      return "integer `" + std::to_string(node.signed_value) + "`";
    case JsonKind::Float: {
      // Only a value built in code can be non-finite; the writer's form would say null.
      const double v = node.float_value;
      const std::string text = std::isnan(v)   ? std::string("NaN")
                               : std::isinf(v) ? std::string(v < 0 ? "-inf" : "inf")
                                               : format_f64(v);
      return "floating point `" + text + "`";
    }
    case JsonKind::String:
      return "string \"" + node.string + "\"";
    case JsonKind::Array:
      return "sequence";
    case JsonKind::Object:
      return "map";
  }
  return "null";
}

[[nodiscard]] ReadResult<std::string> read_string(const JsonNode& node) {
  if (node.kind != JsonKind::String) return std::unexpected(invalid_type(node, "a string"));
  return node.string;
}

// Accepts true and false alone: neither 0 and 1 nor the string "true" is converted.
[[nodiscard]] ReadResult<bool> read_bool(const JsonNode& node) {
  if (node.kind != JsonKind::Bool) return std::unexpected(invalid_type(node, "a boolean"));
  return node.boolean;
}

[[nodiscard]] ReadResult<std::int32_t> read_i32(const JsonNode& node) {
  return integer<std::int32_t>(node, "i32");
}

[[nodiscard]] ReadResult<std::int64_t> read_i64(const JsonNode& node) {
  return integer<std::int64_t>(node, "i64");
}

[[nodiscard]] ReadResult<std::uint64_t> read_u64(const JsonNode& node) {
  return integer<std::uint64_t>(node, "u64");
}

[[nodiscard]] ReadResult<float> read_f32(const JsonNode& node) {
  auto wide = read_f64(node);
  // The error is built anew instead of passing on the one from read_f64(), which would name f64 as
  // the expected type.
  if (!wide) return std::unexpected(invalid_type(node, "f32"));
  // Nearest f32, except that a finite value beyond the f32 range is refused: as infinity it
  // would be written back as null and the record could no longer be read.
  const double value = *wide;
  constexpr double kLimit = 0x1.ffffffp127;  // halfway between FLT_MAX and 2^128
  // The limit itself is refused because a tie rounds to the even neighbour, here 2^128, and so to
  // infinity. Anything below it rounds to FLT_MAX at most. Infinities and NaN, possible only in a
  // converted value, pass through unchanged.
  if (std::isfinite(value) && std::fabs(value) >= kLimit) {
    return std::unexpected(invalid_value(node, "f32"));
  }
  return static_cast<float>(value);
}

// Integers beyond 2^53 are rounded to a double without an error: 9007199254740993 reads as
// 9007199254740992.
[[nodiscard]] ReadResult<double> read_f64(const JsonNode& node) {
  switch (node.kind) {
    case JsonKind::Unsigned:
      return static_cast<double>(node.unsigned_value);
    case JsonKind::Signed:
      return static_cast<double>(node.signed_value);
    case JsonKind::Float:
      return node.float_value;
    default:
      return std::unexpected(invalid_type(node, "f64"));
  }
}

ReadError invalid_type(const JsonNode& found, std::string_view expected) {
  return at_end_of(found,
                   "invalid type: " + describe(found) + ", expected " + std::string(expected));
}

ReadError invalid_value(const JsonNode& found, std::string_view expected) {
  return at_end_of(found,
                   "invalid value: " + describe(found) + ", expected " + std::string(expected));
}

ReadError missing_field(const JsonNode& object, std::string_view field) {
  return at_end_of(object, "missing field `" + std::string(field) + "`");
}

ReadError duplicate_field(const JsonMember& member) {
  return ReadError{"duplicate field `" + member.key + "`", member.key_end};
}

// `length` is the caller's own figure; it is printed as given and not compared with the size of
// the array.
ReadError invalid_length(const JsonNode& array, std::size_t length, std::string_view expected) {
  return at_end_of(
      array, "invalid length " + std::to_string(length) + ", expected " + std::string(expected));
}

// Meant for a String node: the name comes from found.string whatever the kind is, and that is
// empty in nodes of other kinds.
ReadError unknown_variant(const JsonNode& found, std::span<const std::string_view> variants) {
  std::string message = "unknown variant `" + found.string + "`, ";
  const auto quoted = [](std::string_view name) { return "`" + std::string(name) + "`"; };
  if (variants.empty()) {
    message += "there are no variants";
  } else if (variants.size() == 1) {
    message += "expected " + quoted(variants[0]);
  } else if (variants.size() == 2) {
    message += "expected " + quoted(variants[0]) + " or " + quoted(variants[1]);
  } else {
    message += "expected one of ";
    for (std::size_t i = 0; i < variants.size(); ++i) {
      if (i > 0) message += ", ";
      message += quoted(variants[i]);
    }
  }
  return at_end_of(found, std::move(message));
}

ReadError too_many_elements(const JsonNode& array, std::size_t expected) {
  // An absent end marks a converted value, which has no place to point at, so the message gives
  // the size instead.
  if (!array.end) {
    return ReadError{"invalid length " + std::to_string(array.elements.size()) +
                         ", expected fewer elements in array",
                     std::nullopt};
  }
  // `expected` doubles as the index of the first extra element: for [1,2,3] with 2 expected,
  // elements[2] starts at column 6. The comparison keeps the index in range and falls back to the
  // closing bracket when there is no such element.
  const auto position =
      expected < array.elements.size() ? array.elements[expected].start : array.end;
  return ReadError{"trailing characters", position};
}

ReadError error_at(const JsonNode& node, std::string message) {
  return at_end_of(node, std::move(message));
}

}  // namespace lumenwick::util
