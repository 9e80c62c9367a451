#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>

#include "core/util/clock.hpp"

namespace lumenwick::util {

// A calendar date without zone. year_month_day compares, converts to sys_days/local_days for
// day arithmetic, and tells validity with ok().
using Date = std::chrono::year_month_day;

// A clock time without date or zone, valid when hour < 24, minute < 60, second < 60 and
// nanosecond < 1e9. Members compare in field order, which is time order.
struct TimeOfDay {
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::int32_t nanosecond = 0;

  std::chrono::nanoseconds since_midnight() const {
    return std::chrono::hours(hour) + std::chrono::minutes(minute) + std::chrono::seconds(second) +
           std::chrono::nanoseconds(nanosecond);
  }
  // `offset` must lie in [0, 24 h).
  static TimeOfDay from_since_midnight(std::chrono::nanoseconds offset);

  auto operator<=>(const TimeOfDay&) const = default;
};

// Local days start at the zone's midnight; logical days start this much later.
inline constexpr std::chrono::hours kLogicalDayStart{4};

// An instant as the local zone shows it.
struct LocalDateTime {
  std::chrono::local_time<std::chrono::nanoseconds> wall;  // the wall-clock reading
  std::chrono::seconds utc_offset{0};                      // east of UTC, as in tm_gmtoff

  Date date() const;
  TimeOfDay time() const;
};

// The local zone is libc's (TZ, else /etc/localtime), the one SQLite's 'localtime' uses.
// libc reads TZ once: call this at start-up, before threads, and again after changing TZ.
void init_local_zone();

// The local wall clock at `t`. Offsets are whole seconds, so the fraction carries over as is.
// An instant libc cannot convert, or whose wall clock would leave the range, is shown as UTC.
LocalDateTime to_local(Instant t);

// The instant the local zone shows as `date` `time`. A wall time shown twice (the clock was set
// back) gives the earlier instant; one the clock skipped (it jumped forward) gives the instant of
// the jump. None for an invalid date or one outside the Instant range.
std::optional<Instant> from_local(Date date, TimeOfDay time);

Date utc_date(Instant t);
Date local_date(Instant t);

// The date of the local wall clock moved back 4 h: a logical day runs from 04:00 to 04:00.
// The hours come off the wall clock, not the instant, so a DST change on the day itself does
// not move the boundary.
Date logical_date(Instant t);

}  // namespace lumenwick::util
