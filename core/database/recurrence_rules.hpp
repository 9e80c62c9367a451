#pragma once

// The pure side of recurring tasks: whether a rule falls on a date, the name-based id of the
// occurrence of a rule on a date, and the instant an occurrence falls due.

#include <optional>
#include <string_view>

#include "core/models/recurrence.hpp"
#include "core/util/clock.hpp"
#include "core/util/local_time.hpp"
#include "core/util/uuid.hpp"

namespace lumenwick::database {

// Whether `rule` has an occurrence on `date`. Daily and weekly rules count whole days, and
// 7-day periods, from the start date; an interval of 0 counts as 1 and a negative one as its
// absolute value, so rules stored or pulled with such a value never divide by zero. Monthly
// rules ignore the interval; custom rules never fall. An invalid date never matches.
bool should_occur_on_date(const models::RecurrenceRule& rule, util::Date date);

// The number of days in the month of `date` (28 to 31); 31 when the month cannot be formed.
int days_in_month(util::Date date);

// UUIDv5 of "<rule id>:<YYYY-MM-DD>" in the occurrence namespace. Every device derives the same
// id, since the rule id is always written in its lowercase text form.
util::Uuid occurrence_id(const util::Uuid& rule_id, util::Date date);

// When an occurrence stored with the local date text "YYYY-MM-DD" and time text "HH:MM" or
// "HH:MM:SS" falls due, by util::from_local: a time the clock skips is due at the jump, one it
// shows twice at its first showing. None when either text does not read.
std::optional<util::Instant> occurrence_due_at(std::string_view date, std::string_view time);

}  // namespace lumenwick::database
