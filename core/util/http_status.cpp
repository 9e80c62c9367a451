/*
 * Turns HTTP status codes into their phrases, and a retry delay header value into a wait in
 * seconds. Phrases come from a binary search over a constant sorted table. A delay is read either
 * as a plain count of seconds or as an HTTP date, which small helpers parse from left to right by
 * passing one position along, each moving it past what it matched. Malformed input yields an empty
 * optional. The only shared data are constant tables, so calls need no particular order.
 */
#include "core/util/http_status.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <utility>

namespace lumenwick::util {

namespace {

// Sorted by code for binary search. 306 is registered as unused and has no phrase.
using Entry = std::pair<int, std::string_view>;

constexpr auto kPhrases = std::to_array<Entry>({
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
});

// A row added out of order stops the build here; otherwise the binary search would silently miss
// codes.
static_assert(std::ranges::is_sorted(kPhrases, {}, &Entry::first));

}  // namespace

// The returned view points into string literals, so it stays valid for the life of the program.
std::optional<std::string_view> reason_phrase(int code) {
  const auto it = std::ranges::lower_bound(kPhrases, code, {}, &Entry::first);
  // lower_bound gives the first entry not below the code, so a gap lands on a neighbour: 306 finds
  // the 307 row and must be rejected. A code above 511 gives end(), which has to be tested before
  // it is dereferenced.
  if (it == kPhrases.end() || it->first != code) return std::nullopt;
  return it->second;
}

// Always returns text: 404 gives "404 Not Found", 306 gives "306 <unknown status code>".
std::string status_text(int code) {
  std::string out = std::to_string(code);
  out += ' ';
  out += reason_phrase(code).value_or("<unknown status code>");
  return out;
}

namespace {

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A run of `count` digits at `at`, moved past it.
std::optional<int> digits(std::string_view text, std::size_t& at, std::size_t count) {
  // The position moves only on success, so after a failure the caller can still try another form
  // at the same place.
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[at + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  at += count;
  return value;
}

// Matches exactly, case included, and leaves the position alone on a mismatch. The bounds test
// comes first because substr throws when the start lies past the end; a start at the end just
// gives an empty piece that does not match.
bool literal(std::string_view text, std::size_t& at, std::string_view expected) {
  if (at > text.size() || text.substr(at, expected.size()) != expected) return false;
  at += expected.size();
  return true;
}

std::optional<unsigned> month(std::string_view text, std::size_t& at) {
  if (at > text.size()) return std::nullopt;
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    // Months count from 1 as chrono expects, so "Nov" at index 10 gives 11.
    if (literal(text, at, kMonths[i])) return static_cast<unsigned>(i + 1);
  }
  return std::nullopt;
}

// "HH:MM:SS" at `at`.
std::optional<std::chrono::seconds> time_of_day(std::string_view text, std::size_t& at) {
  const auto hours = digits(text, at, 2);
  if (!hours || !literal(text, at, ":")) return std::nullopt;
  const auto minutes = digits(text, at, 2);
  if (!minutes || !literal(text, at, ":")) return std::nullopt;
  const auto seconds = digits(text, at, 2);
  // A second of 60 is let through for leap seconds; 23:59:60 then comes out as midnight of the
  // next day.
  if (!seconds || *hours > 23 || *minutes > 59 || *seconds > 60) return std::nullopt;
  return std::chrono::hours(*hours) + std::chrono::minutes(*minutes) +
         std::chrono::seconds(*seconds);
}

// Takes fields that are only known to be digits, so the calendar check happens here: day 0, 31
// April or 29 February in a common year gives nullopt.
std::optional<std::chrono::sys_seconds> at_date(int year, unsigned month, int day,
                                                std::chrono::seconds time) {
  const std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{month},
                                         std::chrono::day{static_cast<unsigned>(day)}};
  if (!date.ok()) return std::nullopt;
  return std::chrono::sys_days{date} + time;
}

// The three forms RFC 9110 makes a recipient read; the weekday is skipped, not checked.
std::optional<std::chrono::sys_seconds> parse_http_date(std::string_view text) {
  // A comma occurs in the two forms that put one after the weekday; without one the text can only
  // be asctime.
  const std::size_t comma = text.find(',');
  if (comma != std::string_view::npos) {
    std::size_t at = comma + 1;
    if (!literal(text, at, " ")) return std::nullopt;
    const auto day = digits(text, at, 2);
    if (!day) return std::nullopt;
    // The character after the day tells the two comma forms apart. If it is no space, the position
    // has not moved and the "-" test below looks at the same character.
    if (literal(text, at, " ")) {
      // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT"
      const auto mon = month(text, at);
      if (!mon || !literal(text, at, " ")) return std::nullopt;
      const auto year = digits(text, at, 4);
      if (!year || !literal(text, at, " ")) return std::nullopt;
      const auto time = time_of_day(text, at);
      // Requiring the end of the text rejects anything trailing after GMT.
      if (!time || !literal(text, at, " GMT") || at != text.size()) return std::nullopt;
      return at_date(*year, *mon, *day, *time);
    }
    // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT"; a two-digit year below 70 is this century's.
    if (!literal(text, at, "-")) return std::nullopt;
    const auto mon = month(text, at);
    if (!mon || !literal(text, at, "-")) return std::nullopt;
    const auto year = digits(text, at, 2);
    if (!year || !literal(text, at, " ")) return std::nullopt;
    const auto time = time_of_day(text, at);
    if (!time || !literal(text, at, " GMT") || at != text.size()) return std::nullopt;
    // 94 becomes 1994, 69 becomes 2069 and 70 becomes 1970.
    return at_date(*year < 70 ? 2000 + *year : 1900 + *year, *mon, *day, *time);
  }
  // asctime: "Sun Nov  6 08:49:37 1994"
  std::size_t at = 3;
  // Starts after a three-letter weekday. Shorter text fails here because literal checks the
  // position first.
  if (!literal(text, at, " ")) return std::nullopt;
  const auto mon = month(text, at);
  if (!mon || !literal(text, at, " ")) return std::nullopt;
  // asctime pads the day to two columns: in "Nov  6" the second space is consumed and one digit
  // read, while "Nov 16" reads two digits.
  const auto day = literal(text, at, " ") ? digits(text, at, 1) : digits(text, at, 2);
  if (!day || !literal(text, at, " ")) return std::nullopt;
  const auto time = time_of_day(text, at);
  if (!time || !literal(text, at, " ")) return std::nullopt;
  const auto year = digits(text, at, 4);
  if (!year || at != text.size()) return std::nullopt;
  return at_date(*year, *mon, *day, *time);
}

}  // namespace

// Returns nullopt when the value is neither a count nor a date, which differs from zero, meaning
// no wait is left. The caller supplies the current time, so the result depends on the arguments
// alone.
std::optional<std::chrono::seconds> parse_retry_after(std::string_view value,
                                                      std::chrono::sys_seconds now) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  // Needed before the digit test, since all_of is true for an empty range and would turn a blank
  // value into a wait of 0.
  if (value.empty()) return std::nullopt;
  if (std::ranges::all_of(value, [](char c) { return c >= '0' && c <= '9'; })) {
    // A count too large for the wait type means "a very long time".
    std::int64_t seconds = 0;
    for (const char c : value) {
      // Tested before multiplying, as signed overflow is undefined. Subtracting 9 leaves room for
      // the largest next digit. The capped result is the type's maximum, so adding it to a
      // present-day time would overflow.
      if (seconds > (std::numeric_limits<std::int64_t>::max() - 9) / 10) {
        return std::chrono::seconds(std::numeric_limits<std::int64_t>::max());
      }
      seconds = seconds * 10 + (c - '0');
    }
    return std::chrono::seconds(seconds);
  }
  const auto date = parse_http_date(value);
  if (!date) return std::nullopt;
  // A date already reached gives zero, never a negative wait.
  return *date > now ? *date - now : std::chrono::seconds(0);
}

}  // namespace lumenwick::util
