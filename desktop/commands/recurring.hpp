#pragma once

// Recurring tasks: a rule, its template task and the dated occurrences generated ahead of time.
// New and deactivated rules and every status change of an occurrence are queued for the other
// devices; generated occurrences are not, since every device derives the same ones. These
// commands log nothing. "Now" and today are the pool's clock.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/database/pool.hpp"
#include "core/models/recurrence.hpp"
#include "core/models/requests.hpp"
#include "core/util/local_time.hpp"
#include "core/util/result.hpp"
#include "core/util/uuid.hpp"

namespace lumenwick::shell::ipc {
class Registry;
}

namespace lumenwick::desktop::commands {

// How far ahead a new rule's occurrences are generated, and the default of a generation asked
// for by rule.
inline constexpr std::int64_t kDefaultDaysAhead = 90;
// The longest look-ahead a caller may ask for; anything beyond generates this far.
inline constexpr std::int64_t kMaxDaysAhead = 3650;
// The tag that marks a template task.
inline constexpr std::string_view kRecurringTag = "__recurring";

// Stores the template task, then the rule, queues the rule, then generates its first
// occurrences; separate writes, so a later failure keeps the earlier ones. The interval is
// stored as given (1 when absent).
util::Result<models::RecurringTask> create_recurring_task(
    database::Pool& pool, const models::CreateRecurringTaskRequest& request);

// The rules (only the active ones unless told otherwise) with their template tasks, in table
// order; a rule whose template is gone is left out.
util::Result<std::vector<models::RecurringTask>> get_recurring_tasks(database::Pool& pool,
                                                                     bool active_only);

// Occurrences of every status and rule from `start` through `end`, by date and time.
util::Result<std::vector<models::TaskOccurrence>> get_recurring_occurrences(database::Pool& pool,
                                                                            util::Date start,
                                                                            util::Date end);

// Whether completing an occurrence pays the completion points.
enum class Award { Pay, Decline };

// Completes the occurrence and pays for it when its row changed, unless declined. One already
// completed is returned as it is. "Occurrence not found".
util::Result<models::TaskOccurrence> complete_occurrence(database::Pool& pool, const util::Uuid& id,
                                                         Award award);

// Marks the occurrence skipped (the first reason stays) and returns it. "Occurrence not found".
util::Result<models::TaskOccurrence> skip_occurrence(database::Pool& pool, const util::Uuid& id,
                                                     const std::optional<std::string>& reason);

// Deactivates the rule for good and deletes its pending occurrences; the template task and the
// other occurrences stay. The deactivated rule is queued; an unknown id queues nothing.
util::Result<void> delete_recurring_task(database::Pool& pool, const util::Uuid& id);

// Generates the rule's missing occurrences up to `days_ahead` days ahead (at most
// kMaxDaysAhead) and returns how many were inserted.
util::Result<std::int64_t> generate_occurrences_for_rule(database::Pool& pool,
                                                         const util::Uuid& rule_id,
                                                         std::int64_t days_ahead);

// create_recurring_task, get_recurring_tasks, get_recurring_occurrences, complete_occurrence,
// skip_occurrence, delete_recurring_task and generate_occurrences_for_rule on the shared pool.
void register_recurring_commands(shell::ipc::Registry& registry);

}  // namespace lumenwick::desktop::commands
