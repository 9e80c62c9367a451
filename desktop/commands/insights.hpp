#pragma once

// Daily metrics and productivity by local hour and weekday, for the insight cards and the data
// export. Dates are local calendar days; "today" is the pool clock's local date. Date arguments
// are "YYYY-MM-DD" exactly; nothing here logs or queues anything.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/database/pool.hpp"
#include "core/models/insights.hpp"
#include "core/models/task.hpp"
#include "core/util/local_time.hpp"
#include "core/util/result.hpp"

namespace lumenwick::shell::ipc {
class Registry;
}

namespace lumenwick::desktop::commands {

// The aggregated days of the inclusive range, ascending. "Invalid start date: {reason}",
// "Invalid end date: {reason}" (the start is read first).
util::Result<std::vector<models::DailyMetrics>> get_daily_metrics(database::Pool& pool,
                                                                  std::string_view start_date,
                                                                  std::string_view end_date);

// Recomputes and stores one day, today when `date` is absent. "Invalid date: {reason}".
util::Result<models::DailyMetrics> aggregate_daily_metrics(database::Pool& pool,
                                                           std::optional<std::string_view> date);

// Aggregates each day since today − `days` (30 when absent) that has data and was not
// aggregated within the last hour; a day that fails is left out of the count.
util::Result<std::int64_t> aggregate_recent_metrics(database::Pool& pool,
                                                    std::optional<std::int32_t> days);

// Recomputes every day from the earliest record through today, one day at a time; 0 and nothing
// written when there is no record.
util::Result<std::int64_t> backfill_daily_metrics(database::Pool& pool);

util::Result<std::vector<models::HourlyProductivity>> get_hourly_productivity(
    database::Pool& pool, std::string_view start_date, std::string_view end_date);

util::Result<std::vector<models::DayOfWeekProductivity>> get_day_of_week_productivity(
    database::Pool& pool, std::string_view start_date, std::string_view end_date);

util::Result<std::int64_t> get_data_day_count(database::Pool& pool);

// The tasks the history calendar shows: planned on a local date from `first` to `last`, a range
// of at most 62 days.
util::Result<std::vector<models::Task>> get_scheduled_tasks(database::Pool& pool, util::Date first,
                                                            util::Date last);

void register_insights_commands(shell::ipc::Registry& registry);

}  // namespace lumenwick::desktop::commands
