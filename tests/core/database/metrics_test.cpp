// Daily metrics and the productivity lists on a real encrypted database, in a zone with DST.
#include "core/database/metrics.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/models/record_json.hpp"
#include "core/util/time_text.hpp"
#include "tests/core/database/db_fixture.hpp"
#include "tests/support/scoped_tz.hpp"

namespace lumenwick::test {
namespace {

using namespace std::chrono_literals;

// The parse result is unwrapped without a check, so the text handed in has to be a well-formed
// instant; both helpers are meant for literals.
util::Instant at(std::string_view text) { return util::parse_instant(text).value(); }
util::Date day(std::string_view text) { return util::parse_date(text).value(); }

// New York is UTC-4 from 2025-03-09; the clock reads Friday 2025-03-14, 09:05 local.
constexpr std::string_view kNow = "2025-03-14T13:05:00Z";

// Each test gets its own database and a clock that stands still until the test advances it, so
// "today" is 2025-03-14 local and the update times can be compared exactly.
class Metrics : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock is set before the database is opened, so whatever the open stamps or computes from
    // it already uses the fixed time.
    m_env.clock().set_now(at(kNow));
    m_pool = m_env.open_ok();
    ASSERT_NE(m_pool, nullptr);
  }

  // A failed assertion in here leaves this helper, not the test that called it: the test is marked
  // as failed but runs on. The statement is printed with the error, so a bad insert can be told
  // from a wrong metric.
  void run(const std::string& sql) {
    auto done = exec(*m_pool, sql);
    ASSERT_TRUE(done.has_value()) << done.error().message << "\n" << sql;
  }

  // The helper puts quotes around `id` and `status`, while `completed_at`, `category` and
  // `scheduled` go into the statement as they are. They need to be NULL or a text with its own
  // quotes, such as "'work'". The creation time is fixed at the start of March, before the days
  // under test.
  void task(const std::string& id, const std::string& status, const std::string& completed_at,
            const std::string& category = "NULL", const std::string& scheduled = "NULL") {
    run("INSERT INTO tasks (id, title, status, created_at, completed_at, category, "
        "scheduled_start) VALUES ('" +
        id + "', 'Task', '" + status + "', '2025-03-01T00:00:00+00:00', " + completed_at + ", " +
        category + ", " + scheduled + ")");
  }

  // `ended_at` and `task_id` are SQL expressions (NULL or a quoted text).
  void session(const std::string& id, const std::string& started_at, const std::string& ended_at,
               int paused_seconds, int target_minutes, const std::string& task_id = "NULL") {
    run("INSERT INTO focus_sessions (id, task_id, started_at, ended_at, paused_duration_seconds, "
        "target_duration_minutes) VALUES ('" +
        id + "', " + task_id + ", '" + started_at + "', " + ended_at + ", " +
        std::to_string(paused_seconds) + ", " + std::to_string(target_minutes) + ")");
  }

  // `mood` and `energy` are SQL expressions, so "NULL" stores a missing score; `recorded_at` is
  // bare text and serves as the creation time too.
  void mood(const std::string& id, const std::string& recorded_at, const std::string& mood,
            const std::string& energy) {
    run("INSERT INTO mood_entries (id, recorded_at, entry_type, mood_score, energy_score, "
        "created_at) VALUES ('" +
        id + "', '" + recorded_at + "', 'quick', " + mood + ", " + energy + ", '" + recorded_at +
        "')");
  }

  // Reads the stored table rather than the returned struct, so a test can tell what was written
  // from what was reported. A row comes back as one text with its columns joined by "|" and SQL
  // nulls spelled NULL.
  std::vector<std::string> metrics_rows() {
    auto connection = m_pool->acquire();
    EXPECT_TRUE(connection.has_value());
    return rows(**connection, "SELECT * FROM daily_metrics ORDER BY date");
  }

  // Declared first on purpose: members are built in this order and destroyed in reverse, so the
  // zone is in force before the environment and the pool exist and is given back after both are
  // gone.
  const ScopedTz m_tz{"America/New_York"};
  DatabaseEnv m_env;
  std::shared_ptr<database::Pool> m_pool;
};

// Counts of an empty day are 0, while averages, sleep and peak hour are null, because 0 would read
// as a real measurement. A row is stored even so. The same update time ends in Z in the JSON and
// in +00:00 in the table.
TEST_F(Metrics, EmptyDayStoresZerosAndNulls) {
  auto metrics = database::aggregate_daily_metrics(*m_pool, day("2025-03-12"), m_env.clock());
  ASSERT_TRUE(metrics.has_value()) << metrics.error().message;
  EXPECT_EQ(models::to_json(*metrics),
            R"({"date":"2025-03-12","tasksCompleted":0,"tasksPlanned":0,"focusMinutes":0,)"
            R"("focusSessionsCount":0,"avgMood":null,"avgEnergy":null,"blocksCompleted":0,)"
            R"("medicationTaken":0,"sleepHours":null,"peakHour":null,)"
            R"("updatedAt":"2025-03-14T13:05:00Z"})");
  EXPECT_EQ(metrics_rows(), std::vector<std::string>{"2025-03-12|0|0|0|0|NULL|NULL|0|0|NULL|NULL|"
                                                     "2025-03-14T13:05:00+00:00"});
}

TEST_F(Metrics, AggregatingAgainReplacesTheRow) {
  ASSERT_TRUE(
      database::aggregate_daily_metrics(*m_pool, day("2025-03-12"), m_env.clock()).has_value());
  task("t1", "done", "'2025-03-12T15:00:00+00:00'");
  // Moves the clock from 13:05:00Z to 13:06:30Z, so the second run's update time differs from the
  // first and shows that the row was rewritten.
  m_env.clock().advance(90s);
  auto again = database::aggregate_daily_metrics(*m_pool, day("2025-03-12"), m_env.clock());
  ASSERT_TRUE(again.has_value()) << again.error().message;
  EXPECT_EQ(again->tasks_completed, 1);
  EXPECT_EQ(again->updated_at, at("2025-03-14T13:06:30Z"));
  // One row for the date, not two. The completion at 15:00Z is 11:00 in New York, which gives the
  // peak hour 11 in the next-to-last column.
  EXPECT_EQ(metrics_rows(), std::vector<std::string>{"2025-03-12|1|0|0|0|NULL|NULL|0|0|NULL|11|"
                                                     "2025-03-14T13:06:30+00:00"});
}

// Plants rows on both sides of the local day's borders for each source, so that grouping by the
// UTC date, or by a fixed winter offset, would give other counts.
TEST_F(Metrics, DayOfEverySource) {
  // Wednesday 2025-03-12 local runs from 04:00Z to 04:00Z the next day.
  task("t1", "done", "'2025-03-12T13:10:00+00:00'");
  // The fraction of a second has to be understood as well: without this row the day would have
  // three completed tasks and no hour with two of them.
  task("t2", "done", "'2025-03-12T13:50:00.5+00:00'");
  task("t3", "done", "'2025-03-12T18:00:00+00:00'");
  task("t4", "done", "'2025-03-13T03:30:00+00:00'");  // 23:30 local: still the 12th
  task("t5", "todo", "'2025-03-12T13:20:00+00:00'");  // not done
  task("t6", "done", "'2025-03-12T03:30:00+00:00'");  // 23:30 on the 11th
  // Planned tasks are found by their scheduled start. p1 is at 10:00 local and p2 at 23:59, the
  // last minute of the day; p3 starts exactly at midnight and belongs to the next day, so the end
  // of the range is exclusive.
  task("p1", "todo", "NULL", "NULL", "'2025-03-12T14:00:00+00:00'");
  task("p2", "todo", "NULL", "NULL", "'2025-03-13T03:59:00+00:00'");
  task("p3", "todo", "NULL", "NULL", "'2025-03-13T04:00:00+00:00'");  // the 13th
  mood("m1", "2025-03-12T12:00:00+00:00", "3", "2");
  mood("m2", "2025-03-12T20:00:00+00:00", "4", "NULL");
  mood("m3", "2025-03-13T05:00:00+00:00", "1", "1");  // the 13th
  // b1 is the one block that counts: b2 lies in the day but is not completed, and b3 is completed
  // but starts at 00:30 on the 13th. The column name end is quoted because it is an SQL keyword.
  run("INSERT INTO time_blocks (id, block_type, start, \"end\", completed) VALUES "
      "('b1', 'focus', '2025-03-12T15:00:00+00:00', '2025-03-12T16:00:00+00:00', 1), "
      "('b2', 'focus', '2025-03-12T17:00:00+00:00', '2025-03-12T18:00:00+00:00', 0), "
      "('b3', 'focus', '2025-03-13T04:30:00+00:00', '2025-03-13T05:00:00+00:00', 1)");
  run("INSERT INTO medication_logs (id, medication_name, taken_at, created_at) VALUES "
      "('l1', 'Old', '2025-03-12T13:00:00+00:00', '2025-03-12T13:00:00+00:00')");
  // Dose logs are not what medication_taken counts.
  run("INSERT INTO medication_profiles (id, name, created_at, updated_at) VALUES "
      "('mp', 'New', '2025-03-01T00:00:00+00:00', '2025-03-01T00:00:00+00:00')");
  run("INSERT INTO dose_logs (id, medication_id, actual_time, created_at) VALUES "
      "('d1', 'mp', '2025-03-12T13:00:00+00:00', '2025-03-12T13:00:00+00:00')");
  // Bed and wake time are plain clock times without a date or zone; the row is tied to the day by
  // its date column.
  run("INSERT INTO sleep_logs (id, date, bed_time, wake_time, created_at) VALUES "
      "('s1', '2025-03-12', '22:30', '06:45', '2025-03-12T11:00:00+00:00')");

  auto metrics = database::aggregate_daily_metrics(*m_pool, day("2025-03-12"), m_env.clock());
  ASSERT_TRUE(metrics.has_value()) << metrics.error().message;
  EXPECT_EQ(metrics->tasks_completed, 4);
  EXPECT_EQ(metrics->tasks_planned, 2);
  // (3 + 4) / 2 = 3.5 for mood. The missing energy of m2 is left out of the average instead of
  // counting as 0, so energy is 2 / 1 = 2.0 and not 1.0.
  EXPECT_EQ(metrics->avg_mood, 3.5);
  EXPECT_EQ(metrics->avg_energy, 2.0);
  EXPECT_EQ(metrics->blocks_completed, 1);
  EXPECT_EQ(metrics->medication_taken, 1);
  EXPECT_EQ(metrics->sleep_hours, 8.25);
  // t1 and t2 were finished at 09:10 and 09:50 local, so hour 9 has two completions against one
  // each for hours 14 and 23.
  EXPECT_EQ(metrics->peak_hour, 9);

  // t6 has to turn up on the day before, at 23:30 local, rather than get lost between the two
  // days. Aggregating a second date adds a row and leaves that of the 12th in place.
  auto before = database::aggregate_daily_metrics(*m_pool, day("2025-03-11"), m_env.clock());
  ASSERT_TRUE(before.has_value()) << before.error().message;
  EXPECT_EQ(before->tasks_completed, 1);
  EXPECT_EQ(before->peak_hour, 23);
  EXPECT_EQ(metrics_rows().size(), 2u);
}

// A wake time earlier than the bed time means the night crossed midnight, so a day is added: 06:45
// - 22:30 + 24:00 = 8.25 hours. From 01:00 to 08:30 no day is added and the result is 7.5.
TEST_F(Metrics, SleepHours) {
  const struct {
    const char* name;
    const char* bed;
    const char* wake;
    std::optional<double> hours;
  } cases[] = {
      {"across midnight", "'22:30'", "'06:45'", 8.25},
      {"after midnight", "'01:00'", "'08:30'", 7.5},
      {"no bed time", "NULL", "'06:45'", std::nullopt},
      {"no log", nullptr, nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share the row id s1, so the row of the case before has to go first; this also
    // gives the "no log" case its empty table.
    run("DELETE FROM sleep_logs");
    // A null pointer means that no row is planted, whereas the text "NULL" plants a row without a
    // bed time. Both have to end in an absent value, not in 0 hours.
    if (c.bed)
      run(std::string("INSERT INTO sleep_logs (id, date, bed_time, wake_time, created_at) VALUES "
                      "('s1', '2025-03-12', ") +
          c.bed + ", " + c.wake + ", '2025-03-12T11:00:00+00:00')");
    auto metrics = database::aggregate_daily_metrics(*m_pool, day("2025-03-12"), m_env.clock());
    ASSERT_TRUE(metrics.has_value()) << metrics.error().message;
    EXPECT_EQ(metrics->sleep_hours, c.hours);
  }
}

// A finished session is credited with its length less the pauses, not below 0 and not above 480
// minutes. The daily metrics also stop at three times the target, which the two lists do not: 200
// minutes with a target of 25 give 75 in the daily row and 200 in the lists. An open session
// counts in the daily metrics if it started today, measured up to the clock's now, and is absent
// from the lists.
TEST_F(Metrics, FocusSessionCredit) {
  const struct {
    const char* name;
    const char* started_at;
    const char* ended_at;  // SQL: NULL or a quoted text
    int paused_seconds;
    int target_minutes;
    const char* date;
    int daily_minutes;
    int daily_sessions;
    int hour;  // local hour of the start, in the hourly list
    int list_minutes;
    int list_sessions;
  } cases[] = {
      {"three times a short target", "2025-03-12T13:00:00+00:00", "'2025-03-12T16:20:00+00:00'", 0,
       25, "2025-03-12", 75, 1, 9, 200, 1},
      {"480 at most", "2025-03-12T13:00:00+00:00", "'2025-03-12T23:00:00+00:00'", 0, 180,
       "2025-03-12", 480, 1, 9, 480, 1},
      {"paused longer than it ran", "2025-03-12T13:00:00+00:00", "'2025-03-12T13:10:00+00:00'", 900,
       25, "2025-03-12", 0, 1, 9, 0, 1},
      {"paused time comes off", "2025-03-12T13:00:00+00:00", "'2025-03-12T13:30:59+00:00'", 61, 25,
       "2025-03-12", 29, 1, 9, 29, 1},
      {"open today, up to now", "2025-03-14T12:35:00+00:00", "NULL", 60, 25, "2025-03-14", 29, 1, 8,
       0, 0},
      {"open today, capped", "2025-03-14T09:00:00+00:00", "NULL", 0, 25, "2025-03-14", 75, 1, 5, 0,
       0},
      {"open on an earlier day", "2025-03-13T12:35:00+00:00", "NULL", 0, 25, "2025-03-13", 0, 0, 8,
       0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run("DELETE FROM focus_sessions");
    session("f1", c.started_at, c.ended_at, c.paused_seconds, c.target_minutes);

    auto metrics = database::aggregate_daily_metrics(*m_pool, day(c.date), m_env.clock());
    ASSERT_TRUE(metrics.has_value()) << metrics.error().message;
    EXPECT_EQ(metrics->focus_minutes, c.daily_minutes);
    EXPECT_EQ(metrics->focus_sessions_count, c.daily_sessions);

    // Start and end are both inclusive, so passing the same date twice asks for exactly that day.
    auto hours = database::get_hourly_productivity(*m_pool, day(c.date), day(c.date));
    ASSERT_TRUE(hours.has_value()) << hours.error().message;
    EXPECT_EQ((*hours)[c.hour].focus_minutes, c.list_minutes);
    EXPECT_EQ((*hours)[c.hour].sessions_started, c.list_sessions);
    auto days = database::get_day_of_week_productivity(*m_pool, day(c.date), day(c.date));
    ASSERT_TRUE(days.has_value()) << days.error().message;
    // `c_encoding` numbers the days from Sunday = 0, the same order as the list, so it can be used
    // as the index.
    int weekday = std::chrono::weekday(std::chrono::sys_days(day(c.date))).c_encoding();
    EXPECT_EQ((*days)[weekday].focus_minutes, c.list_minutes);
  }
}

// With the table renamed, one of the aggregate's queries fails although the other sources can
// still be read. The error has to reach the caller with SQLite's own text, and no half-filled row
// may be left behind.
TEST_F(Metrics, AFailingQueryWritesNothing) {
  run("ALTER TABLE sleep_logs RENAME TO sleep_logs_old");
  auto metrics = database::aggregate_daily_metrics(*m_pool, day("2025-03-12"), m_env.clock());
  ASSERT_FALSE(metrics.has_value());
  EXPECT_NE(metrics.error().message.find("no such table: sleep_logs"), std::string::npos)
      << metrics.error().message;
  EXPECT_TRUE(metrics_rows().empty());
}

TEST_F(Metrics, ARunOfDaysThatCannotBeAggregatedWritesNothingAndHoldsNoLock) {
  run("ALTER TABLE sleep_logs RENAME TO sleep_logs_old");
  const std::vector<util::Date> dates = {day("2025-03-11"), day("2025-03-12")};
  // The run reports how many days it managed to write instead of returning an error, so a failure
  // shows as 0.
  EXPECT_EQ(database::aggregate_metric_days(*m_pool, dates, m_env.clock()), 0);
  EXPECT_TRUE(metrics_rows().empty());
  // Renaming needs the write lock, so this statement would fail if the failed run had left a
  // transaction open on another connection. The same dates then succeed, which shows that the pool
  // is still usable.
  run("ALTER TABLE sleep_logs_old RENAME TO sleep_logs");
  EXPECT_EQ(database::aggregate_metric_days(*m_pool, dates, m_env.clock()), 2);
  EXPECT_EQ(metrics_rows().size(), 2u);
}

// The remaining fields keep their defaults, which the comparison as JSON checks too: an hour
// without data must equal a row that has just its number set.
models::HourlyProductivity hour_row(int hour) {
  models::HourlyProductivity row;
  row.hour = hour;
  return row;
}

models::DayOfWeekProductivity day_row(int day, std::string name) {
  models::DayOfWeekProductivity row;
  row.day = day;
  row.day_name = std::move(name);
  return row;
}

TEST_F(Metrics, EmptyRangesStillListEveryHourAndDay) {
  std::vector<models::HourlyProductivity> hours;
  for (int h = 0; h < 24; ++h) hours.push_back(hour_row(h));
  const std::vector<models::DayOfWeekProductivity> days = {
      day_row(0, "Sunday"),   day_row(1, "Monday"), day_row(2, "Tuesday"), day_row(3, "Wednesday"),
      day_row(4, "Thursday"), day_row(5, "Friday"), day_row(6, "Saturday")};
  // Lies one day before the first range and on the start date of the second. A reversed range has
  // to stay empty; if its ends were swapped, this entry would show up in the averages.
  mood("m1", "2025-03-12T12:00:00+00:00", "3", "2");
  const struct {
    const char* name;
    const char* start;
    const char* end;
  } cases[] = {{"no data in range", "2025-03-13", "2025-03-20"},
               {"start after end", "2025-03-12", "2025-03-11"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto hourly = database::get_hourly_productivity(*m_pool, day(c.start), day(c.end));
    ASSERT_TRUE(hourly.has_value()) << hourly.error().message;
    EXPECT_EQ(models::to_json(*hourly), models::to_json(hours));
    auto weekly = database::get_day_of_week_productivity(*m_pool, day(c.start), day(c.end));
    ASSERT_TRUE(weekly.has_value()) << weekly.error().message;
    EXPECT_EQ(models::to_json(*weekly), models::to_json(days));
  }
}

// The expected lists are built by hand from empty rows, and the comparison covers the complete
// JSON, so a value that lands in a wrong hour or weekday fails as well. Task completions here go
// by completion time alone, unlike the daily metrics, which also want the status done.
TEST_F(Metrics, ProductivityByHourAndWeekday) {
  // Monday 2025-03-10 to Wednesday 2025-03-12, local.
  task("a", "done", "'2025-03-10T13:10:00+00:00'", "'work'");  // Mon 09:10
  task("b", "todo", "'2025-03-11T13:20:00+00:00'");            // Tue 09:20, any status counts
  task("c", "done", "'2025-03-11T13:40:00+00:00'");            // Tue 09:40
  task("d", "done", "'2025-03-13T03:30:00+00:00'");            // Wed 23:30
  task("g", "done", "'2025-03-12T13:05:00+00:00'");            // Wed 09:05
  task("e", "done", "'2025-03-13T04:30:00+00:00'");            // Thu 00:30, out of range
  task("f", "done", "'2025-03-10T03:30:00+00:00'");            // Sun 23:30, out of range
  task("r", "todo", "NULL", "'rest'");
  task("x", "todo", "NULL", "'admin'");
  // Minutes are split by the category of the linked task: s1 is work and counts as productive, s2
  // is rest and counts as restorative. s3 has no task, so its minutes appear in the total but in
  // neither part.
  session("s1", "2025-03-10T13:00:00+00:00", "'2025-03-10T16:20:00+00:00'", 0, 25, "'a'");
  session("s2", "2025-03-12T13:30:00+00:00", "'2025-03-12T23:30:00+00:00'", 0, 25, "'r'");
  session("s3", "2025-03-12T13:45:00+00:00", "'2025-03-12T14:15:00+00:00'", 600, 25);
  session("s4", "2025-03-11T18:00:00+00:00", "'2025-03-11T18:10:00+00:00'", 900, 25, "'x'");
  session("s5", "2025-03-12T14:00:00+00:00", "NULL", 0, 25, "'a'");  // still open
  mood("m1", "2025-03-10T13:05:00+00:00", "2", "4");
  mood("m2", "2025-03-12T13:55:00+00:00", "5", "NULL");
  mood("m3", "2025-03-11T22:00:00+00:00", "3", "3");

  std::vector<models::HourlyProductivity> hours;
  for (int h = 0; h < 24; ++h) hours.push_back(hour_row(h));
  hours[9].tasks_completed = 4;
  // s1 gives 200 minutes, s2 ran 600 and is cut to 480, and s3 ran 30 less 10 of pause. A
  // session's minutes all go to the local hour it started in, even when it runs on for hours.
  hours[9].focus_minutes = 200 + 480 + 20;
  hours[9].sessions_started = 3;
  hours[9].productive_minutes = 200;
  hours[9].restorative_minutes = 480;
  hours[9].sample_count = 3;  // tasks on Mon, Tue and Wed; sessions on Mon and Wed
  // m1 and m2 fall into this hour: (2 + 5) / 2 = 3.5. Energy comes from m1 alone.
  hours[9].avg_mood = 3.5;
  hours[9].avg_energy = 4.0;
  // s4 was paused for longer than it ran. It adds no minutes but still counts as a started
  // session, and its day as a sample.
  hours[14].sessions_started = 1;
  hours[14].sample_count = 1;
  // A mood entry by itself fills the averages and leaves the sample count at 0.
  hours[18].avg_mood = 3.0;
  hours[18].avg_energy = 3.0;
  hours[23].tasks_completed = 1;
  hours[23].sample_count = 1;
  auto hourly = database::get_hourly_productivity(*m_pool, day("2025-03-10"), day("2025-03-12"));
  ASSERT_TRUE(hourly.has_value()) << hourly.error().message;
  EXPECT_EQ(models::to_json(*hourly), models::to_json(hours));

  std::vector<models::DayOfWeekProductivity> days = {
      day_row(0, "Sunday"),   day_row(1, "Monday"), day_row(2, "Tuesday"), day_row(3, "Wednesday"),
      day_row(4, "Thursday"), day_row(5, "Friday"), day_row(6, "Saturday")};
  days[1].tasks_completed = 1;
  days[1].focus_minutes = 200;
  days[1].productive_minutes = 200;
  // Samples are distinct dates, not rows: Tuesday has two tasks and a session and still counts 1,
  // as the range holds one Tuesday.
  days[1].sample_count = 1;
  days[1].avg_mood = 2.0;
  days[1].avg_energy = 4.0;
  days[2].tasks_completed = 2;
  days[2].sample_count = 1;
  days[2].avg_mood = 3.0;
  days[2].avg_energy = 3.0;
  // d and g. The completion of d is on the 13th in UTC, but at 23:30 on Wednesday in local time.
  days[3].tasks_completed = 2;
  days[3].focus_minutes = 480 + 20;
  days[3].restorative_minutes = 480;
  days[3].sample_count = 1;
  days[3].avg_mood = 5.0;
  auto weekly =
      database::get_day_of_week_productivity(*m_pool, day("2025-03-10"), day("2025-03-12"));
  ASSERT_TRUE(weekly.has_value()) << weekly.error().message;
  EXPECT_EQ(models::to_json(*weekly), models::to_json(days));
}

}  // namespace
}  // namespace lumenwick::test
