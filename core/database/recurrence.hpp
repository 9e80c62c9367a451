#pragma once

// Recurring tasks in the database: reading rules and occurrences, generating the dated
// occurrences ahead of time, marking overdue ones missed, changing one occurrence's status and
// listing the occurrences due now. The pure rule test and the occurrence ids are in
// recurrence_rules.hpp.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/database/pool.hpp"
#include "core/models/recurrence.hpp"
#include "core/util/clock.hpp"
#include "core/util/result.hpp"
#include "core/util/uuid.hpp"

namespace lumenwick::database {

inline constexpr std::string_view kRuleNotFound = "Recurrence rule not found";

// How long an occurrence stays due after its time.
inline constexpr std::chrono::seconds kOccurrenceDueWindow{300};

// An occurrence due now with the title to show (its exception title, else the template task's)
// and the instant it fell due.
struct DueOccurrence {
  models::TaskOccurrence occurrence;
  std::string title;
  util::Instant due;
};

// The clock is the fallback of stored values that do not parse.
util::Result<std::optional<models::RecurrenceRule>> get_recurrence_rule(Pool& pool,
                                                                        const util::Uuid& id,
                                                                        const util::Clock& clock);
// Which rules a listing takes.
enum class RuleSet { All, ActiveOnly };

// Table order.
util::Result<std::vector<models::RecurrenceRule>> get_recurrence_rules(Pool& pool, RuleSet which,
                                                                       const util::Clock& clock);
util::Result<std::optional<models::TaskOccurrence>> get_occurrence(Pool& pool, const util::Uuid& id,
                                                                   const util::Clock& clock);

// Inserts the rule with all 13 columns: the weekday set and monthly form as their column texts,
// the time of day to the second. Nothing is queued; the caller sends the rule's payload.
util::Result<void> create_recurrence_rule(Pool& pool, const models::RecurrenceRule& rule);

// Deactivates the rule, then deletes its pending occurrences; the rule row and the occurrences
// in any other status stay. Two statements, no transaction: a failing delete leaves the rule
// deactivated. An unknown id changes nothing and succeeds.
util::Result<void> delete_recurrence_rule(Pool& pool, const util::Uuid& id);

// Every occurrence, of any status and rule, dated from `start` through `end`, by date and then
// time of day. A start after the end gives none.
util::Result<std::vector<models::TaskOccurrence>> get_occurrences_for_date_range(
    Pool& pool, util::Date start, util::Date end, const util::Clock& clock);

// Inserts the missing occurrences of the rule from today (local) or its start date, whichever
// is later, through today + `days_ahead` or its end date, whichever is earlier; the window ends
// at 9999-12-31 at the latest, and a negative `days_ahead` leaves it empty. Every row the rule
// already has in the window counts against its `endAfterCount`, as do those before the window.
// Returns the number inserted; an inactive rule gives 0, a missing one kRuleNotFound. There
// is no transaction: rows inserted before a failure stay. Nothing is queued, since every device
// derives the same rows.
util::Result<std::int64_t> generate_occurrences(Pool& pool, const util::Uuid& rule_id,
                                                std::int64_t days_ahead, const util::Clock& clock);

// Marks missed every pending timed occurrence whose start (occurrence_due_at) plus its rule's
// duration (30 minutes without one) lies before now, judged as instants so that a clock change
// neither shortens nor lengthens the wait. A negative duration never marks. Returns the number
// changed; nothing is queued.
util::Result<std::int64_t> mark_missed_occurrences(Pool& pool, const util::Clock& clock);

// Sets the status, completion instant and skip reason together, unless the occurrence already
// has that status. Returns whether the row changed; only a change is queued for sync.
util::Result<bool> update_occurrence_status(Pool& pool, const util::Uuid& id,
                                            models::OccurrenceStatus status,
                                            std::optional<util::Instant> completed_at,
                                            std::optional<std::string_view> skipped_reason);

// Pending timed occurrences whose start (occurrence_due_at) lies in the last 300 seconds, now
// included, by local date and time, also across midnight and clock changes. Occurrences whose
// rule or template task is gone are left out.
util::Result<std::vector<DueOccurrence>> get_pending_occurrences_due_now(Pool& pool,
                                                                         const util::Clock& clock);

}  // namespace lumenwick::database
