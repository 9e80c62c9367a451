/*
 * Fills typed rows from JSON records whose keys and value kinds may vary. read_pulled() walks a
 * row's field list twice: Reader first picks an overload from each field's spelling and calls the
 * lookup functions here, then a text checker walks the filled row. A value of the wrong kind
 * mostly counts as absent and gives way to a fallback, while an integer out of bounds or a refused
 * text fails the whole record. Numbers carries the first such integer from the walk to verdict(),
 * so verdict() has to be asked before the row is used.
 */
#include "core/database/pulled_fields.hpp"

#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "core/database/columns.hpp"
#include "core/models/field_bounds.hpp"
#include "core/util/json_write.hpp"

namespace lumenwick::database::pulled {
namespace {

using nlohmann::json;

// The value under `key`, null when the record is no object or lacks the key.
const json* member(const json& record, std::string_view key) {
  // An empty key means there is no second spelling, so a member whose name really is "" is not
  // looked up.
  if (key.empty() || !record.is_object()) return nullptr;
  const auto found = record.find(std::string(key));
  return found == record.end() ? nullptr : &*found;
}

// A value that `read` rejects does not end the search: with "3" under the first key and 3 under
// the second, as_integer gives 3. `read` must return an optional, as its truth decides whether to
// go on.
template <typename Read>
auto first_of(const json& record, std::string_view camel, std::string_view snake, Read read)
    -> decltype(read(json())) {
  for (const std::string_view key : {camel, snake}) {
    if (const json* value = member(record, key)) {
      if (auto read_value = read(*value)) return read_value;
    }
  }
  return {};
}

// The unsigned case goes first because the JSON library also reports unsigned numbers as integers.
// Reading 9223372036854775808 straight as int64 would turn it negative; here it is absent.
std::optional<std::int64_t> as_integer(const json& value) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return {};
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return {};
}

}  // namespace

std::optional<std::string> text(const json& record, std::string_view camel,
                                std::string_view snake) {
  return first_of(record, camel, snake, [](const json& value) -> std::optional<std::string> {
    if (!value.is_string()) return {};
    return value.get<std::string>();
  });
}

std::optional<std::int64_t> integer(const json& record, std::string_view camel,
                                    std::string_view snake) {
  return first_of(record, camel, snake, as_integer);
}

std::optional<bool> boolean(const json& record, std::string_view camel, std::string_view snake) {
  return first_of(record, camel, snake, [](const json& value) -> std::optional<bool> {
    if (!value.is_boolean()) return {};
    return value.get<bool>();
  });
}

// Presence decides here, not kind, so first_of() does not fit: null under the first key yields the
// text "null" even when the second key holds a list.
std::optional<std::string> json_text(const json& record, std::string_view camel,
                                     std::string_view snake) {
  for (const std::string_view key : {camel, snake}) {
    if (const json* value = member(record, key)) return util::write_json(*value);
  }
  return {};
}

// boolean() would not do, since it moves on to the other key when the first holds a wrong kind.
// Here "is_paused": "yes" with "isPaused": true reads false.
bool is_paused(const json& record) {
  const json* value = member(record, "is_paused");
  if (!value) value = member(record, "isPaused");
  return value && value->is_boolean() && value->get<bool>();
}

// A list sent as JSON and the same list sent as a string both end up as plain list text, because
// the string is not quoted again. An explicit null becomes the text "null", not an absent value.
std::optional<std::string> pause_intervals(const json& record) {
  const json* value = member(record, "pause_intervals");
  if (!value) value = member(record, "pauseIntervals");
  if (!value) return {};
  if (value->is_string()) return value->get<std::string>();
  return util::write_json(*value);
}

std::string scheduled_times(const json& record) {
  return json_text(record, "scheduledTimes", "scheduled_times").value_or("[]");
}

// get<bool>() runs only once the value is known to be a boolean; on another kind it would throw.
bool active(const json& record) {
  const json* value = member(record, "active");
  return !(value && value->is_boolean()) || value->get<bool>();
}

namespace {

// The exceptions, each by the rule of its own.
std::string own(Own<Exception::ScheduledTimes> /*field*/, const json& record) {
  return scheduled_times(record);
}
// The tag type selects the overload at compile time, so a field marked with an exception that has
// no own() here does not compile.
bool own(Own<Exception::Active> /*field*/, const json& record) { return active(record); }
bool own(Own<Exception::IsPaused> /*field*/, const json& record) { return is_paused(record); }
std::optional<std::string> own(Own<Exception::PauseIntervals> /*field*/, const json& record) {
  return pause_intervals(record);
}

// Both ends must fit the member's type, which keeps the narrowing casts in Reader lossless for a
// value that passed its bounds.
template <Bounds B, typename I>
constexpr bool kFits =
    B.min >= std::numeric_limits<I>::min() && B.max <= std::numeric_limits<I>::max();

// The column name as the second key, unless it is the first one too.
std::string_view second(std::string_view column, std::string_view key) {
  return column == key ? std::string_view{} : column;
}

// Reads a record's integers as integer() does and remembers the first that lies outside its
// bounds, which refuses the whole record.
class Numbers {
 public:
  explicit Numbers(const json& record) : m_record(record) {}

  // Bounds are inclusive. A missing or non-integer value returns empty without being recorded, so
  // it only brings in the fallback. A value out of bounds also returns empty, but verdict() then
  // fails the record, so that fallback is not handed out.
  std::optional<std::int64_t> read(std::string_view camel, std::string_view snake, Bounds bounds) {
    auto value = integer(m_record, camel, snake);
    if (value && (*value < bounds.min || *value > bounds.max)) {
      if (m_out_of_range.empty()) m_out_of_range = std::string(camel);
      return {};
    }
    return value;
  }

  // Names the first field out of its bounds, never its value.
  util::Result<void> verdict() const {
    if (m_out_of_range.empty()) return {};
    return std::unexpected(util::Error{"Value out of range: " + m_out_of_range});
  }

 private:
  // Held by reference, so the record must outlive this object and the Reader that contains it.
  const json& m_record;
  std::string m_out_of_range;
};

// Fills a record from the wire spellings of its field list, in the list's order.
class Reader {
 public:
  explicit Reader(const json& record) : m_record(record), m_numbers(record) {}

  // This device's own field.
  template <typename T>
  void operator()(std::string_view /*column*/, T& /*out*/) {}

  void operator()(std::string_view column, std::string& out, const Text& spelling) {
    out = text(m_record, spelling.key, second(column, spelling.key))
              .value_or(std::string(spelling.fallback));
  }

  // A nullable text ignores the spelling's fallback: a missing, null or non-string value leaves it
  // empty.
  void operator()(std::string_view column, std::optional<std::string>& out, const Text& spelling) {
    out = text(m_record, spelling.key, second(column, spelling.key));
  }

  void operator()(std::string_view column, std::string& out, const JsonText& spelling) {
    out = json_text(m_record, spelling.key, second(column, spelling.key))
              .value_or(std::string(spelling.fallback));
  }

  template <Bounds B, typename I>
  void operator()(std::string_view column, I& out, const Integer<B>& spelling) {
    static_assert(kFits<B, I>, "a bound wider than its member would change the stored value");
    out = static_cast<I>(
        m_numbers.read(spelling.key, second(column, spelling.key), B).value_or(spelling.fallback));
  }

  template <Bounds B, typename I>
  void operator()(std::string_view column, std::optional<I>& out, const Integer<B>& spelling) {
    static_assert(kFits<B, I>, "a bound wider than its member would change the stored value");
    const auto value = m_numbers.read(spelling.key, second(column, spelling.key), B);
    out = value ? std::optional<I>(static_cast<I>(*value)) : std::nullopt;
  }

  // The column stores 0 or 1, but only JSON true and false are read; a JSON 1 counts as absent and
  // takes the fallback.
  void operator()(std::string_view column, std::int32_t& out, const Flag& spelling) {
    out = boolean(m_record, spelling.key, second(column, spelling.key)).value_or(spelling.fallback)
              ? 1
              : 0;
  }

  template <typename T, Exception E>
  void operator()(std::string_view /*column*/, T& out, const Own<E>& spelling) {
    store(out, own(spelling, m_record));
  }

  // How the field lands on the row (its markers) does not change its reading.
  template <typename T, typename Spelling, typename Marker, typename... More>
  void operator()(std::string_view column, T& out, const Spelling& spelling,
                  const Marker& /*marker*/, const More&... /*more*/) {
    (*this)(column, out, spelling);
  }

  util::Result<void> verdict() const { return m_numbers.verdict(); }

 private:
  // A bool for an integer member cannot match this template, as T would be deduced two ways, so
  // flags go to the overloads below.
  template <typename T>
  static void store(T& out, T value) {
    out = std::move(value);
  }
  static void store(std::int32_t& out, bool value) { out = value ? 1 : 0; }
  static void store(std::optional<std::int32_t>& out, bool value) { out = value ? 1 : 0; }

  const json& m_record;
  Numbers m_numbers;
};

}  // namespace

template <PulledRecord R>
util::Result<R> read_pulled(const json& record) {
  // Reader passes over fields without a wire spelling, so they keep the default they have here.
  R row;
  Reader reader(record);
  columns(row, reader);
  LW_TRY(reader.verdict());
  // Texts are held to the same bounds as a command's: over its length, or with a NUL in it.
  models::detail::FieldChecker texts;
  // Runs after the integer verdict, so a record with both kinds of error names the integer.
  columns(row, texts);
  if (!texts.refused.empty())
    return std::unexpected(util::Error{"Value out of range: " + std::string(texts.refused)});
  return row;
}

#define LUMENWICK_INSTANTIATE_READ_PULLED(Record) \
  template util::Result<Record> read_pulled<Record>(const json&);
// The template's body is in this source file, so a record needs its instantiation here for callers
// elsewhere to link.
LUMENWICK_PULLED_RECORDS(LUMENWICK_INSTANTIATE_READ_PULLED)
#undef LUMENWICK_INSTANTIATE_READ_PULLED

}  // namespace lumenwick::database::pulled
