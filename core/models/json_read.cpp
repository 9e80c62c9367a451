/*
 * Reads ids, dates, times and instants from JSON strings and builds pieces of error text. The four
 * readers share one helper and differ only in the parser, the expected description and an optional
 * prefix.
 */
#include "core/models/json_read.hpp"

#include "core/util/time_text.hpp"

namespace lumenwick::models {

namespace {

// A string converted by `parse`, whose failure message is kept with `prefix` before it.
template <typename T, typename Parse>
[[nodiscard]] ReadResult<T> parsed_string(const JsonNode& node, std::string_view expected,
                                          Parse parse, std::string_view prefix = {}) {
  // The kind is checked first, so a number or null gives a type error and never reaches the
  // parser.
  if (node.kind != JsonKind::String) return std::unexpected(util::invalid_type(node, expected));
  auto value = parse(node.string);
  if (!value) {
    return std::unexpected(util::error_at(node, std::string(prefix) + value.error().message));
  }
  return std::move(*value);
}

}  // namespace

// With "struct PauseInterval" and 2 this gives "struct PauseInterval with 2 elements"; only a
// count of 1 takes the singular, so 0 gives "0 elements".
std::string with_elements(std::string_view what, std::size_t count) {
  return std::string(what) + " with " + std::to_string(count) +
         (count == 1 ? " element" : " elements");
}

// Wraps an object key as a string node, so that code which reads values can read keys too. The
// key's own end is copied so that an error can point at the key.
JsonNode key_node(const JsonMember& member) {
  JsonNode node;
  node.kind = JsonKind::String;
  node.string = member.key;
  node.end = member.key_end;
  return node;
}

ReadResult<util::Uuid> ValueReader<util::Uuid>::read(const JsonNode& node) {
  return parsed_string<util::Uuid>(node, "a UUID string", util::parse_uuid,
                                   "UUID parsing failed: ");
}

ReadResult<util::Date> ValueReader<util::Date>::read(const JsonNode& node) {
  return parsed_string<util::Date>(node, "a formatted date string", util::parse_date);
}

ReadResult<util::TimeOfDay> ValueReader<util::TimeOfDay>::read(const JsonNode& node) {
  return parsed_string<util::TimeOfDay>(node, "a formatted time string", util::parse_time_arg);
}

ReadResult<util::Instant> ValueReader<util::Instant>::read(const JsonNode& node) {
  return parsed_string<util::Instant>(node, "an RFC 3339 formatted date and time string",
                                      util::parse_instant);
}

}  // namespace lumenwick::models
