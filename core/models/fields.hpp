#pragma once

// The field lists of the synced records, and what their lines say. Each record's list
// (`fields(r, f)`, beside the record) names every field once, in declaration order:
//
//   each(f, line("column", r.member, wire::Text{"camelKey", fallback}),  // synced, this key
//           line("column", r.member, wire::Local{"camelKey"}),           // this device's own
//           ...);
//
// One list serves the record and its row (core/database/rows.hpp), whose members carry the same
// names: the row reader and writer take the columns, the pulled reader and the payload the
// synced fields, the interface's writer (write_fields) every key, and the conversions between
// record and row (core/database/row_convert.hpp) the lines of both, pairwise. A marker may
// follow the spelling (wire::kKeptOnConflict), so a functor takes any trailing arguments after
// it; a line's stored form (Stored) is for the conversions alone.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "core/models/record_json.hpp"
#include "core/util/result.hpp"

namespace lumenwick::models {

namespace wire {

// The range a pulled integer must lie in: its column's, as the local rows read it back, narrowed
// by what the number means. Any device of the account can seal a record, so a value no local
// command could have written must not reach a row that every later read has to decode.
struct Bounds {
  std::int64_t min;
  std::int64_t max;
};
// Integers the interface's numbers hold exactly.
inline constexpr std::int64_t kSafeInteger = std::int64_t{1} << 53;
inline constexpr Bounds kInt32{std::numeric_limits<std::int32_t>::min(),
                               std::numeric_limits<std::int32_t>::max()};
inline constexpr Bounds kCount32{0, std::numeric_limits<std::int32_t>::max()};
inline constexpr Bounds kWide{-kSafeInteger, kSafeInteger};
inline constexpr Bounds kCountWide{0, kSafeInteger};
inline constexpr Bounds kTargetMinutes{1, std::numeric_limits<std::int32_t>::max()};

// The most characters a text field holds, well above what any form of the interface lets
// through: a name or a title, and a free text (a description, a note, a journal entry).
inline constexpr std::size_t kShortText = 1'000;
inline constexpr std::size_t kLongText = 100'000;

// How a synced field is spelled on the wire, beside its column name: the camelCase key (the
// column name when it is one word) and what the field reads as when neither key holds a value
// of its kind (core/database/pulled_fields.hpp). An optional member reads absent instead.
// A text holds at most max_length characters and no NUL, at both ends: a pulled record with
// more is refused, and so is a command that would write more.

// A JSON string.
struct Text {
  std::string_view key;
  std::string_view fallback = {};
  std::size_t max_length = kShortText;
};
// Any value, kept as its compact JSON text.
struct JsonText {
  std::string_view key;
  std::string_view fallback = {};
  std::size_t max_length = kLongText;
};
// An integer within B; the first out of its bounds refuses the record. B must fit the member.
template <Bounds B>
struct Integer {
  std::string_view key;
  std::int64_t fallback = 0;
};
// JSON true or false, stored as the column's 1 or 0.
struct Flag {
  std::string_view key;
  bool fallback = false;
};
// The fields read by a rule of their own (pulled_fields.hpp) in place of the common reading.
enum class Exception { ScheduledTimes, Active, IsPaused, PauseIntervals };
template <Exception E>
struct Own {
  std::string_view key;
};

// A field this device keeps to itself: it has a key for the interface, none on the wire.
struct Local {
  std::string_view key;
};

// After a spelling: an existing row keeps its value of the field when a pulled copy of it lands
// again, as it keeps its id and created_at.
struct KeptOnConflict {};
inline constexpr KeptOnConflict kKeptOnConflict{};

}  // namespace wire

// How a text column holds its field, where the field's type leaves a choice. A stored text
// that does not parse reads as the record's default value, an instant as the clock's now and a
// date as today in UTC, unless the form says otherwise.
enum class Stored {
  Standard,
  HourMinute,  // a time of day as "%H:%M" (else "%H:%M:%S", whole seconds)
  Relaxed,     // an instant that also reads the looser form (util::parse_instant_relaxed)
  LocalDate,   // a date that reads as today in the local zone when unreadable
};

// One line of a list: the column, the member and its spelling, then any markers.
template <typename T, typename Spelling, typename... Markers>
struct Line {
  std::string_view column;
  T& value;
  Spelling spelling;
  Stored stored = Stored::Standard;

  template <typename F>
  void visit(F& f) const {
    f(column, value, spelling, Markers{}...);
  }
};

template <typename T, typename Spelling, typename... Markers>
Line<T, Spelling, Markers...> line(std::string_view column, T& value, Spelling spelling,
                                   Markers... /*markers*/) {
  return {column, value, spelling};
}

template <typename T, typename Spelling>
Line<T, Spelling> line(std::string_view column, T& value, Spelling spelling, Stored stored) {
  return {column, value, spelling, stored};
}

// The place of a field that only the row has, in the record's list: the two lists stay the
// same length, line for line.
struct RowOnly {
  template <typename F>
  void visit(F& /*f*/) const {}
};

// Hands each line to f in turn. A functor that wants the lines themselves (LineSink) gets them
// all at once, as a tuple.
template <typename F, typename... Lines>
void each(F& f, const Lines&... lines) {
  (lines.visit(f), ...);
}

template <typename Then>
struct LineSink {
  Then& then;
};

template <typename Then, typename... Lines>
void each(LineSink<Then>& sink, const Lines&... lines) {
  sink.then(std::tuple<const Lines&...>(lines...));
}

// R is the record Model or its row (which names the record as its `Model`), const or not.
template <typename R, typename Model>
concept FieldsOf = std::same_as<std::remove_const_t<R>, Model> ||
    std::same_as<typename std::remove_const_t<R>::Model, Model>;

namespace detail {

// Writes each field of a list under its key: an optional member only when it holds a value.
struct FieldWriter {
  JsonWriter& writer;

  template <typename T, typename Spelling, typename... Markers>
  void operator()(std::string_view /*column*/, const T& value, const Spelling& spelling,
                  const Markers&... /*markers*/) {
    member(spelling.key, value);
  }

 private:
  template <typename T>
  void member(std::string_view key, const T& value) {
    field(writer, key, value);
  }
  template <typename T>
  void member(std::string_view key, const std::optional<T>& value) {
    field_or_omit(writer, key, value);
  }
};

}  // namespace detail

namespace detail {

// The characters of UTF-8 text, counted by their lead bytes.
constexpr std::size_t characters(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0U) != 0x80U ? 1 : 0;
  return count;
}

constexpr bool text_fits(std::string_view text, std::size_t max_length) {
  return text.find('\0') == std::string_view::npos && characters(text) <= max_length;
}

// Finds the first field whose value its spelling's bounds refuse. Fields of other kinds (ids,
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
    note(s.key, text_fits(value, s.max_length));
  }
  void operator()(std::string_view /*column*/, const std::optional<std::string>& value,
                  const wire::Text& s) {
    note(s.key, !value || text_fits(*value, s.max_length));
  }
  void operator()(std::string_view /*column*/, const std::string& value, const wire::JsonText& s) {
    note(s.key, text_fits(value, s.max_length));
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
    note(s.key, clean && length <= s.max_length);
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
  template <typename T, typename Spelling>
  void operator()(std::string_view column, const T& value, const Spelling& spelling,
                  const wire::KeptOnConflict& /*kept*/) {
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

[[nodiscard]] inline util::Result<void> refusal(std::string_view key) {
  if (key.empty()) return {};
  return std::unexpected(
      util::Error{"Value out of range: " + std::string(key), util::ErrorKind::InvalidInput});
}

}  // namespace detail

// The key of the first field of a record or row that lies outside its wire bounds; empty when
// every field fits.
template <typename Record>
std::string_view first_refused_field(const Record& record) {
  detail::FieldChecker checker;
  fields(record, checker);
  return checker.refused;
}

// What a command checks before it writes a record: exactly what a pulled copy of it may hold.
// Refuses with "Value out of range: <key>" as invalid input.
template <typename Record>
[[nodiscard]] util::Result<void> check_fields(const Record& record) {
  return detail::refusal(first_refused_field(record));
}

// The same for one value of the record's field under `key` (its camelCase key), for a command
// that changes some fields of a stored record.
template <typename Record, typename V>
[[nodiscard]] util::Result<void> check_field(std::string_view key, const V& value) {
  Record probe{};
  detail::OneFieldChecker<V> checker{key, value, {}};
  fields(probe, checker);
  return detail::refusal(checker.checker.refused);
}

template <typename Record>
concept HasFields = requires(const Record& record, detail::FieldWriter& writer) {
  fields(record, writer);
};

// The members of a record without the braces, in its list's order, for records that hold it
// flat beside members of their own.
template <HasFields Record>
void write_fields(JsonWriter& writer, const Record& record) {
  detail::FieldWriter members{writer};
  fields(record, members);
}

template <HasFields Record>
void write(JsonWriter& writer, const Record& record) {
  writer.begin_object();
  write_fields(writer, record);
  writer.end_object();
}

}  // namespace lumenwick::models
