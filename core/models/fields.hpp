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
// record and row (core/database/row_convert.hpp) the lines of both, pairwise; the row's
// statements take their column lists from it (core/database/row_sql.hpp, pulled.cpp). Markers
// may follow the spelling (wire::kKeptOnConflict and the other rules below), so a functor takes
// any trailing arguments after it; a line's stored form (Stored) is for the conversions alone.

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "core/models/record_json.hpp"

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

// How a synced field is spelled on the wire, beside its column name: the camelCase key (the
// column name when it is one word) and what the field reads as when neither key holds a value
// of its kind (core/database/pulled_fields.hpp). An optional member reads absent instead.

// A JSON string.
struct Text {
  std::string_view key;
  std::string_view fallback = {};
};
// Any value, kept as its compact JSON text.
struct JsonText {
  std::string_view key;
  std::string_view fallback = {};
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

// Markers, after a spelling: how a pulled copy lands on the row already there, and what the
// row's own statements leave alone. core/database spells the SQL of each once.

// The row keeps its value when a pulled copy of it lands again, as it keeps its id and created_at.
struct KeptOnConflict {};
inline constexpr KeptOnConflict kKeptOnConflict{};
// Devices of older versions leave the member out: a copy without it keeps the stored value.
struct KeptWhenLeftOut {};
inline constexpr KeptWhenLeftOut kKeptWhenLeftOut{};
// A task's status stays while a session on the task runs, unless the copy starts or finishes it.
struct KeptInSession {};
inline constexpr KeptInSession kKeptInSession{};
// A task's planned start stays while the task is in progress, a session on it runs or a local
// change of it waits to be sent.
struct KeptWhileWorkedOn {};
inline constexpr KeptWhileWorkedOn kKeptWhileWorkedOn{};
// A session's end stays against an open copy of the same device (or of none).
struct EndKept {};
inline constexpr EndKept kEndKept{};
// Follows the copy whose updated_at text is greater, the incoming one on a tie or a NULL.
struct NewerCopyWins {};
inline constexpr NewerCopyWins kNewerCopyWins{};
// An edit of the record (its update statement) leaves the stored value: other commands set it.
struct NotEdited {};
inline constexpr NotEdited kNotEdited{};
// Read from a joined table: the field has no column of its own.
struct Joined {};
inline constexpr Joined kJoined{};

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
