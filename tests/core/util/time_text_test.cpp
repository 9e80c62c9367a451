// Instants, dates and times of day as text: the writers' digit rule, the strict and relaxed
// readers, the focus-session reader, and the four failure texts.
#include "core/util/time_text.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "core/database/timestamps.hpp"

namespace {

using namespace std::chrono_literals;
using lumenwick::util::Date;
using lumenwick::util::format_date;
using lumenwick::util::format_hm;
using lumenwick::util::format_instant;
using lumenwick::util::format_time;
using lumenwick::util::Instant;
using lumenwick::util::kInvalidCharacters;
using lumenwick::util::kOutOfRange;
using lumenwick::util::kPrematureEnd;
using lumenwick::util::kTrailingInput;
using lumenwick::util::Suffix;
using lumenwick::util::TimeOfDay;

// 2024-05-01T00:00:00Z
const Instant kMay1 = Instant{std::chrono::sys_days{std::chrono::year{2024} / 5 / 1}};

// Text of a result, or "error: <message>", so that a table compares one string.
template <typename T, typename Format>
std::string shown(const lumenwick::util::Result<T>& result, Format format) {
  // The formatter runs only on success, so a failed result is never dereferenced.
  return result ? format(*result) : "error: " + result.error().message;
}

std::string z(Instant t) { return format_instant(t, Suffix::Z); }

std::string error(std::string_view message) { return "error: " + std::string(message); }

TEST(TimeTextWrite, InstantUsesFewestOfNoThreeSixOrNineDigits) {
  struct Case {
    Instant at;
    const char* z;
  };
  // The fraction takes the shortest of the three lengths that loses nothing. 123'400 ns is 123
  // microseconds and 400 ns, so six digits are too few and nine are written, trailing zeros
  // included. For Instant::min() the fraction .854775808 below zero turns into 1 - .854775808 =
  // .145224192 above the earlier second.
  const Case cases[] = {
      {kMay1 + 10h, "2024-05-01T10:00:00Z"},
      {kMay1 + 10h + 120ms, "2024-05-01T10:00:00.120Z"},
      {kMay1 + 10h + 1us, "2024-05-01T10:00:00.000001Z"},
      {kMay1 + 10h + 123'400ns, "2024-05-01T10:00:00.000123400Z"},
      {kMay1 + 10h + 1ns, "2024-05-01T10:00:00.000000001Z"},
      {kMay1 + 23h + 59min + 59s + 999'999'999ns, "2024-05-01T23:59:59.999999999Z"},
      // Before 1970 the fraction still counts forward from the whole second below.
      {Instant{} - 500ms, "1969-12-31T23:59:59.500Z"},
      {Instant{} - 1ns, "1969-12-31T23:59:59.999999999Z"},
      {Instant::min(), "1677-09-21T00:12:43.145224192Z"},
      {Instant::max(), "2262-04-11T23:47:16.854775807Z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_instant(c.at, Suffix::Z), c.z);
    std::string plus = c.z;
    // Only the final Z differs between the two suffixes, so the second expectation is made from
    // the first.
    plus.replace(plus.size() - 1, 1, "+00:00");
    EXPECT_EQ(format_instant(c.at, Suffix::PlusZero), plus);
  }
}

TEST(TimeTextWrite, DatesAndTimesOfDay) {
  EXPECT_EQ(format_date(std::chrono::year{2024} / 5 / 1), "2024-05-01");
  EXPECT_EQ(format_date(std::chrono::year{999} / 12 / 31), "0999-12-31");
  EXPECT_EQ(format_time(TimeOfDay{7, 5, 3}), "07:05:03");
  // The fourth member counts nanoseconds: 250'000'000 is a quarter of a second and needs three
  // digits.
  EXPECT_EQ(format_time(TimeOfDay{7, 5, 3, 250'000'000}), "07:05:03.250");
  EXPECT_EQ(format_time(TimeOfDay{23, 59, 59, 1'000}), "23:59:59.000001");
  EXPECT_EQ(format_time(TimeOfDay{0, 0, 0, 1}), "00:00:00.000000001");
  // Seconds and fraction are cut off, not rounded.
  EXPECT_EQ(format_hm(TimeOfDay{7, 5, 3, 250'000'000}), "07:05");
}

TEST(TimeTextRead, InstantForms) {
  struct Case {
    const char* text;
    std::string strict;   // parse_instant
    std::string relaxed;  // parse_instant_relaxed
  };
  const std::string invalid = error(kInvalidCharacters);
  // The offset is taken away from the written time: 12:00 at +02:00 is 10:00Z, and 23:30 at -23:59
  // becomes 47:29, which is 23:29 on the next day. The year limits apply to the date as written,
  // so 2261-12-31 with a negative offset may end in 2262. Both readers take a blank or a small "t"
  // between date and time and a small "z" at the end.
  const Case cases[] = {
      {"2024-05-01T12:00:00+02:00", "2024-05-01T10:00:00Z", "2024-05-01T10:00:00Z"},
      {"2024-05-01 12:00:00Z", "2024-05-01T12:00:00Z", "2024-05-01T12:00:00Z"},
      {"2024-05-01t12:00:00z", "2024-05-01T12:00:00Z", "2024-05-01T12:00:00Z"},
      {"2024-05-01T00:30:00+01:00", "2024-04-30T23:30:00Z", "2024-04-30T23:30:00Z"},
      {"2024-05-01T10:00:00-05:30", "2024-05-01T15:30:00Z", "2024-05-01T15:30:00Z"},
      {"2024-05-01T10:00:00-00:00", "2024-05-01T10:00:00Z", "2024-05-01T10:00:00Z"},
      {"2024-12-31T23:30:00-23:59", "2025-01-01T23:29:00Z", "2025-01-01T23:29:00Z"},
      {"2024-05-01T10:00:00.5Z", "2024-05-01T10:00:00.500Z", "2024-05-01T10:00:00.500Z"},
      // Digits past the ninth are dropped, not rounded.
      {"2024-05-01T10:00:00.1234567899Z", "2024-05-01T10:00:00.123456789Z",
       "2024-05-01T10:00:00.123456789Z"},
      {"2024-02-29T10:00:00Z", "2024-02-29T10:00:00Z", "2024-02-29T10:00:00Z"},
      {"1678-01-01T00:00:00Z", "1678-01-01T00:00:00Z", "1678-01-01T00:00:00Z"},
      {"2261-12-31T23:59:59-23:59", "2262-01-01T23:58:59Z", "2262-01-01T23:58:59Z"},
      // The relaxed form only: blanks before the time and the offset, "UTC" in any case.
      {"2024-05-01 10:00:00 UTC", invalid, "2024-05-01T10:00:00Z"},
      {"2024-05-01 10:00:00utc", invalid, "2024-05-01T10:00:00Z"},
      {"2024-05-01  10:00:00.25  uTc", invalid, "2024-05-01T10:00:00.250Z"},
      {"2024-05-01T 10:00:00 +02:00", invalid, "2024-05-01T08:00:00Z"},
      {"2024-05-01 T10:00:00 Z", invalid, "2024-05-01T10:00:00Z"},
      {"2024-05-01\t10:00:00Z", invalid, "2024-05-01T10:00:00Z"},
      {"2024-05-01T10:00:00 UT", invalid, error(kPrematureEnd)},
      {"2024-05-01T10:00:00 UTX", invalid, invalid},
      {"2024-05-0110:00:00Z", invalid, invalid},
  };
  for (const Case& c : cases) {
    // Results are written back with a Z, so inputs with different offsets can be compared as plain
    // text.
    EXPECT_EQ(shown(lumenwick::util::parse_instant(c.text), z), c.strict) << c.text;
    EXPECT_EQ(shown(lumenwick::util::parse_instant_relaxed(c.text), z), c.relaxed) << c.text;
  }
}

TEST(TimeTextRead, InstantFailuresNameOneOfFourReasons) {
  struct Case {
    const char* text;
    std::string_view message;
  };
  // A text that stops too soon is a premature end, a wrong character in a place that needs another
  // is invalid, and anything after a complete instant is trailing. So "10:00:00." ends early,
  // while "10:00:00.Z" has a character where a digit belongs. Years run from 1678 to 2261:
  // 2262-01-01 would still fit the 64-bit nanosecond count, yet it is refused.
  const Case cases[] = {
      {"2024-05-01T25:00:00Z", kOutOfRange},
      {"2024-05-01T10:00Z", kInvalidCharacters},
      {"2024-05-01", kPrematureEnd},
      {"2024-05-01T10:00:00Zx", kTrailingInput},
      {"2024-02-30T10:00:00Z", kOutOfRange},
      {"2023-02-29T10:00:00Z", kOutOfRange},
      {"2024-13-01T10:00:00Z", kOutOfRange},
      {"2024-05-00T10:00:00Z", kOutOfRange},
      {"2024-05-01T10:60:00Z", kOutOfRange},
      {"2024-05-01T23:59:60Z", kOutOfRange},  // no leap seconds
      {"2024-05-01T10:00:00+24:00", kOutOfRange},
      {"2024-05-01T10:00:00+02:60", kOutOfRange},
      {"1677-12-31T23:59:59Z", kOutOfRange},
      {"2262-01-01T00:00:00Z", kOutOfRange},
      // The whole text is read before any range: the trailing input is reported first.
      {"2024-13-01T10:00:00Zx", kTrailingInput},
      {"", kPrematureEnd},
      {"2024-05-01T10:00:00", kPrematureEnd},
      {"2024-05-01T10:00:00.", kPrematureEnd},
      {"2024-05-01T10:00:00+02", kPrematureEnd},
      {"2024-05-01T10:00:00.Z", kInvalidCharacters},
      {"2024-05-01T10:00:00+0200", kInvalidCharacters},
      {"2024-05-01T10:00:00+2:00", kInvalidCharacters},
      {"2024-5-01T10:00:00Z", kInvalidCharacters},
      {"2024-05-01  10:00:00Z", kInvalidCharacters},
      {" 2024-05-01T10:00:00Z", kInvalidCharacters},
      {"2024-05-01T10:00:00Z ", kTrailingInput},
      {"2024-05-01T10:00:00+02:00:00", kTrailingInput},
      {"\xEF\xBC\x92"
       "024-05-01T10:00:00Z",
       kInvalidCharacters},  // a full-width digit
  };
  for (const Case& c : cases) {
    const auto strict = lumenwick::util::parse_instant(c.text);
    // Fatal, because the next line reads the error, which exists only on failure.
    ASSERT_FALSE(strict) << c.text;
    EXPECT_EQ(strict.error().message, c.message) << c.text;
  }
}

TEST(TimeTextRead, InstantReadsBackWhatIsWritten) {
  // The samples cover no fraction, three digits and nine, an instant just before 1970, and one in
  // 1924 that ends in 7 ns. All lie within the years the reader accepts; Instant::min() and
  // Instant::max() do not, so they could be written but not read back.
  const Instant samples[] = {kMay1, kMay1 + 120ms, kMay1 + 123'400ns, Instant{} - 1ns,
                             kMay1 - 100 * 365 * 24h + 7ns};
  for (const Instant t : samples) {
    for (const Suffix suffix : {Suffix::Z, Suffix::PlusZero}) {
      const auto back = lumenwick::util::parse_instant(format_instant(t, suffix));
      ASSERT_TRUE(back) << format_instant(t, suffix);
      // Compared as instants and not as text, so a lost nanosecond would fail.
      EXPECT_EQ(*back, t) << format_instant(t, suffix);
    }
  }
}

TEST(TimeTextLenient, AcceptsOffsetTextOrNaiveUtcOnly) {
  struct Case {
    const char* text;
    const char* expected;  // nullptr when absent
  };
  // Without an offset just one form is read, as UTC: a blank between date and time, and whole
  // seconds. The same time with a "T" or with a fraction is absent unless an offset follows, as in
  // the third row. Trailing blanks, impossible dates and years before 1678 are absent as well.
  const Case cases[] = {
      {"2024-05-01 10:00:00", "2024-05-01T10:00:00Z"},
      {"2024-05-01T12:00:00+02:00", "2024-05-01T10:00:00Z"},
      {"2024-05-01 10:00:00.250+00:00", "2024-05-01T10:00:00.250Z"},
      {"2024-05-01T10:00:00", nullptr},
      {"2024-05-01 10:00:00.5", nullptr},
      {"2024-05-01 10:00", nullptr},
      {"2024-05-01 25:00:00", nullptr},
      {"2024-02-30 10:00:00", nullptr},
      {"2024-05-01 10:00:00 ", nullptr},
      {"1677-12-31 23:59:59", nullptr},
      {"not a time", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    // This reader gives no reason for a failure, only an empty optional.
    const std::optional<Instant> read = lumenwick::database::parse_ts_lenient(c.text);
    if (c.expected) {
      // Fatal, so that an empty optional is not dereferenced on the next line.
      ASSERT_TRUE(read) << c.text;
      EXPECT_EQ(z(*read), c.expected) << c.text;
    } else {
      EXPECT_FALSE(read) << c.text;
    }
  }
}

TEST(TimeTextRead, DatesAndTimesOfDay) {
  const auto date = [](const Date& d) { return format_date(d); };
  const auto time = [](const TimeOfDay& t) { return format_time(t); };
  struct Case {
    // Every text goes through all four readers: parse_date, parse_hms, parse_hm and
    // parse_time_arg, in the order of the columns.
    const char* text;
    std::string date, hms, hm, arg;
  };
  const std::string invalid = error(kInvalidCharacters);
  const std::string premature = error(kPrematureEnd);
  const std::string trailing = error(kTrailingInput);
  const std::string range = error(kOutOfRange);
  // parse_hms needs the seconds and takes no fraction, parse_hm stops after the minutes, and
  // parse_time_arg takes either form and a fraction too. Range is judged after the whole text is
  // read, so "24:00:00" is trailing input for parse_hm but out of range for the other two time
  // readers. "23:60" ends too soon for parse_hms before its minutes are judged. Hours need two
  // digits, so "7:30" fails everywhere.
  const Case cases[] = {
      {"2024-05-01", "2024-05-01", invalid, invalid, invalid},
      {"2024-02-30", range, invalid, invalid, invalid},
      {"2024-05-01x", trailing, invalid, invalid, invalid},
      {"2024-05-01T10:00:00Z", trailing, invalid, invalid, invalid},
      {"2024-5-1", invalid, invalid, invalid, invalid},
      {"10:05", invalid, premature, "10:05:00", "10:05:00"},
      {"10:05:07", invalid, "10:05:07", trailing, "10:05:07"},
      {"10:05:07.25", invalid, trailing, trailing, "10:05:07.250"},
      {"10:05:07.1234567891", invalid, trailing, trailing, "10:05:07.123456789"},
      {"10:05:07.", invalid, trailing, trailing, premature},
      {"10:05:", invalid, premature, trailing, premature},
      {"10:05x", invalid, invalid, trailing, trailing},
      {"24:00:00", invalid, range, trailing, range},
      {"23:60", invalid, premature, range, range},
      {"23:59:60", invalid, range, trailing, range},
      {"7:30", invalid, invalid, invalid, invalid},
      {"", premature, premature, premature, premature},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shown(lumenwick::util::parse_date(c.text), date), c.date) << c.text;
    EXPECT_EQ(shown(lumenwick::util::parse_hms(c.text), time), c.hms) << c.text;
    // Shown with format_time, so the seconds that the text does not name must come out as 00:
    // "10:05" gives "10:05:00".
    EXPECT_EQ(shown(lumenwick::util::parse_hm(c.text), time), c.hm) << c.text;
    EXPECT_EQ(shown(lumenwick::util::parse_time_arg(c.text), time), c.arg) << c.text;
  }
}

}  // namespace
