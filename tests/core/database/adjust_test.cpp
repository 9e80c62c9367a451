// Adjusting an ended session's credited focus, on a real encrypted database.
#include "core/database/adjust.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/database/payloads.hpp"
#include "core/database/sqlite.hpp"
#include "core/database/sync_queue.hpp"
#include "core/util/json_write.hpp"
#include "core/util/uuid.hpp"
#include "tests/core/database/db_fixture.hpp"
#include "tests/support/scoped_tz.hpp"

namespace lumenwick::test {
namespace {

using namespace std::chrono;
using util::Instant;

// Id of the seeded session unless a test sets another; it must be a valid UUID, because an ended
// session with a malformed id is refused.
constexpr const char* kId = "11111111-2222-3333-4444-555555555555";
constexpr const char* kTaskId = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";
// The two limits drive the minutes × 60 product and the span sum past 64 bits, where signed
// arithmetic would otherwise overflow.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// An instant on the day the seeds use. The hours are UTC, whatever zone the fixture sets.
Instant utc(int h, int m = 0) {
  return Instant{sys_days{year{2025} / 3 / 12}} + hours(h) + minutes(m);
}

// An ended session: 40 minutes of wall time, 10 minutes credited before it started here.
struct Seed {
  std::string id = kId;
  std::string started_at = "2025-03-12T13:00:00+00:00";
  // Empty is stored as NULL, which makes the session still active and so not adjustable.
  std::optional<std::string> ended_at = "2025-03-12T13:40:00+00:00";
  // Points follow credited minutes one to one, so 40 is the old credit from which the statistics
  // delta is taken.
  std::int64_t points = 40;
  // Seconds, not minutes. Together with 2400 s of wall time it gives a span of 3000 s, the most
  // that can be credited.
  std::int64_t offset = 600;
};

// Each test gets a fresh database, totals of 100 minutes and 100 points, and a clock fixed at
// 14:05, after the seeded session ended. A successful adjustment therefore stamps 14:05 into
// updated_at, which the tests compare literally.
class AdjustSession : public ::testing::Test {
 protected:
  void SetUp() override {
    // The queue's counters belong to the process, not the database, so counts left by an earlier
    // test would spoil the pending checks. TearDown resets them again for whatever runs next.
    sync_queue::reset_process_state();
    m_env.clock().set_now(utc(14, 5));
    m_pool = m_env.open_ok();
    ASSERT_NE(m_pool, nullptr);
    set_stats(100, 100);
  }
  void TearDown() override { sync_queue::reset_process_state(); }

  // Writes the totals with plain SQL, so nothing is queued. It also puts adjust_gen back to 0,
  // which lets a test read the value 1 as exactly one change of the statistics.
  void set_stats(std::int64_t minutes, std::int64_t points) {
    ASSERT_TRUE(
        exec(*m_pool, "UPDATE user_stats SET total_focus_minutes = " + std::to_string(minutes) +
                          ", points = " + std::to_string(points) + ", adjust_gen = 0")
            .has_value());
  }

  // Bypasses the production write path: no queue entry is made and updated_at stays NULL, so later
  // entries and stamps must come from the adjustment itself.
  void insert(const Seed& s) {
    auto connection = m_pool->acquire();
    ASSERT_TRUE(connection.has_value());
    auto done = database::execute(
        **connection,
        "INSERT INTO focus_sessions (id, started_at, ended_at, paused_duration_seconds, "
        "points_earned, elapsed_offset_seconds, device_id, device_name) VALUES (?, ?, ?, 0, ?, ?, "
        "'dev-1', 'Desk')",
        s.id, s.started_at, s.ended_at, s.points, s.offset);
    ASSERT_TRUE(done.has_value()) << done.error().message;
  }

  util::Result<void> adjust(std::int64_t minutes, const std::string& id = kId) {
    return database::adjust_session_duration(*m_pool, id, minutes, m_env.clock());
  }

  // paused seconds, points
  std::string session(const std::string& id = kId) {
    // In SQLite, joining text with NULL gives NULL for the whole string. The ifnull keeps the row
    // readable when updated_at was never set and shows it as a dash.
    return one(*m_pool,
               "SELECT paused_duration_seconds || ' ' || points_earned || ' ' || "
               "ifnull(updated_at, '-') FROM focus_sessions WHERE id = '" +
                   id + "'");
  }

  std::string stats() {
    return one(*m_pool,
               "SELECT total_focus_minutes || ' ' || points || ' ' || adjust_gen FROM user_stats");
  }

  std::vector<std::string> queued() {
    auto connection = m_pool->acquire();
    // Ordering by rowid returns the entries as they were inserted, so tests can check the sequence
    // as well as the content.
    return rows(**connection, "SELECT entity_type, entity_id FROM sync_queue ORDER BY rowid");
  }

  // A zone away from UTC exposes times wrongly read as local. A naive 13:40 taken as New York time
  // would be 17:40 UTC on this date, four hours more wall time.
  ScopedTz m_tz{"America/New_York"};
  DatabaseEnv m_env;
  // Declared after the environment, so this reference to the pool is released before the
  // environment is destroyed.
  std::shared_ptr<database::Pool> m_pool;
};

// The requested minutes become seconds, are held between the offset (600) and the span (3000), and
// the rest of the span becomes paused time. For 45: 2700 s of focus, 300 paused, 45 points. For
// 60: 3600 is cut to 3000, leaving no pause. For 5: 300 is raised to 600, so 2400 s are paused and
// 10 points remain.
TEST_F(AdjustSession, FocusIsClampedBetweenTheOffsetAndTheSpan) {
  struct Case {
    std::int64_t actual_minutes;
    std::int64_t focus;
    std::int64_t paused;
    std::int64_t points;
  };
  const Case cases[] = {
      {45, 2700, 300, 45}, {60, 3000, 0, 50},   {5, 600, 2400, 10},
      {kMax, 3000, 0, 50}, {-5, 600, 2400, 10}, {kMin, 600, 2400, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.actual_minutes);
    // The queue is emptied along with the sessions because its full content is compared for every
    // case.
    ASSERT_TRUE(exec(*m_pool, "DELETE FROM focus_sessions; DELETE FROM sync_queue").has_value());
    set_stats(100, 100);
    insert(Seed{});
    ASSERT_TRUE(adjust(c.actual_minutes).has_value());
    // Checks the table itself: focus and pause must add up to the 3000 s span, or the expected
    // values contradict each other.
    EXPECT_EQ(c.focus + c.paused, 3000);
    EXPECT_EQ(session(), std::to_string(c.paused) + " " + std::to_string(c.points) +
                             " 2025-03-12T14:05:00+00:00");
    // The statistics move by the difference from the old 40 points, not by the new value. 45
    // minutes gives +5 and totals of 105; 5 minutes gives -30 and totals of 70.
    const std::int64_t delta = c.points - 40;
    EXPECT_EQ(stats(), std::to_string(100 + delta) + " " + std::to_string(100 + delta) + " 1");
    // The statistics entry comes before the session entry, and neither is repeated.
    EXPECT_EQ(queued(), (std::vector<std::string>{"user_stats|00000000-0000-0000-0000-000000000000",
                                                  "focus_session|" + std::string(kId)}));
  }
}

TEST_F(AdjustSession, ProductsAndSpansThatWouldOverflowSaturate) {
  struct Case {
    const char* name;
    Seed seed;
    std::int64_t actual_minutes;
    std::string row;  // paused seconds, points
  };
  Seed no_offset;
  no_offset.offset = 0;
  Seed negative_offset;
  // Were the -300 used as it is, the span would be 2100 s; counted as 0, it leaves the full 2400 s
  // as paused.
  negative_offset.offset = -300;
  Seed end_before_start;
  end_before_start.started_at = "2025-03-12T13:40:00+00:00";
  // The end is 40 minutes before the start. Wall time becomes 0 instead of negative, so the span
  // is just the 600 s offset: no pause and 10 points.
  end_before_start.ended_at = "2025-03-12T13:00:00+00:00";
  Seed huge_offset;
  // Adding 2400 s of wall time to this exceeds the 64-bit limit, so the span must stick at the
  // maximum. The credited minutes are then still too large for 32 bits, and points stop at
  // 2147483647.
  huge_offset.offset = kMax - 100;
  Seed naive_end;
  naive_end.ended_at = "2025-03-12 13:40:00";
  const Case cases[] = {
      // A wrapped product of -(2^63 - 1) × 60 would be 60 s.
      {"most negative minutes", no_offset, kMin + 1, "2400 0"},
      {"negative offset counts as 0", negative_offset, 0, "2400 0"},
      {"end before start is no wall time", end_before_start, 45, "0 10"},
      {"offset near the limit", huge_offset, kMax, "0 2147483647"},
      {"naive end read as UTC", naive_end, 45, "300 45"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Totals and queue carry over between these cases; that is harmless because just the session
    // row is compared.
    ASSERT_TRUE(exec(*m_pool, "DELETE FROM focus_sessions").has_value());
    insert(c.seed);
    const auto done = adjust(c.actual_minutes);
    ASSERT_TRUE(done.has_value()) << done.error().message;
    EXPECT_EQ(session(), c.row + " 2025-03-12T14:05:00+00:00");
  }
}

TEST_F(AdjustSession, TheQueuedSessionCarriesTheRowAndTheNewCredit) {
  insert(Seed{});
  // Fills the optional columns so the payload has something to lose. The pause reason is stored as
  // JSON text, with its quotes inside the SQL value.
  ASSERT_TRUE(
      exec(*m_pool, std::string("INSERT INTO tasks (id, title, created_at) VALUES ('") + kTaskId +
                        "', 'Write', '2025-03-12T09:00:00+00:00'); UPDATE focus_sessions SET "
                        "task_id = '" +
                        kTaskId +
                        "', target_duration_minutes = 30, auto_paused_at = "
                        "'2025-03-12T13:20:00+00:00', auto_pause_reason = '\"idle\"', is_paused = "
                        "1, paused_at = '2025-03-12T13:39:00+00:00', pause_intervals = "
                        "'[{\"start\":\"s\",\"end\":\"e\"}]'")
          .has_value());
  ASSERT_TRUE(adjust(45).has_value());

  models::FocusSession expected;
  expected.id = util::parse_uuid(kId).value();
  expected.task_id = util::parse_uuid(kTaskId).value();
  expected.started_at = utc(13);
  expected.ended_at = utc(13, 40);
  // The recomputed pause and, below it, the new points, not the 0 and 40 the row held before. The
  // payload must be built from the adjusted values.
  expected.paused_duration_seconds = 300;
  expected.points_earned = 45;
  expected.target_duration_minutes = 30;
  expected.elapsed_offset_seconds = 600;
  expected.auto_paused_at = utc(13, 20);
  expected.auto_pause_reason = models::AutoPauseReason::Idle;
  // is_paused and paused_at are left at their defaults here although the row sets both, so the
  // row's pause state must not show up in the payload.
  expected.pause_intervals = {{"s", "e"}};
  expected.device_id = "dev-1";
  expected.device_name = "Desk";
  // Compares serialized text, so key order and number format count too. Both sides use the same
  // fixed clock, which keeps any time taken from it equal.
  EXPECT_EQ(one(*m_pool, "SELECT data FROM sync_queue WHERE entity_type = 'focus_session'"),
            util::write_json(database::sync_json(expected, m_env.clock())));

  const auto stats_payload = nlohmann::json::parse(
      one(*m_pool, "SELECT data FROM sync_queue WHERE entity_type = 'user_stats'"));
  // 100 plus the 5 minutes gained: the payload carries the totals after the update, not before.
  EXPECT_EQ(stats_payload["total_focus_minutes"], 105);
  EXPECT_EQ(stats_payload["points"], 105);
  EXPECT_EQ(stats_payload["adjust_gen"], 1);
  // Queued through the queue's own counter: the reported pending count stays where it was.
  EXPECT_EQ(sync_queue::pending_count(), 0);
  EXPECT_EQ(sync_queue::unreported_pending_count(), 2);
}

// The pause still changes from 0 to 300 s, so the row is written and queued. With a delta of 0,
// though, the statistics are neither updated nor queued, and adjust_gen stays at 0.
TEST_F(AdjustSession, TheSamePointsLeaveTheStatisticsAlone) {
  Seed seed;
  seed.points = 45;
  insert(seed);
  ASSERT_TRUE(adjust(45).has_value());
  EXPECT_EQ(session(), "300 45 2025-03-12T14:05:00+00:00");
  EXPECT_EQ(stats(), "100 100 0");
  EXPECT_EQ(queued(), std::vector<std::string>{"focus_session|" + std::string(kId)});
}

TEST_F(AdjustSession, LoweringPastTheTotalsClampsThemAtZero) {
  set_stats(10, 10);
  Seed seed;
  seed.points = 50;
  insert(seed);
  // 5 minutes is raised to the 600 s offset, worth 10 points, so the delta is 10 - 50 = -40.
  // Totals of 10 would fall to -30 and stop at 0, and adjust_gen still counts the change.
  ASSERT_TRUE(adjust(5).has_value());
  EXPECT_EQ(stats(), "0 0 1");
}

TEST_F(AdjustSession, TheIdIsUsedAsGiven) {
  const std::string upper = "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE";
  Seed seed;
  seed.id = upper;
  insert(seed);
  // A differently written id is a different row.
  EXPECT_EQ(adjust(45, "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee").error().message,
            "session not found or still active");
  ASSERT_TRUE(adjust(45, upper).has_value());
  EXPECT_EQ(session(upper), "300 45 2025-03-12T14:05:00+00:00");
  // The queue keeps the uppercase spelling too; a normalized id there would no longer match the
  // stored row.
  EXPECT_EQ(one(*m_pool, "SELECT entity_id FROM sync_queue WHERE entity_type = 'focus_session'"),
            upper);
}

TEST_F(AdjustSession, RefusedAdjustmentsChangeNothing) {
  struct Case {
    const char* name;
    Seed seed;
    std::string id;
    std::string error;
  };
  Seed open;
  open.ended_at = std::nullopt;
  // Copied from the open seed, so it has two faults at once. The expected message shows that the
  // lookup for an ended row comes before the id is parsed.
  Seed open_bad_id = open;
  open_bad_id.id = "session-7";
  Seed ended_bad_id;
  ended_bad_id.id = "session-7";
  Seed bad_start;
  bad_start.started_at = "yesterday";
  Seed bad_end;
  // The seconds are absent, and that makes it unreadable; the same naive form with seconds is
  // accepted in the overflow test.
  bad_end.ended_at = "2025-03-12 13:40";
  const Case cases[] = {
      {"no row", Seed{}, "11111111-2222-3333-4444-000000000000",
       "session not found or still active"},
      {"still open", open, kId, "session not found or still active"},
      {"still open comes before the id check", open_bad_id, "session-7",
       "session not found or still active"},
      {"id not a UUID", ended_bad_id, "session-7", "invalid length 9"},
      {"unreadable start", bad_start, kId, "unparseable started_at: yesterday"},
      {"unreadable end", bad_end, kId, "unparseable ended_at: 2025-03-12 13:40"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(exec(*m_pool, "DELETE FROM focus_sessions").has_value());
    insert(c.seed);
    // Taken from the seeded id rather than the requested one, since in the no-row case these
    // differ and the existing session must stay untouched.
    const std::string before = session(c.seed.id);
    const auto done = adjust(45, c.id);
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().message, c.error);
    EXPECT_EQ(session(c.seed.id), before);
    // Totals and queue are not reset between cases, so a change slipped in by one refusal would
    // also show in those after it.
    EXPECT_EQ(stats(), "100 100 0");
    EXPECT_TRUE(queued().empty());
  }
}

TEST_F(AdjustSession, AWriteThatMatchesNoRowSucceedsWithNothingChanged) {
  insert(Seed{});
  // RAISE(IGNORE) makes SQLite skip the update without an error. The adjustment still finds an
  // ended session when it reads, but its write then changes zero rows, as if the row had moved on
  // in between.
  ASSERT_TRUE(exec(*m_pool,
                   "CREATE TRIGGER moved_on BEFORE UPDATE ON focus_sessions BEGIN "
                   "SELECT RAISE(IGNORE); END")
                  .has_value());
  // Matching no row is not an error, but the later steps depend on the write: without it no credit
  // goes to the statistics and nothing is queued.
  ASSERT_TRUE(adjust(45).has_value());
  EXPECT_EQ(session(), "0 40 -");
  EXPECT_EQ(stats(), "100 100 0");
  EXPECT_TRUE(queued().empty());
}

TEST_F(AdjustSession, FailingStatementsReturnTheirError) {
  insert(Seed{});
  // SQLite keeps non-numeric text as text even in an integer column, so the failure comes when the
  // value is decoded.
  ASSERT_TRUE(exec(*m_pool, "UPDATE focus_sessions SET points_earned = 'forty'").has_value());
  EXPECT_EQ(adjust(45).error().message,
            "error occurred while decoding column \"points_earned\": mismatched types; expected "
            "INTEGER, found TEXT");

  // The points are made numeric again first, or the decoding error would return before the trigger
  // is reached. The trigger then lets the session update through and aborts the one on the
  // statistics, which shows the order of the writes: session, statistics, queue.
  ASSERT_TRUE(exec(*m_pool,
                   "UPDATE focus_sessions SET points_earned = 40; CREATE TRIGGER refuse "
                   "BEFORE UPDATE ON user_stats BEGIN SELECT RAISE(ABORT, 'refused'); END")
                  .has_value());
  // 1811 is SQLite's extended code for a constraint raised by a trigger; the message is the
  // trigger's own text.
  EXPECT_EQ(adjust(45).error().message, "refused (code: 1811)");
  // The session keeps its new credit; nothing is queued.
  EXPECT_EQ(session(), "300 45 2025-03-12T14:05:00+00:00");
  EXPECT_TRUE(queued().empty());
}

}  // namespace
}  // namespace lumenwick::test
