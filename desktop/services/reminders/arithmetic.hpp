#pragma once

// The time spans the rules compute, and the few texts they share. Synced settings and records may
// hold any value, so every step saturates instead of overflowing.

#include <cstdint>
#include <set>
#include <string>

#include "core/models/focus_session.hpp"
#include "core/util/clock.hpp"

namespace lumenwick::desktop::services::reminders {

// Whole seconds from `from` to `to`, truncated towards zero.
std::int64_t seconds_between(util::Instant from, util::Instant to);

// Minutes from settings or records as seconds.
std::int64_t minutes_to_seconds(std::int64_t minutes);

// `t` moved by whole seconds, held at the ends of the Instant range.
util::Instant shift_by(util::Instant t, std::int64_t seconds);

// The elapsed time E of a session in whole seconds: since the start, less the pauses, plus
// the credited offset.
std::int64_t elapsed_seconds(const models::FocusSession& session, util::Instant now);

std::int64_t target_seconds(const models::FocusSession& session);

// "" for one, "s" for any other count.
std::string plural(std::int64_t count);

// As a milestone set is shown in the log: "{50, 80}".
std::string set_text(const std::set<std::uint8_t>& set);

}  // namespace lumenwick::desktop::services::reminders
