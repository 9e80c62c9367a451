/*
 * Turns requests for productivity figures into calendar days and passes them to the database
 * functions, which do the reading and computing. A call travels from the registry to a small
 * handler, from there to the function of the same name, and on to the database layer. Text dates
 * are parsed before any query, so a malformed one ends the call with an error that says which
 * argument was wrong. The two batch functions first build a list of days and then hand it over in
 * a single call, whose count is their result. No state is kept here between calls.
 */
#include "desktop/commands/insights.hpp"

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "core/database/metrics.hpp"
#include "core/database/tasks.hpp"
#include "core/models/task.hpp"
#include "core/util/local_time.hpp"
#include "core/util/time_text.hpp"
#include "desktop/commands/codec.hpp"
#include "shell/ipc/registry.hpp"

namespace lumenwick::desktop::commands {

namespace {

constexpr std::int32_t kDefaultRecentDays = 30;

// The parser's own message is kept and `what` is put in front of it, so the caller can tell which
// argument failed: "Invalid end date" and the reason, joined by a colon and a space.
util::Result<util::Date> read_date(std::string_view text, std::string_view what) {
  auto date = util::parse_date(text);
  if (!date) return std::unexpected(util::Error{std::string(what) + ": " + date.error().message});
  return *date;
}

struct DateRange {
  util::Date start;
  util::Date end;
};

// The start is parsed first, and its failure returns before the end is looked at. With both texts
// malformed, only the start is reported. The order of the two dates is not compared at this point.
util::Result<DateRange> read_range(std::string_view start_date, std::string_view end_date) {
  LW_TRY_ASSIGN(auto start, read_date(start_date, "Invalid start date"));
  LW_TRY_ASSIGN(auto end, read_date(end_date, "Invalid end date"));
  return DateRange{start, end};
}

// Taking the time from the pool's clock keeps this date in step with the clock that the
// aggregation calls below receive.
util::Date today(const database::Pool& pool) { return util::local_date(pool.clock().now()); }

}  // namespace

util::Result<std::vector<models::DailyMetrics>> get_daily_metrics(database::Pool& pool,
                                                                  std::string_view start_date,
                                                                  std::string_view end_date) {
  LW_TRY_ASSIGN(auto range, read_range(start_date, end_date));
  return database::get_daily_metrics(pool, range.start, range.end, pool.clock());
}

util::Result<models::DailyMetrics> aggregate_daily_metrics(database::Pool& pool,
                                                           std::optional<std::string_view> date) {
  util::Date day{};
  if (date) {
    // The parsed value exists only inside this block, so it is copied to `day`. A date that is
    // given but malformed ends the call and does not fall back to today.
    LW_TRY_ASSIGN(auto parsed, read_date(*date, "Invalid date"));
    day = parsed;
  } else {
    day = today(pool);
  }
  return database::aggregate_daily_metrics(pool, day, pool.clock());
}

util::Result<std::int64_t> aggregate_recent_metrics(database::Pool& pool,
                                                    std::optional<std::int32_t> days) {
  // The dates come back as text and are parsed again below. An absent `days` becomes 30 here; a
  // given number is passed on as it is, with no range check.
  LW_TRY_ASSIGN(auto candidates, database::recent_metric_dates(
                                     pool, days.value_or(kDefaultRecentDays), pool.clock()));
  std::vector<util::Date> dates;
  dates.reserve(candidates.size());
  for (const std::string& candidate : candidates) {
    // One day that fails does not stop the others.
    if (auto day = util::parse_date(candidate)) dates.push_back(*day);
  }
  return database::aggregate_metric_days(pool, dates, pool.clock());
}

util::Result<std::int64_t> backfill_daily_metrics(database::Pool& pool) {
  LW_TRY_ASSIGN(auto earliest, database::earliest_data_date(pool));
  // Without this return the dereference below would read an empty optional.
  if (!earliest) return 0;
  const util::Date last = today(pool);
  // If the stored text cannot be parsed, the first day becomes today and the run covers that
  // single day.
  const util::Date first = util::parse_date(*earliest).value_or(last);
  std::vector<util::Date> dates;
  // Stepping in `sys_days` lets the calendar handle month ends and leap years: from 2024-02-28 to
  // 2024-03-01 the list holds 28 February, 29 February and 1 March. Both ends are included. If the
  // earliest date lies after today, the loop adds nothing and an empty list is passed on.
  for (std::chrono::sys_days day{first}; day <= std::chrono::sys_days{last};
       day += std::chrono::days(1))
    dates.emplace_back(day);
  return database::aggregate_metric_days(pool, dates, pool.clock());
}

util::Result<std::vector<models::HourlyProductivity>> get_hourly_productivity(
    database::Pool& pool, std::string_view start_date, std::string_view end_date) {
  LW_TRY_ASSIGN(auto range, read_range(start_date, end_date));
  return database::get_hourly_productivity(pool, range.start, range.end);
}

util::Result<std::vector<models::DayOfWeekProductivity>> get_day_of_week_productivity(
    database::Pool& pool, std::string_view start_date, std::string_view end_date) {
  LW_TRY_ASSIGN(auto range, read_range(start_date, end_date));
  return database::get_day_of_week_productivity(pool, range.start, range.end);
}

util::Result<std::int64_t> get_data_day_count(database::Pool& pool) {
  return database::count_data_days(pool);
}

// Longest range the calendar reads at once: a month's grid is 42 days.
constexpr std::int64_t kMaxScheduledDays = 62;

util::Result<std::vector<models::Task>> get_scheduled_tasks(database::Pool& pool, util::Date first,
                                                            util::Date last) {
  // This is the distance between the dates, one less than the number of days covered, hence `>=`
  // in the test below. From 2023-01-01 to 2023-03-03 the distance is 61, so 62 days are covered
  // and the range passes; one day more gives 62 and is refused. Equal dates give 0 and pass, while
  // a reversed range is negative and is refused.
  const auto days = (std::chrono::sys_days{last} - std::chrono::sys_days{first}).count();
  if (days < 0 || days >= kMaxScheduledDays)
    return std::unexpected(util::Error{"Invalid date range: " + util::format_date(first) + " to " +
                                       util::format_date(last)});
  return database::get_tasks_scheduled_between(pool, first, last);
}

void register_insights_commands(shell::ipc::Registry& registry) {
  using namespace shell::ipc;
  registry.add(command("get_daily_metrics", Kind::Async,
                       params(Inject<database::Pool>("pool"), Arg<std::string>("startDate"),
                              Arg<std::string>("endDate")),
                       [](database::Pool& pool, std::string start, std::string end) {
                         return commands::get_daily_metrics(pool, start, end);
                       }));
  registry.add(command("aggregate_daily_metrics", Kind::Async,
                       params(Inject<database::Pool>("pool"), OptArg<std::string>("date")),
                       [](database::Pool& pool, std::optional<std::string> date) {
                         // The view points into the handler's own `date` string, which lives until
                         // the call returns. An absent argument stays absent, and the function
                         // then chooses today.
                         return commands::aggregate_daily_metrics(
                             pool, date ? std::optional<std::string_view>(*date) : std::nullopt);
                       }));
  registry.add(command("aggregate_recent_metrics", Kind::Async,
                       params(Inject<database::Pool>("pool"), OptArg<std::int32_t>("days")),
                       [](database::Pool& pool, std::optional<std::int32_t> days) {
                         return commands::aggregate_recent_metrics(pool, days);
                       }));
  registry.add(
      command("backfill_daily_metrics", Kind::Async, params(Inject<database::Pool>("pool")),
              [](database::Pool& pool) { return commands::backfill_daily_metrics(pool); }));
  registry.add(command("get_hourly_productivity", Kind::Async,
                       params(Inject<database::Pool>("pool"), Arg<std::string>("startDate"),
                              Arg<std::string>("endDate")),
                       [](database::Pool& pool, std::string start, std::string end) {
                         return commands::get_hourly_productivity(pool, start, end);
                       }));
  registry.add(command("get_day_of_week_productivity", Kind::Async,
                       params(Inject<database::Pool>("pool"), Arg<std::string>("startDate"),
                              Arg<std::string>("endDate")),
                       [](database::Pool& pool, std::string start, std::string end) {
                         return commands::get_day_of_week_productivity(pool, start, end);
                       }));
  // The dates arrive here already decoded as `util::Date`, so `read_date` and its error prefixes
  // play no part in this command.
  registry.add(command("get_scheduled_tasks", Kind::Async,
                       params(Inject<database::Pool>("pool"), Arg<util::Date>("startDate"),
                              Arg<util::Date>("endDate")),
                       [](database::Pool& pool, util::Date first, util::Date last) {
                         return commands::get_scheduled_tasks(pool, first, last);
                       }));
  registry.add(command("get_data_day_count", Kind::Async, params(Inject<database::Pool>("pool")),
                       [](database::Pool& pool) { return commands::get_data_day_count(pool); }));
}

}  // namespace lumenwick::desktop::commands
