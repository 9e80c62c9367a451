#include "core/util/local_time.hpp"

#include <ctime>
#include <limits>

namespace lumenwick::util {

namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// Splits a count of nanoseconds into whole seconds (rounded down) and the non-negative rest,
// without ever forming a nanosecond value outside the representable range.
struct SplitSeconds {
  std::int64_t seconds;
  std::int64_t nanos;
};

SplitSeconds split_seconds(nanoseconds value) {
  std::int64_t secs = value.count() / kNanosPerSecond;
  std::int64_t rest = value.count() % kNanosPerSecond;
  if (rest < 0) {
    rest += kNanosPerSecond;
    --secs;
  }
  return {secs, rest};
}

Date date_of_seconds(std::int64_t since_epoch) {
  std::int64_t day = since_epoch / 86'400;
  if (since_epoch % 86'400 < 0) --day;
  return Date{std::chrono::sys_days{std::chrono::days{day}}};
}

// The date and time of a count of nanoseconds since a day-aligned epoch.
Date date_of(nanoseconds since_epoch) {
  return date_of_seconds(split_seconds(since_epoch).seconds);
}

TimeOfDay time_of(nanoseconds since_epoch) {
  const SplitSeconds split = split_seconds(since_epoch);
  std::int64_t second_of_day = split.seconds % 86'400;
  if (second_of_day < 0) second_of_day += 86'400;
  return TimeOfDay{static_cast<int>(second_of_day / 3600),
                   static_cast<int>(second_of_day / 60 % 60), static_cast<int>(second_of_day % 60),
                   static_cast<std::int32_t>(split.nanos)};
}

// The zone's offset east of UTC at `t` seconds since the epoch; 0 where libc cannot tell.
std::int64_t offset_at(std::int64_t t) {
  const auto whole = static_cast<std::time_t>(t);
  std::tm fields{};
  return localtime_r(&whole, &fields) ? fields.tm_gmtoff : 0;
}

}  // namespace

TimeOfDay TimeOfDay::from_since_midnight(std::chrono::nanoseconds offset) {
  return time_of(offset);
}

Date LocalDateTime::date() const { return date_of(wall.time_since_epoch()); }

TimeOfDay LocalDateTime::time() const { return time_of(wall.time_since_epoch()); }

void init_local_zone() { tzset(); }

LocalDateTime to_local(Instant t) {
  const std::time_t whole = static_cast<std::time_t>(split_seconds(t.time_since_epoch()).seconds);
  std::tm fields{};
  seconds offset{localtime_r(&whole, &fields) ? fields.tm_gmtoff : 0};
  std::int64_t wall = 0;
  // Only the last hours at either end of the range can overflow; they hold no real data.
  if (__builtin_add_overflow(t.time_since_epoch().count(), offset.count() * kNanosPerSecond,
                             &wall)) {
    offset = seconds::zero();
    wall = t.time_since_epoch().count();
  }
  return LocalDateTime{std::chrono::local_time<nanoseconds>{nanoseconds{wall}}, offset};
}

std::optional<Instant> from_local(Date date, TimeOfDay time) {
  constexpr std::int64_t kDay = 86'400;
  // Instant spans about +-292 years around 1970; a day either side keeps the probes inside.
  constexpr std::int64_t kRange = std::numeric_limits<std::int64_t>::max() / kNanosPerSecond - kDay;
  if (!date.ok()) return std::nullopt;
  const std::int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
  const std::int64_t wall = days * kDay + time.hour * 3600 + time.minute * 60 + time.second;
  if (wall < -kRange || wall > kRange) return std::nullopt;

  // Offsets change at most once in two days, so the instant is the wall time less the offset on
  // one side or the other.
  const std::int64_t before = offset_at(wall - kDay);
  const std::int64_t after = offset_at(wall + kDay);
  std::optional<std::int64_t> found;
  for (const std::int64_t offset : {before, after}) {
    const std::int64_t candidate = wall - offset;
    if (candidate + offset_at(candidate) == wall && (!found || candidate < *found)) {
      found = candidate;
    }
  }
  if (found) return Instant{seconds(*found)} + nanoseconds(time.nanosecond);
  // Skipped: the first second whose offset is no longer the earlier one.
  std::int64_t low = wall - kDay;
  std::int64_t high = wall + kDay;
  while (high - low > 1) {
    const std::int64_t middle = low + (high - low) / 2;
    (offset_at(middle) == before ? low : high) = middle;
  }
  return Instant{seconds(high)};
}

Date utc_date(Instant t) { return date_of(t.time_since_epoch()); }

Date local_date(Instant t) { return to_local(t).date(); }

Date logical_date(Instant t) {
  // In whole seconds, so moving back cannot leave the nanosecond range.
  return date_of_seconds(split_seconds(to_local(t).wall.time_since_epoch()).seconds -
                         seconds(kLogicalDayStart).count());
}

}  // namespace lumenwick::util
