#pragma once

// Strict JSON reading with the messages record readers report.
//
// Two modes feed the same node tree:
//   - text mode, parse_json_text(): RFC 8259 exactly, object members in document order with
//     repeated keys kept, and a position on every value and key;
//   - value mode, from_value(): an already parsed nlohmann value (IPC arguments, replies), with
//     object members in ascending byte order of their keys and no positions.
// Record readers walk the tree, convert leaves with the read_* functions and build their own
// failures with the message builders; ReadError::text() then adds the position in text mode only.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumenwick::util {

// 1-based line and 1-based byte column of one character of the text.
struct JsonPosition {
  std::size_t line = 1;
  std::size_t column = 1;

  friend bool operator==(const JsonPosition&, const JsonPosition&) = default;
};

enum class JsonKind {
  Null,
  Bool,
  Unsigned,  // an integer literal >= 0 that fits 64 bits
  Signed,    // an integer literal < 0 that fits 64 bits
  Float,     // any other number, "-0" and integers beyond 64 bits included
  String,
  Array,
  Object,
};

struct JsonMember;

struct JsonNode {
  JsonKind kind = JsonKind::Null;
  bool boolean = false;              // Bool
  std::uint64_t unsigned_value = 0;  // Unsigned
  std::int64_t signed_value = 0;     // Signed
  double float_value = 0.0;          // Float
  std::string string;                // String: the decoded text, valid UTF-8
  std::vector<JsonNode> elements;    // Array
  std::vector<JsonMember> members;   // Object: document order (text) or key order (value)
  // Text mode only: the first and the last character of the value ("{" and "}" of an object,
  // the quotes of a string, the first and last character of a number).
  std::optional<JsonPosition> start;
  std::optional<JsonPosition> end;
};

struct JsonMember {
  std::string key;
  std::optional<JsonPosition> key_end;  // the key's closing quote, text mode only
  JsonNode value;
};

// One failure: the message, and where in the text it was found (absent in value mode).
struct ReadError {
  std::string message;
  std::optional<JsonPosition> position;

  // The message, followed by " at line L column C" when there is a position.
  std::string text() const;

  friend bool operator==(const ReadError&, const ReadError&) = default;
};

template <typename T>
using ReadResult = std::expected<T, ReadError>;

// Bounds on JSON from outside, shared by every reader of it. The depth counts nested arrays and
// objects, the outermost included; a deeper value is refused before anything walks it, so no
// recursive copy, conversion or write of it can run out of stack. The size leaves room for a
// whole backup carried as one text.
inline constexpr int kMaxJsonDepth = 128;
inline constexpr std::size_t kMaxJsonBytes = std::size_t{256} << 20;

// RFC 8259 text: UTF-8 only, no comments, trailing commas, NaN, leading zeros or "+", no raw
// control characters or lone surrogates in strings, at most kMaxJsonDepth nested arrays and
// objects ("nesting too deep" at the bracket that goes one deeper). Syntax errors carry the
// position of the offending character; at the end of the input, of the last character (line 1
// column 1 for empty text). A text longer than kMaxJsonBytes is refused unread, with no position:
// "JSON text too long: {size} bytes, at most {kMaxJsonBytes}".
[[nodiscard]] ReadResult<JsonNode> parse_json_text(std::string_view text);

// The value mode tree of a parsed value. Integers >= 0 become Unsigned whatever nlohmann's
// internal type; binary values become arrays of their bytes. A value nested deeper than
// kMaxJsonDepth fails with "nesting too deep" (no position) before any of it is converted.
[[nodiscard]] ReadResult<JsonNode> from_value(const nlohmann::json& value);

// Untyped documents: the same strict syntax, with the last of repeated keys winning.
[[nodiscard]] ReadResult<nlohmann::json> parse_json_document(std::string_view text);

// A text mode tree as the document parse_json_document makes of it (the last of repeated keys
// wins), its strings moved out of the tree.
nlohmann::json to_document(JsonNode&& node);

// How type errors name a value: null, boolean `true`, integer `5`, floating point `2.5` (in the
// writer's float form), string "abc", sequence, map.
std::string describe(const JsonNode& node);

// Leaf conversions. Each refuses other kinds with "invalid type: {describe}, expected {what}",
// where what is "a string", "a boolean", "i32", "i64", "u64", "f32" or "f64"; integers outside
// the target range fail with "invalid value: integer `n`, expected i32" (i64, u64). Fractional
// numbers are not integers, 15.0 included. The float readers accept integers too; read_f32 takes
// the nearest f32 but refuses a finite number beyond the f32 range ("invalid value: floating
// point `1e39`, expected f32"), which would otherwise turn into an infinity written as null.
[[nodiscard]] ReadResult<std::string> read_string(const JsonNode& node);
[[nodiscard]] ReadResult<bool> read_bool(const JsonNode& node);
[[nodiscard]] ReadResult<std::int32_t> read_i32(const JsonNode& node);
[[nodiscard]] ReadResult<std::int64_t> read_i64(const JsonNode& node);
[[nodiscard]] ReadResult<std::uint64_t> read_u64(const JsonNode& node);
[[nodiscard]] ReadResult<float> read_f32(const JsonNode& node);
[[nodiscard]] ReadResult<double> read_f64(const JsonNode& node);

// Message builders. Each places its error where the reader noticed it: the end of the value
// concerned, the "}" of an object missing a field, the closing quote of a repeated key.

// "invalid type: {describe(found)}, expected {expected}"
ReadError invalid_type(const JsonNode& found, std::string_view expected);
// "invalid value: {describe(found)}, expected {expected}"
ReadError invalid_value(const JsonNode& found, std::string_view expected);
// "missing field `{field}`", at the end of the object.
ReadError missing_field(const JsonNode& object, std::string_view field);
// "duplicate field `{key}`", at the member's key.
ReadError duplicate_field(const JsonMember& member);
// "invalid length {length}, expected {expected}", at the end of the array.
ReadError invalid_length(const JsonNode& array, std::size_t length, std::string_view expected);
// "unknown variant `{found.string}`, expected ..." with the accepted names in backquotes:
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`" ("there are no variants" for none).
ReadError unknown_variant(const JsonNode& found, std::span<const std::string_view> variants);
// An array holding more than `expected` elements. Text mode: "trailing characters" at the first
// extra element. Value mode: "invalid length {size}, expected fewer elements in array".
ReadError too_many_elements(const JsonNode& array, std::size_t expected);
// Any other message, at the end of the node ("expected value" for a reason of the wrong kind).
ReadError error_at(const JsonNode& node, std::string message);

}  // namespace lumenwick::util
