// Recurrence rule tests over dates, month lengths and the name-based occurrence ids.
#include "core/database/recurrence_rules.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/util/time_text.hpp"

namespace {

using lumenwick::database::days_in_month;
using lumenwick::database::occurrence_id;
using lumenwick::database::should_occur_on_date;
using lumenwick::models::MonthlyType;
using lumenwick::models::RecurrenceFrequency;
using lumenwick::models::RecurrenceRule;
using lumenwick::models::WeekdaySet;
using lumenwick::util::Date;

// Uses EXPECT because ASSERT can't be used in a function that returns a value; a text that doesn't
// parse is reported and a default date is returned. The table builder date_cases() calls it as
// well as the tests.
Date date(std::string_view text) {
  const auto parsed = lumenwick::util::parse_date(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(Date{});
}

lumenwick::util::Uuid uuid(std::string_view text) {
  const auto parsed = lumenwick::util::parse_uuid(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(lumenwick::util::Uuid::nil());
}

// Base for the weekly and monthly builders, which change the frequency afterwards. The interval is
// stored unchecked, so that the table can pass 0, negative values and INT32_MIN.
RecurrenceRule daily(std::string_view start, std::int32_t interval) {
  RecurrenceRule rule;
  rule.frequency = RecurrenceFrequency::Daily;
  rule.interval = interval;
  rule.start_date = date(start);
  return rule;
}

// The start date does more than bound the rule: it also anchors the counting of weeks when the
// interval is above 1.
RecurrenceRule weekly(std::string_view start, std::int32_t interval, WeekdaySet days) {
  RecurrenceRule rule = daily(start, interval);
  rule.frequency = RecurrenceFrequency::Weekly;
  rule.weekdays = days;
  return rule;
}

RecurrenceRule monthly(std::string_view start, MonthlyType form) {
  RecurrenceRule rule = daily(start, 1);
  rule.frequency = RecurrenceFrequency::Monthly;
  rule.monthly_type = form;
  return rule;
}

// Starts on 2025-01-01, ahead of the dates tested with it, so a false result comes from the week
// or weekday and not from the start date.
RecurrenceRule nth_weekday(std::int32_t week, std::string weekday) {
  return monthly("2025-01-01", MonthlyType{MonthlyType::WeekdayOfMonth{week, std::move(weekday)}});
}

WeekdaySet mon_fri() {
  WeekdaySet days;
  days.monday = true;
  days.friday = true;
  return days;
}

WeekdaySet monday_only() {
  WeekdaySet days;
  days.monday = true;
  return days;
}

// One rule checked against one date. The label is printed on failure, as the rule itself isn't.
struct DateCase {
  std::string label;
  RecurrenceRule rule;
  std::string date;
  bool expected;
};

class RecurrenceDates : public testing::TestWithParam<DateCase> {};

TEST_P(RecurrenceDates, FallsOnDateOrNot) {
  const DateCase& c = GetParam();
  EXPECT_EQ(should_occur_on_date(c.rule, date(c.date)), c.expected) << c.label << " on " << c.date;
}

std::vector<DateCase> date_cases() {
  std::vector<DateCase> cases;
  // Spreads one rule over its dates, giving one DateCase and so one separately reported test per
  // date. The rule is copied into each case, so later changes to a local rule don't reach the
  // cases already added.
  const auto add = [&](std::string label, const RecurrenceRule& rule,
                       std::vector<std::pair<std::string, bool>> dates) {
    for (auto& [d, expected] : dates) cases.push_back({label, rule, d, expected});
  };

  // Days are counted from the start and must divide by the interval. 01-30 is 24 days on and
  // matches, 01-31 is 25 and doesn't, 02-01 is 26 and does, so the count runs on across the month
  // end.
  add("daily every 2 from Monday 01-06", daily("2025-01-06", 2),
      {{"2025-01-05", false},
       {"2025-01-06", true},
       {"2025-01-07", false},
       {"2025-01-08", true},
       {"2025-01-10", true},
       {"2025-01-30", true},
       {"2025-01-31", false},
       {"2025-02-01", true}});

  RecurrenceRule bounded = daily("2025-01-06", 1);
  // The end date is inclusive: 01-10 still matches and 01-11 is the first day out.
  bounded.end_date = date("2025-01-10");
  add("daily up to an end date", bounded,
      {{"2025-01-10", true}, {"2025-01-11", false}, {"2025-01-05", false}});

  // Weeks are blocks of seven days from the start date, not calendar weeks. Monday 01-06 is 5 days
  // on, still in block 0, and matches. 01-10 and 01-13 are 9 and 12 days on, in the skipped block
  // 1. 01-17 and 01-20 are 16 and 19 days on, in block 2. The start itself is a Wednesday, which
  // isn't a chosen day.
  add("weekly every 2 from Wednesday 01-01, Mon and Fri", weekly("2025-01-01", 2, mon_fri()),
      {{"2025-01-01", false},
       {"2025-01-03", true},
       {"2025-01-06", true},
       {"2025-01-07", false},
       {"2025-01-10", false},
       {"2025-01-13", false},
       {"2025-01-17", true},
       {"2025-01-20", true}});

  // Built with Monday and Friday and then emptied, so that the two dates would match if the
  // weekdays were still there.
  RecurrenceRule no_days = weekly("2025-01-01", 1, mon_fri());
  no_days.weekdays.reset();
  add("weekly without weekdays", no_days, {{"2025-01-03", false}, {"2025-01-06", false}});

  // A month too short for the day gets no occurrence: April neither falls back to the 30th nor
  // rolls over to 1 May.
  const RecurrenceRule day31 = monthly("2025-01-01", MonthlyType{MonthlyType::DayOfMonth{31}});
  add("day of month 31", day31,
      {{"2025-01-31", true},
       {"2025-03-31", true},
       {"2025-04-30", false},
       {"2025-04-01", false},
       {"2025-05-01", false}});

  // The Fridays of May 2025 are the 2nd, 9th, 16th, 23rd and 30th, so the fourth is the 23rd. In
  // March the fourth, the 28th, is also the last.
  add("4th FRI", nth_weekday(4, "FRI"),
      {{"2025-05-23", true},
       {"2025-05-30", false},
       {"2025-05-16", false},
       {"2025-03-28", true},
       {"2025-05-22", false}});
  // Week 5 means the last one, not strictly a fifth. March 2025 has just four Fridays, and the
  // 28th matches here as well as under week 4.
  add("5th fri (last)", nth_weekday(5, "fri"),
      {{"2025-05-30", true}, {"2025-05-23", false}, {"2025-03-28", true}, {"2025-03-21", false}});
  add("9th Fri reads as last", nth_weekday(9, "Fri"), {{"2025-05-30", true}});
  add("week 0 never", nth_weekday(0, "fri"), {{"2025-05-02", false}, {"2025-05-30", false}});
  add("week -1 never", nth_weekday(-1, "fri"), {{"2025-05-30", false}});
  // Weekdays are matched by three-letter name in either case, as the FRI, fri and Fri rows show; a
  // longer name matches nothing.
  add("full weekday name never", nth_weekday(5, "friday"),
      {{"2025-05-30", false}, {"2025-05-23", false}});

  // 02-01 would match the day-of-month form that is removed here, so the false result is down to
  // the missing form.
  RecurrenceRule no_form = monthly("2025-01-01", MonthlyType{MonthlyType::DayOfMonth{1}});
  no_form.monthly_type.reset();
  add("monthly without a form", no_form, {{"2025-02-01", false}});

  RecurrenceRule monthly_interval = monthly("2025-01-01", MonthlyType{MonthlyType::DayOfMonth{5}});
  monthly_interval.interval = 0;
  add("monthly ignores interval 0", monthly_interval, {{"2025-02-05", true}});

  // A custom rule doesn't match even on its own start date.
  RecurrenceRule custom = daily("2025-01-01", 1);
  custom.frequency = RecurrenceFrequency::Custom;
  add("custom", custom, {{"2025-01-01", false}, {"2025-01-02", false}});

  // Stored or pulled rules may carry interval 0 (a NULL column reads as 0) or a negative one.
  add("daily interval 0 acts as 1", daily("2025-01-06", 0),
      {{"2025-01-06", true}, {"2025-01-07", true}, {"2025-02-28", true}});
  add("weekly interval 0 acts as 1", weekly("2025-01-01", 0, monday_only()),
      {{"2025-01-06", true}, {"2025-01-13", true}, {"2025-01-20", true}, {"2025-01-07", false}});
  // The sign is dropped: 01-09 is 3 days after the start and matches, while 01-07 and 01-08 don't.
  add("daily interval -3 acts as 3", daily("2025-01-06", -3),
      {{"2025-01-06", true}, {"2025-01-07", false}, {"2025-01-08", false}, {"2025-01-09", true}});
  add("weekly interval -3 acts as 3", weekly("2025-01-06", -3, monday_only()),
      {{"2025-01-06", true}, {"2025-01-13", false}, {"2025-01-20", false}, {"2025-01-27", true}});
  // The magnitude of INT32_MIN, 2147483648, doesn't fit in 32 bits, so the sign can't be dropped
  // in std::int32_t without overflow. The start matches at distance 0 and the next day doesn't.
  add("daily interval INT32_MIN", daily("2025-01-06", std::numeric_limits<std::int32_t>::min()),
      {{"2025-01-06", true}, {"2025-01-07", false}});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Rules, RecurrenceDates, testing::ValuesIn(date_cases()));

TEST(RecurrenceDatesInvalid, ImpossibleDateNeverMatches) {
  using namespace std::chrono;
  // The chrono operators build 30 February without complaint, and converting it to a day count
  // would give 2 March, which this daily rule matches. The date must therefore be checked for
  // validity before any arithmetic.
  const Date impossible = year{2025} / February / day{30};
  EXPECT_FALSE(should_occur_on_date(daily("2025-01-01", 1), impossible));
}

TEST(RecurrenceMonthLength, DaysInMonth) {
  using namespace std::chrono;
  // The century rule is covered both ways: 1900 is no leap year, 2000 is one. The day in each text
  // plays no part in the result.
  const std::vector<std::pair<std::string, int>> cases{{"2024-02-10", 29}, {"2025-02-10", 28},
                                                       {"2025-12-05", 31}, {"2025-04-30", 30},
                                                       {"1900-02-01", 28}, {"2000-02-01", 29}};
  for (const auto& [text, expected] : cases) EXPECT_EQ(days_in_month(date(text)), expected) << text;
  // Pins the result for a month outside 1 to 12, which is 31 and not an error.
  EXPECT_EQ(days_in_month(year{2025} / month{13} / day{1}), 31);
}

// Fixed ids for fixed inputs. The id depends on nothing but the rule id and the date, so a change
// in how the name is built shows here. Such a change would give existing occurrences new ids.
TEST(RecurrenceOccurrenceId, KnownVectors) {
  struct Case {
    std::string rule;
    std::string date;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"11111111-2222-3333-4444-555555555555", "2025-03-14",
       "7e30e030-b5f4-5326-ad1f-353c66c3912a"},
      {"11111111-2222-3333-4444-555555555555", "2025-03-15",
       "bef36e07-a161-5b2a-96a4-8666f766250c"},
      {"00000000-0000-0000-0000-000000000001", "2025-01-15",
       "de9ac46b-ea1d-5203-9030-404b19c5505f"},
      {"aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee", "2024-02-29",
       "233c926a-70d2-565f-bb79-341151e0e229"},
      // Upper-case text parses to the same id, and the name always uses the lowercase form.
      {"AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE", "2024-02-29",
       "233c926a-70d2-565f-bb79-341151e0e229"},
  };
  for (const Case& c : cases) {
    const std::string id = lumenwick::util::to_string(occurrence_id(uuid(c.rule), date(c.date)));
    EXPECT_EQ(id, c.expected) << c.rule << " " << c.date;
    EXPECT_NE(id, "5c2bc9c0-2eb6-5ea9-b5c7-44bc0e53976b");
  }
}

}  // namespace
