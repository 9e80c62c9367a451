/*
 * Creates recurring tasks, lists them, and completes, skips or generates their dated occurrences,
 * then registers all of this as commands. Creation stores a template task, a rule pointing at it
 * and the first occurrences, inside one transaction when the pool can be pinned to the thread.
 * Completing and skipping change an occurrence's status and then read the row again, so the answer
 * shows what is stored. Completing also pays points, but only for the call that changed the row.
 * Dates and timestamps come from the pool's clock throughout.
 */
#include "desktop/commands/recurring.hpp"

#include <algorithm>
#include <utility>

#include "core/database/recurrence.hpp"
#include "core/database/stats.hpp"
#include "core/database/synced_writes.hpp"
#include "core/database/tasks.hpp"
#include "core/models/enums.hpp"
#include "core/models/field_bounds.hpp"
#include "desktop/commands/codec.hpp"
#include "shell/ipc/registry.hpp"

namespace lumenwick::desktop::commands {

namespace {

// Paid once for each completed occurrence, next to the separate count of completed tasks.
constexpr std::int64_t kCompletionPoints = 10;
constexpr std::string_view kOccurrenceNotFound = "Occurrence not found";

// Turns a missing row into the "Occurrence not found" error, so completing and skipping report an
// unknown id in the same words.
util::Result<models::TaskOccurrence> read_occurrence(database::Pool& pool, const util::Uuid& id) {
  LW_TRY_ASSIGN(auto found, database::get_occurrence(pool, id, pool.clock()));
  if (!found) return std::unexpected(util::Error{std::string(kOccurrenceNotFound)});
  return std::move(*found);
}

// The template task, its rule, their queue entries and the rule's first occurrences, each step
// as it was, a failing one keeping what the steps before it stored.
util::Result<models::RecurringTask> create_recurring_task_steps(
    database::Pool& pool, const models::CreateRecurringTaskRequest& request) {
  // The template is an ordinary task in the Inbox; the tag added below is what sets it apart from
  // the others.
  models::Task template_task;
  template_task.id = util::uuid_v4();
  template_task.title = request.title;
  template_task.description = request.description;
  template_task.status = models::TaskStatus::Inbox;
  template_task.category = request.category;
  template_task.estimated_minutes = request.duration_minutes;
  template_task.tags = request.tags.value_or(std::vector<std::string>{});
  // Added only when absent, so a request that already carries the tag does not store it twice:
  // "home" becomes "home", "__recurring", while a list that has the tag stays as it is.
  if (std::ranges::find(template_task.tags, kRecurringTag) == template_task.tags.end()) {
    template_task.tags.emplace_back(kRecurringTag);
  }
  template_task.position = 0;
  template_task.created_at = pool.clock().now();
  // Checked before the first store, so a refused template leaves nothing behind.
  LW_TRY(models::check_fields(template_task));
  LW_TRY(database::create_task(pool, template_task));

  models::RecurrenceRule rule;
  rule.id = util::uuid_v4();
  // The rule finds its task through this id alone. get_recurring_tasks follows it and leaves the
  // rule out when the task is gone, so the task is stored first.
  rule.task_template_id = template_task.id;
  rule.frequency = request.frequency;
  // Kept as given: the generator reads an interval below 1 as 1.
  rule.interval = request.interval.value_or(1);
  rule.weekdays = request.weekdays;
  rule.monthly_type = request.monthly_type;
  rule.start_date = request.start_date;
  rule.end_date = request.end_date;
  rule.end_after_count = request.end_after_count;
  rule.time_of_day = request.time_of_day;
  // The column keeps whole seconds; the answer and the payload say the same.
  if (rule.time_of_day) rule.time_of_day->nanosecond = 0;
  rule.duration_minutes = request.duration_minutes;
  rule.created_at = pool.clock().now();
  rule.is_active = true;
  // A failure to queue loses only the other devices' copy of the rule.
  LW_TRY(database::synced::create_recurrence_rule(pool, rule));

  // Comes after the rule is stored, because the generator is given only the rule's id. The number
  // inserted is not reported; a failure here returns an error although the task and rule are
  // already written.
  LW_TRY(database::generate_occurrences(pool, rule.id, kDefaultDaysAhead, pool.clock()));
  return models::RecurringTask{std::move(rule), std::move(template_task)};
}

}  // namespace

util::Result<models::RecurringTask> create_recurring_task(
    database::Pool& pool, const models::CreateRecurringTaskRequest& request) {
  // Every step on one connection in one transaction: one commit, with its journal and syncs,
  // instead of five. While another thread holds the pool's pin (a pull), each step commits on
  // its own as before.
  auto pin = pool.pin_to_this_thread();
  // Without a pin the steps run directly on the pool, with no transaction around them.
  if (!pin) return create_recurring_task_steps(pool, request);
  // Declared outside the transaction because the callback can return only success or failure; the
  // steps' own result, value or error, leaves through this variable.
  util::Result<models::RecurringTask> created = std::unexpected(util::Error{""});
  // The steps are given the pool, not this connection. The pin is what brings their calls onto the
  // connection that holds the transaction, so it has to last until the commit is done.
  auto committed = database::with_transaction(
      (*pin)->connection(), [&](database::Connection&) -> util::Result<void> {
        // A failing step keeps what the steps before it stored, as when each committed alone.
        created = create_recurring_task_steps(pool, request);
        return {};
      });
  // A failed commit overrides a success, since the records in the answer were not kept. When a
  // step failed, its own error is returned, whatever the commit did.
  if (!committed && created) return std::unexpected(committed.error());
  return created;
}

// Reads the rules once and then one template for each rule. A failed template read ends the call
// with its error, whereas a template that no longer exists only drops its rule, so the answer can
// be shorter than the rule list.
util::Result<std::vector<models::RecurringTask>> get_recurring_tasks(database::Pool& pool,
                                                                     bool active_only) {
  LW_TRY_ASSIGN(auto rules,
                database::get_recurrence_rules(
                    pool, active_only ? database::RuleSet::ActiveOnly : database::RuleSet::All,
                    pool.clock()));
  std::vector<models::RecurringTask> out;
  out.reserve(rules.size());
  for (models::RecurrenceRule& rule : rules) {
    LW_TRY_ASSIGN(auto template_task, database::get_task(pool, rule.task_template_id));
    if (!template_task) continue;
    out.push_back(models::RecurringTask{std::move(rule), std::move(*template_task)});
  }
  return out;
}

util::Result<std::vector<models::TaskOccurrence>> get_recurring_occurrences(database::Pool& pool,
                                                                            util::Date start,
                                                                            util::Date end) {
  return database::get_occurrences_for_date_range(pool, start, end, pool.clock());
}

// Two calls may both read the occurrence as not yet completed. The update then decides: the one
// that changes the row adds 10 points and one completed task, the other gets false and adds
// nothing, and both return the row as it now stands.
util::Result<models::TaskOccurrence> complete_occurrence(database::Pool& pool, const util::Uuid& id,
                                                         Award award) {
  LW_TRY_ASSIGN(auto occurrence, read_occurrence(pool, id));
  // Leaves before the update, so completing again neither moves the completion time nor pays.
  if (occurrence.status == models::OccurrenceStatus::Completed) return occurrence;

  LW_TRY_ASSIGN(auto changed,
                database::update_occurrence_status(pool, id, models::OccurrenceStatus::Completed,
                                                   pool.clock().now(), std::nullopt));
  // Only the call that changed the row pays, so two completions at once pay once.
  if (changed && award == Award::Pay) {
    LW_TRY(database::add_points(pool, kCompletionPoints));
    LW_TRY(database::increment_tasks_completed(pool));
  }
  // Read again instead of editing the copy from above, which dates from before the update and may
  // miss what another call wrote.
  return read_occurrence(pool, id);
}

// The update's result is not needed: the read at the end returns the row whether or not this call
// changed it.
util::Result<models::TaskOccurrence> skip_occurrence(database::Pool& pool, const util::Uuid& id,
                                                     const std::optional<std::string>& reason) {
  // Stays empty when no reason was given, which is kept distinct from an empty text. The view
  // points into the caller's string, which must last through the update.
  std::optional<std::string_view> reason_text;
  if (reason) reason_text = *reason;
  LW_TRY(database::update_occurrence_status(pool, id, models::OccurrenceStatus::Skipped,
                                            std::nullopt, reason_text));
  return read_occurrence(pool, id);
}

util::Result<void> delete_recurring_task(database::Pool& pool, const util::Uuid& id) {
  return database::synced::delete_recurrence_rule(pool, id);
}

// Only the upper end is limited: 5000 days becomes 3650, 30 stays 30, and zero or a negative
// number goes to the generator as given.
util::Result<std::int64_t> generate_occurrences_for_rule(database::Pool& pool,
                                                         const util::Uuid& rule_id,
                                                         std::int64_t days_ahead) {
  return database::generate_occurrences(pool, rule_id, std::min(days_ahead, kMaxDaysAhead),
                                        pool.clock());
}

// Optional arguments get their defaults in these handlers, so the functions above receive definite
// values. The commands:: prefix keeps each handler on this namespace's function, whatever names
// the using directives or the Pool argument bring in.
void register_recurring_commands(shell::ipc::Registry& registry) {
  using namespace shell::ipc;
  using database::Pool;
  registry.add(
      command("create_recurring_task", Kind::Async,
              params(Inject<Pool>("db"), Arg<models::CreateRecurringTaskRequest>("request")),
              [](Pool& pool, models::CreateRecurringTaskRequest request) {
                return commands::create_recurring_task(pool, request);
              }));
  registry.add(command("get_recurring_tasks", Kind::Async,
                       params(Inject<Pool>("db"), OptArg<bool>("activeOnly")),
                       [](Pool& pool, std::optional<bool> active_only) {
                         // Leaving activeOnly out hides deactivated rules; a caller has to send
                         // false to see them.
                         return commands::get_recurring_tasks(pool, active_only.value_or(true));
                       }));
  registry.add(command("get_recurring_occurrences", Kind::Async,
                       params(Inject<Pool>("db"), Arg<util::Date>("start"), Arg<util::Date>("end")),
                       [](Pool& pool, util::Date start, util::Date end) {
                         return commands::get_recurring_occurrences(pool, start, end);
                       }));
  registry.add(command("complete_occurrence", Kind::Async,
                       params(Inject<Pool>("db"), Arg<util::Uuid>("id"), OptArg<bool>("award")),
                       [](Pool& pool, util::Uuid id, std::optional<bool> award) {
                         // Leaving award out pays; only an explicit false declines the points and
                         // the task count.
                         return commands::complete_occurrence(
                             pool, id, award.value_or(true) ? Award::Pay : Award::Decline);
                       }));
  registry.add(
      command("skip_occurrence", Kind::Async,
              params(Inject<Pool>("db"), Arg<util::Uuid>("id"), OptArg<std::string>("reason")),
              [](Pool& pool, util::Uuid id, std::optional<std::string> reason) {
                return commands::skip_occurrence(pool, id, reason);
              }));
  registry.add(command(
      "delete_recurring_task", Kind::Async, params(Inject<Pool>("db"), Arg<util::Uuid>("id")),
      [](Pool& pool, util::Uuid id) { return commands::delete_recurring_task(pool, id); }));
  registry.add(command(
      "generate_occurrences_for_rule", Kind::Async,
      params(Inject<Pool>("db"), Arg<util::Uuid>("ruleId"), OptArg<std::int64_t>("daysAhead")),
      [](Pool& pool, util::Uuid rule_id, std::optional<std::int64_t> days_ahead) {
        // An absent daysAhead becomes 90, the same reach a new rule gets at creation.
        return commands::generate_occurrences_for_rule(pool, rule_id,
                                                       days_ahead.value_or(kDefaultDaysAhead));
      }));
}

}  // namespace lumenwick::desktop::commands
