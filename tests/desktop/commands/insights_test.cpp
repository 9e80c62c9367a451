// The insights commands through the production registry, on a real encrypted database whose
// pool runs on a fake clock, in a zone where local and UTC days agree and in zones where they
// differ (Tokyo is UTC+9: anything before 09:00 local is stored under the previous UTC date;
// New York is behind UTC, so an evening is stored under the next UTC date).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/database/tasks.hpp"
#include "core/models/enums.hpp"
#include "core/models/task.hpp"
#include "core/util/local_time.hpp"
#include "core/util/time_text.hpp"
#include "core/util/uuid.hpp"
#include "tests/desktop/commands/zoned_command_env.hpp"

namespace lumenwick::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Today in the tests: Wednesday 2024-05-01, 15:00 local in either zone.
constexpr const char* kToday = "2024-05-01";

// Runs each test once per zone. Helpers seed rows from local wall times, either through the
// database layer (tasks) or with raw SQL (sessions and moods), and the wrappers below them call
// commands and return the decoded JSON. Expected values are therefore the same in each zone, and a
// command that grouped by the stored UTC date would fail in the zones that differ.
class InsightsCommands : public ZonedCommandEnv {
 protected:
  // The 15:00 start matters twice: running sessions are measured against it, and tests that
  // advance the clock by about an hour stay on the same local day.
  void SetUp() override { open_at(std::string(kToday) + " 15:00"); }

  // A task through the database layer; `completed` and `created` are local wall times.
  void task(const std::optional<std::string>& completed, models::TaskStatus status,
            const std::string& created = "2024-04-01 12:00") {
    // Status and completion time are set independently, so a test can store a completion time on a
    // task that is not done, or a done task with no completion time.
    models::Task t;
    t.id = util::uuid_v4();
    t.title = "Task";
    t.status = status;
    t.created_at = local_at(created);
    if (completed) t.completed_at = local_at(*completed);
    auto done = database::create_task(*m_pool, t);
    // A failed ASSERT returns from this helper, not from the calling test, which runs on with the
    // row missing.
    ASSERT_TRUE(done.has_value()) << done.error().message;
  }
  void done_task(const std::string& completed) { task(completed, models::TaskStatus::Done); }

  // `end` is an SQL expression: NULL while running, or a quoted text.
  void session(const std::string& start, const std::string& end, int paused_seconds,
               int target_minutes) {
    // `end` is spliced in as it stands, so the caller supplies the quotes. That is what lets one
    // helper store NULL, a proper time or a text that is no time at all.
    run("INSERT INTO focus_sessions (id, started_at, ended_at, paused_duration_seconds, "
        "target_duration_minutes) VALUES ('" +
        util::to_string(util::uuid_v4()) + "', " + quoted(local_at(start)) + ", " + end + ", " +
        std::to_string(paused_seconds) + ", " + std::to_string(target_minutes) + ")");
  }
  // The length is added to the start instant, not to the wall time, so the stored span is exactly
  // `length` in any zone.
  void ended_session(const std::string& start, std::chrono::seconds length, int paused_seconds,
                     int target_minutes) {
    session(start, quoted(local_at(start) + length), paused_seconds, target_minutes);
  }

  // Both scores are SQL fragments, like `end` above: pass "NULL" to leave one out.
  void mood(const std::string& recorded, const std::string& mood, const std::string& energy) {
    const std::string at = quoted(local_at(recorded));
    run("INSERT INTO mood_entries (id, recorded_at, entry_type, mood_score, energy_score, "
        "created_at) VALUES ('" +
        util::to_string(util::uuid_v4()) + "', " + at + ", 'quick', " + mood + ", " + energy +
        ", " + at + ")");
  }

  // This writes as well as reads: the command stores the day's row in daily_metrics, so a call
  // here shows up in metric_dates() and in get_daily_metrics.
  json day_metrics(const std::string& date) {
    return ok("aggregate_daily_metrics", {{"date", date}});
  }
  // Both dates are included, so passing one date twice asks for that single local day.
  json hourly(const std::string& from, const std::string& to) {
    return ok("get_hourly_productivity", {{"startDate", from}, {"endDate", to}});
  }
  json weekdays(const std::string& from, const std::string& to) {
    return ok("get_day_of_week_productivity", {{"startDate", from}, {"endDate", to}});
  }

  // Reads the table directly, to show which days were written rather than what a command answered.
  std::vector<std::string> metric_dates() {
    return column(*m_pool, "SELECT date FROM daily_metrics ORDER BY date");
  }
};

TEST_P(InsightsCommands, EmptyDatabaseHasNoDaysAndTodayAggregatesToZeros) {
  EXPECT_EQ(ok("get_data_day_count"), 0);
  EXPECT_EQ(ok("backfill_daily_metrics"), 0);
  // Backfilling an empty database does not even store today, while aggregating today explicitly
  // does, as the checks below show.
  EXPECT_TRUE(metric_dates().empty());
  EXPECT_EQ(ok("get_daily_metrics", {{"startDate", "2024-01-01"}, {"endDate", "2024-12-31"}}),
            json::array());

  // The fake clock stands still between this reading and the command, so `updatedAt` can be
  // compared exactly.
  const std::string now = util::format_instant(m_env.clock().now(), util::Suffix::Z);
  // Values with nothing to average or rank are present as null, while counts and minutes are 0.
  // Leaving out a null key would fail the comparison.
  const json expected = {{"date", kToday},        {"tasksCompleted", 0},     {"tasksPlanned", 0},
                         {"focusMinutes", 0},     {"focusSessionsCount", 0}, {"avgMood", nullptr},
                         {"avgEnergy", nullptr},  {"blocksCompleted", 0},    {"medicationTaken", 0},
                         {"sleepHours", nullptr}, {"peakHour", nullptr},     {"updatedAt", now}};
  // Without a `date` argument the command takes the current local day.
  const json today = ok("aggregate_daily_metrics");
  EXPECT_EQ(today, expected);
  EXPECT_EQ(today.size(), 12u);
  EXPECT_EQ(metric_dates(), std::vector<std::string>{kToday});
  EXPECT_EQ(ok("get_daily_metrics", {{"startDate", kToday}, {"endDate", kToday}}),
            json::array({expected}));
}

// Traced: 600 minutes at target 25 credit min(75, 480) = 75 but show as 480 in the views. 1000
// minutes at target 200 reach 480 in both, since 3 × 200 = 600 exceeds the fixed cap. 10 minutes
// with 1200 s paused come to -10 and become 0. 100 minutes less 1800 s paused leave 70, under the
// cap of 150.
TEST_P(InsightsCommands, CreditedAndInsightMinutesClampInTheirOwnOrder) {
  // Daily metrics: floored at 0, then capped at min(3 × target, 480). Hour and weekday views:
  // capped at 480, then floored at 0. Each case on its own day, started at 05:30 local.
  const struct {
    const char* day;
    std::chrono::seconds length;
    int paused_seconds;
    int target;
    // Expected `focusMinutes` of the daily metrics.
    int credited;
    // Expected `focusMinutes` of the hour and weekday views.
    int insight;
  } cases[] = {
      {"2024-04-20", 600min, 0, 25, 75, 480},     {"2024-04-21", 1000min, 0, 200, 480, 480},
      {"2024-04-22", 10min, 1200, 25, 0, 0},       // paused longer than the wall time
      {"2024-04-23", 30min + 59s, 0, 25, 30, 30},  // whole minutes, truncated
      {"2024-04-24", 100min, 1800, 50, 70, 70},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.day);
    // Even the longest case, 1000 minutes from 05:30, ends at 22:10, so no session crosses into
    // another local day.
    ended_session(std::string(c.day) + " 05:30", c.length, c.paused_seconds, c.target);
    const json metrics = day_metrics(c.day);
    EXPECT_EQ(metrics["focusMinutes"], c.credited);
    EXPECT_EQ(metrics["focusSessionsCount"], 1);

    const json hours = hourly(c.day, c.day);
    ASSERT_EQ(hours.size(), 24u);
    // The whole session belongs to the hour it started in; it is not spread over the hours it ran
    // through.
    EXPECT_EQ(hours[5]["focusMinutes"], c.insight);
    EXPECT_EQ(hours[5]["sessionsStarted"], 1);
    EXPECT_EQ(hours[5]["sampleCount"], 1);

    // c_encoding() counts from Sunday = 0, which is the order of the weekday view. 2024-04-20 is a
    // Saturday, so its minutes are looked up at index 6.
    const auto weekday =
        std::chrono::weekday(std::chrono::sys_days(util::parse_date(c.day).value()));
    const json days = weekdays(c.day, c.day);
    ASSERT_EQ(days.size(), 7u);
    EXPECT_EQ(days[weekday.c_encoding()]["focusMinutes"], c.insight);
  }
}

TEST_P(InsightsCommands, RunningSessionCountsUpToNowOnlyOnToday) {
  // Started 40 minutes before now, today; another left running since yesterday.
  session(std::string(kToday) + " 14:20", "NULL", 0, 25);
  // This one contributes neither minutes nor a session to its day: an open session counts on today
  // alone, so a forgotten one cannot inflate a past day.
  session("2024-04-30 06:00", "NULL", 0, 25);

  const json today = ok("aggregate_daily_metrics");
  // 14:20 to 15:00 is 40 minutes, below the cap of 3 × 25 = 75.
  EXPECT_EQ(today["focusMinutes"], 40);
  EXPECT_EQ(today["focusSessionsCount"], 1);
  const json yesterday = day_metrics("2024-04-30");
  EXPECT_EQ(yesterday["focusMinutes"], 0);
  EXPECT_EQ(yesterday["focusSessionsCount"], 0);

  // The hour views take ended sessions only.
  EXPECT_EQ(hourly("2024-04-30", kToday)[14]["sessionsStarted"], 0);
  // Hours 14 and 6 are where the two open sessions started, so a view that took them in would show
  // 1 here.
  EXPECT_EQ(hourly("2024-04-30", kToday)[6]["sessionsStarted"], 0);
}

TEST_P(InsightsCommands, SleepHoursAndPeakHourOfTheLocalDay) {
  // A wake time earlier than the bed time means the night crossed midnight: 23:30 to 07:00 is 7.5
  // hours. 01:00 to 08:15 stays within one day and gives 7.25. Without a wake time there is no
  // length, so the answer is null and not 0.
  run("INSERT INTO sleep_logs (id, date, bed_time, wake_time, created_at) VALUES "
      "('s1', '2024-04-10', '23:30', '07:00', '2024-04-10T08:00:00+00:00'), "
      "('s2', '2024-04-11', '01:00', '08:15', '2024-04-11T08:00:00+00:00'), "
      "('s3', '2024-04-12', '23:00', NULL, '2024-04-12T08:00:00+00:00')");
  EXPECT_EQ(day_metrics("2024-04-10")["sleepHours"], 7.5);
  EXPECT_EQ(day_metrics("2024-04-11")["sleepHours"], 7.25);
  EXPECT_EQ(day_metrics("2024-04-12")["sleepHours"], nullptr);

  // Hour 9 gets two finished tasks and hour 14 gets one. The two unfinished tasks below also fall
  // in hour 14, so counting them would move the peak from 9 to 14.
  done_task("2024-04-15 09:10");
  done_task("2024-04-15 09:40");
  done_task("2024-04-15 14:05");
  // Not done: counts for neither the peak nor the completed tasks.
  task("2024-04-15 14:30", models::TaskStatus::Scheduled);
  task("2024-04-15 14:40", models::TaskStatus::Scheduled);
  const json day = day_metrics("2024-04-15");
  EXPECT_EQ(day["peakHour"], 9);
  EXPECT_EQ(day["tasksCompleted"], 3);
  EXPECT_EQ(day_metrics("2024-04-16")["peakHour"], nullptr);
}

TEST_P(InsightsCommands, SampleCountTakesTheLargerOfTaskAndSessionDates) {
  // Hour 07 local: tasks done on two dates, ended sessions on three.
  done_task("2024-04-01 07:05");
  // A second task on the same date raises the task count but not the number of dates.
  done_task("2024-04-01 07:45");
  done_task("2024-04-02 07:15");
  for (const char* date : {"2024-04-01", "2024-04-02", "2024-04-03"})
    ended_session(std::string(date) + " 07:30", 20min, 0, 25);
  // Hour 08: tasks on two dates, one session. Hour 21: mood entries only.
  done_task("2024-04-01 08:10");
  done_task("2024-04-03 08:10");
  ended_session("2024-04-02 08:30", 20min, 0, 25);
  mood("2024-04-01 21:00", "4", "2");
  mood("2024-04-02 21:30", "2", "NULL");

  const json hours = hourly("2024-04-01", "2024-04-03");
  EXPECT_EQ(hours[7]["tasksCompleted"], 3);
  EXPECT_EQ(hours[7]["sessionsStarted"], 3);
  // Three sessions of 20 minutes.
  EXPECT_EQ(hours[7]["focusMinutes"], 60);
  // Tasks cover two dates and sessions three, so the larger is 3.
  EXPECT_EQ(hours[7]["sampleCount"], 3);
  // Tasks fall on the 1st and 3rd, the session on the 2nd. The union would be three dates; the
  // larger of the two counts is 2.
  EXPECT_EQ(hours[8]["sampleCount"], 2);
  // Mood entries feed the averages but add nothing to the sample count.
  EXPECT_EQ(hours[21]["sampleCount"], 0);
  EXPECT_EQ(hours[21]["avgMood"], 3.0);
  // The entry without an energy score is left out of the average. Counted as 0 it would pull the
  // result down to 1.0.
  EXPECT_EQ(hours[21]["avgEnergy"], 2.0);
  EXPECT_EQ(hours[21]["tasksCompleted"], 0);

  // Monday 2024-04-01 holds three tasks and a session on one date.
  const json days = weekdays("2024-04-01", "2024-04-03");
  EXPECT_EQ(days[1]["tasksCompleted"], 3);
  // Tasks and the session share one date, so four records still make one sample.
  EXPECT_EQ(days[1]["sampleCount"], 1);
  EXPECT_EQ(days[1]["avgMood"], 4.0);
  EXPECT_EQ(days[3]["tasksCompleted"], 1);
}

TEST_P(InsightsCommands, RecentAggregationSkipsDaysAggregatedWithinTheHour) {
  done_task(std::string(kToday) + " 08:00");
  mood("2024-04-29 06:00", "3", "3");
  ended_session("2024-04-01 04:00", 25min, 0, 25);  // exactly 30 days back: in the window
  ended_session("2024-03-31 23:00", 25min, 0, 25);  // 31 days back: outside it

  // Without `days` the window reaches 30 days back. Days in it that hold no records get no row, so
  // the answer is 3 and not 31.
  EXPECT_EQ(ok("aggregate_recent_metrics"), 3);
  EXPECT_EQ(metric_dates(), (std::vector<std::string>{"2024-04-01", "2024-04-29", kToday}));
  EXPECT_EQ(ok("aggregate_recent_metrics"), 0);
  m_env.clock().advance(59min);
  // 59 minutes after the first run the stored rows still count as fresh and are skipped.
  EXPECT_EQ(ok("aggregate_recent_metrics", {{"days", 30}}), 0);
  m_env.clock().advance(2min);
  // Now 61 minutes have passed, so stored rows are due again. Two days back reaches 2024-04-29,
  // and that day and today are the two in range with records.
  EXPECT_EQ(ok("aggregate_recent_metrics", {{"days", 2}}), 2);

  // The day command always recomputes.
  const json first = ok("aggregate_daily_metrics");
  m_env.clock().advance(1min);
  const json second = ok("aggregate_daily_metrics");
  EXPECT_NE(first["updatedAt"], second["updatedAt"]);
  EXPECT_EQ(second["tasksCompleted"], 1);
}

TEST_P(InsightsCommands, RecentAggregationTakesAnyDayCount) {
  done_task(std::string(kToday) + " 08:00");
  // A negative count puts the start of the window after today, leaving no day to aggregate.
  EXPECT_EQ(ok("aggregate_recent_metrics", {{"days", -1}}), 0);
  EXPECT_TRUE(metric_dates().empty());
  // The largest 32-bit count has to produce an integer answer instead of an error; the number
  // itself is not fixed here.
  EXPECT_TRUE(ok("aggregate_recent_metrics", {{"days", 2147483647}}).is_number_integer());
  // Zero days back still includes today. The 1 also shows that the call before stored no row for
  // today, because a row from the same moment would be skipped.
  EXPECT_EQ(ok("aggregate_recent_metrics", {{"days", 0}}), 1);

  const std::string refused = err("aggregate_recent_metrics", {{"days", "many"}});
  // rfind with position 0 tests for a prefix, so the JSON library's own wording after it is left
  // open.
  EXPECT_EQ(refused.rfind("invalid args `days` for command `aggregate_recent_metrics`: ", 0), 0u)
      << refused;
}

TEST_P(InsightsCommands, BackfillWalksFromTheEarliestCreationThroughToday) {
  // Created early on the 27th local, completed later: the creation counts.
  task("2024-04-30 10:00", models::TaskStatus::Done, "2024-04-27 00:30");
  mood("2024-04-29 01:00", "3", "3");
  // Stores a row for a day without records. It gives the backfill an existing fresh row to
  // overwrite.
  ASSERT_FALSE(day_metrics("2024-04-28").empty());
  const json stale =
      ok("get_daily_metrics", {{"startDate", "2024-04-28"}, {"endDate", "2024-04-28"}});
  // Without this step a recomputed row would carry the same `updatedAt` as the stale one.
  m_env.clock().advance(5s);

  // The 27th through 1 May, both included. Unlike the recent aggregation, the backfill also writes
  // days without records, such as the 28th.
  EXPECT_EQ(ok("backfill_daily_metrics"), 5);
  EXPECT_EQ(metric_dates(), (std::vector<std::string>{"2024-04-27", "2024-04-28", "2024-04-29",
                                                      "2024-04-30", kToday}));
  const json all =
      ok("get_daily_metrics", {{"startDate", "2024-04-01"}, {"endDate", "2024-05-31"}});
  ASSERT_EQ(all.size(), 5u);
  EXPECT_NE(all[1]["updatedAt"], stale[0]["updatedAt"]);  // recomputed, not skipped
  // The task counts on the day it was completed, although the walk starts from the day it was
  // created.
  EXPECT_EQ(all[3]["tasksCompleted"], 1);
  EXPECT_EQ(all[2]["avgMood"], 3.0);
}

TEST_P(InsightsCommands, BackfillOfRecordsAfterTodayWritesNothing) {
  // 00:30 tomorrow by local time. In Tokyo that instant still has today's UTC date, so a walk
  // based on UTC dates would write a row here.
  task(std::nullopt, models::TaskStatus::Inbox, "2024-05-02 00:30");
  EXPECT_EQ(ok("backfill_daily_metrics"), 0);
  EXPECT_TRUE(metric_dates().empty());
}

TEST_P(InsightsCommands, DataDayCountCountsDistinctLocalDates) {
  task("2024-04-10 02:00", models::TaskStatus::Inbox);  // a completion time, whatever the status
  task(std::nullopt, models::TaskStatus::Done, "2024-04-11 02:00");  // no completion: no day
  // One local day, which Tokyo stores under two UTC dates.
  ended_session("2024-04-12 03:00", 10min, 0, 25);
  mood("2024-04-12 12:00", "3", "3");
  session("2024-04-13 12:00", "NULL", 0, 25);
  // The 10th, the 12th and the 13th. The running session counts its day, and creation dates add
  // none.
  EXPECT_EQ(ok("get_data_day_count"), 3);
}

TEST_P(InsightsCommands, DateArgumentsAreReadStrictlyStartFirst) {
  // Takes the expected text from the date parser itself, so the cases fix the command's prefix and
  // not the parser's wording. It must be given a text that fails to parse.
  const auto reason = [](const char* text) { return util::parse_date(text).error().message; };
  const struct {
    const char* command;
    json body;
    std::string error;
  } cases[] = {
      {"get_hourly_productivity",
       {{"startDate", "2024-1-5"}, {"endDate", "2024-01-31"}},
       "Invalid start date: " + reason("2024-1-5")},
      {"get_hourly_productivity",
       {{"startDate", "2024-01-05"}, {"endDate", "2024-02-30"}},
       "Invalid end date: " + reason("2024-02-30")},
      {"get_day_of_week_productivity",
       {{"startDate", "01/05/2024"}, {"endDate", "nope"}},
       "Invalid start date: " + reason("01/05/2024")},
      {"get_daily_metrics",
       {{"startDate", "2024-01-05"}, {"endDate", "2024-01-05T00:00:00Z"}},
       "Invalid end date: " + reason("2024-01-05T00:00:00Z")},
      {"aggregate_daily_metrics", {{"date", "yesterday"}}, "Invalid date: " + reason("yesterday")},
      {"aggregate_daily_metrics", {{"date", ""}}, "Invalid date: " + reason("")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.dump());
    EXPECT_EQ(err(c.command, c.body), c.error);
  }
  // None of the refused aggregate calls left a row behind.
  EXPECT_TRUE(metric_dates().empty());

  // `endDate` is missing too, yet the error is about `startDate`: arguments are read in that
  // order.
  const std::string refused = err("get_hourly_productivity", {{"startDate", 5}});
  EXPECT_EQ(refused.rfind("invalid args `startDate` for command `get_hourly_productivity`: ", 0),
            0u)
      << refused;
}

TEST_P(InsightsCommands, ViewsAlwaysHoldEveryHourAndWeekdayInOrder) {
  // Indexed by the `day` number, which starts with Sunday at 0.
  const char* names[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                         "Thursday", "Friday", "Saturday"};
  // A range whose start lies after its end matches nothing but still answers every slot.
  const json days = weekdays("2024-05-10", "2024-05-01");
  ASSERT_EQ(days.size(), 7u);
  for (int i = 0; i < 7; ++i) {
    // Comparing whole objects fixes the set of keys as well: averages stay present as null, and
    // weekday entries have no `sessionsStarted`, unlike the hours below.
    EXPECT_EQ(days[i], (json{{"day", i},
                             {"dayName", names[i]},
                             {"tasksCompleted", 0},
                             {"focusMinutes", 0},
                             {"avgMood", nullptr},
                             {"avgEnergy", nullptr},
                             {"sampleCount", 0},
                             {"productiveMinutes", 0},
                             {"restorativeMinutes", 0}}));
  }
  const json hours = hourly("2024-05-10", "2024-05-01");
  ASSERT_EQ(hours.size(), 24u);
  for (int i = 0; i < 24; ++i) {
    EXPECT_EQ(hours[i], (json{{"hour", i},
                              {"tasksCompleted", 0},
                              {"focusMinutes", 0},
                              {"sessionsStarted", 0},
                              {"avgMood", nullptr},
                              {"avgEnergy", nullptr},
                              {"sampleCount", 0},
                              {"productiveMinutes", 0},
                              {"restorativeMinutes", 0}}));
  }
}

TEST_P(InsightsCommands, UnreadableEndsFailTheViewsButStillCountTheSession) {
  // The end is not NULL, so the views take the session as ended, but no length can be worked out
  // from it.
  session("2024-04-18 06:00", "'garbage'", 0, 25);
  const std::string expected = "error occurred while decoding column \"minutes\": unexpected null";
  EXPECT_EQ(
      err("get_hourly_productivity", {{"startDate", "2024-04-18"}, {"endDate", "2024-04-18"}}),
      expected);
  EXPECT_EQ(
      err("get_day_of_week_productivity", {{"startDate", "2024-04-18"}, {"endDate", "2024-04-18"}}),
      expected);
  // With a readable session beside it the group sums fine.
  ended_session("2024-04-18 06:30", 20min, 0, 25);
  // The unreadable session adds nothing to the sum, so the result is the 20 minutes of the other
  // one.
  EXPECT_EQ(hourly("2024-04-18", "2024-04-18")[6]["focusMinutes"], 20);

  const json day = day_metrics("2024-04-18");
  EXPECT_EQ(day["focusMinutes"], 20);
  // The daily metrics tolerate the unreadable end: the session counts, with no minutes.
  EXPECT_EQ(day["focusSessionsCount"], 2);
}

INSTANTIATE_TEST_SUITE_P(Zones, InsightsCommands,
                         ::testing::Values("UTC", "America/New_York", "Europe/Berlin",
                                           "Asia/Tokyo"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           // Test names may hold only letters, digits and underscores, so a zone
                           // name with a slash cannot be used as it is.
                           return zone_test_name(info.param);
                         });

}  // namespace
}  // namespace lumenwick::test
