/*
 * Turns clock readings and minute counts into second spans and moved instants for the rules to
 * compare. Where an input may be extreme, the result is clamped to an end of its range before the
 * arithmetic runs, because signed overflow is undefined and a wrapped result would reverse a
 * comparison.
 */
#include "desktop/services/reminders/arithmetic.hpp"

#include <chrono>
#include <limits>

#include "core/database/sessions.hpp"
#include "core/util/saturating.hpp"

namespace lumenwick::desktop::services::reminders {

std::int64_t seconds_between(util::Instant from, util::Instant to) {
  return database::whole_seconds_between(from, to);
}

std::int64_t minutes_to_seconds(std::int64_t minutes) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max() / 60;
  if (minutes > kMax) return std::numeric_limits<std::int64_t>::max();
  if (minutes < -kMax) return std::numeric_limits<std::int64_t>::min();
  return minutes * 60;
}

util::Instant shift_by(util::Instant t, std::int64_t seconds) {
  // One second below what the range holds, because `at` drops the fraction of `t`, which could
  // otherwise carry the sum past the end.
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 1'000'000'000 - 1;
  const std::int64_t at = t.time_since_epoch().count() / 1'000'000'000;
  if (seconds > kLimit - at) return util::Instant::max();
  if (seconds < -kLimit - at) return util::Instant::min();
  return t + std::chrono::seconds(seconds);
}

std::int64_t elapsed_seconds(const models::FocusSession& session, util::Instant now) {
  // A start 3000 seconds ago with 600 paused and an offset of 300 gives 2700. A start later than
  // `now` can make the result negative.
  return util::saturating_add(util::saturating_sub(seconds_between(session.started_at, now),
                                                   session.paused_duration_seconds),
                              session.elapsed_offset_seconds);
}

std::int64_t target_seconds(const models::FocusSession& session) {
  return std::int64_t{session.target_duration_minutes} * 60;
}

std::string plural(std::int64_t count) { return count == 1 ? "" : "s"; }

std::string set_text(const std::set<std::uint8_t>& set) {
  std::string out = "{";
  for (auto it = set.begin(); it != set.end(); ++it) {
    if (it != set.begin()) out += ", ";
    out += std::to_string(*it);
  }
  return out + "}";
}

}  // namespace lumenwick::desktop::services::reminders
