#pragma once

// Insights aggregates. Every day and hour is local time, as SQLite's 'localtime' reads the
// stored UTC texts (the process's TZ).

#include <vector>

#include "core/database/pool.hpp"
#include "core/models/insights.hpp"
#include "core/util/clock.hpp"
#include "core/util/local_time.hpp"
#include "core/util/result.hpp"

namespace lumenwick::database {

// Recomputes the metrics of one local date, stores them in daily_metrics (replacing an older
// row of that date) and returns the row written. A focus session counts at most
// min(3 × its target, 480) minutes; one still running counts up to now, and only when `date`
// is today. `clock` gives now, today and updated_at. Nothing is written when a query fails.
[[nodiscard]] util::Result<models::DailyMetrics> aggregate_daily_metrics(Pool& pool,
                                                                         util::Date date,
                                                                         const util::Clock& clock);

// Hours 0 to 23 in order, always 24 rows, over the inclusive range of local dates. Only ended
// focus sessions count, each at most 480 minutes and at least 0.
[[nodiscard]] util::Result<std::vector<models::HourlyProductivity>> get_hourly_productivity(
    Pool& pool, util::Date start, util::Date end);

// Days 0 (Sunday) to 6 in order, always 7 rows, otherwise as get_hourly_productivity.
[[nodiscard]] util::Result<std::vector<models::DayOfWeekProductivity>> get_day_of_week_productivity(
    Pool& pool, util::Date start, util::Date end);

}  // namespace lumenwick::database
