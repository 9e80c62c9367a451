// Local and logical days in pinned zones, checked against SQLite's 'localtime' (which the
// queries use for the same days), and the clocks' interruptible sleep.
#include "core/util/local_time.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/util/clock.hpp"
#include "core/util/time_text.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/scoped_tz.hpp"

namespace {

using namespace std::chrono_literals;
using lumenwick::test::FakeClock;
using lumenwick::test::ScopedTz;
using lumenwick::util::format_date;
using lumenwick::util::format_time;
using lumenwick::util::Instant;
using lumenwick::util::Suffix;

Instant at(const char* rfc3339) {
  const auto parsed = lumenwick::util::parse_instant(rfc3339);
  EXPECT_TRUE(parsed) << rfc3339;
  return parsed.value_or(Instant{});
}

TEST(LocalTimeDays, WallClockOffsetAndDatesPerZone) {
  struct Case {
    const char* zone;
    const char* at;
    const char* wall;  // local date and time
    std::chrono::seconds offset;
    const char* utc_date;
    const char* local_date;
    const char* logical_date;
  };
  const Case cases[] = {
      {"UTC", "2024-05-01T03:59:59.999999999Z", "2024-05-01 03:59:59.999999999", 0s, "2024-05-01",
       "2024-05-01", "2024-04-30"},
      {"UTC", "2024-05-01T04:00:00Z", "2024-05-01 04:00:00", 0s, "2024-05-01", "2024-05-01",
       "2024-05-01"},
      // Before 1970 the fraction must not pull the second, and with it the day, forward.
      {"UTC", "1969-12-31T23:59:59.5Z", "1969-12-31 23:59:59.500", 0s, "1969-12-31", "1969-12-31",
       "1969-12-31"},
      // New York on the spring-forward and fall-back days: the 4 h come off the wall clock.
      {"America/New_York", "2024-03-10T06:59:59Z", "2024-03-10 01:59:59", -5h, "2024-03-10",
       "2024-03-10", "2024-03-09"},
      {"America/New_York", "2024-03-10T07:59:00Z", "2024-03-10 03:59:00", -4h, "2024-03-10",
       "2024-03-10", "2024-03-09"},
      {"America/New_York", "2024-03-10T08:30:00Z", "2024-03-10 04:30:00", -4h, "2024-03-10",
       "2024-03-10", "2024-03-10"},
      {"America/New_York", "2024-11-03T08:30:00Z", "2024-11-03 03:30:00", -5h, "2024-11-03",
       "2024-11-03", "2024-11-02"},
      {"America/New_York", "2024-11-03T09:00:00Z", "2024-11-03 04:00:00", -5h, "2024-11-03",
       "2024-11-03", "2024-11-03"},
      {"America/New_York", "2024-05-02T02:00:00Z", "2024-05-01 22:00:00", -4h, "2024-05-02",
       "2024-05-01", "2024-05-01"},
      {"Asia/Kolkata", "2024-05-01T18:30:00Z", "2024-05-02 00:00:00", 5h + 30min, "2024-05-01",
       "2024-05-02", "2024-05-01"},
      {"Asia/Kolkata", "2024-05-01T22:29:59Z", "2024-05-02 03:59:59", 5h + 30min, "2024-05-01",
       "2024-05-02", "2024-05-01"},
      {"Asia/Kolkata", "2024-05-01T22:30:00Z", "2024-05-02 04:00:00", 5h + 30min, "2024-05-01",
       "2024-05-02", "2024-05-02"},
      // Lord Howe moves its clocks by half an hour.
      {"Australia/Lord_Howe", "2024-01-15T13:00:00Z", "2024-01-16 00:00:00", 11h, "2024-01-15",
       "2024-01-16", "2024-01-15"},
      {"Australia/Lord_Howe", "2024-07-15T13:30:00Z", "2024-07-16 00:00:00", 10h + 30min,
       "2024-07-15", "2024-07-16", "2024-07-15"},
  };
  for (const Case& c : cases) {
    const ScopedTz tz(c.zone);
    const Instant t = at(c.at);
    const auto local = lumenwick::util::to_local(t);
    EXPECT_EQ(format_date(local.date()) + " " + format_time(local.time()), c.wall) << c.at;
    EXPECT_EQ(local.utc_offset, c.offset) << c.zone << " " << c.at;
    EXPECT_EQ(format_date(lumenwick::util::utc_date(t)), c.utc_date) << c.at;
    EXPECT_EQ(format_date(lumenwick::util::local_date(t)), c.local_date) << c.zone << " " << c.at;
    EXPECT_EQ(format_date(lumenwick::util::logical_date(t)), c.logical_date)
        << c.zone << " " << c.at;
  }
}

// A wall time back to its instant: the earlier showing of a repeated time, the jump for a
// skipped one, and the round trip through to_local for every other.
TEST(LocalTimeDays, FromLocalPicksOneInstantForEveryWallTime) {
  struct Case {
    const char* zone;
    const char* wall;  // "YYYY-MM-DD HH:MM:SS"
    const char* at;    // empty: none
  };
  const Case cases[] = {
      {"Europe/Berlin", "2026-01-15 09:00:00", "2026-01-15T08:00:00Z"},
      {"Europe/Berlin", "2026-03-29 01:59:59", "2026-03-29T00:59:59Z"},
      {"Europe/Berlin", "2026-03-29 02:00:00", "2026-03-29T01:00:00Z"},  // skipped
      {"Europe/Berlin", "2026-03-29 02:30:00", "2026-03-29T01:00:00Z"},  // skipped
      {"Europe/Berlin", "2026-03-29 03:00:00", "2026-03-29T01:00:00Z"},
      {"Europe/Berlin", "2026-10-25 02:30:00", "2026-10-25T00:30:00Z"},  // shown twice
      {"Europe/Berlin", "2026-10-25 03:00:00", "2026-10-25T02:00:00Z"},
      {"America/New_York", "2026-03-08 02:30:00", "2026-03-08T07:00:00Z"},  // skipped
      {"America/New_York", "2026-11-01 01:30:00", "2026-11-01T05:30:00Z"},  // shown twice
      {"America/New_York", "2026-11-01 00:00:00", "2026-11-01T04:00:00Z"},
      {"America/New_York", "2026-02-28 23:59:00", "2026-03-01T04:59:00Z"},
      {"Asia/Tokyo", "2026-03-01 00:30:00", "2026-02-28T15:30:00Z"},
      {"Asia/Kolkata", "2026-06-01 09:00:00", "2026-06-01T03:30:00Z"},
      {"UTC", "2300-01-01 00:00:00", ""},  // outside what an Instant holds
      {"UTC", "1600-01-01 00:00:00", ""},
      {"UTC", "1970-01-01 00:00:00", "1970-01-01T00:00:00Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.wall);
    const ScopedTz tz(c.zone);
    const std::string wall = c.wall;
    const auto date = lumenwick::util::parse_date(wall.substr(0, 10));
    const auto time = lumenwick::util::parse_hms(wall.substr(11));
    ASSERT_TRUE(date && time);
    const std::optional<Instant> found = lumenwick::util::from_local(*date, *time);
    if (*c.at == '\0') {
      EXPECT_FALSE(found.has_value());
      continue;
    }
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(lumenwick::util::format_instant(*found, Suffix::Z),
              lumenwick::util::format_instant(at(c.at), Suffix::Z));
  }
  const ScopedTz tz("Europe/Berlin");
  EXPECT_FALSE(lumenwick::util::from_local(lumenwick::util::Date{std::chrono::year{2026} / 2 / 30},
                                           {9, 0, 0, 0})
                   .has_value());
  EXPECT_EQ(lumenwick::util::from_local(lumenwick::util::Date{std::chrono::year{2026} / 1 / 15},
                                        {9, 0, 0, 250'000'000}),
            at("2026-01-15T08:00:00.25Z"));
}

TEST(LocalTimeDays, TodayFollowsAnInjectedClock) {
  const ScopedTz tz("America/New_York");
  FakeClock clock(at("2024-03-10T07:30:00Z"));  // 03:30 EDT, half an hour after the jump
  EXPECT_EQ(format_date(lumenwick::util::logical_date(clock.now())), "2024-03-09");
  clock.advance(1h);  // 04:30 EDT
  EXPECT_EQ(format_date(lumenwick::util::logical_date(clock.now())), "2024-03-10");
}

// SQLite's date(?, 'localtime') over the stored text, the way the queries take local days.
class SqliteLocalDate {
 public:
  SqliteLocalDate() {
    EXPECT_EQ(sqlite3_open(":memory:", &m_db), SQLITE_OK);
    EXPECT_EQ(sqlite3_prepare_v2(m_db, "SELECT date(?1, 'localtime')", -1, &m_stmt, nullptr),
              SQLITE_OK);
  }
  ~SqliteLocalDate() {
    sqlite3_finalize(m_stmt);
    sqlite3_close(m_db);
  }
  SqliteLocalDate(const SqliteLocalDate&) = delete;
  SqliteLocalDate& operator=(const SqliteLocalDate&) = delete;

  std::string operator()(const std::string& instant_text) {
    sqlite3_reset(m_stmt);
    sqlite3_bind_text(m_stmt, 1, instant_text.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(m_stmt) != SQLITE_ROW) return "no row";
    const unsigned char* text = sqlite3_column_text(m_stmt, 0);
    return text ? reinterpret_cast<const char*>(text) : "null";
  }

 private:
  sqlite3* m_db = nullptr;
  sqlite3_stmt* m_stmt = nullptr;
};

TEST(LocalTimeSqlite, LocalDateAgreesWithSqliteLocaltime) {
  SqliteLocalDate sqlite_date;
  for (const char* zone : {"America/New_York", "Asia/Kolkata", "Australia/Lord_Howe"}) {
    const ScopedTz tz(zone);
    std::vector<Instant> samples;
    // An odd step walks across every hour of the local day and every DST change in three
    // years; the millisecond part gives the text fractions.
    for (Instant t = at("2023-01-01T00:00:00Z"); t < at("2026-01-01T00:00:00Z");
         t += 3h + 7min + 11s + 250ms)
      samples.push_back(t);
    // The last moment before and the first of each local midnight, found from our own side.
    for (Instant day = at("2024-01-01T00:00:00Z"); day < at("2025-01-01T00:00:00Z"); day += 24h) {
      const auto local = lumenwick::util::to_local(day);
      const Instant midnight =
          day - (local.wall - std::chrono::floor<std::chrono::days>(local.wall));
      for (const std::chrono::nanoseconds delta :
           {-1'000'000'000ns, -1'000'000ns, 0ns, 1'000'000ns})
        samples.push_back(midnight + delta);
    }
    int disagreements = 0;
    for (const Instant t : samples) {
      const std::string text = lumenwick::util::format_instant(t, Suffix::PlusZero);
      const std::string ours = format_date(lumenwick::util::local_date(t));
      if (ours != sqlite_date(text) && ++disagreements <= 5)
        ADD_FAILURE() << zone << " " << text << ": ours " << ours << ", SQLite "
                      << sqlite_date(text);
    }
    EXPECT_EQ(disagreements, 0) << zone << " over " << samples.size() << " instants";
  }
}

TEST(LocalTimeClock, SystemSleepEndsSoonAfterStop) {
  lumenwick::util::SystemClock clock;
  std::stop_source stop;
  std::atomic<bool> finished{false};
  bool result = true;
  std::thread sleeper([&] {
    result = clock.sleep_for(10s, stop.get_token());
    finished = true;
  });
  std::this_thread::sleep_for(20ms);  // let the sleeper reach its wait
  const auto asked = std::chrono::steady_clock::now();
  stop.request_stop();
  sleeper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 50ms);
  EXPECT_TRUE(finished);
  EXPECT_FALSE(result);
}

TEST(LocalTimeClock, SystemSleepRunsItsCourseWithoutStop) {
  lumenwick::util::SystemClock clock;
  std::stop_source stop;
  const auto started = clock.monotonic();
  EXPECT_TRUE(clock.sleep_for(20ms, stop.get_token()));
  EXPECT_GE(clock.monotonic() - started, 20ms);

  stop.request_stop();
  EXPECT_FALSE(clock.sleep_for(10s, stop.get_token()));  // already stopped: no wait at all
  EXPECT_LT(clock.monotonic() - started, 5s);
}

TEST(LocalTimeClock, FakeSleepRecordsAdvancesAndCanStopTheLoop) {
  FakeClock clock;
  const Instant start = clock.now();
  const auto mono_start = clock.monotonic();
  std::stop_source stop;
  clock.on_sleep([&](std::chrono::nanoseconds) {
    if (clock.sleeps().size() == 4) stop.request_stop();
  });

  // A doubling back-off as the loops write it: it ends when the hook stops it.
  std::chrono::nanoseconds wait = 2s;
  int rounds = 0;
  while (clock.sleep_for(wait, stop.get_token())) {
    if (++rounds > 1) wait *= 2;
  }
  EXPECT_EQ(clock.sleeps(), (std::vector<std::chrono::nanoseconds>{2s, 2s, 4s, 8s}));
  EXPECT_EQ(clock.now() - start, 16s);
  EXPECT_EQ(clock.monotonic() - mono_start, 16s);
  EXPECT_FALSE(clock.sleep_for(1s, stop.get_token()));
  EXPECT_EQ(clock.sleeps().size(), 4u);  // a stopped token does not wait

  clock.set_now(start);  // a wall-clock correction leaves monotonic time alone
  EXPECT_EQ(clock.now(), start);
  EXPECT_EQ(clock.monotonic() - mono_start, 16s);
}

}  // namespace
