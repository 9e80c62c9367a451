// The daily metrics and the productivity lists read only the rows near their dates; their
// results must stay those of statements that convert every row of every table. Generated data
// in every text form SQLite reads as an instant, over both clock changes of each zone and the
// ends of the years whose zone rules SQLite applies, is compared day by day and column by
// column with those whole-table statements, kept here as the oracle.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/database/metrics.hpp"
#include "core/database/sqlite.hpp"
#include "core/models/record_json.hpp"
#include "core/util/time_text.hpp"
#include "tests/core/database/db_fixture.hpp"
#include "tests/core/database/instant_text_maker.hpp"
#include "tests/support/scoped_tz.hpp"

namespace lumenwick::test {
namespace {

using namespace std::chrono;

// ---- The oracle: each value as the whole-table statements give it -------------------------

// One text per column, by quote(), which writes a real with all its digits.
constexpr std::string_view kOracleDaySql = R"sql(
SELECT quote(?1),
  quote((SELECT COUNT(*) FROM tasks WHERE date(completed_at, 'localtime') = ?1
         AND status = 'done')),
  quote((SELECT COUNT(*) FROM tasks WHERE date(scheduled_start, 'localtime') = ?1)),
  quote((SELECT COALESCE(SUM( MIN( MAX( (strftime('%s', COALESCE(ended_at, ?2))
         - strftime('%s', started_at) - paused_duration_seconds) / 60, 0 ),
         MIN(target_duration_minutes * 3, 480) ) ), 0) FROM focus_sessions
         WHERE date(started_at, 'localtime') = ?1 AND (ended_at IS NOT NULL OR ?1 = ?3))),
  quote((SELECT COUNT(*) FROM focus_sessions WHERE date(started_at, 'localtime') = ?1
         AND (ended_at IS NOT NULL OR ?1 = ?3))),
  quote((SELECT AVG(mood_score) FROM mood_entries WHERE date(recorded_at, 'localtime') = ?1)),
  quote((SELECT AVG(energy_score) FROM mood_entries
         WHERE date(recorded_at, 'localtime') = ?1)),
  quote((SELECT COUNT(*) FROM time_blocks WHERE date(start, 'localtime') = ?1
         AND completed = 1)),
  quote((SELECT COUNT(*) FROM medication_logs WHERE date(taken_at, 'localtime') = ?1)),
  quote((SELECT CASE WHEN v < 0 THEN v + 24 ELSE v END FROM (SELECT CASE WHEN bed_time IS NOT
         NULL AND wake_time IS NOT NULL THEN (strftime('%s', wake_time) - strftime('%s',
         bed_time)) / 3600.0 ELSE NULL END AS v FROM sleep_logs WHERE date = ?1))),
  quote((SELECT CAST(strftime('%H', completed_at, 'localtime') AS INTEGER) as hour FROM tasks
         WHERE date(completed_at, 'localtime') = ?1 AND status = 'done' GROUP BY hour
         ORDER BY COUNT(*) DESC LIMIT 1))
)sql";

// The columns stand in the same order as in the oracle and go through quote() too, so the two rows
// can be compared as one string. A column added to one statement has to be added to the other.
constexpr std::string_view kStoredDaySql =
    "SELECT quote(date), quote(tasks_completed), quote(tasks_planned), quote(focus_minutes), "
    "quote(focus_sessions_count), quote(avg_mood), quote(avg_energy), quote(blocks_completed), "
    "quote(medication_taken), quote(sleep_hours), quote(peak_hour) FROM daily_metrics WHERE "
    "date = ?";

// The productivity statements as they were, `slot` standing for '%H' or '%w'.
std::string oracle_tasks_sql(const std::string& slot) {
  // Both range ends are local dates and count as inside. The last column counts the distinct local
  // days behind a slot, which becomes its sample count.
  return "SELECT CAST(strftime('" + slot +
         "', completed_at, 'localtime') AS INTEGER), COUNT(*), COUNT(DISTINCT "
         "date(completed_at, 'localtime')) FROM tasks WHERE date(completed_at, 'localtime') >= "
         "? AND date(completed_at, 'localtime') <= ? GROUP BY 1";
}

std::string oracle_sessions_sql(const std::string& slot) {
  // Whole minutes without the pauses, held between 0 and 480. Ten hours give 600 and so 480; a
  // pause longer than the session gives a negative number and so 0. The daily statement caps
  // differently, at three times the target or 480, whichever is less.
  const std::string minutes =
      "MAX(MIN((strftime('%s', fs.ended_at) - strftime('%s', fs.started_at) - "
      "fs.paused_duration_seconds) / 60, 480), 0)";
  // The LEFT JOIN keeps sessions without a task. Their category is NULL and matches neither list,
  // so, like 'admin', they add to the total minutes but to neither of the two split sums. Sessions
  // still open are left out.
  return "SELECT CAST(strftime('" + slot + "', fs.started_at, 'localtime') AS INTEGER), SUM(" +
         minutes +
         "), COUNT(*), SUM(CASE WHEN t.category IN ('work', 'exercise', 'creative', 'learning', "
         "'research', 'journal', 'finance', 'errands', 'cooking', 'chores') THEN " +
         minutes +
         " ELSE 0 END), SUM(CASE WHEN t.category IN ('rest', 'selfcare', 'growth') THEN " +
         minutes +
         " ELSE 0 END), COUNT(DISTINCT date(fs.started_at, 'localtime')) FROM focus_sessions fs "
         "LEFT JOIN tasks t ON fs.task_id = t.id WHERE date(fs.started_at, 'localtime') >= ? AND "
         "date(fs.started_at, 'localtime') <= ? AND fs.ended_at IS NOT NULL GROUP BY 1";
}

// AVG skips NULL scores, and a group with nothing but NULL scores yields NULL rather than 0.
std::string oracle_mood_sql(const std::string& slot) {
  return "SELECT CAST(strftime('" + slot +
         "', recorded_at, 'localtime') AS INTEGER), AVG(mood_score), AVG(energy_score) FROM "
         "mood_entries WHERE date(recorded_at, 'localtime') >= ? AND date(recorded_at, "
         "'localtime') <= ? GROUP BY 1";
}

// One slot of either list, in the fields both have.
struct Slot {
  // A slot no row falls into keeps these zeros and has no averages, so the lists can be compared
  // slot by slot without gaps.
  std::int64_t tasks = 0, minutes = 0, sessions = 0, productive = 0, restorative = 0;
  std::int64_t samples = 0;
  std::optional<double> mood, energy;
  friend bool operator==(const Slot&, const Slot&) = default;
};

// Seventeen significant digits tell any two different doubles apart, so comparing these texts is
// as strict as comparing the values and a failure shows the numbers.
std::string describe(const Slot& s) {
  auto real = [](const std::optional<double>& v) {
    if (!v) return std::string("none");
    // The longest finite double in this format takes 24 characters and the terminator, which fits.
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", *v);
    return std::string(text);
  };
  return std::to_string(s.tasks) + "/" + std::to_string(s.minutes) + "/" +
         std::to_string(s.sessions) + "/" + std::to_string(s.productive) + "/" +
         std::to_string(s.restorative) + "/" + std::to_string(s.samples) + "/" + real(s.mood) +
         "/" + real(s.energy);
}

// The whole-table lists; none when a group's minutes are all unreadable, which the reader
// refuses.
std::optional<std::vector<Slot>> oracle_slots(database::Connection& db, const std::string& slot,
                                              std::size_t size, const std::string& from,
                                              const std::string& to) {
  // The index is the slot number itself: 0 to 23 for hours, 0 to 6 for weekdays.
  std::vector<Slot> slots(size);
  // Runs one statement over the range and hands each row to on_row with the slot it belongs to.
  // The result is false as soon as one row was refused, but the remaining rows are still read.
  auto run = [&](const std::string& sql, auto&& on_row) {
    auto statement = db.prepare(sql);
    EXPECT_TRUE(statement.has_value()) << statement.error().message;
    EXPECT_TRUE(statement->bind_all(from, to).has_value());
    bool ok = true;
    while (true) {
      auto row = statement->step();
      EXPECT_TRUE(row.has_value()) << row.error().message;
      if (!row || !*row) break;
      if (statement->column_is_null(0)) continue;
      const std::int64_t at = statement->column_int64(0);
      // Keeps the cast below within the vector.
      if (at < 0 || at >= static_cast<std::int64_t>(size)) continue;
      // on_row stands on the left of the && so that it still runs after an earlier row was
      // refused.
      ok = on_row(*statement, slots[static_cast<std::size_t>(at)]) && ok;
    }
    return ok;
  };
  // Keeps a missing average apart from an average of 0.
  auto real = [](const database::Statement& s, int c) -> std::optional<double> {
    if (s.column_is_null(c)) return std::nullopt;
    return s.column_double(c);
  };
  // Has to run before the sessions, because it assigns samples, which the sessions then only
  // raise.
  run(oracle_tasks_sql(slot), [](const database::Statement& s, Slot& out) {
    out.tasks = s.column_int64(1);
    out.samples = s.column_int64(2);
    return true;
  });
  const bool sums_read =
      run(oracle_sessions_sql(slot), [](const database::Statement& s, Slot& out) {
        // SUM gives NULL only when every value in the group is NULL, which happens when no end or
        // start in it converts. One readable session is enough to make the sum a number.
        if (s.column_is_null(1) || s.column_is_null(3) || s.column_is_null(4)) return false;
        out.minutes = s.column_int64(1);
        out.sessions = s.column_int64(2);
        out.productive = s.column_int64(3);
        out.restorative = s.column_int64(4);
        // The larger of the two day counts: 3 days with finished tasks and 5 with sessions give 5.
        // The two are not added, since the same day may be in both.
        out.samples = std::max(out.samples, s.column_int64(5));
        return true;
      });
  // Mood fills in the averages only and leaves the sample count alone.
  run(oracle_mood_sql(slot), [&](const database::Statement& s, Slot& out) {
    out.mood = real(s, 1);
    out.energy = real(s, 2);
    return true;
  });
  // One unreadable group voids the whole list, since the reader is expected to fail as a whole.
  if (!sums_read) return std::nullopt;
  return slots;
}

// ---- Generated data ----------------------------------------------------------------------------

std::string maybe(TextMaker& make, const std::string& text, int none_in) {
  // The argument is already made when the choice falls, so a NULL uses up a generated text as
  // well.
  return make.below(none_in) == 0 ? "NULL" : sql_text(text);
}

// Both ends belong to the span.
struct Span {
  util::Date first;
  util::Date last;
};

// Both clock changes of 2026 in Europe and in America, and the ends of SQLite's years of real
// zone rules (1970 to 2038).
const Span kSpans[] = {
    {2026y / March / 5, 2026y / April / 2},
    {2026y / October / 22, 2026y / November / 5},
    {1969y / December / 27, 1970y / January / 8},
    {2038y / January / 12, 2038y / January / 22},
};

// The seed feeds both generators of the fixture, so a zone gets the same kind of draw on each run
// and a failure can be repeated.
struct ZoneCase {
  const char* zone;
  std::uint32_t seed;
};

// For each zone, SetUp fixes the time zone and the clock, opens a database and fills it over the
// spans. The tests then run the library and the whole-table statements on the same rows and
// compare the results as text. Every difference points at the library's narrowing of the rows or
// at its conversion.
class MetricsEquivalence : public ::testing::TestWithParam<ZoneCase> {
 protected:
  void SetUp() override {
    // The zone has to be in force before anything turns an instant into a local date.
    m_tz.emplace(GetParam().zone);
    m_make.emplace(GetParam().seed);
    // Today is inside the first span, so that its still-open sessions count.
    m_env.clock().set_now(util::Instant(sys_days(2026y / March / 29) + hours(11) + minutes(7)));
    m_pool = m_env.open_ok();
    ASSERT_NE(m_pool, nullptr);
    for (const Span& span : kSpans) fill(span);
  }

  // Adds the statement to the message, since the generated SQL cannot be seen otherwise.
  void run(const std::string& sql) {
    auto done = exec(*m_pool, sql);
    ASSERT_TRUE(done.has_value()) << done.error().message << "\n" << sql;
  }

  // Builds the rows of one span as a single SQL text. Tasks come first because the sessions pick
  // from their ids.
  void fill(const Span& span) {
    TextMaker& make = *m_make;
    const sys_seconds from = sys_days(span.first);
    // Counts the last day in full: 5 March to 2 April makes 29 days.
    const auto length = sys_days(span.last) + days(1) - sys_days(span.first);
    // Both ends can be drawn, so the midnight after the last day is possible. The span is measured
    // in UTC, so in zones away from UTC some moments fall on a local day just outside it.
    auto somewhen = [&] {
      return from + seconds(std::uniform_int_distribution<std::int64_t>(
                        0, seconds(length).count())(m_random));
    };
    // "done" stands twice, giving it two of the four places, because the completed-task counts use
    // only that status.
    const char* statuses[] = {"done", "done", "todo", "inbox"};
    // Written as SQL literals, since NULL must go in without quotes. 'admin' belongs to neither
    // the productive nor the restorative list.
    const char* categories[] = {"NULL",     "'work'",  "'chores'",   "'rest'",
                                "'growth'", "'admin'", "'selfcare'", "'learning'"};
    std::string sql = "BEGIN;";
    const int tasks = 600;
    for (int i = 0; i < tasks; ++i) {
      // m_rows is never reset, so ids stay unique over all spans; the letter in front tells the
      // tables apart.
      const std::string id = "t" + std::to_string(m_rows++);
      m_task_ids.push_back(id);
      // Status and completion time are drawn apart, so there are done tasks without a time and
      // unfinished ones with a time, and the filter on each matters.
      sql +=
          "INSERT INTO tasks (id, title, status, created_at, completed_at, scheduled_start, "
          "category) VALUES ('" +
          id + "', 'Task', '" + statuses[make.below(4)] + "', '2026-01-01T00:00:00+00:00', " +
          maybe(make, make.instant(somewhen()), 5) + ", " +
          maybe(make, make.instant(somewhen()), 3) + ", " + categories[make.below(8)] + ");";
    }
    for (int i = 0; i < 500; ++i) {
      const sys_seconds start = somewhen();
      // An end can lie up to 699 minutes after the start, beyond the 480-minute cap and often past
      // midnight into the next day. A NULL leaves the session open.
      const std::string ended =
          make.below(6) == 0 ? "NULL" : sql_text(make.instant(start + minutes(make.below(700))));
      // The list holds the tasks of earlier spans too, so a session may belong to a task from
      // another year.
      const std::string task = make.below(3) == 0
                                   ? "NULL"
                                   : sql_text(m_task_ids[static_cast<std::size_t>(
                                         make.below(static_cast<int>(m_task_ids.size())))]);
      // A pause can reach 19999 seconds, longer than many sessions, which exercises the floor at
      // 0. Targets run from 5 to 204 minutes, so three times the target falls on both sides of
      // 480.
      sql +=
          "INSERT INTO focus_sessions (id, task_id, started_at, ended_at, "
          "paused_duration_seconds, target_duration_minutes) VALUES ('s" +
          std::to_string(m_rows++) + "', " + task + ", " + sql_text(make.instant(start)) + ", " +
          ended + ", " + std::to_string(make.below(4) == 0 ? make.below(20000) : 0) + ", " +
          std::to_string(5 + make.below(200)) + ");";
    }
    for (int i = 0; i < 500; ++i) {
      const std::string at = make.instant(somewhen());
      // The two scores go missing independently, so an entry may count for one average and not for
      // the other.
      sql +=
          "INSERT INTO mood_entries (id, recorded_at, entry_type, mood_score, energy_score, "
          "created_at) VALUES ('m" +
          std::to_string(m_rows++) + "', " + sql_text(at) + ", 'quick', " +
          (make.below(5) == 0 ? "NULL" : std::to_string(1 + make.below(10))) + ", " +
          (make.below(5) == 0 ? "NULL" : std::to_string(1 + make.below(10))) + ", " + sql_text(at) +
          ");";
    }
    for (int i = 0; i < 300; ++i) {
      // "end" is quoted because END is an SQL keyword. It can stay empty, as the oracle reads only
      // start and completed.
      sql += "INSERT INTO time_blocks (id, block_type, start, \"end\", completed) VALUES ('b" +
             std::to_string(m_rows++) + "', 'focus', " + sql_text(make.instant(somewhen())) +
             ", '', " + std::to_string(make.below(2)) + ");";
    }
    for (int i = 0; i < 300; ++i) {
      sql += "INSERT INTO medication_logs (id, medication_name, taken_at, created_at) VALUES ('l" +
             std::to_string(m_rows++) + "', 'M', " + sql_text(make.instant(somewhen())) + ", '');";
    }
    // Times without a date, which SQLite places on one fixed day. Bed at 22:30 and waking at 06:45
    // therefore give -15.75 hours, and the oracle adds 24 to reach 8.25.
    const char* times[] = {"22:30", "06:45", "01:00", "08:30", "23:59:59"};
    for (sys_days d = sys_days(span.first); d <= sys_days(span.last); d += days(1)) {
      // Some days get no sleep row, so that a missing value is compared as well. A day never gets
      // two, because the spans do not overlap and the oracle takes a single row per date.
      if (make.below(3) == 0) continue;
      sql += "INSERT INTO sleep_logs (id, date, bed_time, wake_time, created_at) VALUES ('z" +
             std::to_string(m_rows++) + "', '" + util::format_date(util::Date{d}) + "', " +
             maybe(make, times[make.below(5)], 6) + ", " + maybe(make, times[make.below(5)], 6) +
             ", '');";
    }
    // One transaction for the whole span, so the inserts are not committed one by one.
    run(sql + "COMMIT;");
  }

  // Runs a statement for one day and joins its columns into a string. Parameters count from 1, so
  // args[0] is ?1. quote() writes a missing value as the word NULL, so a "?" would mean a column
  // that is itself NULL.
  std::string day_row(database::Connection& db, std::string_view sql,
                      const std::vector<std::string>& args) {
    auto statement = db.prepare(sql);
    EXPECT_TRUE(statement.has_value()) << statement.error().message;
    for (std::size_t i = 0; i < args.size(); ++i)
      EXPECT_TRUE(statement->bind(static_cast<int>(i + 1), args[i]).has_value());
    auto row = statement->step();
    EXPECT_TRUE(row.has_value() && *row);
    std::string out;
    for (int c = 0; c < statement->column_count(); ++c)
      out += statement->column_text(c).value_or("?") + "|";
    return out;
  }

  DatabaseEnv m_env;
  // Optional because both are made in SetUp, from the test's parameter.
  std::optional<ScopedTz> m_tz;
  std::optional<TextMaker> m_make;
  // Draws the moments, while TextMaker draws their spelling and the other choices. The different
  // seed keeps the two from starting in the same state.
  std::mt19937 m_random{GetParam().seed + 1};
  std::shared_ptr<database::Pool> m_pool;
  std::vector<std::string> m_task_ids;
  int m_rows = 0;
};

TEST_P(MetricsEquivalence, EveryDayMatchesTheWholeTableStatements) {
  const util::Instant now = m_env.clock().now();
  // Stands in for the end of sessions still open, in whole seconds. The oracle accepts such
  // sessions only when the day asked for is today, so it needs both texts.
  const std::string now_text = util::format_instant(floor<seconds>(now), util::Suffix::PlusZero);
  const std::string today = util::format_date(util::local_date(now));
  // The four spans with their margins come to 84 days.
  int days_with_data = 0;
  for (const Span& span : kSpans) {
    // Two days beyond each end catch rows that the zone offset moves out of the span and also
    // compare days with little or no data.
    for (sys_days d = sys_days(span.first) - days(2); d <= sys_days(span.last) + days(2);
         d += days(1)) {
      const std::string date = util::format_date(util::Date{d});
      SCOPED_TRACE(date);
      // Stores the day's row in daily_metrics, which is then read back.
      auto aggregated = database::aggregate_daily_metrics(*m_pool, util::Date{d}, m_env.clock());
      ASSERT_TRUE(aggregated.has_value()) << aggregated.error().message;
      // Taken after the aggregation and given back at the end of each round, so the next
      // aggregation does not run while this one is held.
      auto connection = m_pool->acquire();
      ASSERT_TRUE(connection.has_value());
      const std::string expected = day_row(**connection, kOracleDaySql, {date, now_text, today});
      EXPECT_EQ(day_row(**connection, kStoredDaySql, {date}), expected);
      // The pattern is an empty day: four zero counts, no averages, no blocks and no medication.
      // Sleep and peak hour come after it, so a day with only a sleep row does not count as data.
      if (expected.find("|0|0|0|0|NULL|NULL|0|0|") == std::string::npos) ++days_with_data;
    }
  }
  // The data must reach the days compared, or the comparison proves nothing.
  EXPECT_GT(days_with_data, 60);
}

// The same days aggregated as one run, whose statements are prepared once and bound afresh for
// each day and whose writes share transactions: every day stored must still match.
TEST_P(MetricsEquivalence, DaysAggregatedInOneRunMatchTheWholeTableStatements) {
  const util::Instant now = m_env.clock().now();
  const std::string now_text = util::format_instant(floor<seconds>(now), util::Suffix::PlusZero);
  const std::string today = util::format_date(util::local_date(now));
  std::vector<util::Date> dates;
  for (const Span& span : kSpans) {
    for (sys_days d = sys_days(span.first) - days(2); d <= sys_days(span.last) + days(2);
         d += days(1))
      dates.emplace_back(d);
  }
  // Each day twice, so that the run spans more than one transaction.
  const std::size_t once = dates.size();
  // The bound is fixed beforehand because the vector grows inside the loop. The 84 days become
  // 168.
  for (std::size_t i = 0; i < once; ++i) dates.push_back(dates[i]);
  // The result counts every day in the run, repeated ones included.
  ASSERT_EQ(database::aggregate_metric_days(*m_pool, dates, m_env.clock()),
            static_cast<std::int64_t>(dates.size()));
  auto connection = m_pool->acquire();
  ASSERT_TRUE(connection.has_value());
  for (const util::Date date : dates) {
    const std::string text = util::format_date(date);
    // The stored row is what the second pass over the day left, so this also shows that
    // aggregating again does not add to the earlier values.
    EXPECT_EQ(day_row(**connection, kStoredDaySql, {text}),
              day_row(**connection, kOracleDaySql, {text, now_text, today}))
        << text;
  }
}

// Forty random ranges, ten in each span, are asked of both productivity lists and of the oracle.
TEST_P(MetricsEquivalence, ProductivityListsMatchTheWholeTableStatements) {
  TextMaker& make = *m_make;
  int ranges_with_data = 0;
  for (int round = 0; round < 40; ++round) {
    const Span& span = kSpans[static_cast<std::size_t>(round) % std::size(kSpans)];
    const auto length = static_cast<int>((sys_days(span.last) - sys_days(span.first)).count());
    // Starts between two days before the span and two days before its end.
    const sys_days start = sys_days(span.first) + days(make.below(length + 1) - 2);
    const sys_days end = start + days(make.below(10) - 1);  // now and then before the start
    const std::string from = util::format_date(util::Date{start});
    const std::string to = util::format_date(util::Date{end});
    SCOPED_TRACE(from + " to " + to);

    std::optional<std::vector<Slot>> hours_expected;
    std::optional<std::vector<Slot>> days_expected;
    {
      // The inner block returns the connection to the pool before the library calls below need
      // one.
      auto connection = m_pool->acquire();
      ASSERT_TRUE(connection.has_value());
      hours_expected = oracle_slots(**connection, "%H", 24, from, to);
      // %w numbers the weekdays from Sunday as 0 to Saturday as 6.
      days_expected = oracle_slots(**connection, "%w", 7, from, to);
    }

    auto hourly = database::get_hourly_productivity(*m_pool, util::Date{start}, util::Date{end});
    // The two must also agree on failing: where the oracle has no list because a group's minutes
    // cannot be read, the library has to return an error.
    ASSERT_EQ(hourly.has_value(), hours_expected.has_value());
    if (hourly) {
      for (std::size_t h = 0; h < 24; ++h) {
        const auto& got = (*hourly)[h];
        // The values follow the order of Slot's fields. Most are plain integers, so a changed
        // order would still compile and only the comparison would show it.
        const Slot slot{got.tasks_completed,    got.focus_minutes,       got.sessions_started,
                        got.productive_minutes, got.restorative_minutes, got.sample_count,
                        got.avg_mood,           got.avg_energy};
        EXPECT_EQ(describe(slot), describe((*hours_expected)[h])) << "hour " << h;
        // Counts hour slots with a task or a session, not ranges, so one round can add up to 24.
        if (slot.tasks + slot.sessions > 0) ++ranges_with_data;
      }
    }
    auto weekly =
        database::get_day_of_week_productivity(*m_pool, util::Date{start}, util::Date{end});
    // The same sessions may form other groups by weekday than by hour, so this list can fail or
    // succeed on its own.
    ASSERT_EQ(weekly.has_value(), days_expected.has_value());
    if (weekly) {
      for (std::size_t w = 0; w < 7; ++w) {
        const auto& got = (*weekly)[w];
        Slot expected = (*days_expected)[w];
        expected.sessions = 0;  // the weekday list has no session count
        const Slot slot{got.tasks_completed,    got.focus_minutes,       0,
                        got.productive_minutes, got.restorative_minutes, got.sample_count,
                        got.avg_mood,           got.avg_energy};
        EXPECT_EQ(describe(slot), describe(expected)) << "weekday " << w;
      }
    }
  }
  // Guards against a pass in which both sides were merely empty.
  EXPECT_GT(ranges_with_data, 100);
}

// In 2026 Berlin changes its clocks on 29 March and 25 October and New York on 8 March and 1
// November, all inside the first two spans. Tokyo has no change there and serves as the case of a
// constant offset, far enough from UTC to move many rows to another date.
INSTANTIATE_TEST_SUITE_P(Zones, MetricsEquivalence,
                         ::testing::Values(ZoneCase{"Europe/Berlin", 20260329},
                                           ZoneCase{"America/New_York", 20260308},
                                           ZoneCase{"Asia/Tokyo", 19700101}),
                         [](const auto& info) { return zone_test_name(info.param.zone); });

}  // namespace
}  // namespace lumenwick::test
