#pragma once

// The pure side of recurring tasks: whether a rule falls on a date, and the name-based id of
// the occurrence of a rule on a date.

#include "core/models/recurrence.hpp"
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

}  // namespace lumenwick::database
