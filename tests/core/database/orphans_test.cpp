// Sessions an earlier run left open: restored on the same logical day, ended and credited on a
// later one. On a real encrypted database with the zone pinned to New York (UTC-4 in these
// dates, after the March change).
#include "core/database/orphans.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/database/payloads.hpp"
#include "core/database/sqlite.hpp"
#include "core/util/json_write.hpp"
#include "core/util/line_sink.hpp"
#include "core/util/time_text.hpp"
#include "core/util/uuid.hpp"
#include "tests/core/database/db_fixture.hpp"
#include "tests/support/scoped_tz.hpp"

namespace lumenwick::test {
namespace {

using namespace std::chrono;
using util::Instant;

// Default id of a Seed. Tests that need a second session give it another id, so that both rows can
// be read back separately through session(id).
constexpr const char* kId = "11111111-2222-3333-4444-555555555555";
constexpr const char* kOlderId = "11111111-2222-3333-4444-000000000001";
constexpr const char* kTaskId = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";
// run() passes this device id, and Seed carries it by default, so a seeded row belongs to the
// examined device unless a test says otherwise.
constexpr const char* kDevice = "dev-1";

// Builds an instant in March 2025 in UTC; local New York time is four hours less. utc(12, 7, 59,
// 59s) is 07:59:59Z on the 12th, which is 03:59:59 local on the same date.
Instant utc(int day, int h, int m = 0, nanoseconds rest = nanoseconds(0)) {
  return Instant{sys_days{year{2025} / 3 / day}} + hours(h) + minutes(m) + rest;
}

// Formats with the +00:00 suffix that the seeded columns use, so an instant from a restored model
// can be compared with stored text character by character.
std::string text_of(Instant t) { return util::format_instant(t, util::Suffix::PlusZero); }

// A session row as an earlier run left it.
struct Seed {
  // The defaults describe a running, open session started at 13:00Z, 09:00 local on the 12th.
  // Tests change only the fields their case depends on.
  std::string id = kId;
  std::optional<std::string> task_id;
  std::string started_at = "2025-03-12T13:00:00+00:00";
  std::optional<std::string> ended_at;
  // Seconds, whereas target is in minutes. Both feed the same credit calculation, so mind the
  // units when adding a case.
  std::int64_t paused = 0;
  std::int64_t target = 25;
  std::int64_t offset = 0;
  std::optional<std::string> auto_paused_at;
  std::optional<std::string> auto_pause_reason;
  // nullopt stores NULL. The code under test treats such a row as belonging to the device that is
  // asking.
  std::optional<std::string> device_id = std::string(kDevice);
  // An integer and not a bool, because some cases store 2 to show where any non-zero flag counts
  // as paused and where only 1 does.
  std::int64_t is_paused = 0;
  std::optional<std::string> paused_at;
  // JSON text of an array of objects with start and end, stored exactly as written here.
  std::optional<std::string> pause_intervals;
  std::optional<std::string> updated_at;
};

// Each test seeds rows with insert(), calls run() or run_ok() at a chosen instant, and then reads
// the effects back as short strings: the session row, the sync queue, the totals, the note and the
// captured log lines.
class Orphan : public ::testing::Test {
 protected:
  void SetUp() override {
    m_pool = m_env.open_ok();
    ASSERT_NE(m_pool, nullptr);
    // Captures log lines with their stream as a prefix, so one string comparison checks both the
    // text and whether it went to out or err.
    m_previous = util::set_line_sink([this](util::Stream stream, std::string_view text) {
      m_lines.push_back((stream == util::Stream::Out ? "out: " : "err: ") + std::string(text));
    });
  }
  // The installed sink captures this, so it has to be replaced before the fixture is destroyed; a
  // later line would otherwise be pushed into a dead vector.
  void TearDown() override { util::set_line_sink(m_previous); }

  // Writes the row directly in SQL, which allows states such as unreadable timestamps or a flag of
  // 2. points_earned is not in the column list, so it takes the column default, which the tests
  // read back as 0.
  void insert(const Seed& s) {
    auto connection = m_pool->acquire();
    ASSERT_TRUE(connection.has_value());
    auto done = database::execute(
        **connection,
        "INSERT INTO focus_sessions (id, task_id, started_at, ended_at, paused_duration_seconds, "
        "target_duration_minutes, elapsed_offset_seconds, auto_paused_at, auto_pause_reason, "
        "device_id, device_name, is_paused, paused_at, pause_intervals, updated_at) VALUES (?, ?, "
        "?, ?, ?, ?, ?, ?, ?, ?, 'Desk', ?, ?, ?, ?)",
        s.id, s.task_id, s.started_at, s.ended_at, s.paused, s.target, s.offset, s.auto_paused_at,
        s.auto_pause_reason, s.device_id, s.is_paused, s.paused_at, s.pause_intervals,
        s.updated_at);
    ASSERT_TRUE(done.has_value()) << done.error().message;
  }

  // The id is always kTaskId, so a test that needs several tasks in turn deletes the previous one
  // first.
  void insert_task(const std::string& title, const std::optional<std::string>& category) {
    auto connection = m_pool->acquire();
    ASSERT_TRUE(connection.has_value());
    auto done = database::execute(**connection,
                                  "INSERT INTO tasks (id, title, category, created_at) VALUES (?, "
                                  "?, ?, '2025-03-01T09:00:00+00:00')",
                                  kTaskId, title, category);
    ASSERT_TRUE(done.has_value()) << done.error().message;
  }

  // Three outcomes are possible: an error, a value holding a session that was restored, or a value
  // holding nullopt when no session was handed back. The clock is set first because the logical
  // day and the written timestamps depend on it.
  util::Result<std::optional<models::FocusSession>> run(Instant now) {
    m_env.clock().set_now(now);
    return database::restore_or_end_orphaned_sessions(*m_pool, kDevice, m_env.clock());
  }

  // For tests that expect success. An error also comes back as nullopt, the same as an ended
  // session, but the expectation has already failed the test by then.
  std::optional<models::FocusSession> run_ok(Instant now) {
    auto result = run(now);
    EXPECT_TRUE(result.has_value()) << result.error().message;
    return result ? *result : std::nullopt;
  }

  // Gives one line in the order ended_at, points, paused seconds, is_paused, paused_at,
  // updated_at. The nullable columns need ifnull because joining NULL with || makes the whole
  // result NULL. An untouched default Seed reads "- 0 0 0 - -".
  std::string session(const std::string& id = kId) {
    return one(*m_pool,
               "SELECT ifnull(ended_at, '-') || ' ' || points_earned || ' ' || "
               "paused_duration_seconds || ' ' || is_paused || ' ' || ifnull(paused_at, '-') || "
               "' ' || ifnull(updated_at, '-') FROM focus_sessions WHERE id = '" +
                   id + "'");
  }

  // Each row becomes "entity_type|entity_id". Ordering by rowid gives the order of insertion, so
  // the tests also fix which entity is queued first.
  std::vector<std::string> queued() {
    auto connection = m_pool->acquire();
    return rows(**connection, "SELECT entity_type, entity_id FROM sync_queue ORDER BY rowid");
  }

  // Total focus minutes, then points: "45 45" after a credit of 45 minutes.
  std::string stats() {
    return one(*m_pool, "SELECT total_focus_minutes || ' ' || points FROM user_stats");
  }

  // The ifnull wraps the whole subquery, so a missing row reads as "-" just as a NULL value does.
  std::string note() {
    return one(*m_pool,
               "SELECT ifnull((SELECT value FROM key_value_store WHERE key = "
               "'auto_ended_session_note'), '-')");
  }

  // Declared before the environment and the pool: members are built in this order and destroyed in
  // reverse, so the zone is in place before the database opens and stays until it is gone.
  ScopedTz m_tz{"America/New_York"};
  DatabaseEnv m_env;
  std::shared_ptr<database::Pool> m_pool;
  std::vector<std::string> m_lines;
  util::LineSink m_previous;
};

// Covers both reasons for a row to be left alone: the device's own session has already ended, and
// the open one belongs to another device. Neither is changed, queued or logged.
TEST_F(Orphan, NothingOpenForTheDeviceChangesNothing) {
  Seed ended;
  ended.ended_at = "2025-03-12T13:30:00+00:00";
  insert(ended);
  Seed other_device;
  other_device.id = kOlderId;
  other_device.device_id = "dev-2";
  insert(other_device);

  const auto result = run(utc(12, 14));
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(result->has_value());
  EXPECT_EQ(session(kId), "2025-03-12T13:30:00+00:00 0 0 0 - -");
  EXPECT_EQ(session(kOlderId), "- 0 0 0 - -");
  EXPECT_TRUE(queued().empty());
  EXPECT_TRUE(m_lines.empty());
}

// The logical day turns at 04:00 local, not at midnight. A session from 23:00 on the 11th is still
// on its own day at 03:59:59 on the 12th and is ended one second later.
TEST_F(Orphan, TheLogicalDayDecidesBetweenRestoringAndEnding) {
  // Started at 23:00 local on the 11th.
  struct Case {
    const char* local_now;
    Instant now;
    bool restored;
  };
  const Case cases[] = {
      {"02:00 on the 12th", utc(12, 6), true},
      {"03:59:59 on the 12th", utc(12, 7, 59, 59s), true},
      {"04:00 on the 12th", utc(12, 8), false},
      {"23:30 on the 11th", utc(12, 3, 30), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.local_now);
    // All cases reuse the same id, and the query below reads the table without a filter, so the
    // previous case's row has to go first.
    ASSERT_TRUE(exec(*m_pool, "DELETE FROM focus_sessions").has_value());
    Seed seed;
    seed.started_at = "2025-03-12T03:00:00+00:00";
    insert(seed);
    const auto result = run_ok(c.now);
    EXPECT_EQ(result.has_value(), c.restored);
    EXPECT_EQ(one(*m_pool, "SELECT ended_at IS NULL FROM focus_sessions"), c.restored ? "1" : "0");
  }
}

// The heartbeat is updated_at. It serves as the pause time only if it parses and lies between the
// start and now, both ends included; otherwise the pause falls back to started_at. With now at
// 14:00:00Z, a heartbeat at 14:00:01 is rejected and the pause becomes 13:00:00.
TEST_F(Orphan, ARunningSessionIsRestoredPausedAtItsLastHeartbeat) {
  const Instant now = utc(12, 14);
  struct Case {
    const char* name;
    std::optional<std::string> updated_at;
    std::string pause;
  };
  const Case cases[] = {
      {"heartbeat", "2025-03-12T13:40:00+00:00", "2025-03-12T13:40:00+00:00"},
      {"heartbeat at now", "2025-03-12T14:00:00+00:00", "2025-03-12T14:00:00+00:00"},
      {"no heartbeat", std::nullopt, "2025-03-12T13:00:00+00:00"},
      {"heartbeat at the start", "2025-03-12T13:00:00+00:00", "2025-03-12T13:00:00+00:00"},
      {"heartbeat before the start", "2025-03-12T12:00:00+00:00", "2025-03-12T13:00:00+00:00"},
      {"heartbeat in the future", "2025-03-12T14:00:01+00:00", "2025-03-12T13:00:00+00:00"},
      {"heartbeat not RFC 3339", "2025-03-12 13:40:00", "2025-03-12T13:00:00+00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(exec(*m_pool, "DELETE FROM focus_sessions").has_value());
    m_lines.clear();
    Seed seed;
    // Non-zero values show that restoring carries both numbers over unchanged. The time between
    // the heartbeat and now is not added to the paused seconds.
    seed.paused = 120;
    seed.offset = 60;
    seed.updated_at = c.updated_at;
    seed.pause_intervals = R"([{"start":"2025-03-12T13:10:00Z","end":"2025-03-12T13:12:00Z"}])";
    insert(seed);

    const auto restored = run_ok(now);
    ASSERT_TRUE(restored.has_value());
    EXPECT_EQ(util::to_string(restored->id), kId);
    EXPECT_TRUE(restored->is_paused);
    ASSERT_TRUE(restored->paused_at.has_value());
    EXPECT_EQ(text_of(*restored->paused_at), c.pause);
    EXPECT_FALSE(restored->ended_at.has_value());
    // The two times differ on purpose: paused_at is the last sign of activity, while
    // auto_paused_at is the moment of the restore.
    EXPECT_EQ(restored->auto_paused_at, now);
    EXPECT_EQ(restored->auto_pause_reason, models::AutoPauseReason::Stale);
    EXPECT_EQ(restored->paused_duration_seconds, 120);
    EXPECT_EQ(restored->elapsed_offset_seconds, 60);
    EXPECT_EQ(restored->target_duration_minutes, 25);
    EXPECT_EQ(restored->device_name, "Desk");
    EXPECT_EQ(restored->pause_intervals.size(), 1u);
    EXPECT_FALSE(restored->task_title.has_value());
    // Only the pause state is written; the automatic-pause values stay with the caller.
    EXPECT_EQ(session(), "- 0 120 1 " + c.pause + " " + c.updated_at.value_or("-"));
    EXPECT_EQ(one(*m_pool,
                  "SELECT ifnull(auto_paused_at, '-') || ifnull(auto_pause_reason, '-') "
                  "FROM focus_sessions"),
              "--");
    // A restore is not queued for sync, although it writes the pause into the row.
    EXPECT_TRUE(queued().empty());
    // was_paused reports the flag as it was stored, before the restore paused the session, hence
    // false here.
    EXPECT_EQ(m_lines, std::vector<std::string>{
                           "err: Restored orphaned session 11111111-2222-3333-4444-555555555555 "
                           "(task: None, started: 2025-03-12 13:00:00 UTC, was_paused: false, "
                           "intervals: 1)"});
  }
}

// A session already paused keeps its paused_at and its row is not rewritten. The automatic-pause
// time and reason are returned as stored when readable, otherwise as now and Stale.
TEST_F(Orphan, APausedSessionKeepsItsStoredPause) {
  const Instant now = utc(12, 14);
  struct Case {
    const char* name;
    std::int64_t is_paused;
    std::optional<std::string> auto_paused_at;
    std::optional<std::string> reason;
    std::string expected_auto;
    models::AutoPauseReason expected_reason;
  };
  const Case cases[] = {
      {"paused by the user", 1, std::nullopt, std::nullopt, "2025-03-12T14:00:00+00:00",
       models::AutoPauseReason::Stale},
      {"paused for idle time", 1, "2025-03-12T13:25:00+00:00", "\"idle\"",
       "2025-03-12T13:25:00+00:00", models::AutoPauseReason::Idle},
      {"any non-zero flag", 2, std::nullopt, "idle", "2025-03-12T14:00:00+00:00",
       models::AutoPauseReason::Stale},
  };
  insert_task("Write report", "work");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(exec(*m_pool, "DELETE FROM focus_sessions").has_value());
    m_lines.clear();
    Seed seed;
    seed.task_id = kTaskId;
    // The half second checks that the log line prints the fraction, as 13:00:00.500.
    seed.started_at = "2025-03-12T13:00:00.5+00:00";
    seed.is_paused = c.is_paused;
    seed.paused_at = "2025-03-12T13:20:00+00:00";
    // Later than the stored pause at 13:20, so a restore that wrongly preferred the heartbeat
    // would return 13:50.
    seed.updated_at = "2025-03-12T13:50:00+00:00";
    seed.auto_paused_at = c.auto_paused_at;
    seed.auto_pause_reason = c.reason;
    insert(seed);
    const std::string before = session();

    const auto restored = run_ok(now);
    ASSERT_TRUE(restored.has_value());
    EXPECT_TRUE(restored->is_paused);
    ASSERT_TRUE(restored->paused_at.has_value());
    EXPECT_EQ(text_of(*restored->paused_at), "2025-03-12T13:20:00+00:00");
    ASSERT_TRUE(restored->auto_paused_at.has_value());
    EXPECT_EQ(text_of(*restored->auto_paused_at), c.expected_auto);
    EXPECT_EQ(restored->auto_pause_reason, c.expected_reason);
    EXPECT_EQ(restored->task_id, util::parse_uuid(kTaskId).value());
    EXPECT_EQ(session(), before);
    EXPECT_EQ(m_lines, std::vector<std::string>{
                           "err: Restored orphaned session 11111111-2222-3333-4444-555555555555 "
                           "(task: Some(aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee), started: "
                           "2025-03-12 13:00:00.500 UTC, was_paused: true, intervals: 0)"});
  }
}

// Older sessions are closed at now with zero points. Their paused seconds become the whole span,
// or stay as stored if that is larger, so no focus time remains. From 12:00 on the 11th to 14:00
// on the 12th is 26 hours, giving 93600; the stored 60 is not added on top.
TEST_F(Orphan, RestoringClosesTheDevicesOlderSessionsWithoutCredit) {
  Seed older;
  older.id = kOlderId;
  older.started_at = "2025-03-11T12:00:00+00:00";
  older.paused = 60;
  older.device_id = std::nullopt;  // written before sessions carried a device
  insert(older);
  Seed short_span = older;  // its stored pause already exceeds its span
  short_span.id = "11111111-2222-3333-4444-000000000002";
  short_span.started_at = "2025-03-12T13:59:00+00:00";
  // The span is only 60 seconds, so the stored 500 is kept rather than lowered.
  short_span.paused = 500;
  short_span.device_id = std::string(kDevice);
  insert(short_span);
  Seed other_device = older;
  other_device.id = "11111111-2222-3333-4444-000000000003";
  other_device.device_id = "dev-2";
  insert(other_device);
  Seed newest;
  // Has to be the latest start among the device's open rows, because that is the session restored;
  // the others are swept.
  newest.started_at = "2025-03-12T13:59:30+00:00";
  insert(newest);

  const auto restored = run_ok(utc(12, 14));
  ASSERT_TRUE(restored.has_value());
  EXPECT_EQ(util::to_string(restored->id), kId);
  EXPECT_EQ(session(kOlderId), "2025-03-12T14:00:00+00:00 0 93600 0 - -");
  EXPECT_EQ(session("11111111-2222-3333-4444-000000000002"),
            "2025-03-12T14:00:00+00:00 0 500 0 - -");
  EXPECT_EQ(session("11111111-2222-3333-4444-000000000003"), "- 0 60 0 - -");
  EXPECT_EQ(session(kId), "- 0 0 1 2025-03-12T13:59:30+00:00 -");
  // Two lines in a fixed order: the sweep first, then the restore. The count of 2 includes the row
  // without a device and leaves out the one of dev-2.
  ASSERT_EQ(m_lines.size(), 2u);
  EXPECT_EQ(m_lines[0], "err: Cleaned up 2 older orphaned session(s) for device dev-1");
  EXPECT_TRUE(queued().empty());
}

// The sweep of the older sessions leaves no focus second behind (a float product truncated
// straight to seconds loses one) and no row open behind one whose start cannot be read.
TEST_F(Orphan, TheSweepOfOlderSessionsCountsWholeSecondsAndSkipsNoRow) {
  struct Case {
    const char* id;
    const char* started_at;
    std::int64_t paused;
    const char* after;
  };
  // From 00:07 to 14:00 is 13 h 53 min, or 49980 seconds; from 01:14 it is 12 h 46 min, or 45960.
  // Neither is an exact binary fraction of a day. The third start gives no span, so that row is
  // closed with its stored 60 seconds.
  const Case cases[] = {
      {"11111111-2222-3333-4444-000000000011", "2025-03-12T00:07:00+00:00", 0,
       "2025-03-12T14:00:00+00:00 0 49980 0 - -"},
      {"11111111-2222-3333-4444-000000000012", "2025-03-12T01:14:00+00:00", 0,
       "2025-03-12T14:00:00+00:00 0 45960 0 - -"},
      {"11111111-2222-3333-4444-000000000013", "2025-03-11 evening", 60,
       "2025-03-12T14:00:00+00:00 0 60 0 - -"},
  };
  for (const Case& c : cases) {
    Seed older;
    older.id = c.id;
    older.started_at = c.started_at;
    older.paused = c.paused;
    insert(older);
  }
  Seed newest;
  newest.started_at = "2025-03-12T13:59:30+00:00";
  insert(newest);

  const auto restored = run_ok(utc(12, 14));
  ASSERT_TRUE(restored.has_value());
  EXPECT_EQ(util::to_string(restored->id), kId);
  for (const Case& c : cases) EXPECT_EQ(session(c.id), c.after) << c.started_at;
  EXPECT_EQ(m_lines[0], "err: Cleaned up 3 older orphaned session(s) for device dev-1");
}

TEST_F(Orphan, AFailedCloseOfOlderSessionsFailsTheRestore) {
  insert(Seed{});
  Seed older;
  older.id = kOlderId;
  older.started_at = "2025-03-12T12:00:00+00:00";
  insert(older);
  // Refuses every update of the table. The error has to reach the caller with SQLite's message and
  // its extended code for a trigger constraint, 1811, and the newest session must stay unpaused
  // with nothing logged.
  ASSERT_TRUE(exec(*m_pool,
                   "CREATE TRIGGER refuse BEFORE UPDATE ON focus_sessions BEGIN "
                   "SELECT RAISE(ABORT, 'refused'); END")
                  .has_value());
  const auto result = run(utc(12, 14));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "refused (code: 1811)");
  EXPECT_EQ(session(), "- 0 0 0 - -");
  EXPECT_TRUE(m_lines.empty());
}

// The worked example: started 2025-03-11T14:00Z, last heartbeat 50 minutes later, 5 minutes
// paused, 25-minute target, examined the next day.
Seed previous_day() {
  // 10:00 local on the 11th. 50 minutes less 5 paused gives 45, which is below the cap of 25 + 30
  // = 55, so these defaults are credited in full.
  Seed seed;
  seed.started_at = "2025-03-11T14:00:00+00:00";
  seed.updated_at = "2025-03-11T14:50:00+00:00";
  seed.paused = 300;
  seed.offset = 600;  // credited elsewhere; not counted again
  seed.pause_intervals = R"([{"start":"2025-03-11T14:10:00Z","end":"2025-03-11T14:15:00Z"}])";
  return seed;
}

// The session ends at its last heartbeat, not at now; only updated_at takes the time of the run.
// One point is earned per focus minute, so 45 minutes give 45 points in the row and in the totals.
TEST_F(Orphan, APreviousDaySessionIsEndedCreditedQueuedAndNoted) {
  insert(previous_day());
  const auto result = run_ok(utc(12, 14));
  EXPECT_FALSE(result.has_value());

  EXPECT_EQ(session(), "2025-03-11T14:50:00+00:00 45 300 0 - 2025-03-12T14:00:00+00:00");
  EXPECT_EQ(stats(), "45 45");
  // Closing the session and crediting the totals both have to sync. The totals are queued under
  // the all-zero UUID, after the session.
  EXPECT_EQ(queued(),
            (std::vector<std::string>{"focus_session|" + std::string(kId),
                                      "user_stats|00000000-0000-0000-0000-000000000000"}));

  // The queued payload is compared with the serialisation of a model built by hand, so it has to
  // carry the closed state: the end, the points and no pause. The clock still stands at the
  // instant of the run when sync_json reads it.
  models::FocusSession expected;
  expected.id = util::parse_uuid(kId).value();
  expected.started_at = utc(11, 14);
  expected.ended_at = utc(11, 14, 50);
  expected.paused_duration_seconds = 300;
  expected.points_earned = 45;
  expected.target_duration_minutes = 25;
  expected.elapsed_offset_seconds = 600;
  expected.device_id = kDevice;
  expected.device_name = "Desk";
  expected.pause_intervals = {{"2025-03-11T14:10:00Z", "2025-03-11T14:15:00Z"}};
  EXPECT_EQ(one(*m_pool, "SELECT data FROM sync_queue WHERE entity_type = 'focus_session'"),
            util::write_json(database::sync_json(expected, m_env.clock())));

  // Without a task the note falls back to the title "Focus session", a null taskId and the neutral
  // class.
  EXPECT_EQ(note(), R"({"categoryClass":"neutral","endedAt":"2025-03-11T14:50:00+00:00",)"
                    R"("loggedMinutes":45,"sessionId":"11111111-2222-3333-4444-555555555555",)"
                    R"("taskId":null,"taskTitle":"Focus session"})");
  EXPECT_EQ(m_lines, std::vector<std::string>{
                         "out: [Timer] Auto-ended previous-day session: "
                         "id=11111111-2222-3333-4444-555555555555, focus=45min, points=45"});
}

// A stored pause sets the end only if the flag is exactly 1 and the pause lies strictly between
// the start and the heartbeat. Credit is the span to that end less the paused seconds, at least 0
// and at most the target plus 30 minutes.
TEST_F(Orphan, TheEndAndTheCreditFollowThePauseAndTheCap) {
  struct Case {
    const char* name;
    std::int64_t is_paused;
    std::optional<std::string> paused_at;
    std::optional<std::string> updated_at;
    std::int64_t paused;
    std::string row;  // ended_at points paused
    std::string stats;
  };
  const Case cases[] = {
      {"paused by the user: ends at the pause", 1, "2025-03-11T14:30:00+00:00",
       "2025-03-11T14:50:00+00:00", 300, "2025-03-11T14:30:00+00:00 25 300", "25 25"},
      {"pause at the last heartbeat does not count", 1, "2025-03-11T14:50:00+00:00",
       "2025-03-11T14:50:00+00:00", 300, "2025-03-11T14:50:00+00:00 45 300", "45 45"},
      {"pause at the start does not count", 1, "2025-03-11T14:00:00+00:00",
       "2025-03-11T14:50:00+00:00", 300, "2025-03-11T14:50:00+00:00 45 300", "45 45"},
      {"a flag of 2 is not a pause here", 2, "2025-03-11T14:30:00+00:00",
       "2025-03-11T14:50:00+00:00", 300, "2025-03-11T14:50:00+00:00 45 300", "45 45"},
      {"past target plus 30 is capped", 0, std::nullopt, "2025-03-11T16:00:00+00:00", 0,
       "2025-03-11T16:00:00+00:00 55 0", "55 55"},
      {"more paused than the span", 0, std::nullopt, "2025-03-11T14:10:00+00:00", 900,
       "2025-03-11T14:10:00+00:00 0 900", "0 0"},
      {"no heartbeat ends at the start", 0, std::nullopt, std::nullopt, 0,
       "2025-03-11T14:00:00+00:00 0 0", "0 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Credits add up in user_stats, so the totals go back to zero before each case; the row itself
    // is kept because it is updated in place and read by stats().
    ASSERT_TRUE(exec(*m_pool,
                     "DELETE FROM focus_sessions; UPDATE user_stats SET "
                     "total_focus_minutes = 0, points = 0")
                    .has_value());
    Seed seed = previous_day();
    seed.is_paused = c.is_paused;
    seed.paused_at = c.paused_at;
    seed.updated_at = c.updated_at;
    seed.paused = c.paused;
    insert(seed);
    EXPECT_FALSE(run_ok(utc(12, 14)).has_value());
    EXPECT_EQ(one(*m_pool,
                  "SELECT ended_at || ' ' || points_earned || ' ' || "
                  "paused_duration_seconds || ' ' || is_paused || ifnull(paused_at, '-') "
                  "FROM focus_sessions"),
              c.row + " 0-");
    EXPECT_EQ(stats(), c.stats);
  }
}

// 5 min 50 s less 300 paused seconds leaves 50 seconds, which rounds down to 0 minutes. The
// session is still closed, queued and logged, and the totals are queued too; only the note is left
// out.
TEST_F(Orphan, UnderAMinuteLeavesNoNoteButStillCreditsZero) {
  Seed seed = previous_day();
  seed.updated_at = "2025-03-11T14:05:50+00:00";
  insert(seed);
  EXPECT_FALSE(run_ok(utc(12, 14)).has_value());
  EXPECT_EQ(session(), "2025-03-11T14:05:50+00:00 0 300 0 - 2025-03-12T14:00:00+00:00");
  EXPECT_EQ(note(), "-");
  EXPECT_EQ(queued(),
            (std::vector<std::string>{"focus_session|" + std::string(kId),
                                      "user_stats|00000000-0000-0000-0000-000000000000"}));
  EXPECT_EQ(m_lines, std::vector<std::string>{
                         "out: [Timer] Auto-ended previous-day session: "
                         "id=11111111-2222-3333-4444-555555555555, focus=0min, points=0"});
}

TEST_F(Orphan, TheNoteNamesTheTaskAndItsCategoryClass) {
  struct Case {
    std::optional<std::string> category;
    const char* expected;
  };
  // The stored text is matched with regard to case, so "Rest" is not recognised and falls to
  // neutral, as a NULL category does.
  const Case cases[] = {
      {"rest", "restorative"}, {"work", "productive"},    {"social", "neutral"},
      {"Rest", "neutral"},     {std::nullopt, "neutral"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.category.value_or("NULL"));
    // The note itself is not cleared between passes, so each run has to overwrite the one before
    // it.
    ASSERT_TRUE(exec(*m_pool, "DELETE FROM focus_sessions; DELETE FROM tasks").has_value());
    insert_task("Stretch", c.category);
    Seed seed = previous_day();
    seed.task_id = kTaskId;
    insert(seed);
    EXPECT_FALSE(run_ok(utc(12, 14)).has_value());
    EXPECT_EQ(note(),
              std::string(R"({"categoryClass":")") + c.expected +
                  R"(","endedAt":"2025-03-11T14:50:00+00:00","loggedMinutes":45,)"
                  R"("sessionId":"11111111-2222-3333-4444-555555555555",)"
                  R"("taskId":"aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee","taskTitle":"Stretch"})");
  }
}

// Here the swept session was inserted last but started first, so the start time and not the
// insertion order picks the session to credit. The other one closes at now with its whole 48
// hours, 172800 seconds, counted as paused, and its updated_at is left alone.
TEST_F(Orphan, EndingSweepsTheDevicesOtherOpenSessions) {
  insert(previous_day());
  Seed older = previous_day();
  older.id = kOlderId;
  older.started_at = "2025-03-10T14:00:00+00:00";
  older.paused = 0;
  older.device_id = std::nullopt;
  insert(older);
  EXPECT_FALSE(run_ok(utc(12, 14)).has_value());
  EXPECT_EQ(session(kOlderId), "2025-03-12T14:00:00+00:00 0 172800 0 - 2025-03-11T14:50:00+00:00");
  EXPECT_EQ(stats(), "45 45");
  // The swept session is not queued.
  EXPECT_EQ(one(*m_pool, "SELECT COUNT(*) FROM sync_queue WHERE entity_id = '" +
                             std::string(kOlderId) + "'"),
            "0");
}

TEST_F(Orphan, ASessionClosedByAnotherWriterIsNotCredited) {
  insert(previous_day());
  // Every update of the session is silently dropped, as if another writer had closed the row
  // between the read and the closing statement.
  ASSERT_TRUE(exec(*m_pool,
                   "CREATE TRIGGER closed_elsewhere BEFORE UPDATE ON focus_sessions BEGIN "
                   "SELECT RAISE(IGNORE); END")
                  .has_value());
  const auto result = run(utc(12, 14));
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_FALSE(result->has_value());
  EXPECT_EQ(stats(), "0 0");
  EXPECT_EQ(note(), "-");
  EXPECT_TRUE(queued().empty());
  EXPECT_TRUE(m_lines.empty());
}

// The close, the queue entries, the totals and the device credits have to take effect together or
// not at all. A session left closed without its credit would not be found again, and a credit left
// with an open session would be counted twice.
TEST_F(Orphan, AFailedWriteAfterTheEndLeavesTheSessionOpenAndUncreditedUntilTheNextLook) {
  // Each failure hits a write that comes after the session's own row is written.
  const struct {
    const char* name;
    const char* trigger;
  } failures[] = {
      {"the session's queue entry",
       "BEFORE INSERT ON sync_queue WHEN NEW.entity_type = 'focus_session'"},
      {"the focus minutes", "BEFORE UPDATE ON user_stats"},
      {"the points, once the minutes are written", "BEFORE UPDATE OF points ON user_stats"},
      {"this device's share of the totals",
       "BEFORE INSERT ON key_value_store WHEN NEW.key = 'account_stats_device_credits'"},
  };
  for (const auto& failure : failures) {
    SCOPED_TRACE(failure.name);
    ASSERT_TRUE(exec(*m_pool,
                     "DELETE FROM focus_sessions; DELETE FROM sync_queue; DELETE FROM "
                     "key_value_store WHERE key IN ('account_stats_device_credits', "
                     "'auto_ended_session_note'); UPDATE user_stats SET total_focus_minutes = 0, "
                     "points = 0")
                    .has_value());
    m_lines.clear();
    insert(previous_day());
    ASSERT_TRUE(exec(*m_pool, std::string("CREATE TRIGGER refuse ") + failure.trigger +
                                  " BEGIN SELECT RAISE(ABORT, 'injected failure'); END")
                    .has_value());
    const auto result = run(utc(12, 14));
    // Dropped before the assertions, since the second run and the reset of the next pass write to
    // the same tables and would be refused.
    ASSERT_TRUE(exec(*m_pool, "DROP TRIGGER refuse").has_value());
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().message.find("injected failure"), std::string::npos)
        << result.error().message;
    // Exactly the row previous_day() seeded, with its heartbeat intact, which the next look needs
    // to find the same end.
    EXPECT_EQ(session(), "- 0 300 0 - 2025-03-11T14:50:00+00:00");
    EXPECT_EQ(stats(), "0 0");
    EXPECT_TRUE(queued().empty());
    EXPECT_EQ(one(*m_pool,
                  "SELECT COUNT(*) FROM key_value_store WHERE key IN "
                  "('account_stats_device_credits', 'auto_ended_session_note')"),
              "0");
    // The line announcing the end must not appear for an end that did not last.
    EXPECT_TRUE(m_lines.empty());

    // The next look ends and credits it, once.
    EXPECT_FALSE(run_ok(utc(12, 15)).has_value());
    // An hour later the end and the credit are the same as on a first successful run, because they
    // come from the heartbeat; only updated_at moves to 15:00.
    EXPECT_EQ(session(), "2025-03-11T14:50:00+00:00 45 300 0 - 2025-03-12T15:00:00+00:00");
    EXPECT_EQ(stats(), "45 45");
    EXPECT_EQ(queued(),
              (std::vector<std::string>{"focus_session|" + std::string(kId),
                                        "user_stats|00000000-0000-0000-0000-000000000000"}));
  }
}

// Needs no database, so it does not use the fixture. The table is written by hand: a category
// added to the enum is not checked here until it gets a row.
TEST(OrphanCategoryClass, EveryCategoryHasItsClass) {
  using models::TaskCategory;
  struct Case {
    std::optional<TaskCategory> category;
    const char* expected;
  };
  const Case cases[] = {
      {TaskCategory::Work, "productive"},
      {TaskCategory::Exercise, "productive"},
      {TaskCategory::Creative, "productive"},
      {TaskCategory::Cooking, "productive"},
      {TaskCategory::Learning, "productive"},
      {TaskCategory::Chores, "productive"},
      {TaskCategory::Research, "productive"},
      {TaskCategory::Journal, "productive"},
      {TaskCategory::Errands, "productive"},
      {TaskCategory::Finance, "productive"},
      {TaskCategory::Selfcare, "restorative"},
      {TaskCategory::Rest, "restorative"},
      {TaskCategory::Growth, "restorative"},
      {TaskCategory::Social, "neutral"},
      {TaskCategory::Health, "neutral"},
      {TaskCategory::Discovery, "neutral"},
      {TaskCategory::Cactus, "neutral"},
      {TaskCategory::Medication, "neutral"},
      {std::nullopt, "neutral"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(database::category_class_name(database::category_class(c.category)), c.expected)
        << (c.category ? models::name(*c.category) : "none");
  }
}

}  // namespace
}  // namespace lumenwick::test
