#pragma once

#include <string>
#include <string_view>

#include "core/util/clock.hpp"
#include "core/util/local_time.hpp"
#include "core/util/result.hpp"

namespace lumenwick::util {

// The four ways a date or time text fails; a parser's Error carries exactly one of them.
inline constexpr std::string_view kInvalidCharacters = "input contains invalid characters";
inline constexpr std::string_view kPrematureEnd = "premature end of input";
inline constexpr std::string_view kTrailingInput = "trailing input";
inline constexpr std::string_view kOutOfRange = "input is out of range";

// The years whose every moment an Instant holds, even after an offset of up to a day; text
// outside them is out of range.
inline constexpr int kFirstInstantYear = 1678;
inline constexpr int kLastInstantYear = 2261;

// How a UTC instant ends: "Z" in record JSON, "+00:00" in database text and payloads.
enum class Suffix { Z, PlusZero };

// RFC 3339 in UTC, "YYYY-MM-DDThh:mm:ss" plus 0, 3, 6 or 9 fraction digits, the fewest that
// show the value exactly, then the suffix.
std::string format_instant(Instant t, Suffix suffix);
std::string format_date(Date d);       // "%Y-%m-%d"
std::string format_time(TimeOfDay t);  // "%H:%M:%S", plus 3, 6 or 9 digits only for a fraction
std::string format_hm(TimeOfDay t);    // "%H:%M"

// RFC 3339 with any offset, converted to UTC: "YYYY-MM-DD", then "T", "t" or one blank, then
// "hh:mm:ss", an optional "." and one or more digits (those past the ninth are dropped), then
// "Z", "z" or "±hh:mm". Years outside 1678-2261 and second 60 are out of range.
Result<Instant> parse_instant(std::string_view text);

// As parse_instant, and also blanks before the time and before the offset, and "UTC" in any
// letter case as the offset. Only for the rows that were written in that looser form.
Result<Instant> parse_instant_relaxed(std::string_view text);

// Exact forms, nothing before or after.
Result<Date> parse_date(std::string_view text);      // "YYYY-MM-DD"
Result<TimeOfDay> parse_hms(std::string_view text);  // "hh:mm:ss"
Result<TimeOfDay> parse_hm(std::string_view text);   // "hh:mm"
// The interface's form of a time of day: "hh:mm", or "hh:mm:ss" with an optional fraction.
Result<TimeOfDay> parse_time_arg(std::string_view text);

}  // namespace lumenwick::util
