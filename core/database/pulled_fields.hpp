#pragma once

// Lenient readers of pulled records, which any device of the account may have written. A field
// is looked up under its camelCase key, then under its column name, and the first that holds a
// value of the expected kind wins; otherwise its fallback applies. A single-spelling field passes
// one key. read_pulled() reads a whole record this way through its field list (columns.hpp).

#include <concepts>
#include <cstdint>
#include <limits>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/database/pulled.hpp"
#include "core/database/rows.hpp"
#include "core/util/result.hpp"

namespace lumenwick::database::pulled {

// A JSON string.
std::optional<std::string> text(const nlohmann::json& record, std::string_view camel,
                                std::string_view snake = {});
// A JSON integer within int64: a fraction, and an unsigned value above int64, are absent.
std::optional<std::int64_t> integer(const nlohmann::json& record, std::string_view camel,
                                    std::string_view snake = {});
// JSON true or false.
std::optional<bool> boolean(const nlohmann::json& record, std::string_view camel,
                            std::string_view snake = {});
// Any value under the first present key, as compact JSON text (a string keeps its quotes, null
// reads "null"); absent when neither key is present.
std::optional<std::string> json_text(const nlohmann::json& record, std::string_view camel,
                                     std::string_view snake = {});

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

// The exceptions to the common reading.

// "is_paused", then "isPaused" only when "is_paused" is missing; a non-boolean reads false.
bool is_paused(const nlohmann::json& record);
// The first present of "pause_intervals" and "pauseIntervals", whatever its kind: a string as
// it is, anything else as its compact JSON text.
std::optional<std::string> pause_intervals(const nlohmann::json& record);
// "scheduledTimes" even when null, else "scheduled_times", as JSON text; "[]" when both miss.
std::string scheduled_times(const nlohmann::json& record);
// "active": a boolean as it is; missing or of another kind reads true.
bool active(const nlohmann::json& record);

// How a field list spells a field on the wire, beside its column name: the camelCase key (the
// column name when it is one word) and what the field reads as when neither key holds a value
// of its kind. An optional member reads absent instead. A field with no spelling is this
// device's own and keeps the struct's default.

// A JSON string.
struct Text {
  std::string_view key;
  std::string_view fallback = {};
};
// Any value, as json_text() writes it.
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
// One of the exceptions above, in place of the common reading.
template <typename T>
struct Own {
  T (*read)(const nlohmann::json&);
};

// After a spelling: an existing row keeps its value of the field when a pulled copy of it lands
// again (upsert_pulled, pulled.hpp), as it keeps its id and created_at.
struct KeptOnConflict {};
inline constexpr KeptOnConflict kKeptOnConflict{};

// The records a pull lands, each listed once: the PulledRecord concept and read_pulled's
// instantiations (pulled_fields.cpp) expand from it. The rows of the synced tables, and the two
// it lands in part.
// clang-format off
#define LUMENWICK_PULLED_RECORDS(X) \
  LUMENWICK_UPSERTED_ROWS(X)        \
  X(TaskRow)                        \
  X(FocusSessionRow)                \
  X(PulledOccurrence)               \
  X(PulledStats)
// clang-format on

#define LUMENWICK_OR_SAME_AS_R(Record) || std::same_as<R, Record>
template <typename R>
concept PulledRecord = false LUMENWICK_PULLED_RECORDS(LUMENWICK_OR_SAME_AS_R);
#undef LUMENWICK_OR_SAME_AS_R

// Every field of the record's list that has a wire spelling, read in the list's order. Fails
// with "Value out of range: <camelCase key>" for the first integer outside its bounds.
template <PulledRecord R>
[[nodiscard]] util::Result<R> read_pulled(const nlohmann::json& record);

}  // namespace lumenwick::database::pulled
