/*
 * Walks a recurrence rule lazily and hands out its wall-clock times in ascending order.
 * RuleWalk::make turns the parsed rule into sorted parts, fills what it leaves out from DTSTART
 * and lists the times a period holds. next gives DTSTART first, then takes times from a pending
 * list that fill_coarse refills by whole days, weeks, months or years and fill_fine by hours,
 * minutes or seconds. Work is charged to a series budget and a feed budget, and the walk ends with
 * a stop reason once it is done or a budget runs out. COUNT and UNTIL are not applied here.
 */
#include "core/calendar/recurrence.hpp"

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <utility>

namespace lumenwick::calendar {

namespace {

using std::chrono::days;
using std::chrono::local_days;
using std::chrono::local_seconds;
using std::chrono::seconds;
using Freq = RuleWalk::Freq;
using Parts = RuleWalk::Parts;

constexpr std::int64_t kDaySeconds = 86'400;
// The Gregorian calendar repeats after 400 years: in days, weeks and months.
constexpr std::int64_t kCycleYears = 400;
// 400 years of 12 months. The 146,097 days are exactly 20,871 weeks, so weekdays repeat along with
// the dates and one cycle shows all a rule can do.
constexpr std::int64_t kCycleMonths = 4'800;
constexpr std::int64_t kCycleWeeks = 20'871;
constexpr std::int64_t kCycleDays = 146'097;

// What day_fits compares a day with. Month, day and year_day count from 1, and weekday counts from
// 0 for Sunday, the numbering make gives the rule's weekdays.
struct DayInfo {
  int year = 0;
  int month = 0;
  int day = 0;
  int weekday = 0;
  int year_day = 0;
  int month_length = 0;
  int year_length = 0;
};

DayInfo info_of(local_days d) {
  const std::chrono::year_month_day date{d};
  DayInfo out;
  out.year = static_cast<int>(date.year());
  out.month = static_cast<int>(static_cast<unsigned>(date.month()));
  out.day = static_cast<int>(static_cast<unsigned>(date.day()));
  out.weekday = static_cast<int>(std::chrono::weekday{d}.c_encoding());
  out.year_day = static_cast<int>((d - local_days{date.year() / 1 / 1}).count()) + 1;
  out.month_length = static_cast<int>(static_cast<unsigned>(std::chrono::year_month_day_last{
      date.year(), std::chrono::month_day_last{date.month()}}.day()));
  out.year_length = date.year().is_leap() ? 366 : 365;
  return out;
}

// A binary search, so the values must be sorted; make sorts each list it is used on.
bool contains(const std::vector<int>& values, int value) {
  return std::ranges::binary_search(values, value);
}

// A positive value counts from the start, a negative one from the end.
bool at_position(int value, int position, int length) {
  // With a length of 31, -1 names position 31 and -31 names position 1. Zero must not get here,
  // and take drops it from signed lists.
  return value > 0 ? value == position : length + value + 1 == position;
}

// Rounds down for negative values as well: -7 by 2 is -4, where plain division gives -3. The walks
// negate twice to round up: -floor_div(-7, 2) is 4.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

local_days week_start_of(local_days d, int week_start) {
  const int weekday = static_cast<int>(std::chrono::weekday{d}.c_encoding());
  // The added 7 keeps the remainder from going negative: for a Sunday (0) in weeks starting on
  // Monday (1) it is 6 days back.
  return d - days((weekday - week_start + 7) % 7);
}

// Week 1 is the first week with at least four days of the year, which is the week holding
// 4 January whichever day weeks start on.
local_days first_week(int year, int week_start) {
  return week_start_of(local_days{std::chrono::year{year} / 1 / 4}, week_start);
}

// The number of the week `d` lies in, counted in the year that week belongs to, and how many
// weeks that year has.
std::pair<int, int> week_number(local_days d, int year, int week_start) {
  // Days around New Year can belong to a neighbouring year's week. With weeks from Monday, 1
  // January 2021 lies in the week of 28 December 2020, before 2021's first week on 4 January, so
  // it counts from 30 December 2019: week 53 of 53.
  const local_days start = week_start_of(d, week_start);
  local_days one = first_week(year, week_start);
  local_days next = first_week(year + 1, week_start);
  if (start < one) {
    next = one;
    one = first_week(year - 1, week_start);
  } else if (start >= next) {
    one = next;
    next = first_week(year + 2, week_start);
  }
  return {static_cast<int>((start - one).count() / 7) + 1,
          static_cast<int>((next - one).count() / 7)};
}

// Which span an ordinal weekday ("the second Monday") counts in.
enum class Scope { None, Month, Year };

// The parts narrow each other: a day must pass each one given, and an empty one lets everything
// through. Within one part a single matching value is enough.
bool day_fits(const Parts& p, local_days d, const DayInfo& i, Scope scope) {
  if (!p.months.empty() && !contains(p.months, i.month)) return false;
  if (!p.week_numbers.empty()) {
    const auto [number, weeks] = week_number(d, i.year, p.week_start);
    if (std::ranges::none_of(p.week_numbers, [&](int v) { return at_position(v, number, weeks); }))
      return false;
  }
  if (!p.year_days.empty() && std::ranges::none_of(p.year_days, [&](int v) {
        return at_position(v, i.year_day, i.year_length);
      }))
    return false;
  if (!p.month_days.empty() && std::ranges::none_of(p.month_days, [&](int v) {
        return at_position(v, i.day, i.month_length);
      }))
    return false;
  if (!p.days.empty()) {
    return std::ranges::any_of(p.days, [&](const RuleWalk::WeekDay& w) {
      if (w.weekday != i.weekday) return false;
      // Without a scope the ordinal is ignored, and any such weekday fits.
      if (w.nth == 0 || scope == Scope::None) return true;
      const int position = scope == Scope::Month ? i.day : i.year_day;
      const int length = scope == Scope::Month ? i.month_length : i.year_length;
      // The ordinal comes from the position alone: a Monday on the 14th is (14 - 1) / 7 + 1, the
      // second. Counted from the end of a 31-day month, the 25th is -(6 / 7 + 1), the last.
      const int counted = w.nth > 0 ? (position - 1) / 7 + 1 : -((length - position) / 7 + 1);
      return counted == w.nth;
    });
  }
  return true;
}

// The first day after `d` worth looking at for a rule that refused `d`: a refused month is
// stepped over whole.
local_days next_day_to_try(const Parts& p, local_days d, const DayInfo& i) {
  if (!p.months.empty() && !contains(p.months, i.month)) {
    // Adding to a year_month carries December over into January of the next year.
    const std::chrono::year_month next =
        std::chrono::year_month{std::chrono::year{i.year},
                                std::chrono::month{static_cast<unsigned>(i.month)}} +
        std::chrono::months(1);
    return local_days{next / 1};
  }
  return d + days(1);
}

// The smallest value in sorted `values` above `after`, if any.
std::optional<int> next_above(const std::vector<int>& values, int after) {
  const auto it = std::ranges::upper_bound(values, after);
  if (it == values.end()) return std::nullopt;
  return *it;
}

// Copies one list of the rule up to its end marker, drops values out of range, and leaves the rest
// sorted and without duplicates. An absent list and a list of bad values both come out empty, yet
// the first means no limit and the second that nothing can match, so `never` tells them apart:
// BYMONTHDAY=15,40 keeps 15, while BYMONTHDAY=40 sets it.
template <std::size_t N>
std::vector<int> take(const short (&values)[N], int low, int high, bool signed_values,
                      bool& never) {
  std::vector<int> out;
  bool given = false;
  for (const short v : values) {
    if (v == ICAL_RECURRENCE_ARRAY_MAX) break;
    given = true;
    const int magnitude = signed_values ? std::abs(v) : v;
    if (magnitude >= low && magnitude <= high && (!signed_values || v != 0)) out.push_back(v);
  }
  std::ranges::sort(out);
  out.erase(std::unique(out.begin(), out.end()), out.end());
  if (given && out.empty()) never = true;  // only values that name nothing
  return out;
}

// These periods are shorter than a day, so they are walked in seconds from m_first and not in
// calendar units.
bool fine(Freq f) { return f == Freq::Secondly || f == Freq::Minutely || f == Freq::Hourly; }

}  // namespace

// Gives none for a frequency it does not know, and for a date-only start with a sub-daily one,
// since a date has no clock to step. Other values that name nothing do not fail here; they yield a
// walk that holds DTSTART alone.
std::optional<RuleWalk> RuleWalk::make(const icalrecurrencetype& rule, local_seconds start,
                                       bool is_date) {
  RuleWalk walk;
  Parts& p = walk.m_parts;
  switch (rule.freq) {
    case ICAL_SECONDLY_RECURRENCE:
      p.freq = Freq::Secondly;
      break;
    case ICAL_MINUTELY_RECURRENCE:
      p.freq = Freq::Minutely;
      break;
    case ICAL_HOURLY_RECURRENCE:
      p.freq = Freq::Hourly;
      break;
    case ICAL_DAILY_RECURRENCE:
      p.freq = Freq::Daily;
      break;
    case ICAL_WEEKLY_RECURRENCE:
      p.freq = Freq::Weekly;
      break;
    case ICAL_MONTHLY_RECURRENCE:
      p.freq = Freq::Monthly;
      break;
    case ICAL_YEARLY_RECURRENCE:
      p.freq = Freq::Yearly;
      break;
    default:
      return std::nullopt;
  }
  if (is_date && fine(p.freq)) return std::nullopt;
  // At least 1, because a step of zero would never move the walk forward and would divide by zero
  // when it skips.
  p.interval = std::max<std::int64_t>(1, rule.interval);
  // The reader numbers Sunday as 1, the walk as 0. A value out of range leaves the default.
  if (rule.week_start >= ICAL_SUNDAY_WEEKDAY && rule.week_start <= ICAL_SATURDAY_WEEKDAY)
    p.week_start = static_cast<int>(rule.week_start) - 1;

  bool never = false;
  bool months_given = false;
  for (const short v : rule.by_month) {
    if (v == ICAL_RECURRENCE_ARRAY_MAX) break;
    months_given = true;
    const int month = static_cast<int>(icalrecurrencetype_month_month(v));
    // A leap month has no counterpart in the Gregorian calendar, so it counts as given but names
    // nothing.
    if (!icalrecurrencetype_month_is_leap(v) && month >= 1 && month <= 12)
      p.months.push_back(month);
  }
  if (months_given && p.months.empty()) never = true;
  std::ranges::sort(p.months);
  p.months.erase(std::unique(p.months.begin(), p.months.end()), p.months.end());
  p.month_days = take(rule.by_month_day, 1, 31, true, never);
  p.year_days = take(rule.by_year_day, 1, 366, true, never);
  p.week_numbers = take(rule.by_week_no, 1, 53, true, never);
  p.hours = take(rule.by_hour, 0, 23, false, never);
  p.minutes = take(rule.by_minute, 0, 59, false, never);
  p.seconds = take(rule.by_second, 0, 59, false, never);
  p.set_positions = take(rule.by_set_pos, 1, 366, true, never);
  bool days_given = false;
  for (const short v : rule.by_day) {
    if (v == ICAL_RECURRENCE_ARRAY_MAX) break;
    days_given = true;
    const int weekday = static_cast<int>(icalrecurrencetype_day_day_of_week(v));
    const int nth = icalrecurrencetype_day_position(v);
    if (weekday >= 1 && weekday <= 7 && std::abs(nth) <= 53) p.days.push_back({weekday - 1, nth});
  }
  if (days_given && p.days.empty()) never = true;

  const local_days first_day = std::chrono::floor<days>(start);
  const DayInfo d0 = info_of(first_day);
  const std::int64_t clock = (start - first_day).count();
  // What the rule leaves out is DTSTART's.
  const bool day_parts =
      !p.month_days.empty() || !p.year_days.empty() || !p.week_numbers.empty() || !p.days.empty();
  // A yearly rule from 29 February becomes day 29 of month 2 and so occurs in leap years only.
  // With BYMONTH given, just the day is taken from DTSTART.
  if (p.freq == Freq::Yearly && !day_parts) {
    p.month_days = {d0.day};
    if (p.months.empty()) p.months = {d0.month};
  } else if (p.freq == Freq::Monthly && !day_parts) {
    // A start on the 31st skips the shorter months; it does not move to their last day.
    p.month_days = {d0.day};
  } else if (p.freq == Freq::Weekly && p.days.empty()) {
    p.days = {{d0.weekday, 0}};
  }

  const auto or_own = [](const std::vector<int>& given, std::int64_t own) {
    return given.empty() ? std::vector<int>{static_cast<int>(own)} : given;
  };
  // A start at 09:30:15 is second 34,215 of its day, which gives hour 9, minute 30 and second 15.
  const std::vector<int> hours = or_own(p.hours, clock / 3600);
  const std::vector<int> minutes = or_own(p.minutes, clock / 60 % 60);
  const std::vector<int> second_list = or_own(p.seconds, clock % 60);
  if (is_date) {
    walk.m_times = {0};
  } else if (p.freq == Freq::Secondly) {
    walk.m_times = {0};
  } else if (p.freq == Freq::Minutely) {
    walk.m_times = second_list;
  } else {
    // Offsets from the start of a period: from midnight for daily and longer rules, from the hour
    // for an hourly one, whose hour is therefore 0 here. Sorted lists nested this way give
    // ascending offsets: hours 9 and 17 with minutes 0 and 30 give 32,400, 34,200, 61,200 and
    // 63,000.
    for (const int h : p.freq == Freq::Hourly ? std::vector<int>{0} : hours)
      for (const int m : minutes)
        for (const int s : second_list) walk.m_times.push_back(h * 3600 + m * 60 + s);
  }

  walk.m_is_date = is_date;
  walk.m_start = start;
  if (fine(p.freq)) {
    const std::int64_t unit = p.freq == Freq::Secondly ? 1 : (p.freq == Freq::Minutely ? 60 : 3600);
    walk.m_step_seconds = p.interval * unit;
    // Rounded down to the whole unit, since m_times adds the finer part: an hourly rule from 09:30
    // steps from 09:00 and adds 30 minutes. Times this puts before DTSTART are dropped in
    // fill_fine.
    walk.m_first = local_seconds{seconds(floor_div(start.time_since_epoch().count(), unit) * unit)};
  }
  // Only the rule is over before it starts: next still hands out DTSTART.
  if (never) walk.m_stop = WalkStop::Done;
  return walk;
}

// Both budgets are debited before either is tested, so the feed pays even for the work that ends
// the series. When both run out at once, the series is named as the reason.
bool RuleWalk::charge(std::int64_t amount, std::int64_t& feed_left) {
  m_series_left -= amount;
  feed_left -= amount;
  if (m_series_left < 0) {
    m_stop = WalkStop::SeriesBudget;
    return false;
  }
  if (feed_left < 0) {
    m_stop = WalkStop::FeedBudget;
    return false;
  }
  return true;
}

// Applies BYSETPOS to one period's times, which must be sorted. Of four times, 1 takes index 0 and
// -1 index 3, while 5 or -5 takes none. In a set of one, 1 and -1 name the same time, hence the
// removal of duplicates.
std::vector<local_seconds> RuleWalk::select(std::vector<local_seconds> set) const {
  if (m_parts.set_positions.empty()) return set;
  std::vector<local_seconds> out;
  const auto size = static_cast<std::int64_t>(set.size());
  for (const int position : m_parts.set_positions) {
    const std::int64_t index = position > 0 ? position - 1 : size + position;
    if (index >= 0 && index < size) out.push_back(set[static_cast<std::size_t>(index)]);
  }
  std::ranges::sort(out);
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// `units` counts years, months, weeks or days from DTSTART's own period.
local_days RuleWalk::period_first_day(std::int64_t units) const {
  const local_days first_day = std::chrono::floor<days>(m_start);
  const std::chrono::year_month_day d0{first_day};
  switch (m_parts.freq) {
    case Freq::Yearly:
      // Yearly and monthly periods start on the 1st, so adding months never meets a day the month
      // lacks, as 31 January plus one month would.
      return local_days{(d0.year() + std::chrono::years(units)) / 1 / 1};
    case Freq::Monthly:
      return local_days{(d0.year() / d0.month() + std::chrono::months(units)) / 1};
    case Freq::Weekly:
      // Counted from the start of DTSTART's week, not from DTSTART, so the week start decides
      // which weeks an interval of 2 or more lands on.
      return week_start_of(first_day, m_parts.week_start) + days(units * 7);
    default:
      return first_day + days(units);
  }
}

// Builds the times of one period in order, including those before DTSTART: set positions count
// within the whole period, so the callers drop early times only afterwards. `cost` grows by the
// days looked at and the times made, and the caller must charge it.
std::vector<local_seconds> RuleWalk::period(std::int64_t units, std::int64_t& cost) const {
  const Parts& p = m_parts;
  const local_days first = period_first_day(units);
  std::vector<local_days> chosen;
  const auto in_month = [&](local_days month_first, Scope scope) {
    const DayInfo i = info_of(month_first);
    // With month days as the only day part, the days are computed directly and the month is not
    // scanned. In a 30-day month -1 gives day 30, and 31 gives none.
    if (p.days.empty() && p.year_days.empty() && p.week_numbers.empty() && !p.month_days.empty()) {
      for (const int v : p.month_days) {
        ++cost;
        const int position = v > 0 ? v : i.month_length + v + 1;
        if (position >= 1 && position <= i.month_length)
          chosen.push_back(month_first + days(position - 1));
      }
      return;
    }
    for (int n = 0; n < i.month_length; ++n) {
      ++cost;
      const local_days d = month_first + days(n);
      if (day_fits(p, d, info_of(d), scope)) chosen.push_back(d);
    }
  };
  switch (p.freq) {
    case Freq::Yearly: {
      // "The second Monday" counts within each month when BYMONTH is given and within the year
      // when it is not. Beside week numbers an ordinal has no span and is ignored.
      const Scope scope = !p.week_numbers.empty() ? Scope::None
                          : !p.months.empty()     ? Scope::Month
                                                  : Scope::Year;
      const std::chrono::year_month_day year_first{first};
      for (unsigned m = 1; m <= 12; ++m) {
        if (!p.months.empty() && !contains(p.months, static_cast<int>(m))) continue;
        in_month(local_days{year_first.year() / std::chrono::month{m} / 1}, scope);
      }
      break;
    }
    case Freq::Monthly: {
      ++cost;
      const DayInfo i = info_of(first);
      if (!p.months.empty() && !contains(p.months, i.month)) break;
      in_month(first, Scope::Month);
      break;
    }
    case Freq::Weekly:
      for (int n = 0; n < 7; ++n) {
        ++cost;
        const local_days d = first + days(n);
        if (day_fits(p, d, info_of(d), Scope::None)) chosen.push_back(d);
      }
      break;
    default:
      ++cost;
      if (day_fits(p, first, info_of(first), Scope::None)) chosen.push_back(first);
      break;
  }
  std::ranges::sort(chosen);
  // In a 30-day month the values 30 and -1 choose the same day, which must count once, above all
  // for set positions.
  chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
  // A period holding more times than the series may still try is never built.
  const auto size = static_cast<std::int64_t>(chosen.size() * m_times.size());
  // The added cost exceeds what the series has left, so the caller's charge fails. That is how
  // this empty result differs from a period that merely has no times, and why callers charge
  // before they trust it.
  if (size > m_series_left) {
    cost += size;
    return {};
  }
  std::vector<local_seconds> set;
  set.reserve(chosen.size() * m_times.size());
  for (const local_days d : chosen)
    for (const int t : m_times) set.push_back(local_seconds{d} + seconds(t));
  cost += static_cast<std::int64_t>(set.size());
  return select(std::move(set));
}

// Whether the rule names any time at all: one whole calendar cycle of its periods, or for a
// sub-daily rule a day its day parts take and a time of day its grid of periods reaches.
bool RuleWalk::names_some_time(std::int64_t& feed_left) {
  const Parts& p = m_parts;
  if (!fine(p.freq) && !(p.freq == Freq::Daily && p.interval == 1)) {
    const std::int64_t cycle = p.freq == Freq::Yearly    ? kCycleYears
                               : p.freq == Freq::Monthly ? kCycleMonths
                               : p.freq == Freq::Weekly  ? kCycleWeeks
                                                         : kCycleDays;
    // Stepping by the interval round the cycle meets cycle / gcd periods before it repeats: an
    // interval of 4 years meets 100 of the 400, and an interval of 3 meets them all.
    const std::int64_t periods = cycle / std::gcd(p.interval, cycle);
    for (std::int64_t j = 0; j < periods; ++j) {
      std::int64_t cost = 0;
      const bool found = !period((j * p.interval) % cycle, cost).empty();
      // Charged before the result is used, since a period cut short by the budget looks empty too.
      if (!charge(cost, feed_left)) return false;
      if (found) return true;
    }
    return false;
  }
  if (p.freq == Freq::Daily) {
    // Every day, so the months a rule refuses are stepped over whole; each day holds the
    // same times.
    const local_days first_day = std::chrono::floor<days>(m_start);
    std::int64_t cost = 0;
    for (local_days d = first_day; d < first_day + days(kCycleDays);) {
      ++cost;
      const DayInfo i = info_of(d);
      if (day_fits(p, d, i, Scope::None)) {
        const bool found = !period((d - first_day).count(), cost).empty();
        // The first fitting day settles it: if set positions leave nothing there, they leave
        // nothing on any other day.
        return charge(cost, feed_left) && found;
      }
      d = next_day_to_try(p, d, i);
    }
    charge(cost, feed_left);
    return false;
  }
  if (!p.set_positions.empty()) {
    // Each period of a sub-daily rule holds m_times.size() times, so a position beyond that never
    // names one.
    const auto size = static_cast<int>(m_times.size());
    if (std::ranges::none_of(p.set_positions, [&](int v) { return std::abs(v) <= size; }))
      return false;
  }
  const local_days first_day = std::chrono::floor<days>(m_first);
  bool some_day = false;
  std::int64_t cost = 0;
  for (local_days d = first_day; d < first_day + days(kCycleDays);) {
    ++cost;
    const DayInfo i = info_of(d);
    if (day_fits(p, d, i, Scope::None)) {
      some_day = true;
      break;
    }
    d = next_day_to_try(p, d, i);
  }
  if (!charge(cost, feed_left) || !some_day) return false;
  // Period starts fall on one residue of the step's common divisor with a day.
  const std::int64_t grid = std::gcd(m_step_seconds, kDaySeconds);
  const std::int64_t base = (m_first - local_seconds{first_day}).count();
  const auto all = [](const std::vector<int>& given, int count) {
    if (!given.empty()) return given;
    std::vector<int> out(static_cast<std::size_t>(count));
    std::iota(out.begin(), out.end(), 0);
    return out;
  };
  const std::vector<int> hours = all(p.hours, 24);
  // Hourly periods start on the whole hour, so their minutes and seconds are 0 here; BYMINUTE and
  // BYSECOND are already in m_times.
  const std::vector<int> minutes =
      p.freq == Freq::Hourly ? std::vector<int>{0} : all(p.minutes, 60);
  const std::vector<int> second_list =
      p.freq == Freq::Secondly ? all(p.seconds, 60) : std::vector<int>{0};
  cost = 0;
  bool reached = false;
  for (const int h : hours) {
    for (const int m : minutes) {
      for (const int s : second_list) {
        ++cost;
        const std::int64_t offset = h * 3600 + m * 60 + s - base;
        // The offset is negative for times of day before base, so the remainder is brought back to
        // zero or above first.
        if (((offset % grid) + grid) % grid == 0) reached = true;
        if (reached) break;
      }
      if (reached) break;
    }
    if (reached) break;
  }
  // The day and the time of day are looked for apart, so true does not promise that they meet;
  // fill_fine still relies on `end` and the budgets to stop.
  return charge(cost, feed_left) && reached;
}

// Builds periods until one leaves something pending or the walk stops. Only a period's start is
// tested against `end`, so the last one may leave times beyond it.
void RuleWalk::fill_coarse(local_seconds end, std::int64_t& feed_left) {
  // Periods this far on lie past any end a walk is given, and past what a date can name.
  const std::int64_t furthest = m_parts.freq == Freq::Yearly    ? 1'000
                                : m_parts.freq == Freq::Monthly ? 12'000
                                : m_parts.freq == Freq::Weekly  ? 53'000
                                                                : 366'000;
  while (true) {
    const std::int64_t units = m_index * m_parts.interval;
    if (units > furthest || local_seconds{period_first_day(units)} > end) {
      m_stop = WalkStop::Done;
      return;
    }
    std::int64_t cost = 0;
    const auto set = period(units, cost);
    // Moved on before the charge can return, so a period is never built twice.
    ++m_index;
    if (!charge(cost, feed_left)) return;
    if (set.empty() && m_parts.freq == Freq::Daily) {
      // A refused month is stepped over whole.
      const local_days d = period_first_day(units);
      const std::int64_t ahead =
          (next_day_to_try(m_parts, d, info_of(d)) - std::chrono::floor<days>(m_start)).count();
      // Rounds up to the first period on or after the day to try. With an interval of 10 and that
      // day 35 days from DTSTART, the index becomes 4, which is day 40. The maximum keeps the
      // index from going back.
      m_index = std::max(m_index, -floor_div(-ahead, m_parts.interval));
      continue;
    }
    for (const local_seconds t : set) {
      if (t >= m_start) m_pending.push_back(t);
    }
    if (!m_pending.empty()) return;
  }
}

// Looks at one period at a time, testing day, hour, minute and second from the largest down, and
// jumps to where the first one that fails could next fit. The period it lands on is tested afresh.
void RuleWalk::fill_fine(local_seconds end, std::int64_t& feed_left) {
  const Parts& p = m_parts;
  while (true) {
    const local_seconds at = m_first + seconds(m_index * m_step_seconds);
    if (at > end) {
      m_stop = WalkStop::Done;
      return;
    }
    const local_days d = std::chrono::floor<days>(at);
    const DayInfo i = info_of(d);
    std::optional<local_seconds> skip_to;  // where the next period worth a look begins
    if (!day_fits(p, d, i, Scope::None)) {
      skip_to = local_seconds{next_day_to_try(p, d, i)};
    } else {
      const auto clock = static_cast<int>((at - local_seconds{d}).count());
      const int h = clock / 3600;
      const int m = clock / 60 % 60;
      const int s = clock % 60;
      const local_seconds day_start{d};
      if (!p.hours.empty() && !contains(p.hours, h)) {
        const auto hour = next_above(p.hours, h);
        // With no later hour today the search moves to midnight, where the new day's date parts
        // are tested before its hours.
        skip_to = hour ? day_start + seconds(*hour * 3600) : day_start + days(1);
      } else if (p.freq != Freq::Hourly && !p.minutes.empty() && !contains(p.minutes, m)) {
        const auto minute = next_above(p.minutes, m);
        // At 10:45 with minutes 0 and 30 none is left in this hour, so the jump goes 3,600 seconds
        // past 10:00, to 11:00.
        skip_to = day_start + seconds(h * 3600) + seconds(minute ? *minute * 60 : 3600);
      } else if (p.freq == Freq::Secondly && !p.seconds.empty() && !contains(p.seconds, s)) {
        const auto second = next_above(p.seconds, s);
        skip_to = day_start + seconds(h * 3600 + m * 60) + seconds(second ? *second : 60);
      }
    }
    // Each look costs one, even when it ends in a jump, so a rule that rarely matches still uses
    // up its budget.
    if (!charge(1, feed_left)) return;
    if (skip_to) {
      const std::int64_t ahead = (*skip_to - m_first).count();
      // Rounded up to stay on the rule's own grid: every 7 minutes from 10:00, a jump to 12:00 is
      // 7,200 / 420, so index 18, which is 12:06.
      m_index = std::max(m_index + 1, -floor_div(-ahead, m_step_seconds));
      continue;
    }
    ++m_index;
    std::vector<local_seconds> set;
    set.reserve(m_times.size());
    for (const int t : m_times) set.push_back(at + seconds(t));
    if (!charge(static_cast<std::int64_t>(set.size()), feed_left)) return;
    for (const local_seconds t : select(std::move(set))) {
      if (t >= m_start) m_pending.push_back(t);
    }
    if (!m_pending.empty()) return;
  }
}

// Gives none once nothing is left up to `end` or a budget is spent; m_stop tells which.
std::optional<local_seconds> RuleWalk::next(local_seconds end, std::int64_t& feed_left) {
  // DTSTART always counts as the first instance, named by the rule or not.
  if (!m_start_given) {
    m_start_given = true;
    if (m_start <= end) return m_start;
  }
  for (;;) {
    const std::optional<local_seconds> t = next_named(end, feed_left);
    // The rule often names DTSTART as well, and that one is dropped because it was already dealt
    // with above.
    if (!t || *t != m_start) return t;
  }
}

std::optional<local_seconds> RuleWalk::next_named(local_seconds end, std::int64_t& feed_left) {
  // Checked once, and only when a time beyond DTSTART is asked for, so taking just the first
  // instance costs no budget.
  if (!m_checked) {
    m_checked = true;
    if (m_stop != WalkStop::None) return std::nullopt;
    if (!names_some_time(feed_left)) {
      // A failed charge has already set its own reason, which must not be overwritten.
      if (m_stop == WalkStop::None) m_stop = WalkStop::Done;
      return std::nullopt;
    }
  }
  while (m_pending_at >= m_pending.size()) {
    // Tested only when the pending times are used up, so those found before a stop are still
    // handed out.
    if (m_stop != WalkStop::None) return std::nullopt;
    m_pending.clear();
    m_pending_at = 0;
    if (fine(m_parts.freq)) {
      fill_fine(end, feed_left);
    } else {
      fill_coarse(end, feed_left);
    }
  }
  return m_pending[m_pending_at++];
}

}  // namespace lumenwick::calendar
