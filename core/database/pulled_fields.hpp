#pragma once

// Lenient readers of pulled records, which any device of the account may have written. A field
// is looked up under its camelCase key, then under its column name, and the first that holds a
// value of the expected kind wins; otherwise its fallback applies. A single-spelling field passes
// one key. read_pulled() reads a whole record this way through its field list (columns.hpp).

#include <concepts>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/database/pulled.hpp"
#include "core/database/rows.hpp"
#include "core/models/fields.hpp"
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

// The spellings of the field lists (core/models/fields.hpp).
using models::wire::Bounds;
using models::wire::Exception;
using models::wire::Flag;
using models::wire::Integer;
using models::wire::JsonText;
using models::wire::kCount32;
using models::wire::kCountWide;
using models::wire::KeptOnConflict;
using models::wire::kInt32;
using models::wire::kKeptOnConflict;
using models::wire::kSafeInteger;
using models::wire::kTargetMinutes;
using models::wire::kWide;
using models::wire::Own;
using models::wire::Text;

// The records a pull lands, each listed once: the PulledRecord concept and read_pulled's
// instantiations (pulled_fields.cpp) expand from it. The rows of the synced tables, and the two
// it lands in part.
// clang-format off
#define LUMENWICK_PULLED_RECORDS(X) \
  LUMENWICK_SYNCED_ROWS(X)          \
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
util::Result<R> read_pulled(const nlohmann::json& record);

}  // namespace lumenwick::database::pulled
