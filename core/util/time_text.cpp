/*
 * Writes dates, times and instants as text and reads them back. The parsers run a Scanner over the
 * text through the shared scan helpers, call end to refuse leftovers, look at the scanner's
 * outcome once, and only then check ranges, so a malformed text is reported as such even if its
 * numbers are also too large. The formatters append padded pieces to one string, and
 * format_instant first splits its nanosecond count into days, seconds and a fraction.
 */
#include "core/util/time_text.hpp"

#include <cstdint>
#include <optional>

namespace lumenwick::util {

namespace {

using std::chrono::nanoseconds;

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// Pads with zeros on the left but never cuts: 7 at width 2 gives "07", and 12024 at width 4 stays
// whole. Values must not be negative, or the zeros would land before the minus sign.
void append_padded(std::string& out, std::int64_t value, int width) {
  std::string digits = std::to_string(value);
  if (static_cast<int>(digits.size()) < width) out.append(width - digits.size(), '0');
  out += digits;
}

// The sign is written apart from the padded digits: -5 gives "-0005" and 12024 gives "+12024".
// Such signed years do not read back, since scan_date wants exactly four digits first.
void append_year(std::string& out, int year) {
  if (year < 0) {
    out += '-';
    append_padded(out, -static_cast<std::int64_t>(year), 4);
  } else {
    if (year > 9999) out += '+';
    append_padded(out, year, 4);
  }
}

void append_date(std::string& out, Date d) {
  append_year(out, static_cast<int>(d.year()));
  out += '-';
  append_padded(out, static_cast<unsigned>(d.month()), 2);
  out += '-';
  append_padded(out, static_cast<unsigned>(d.day()), 2);
}

// The fewest of 0, 3, 6 or 9 digits that hold the fraction exactly, with its point.
void append_fraction(std::string& out, std::int64_t nanos) {
  if (nanos == 0) return;
  out += '.';
  // The coarsest test comes first, because a multiple of 1'000'000 is also a multiple of 1'000.
  // 500'000'000 gives ".500" and 1'000 gives ".000001".
  if (nanos % 1'000'000 == 0)
    append_padded(out, nanos / 1'000'000, 3);
  else if (nanos % 1'000 == 0)
    append_padded(out, nanos / 1'000, 6);
  else
    append_padded(out, nanos, 9);
}

void append_hms(std::string& out, const TimeOfDay& t) {
  append_padded(out, t.hour, 2);
  out += ':';
  append_padded(out, t.minute, 2);
  out += ':';
  append_padded(out, t.second, 2);
  append_fraction(out, t.nanosecond);
}

enum class Failure { InvalidCharacters, PrematureEnd, TrailingInput, OutOfRange };

Error error_of(Failure failure) {
  switch (failure) {
    case Failure::InvalidCharacters:
      return Error{std::string(kInvalidCharacters)};
    case Failure::PrematureEnd:
      return Error{std::string(kPrematureEnd)};
    case Failure::TrailingInput:
      return Error{std::string(kTrailingInput)};
    case Failure::OutOfRange:
      break;
  }
  return Error{std::string(kOutOfRange)};
}

// How a letter is compared, and whether seconds may carry a fraction.
enum class Letters { Exact, AnyCase };
enum class Fraction { Allowed, Refused };
// RFC 3339 exactly, or also with blanks and "UTC" as the offset.
enum class InstantForm { Strict, Relaxed };

// Reads a text left to right. The first mismatch is kept and every later step fails, so a
// parser can chain steps and look at the outcome once. Ranges are the caller's business,
// checked after the whole text has been read.
class Scanner {
 public:
  // Keeps only a view, so the text must outlive the scanner.
  explicit Scanner(std::string_view text) : m_text(text) {}

  bool ok() const { return !m_failure; }
  // Call only when ok() is false; reading the empty optional would be undefined.
  Failure failure() const { return *m_failure; }

  bool at_end() const { return m_pos == m_text.size(); }
  // The next_ tests consume nothing and are false at the end or after a failure, so branches on
  // them need no check of their own.
  bool next_is(char c) const { return ok() && !at_end() && m_text[m_pos] == c; }
  bool next_digit() const {
    return ok() && !at_end() && m_text[m_pos] >= '0' && m_text[m_pos] <= '9';
  }
  bool next_is_any(std::string_view set) const {
    return ok() && !at_end() && set.find(m_text[m_pos]) != std::string_view::npos;
  }

  // Exactly `count` decimal digits.
  int digits(int count) {
    int value = 0;
    for (int i = 0; i < count && ok(); ++i) {
      // Tells a text that stops short from a wrong character: for four digits, "12" is a premature
      // end and "12a4" has invalid characters.
      if (at_end()) {
        fail(Failure::PrematureEnd);
      } else if (!next_digit()) {
        fail(Failure::InvalidCharacters);
      } else {
        value = value * 10 + (m_text[m_pos] - '0');
        ++m_pos;
      }
    }
    // A failed read gives 0 rather than the part read so far.
    return ok() ? value : 0;
  }

  // One character out of `set`; with Letters::AnyCase, letters compared without case.
  void one_of(std::string_view set, Letters letters = Letters::Exact) {
    if (!ok()) return;
    if (at_end()) return fail(Failure::PrematureEnd);
    char c = m_text[m_pos];
    // Only the character from the text is lowered, so a set used with AnyCase must hold lower-case
    // letters.
    if (letters == Letters::AnyCase && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (set.find(c) == std::string_view::npos) return fail(Failure::InvalidCharacters);
    ++m_pos;
  }

  void literal(char c) { one_of(std::string_view(&c, 1)); }

  // One or more digits after a point already consumed, as nanoseconds; digits past the ninth
  // are read and dropped.
  std::int32_t fraction() {
    std::int32_t nanos = 0;
    int kept = 0;
    // At least one digit must follow the point, so "12:00:00." is a premature end.
    if (ok() && !next_digit()) fail(at_end() ? Failure::PrematureEnd : Failure::InvalidCharacters);
    while (next_digit()) {
      if (kept < 9) {
        nanos = nanos * 10 + (m_text[m_pos] - '0');
        ++kept;
      }
      ++m_pos;
    }
    // Scales to nine digits: "25" is 25 after two digits, and seven more tens make 250'000'000.
    // Nine nines still fit 32 bits.
    for (; kept < 9; ++kept) nanos *= 10;
    return nanos;
  }

  // Skips blanks; returns how many.
  std::size_t blanks() {
    std::size_t count = 0;
    while (ok() && !at_end() && (m_text[m_pos] == ' ' || m_text[m_pos] == '\t')) {
      ++m_pos;
      ++count;
    }
    return count;
  }

  // Must be the last step of a parser; without it, text after a good value would go unnoticed.
  void end() {
    if (ok() && !at_end()) fail(Failure::TrailingInput);
  }

  void fail(Failure failure) {
    // Later failures are dropped, so the error names the first mismatch.
    if (ok()) m_failure = failure;
  }

 private:
  std::string_view m_text;
  std::size_t m_pos = 0;
  std::optional<Failure> m_failure;
};

struct DateFields {
  int year = 0;
  int month = 0;
  int day = 0;
};

// The fields are unchecked and hold zeros after a failure, so callers look at ok() before using
// them.
DateFields scan_date(Scanner& in) {
  DateFields d;
  d.year = in.digits(4);
  in.literal('-');
  d.month = in.digits(2);
  in.literal('-');
  d.day = in.digits(2);
  return d;
}

std::optional<Date> checked_date(const DateFields& d) {
  const Date date{std::chrono::year(d.year), std::chrono::month(static_cast<unsigned>(d.month)),
                  std::chrono::day(static_cast<unsigned>(d.day))};
  // Refuses a month or day of zero and days the month lacks, such as 2023-02-29.
  if (!date.ok()) return std::nullopt;
  return date;
}

TimeOfDay scan_hm(Scanner& in) {
  TimeOfDay t;
  t.hour = in.digits(2);
  in.literal(':');
  t.minute = in.digits(2);
  return t;
}

void scan_seconds(Scanner& in, TimeOfDay& t, Fraction fraction) {
  in.literal(':');
  t.second = in.digits(2);
  // With Refused, a point is left unread, and the caller's end() reports it as trailing input.
  if (fraction == Fraction::Allowed && in.next_is('.')) {
    in.literal('.');
    t.nanosecond = in.fraction();
  }
}

// Lower bounds need no test, because digits never gives a negative number.
bool time_in_range(const TimeOfDay& t) { return t.hour < 24 && t.minute < 60 && t.second < 60; }

// Serves both public instant parsers; the form decides only which separators and offsets are
// accepted. The whole text is scanned before its fields are checked and combined.
Result<Instant> parse_instant_form(std::string_view text, InstantForm form) {
  const bool relaxed = form == InstantForm::Relaxed;
  Scanner in(text);
  const DateFields date = scan_date(in);

  if (!relaxed) {
    in.one_of("Tt ");
  } else {
    // Blanks, a "T", or a "T" with blanks around it.
    std::size_t taken = in.blanks();
    if (in.next_is_any("Tt")) {
      in.one_of("Tt");
      ++taken;
    }
    taken += in.blanks();
    // Nothing was taken, so the next character cannot match and this call records either a
    // premature end or an invalid character.
    if (taken == 0) in.one_of("Tt ");  // reports what stands there instead
  }

  TimeOfDay time = scan_hm(in);
  scan_seconds(in, time, Fraction::Allowed);
  if (relaxed) in.blanks();

  int offset_sign = 0;
  int offset_hours = 0;
  int offset_minutes = 0;
  if (in.next_is_any("Zz")) {
    in.one_of("Zz");
  } else if (in.next_is_any("+-")) {
    // The sign has to be looked at before one_of consumes it.
    offset_sign = in.next_is('-') ? -1 : 1;
    in.one_of("+-");
    offset_hours = in.digits(2);
    in.literal(':');
    offset_minutes = in.digits(2);
  } else if (relaxed && in.next_is_any("Uu")) {
    in.one_of("u", Letters::AnyCase);
    in.one_of("t", Letters::AnyCase);
    in.one_of("c", Letters::AnyCase);
  } else {
    // Each accepted start was ruled out above, so this always fails and only picks the error.
    in.one_of("Zz+-");  // end of input or a wrong character
  }
  in.end();
  if (!in.ok()) return std::unexpected(error_of(in.failure()));

  const std::optional<Date> day = checked_date(date);
  // The year is tested before the sum below, where a year such as 9999 would overflow the
  // nanosecond count.
  if (!day || date.year < kFirstInstantYear || date.year > kLastInstantYear ||
      !time_in_range(time) || offset_hours > 23 || offset_minutes > 59)
    return std::unexpected(error_of(Failure::OutOfRange));

  // The sign applies to hours and minutes together: "-05:30" is -330 minutes. It stays 0 for "Z"
  // and "UTC", which gives no offset.
  const std::chrono::minutes offset{offset_sign * (offset_hours * 60 + offset_minutes)};
  // The offset is subtracted to reach UTC: 12:00 at "+02:00" becomes 10:00.
  return Instant{std::chrono::sys_days{*day}} + time.since_midnight() - offset;
}

}  // namespace

std::string format_instant(Instant t, Suffix suffix) {
  // Integer steps rounded toward the past, so instants before 1970 and the ends of the range
  // format without overflow.
  const std::int64_t count = t.time_since_epoch().count();
  std::int64_t seconds = count / kNanosPerSecond;
  std::int64_t nanos = count % kNanosPerSecond;
  // Division truncates toward zero, so a negative remainder borrows one second. A count of -1
  // becomes second -1 with 999'999'999 nanoseconds, and the same borrow for days then gives
  // 1969-12-31T23:59:59.999999999.
  if (nanos < 0) {
    nanos += kNanosPerSecond;
    --seconds;
  }
  std::int64_t days = seconds / 86'400;
  std::int64_t second_of_day = seconds % 86'400;
  if (second_of_day < 0) {
    second_of_day += 86'400;
    --days;
  }

  std::string out;
  // The longest form with a four-digit year: 10 for the date, 1 for "T", 8 for the time, 10 for
  // the fraction and 6 for the offset.
  out.reserve(35);
  append_date(out, Date{std::chrono::sys_days{std::chrono::days{days}}});
  out += 'T';
  append_hms(
      out,
      TimeOfDay{static_cast<int>(second_of_day / 3600), static_cast<int>(second_of_day / 60 % 60),
                static_cast<int>(second_of_day % 60), static_cast<std::int32_t>(nanos)});
  out += suffix == Suffix::Z ? "Z" : "+00:00";
  return out;
}

std::string format_date(Date d) {
  std::string out;
  append_date(out, d);
  return out;
}

std::string format_time(TimeOfDay t) {
  std::string out;
  append_hms(out, t);
  return out;
}

// Seconds are dropped, not rounded: 09:30:59 gives "09:30".
std::string format_hm(TimeOfDay t) {
  std::string out;
  append_padded(out, t.hour, 2);
  out += ':';
  append_padded(out, t.minute, 2);
  return out;
}

Result<Instant> parse_instant(std::string_view text) {
  return parse_instant_form(text, InstantForm::Strict);
}

Result<Instant> parse_instant_relaxed(std::string_view text) {
  return parse_instant_form(text, InstantForm::Relaxed);
}

// The year limits of instants do not apply here; any four-digit year passes if the day exists.
Result<Date> parse_date(std::string_view text) {
  Scanner in(text);
  const DateFields fields = scan_date(in);
  in.end();
  if (!in.ok()) return std::unexpected(error_of(in.failure()));
  const std::optional<Date> date = checked_date(fields);
  if (!date) return std::unexpected(error_of(Failure::OutOfRange));
  return *date;
}

Result<TimeOfDay> parse_hms(std::string_view text) {
  Scanner in(text);
  TimeOfDay t = scan_hm(in);
  // Seconds are required here, so "09:30" is a premature end.
  scan_seconds(in, t, Fraction::Refused);
  in.end();
  if (!in.ok()) return std::unexpected(error_of(in.failure()));
  if (!time_in_range(t)) return std::unexpected(error_of(Failure::OutOfRange));
  return t;
}

Result<TimeOfDay> parse_hm(std::string_view text) {
  Scanner in(text);
  const TimeOfDay t = scan_hm(in);
  // Stops after the minutes, so "09:30:00" is trailing input.
  in.end();
  if (!in.ok()) return std::unexpected(error_of(in.failure()));
  if (!time_in_range(t)) return std::unexpected(error_of(Failure::OutOfRange));
  return t;
}

Result<TimeOfDay> parse_time_arg(std::string_view text) {
  Scanner in(text);
  TimeOfDay t = scan_hm(in);
  // Once a colon follows the minutes, seconds must too: "09:30:" is a premature end, while
  // "09:30x" is trailing input.
  if (in.next_is(':')) scan_seconds(in, t, Fraction::Allowed);
  in.end();
  if (!in.ok()) return std::unexpected(error_of(in.failure()));
  if (!time_in_range(t)) return std::unexpected(error_of(Failure::OutOfRange));
  return t;
}

}  // namespace lumenwick::util
