#pragma once

// What a synced record's fields may hold, checked alike at both ends: a pulled record with a
// field outside them is refused (core/database/pulled_fields.cpp), and so is a command that
// would write one, so that whatever a command accepts applies on every other device. Integers
// keep the bounds of their line (wire::Integer); every text has one bound of characters, and
// holds no NUL.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/models/fields.hpp"
#include "core/util/result.hpp"

namespace lumenwick::models {

namespace wire {

// Well above what any form of the interface lets through: a name, a title, an id or a time,
// and a free text (a description, a note, a journal entry) or a list kept as JSON.
inline constexpr std::size_t kShortText = 1'000;
inline constexpr std::size_t kLongText = 100'000;

// The bound of the text field under `key`.
constexpr std::size_t text_bound(std::string_view key) {
  for (const std::string_view free : {"description", "notes", "sideEffects", "content"}) {
    if (key == free) return kLongText;
  }
  return kShortText;
}

}  // namespace wire

namespace detail {

// The characters of UTF-8 text, counted by their lead bytes.
constexpr std::size_t characters(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0U) != 0x80U ? 1 : 0;
  return count;
}

constexpr bool text_fits(std::string_view text, std::size_t bound) {
  return text.find('\0') == std::string_view::npos && characters(text) <= bound;
}

// Finds the first field whose value lies outside its bounds. Fields of other kinds (ids,
// instants, enumerations) are always written in their one valid form.
struct FieldChecker {
  std::string_view refused;

  // A column of the row alone.
  template <typename T>
  void operator()(std::string_view /*column*/, const T& /*value*/) {}

  template <typename T, typename Spelling, typename... Markers>
  void operator()(std::string_view /*column*/, const T& /*value*/, const Spelling& /*spelling*/,
                  const Markers&... /*markers*/) {}

  void operator()(std::string_view /*column*/, const std::string& value, const wire::Text& s) {
    note(s.key, text_fits(value, wire::text_bound(s.key)));
  }
  void operator()(std::string_view /*column*/, const std::optional<std::string>& value,
                  const wire::Text& s) {
    note(s.key, !value || text_fits(*value, wire::text_bound(s.key)));
  }
  void operator()(std::string_view /*column*/, const std::string& value, const wire::JsonText& s) {
    note(s.key, text_fits(value, wire::kLongText));
  }
  // A list of texts as its JSON array: each in quotes, commas between.
  void operator()(std::string_view /*column*/, const std::vector<std::string>& value,
                  const wire::JsonText& s) {
    std::size_t length = 2;
    bool clean = true;
    for (const std::string& item : value) {
      length += characters(item) + 3;
      clean = clean && item.find('\0') == std::string::npos;
    }
    note(s.key, clean && length <= wire::kLongText);
  }
  template <wire::Bounds B, std::integral I>
  void operator()(std::string_view /*column*/, const I& value, const wire::Integer<B>& s) {
    note(s.key, std::int64_t{value} >= B.min && std::int64_t{value} <= B.max);
  }
  template <wire::Bounds B, std::integral I>
  void operator()(std::string_view column, const std::optional<I>& value,
                  const wire::Integer<B>& s) {
    if (value) (*this)(column, *value, s);
  }
  // Markers say nothing about the bounds.
  template <typename T, typename Spelling, typename Marker, typename... More>
  void operator()(std::string_view column, const T& value, const Spelling& spelling,
                  const Marker& /*marker*/, const More&... /*more*/) {
    (*this)(column, value, spelling);
  }

 private:
  void note(std::string_view key, bool fits) {
    if (!fits && refused.empty()) refused = key;
  }
};

// Checks one value against the line of the key, as FieldChecker checks a whole record.
template <typename V>
struct OneFieldChecker {
  std::string_view key;
  const V& value;
  FieldChecker checker;

  template <typename T, typename Spelling, typename... Markers>
  void operator()(std::string_view column, const T& /*member*/, const Spelling& spelling,
                  const Markers&... /*markers*/) {
    if (spelling.key == key) checker(column, value, spelling);
  }
};

inline util::Result<void> refusal(std::string_view key) {
  if (key.empty()) return {};
  return std::unexpected(
      util::Error{"Value out of range: " + std::string(key), util::ErrorKind::InvalidInput});
}

}  // namespace detail

// The key of the first field of a record outside its bounds; empty when all fit.
template <typename Record>
std::string_view first_refused_field(const Record& record) {
  detail::FieldChecker checker;
  fields(record, checker);
  return checker.refused;
}

// What a command checks before it writes a record: exactly what a pulled copy of it may hold.
// Refuses with "Value out of range: <key>" as invalid input.
template <typename Record>
util::Result<void> check_fields(const Record& record) {
  return detail::refusal(first_refused_field(record));
}

// The same for one value of the record's field under `key` (its camelCase key), for a command
// that changes some fields of a stored record.
template <typename Record, typename V>
util::Result<void> check_field(std::string_view key, const V& value) {
  Record probe{};
  detail::OneFieldChecker<V> checker{key, value, {}};
  fields(probe, checker);
  return detail::refusal(checker.checker.refused);
}

}  // namespace lumenwick::models
