// Series expanded as RFC 5545 gives them, checked against hand-worked dates and against a
// small brute-force expander of this file's own (day by day, no period arithmetic): weeks of
// an interval counted from the WKST week of the start, yearly week numbers, COUNT across a
// skipped hour, a UTC UNTIL across a repeated one, each in zones west and east of UTC and in
// one with a 30-minute change; and rules that match rarely or never, from long ago, ending
// at once or failing the feed with the cap they met.
#include "core/calendar/recurrence.hpp"

#include <date/tz.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/calendar/ical.hpp"
#include "core/util/time_text.hpp"
#include "tests/core/calendar/feed_text.hpp"

namespace lumenwick::calendar {
namespace {

using std::chrono::days;
using std::chrono::hours;
using std::chrono::minutes;
using Wall = date::local_seconds;

const util::Uuid kSource = *util::parse_uuid("6f1c1d2e-0000-4000-8000-00000000abce");

constexpr const char* kZones[] = {"America/New_York", "Europe/Berlin", "Asia/Tokyo",
                                  "Australia/Lord_Howe"};

using test::calendar;

std::string vevent(const std::vector<std::string>& lines) {
  std::string out = "BEGIN:VEVENT\r\nUID:s\r\n";
  for (const auto& line : lines) out += line + "\r\n";
  return out + "END:VEVENT\r\n";
}

Wall wall(int y, unsigned m, unsigned d, int h = 0, int mi = 0) {
  return Wall{date::local_days{date::year{y} / m / d}.time_since_epoch() + hours(h) + minutes(mi)};
}

// "YYYYMMDDTHHMMSS" of a wall-clock reading.
std::string text(Wall w) { return date::format("%Y%m%dT%H%M%S", w); }
std::string utc_text(util::Instant t) {
  return date::format("%Y%m%dT%H%M%SZ", std::chrono::floor<std::chrono::seconds>(t));
}

// The instant of a reading in a zone: the earlier of a repeated one, none for a skipped one.
std::optional<util::Instant> in_zone(const char* zone, Wall w) {
  const auto info = date::locate_zone(zone)->get_info(w);
  if (info.result == date::local_info::nonexistent) return std::nullopt;
  return util::Instant{w.time_since_epoch() - info.first.offset};
}

std::vector<util::Instant> starts(const std::string& feed, util::Instant now, const char* zone) {
  const auto events = parse_ical_events(feed, kSource, ParseEnv{now, date::locate_zone(zone)});
  EXPECT_TRUE(events.has_value()) << events.error().message;
  std::vector<util::Instant> out;
  if (events)
    for (const auto& e : *events) out.push_back(e.start_time);
  return out;
}

std::vector<util::Instant> in_zone_all(const char* zone, const std::vector<Wall>& walls) {
  std::vector<util::Instant> out;
  for (const Wall w : walls) out.push_back(*in_zone(zone, w));
  return out;
}

// Each zone, with the series written in that zone and, on a device there, floating.
template <typename Check>
void in_every_zone(const Check& check) {
  for (const char* zone : kZones) {
    for (const bool floating : {false, true}) {
      SCOPED_TRACE(std::string(zone) + (floating ? " floating" : " zoned"));
      const std::string prefix = floating ? "DTSTART:" : std::string("DTSTART;TZID=") + zone + ":";
      check(zone, prefix);
    }
  }
}

int weekday_of(Wall w) {
  return static_cast<int>(date::weekday{std::chrono::floor<days>(w)}.c_encoding());
}

constexpr const char* kDayNames[] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};

// The brute-force weekly reference: every day from the start, kept when its weekday is named
// and its week, counted from the start's week (weeks begin on `week_start`), is one the interval
// names.
std::vector<Wall> weekly_reference(Wall start, const std::vector<int>& weekdays, int interval,
                                   int week_start, int count) {
  const auto begin_of_week = [&](Wall w) {
    while (weekday_of(w) != week_start) w -= days(1);
    return w;
  };
  const Wall first_week = begin_of_week(start);
  std::vector<Wall> out;
  for (Wall w = start; static_cast<int>(out.size()) < count; w += days(1)) {
    const auto weeks = (begin_of_week(w) - first_week) / days(7);
    if (std::ranges::find(weekdays, weekday_of(w)) != weekdays.end() && weeks % interval == 0)
      out.push_back(w);
  }
  return out;
}

TEST(RuleWalk, WeeklyIntervalsCountWeeksFromTheWkstWeekOfTheStart) {
  // By hand: Tuesday 6 October 2026, weeks from Saturday: TU,SU every other week.
  EXPECT_EQ(starts(calendar(vevent({"DTSTART:20261006T090000Z",
                                    "RRULE:FREQ=WEEKLY;INTERVAL=2;BYDAY=TU,SU;WKST=SA;COUNT=6"})),
                   *util::parse_instant("2026-10-01T00:00:00Z"), "UTC"),
            (std::vector<util::Instant>{
                *util::parse_instant("2026-10-06T09:00:00Z"),
                *util::parse_instant("2026-10-18T09:00:00Z"),
                *util::parse_instant("2026-10-20T09:00:00Z"),
                *util::parse_instant("2026-11-01T09:00:00Z"),
                *util::parse_instant("2026-11-03T09:00:00Z"),
                *util::parse_instant("2026-11-15T09:00:00Z"),
            }));
  // Every WKST with every start weekday, for two intervals, against the reference.
  const util::Instant now = *util::parse_instant("2026-10-01T00:00:00Z");
  in_every_zone([&](const char* zone, const std::string& prefix) {
    for (int week_start = 0; week_start < 7; ++week_start) {
      for (int first = 0; first < 7; ++first) {
        for (const int interval : {2, 3}) {
          const Wall start = wall(2026, 10, 4 + static_cast<unsigned>(first), 9, 30);
          // The start's own weekday and two others, so the start is an instance.
          const std::vector<int> named{weekday_of(start), (weekday_of(start) + 2) % 7,
                                       (weekday_of(start) + 5) % 7};
          std::string by_day;
          for (const int d : named) by_day += std::string(by_day.empty() ? "" : ",") + kDayNames[d];
          const std::string rule = "RRULE:FREQ=WEEKLY;INTERVAL=" + std::to_string(interval) +
                                   ";BYDAY=" + by_day + ";WKST=" + kDayNames[week_start] +
                                   ";COUNT=7";
          SCOPED_TRACE(rule + " from " + text(start));
          EXPECT_EQ(starts(calendar(vevent({prefix + text(start), rule})), now, zone),
                    in_zone_all(zone, weekly_reference(start, named, interval, week_start, 7)));
        }
      }
    }
  });
}

// DTSTART counts as the first instance even where the rule would not name it.
TEST(RuleWalk, AStartTheRuleDoesNotNameIsStillTheFirstInstance) {
  const util::Instant now = *util::parse_instant("2026-10-01T00:00:00Z");
  const struct {
    Wall start;
    const char* rule;
    std::vector<Wall> expected;
  } cases[] = {
      // A Wednesday, Mondays named.
      {wall(2026, 10, 7, 9, 30),
       "FREQ=WEEKLY;BYDAY=MO;COUNT=3",
       {wall(2026, 10, 7, 9, 30), wall(2026, 10, 12, 9, 30), wall(2026, 10, 19, 9, 30)}},
      {wall(2026, 10, 3, 9, 30),
       "FREQ=MONTHLY;BYMONTHDAY=15;COUNT=2",
       {wall(2026, 10, 3, 9, 30), wall(2026, 10, 15, 9, 30)}},
      // Week 1 of 2027 begins on Monday 4 January.
      {wall(2026, 10, 7, 9, 30),
       "FREQ=YEARLY;BYWEEKNO=1;BYDAY=MO;COUNT=2",
       {wall(2026, 10, 7, 9, 30), wall(2027, 1, 4, 9, 30)}},
      // A rule that names no time at all leaves the start alone.
      {wall(2026, 10, 5, 9, 30), "FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=30", {wall(2026, 10, 5, 9, 30)}},
  };
  in_every_zone([&](const char* zone, const std::string& prefix) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.rule);
      EXPECT_EQ(starts(calendar(vevent({prefix + text(c.start), std::string("RRULE:") + c.rule})),
                       now, zone),
                in_zone_all(zone, c.expected));
    }
  });
}

// The reference's week numbers: week 1 of a year begins on the week's first day among
// 29 December to 4 January (so it holds at least four days of January); a day belongs to the
// latest year whose week 1 has begun.
struct WeekNumber {
  int number;
  int weeks_in_year;
};
WeekNumber reference_week_number(Wall day, int week_start) {
  const auto week_one = [&](int year) {
    Wall w = wall(year - 1, 12, 29);
    while (weekday_of(w) != week_start) w += days(1);
    return w;
  };
  const int y = static_cast<int>(date::year_month_day{std::chrono::floor<days>(day)}.year());
  int year = y + 1;
  while (week_one(year) > day) --year;
  return {static_cast<int>((day - week_one(year)) / days(7)) + 1,
          static_cast<int>((week_one(year + 1) - week_one(year)) / days(7))};
}

std::vector<Wall> yearly_week_reference(Wall start, const std::vector<int>& weeks,
                                        const std::vector<int>& weekdays, int week_start,
                                        int count) {
  std::vector<Wall> out;
  for (Wall w = start; static_cast<int>(out.size()) < count; w += days(1)) {
    const WeekNumber n = reference_week_number(w, week_start);
    const bool week = std::ranges::any_of(
        weeks, [&](int v) { return v > 0 ? v == n.number : n.weeks_in_year + v + 1 == n.number; });
    if (week && std::ranges::find(weekdays, weekday_of(w)) != weekdays.end()) out.push_back(w);
  }
  return out;
}

TEST(RuleWalk, YearlyWeekNumbersFollowWkstAndTheDaysNamed) {
  const util::Instant now = *util::parse_instant("2026-06-01T00:00:00Z");
  // By hand: week 1 of 2027 is 4 to 10 January when weeks start on Monday, 3 to 9 January when
  // they start on Sunday; the series starts on a day it names.
  const auto sundays_of_week_one = [&](const char* week_start) {
    return starts(calendar(vevent({"DTSTART:20260607T090000Z",
                                   std::string("RRULE:FREQ=YEARLY;BYWEEKNO=1,23;BYDAY=SU;WKST=") +
                                       week_start + ";COUNT=2"})),
                  now, "UTC");
  };
  EXPECT_EQ(sundays_of_week_one("MO"),
            (std::vector<util::Instant>{*util::parse_instant("2026-06-07T09:00:00Z"),
                                        *util::parse_instant("2027-01-10T09:00:00Z")}));
  EXPECT_EQ(sundays_of_week_one("SU"),
            (std::vector<util::Instant>{*util::parse_instant("2026-06-07T09:00:00Z"),
                                        *util::parse_instant("2027-01-03T09:00:00Z")}));

  const struct {
    std::vector<int> weeks;
    std::vector<int> weekdays;
  } rules[] = {
      {{23, 1}, {1}},                 // Mondays
      {{-1, 1, 2, 23}, {0, 4}},       // both ends of the year, Sundays and Thursdays
      {{23, 52, 53, -2}, {1, 2, 6}},  // a week 53 some years have
      {{23, -1}, {0, 1, 2, 3, 4, 5, 6}},
  };
  in_every_zone([&](const char* zone, const std::string& prefix) {
    for (int week_start = 0; week_start < 7; ++week_start) {
      for (const auto& r : rules) {
        // A start on the first day the rule names in week 23 of 2026.
        const auto named =
            yearly_week_reference(wall(2026, 5, 25, 9), {23}, r.weekdays, week_start, 1);
        const Wall start = named.front();
        std::string by_week;
        for (const int w : r.weeks) by_week += (by_week.empty() ? "" : ",") + std::to_string(w);
        std::string by_day;
        for (const int d : r.weekdays)
          by_day += std::string(by_day.empty() ? "" : ",") + kDayNames[d];
        const std::string rule = "RRULE:FREQ=YEARLY;BYWEEKNO=" + by_week + ";BYDAY=" + by_day +
                                 ";WKST=" + kDayNames[week_start] + ";COUNT=9";
        SCOPED_TRACE(rule + " from " + text(start));
        const auto expected = yearly_week_reference(start, r.weeks, r.weekdays, week_start, 9);
        std::vector<util::Instant> in_window;
        for (const Wall w : expected) {
          const auto t = *in_zone(zone, w);
          if (t <= now + kWindowAhead) in_window.push_back(t);
        }
        EXPECT_EQ(starts(calendar(vevent({prefix + text(start), rule})), now, zone), in_window);
      }
    }
  });
}

// A day in each zone whose `at` reading the clock skips (none in Tokyo), and one whose `fold`
// reading comes twice.
struct ZoneChanges {
  const char* zone;
  Wall skipped;
  Wall repeated;
};
const ZoneChanges kChanges[] = {
    {"America/New_York", wall(2026, 3, 8, 2, 30), wall(2026, 11, 1, 1, 30)},
    {"Europe/Berlin", wall(2026, 3, 29, 2, 30), wall(2026, 10, 25, 2, 30)},
    {"Asia/Tokyo", wall(2026, 3, 8, 2, 30), wall(2026, 11, 1, 1, 30)},
    {"Australia/Lord_Howe", wall(2026, 10, 4, 2, 15), wall(2026, 4, 5, 1, 45)},
};

TEST(RuleWalk, CountCountsOnlyInstancesThatExist) {
  // By hand: New York, 02:30 daily from 6 March 2026; 8 March has no 02:30.
  EXPECT_EQ(starts(calendar(vevent({"DTSTART;TZID=America/New_York:20260306T023000",
                                    "RRULE:FREQ=DAILY;COUNT=5"})),
                   *util::parse_instant("2026-03-01T00:00:00Z"), "UTC"),
            (std::vector<util::Instant>{*util::parse_instant("2026-03-06T07:30:00Z"),
                                        *util::parse_instant("2026-03-07T07:30:00Z"),
                                        *util::parse_instant("2026-03-09T06:30:00Z"),
                                        *util::parse_instant("2026-03-10T06:30:00Z"),
                                        *util::parse_instant("2026-03-11T06:30:00Z")}));
  for (const auto& c : kChanges) {
    for (const bool floating : {false, true}) {
      SCOPED_TRACE(std::string(c.zone) + (floating ? " floating" : " zoned"));
      const std::string prefix =
          floating ? "DTSTART:" : std::string("DTSTART;TZID=") + c.zone + ":";
      const Wall start = c.skipped - days(2);
      std::vector<util::Instant> existing;
      for (Wall w = start; existing.size() < 5; w += days(1)) {
        if (const auto t = in_zone(c.zone, w)) existing.push_back(*t);
      }
      const util::Instant now = existing.front() - days(1);
      EXPECT_EQ(
          starts(calendar(vevent({prefix + text(start), "RRULE:FREQ=DAILY;COUNT=5"})), now, c.zone),
          existing);
      // An excluded instance still counts.
      const std::vector<util::Instant> without_first(existing.begin() + 1, existing.end());
      EXPECT_EQ(starts(calendar(vevent({prefix + text(start), "RRULE:FREQ=DAILY;COUNT=5",
                                        "EXDATE:" + utc_text(existing.front())})),
                       now, c.zone),
                without_first);
    }
  }
}

TEST(RuleWalk, AUtcUntilBoundsStartInstants) {
  // By hand: New York, 01:30 daily from 29 October 2026; on 1 November the first 01:30 is
  // 05:30 UTC, before the end at 06:15 UTC, though 06:15 UTC reads 01:15 on the clock.
  EXPECT_EQ(starts(calendar(vevent({"DTSTART;TZID=America/New_York:20261029T013000",
                                    "RRULE:FREQ=DAILY;UNTIL=20261101T061500Z"})),
                   *util::parse_instant("2026-10-20T00:00:00Z"), "UTC"),
            (std::vector<util::Instant>{*util::parse_instant("2026-10-29T05:30:00Z"),
                                        *util::parse_instant("2026-10-30T05:30:00Z"),
                                        *util::parse_instant("2026-10-31T05:30:00Z"),
                                        *util::parse_instant("2026-11-01T05:30:00Z")}));
  for (const auto& c : kChanges) {
    for (const bool floating : {false, true}) {
      SCOPED_TRACE(std::string(c.zone) + (floating ? " floating" : " zoned"));
      const std::string prefix =
          floating ? "DTSTART:" : std::string("DTSTART;TZID=") + c.zone + ":";
      const Wall start = c.repeated - days(3);
      std::vector<util::Instant> four;
      for (int n = 0; n < 4; ++n) four.push_back(*in_zone(c.zone, start + days(n)));
      const util::Instant now = four.front() - days(1);
      const auto series = [&](util::Instant until) {
        return starts(
            calendar(vevent({prefix + text(start), "RRULE:FREQ=DAILY;UNTIL=" + utc_text(until)})),
            now, c.zone);
      };
      EXPECT_EQ(series(four.back() + minutes(45)), four);
      EXPECT_EQ(series(four.back()), four);
      EXPECT_EQ(series(four.back() - std::chrono::seconds(1)),
                std::vector<util::Instant>(four.begin(), four.begin() + 3));
    }
  }
}

// Rules that match rarely or never at a fine frequency, from long ago, end without walking
// every candidate; those that would try more times than a series or a feed may fail the feed
// naming that cap.
TEST(RuleWalk, RareAndImpossibleRulesEndWithinTheirBudget) {
  const util::Instant now = *util::parse_instant("2027-06-01T00:00:00Z");
  const struct {
    const char* start;
    const char* rule;
    std::vector<const char*> expected;
  } cases[] = {
      {"19700101T090000Z", "FREQ=SECONDLY;BYMONTH=2;BYMONTHDAY=30", {}},
      {"19700101T090000Z", "FREQ=MINUTELY;BYMONTH=4;BYMONTHDAY=31;BYHOUR=9", {}},
      {"19700101T090000Z", "FREQ=MINUTELY;INTERVAL=2;BYMINUTE=1", {}},
      {"19700101T090000Z", "FREQ=HOURLY;INTERVAL=2;BYHOUR=0,2,4,6,8,10,12,14,16,18,20,22", {}},
      {"19700101T090000Z", "FREQ=SECONDLY;INTERVAL=120;BYSECOND=30", {}},
      {"19700101T090000Z", "FREQ=SECONDLY;BYSECOND=0;BYSETPOS=2", {}},
      {"17000104T090000Z", "FREQ=DAILY;INTERVAL=7;BYDAY=TU", {}},  // a Monday
      {"17000101T090000Z", "FREQ=DAILY;BYMONTH=2;BYMONTHDAY=30", {}},
      {"17000101T090000Z", "FREQ=WEEKLY;INTERVAL=3;BYMONTH=9;BYMONTHDAY=31", {}},
      {"20250101T090000Z", "FREQ=YEARLY;INTERVAL=4;BYMONTH=2;BYMONTHDAY=29", {}},
      {"17000101T090000Z", "FREQ=MONTHLY;INTERVAL=12;BYMONTH=2", {}},
      {"17000101T090000Z", "FREQ=YEARLY;BYWEEKNO=53;BYDAY=MO;BYMONTH=6", {}},
      // Leap days only, at one second of the day.
      {"19700101T090000Z",
       "FREQ=SECONDLY;BYMONTH=2;BYMONTHDAY=29;BYHOUR=9;BYMINUTE=0;BYSECOND=0",
       {"2028-02-29T09:00:00Z"}},
      {"17000101T090000Z",
       "FREQ=DAILY;BYMONTH=2;BYMONTHDAY=29;BYHOUR=9;BYMINUTE=0",
       {"2028-02-29T09:00:00Z"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    std::vector<util::Instant> expected;
    for (const char* t : c.expected) expected.push_back(*util::parse_instant(t));
    EXPECT_EQ(
        starts(
            calendar(vevent({std::string("DTSTART:") + c.start, std::string("RRULE:") + c.rule})),
            now, "UTC"),
        expected);
  }

  // Every second of each day tried, one kept per day: a series cannot afford 500 days of it.
  std::string every_minute = "BYMINUTE=0";
  for (int m = 1; m < 60; ++m) every_minute += "," + std::to_string(m);
  std::string every_hour = "BYHOUR=0";
  for (int h = 1; h < 24; ++h) every_hour += "," + std::to_string(h);
  const std::string seconds_of_day =
      every_hour + ";" + every_minute + ";" + std::string("BYSECOND=") + every_minute.substr(9);
  const auto one =
      parse_ical_events(calendar(vevent({"DTSTART:17000101T000000Z",
                                         "RRULE:FREQ=DAILY;" + seconds_of_day + ";BYSETPOS=-1"})),
                        kSource, ParseEnv{now});
  ASSERT_FALSE(one.has_value());
  EXPECT_EQ(one.error().message,
            "Calendar feed has a repeating event whose rule tries more than 1,000,000 times");
  // A year of them is some 31 million times in one period, refused before it is held.
  std::string every_day = "BYYEARDAY=1";
  for (int d = 2; d <= 366; ++d) every_day += "," + std::to_string(d);
  const auto year = parse_ical_events(
      calendar(vevent({"DTSTART:20270101T000000Z",
                       "RRULE:FREQ=YEARLY;" + every_day + ";" + seconds_of_day + ";BYSETPOS=1"})),
      kSource, ParseEnv{now});
  ASSERT_FALSE(year.has_value());
  EXPECT_EQ(year.error().message, one.error().message);
  // Each minute of the day tried: one series can, fifteen of them cannot.
  const std::string minutes_of_day =
      vevent({"DTSTART:17000101T000000Z",
              "RRULE:FREQ=DAILY;" + every_hour + ";" + every_minute + ";BYSETPOS=1"});
  EXPECT_TRUE(parse_ical_events(calendar(minutes_of_day), kSource, ParseEnv{now}).has_value());
  std::string fifteen;
  for (int n = 0; n < 15; ++n) fifteen += minutes_of_day;
  const auto many = parse_ical_events(calendar(fifteen), kSource, ParseEnv{now});
  ASSERT_FALSE(many.has_value());
  EXPECT_EQ(many.error().message,
            "Calendar feed has repeating events whose rules try more than 10,000,000 times in all");
}

}  // namespace
}  // namespace lumenwick::calendar
