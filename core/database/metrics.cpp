/*
 * Turns the stored tasks, focus sessions, moods and other logs into figures per day, per hour of
 * the day and per weekday. The daily path computes one date at a time with a set of prepared
 * statements and upserts the result into daily_metrics, from which get_daily_metrics reads; the
 * hourly and weekday paths group the source tables directly and never touch daily_metrics. A day
 * is a day of local time throughout: the range queries first narrow by the stored text and then
 * let SQLite's date(..., 'localtime') decide. recent_metric_dates names the days with data whose
 * stored metrics are absent or about an hour old.
 */
#include "core/database/metrics.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/database/instant_texts.hpp"
#include "core/database/row_convert.hpp"
#include "core/database/rows.hpp"
#include "core/database/sqlite.hpp"
#include "core/util/time_text.hpp"

namespace lumenwick::database {

namespace {

// The order is that of strftime('%w'), where Sunday is 0, since the weekday from SQL is used
// directly as the index.
constexpr std::array<std::string_view, 7> kDayNames = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};

// Sums over many sessions can leave 32 bits in principle; saturate rather than wrap.
std::int32_t saturate(std::int64_t value) {
  // For example 3,000,000,000 becomes 2,147,483,647, where a bare cast would turn it negative.
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// SQLite reads a NULL integer column as 0. The daily focus total relies on this: over a day
// without sessions SUM is NULL, and the day gets 0 minutes. Where NULL must not pass for 0,
// required_sum checks first.
std::int32_t int_or_zero(const Statement& statement, int column) {
  return saturate(statement.column_int64(column));
}

std::optional<std::int64_t> int_or_none(const Statement& statement, int column) {
  if (statement.column_is_null(column)) return std::nullopt;
  return statement.column_int64(column);
}

// AVG over no scores is NULL, and keeping it as nothing stops a day without moods from looking
// like a day with an average of 0.
std::optional<double> real_or_none(const Statement& statement, int column) {
  if (statement.column_is_null(column)) return std::nullopt;
  return statement.column_double(column);
}

// Runs one statement with its arguments and hands each result row to `on_row`; an `on_row`
// that returns a failure ends the run with it.
template <typename OnRow, typename... Args>
util::Result<void> for_each_row(Connection& connection, std::string_view sql, OnRow&& on_row,
                                const Args&... args) {
  LW_TRY_ASSIGN(auto statement, connection.prepare(sql));
  LW_TRY(statement.bind_all(args...));
  while (true) {
    LW_TRY_ASSIGN(auto row, statement.step());
    if (!row) return {};
    // Which kind of callback was given is settled at compile time: one that returns
    // util::Result<void> can stop the run, as the session callbacks do, while the result of
    // another kind is not looked at.
    if constexpr (std::is_same_v<std::invoke_result_t<OnRow&, const Statement&>,
                                 util::Result<void>>) {
      if (auto handled = on_row(statement); !handled) return handled;
    } else {
      on_row(statement);
    }
  }
}

// A sum that must be there: SQLite's SUM is NULL when every summed value is, which here means
// every session of the group has an unreadable end, and that is a decoding failure, not 0.
util::Result<std::int32_t> required_sum(const Statement& statement, int column,
                                        std::string_view name) {
  if (statement.column_is_null(column))
    return std::unexpected(column_decode_error(name, "unexpected null"));
  return int_or_zero(statement, column);
}

// The three sums of a session group, in the order of the productivity queries' columns.
struct SessionSums {
  std::int32_t minutes = 0;
  std::int32_t productive = 0;
  std::int32_t restorative = 0;
};

// The columns are those of `minutes`, `productive` and `restorative` in the statement. A partial
// sum adds 0 for a session outside its categories, so it can be NULL only when each session of the
// group is inside them and unreadable, and then the total is NULL as well and fails first.
util::Result<SessionSums> session_sums(const Statement& statement, int minutes, int productive,
                                       int restorative) {
  SessionSums sums;
  LW_TRY_ASSIGN(auto total, required_sum(statement, minutes, "minutes"));
  sums.minutes = total;
  LW_TRY_ASSIGN(auto productive_sum, required_sum(statement, productive, "productive_minutes"));
  sums.productive = productive_sum;
  LW_TRY_ASSIGN(auto restorative_sum, required_sum(statement, restorative, "restorative_minutes"));
  sums.restorative = restorative_sum;
  return sums;
}

// A result row's hour or weekday, when it is one of the `size` slots.
std::optional<std::size_t> slot(const Statement& statement, std::size_t size) {
  // Reads column 0, so a grouped statement must select its hour or weekday first. With 24 slots,
  // 23 is accepted and 24 is not; callers pass over a row without a slot instead of failing.
  const auto value = int_or_none(statement, 0);
  if (!value || *value < 0 || *value >= static_cast<std::int64_t>(size)) return std::nullopt;
  return static_cast<std::size_t>(*value);
}

// Each statement below puts the range of instant_texts() in front of its date tests. "+status"
// keeps the planner on that range rather than on the index of every done task; the unary plus
// changes no value.

// Windows of recent days longer than this (some 2,700 years) read every row.
constexpr std::int32_t kLongestWindowDays = 1'000'000;

// Takes the text range, whose end is excluded, and then the first and last local dates, both
// included. Three tasks finished between 9 and 10 on two different days give hour 9 a count of 3
// and a day_count of 2. There is no status test here, unlike in the daily count of completed
// tasks.
constexpr std::string_view kHourlyTasksSql =
    "SELECT CAST(strftime('%H', completed_at, 'localtime') AS INTEGER) as hour, COUNT(*) as "
    "count, COUNT(DISTINCT date(completed_at, 'localtime')) as day_count FROM tasks WHERE "
    "completed_at >= ? AND completed_at < ? AND date(completed_at, 'localtime') >= ? AND "
    "date(completed_at, 'localtime') <= ? GROUP BY hour";

// A session's minutes are its length less its pauses, held between 0 and 480: from 10:00 to 11:30
// with 600 seconds paused it is (5400 - 600) / 60 = 80. All of them go to the hour it started in,
// even when it runs into the next. The LEFT JOIN keeps sessions without a task; these, and
// categories in neither list, count in `minutes` only. An unreadable end makes the minutes NULL,
// which SUM passes over while COUNT(*) still counts the session.
constexpr std::string_view kHourlySessionsSql =
    "SELECT CAST(strftime('%H', fs.started_at, 'localtime') AS INTEGER) as hour, "
    "SUM(MAX(MIN((strftime('%s', fs.ended_at) - strftime('%s', fs.started_at) - "
    "fs.paused_duration_seconds) / 60, 480), 0)) as minutes, COUNT(*) as sessions, SUM(CASE "
    "WHEN t.category IN ('work', 'exercise', 'creative', 'learning', 'research', 'journal', "
    "'finance', 'errands', 'cooking', 'chores') THEN MAX(MIN((strftime('%s', fs.ended_at) - "
    "strftime('%s', fs.started_at) - fs.paused_duration_seconds) / 60, 480), 0) ELSE 0 END) as "
    "productive_minutes, SUM(CASE WHEN t.category IN ('rest', 'selfcare', 'growth') THEN "
    "MAX(MIN((strftime('%s', fs.ended_at) - strftime('%s', fs.started_at) - "
    "fs.paused_duration_seconds) / 60, 480), 0) ELSE 0 END) as restorative_minutes, "
    "COUNT(DISTINCT date(fs.started_at, 'localtime')) as day_count FROM focus_sessions fs LEFT "
    "JOIN tasks t ON fs.task_id = t.id WHERE fs.started_at >= ? AND fs.started_at < ? AND "
    "date(fs.started_at, 'localtime') >= ? AND date(fs.started_at, 'localtime') <= ? AND "
    "fs.ended_at IS NOT NULL GROUP BY hour";

// AVG leaves out NULL scores, so mood and energy can be averages over different numbers of
// entries.
constexpr std::string_view kHourlyMoodSql =
    "SELECT CAST(strftime('%H', recorded_at, 'localtime') AS INTEGER) as hour, AVG(mood_score) "
    "as avg_mood, AVG(energy_score) as avg_energy, COUNT(*) as count FROM mood_entries WHERE "
    "recorded_at >= ? AND recorded_at < ? AND date(recorded_at, 'localtime') >= ? AND "
    "date(recorded_at, 'localtime') <= ? GROUP BY hour";

constexpr std::string_view kWeekdayTasksSql =
    "SELECT CAST(strftime('%w', completed_at, 'localtime') AS INTEGER) as dow, COUNT(*) as "
    "count, COUNT(DISTINCT date(completed_at, 'localtime')) as day_count FROM tasks WHERE "
    "completed_at >= ? AND completed_at < ? AND date(completed_at, 'localtime') >= ? AND "
    "date(completed_at, 'localtime') <= ? GROUP BY dow";

// The minutes formula and category lists are those of the hourly statement and have to change
// together with it, or the two views would disagree. The three sums keep columns 1, 3 and 4 in
// both, but column 2 is the day count here and the session count there.
constexpr std::string_view kWeekdaySessionsSql =
    "SELECT CAST(strftime('%w', fs.started_at, 'localtime') AS INTEGER) as dow, "
    "SUM(MAX(MIN((strftime('%s', fs.ended_at) - strftime('%s', fs.started_at) - "
    "fs.paused_duration_seconds) / 60, 480), 0)) as minutes, COUNT(DISTINCT date(fs.started_at, "
    "'localtime')) as day_count, SUM(CASE WHEN t.category IN ('work', 'exercise', 'creative', "
    "'learning', 'research', 'journal', 'finance', 'errands', 'cooking', 'chores') THEN "
    "MAX(MIN((strftime('%s', fs.ended_at) - strftime('%s', fs.started_at) - "
    "fs.paused_duration_seconds) / 60, 480), 0) ELSE 0 END) as productive_minutes, SUM(CASE "
    "WHEN t.category IN ('rest', 'selfcare', 'growth') THEN MAX(MIN((strftime('%s', "
    "fs.ended_at) - strftime('%s', fs.started_at) - fs.paused_duration_seconds) / 60, 480), 0) "
    "ELSE 0 END) as restorative_minutes FROM focus_sessions fs LEFT JOIN tasks t ON fs.task_id "
    "= t.id WHERE fs.started_at >= ? AND fs.started_at < ? AND date(fs.started_at, "
    "'localtime') >= ? AND date(fs.started_at, 'localtime') <= ? AND fs.ended_at IS NOT NULL "
    "GROUP BY dow";

constexpr std::string_view kWeekdayMoodSql =
    "SELECT CAST(strftime('%w', recorded_at, 'localtime') AS INTEGER) as dow, AVG(mood_score) "
    "as avg_mood, AVG(energy_score) as avg_energy, COUNT(*) as count FROM mood_entries WHERE "
    "recorded_at >= ? AND recorded_at < ? AND date(recorded_at, 'localtime') >= ? AND "
    "date(recorded_at, 'localtime') <= ? GROUP BY dow";

// --- One day's metrics ------------------------------------------------------------------------

constexpr std::string_view kCompletedSql =
    "SELECT COUNT(*) FROM tasks WHERE completed_at >= ? AND completed_at < ? AND "
    "date(completed_at, 'localtime') = ? AND +status = 'done'";

// Counts by the scheduled start whatever the status, so a task already done still counts as
// planned.
constexpr std::string_view kPlannedSql =
    "SELECT COUNT(*) FROM tasks WHERE scheduled_start >= ? AND scheduled_start < ? AND "
    "date(scheduled_start, 'localtime') = ?";

// The first placeholder stands in as the end of a session still running, and the last two admit
// such a session only when the day asked for is today. The ceiling is three times the target but
// at most 480: three hours on a 25-minute target count as 75 minutes, and ten hours on a
// 200-minute target as 480. The hourly and weekday statements use the 480 alone and leave running
// sessions out, so their totals can differ from this one.
constexpr std::string_view kFocusSql =
    "SELECT SUM( MIN( MAX( (strftime('%s', COALESCE(ended_at, ?)) - strftime('%s', "
    "started_at) - paused_duration_seconds) / 60, 0 ), MIN(target_duration_minutes * 3, 480) "
    ") ) as total_minutes, COUNT(*) as session_count FROM focus_sessions WHERE started_at >= "
    "? AND started_at < ? AND date(started_at, 'localtime') = ? AND (ended_at IS NOT NULL OR ? "
    "= ?)";

constexpr std::string_view kMoodSql =
    "SELECT AVG(mood_score), AVG(energy_score) FROM mood_entries WHERE recorded_at >= ? AND "
    "recorded_at < ? AND date(recorded_at, 'localtime') = ?";

constexpr std::string_view kBlocksSql =
    "SELECT COUNT(*) FROM time_blocks WHERE start >= ? AND start < ? AND date(start, "
    "'localtime') = ? AND completed = 1";

constexpr std::string_view kMedicationSql =
    "SELECT COUNT(*) FROM medication_logs WHERE taken_at >= ? AND taken_at < ? AND "
    "date(taken_at, 'localtime') = ?";

// The date column holds the day itself, so neither a text range nor a local-time conversion is
// needed. Dividing by 3600.0 rather than 3600 keeps the fraction: 27,000 seconds are 7.5 hours.
constexpr std::string_view kSleepSql =
    "SELECT CASE WHEN bed_time IS NOT NULL AND wake_time IS NOT NULL THEN (strftime('%s', "
    "wake_time) - strftime('%s', bed_time)) / 3600.0 ELSE NULL END FROM sleep_logs WHERE date "
    "= ?";

// A day without done tasks has no group and so yields no row at all, unlike the plain COUNT
// statements, which yield one row with 0; peak_hour then stays unset.
constexpr std::string_view kPeakHourSql =
    "SELECT CAST(strftime('%H', completed_at, 'localtime') AS INTEGER) as hour FROM tasks "
    "WHERE completed_at >= ? AND completed_at < ? AND date(completed_at, 'localtime') = ? AND "
    "+status = 'done' GROUP BY hour ORDER BY COUNT(*) DESC LIMIT 1";

// On an existing date every other column is overwritten, with NULL too, so an average whose moods
// have since been deleted does not linger. The placeholders follow the column list, and the
// arguments at the end of DayAggregation::run must keep that order.
constexpr std::string_view kUpsertSql =
    "INSERT INTO daily_metrics (date, tasks_completed, tasks_planned, focus_minutes, "
    "focus_sessions_count, avg_mood, avg_energy, blocks_completed, medication_taken, "
    "sleep_hours, peak_hour, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON "
    "CONFLICT(date) DO UPDATE SET tasks_completed = excluded.tasks_completed, tasks_planned = "
    "excluded.tasks_planned, focus_minutes = excluded.focus_minutes, focus_sessions_count = "
    "excluded.focus_sessions_count, avg_mood = excluded.avg_mood, avg_energy = "
    "excluded.avg_energy, blocks_completed = excluded.blocks_completed, medication_taken = "
    "excluded.medication_taken, sleep_hours = excluded.sleep_hours, peak_hour = "
    "excluded.peak_hour, updated_at = excluded.updated_at";

// Binds `args`, hands each result row to `on_row` and resets the statement (so it holds no
// read lock and can run again), whatever the outcome.
template <typename OnRow, typename... Args>
util::Result<void> run_prepared(Statement& statement, OnRow&& on_row, const Args&... args) {
  // A destructor does the reset because LW_TRY can leave the function early. It is declared before
  // the binding so that a failed bind resets as well; SQLite refuses to bind to a statement that
  // has been stepped and not reset, so otherwise the next day would fail.
  struct ResetAfter {
    Statement& statement;
    ~ResetAfter() { statement.reset(); }
  } reset_after{statement};
  LW_TRY(statement.bind_all(args...));
  while (true) {
    LW_TRY_ASSIGN(auto row, statement.step());
    if (!row) return {};
    on_row(statement);
  }
}

// The statements of a day's aggregation, prepared once for a run of days on one connection.
class DayAggregation {
 public:
  // The statements belong to `db`, so the result must not outlive that connection; both callers
  // declare it after the connection, which destroys it first.
  static util::Result<DayAggregation> prepare(Connection& db) {
    DayAggregation made;
    const std::array<std::pair<Statement*, std::string_view>, 9> statements = {{
        {&made.m_completed, kCompletedSql},
        {&made.m_planned, kPlannedSql},
        {&made.m_focus, kFocusSql},
        {&made.m_mood, kMoodSql},
        {&made.m_blocks, kBlocksSql},
        {&made.m_medication, kMedicationSql},
        {&made.m_sleep, kSleepSql},
        {&made.m_peak_hour, kPeakHourSql},
        {&made.m_upsert, kUpsertSql},
    }};
    // The pointers lead into `made` and are used only while it is still in place, before it is
    // returned.
    for (const auto& [statement, sql] : statements) {
      LW_TRY_ASSIGN(auto prepared, db.prepare(sql));
      *statement = std::move(prepared);
    }
    return made;
  }

  // Recomputes and stores the metrics of `date`; nothing is written when a query fails.
  util::Result<DailyMetricsRow> run(util::Date date, const util::Clock& clock) {
    // The clock is read once, so the end given to a running session, the test for today and
    // updated_at agree even when midnight passes during the run.
    const util::Instant now = clock.now();
    const std::string day = util::format_date(date);
    // What SQLite's datetime('now') and date('now', 'localtime') would give, from the clock.
    const std::string now_text =
        util::format_instant(std::chrono::floor<std::chrono::seconds>(now), util::Suffix::PlusZero);
    const std::string today = util::format_date(util::local_date(now));
    // Both arguments are the same date, giving the texts that can fall on that one local day. The
    // range only narrows the search, and the statement's date test still has to follow it.
    const TextRange texts = instant_texts(date, date);

    DailyMetricsRow row;
    row.date = day;
    // The inner lambda holds a reference to a field of `row`, which is declared above and outlives
    // each of the runs.
    const auto count_into = [](std::int32_t& target) {
      return [&target](const Statement& s) { target = int_or_zero(s, 0); };
    };

    LW_TRY(
        run_prepared(m_completed, count_into(row.tasks_completed), texts.from, texts.before, day));
    if (auto done =
            run_prepared(m_planned, count_into(row.tasks_planned), texts.from, texts.before, day);
        !done)
      return std::unexpected(done.error());
    if (auto done = run_prepared(
            m_focus,
            [&](const Statement& s) {
              row.focus_minutes = int_or_zero(s, 0);
              row.focus_sessions_count = int_or_zero(s, 1);
            },
            now_text, texts.from, texts.before, day, day, today);
        !done)
      return std::unexpected(done.error());
    if (auto done = run_prepared(
            m_mood,
            [&](const Statement& s) {
              row.avg_mood = real_or_none(s, 0);
              row.avg_energy = real_or_none(s, 1);
            },
            texts.from, texts.before, day);
        !done)
      return std::unexpected(done.error());
    if (auto done =
            run_prepared(m_blocks, count_into(row.blocks_completed), texts.from, texts.before, day);
        !done)
      return std::unexpected(done.error());
    LW_TRY(run_prepared(m_medication, count_into(row.medication_taken), texts.from, texts.before,
                        day));
    // The date is the only argument. Without a sleep log for it the callback never runs and
    // sleep_hours stays unset.
    if (auto done = run_prepared(
            m_sleep,
            [&](const Statement& s) {
              // With times of day alone, bed at 23:00 and wake at 07:00 give (25,200 - 82,800) /
              // 3600 = -16, which the 24 added below turns into 8.
              row.sleep_hours = real_or_none(s, 0);
              // Bed before midnight, wake after it: the clock times are of one day.
              if (row.sleep_hours && *row.sleep_hours < 0) *row.sleep_hours += 24;
            },
            day);
        !done)
      return std::unexpected(done.error());
    if (auto done = run_prepared(
            m_peak_hour,
            [&](const Statement& s) {
              if (auto hour = int_or_none(s, 0)) row.peak_hour = saturate(*hour);
            },
            texts.from, texts.before, day);
        !done)
      return std::unexpected(done.error());

    // recent_metric_dates compares this stamp with the time an hour ago to tell whether the day is
    // due again.
    row.updated_at = util::format_instant(now, util::Suffix::PlusZero);
    if (auto written = run_prepared(
            m_upsert, [](const Statement&) {}, row.date, row.tasks_completed, row.tasks_planned,
            row.focus_minutes, row.focus_sessions_count, row.avg_mood, row.avg_energy,
            row.blocks_completed, row.medication_taken, row.sleep_hours, row.peak_hour,
            row.updated_at);
        !written)
      return std::unexpected(written.error());
    return row;
  }

 private:
  // Private, so that outside code gets an object only through prepare and run does not meet a
  // statement without SQL.
  DayAggregation() = default;

  Statement m_completed;
  Statement m_planned;
  Statement m_focus;
  Statement m_mood;
  Statement m_blocks;
  Statement m_medication;
  Statement m_sleep;
  Statement m_peak_hour;
  Statement m_upsert;
};

// Days written in one transaction, about a quarter: a commit, with its journal and syncs, costs
// more than a month of days' statements, and a group holds the write lock for some tens of
// milliseconds only.
constexpr std::size_t kDaysPerCommit = 92;

}  // namespace

// Runs without a transaction around it, so the upsert commits by itself. The model is built from
// the row just computed, not read back from the table.
util::Result<models::DailyMetrics> aggregate_daily_metrics(Pool& pool, util::Date date,
                                                           const util::Clock& clock) {
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  LW_TRY_ASSIGN(auto aggregation, DayAggregation::prepare(*connection));
  LW_TRY_ASSIGN(auto row, aggregation.run(date, clock));
  return to_model(std::move(row), clock);
}

// Failures are not reported one by one: the result counts the days whose commit succeeded, and a
// caller learns of trouble only from a number below dates.size().
[[nodiscard]] std::int64_t aggregate_metric_days(Pool& pool, std::span<const util::Date> dates,
                                                 const util::Clock& clock) {
  std::int64_t aggregated = 0;
  // 200 dates make groups of 92, 92 and 16. If the second group fails to commit, the others still
  // stand and the result is 108.
  for (std::size_t first = 0; first < dates.size(); first += kDaysPerCommit) {
    const auto group = dates.subspan(first, std::min(kDaysPerCommit, dates.size() - first));
    // The connection goes back between groups, so other commands go on meanwhile.
    auto connection = pool.acquire();
    if (!connection) continue;
    Connection& db = **connection;
    // Prepared anew for each group because its statements are tied to the connection, and the pool
    // may hand out another one next time.
    auto aggregation = DayAggregation::prepare(db);
    if (!aggregation) continue;
    // IMMEDIATE takes the write lock at the start. A plain BEGIN would take it only at the first
    // upsert, after the day's reads, where another writer could make the day fail.
    if (!db.exec("BEGIN IMMEDIATE")) continue;
    std::int64_t written = 0;
    for (const util::Date date : group) {
      // A day that fails while the transaction is still open is merely not counted; the days
      // before it stay and the loop goes on.
      if (aggregation->run(date, clock)) {
        ++written;
      } else if (!db.in_transaction()) {
        // An error that ended the transaction took the group's earlier days with it; the rest
        // start a new one.
        written = 0;
        if (!db.exec("BEGIN IMMEDIATE")) break;
      }
    }
    // Reached without a transaction when a new one could not be begun or the last BEGIN did not
    // hold; there is nothing to commit, and `written` must not be added.
    if (!db.in_transaction()) continue;
    // Days are added to the total only once the commit has succeeded, since until then a rollback
    // could still undo them.
    if (db.exec("COMMIT")) {
      aggregated += written;
    } else if (db.in_transaction()) {
      (void)db.exec("ROLLBACK");  // a commit refused as busy leaves it open
    }
  }
  return aggregated;
}

// Both ends are included. A day that has no row in daily_metrics is absent from the result rather
// than filled with zeros, so the list can be shorter than the range.
util::Result<std::vector<models::DailyMetrics>> get_daily_metrics(Pool& pool, util::Date start,
                                                                  util::Date end,
                                                                  const util::Clock& clock) {
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  LW_TRY_ASSIGN(auto rows,
                query_rows<DailyMetricsRow, UnreadableRow::Skip>(
                    *connection,
                    "SELECT * FROM daily_metrics WHERE date >= ? AND date <= ? ORDER BY date ASC",
                    util::format_date(start), util::format_date(end)));
  std::vector<models::DailyMetrics> metrics;
  metrics.reserve(rows.size());
  for (auto& row : rows) metrics.push_back(to_model(std::move(row), clock));
  return metrics;
}

// A day is left out when its metrics were updated within the last hour: at 12:00, a row from 11:30
// keeps its day out, while one from 10:45 lets it in. The window reaches back `days` days from
// today, both ends included, so 7 covers today and the seven days before it.
util::Result<std::vector<std::string>> recent_metric_dates(Pool& pool, std::int32_t days,
                                                           const util::Clock& clock) {
  const util::Instant now = clock.now();
  const std::string today = util::format_date(util::local_date(now));
  const std::string fresh_since =
      util::format_instant(std::chrono::floor<std::chrono::seconds>(now - std::chrono::hours(1)),
                           util::Suffix::PlusZero);

  // The texts that can fall in the window, when it is one; else every text, the date test then
  // deciding alone.
  std::string from;
  if (days >= 0 && days <= kLongestWindowDays) {
    // Subtracted only within the bound tested above, as a count near the 32-bit limit would lead
    // far outside the years a chrono date can hold.
    const util::Date first{std::chrono::sys_days(util::local_date(now)) - std::chrono::days(days)};
    from = instant_texts(first, first).from;
  }

  LW_TRY_ASSIGN(auto connection, pool.acquire());
  // UNION merges equal days of the three tables, so a day with both a task and a mood is listed
  // once, and the dates come oldest first. The numbered placeholders let `from` be bound once and
  // serve all three tables.
  std::vector<std::string> dates;
  // The window's modifier is built from the bound count: a negative one makes "--N days",
  // which SQLite refuses with NULL, so nothing lies in the window.
  LW_TRY(for_each_row(
      *connection,
      "SELECT c.d FROM (SELECT date(completed_at, 'localtime') AS d FROM tasks WHERE "
      "completed_at IS NOT NULL AND completed_at >= ?1 UNION SELECT date(started_at, "
      "'localtime') FROM focus_sessions WHERE started_at IS NOT NULL AND started_at >= ?1 UNION "
      "SELECT date(recorded_at, 'localtime') FROM mood_entries WHERE recorded_at IS NOT NULL AND "
      "recorded_at >= ?1) AS c WHERE c.d >= date(?2, '-' || ?3 || ' days') AND NOT EXISTS "
      "(SELECT 1 FROM daily_metrics m WHERE m.date = c.d AND datetime(m.updated_at) > "
      "datetime(?4)) ORDER BY c.d",
      [&](const Statement& s) {
        if (auto date = s.column_text(0)) dates.push_back(std::move(*date));
      },
      from, today, days, fresh_since));
  return dates;
}

// Tasks enter by their creation here, not by their completion as in the other queries, so a task
// never finished can set the earliest day. MIN passes over NULL dates and is itself NULL when no
// date is left.
util::Result<std::optional<std::string>> earliest_data_date(Pool& pool) {
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  return query_text(*connection,
                    "SELECT MIN(d) FROM (SELECT date(created_at, 'localtime') AS d FROM tasks "
                    "UNION ALL SELECT date(started_at, 'localtime') FROM focus_sessions UNION ALL "
                    "SELECT date(recorded_at, 'localtime') FROM mood_entries)");
}

// DISTINCT outside the union does the merging, so UNION ALL is enough inside: a day with two
// sessions and a mood counts once. Dates that are NULL are not counted.
util::Result<std::int64_t> count_data_days(Pool& pool) {
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  LW_TRY_ASSIGN(
      auto counted,
      query_int64(
          *connection,
          "SELECT COUNT(DISTINCT d) FROM (SELECT date(completed_at, 'localtime') AS d FROM tasks "
          "WHERE completed_at IS NOT NULL UNION ALL SELECT date(started_at, 'localtime') FROM "
          "focus_sessions UNION ALL SELECT date(recorded_at, 'localtime') FROM mood_entries)"));
  return counted.value_or(0);
}

// Starts from 24 numbered slots, so an hour without data still appears in the result. Three
// queries then fill in their own fields, and a failure in any of them discards the whole result.
util::Result<std::vector<models::HourlyProductivity>> get_hourly_productivity(Pool& pool,
                                                                              util::Date start,
                                                                              util::Date end) {
  const std::string from = util::format_date(start);
  const std::string to = util::format_date(end);
  const TextRange texts = instant_texts(start, end);
  std::vector<models::HourlyProductivity> hours(24);
  for (std::size_t i = 0; i < hours.size(); ++i) hours[i].hour = static_cast<std::int32_t>(i);

  LW_TRY_ASSIGN(auto connection, pool.acquire());
  Connection& db = *connection;

  // Has to run before the sessions query: it assigns sample_count outright, while that one only
  // raises it, so in the other order the sessions' day count would be lost.
  LW_TRY(for_each_row(
      db, kHourlyTasksSql,
      [&](const Statement& s) {
        const auto hour = slot(s, hours.size());
        if (!hour) return;
        hours[*hour].tasks_completed = int_or_zero(s, 1);
        hours[*hour].sample_count = int_or_zero(s, 2);
      },
      texts.from, texts.before, from, to));

  // The callback returns a result because a group whose sessions all have unreadable minutes is a
  // decoding failure, which ends the call instead of showing as 0 minutes.
  LW_TRY(for_each_row(
      db, kHourlySessionsSql,
      [&](const Statement& s) -> util::Result<void> {
        const auto hour = slot(s, hours.size());
        if (!hour) return {};
        LW_TRY_ASSIGN(auto sums, session_sums(s, 1, 3, 4));
        auto& h = hours[*hour];
        h.focus_minutes = sums.minutes;
        h.sessions_started = int_or_zero(s, 2);
        h.productive_minutes = sums.productive;
        h.restorative_minutes = sums.restorative;
        // Takes the larger of the two day counts, not their sum, since the same day may have both:
        // tasks on 3 days and sessions on 5 give 5. If the days differ, the true number of days is
        // higher than this.
        h.sample_count = std::max(h.sample_count, int_or_zero(s, 5));
        return {};
      },
      texts.from, texts.before, from, to));

  // Days with moods do not enter sample_count, which speaks for tasks and sessions only.
  LW_TRY(for_each_row(
      db, kHourlyMoodSql,
      [&](const Statement& s) {
        const auto hour = slot(s, hours.size());
        if (!hour) return;
        hours[*hour].avg_mood = real_or_none(s, 1);
        hours[*hour].avg_energy = real_or_none(s, 2);
      },
      texts.from, texts.before, from, to));
  return hours;
}

// Works as get_hourly_productivity does, with seven weekday slots: the tasks query must again come
// before the sessions query because of sample_count.
util::Result<std::vector<models::DayOfWeekProductivity>> get_day_of_week_productivity(
    Pool& pool, util::Date start, util::Date end) {
  const std::string from = util::format_date(start);
  const std::string to = util::format_date(end);
  const TextRange texts = instant_texts(start, end);
  std::vector<models::DayOfWeekProductivity> days(kDayNames.size());
  for (std::size_t i = 0; i < days.size(); ++i) {
    // The index serves as both the day number and the place in kDayNames, which keeps number, name
    // and slot in step.
    days[i].day = static_cast<std::int32_t>(i);
    days[i].day_name = std::string(kDayNames[i]);
  }

  LW_TRY_ASSIGN(auto connection, pool.acquire());
  Connection& db = *connection;

  LW_TRY(for_each_row(
      db, kWeekdayTasksSql,
      [&](const Statement& s) {
        const auto day = slot(s, days.size());
        if (!day) return;
        days[*day].tasks_completed = int_or_zero(s, 1);
        days[*day].sample_count = int_or_zero(s, 2);
      },
      texts.from, texts.before, from, to));

  LW_TRY(for_each_row(
      db, kWeekdaySessionsSql,
      [&](const Statement& s) -> util::Result<void> {
        const auto day = slot(s, days.size());
        if (!day) return {};
        LW_TRY_ASSIGN(auto sums, session_sums(s, 1, 3, 4));
        auto& d = days[*day];
        d.focus_minutes = sums.minutes;
        // The day count is column 2 in this statement, where the hourly one has it in column 5.
        d.sample_count = std::max(d.sample_count, int_or_zero(s, 2));
        d.productive_minutes = sums.productive;
        d.restorative_minutes = sums.restorative;
        return {};
      },
      texts.from, texts.before, from, to));

  // A weekday without mood entries has no group, so its averages are left as they were made.
  LW_TRY(for_each_row(
      db, kWeekdayMoodSql,
      [&](const Statement& s) {
        const auto day = slot(s, days.size());
        if (!day) return;
        days[*day].avg_mood = real_or_none(s, 1);
        days[*day].avg_energy = real_or_none(s, 2);
      },
      texts.from, texts.before, from, to));
  return days;
}

}  // namespace lumenwick::database
