#pragma once

// Insights aggregates. Every day and hour is local time, as SQLite's 'localtime' reads the
// stored UTC texts (the process's TZ).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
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
util::Result<models::DailyMetrics> aggregate_daily_metrics(Pool& pool, util::Date date,
                                                           const util::Clock& clock);

// Aggregates each of `dates` as aggregate_daily_metrics does, the statements prepared once and
// the writes grouped in transactions of some weeks of days each; the connection goes back to the
// pool between groups. A day that fails is left out (with the rest of its group when the error
// ended the transaction) and does not stop the others. Returns how many days were stored.
[[nodiscard]] std::int64_t aggregate_metric_days(Pool& pool, std::span<const util::Date> dates,
                                                 const util::Clock& clock);

// The stored rows whose date lies in the inclusive range, ascending; nothing is computed. Rows
// read leniently: an unreadable date is 1970-01-01, an unreadable updated_at now by `clock`.
util::Result<std::vector<models::DailyMetrics>> get_daily_metrics(Pool& pool, util::Date start,
                                                                  util::Date end,
                                                                  const util::Clock& clock);

// The local dates, ascending, on or after today − `days` on which a task was completed, a focus
// session started or a mood entry recorded, less those whose row was aggregated within the hour
// before now. A negative `days` leaves no window and so no date. Texts as SQLite's date() gives
// them.
util::Result<std::vector<std::string>> recent_metric_dates(Pool& pool, std::int32_t days,
                                                           const util::Clock& clock);

// The earliest local date on which a task was created, a focus session started or a mood entry
// recorded; none when there is no such record.
util::Result<std::optional<std::string>> earliest_data_date(Pool& pool);

// The number of distinct local dates on which a task has a completion time (whatever its
// status), a focus session started or a mood entry was recorded.
util::Result<std::int64_t> count_data_days(Pool& pool);

// Hours 0 to 23 in order, always 24 rows, over the inclusive range of local dates. Only ended
// focus sessions count, each at most 480 minutes and at least 0. A group whose minutes are all
// unreadable (every ended_at garbage) fails to decode rather than reading as 0.
util::Result<std::vector<models::HourlyProductivity>> get_hourly_productivity(Pool& pool,
                                                                              util::Date start,
                                                                              util::Date end);

// Days 0 (Sunday) to 6 in order, always 7 rows, otherwise as get_hourly_productivity.
util::Result<std::vector<models::DayOfWeekProductivity>> get_day_of_week_productivity(
    Pool& pool, util::Date start, util::Date end);

}  // namespace lumenwick::database
