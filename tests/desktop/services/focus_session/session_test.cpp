// The focus session on this device against a real encrypted database, on a fake clock: starting,
// pausing, resuming, saving pauses, the heartbeat, ending, changing the target, the ended list,
// the freshness verdict, the automatic-pause mark and the auto-ended note.
#include "desktop/services/focus_session/session.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/database/key_value.hpp"
#include "core/database/orphans.hpp"
#include "core/database/settings.hpp"
#include "core/models/settings.hpp"
#include "core/util/time_text.hpp"
#include "desktop/common/milestone_reset.hpp"
#include "desktop/services/idle_monitor.hpp"
#include "desktop/services/sync/remote_session.hpp"
#include "tests/desktop/services/focus_session/server_fixture.hpp"
#include "tests/desktop/services/focus_session/timer_fixture.hpp"

namespace lumenwick::test {
namespace {

using namespace std::chrono;
namespace focus_session = desktop::services::focus_session;
using desktop::services::focus_session::discard_session;
using desktop::services::focus_session::end_session;
using desktop::services::focus_session::end_session_with_duration;
using desktop::services::focus_session::heartbeat_session;
using desktop::services::focus_session::pause_session;
using desktop::services::focus_session::resume_session;
using desktop::services::focus_session::save_pause_intervals;
using desktop::services::focus_session::start_focus_session;
using desktop::services::focus_session::update_session_duration;
using models::AutoPauseReason;
using models::FocusSession;

// What the queue holds after a command that changed just the session's row. A start queues a
// create and a task update instead, and an end that goes through adds a user_stats update.
const std::vector<std::string> kSessionUpdate{"focus_session|update"};

// The parse result is dereferenced unchecked, so the text must be a valid instant.
util::Instant at(const char* text) { return *util::parse_instant(text); }

// ---- start, pause, resume, save, heartbeat -------------------------------------------------

using TimerCommands = TimerFixture;

// A start writes in three places: the session row, the task and the sync queue. It then fills the
// in-memory slot that the later commands work on.
TEST_F(TimerCommands, StartStoresTheRowQueuesItAndMarksTheTask) {
  auto started = start_focus_session(pool(), m_active, kTaskId, std::nullopt, std::nullopt);
  ASSERT_TRUE(started.has_value()) << started.error().message;
  // No target was passed, so this is the default of 25 minutes.
  EXPECT_EQ(started->target_duration_minutes, 25);
  // A new row has no updated_at; the first pause, heartbeat or other update sets it. The device id
  // is filled in by the start itself, since the caller passes none.
  EXPECT_EQ(
      row(*started,
          "task_id, started_at, ended_at, paused_duration_seconds, points_earned, "
          "target_duration_minutes, elapsed_offset_seconds, is_paused, paused_at, "
          "pause_intervals, auto_pause_reason, updated_at, device_id IS NOT NULL"),
      std::string(kTaskId) + "|2024-05-01T10:00:00+00:00|NULL|0|0|25|0|0|NULL|NULL|NULL|NULL|1");
  EXPECT_EQ(queued(), (std::vector<std::string>{"focus_session|create", "task|update"}));
  // The task takes the session's start as its scheduled start. The next test shows that a start
  // with an offset leaves a stored 09:40 alone.
  EXPECT_EQ(one(pool(), "SELECT status || '|' || scheduled_start FROM tasks"),
            "in_progress|2024-05-01T10:00:00+00:00");
  ASSERT_EQ(m_out.size(), 1u);
  EXPECT_EQ(m_out[0], "[Timer] Session started: id=" + util::to_string(started->id) +
                          ", task=" + std::string(kTaskId) +
                          ", duration=25min, elapsed_offset=0s, started_at=10:00:00");
  EXPECT_TRUE(held());
}

TEST_F(TimerCommands, AnOffsetIsStoredAndLeavesTheScheduledStart) {
  // A task already marked done goes back to in_progress when a session starts on it.
  sql("UPDATE tasks SET scheduled_start = '2024-05-01T09:40:00+00:00', status = 'done'");
  // A negative offset is stored as given, not raised to zero.
  for (std::int64_t offset : {std::int64_t{1200}, std::int64_t{-30}}) {
    SCOPED_TRACE(offset);
    const auto session = start(40, offset);
    EXPECT_EQ(row(session, "target_duration_minutes, elapsed_offset_seconds"),
              "40|" + std::to_string(offset));
    EXPECT_EQ(one(pool(), "SELECT status || '|' || scheduled_start FROM tasks"),
              "in_progress|2024-05-01T09:40:00+00:00");
    // This empties the slot but leaves the session's row open in the table. The next start still
    // succeeds, so it is the slot, not an open row, that blocks a second session.
    m_active.lock()->reset();
  }
}

// The four forms are upper case, no hyphens, braces and the URN prefix. The id has to be
// normalised before it is used as a key, because the stored task id is text and would not match
// the other spellings.
TEST_F(TimerCommands, EveryUuidFormOfTheTaskIsStoredLowercaseHyphenated) {
  for (const char* form :
       {"6F1C2A9E-3B4D-4E5F-8A7B-9C0D1E2F3A4B", "6f1c2a9e3b4d4e5f8a7b9c0d1e2f3a4b",
        "{6f1c2a9e-3b4d-4e5f-8a7b-9c0d1e2f3a4b}",
        "urn:uuid:6f1c2a9e-3b4d-4e5f-8a7b-9c0d1e2f3a4b"}) {
    SCOPED_TRACE(form);
    // Without this reset, the second pass would find the task already in_progress and would pass
    // even if its form of the id matched no task.
    sql("UPDATE tasks SET status = 'inbox'");
    auto started = start_focus_session(pool(), m_active, form, std::nullopt, std::nullopt);
    ASSERT_TRUE(started.has_value()) << started.error().message;
    EXPECT_EQ(row(*started, "task_id"), kTaskId);
    EXPECT_EQ(one(pool(), "SELECT status FROM tasks"), "in_progress");
    m_active.lock()->reset();
  }
}

TEST_F(TimerCommands, RefusedStartsWriteNothing) {
  // An unknown task breaks the foreign key only after the remote copy was dropped.
  auto& cache = desktop::services::sync::remote_session_cache();
  {
    // The lock is confined to this block so that the cache is free again when the start below
    // drops the remote session.
    std::lock_guard lock(cache.mutex);
    cache.session = desktop::services::sync::RemoteActiveSession{.session_id = "elsewhere"};
  }
  auto unknown = start_focus_session(pool(), m_active, "11111111-2222-4333-8444-555555555555",
                                     std::nullopt, std::nullopt);
  ASSERT_FALSE(unknown.has_value());
  // 787 is SQLite's extended code for a foreign key failure: the constraint code 19 plus 3 times
  // 256. A well-formed id is therefore not looked up beforehand; the insert itself finds out that
  // the task is missing.
  EXPECT_EQ(unknown.error().message, "FOREIGN KEY constraint failed (code: 787)");
  {
    std::lock_guard lock(cache.mutex);
    EXPECT_FALSE(cache.session.has_value());
  }
  EXPECT_FALSE(held());

  // A malformed or cut-off id is reported as a missing task, the same answer a user would expect
  // for an id that matches nothing. Zero and negative minutes are refused with a valid task, so
  // those two rows test the duration check alone.
  const struct {
    const char* task;
    std::optional<std::int32_t> minutes;
    std::string_view error;
  } cases[] = {
      {"x", std::nullopt, desktop::services::focus_session::kTaskNotFound},
      {"6f1c2a9e-3b4d-4e5f-8a7b", 25, desktop::services::focus_session::kTaskNotFound},
      {kTaskId.data(), 0, desktop::services::focus_session::kDurationTooShort},
      {kTaskId.data(), -5, desktop::services::focus_session::kDurationTooShort},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.task);
    auto refused = start_focus_session(pool(), m_active, c.task, c.minutes, std::nullopt);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, c.error);
  }
  // This also covers the unknown task above, which got as far as the insert: its failure must
  // leave no row, no queued change and no altered task.
  EXPECT_EQ(one(pool(), "SELECT COUNT(*) FROM focus_sessions"), "0");
  EXPECT_TRUE(queued().empty());
  EXPECT_EQ(one(pool(), "SELECT status FROM tasks"), "inbox");

  // While a session runs, a bad id still fails as a bad id; a good one finds the slot taken,
  // even when that session's row was ended elsewhere.
  const auto running = start();
  // The row is now closed but the slot still holds the session, which is how another device's end
  // looks from here before a command has noticed it.
  end_elsewhere(running);
  auto bad = start_focus_session(pool(), m_active, "x", std::nullopt, std::nullopt);
  EXPECT_EQ(bad.error().message, desktop::services::focus_session::kTaskNotFound);
  auto second = start_focus_session(pool(), m_active, kTaskId, std::nullopt, std::nullopt);
  EXPECT_EQ(second.error().message, desktop::services::focus_session::kSessionAlreadyActive);
  EXPECT_EQ(one(pool(), "SELECT COUNT(*) FROM focus_sessions"), "1");
}

// The paused total grows at resume, not while the pause runs. Both commands also refuse to repeat
// themselves, so one pause cannot be counted twice.
TEST_F(TimerCommands, PauseAndResumeCountWholeSecondsOfThePause) {
  const auto session = start();
  advance(seconds(300));
  auto paused = pause_session(pool(), m_active);
  ASSERT_TRUE(paused.has_value()) << paused.error().message;
  EXPECT_TRUE(paused->is_paused);
  // The pause start and updated_at are both the clock's 10:05:00, while the paused total stays 0
  // until the resume.
  EXPECT_EQ(row(session, "is_paused, paused_at, paused_duration_seconds, updated_at"),
            "1|2024-05-01T10:05:00+00:00|0|2024-05-01T10:05:00+00:00");
  EXPECT_EQ(queued(), kSessionUpdate);
  EXPECT_EQ(pause_session(pool(), m_active).error().message,
            desktop::services::focus_session::kAlreadyPaused);

  // A pause of 90.7 seconds counts as 90: the fraction is cut off, not rounded to 91.
  advance(milliseconds(90'700));
  auto resumed = resume_session(pool(), m_active);
  ASSERT_TRUE(resumed.has_value()) << resumed.error().message;
  EXPECT_EQ(resumed->paused_duration_seconds, 90);
  EXPECT_FALSE(resumed->paused_at.has_value());
  EXPECT_EQ(row(session, "is_paused, paused_at, paused_duration_seconds"), "0|NULL|90");
  EXPECT_EQ(resume_session(pool(), m_active).error().message,
            desktop::services::focus_session::kNotPaused);
  // Four calls give two lines, because the refused second pause and second resume print nothing.
  ASSERT_EQ(m_out.size(), 2u);
  // Elapsed is focus time: 300 seconds since the start with nothing paused yet. Remaining is 25
  // times 60 less 300, which is 1200.
  EXPECT_EQ(m_out[0], "[Timer] Session paused: id=" + util::to_string(session.id) +
                          ", elapsed=300s, remaining=1200s, paused_total=0s, offset=0s");
  // The clock is now 390.7 seconds past the start; taking off the 90 paused seconds brings elapsed
  // back to 300, so the pause has cost no focus time.
  EXPECT_EQ(m_out[1], "[Timer] Session resumed: id=" + util::to_string(session.id) +
                          ", elapsed=300s, remaining=1200s, paused_total=90s, offset=0s");
}

// With a pause start, the 60 seconds are added. Without one, resume adds 0 because it has nothing
// to measure from. Ending a session treats the same gap differently: it counts the pause from the
// session's start.
TEST_F(TimerCommands, ResumeClearsAnAutomaticPauseAndNeedsAPauseStartToCount) {
  const struct {
    bool with_paused_at;
    std::int64_t added;
  } cases[] = {{true, 60}, {false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.with_paused_at);
    const auto session = start();
    {
      // The guard lives in its own block so that the slot is unlocked before the commands below
      // take it.
      auto held_session = m_active.lock();
      (*held_session)->is_paused = true;
      if (c.with_paused_at) (*held_session)->paused_at = clock().now();
      (*held_session)->auto_paused_at = clock().now();
      (*held_session)->auto_pause_reason = models::AutoPauseReason::Idle;
    }
    // An automatic pause counts as a pause, so pausing by hand on top of it is refused and does
    // not replace its start.
    EXPECT_EQ(pause_session(pool(), m_active).error().message,
              desktop::services::focus_session::kAlreadyPaused);
    advance(seconds(60));
    auto resumed = resume_session(pool(), m_active);
    ASSERT_TRUE(resumed.has_value()) << resumed.error().message;
    EXPECT_EQ(resumed->paused_duration_seconds, c.added);
    EXPECT_FALSE(resumed->auto_paused_at.has_value());
    EXPECT_FALSE(resumed->auto_pause_reason.has_value());
    // The automatic mark has to go from the row as well as from memory, or a restored session
    // would still carry it.
    EXPECT_EQ(row(session, "auto_paused_at, auto_pause_reason"), "NULL|NULL");
    m_active.lock()->reset();
  }
}

// Each command checks the row before it writes. When the row is already closed, it empties the
// slot and leaves the other end's values alone. Pause and resume report this as an error, since
// the user asked for a change that did not happen; save and heartbeat answer null as if all were
// well.
TEST_F(TimerCommands, ARowEndedElsewhereEmptiesTheSlot) {
  const auto pause_it = [this] { return pause_session(pool(), m_active).error().message; };
  const auto resume_it = [this] { return resume_session(pool(), m_active).error().message; };
  const struct {
    const char* name;
    bool paused_first;
    std::function<std::string()> call;
    std::string first;
  } cases[] = {
      {"pause", false, pause_it, std::string(desktop::services::focus_session::kEndedElsewhere)},
      {"resume", true, resume_it, std::string(desktop::services::focus_session::kEndedElsewhere)},
      {"save", false,
       [this] {
         auto saved = save_pause_intervals(pool(), m_active, {{"2024-05-01T10:01:00Z", {}}});
         return saved ? std::string("null") : saved.error().message;
       },
       "null"},
      {"heartbeat", false,
       [this] {
         auto beat = heartbeat_session(pool(), m_active);
         return beat ? std::string("null") : beat.error().message;
       },
       "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto session = start();
    // Resume needs a paused session here, or it would stop at the not-paused error and not reach
    // the check on the row.
    if (c.paused_first) {
      ASSERT_TRUE(pause_session(pool(), m_active).has_value());
    }
    // Drops the entry queued by the pause above, so that the empty queue checked below speaks for
    // the tested call alone.
    clear_queue();
    end_elsewhere(session);
    EXPECT_EQ(c.call(), c.first);
    EXPECT_FALSE(held());
    // These are the values the other end wrote. The saved interval list must not reach the closed
    // row either, so pause_intervals stays NULL.
    EXPECT_EQ(row(session, "ended_at, points_earned, pause_intervals"),
              "2024-05-01T09:59:00+00:00|7|NULL");
    EXPECT_TRUE(queued().empty());
    // The first call reports the end elsewhere; from the second on there is simply no session. The
    // slot being empty also lets the next case start.
    EXPECT_EQ(pause_it(), desktop::services::focus_session::kNoActiveSession);
  }
  // Heartbeat is the last case, so its session is the row with the highest rowid. The pause
  // attempted after it fails without printing, which leaves the heartbeat's line at the back.
  EXPECT_EQ(m_out.back(), "[Timer] Heartbeat found session " +
                              one(pool(), "SELECT id FROM focus_sessions ORDER BY rowid DESC") +
                              " already ended in DB; clearing in-memory state");
}

// The interval list is stored as the caller sent it, without parsing its times, and an interval
// with no end becomes a JSON null.
TEST_F(TimerCommands, SaveStoresTheListVerbatimAndHeartbeatRefreshesAPausedRow) {
  const auto session = start();
  const std::vector<models::PauseInterval> intervals{{"2024-05-01T10:01:00Z", "not a time"},
                                                     {"2024-05-01T10:03:00Z", std::nullopt}};
  ASSERT_TRUE(save_pause_intervals(pool(), m_active, intervals).has_value());
  EXPECT_EQ(row(session, "pause_intervals"),
            R"([{"start":"2024-05-01T10:01:00Z","end":"not a time"},)"
            R"({"start":"2024-05-01T10:03:00Z","end":null}])");
  // An empty list clears the column to SQL NULL; it is not stored as an empty JSON array.
  ASSERT_TRUE(save_pause_intervals(pool(), m_active, {}).has_value());
  EXPECT_EQ(row(session, "pause_intervals"), "NULL");
  // Two saves leave a single queued update for the row, not one entry per save.
  EXPECT_EQ(queued(), kSessionUpdate);

  ASSERT_TRUE(pause_session(pool(), m_active).has_value());
  clear_queue();
  advance(minutes(7));
  ASSERT_TRUE(heartbeat_session(pool(), m_active).has_value());
  // The heartbeat moves updated_at on by the seven minutes and leaves the pause as it is, so a
  // paused session still shows signs of life.
  EXPECT_EQ(row(session, "updated_at, is_paused"), "2024-05-01T10:07:00+00:00|1");
  EXPECT_EQ(queued(), kSessionUpdate);
  EXPECT_TRUE(held());

  // Nothing held: both answer null and write nothing.
  m_active.lock()->reset();
  clear_queue();
  EXPECT_TRUE(save_pause_intervals(pool(), m_active, intervals).has_value());
  EXPECT_TRUE(heartbeat_session(pool(), m_active).has_value());
  EXPECT_TRUE(queued().empty());
  // The list passed while nothing was held did not reach the earlier session's row, even though
  // that row is still open.
  EXPECT_EQ(row(session, "pause_intervals"), "NULL");
}

// The pause is made in memory first and written afterwards, and a failed write does not take it
// back. Memory and row then disagree: the row says running while the slot says paused.
TEST_F(TimerCommands, AFailingWriteKeepsTheChangeInMemory) {
  const auto session = start();
  // RAISE(ABORT) makes the update fail with this text, while the insert made by the start has
  // already gone through.
  sql("CREATE TRIGGER refuse BEFORE UPDATE ON focus_sessions BEGIN SELECT RAISE(ABORT, 'disk "
      "full'); END");
  auto paused = pause_session(pool(), m_active);
  ASSERT_FALSE(paused.has_value());
  EXPECT_NE(paused.error().message.find("disk full"), std::string::npos);
  EXPECT_EQ(row(session, "is_paused"), "0");
  EXPECT_TRUE(queued().empty());
  // A retry is refused as already paused, so calling pause again is not a way to get the missing
  // write done.
  EXPECT_EQ(pause_session(pool(), m_active).error().message,
            desktop::services::focus_session::kAlreadyPaused);
}

// ---- ending ------------------------------------------------------------------------------------

using SessionEnd = TimerFixture;

// Credit is wall time less paused time, in whole minutes, held between 0 and the target plus 30.
// Forty minutes on a target of 25 stay under the limit of 55 and count in full, and three hours
// are cut to 55. Thirty minutes with 600 seconds paused give 20. A target of -100 makes the limit
// -70, which ends as 0 and not as a deduction.
TEST_F(SessionEnd, CreditFollowsTheSessionsOwnClock) {
  const struct {
    const char* name;
    std::int32_t target;
    std::int64_t offset;
    nanoseconds wall;
    std::int64_t paused_before;
    std::int32_t points;
    std::string stats;
  } cases[] = {
      {"40 minutes", 25, 0, minutes(40), 0, 40, "40|40"},
      {"3 hours, capped at target + 30 min", 25, 0, hours(3), 0, 55, "55|55"},
      {"59 seconds", 25, 0, seconds(59), 0, 0, "0|0"},
      {"the offset is not credited", 25, 600, minutes(10), 0, 10, "10|10"},
      {"paused time is not focus", 25, 0, minutes(30), 600, 20, "20|20"},
      {"a negative target never takes credit away", -100, 0, minutes(10), 0, 0, "0|0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The totals are cleared so that each case reads its own credit rather than a running sum.
    sql("UPDATE user_stats SET total_focus_minutes = 0, points = 0");
    const auto session = start(25, c.offset);
    {
      auto held_session = m_active.lock();
      // Stored or pulled rows may carry any target; the commands never make one below 1.
      (*held_session)->target_duration_minutes = c.target;
      (*held_session)->paused_duration_seconds = c.paused_before;
    }
    advance(c.wall);
    auto ended = end_session(pool(), m_active);
    ASSERT_TRUE(ended.has_value()) << ended.error().message;
    EXPECT_EQ(ended->points_earned, c.points);
    EXPECT_FALSE(held());
    EXPECT_EQ(row(session, "points_earned, is_paused"), std::to_string(c.points) + "|0");
    EXPECT_EQ(stats(), c.stats);
    // The user_stats update is queued even when the credit is 0, as in the 59-second case.
    EXPECT_EQ(queued(), (std::vector<std::string>{"focus_session|update", "user_stats|update"}));
    ASSERT_FALSE(m_out.empty());
    EXPECT_EQ(m_out.back(), "[Timer] Session ended: id=" + util::to_string(session.id) +
                                ", focus=" + std::to_string(c.points) +
                                "min, paused=" + std::to_string(c.paused_before) + "s, offset=" +
                                std::to_string(c.offset) + "s, points=" + std::to_string(c.points));
    // A successful end empties the slot, so a repeated end finds no session and cannot credit the
    // same time twice.
    const auto again = end_session(pool(), m_active);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().message, desktop::services::focus_session::kNoActiveSession);
    EXPECT_EQ(again.error().kind, util::ErrorKind::NotFound);
  }
}

// With no pause start to measure from, the end takes the whole 25 minutes as paused, including the
// 20 before the pause was set. That is 1500 seconds, which leaves nothing to credit.
TEST_F(SessionEnd, APauseInProgressCountsAsPausedAndKeepsTheAutomaticFields) {
  const auto session = start();
  advance(minutes(20));
  {
    auto held_session = m_active.lock();
    (*held_session)->is_paused = true;  // no pause start: paused since the session began
    (*held_session)->auto_pause_reason = models::AutoPauseReason::Idle;
  }
  advance(minutes(5));
  auto ended = end_session(pool(), m_active);
  ASSERT_TRUE(ended.has_value()) << ended.error().message;
  EXPECT_EQ(ended->paused_duration_seconds, 1500);
  EXPECT_EQ(ended->points_earned, 0);
  // The reason is stored as JSON text, hence the quotes inside the value. This end keeps it;
  // ending with a given number of minutes clears it.
  EXPECT_EQ(row(session, "auto_pause_reason, is_paused, paused_at"), "\"idle\"|0|NULL");
}

// The end that came first wins. The 40 minutes on this device's clock are not added to the row, to
// the totals or to the queue, yet the slot is emptied and the command does not fail.
TEST_F(SessionEnd, ARowEndedElsewhereIsNeitherWrittenNorCredited) {
  const struct {
    const char* command;
    std::function<bool()> call;  // true when it answered a session
  } cases[] = {
      {"end_session", [this] { return end_session(pool(), m_active).has_value(); }},
      {"end_session_with_duration",
       [this] { return end_session_with_duration(pool(), m_active, 30).has_value(); }},
      {"discard_session", [this] { return !discard_session(pool(), m_active).has_value(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const auto session = start();
    advance(minutes(40));
    end_elsewhere(session);
    // Both ends answer a session. Discard succeeds too, but its lambda negates the result, so
    // success reads as false there.
    EXPECT_EQ(c.call(), std::string(c.command) != "discard_session");
    // Discard would normally have written 2400 paused seconds; the 0 shows that it left the closed
    // row alone.
    EXPECT_EQ(row(session, "ended_at, points_earned, paused_duration_seconds"),
              "2024-05-01T09:59:00+00:00|7|0");
    EXPECT_EQ(stats(), "0|0");
    EXPECT_TRUE(queued().empty());
    EXPECT_FALSE(held());
    EXPECT_EQ(m_out.back(), "[Timer] " + std::string(c.command) + ": " +
                                util::to_string(session.id) +
                                " already ended in DB, skipping awards");
  }
}

// The answer is built from the held session, not read back from the row. It therefore shows 10:40
// and 0 points, where the row has 09:59 and 7.
TEST_F(SessionEnd, AnEndAlreadyMadeElsewhereAnswersTheHeldSessionClosedNow) {
  const auto session = start();
  advance(minutes(40));
  end_elsewhere(session);
  // An end empties the slot, so each pass puts the original session back at its close. The row
  // stays ended throughout, which lets the second command meet the same situation.
  for (int i = 0; i < 2; ++i) {
    auto ended =
        i == 0 ? end_session(pool(), m_active) : end_session_with_duration(pool(), m_active, 30);
    ASSERT_TRUE(ended.has_value()) << ended.error().message;
    EXPECT_EQ(ended->ended_at, clock().now());
    EXPECT_EQ(ended->points_earned, 0);  // as held
    *m_active.lock() = session;
  }
}

// Covers the case where the row looks open when it is read but the update then changes no row.
// Credit must depend on the number of rows changed, not on the earlier read.
TEST_F(SessionEnd, AGuardedWriteThatChangesNothingCreditsNothing) {
  for (const char* command : {"end_session_with_duration", "discard_session"}) {
    SCOPED_TRACE(command);
    const auto session = start();
    advance(minutes(40));
    // RAISE(IGNORE) skips the row without an error, so the update succeeds with zero rows changed.
    sql("CREATE TRIGGER hold BEFORE UPDATE ON focus_sessions BEGIN SELECT RAISE(IGNORE); END");
    if (std::string(command) == "discard_session") {
      EXPECT_TRUE(discard_session(pool(), m_active).has_value());
    } else {
      auto ended = end_session_with_duration(pool(), m_active, 30);
      ASSERT_TRUE(ended.has_value()) << ended.error().message;
      EXPECT_EQ(ended->points_earned, 0);
    }
    // The trigger's name must be free again before the next pass creates it.
    sql("DROP TRIGGER hold");
    // The row is in fact still open. The command prints the same message as for a closed row,
    // because all it can tell is that its write matched nothing.
    EXPECT_EQ(row(session, "ended_at"), "NULL");
    EXPECT_EQ(stats(), "0|0");
    EXPECT_TRUE(queued().empty());
    EXPECT_EQ(m_out.back(), "[Timer] " + std::string(command) + ": " + util::to_string(session.id) +
                                " already ended in DB, skipping awards");
  }
}

// The credit is the least of wall time in whole minutes, the minutes asked for and 480, but not
// below 0. What remains of the wall time becomes the paused total: nine hours are 32400 seconds,
// and less the 28800 credited that leaves 3600. The limit of target plus 30 that a plain end uses
// does not apply, since 480 is credited on a target of 25.
TEST_F(SessionEnd, EndingWithMinutesCreditsTheSmallestOfClockAskedAndEightHours) {
  const struct {
    nanoseconds wall;
    std::int32_t asked;
    std::int32_t minutes;
    std::int64_t paused;
  } cases[] = {
      {hours(9), 600, 480, 9 * 3600 - 480 * 60},
      {minutes(30), -5, 0, 1800},
      {minutes(30) + seconds(59), 45, 30, 59},
      {minutes(30), 20, 20, 600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked);
    sql("UPDATE user_stats SET total_focus_minutes = 0, points = 0");
    const auto session = start();
    {
      // These fields must not affect the result. The session is marked paused from the outset, yet
      // the whole wall time is open to credit, because the minutes asked for replace the pause
      // bookkeeping.
      auto held_session = m_active.lock();
      (*held_session)->paused_duration_seconds = 5000;  // replaced, whatever it was
      (*held_session)->is_paused = true;
      (*held_session)->auto_pause_reason = models::AutoPauseReason::MaxDuration;
    }
    advance(c.wall);
    auto ended = end_session_with_duration(pool(), m_active, c.asked);
    ASSERT_TRUE(ended.has_value()) << ended.error().message;
    EXPECT_EQ(ended->points_earned, c.minutes);
    // Paused and credited seconds add up to the wall time. For 30 minutes 59 seconds with 45
    // asked, 30 minutes are credited and the 59 seconds left over count as paused.
    EXPECT_EQ(row(session, "points_earned, paused_duration_seconds, is_paused, auto_pause_reason"),
              std::to_string(c.minutes) + "|" + std::to_string(c.paused) + "|0|NULL");
    EXPECT_EQ(stats(), std::to_string(c.minutes) + "|" + std::to_string(c.minutes));
    EXPECT_EQ(queued(), (std::vector<std::string>{"focus_session|update", "user_stats|update"}));
  }
}

// The paused total becomes the larger of the stored value and the wall time. Forty minutes give
// 2400 over a stored 0, while a stored 9000 is kept and not lowered.
TEST_F(SessionEnd, DiscardCountsEverythingAsPausedAndCreditsNothing) {
  const struct {
    std::int64_t stored;
    std::int64_t paused;
  } cases[] = {{0, 2400}, {9000, 9000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    const auto session = start();
    m_active.lock()->value().paused_duration_seconds = c.stored;
    advance(minutes(40));
    EXPECT_TRUE(discard_session(pool(), m_active).has_value());
    EXPECT_EQ(row(session, "ended_at IS NOT NULL, points_earned, paused_duration_seconds"),
              "1|0|" + std::to_string(c.paused));
    EXPECT_EQ(stats(), "0|0");
    // There is no user_stats update here: a discard leaves the totals alone, unlike an end that
    // credits 0.
    EXPECT_EQ(queued(), kSessionUpdate);
    // The first discard emptied the slot, and unlike a save or heartbeat, a discard with nothing
    // held is an error.
    EXPECT_FALSE(discard_session(pool(), m_active).has_value());
  }
}

// The row, both totals and the queued changes have to be in one transaction. If the row were
// committed by itself, the session would be closed with its credit lost and no way to end it
// again.
TEST_F(SessionEnd, AFailedWriteAfterTheRowLeavesNeitherEndNorCreditNorQueuedChange) {
  // Each failure hits a write that comes after the session's own row is written.
  const struct {
    const char* name;
    const char* trigger;
  } failures[] = {
      {"the focus minutes", "BEFORE UPDATE ON user_stats"},
      {"the points, once the minutes are written", "BEFORE UPDATE OF points ON user_stats"},
  };
  // The first trigger stops the earliest write to user_stats. The second fires when points is
  // among the columns being set, so the minutes are already written by then and must be rolled
  // back with the row.
  for (const auto& failure : failures) {
    for (const bool with_minutes : {false, true}) {
      SCOPED_TRACE(std::string(with_minutes ? "end_session_with_duration" : "end_session") +
                   " failing at " + failure.name);
      // Taken before the start and compared after the failure, adjust_gen included, so a partly
      // applied adjustment shows up even if the totals look right.
      const std::string stats_before = stats("total_focus_minutes, points, adjust_gen");
      const auto session = start(25);
      sql(std::string("CREATE TRIGGER refuse ") + failure.trigger +
          " BEGIN SELECT RAISE(ABORT, 'injected failure'); END");
      advance(minutes(20));
      const auto ended = with_minutes ? end_session_with_duration(pool(), m_active, 15)
                                      : end_session(pool(), m_active);
      // Removed before the checks, so that the trigger does not stay behind for the next pass,
      // which creates one of the same name.
      sql("DROP TRIGGER refuse");
      ASSERT_FALSE(ended.has_value());
      EXPECT_NE(ended.error().message.find("injected failure"), std::string::npos);
      // The row had been updated before the failure, so finding it open with 0 points shows that
      // the update was undone.
      EXPECT_EQ(row(session, "ended_at IS NULL, points_earned"), "1|0");
      EXPECT_EQ(stats("total_focus_minutes, points, adjust_gen"), stats_before);
      EXPECT_TRUE(queued().empty());
      // Out of the way of the next start: the open row is this device's to end again.
      sql("DELETE FROM focus_sessions");
    }
  }
}

TEST_F(SessionEnd, AnEndWaitsForAPullsPinBeforeItTakesTheSession) {
  // A pull holds the pool's pin and then takes the running session to settle it: an end must
  // take the two in the same order, or each would wait for the other for good.
  const auto session = start(25);
  advance(minutes(20));
  // The promise fixes the order of events: the end must not begin until the other thread has the
  // pin, or the two might not overlap at all.
  std::promise<void> pinned;
  std::thread pull([&] {
    auto pin = pool().pin_to_this_thread();
    ASSERT_TRUE(pin.has_value());
    pinned.set_value();
    auto held = m_active.lock();
  });
  // From here the pull holds the pin and is about to take the session. An end that locked the
  // session first and then waited for the pin would block it, and the test would hang rather than
  // fail a check.
  pinned.get_future().wait();
  auto ended = end_session(pool(), m_active);
  // Joined before the first assertion, because an ASSERT that fails returns at once and destroying
  // a joinable thread terminates the program.
  pull.join();
  ASSERT_TRUE(ended.has_value()) << ended.error().message;
  EXPECT_EQ(row(session, "ended_at IS NOT NULL, points_earned"), "1|20");
  EXPECT_EQ(stats(), "20|20");
}

// ---- changing the target --------------------------------------------------------------------

class RecordingReset final : public desktop::MilestoneReset {
 public:
  // Keeps the ids in call order, so a test can check how often milestones were reset as well as
  // for which session.
  void forget_milestones(const util::Uuid& session_id) override { forgotten.push_back(session_id); }
  std::vector<util::Uuid> forgotten;
};

using SessionDuration = TimerFixture;

// The new target has to reach memory, the row, the queued change and the notification milestones.
// The milestones depend on the target, so the ones already reached for 25 minutes do not hold for
// 40.
TEST_F(SessionDuration, ANewTargetReachesTheRowAndSurvivesARestart) {
  const auto session = start(25);
  RecordingReset reset;
  auto updated = update_session_duration(pool(), m_active, &reset, 40);
  ASSERT_TRUE(updated.has_value()) << updated.error().message;
  ASSERT_TRUE(updated->has_value());
  EXPECT_EQ((*updated)->target_duration_minutes, 40);
  EXPECT_EQ(row(session, "target_duration_minutes"), "40");
  EXPECT_EQ(queued(), kSessionUpdate);
  // The queued entry carries the new value itself, so other devices receive 40 and not just word
  // of a change.
  EXPECT_EQ(one(pool(), "SELECT data FROM sync_queue").find("\"target_duration_minutes\":40") !=
                std::string::npos,
            true);
  EXPECT_EQ(reset.forgotten, (std::vector<util::Uuid>{session.id}));
  EXPECT_EQ(m_out,
            (std::vector<std::string>{"[Timer] Session duration updated: id=" +
                                          util::to_string(session.id) + ", 25min \u2192 40min",
                                      "[Timer] Reset notification milestones for session " +
                                          util::to_string(session.id)}));

  // A restart: a fresh slot filled from the row.
  auto restored =
      database::restore_or_end_orphaned_sessions(pool(), session.device_id.value(), clock());
  // The restore is given the pool, the device id and the clock, not the slot, so the 40 it answers
  // must come from the row. The id is the session's own.
  ASSERT_TRUE(restored.has_value()) << restored.error().message;
  ASSERT_TRUE(restored->has_value());
  EXPECT_EQ((*restored)->target_duration_minutes, 40);
}

// Both cases succeed with an empty optional, which callers must tell apart from an error. The
// reset may be null here, since the call ends before there is anything to reset.
TEST_F(SessionDuration, NothingHeldOrARowEndedElsewhereAnswerNull) {
  auto none = update_session_duration(pool(), m_active, nullptr, 40);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  const auto session = start(25);
  end_elsewhere(session);
  RecordingReset reset;
  auto closed = update_session_duration(pool(), m_active, &reset, 40);
  ASSERT_TRUE(closed.has_value()) << closed.error().message;
  EXPECT_FALSE(closed->has_value());
  // As with the other commands, finding the row closed empties the slot. The milestones are left
  // alone because the target did not change.
  EXPECT_FALSE(held());
  EXPECT_EQ(row(session, "target_duration_minutes"), "25");
  EXPECT_TRUE(reset.forgotten.empty());
  EXPECT_TRUE(queued().empty());
}

// The check comes before anything is changed, so a refused target leaves even the held session at
// 25. A write that fails later is different: a pause, for one, stays in memory.
TEST_F(SessionDuration, ATargetBelowOneMinuteIsRefused) {
  const auto session = start(25);
  for (std::int32_t minutes : {0, -5}) {
    SCOPED_TRACE(minutes);
    auto refused = update_session_duration(pool(), m_active, nullptr, minutes);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, desktop::services::focus_session::kDurationTooShort);
  }
  EXPECT_EQ(m_active.lock()->value().target_duration_minutes, 25);
  EXPECT_EQ(row(session, "target_duration_minutes, updated_at"), "25|NULL");
  EXPECT_TRUE(queued().empty());
}

// ---- freshness ------------------------------------------------------------------------------

struct FreshnessCase {
  const char* name;
  // Time since the start, pauses included; the paused time below is taken off it to get the focus
  // time.
  seconds wall;
  seconds paused;
  std::int64_t offset_seconds = 0;
  // With this target and the multiplier of 3 below, the cap is 75 minutes unless a case says
  // otherwise.
  std::int32_t target = 25;
  bool is_paused = false;
  // The reason already on the session before it is judged, as opposed to the expected reason at
  // the end.
  std::optional<AutoPauseReason> stored;
  bool cap_enabled = true;
  float multiplier = 3.0f;
  std::int32_t threshold_hours = 8;
  bool stale;
  std::optional<AutoPauseReason> reason;
};

// Staleness is judged first, then the cap. Beyond the threshold, a running session is given the
// stale reason and a paused one keeps the reason it has, if any. Otherwise a running session over
// its cap gets the maximum-duration reason, and one that breaks no rule keeps what it had. Both
// limits must be exceeded: exactly 8 hours or exactly 75 minutes passes.
TEST(SessionFreshness, TheFirstRuleThatHoldsGivesTheReason) {
  const auto now = at("2024-05-01T10:00:00Z");
  constexpr auto kMax = AutoPauseReason::MaxDuration;
  // A target of 1000 puts the cap at 3000 minutes, or 50 hours, which keeps it out of the
  // staleness cases. The offset counts toward the cap but not toward staleness: 60 minutes plus
  // 3600 seconds make 120 against a cap of 75, while 7 hours with a 2-hour offset stay below the
  // 8-hour threshold.
  const FreshnessCase cases[] = {
      {.name = "running 9 h",
       .wall = hours(9),
       .paused = minutes(0),
       .target = 1000,
       .stale = true,
       .reason = AutoPauseReason::Stale},
      {.name = "exactly 8 h is not beyond",
       .wall = hours(8),
       .paused = minutes(0),
       .target = 1000,
       .stale = false,
       .reason = std::nullopt},
      {.name = "paused by hand 10 h",
       .wall = hours(10),
       .paused = minutes(0),
       .target = 1000,
       .is_paused = true,
       .stale = true,
       .reason = std::nullopt},
      {.name = "paused for idleness 10 h",
       .wall = hours(10),
       .paused = minutes(0),
       .target = 1000,
       .is_paused = true,
       .stored = AutoPauseReason::Idle,
       .stale = true,
       .reason = AutoPauseReason::Idle},
      {.name = "80 of 120 min focused",
       .wall = minutes(120),
       .paused = minutes(40),
       .stale = false,
       .reason = kMax},
      {.name = "exactly the cap",
       .wall = minutes(75),
       .paused = minutes(0),
       .stale = false,
       .reason = std::nullopt},
      {.name = "over the cap but paused",
       .wall = minutes(120),
       .paused = minutes(0),
       .is_paused = true,
       .stale = false,
       .reason = std::nullopt},
      {.name = "cap off",
       .wall = minutes(120),
       .paused = minutes(0),
       .cap_enabled = false,
       .stale = false,
       .reason = std::nullopt},
      {.name = "cap off, stored reason",
       .wall = minutes(120),
       .paused = minutes(0),
       .is_paused = true,
       .stored = kMax,
       .cap_enabled = false,
       .stale = false,
       .reason = kMax},
      {.name = "multiplier 0",
       .wall = minutes(1),
       .paused = minutes(0),
       .multiplier = 0.0f,
       .stale = false,
       .reason = kMax},
      {.name = "target 0",
       .wall = minutes(1),
       .paused = minutes(0),
       .target = 0,
       .stale = false,
       .reason = kMax},
      {.name = "offset counts toward the cap",
       .wall = minutes(60),
       .paused = minutes(0),
       .offset_seconds = 3600,
       .stale = false,
       .reason = kMax},
      {.name = "offset does not count toward staleness",
       .wall = hours(7),
       .paused = minutes(0),
       .offset_seconds = 7200,
       .target = 1000,
       .stale = false,
       .reason = std::nullopt},
      // 25 × 1.5 = 37.5 minutes, truncated: the cap is 2220 s.
      {.name = "37 min over a 1.5 cap",
       .wall = minutes(37) + seconds(1),
       .paused = minutes(0),
       .multiplier = 1.5f,
       .stale = false,
       .reason = kMax},
      {.name = "37 min at a 1.5 cap",
       .wall = minutes(37),
       .paused = minutes(0),
       .multiplier = 1.5f,
       .stale = false,
       .reason = std::nullopt},
      // 600000 h in seconds wraps to a negative 32-bit threshold.
      {.name = "huge threshold wraps",
       .wall = minutes(1),
       .paused = minutes(0),
       .target = 1000,
       .threshold_hours = 600000,
       .stale = true,
       .reason = AutoPauseReason::Stale},
      {.name = "NaN multiplier",
       .wall = minutes(1),
       .paused = minutes(0),
       .multiplier = std::numeric_limits<float>::quiet_NaN(),
       .stale = false,
       .reason = kMax},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FocusSession session;
    // The start is set back from a fixed now, so the verdict depends on no clock and the boundary
    // cases are exact to the second.
    session.started_at = now - c.wall;
    session.paused_duration_seconds = std::chrono::duration_cast<seconds>(c.paused).count();
    session.elapsed_offset_seconds = c.offset_seconds;
    session.target_duration_minutes = c.target;
    session.is_paused = c.is_paused;
    session.auto_pause_reason = c.stored;
    models::Settings settings;
    settings.max_duration_cap_enabled = c.cap_enabled;
    settings.max_duration_multiplier = c.multiplier;
    // The largest case, 600000 hours, is 2160000000 seconds. That is over the 32-bit limit of
    // 2147483647 and wraps to -2134967296, so even one minute is beyond it.
    settings.stale_session_threshold_hours = c.threshold_hours;
    const auto verdict = focus_session::validate_session(session, settings, now);
    EXPECT_EQ(verdict.is_stale, c.stale);
    EXPECT_EQ(verdict.stale_reason, c.reason);
    // Recovery is offered when there is a reason, not whenever the session is stale: one paused by
    // hand for 10 hours is stale but has no reason, so nothing is shown.
    EXPECT_EQ(verdict.should_show_recovery, c.reason.has_value());
  }
}

// The keys and number formats are compared as exact text. Two hours less 40 minutes paused are 80
// minutes, written as 1.33 hours, and the target of 25 minutes is 0.42 hours. The default settings
// put 80 minutes over the cap.
TEST(SessionFreshness, TheVerdictIsWrittenWithAllFiveKeys) {
  const auto now = at("2024-05-01T10:00:00Z");
  FocusSession session;
  session.started_at = now - hours(2);
  session.paused_duration_seconds = 40 * 60;
  session.target_duration_minutes = 25;
  EXPECT_EQ(json_of(focus_session::validate_session(session, models::Settings{}, now)),
            R"({"isStale":false,"staleReason":"max_duration","elapsedHours":1.3333333333333333,)"
            R"("targetHours":0.4166666666666667,"shouldShowRecovery":true})");
  // Five minutes breaks no rule. The reason is then written as null and its key is not left out.
  session.started_at = now - minutes(5);
  session.paused_duration_seconds = 0;
  EXPECT_EQ(json_of(focus_session::validate_session(session, models::Settings{}, now)),
            R"({"isStale":false,"staleReason":null,"elapsedHours":0.08333333333333333,)"
            R"("targetHours":0.4166666666666667,"shouldShowRecovery":false})");
}

// The monitor multiplies 1500 seconds by 1.5 and gets 2250, where the verdict cuts 37.5 minutes to
// 37 and gets 2220. For a session at 2230 seconds the verdict's cap is passed and the monitor's is
// not, so the two must not be treated as interchangeable.
TEST(SessionFreshness, TheIdleMonitorsCapMultipliesSecondsInstead) {
  FocusSession session;
  session.started_at = at("2024-05-01T10:00:00Z");
  session.target_duration_minutes = 25;
  EXPECT_EQ(desktop::services::session_quantities(session, session.started_at, 1.5f).cap, 2250);
}

// ---- the ended list, freshness, the automatic-pause mark, the note --------------------------

TEST_F(SessionCommands, FocusSessionListHoldsEndedRowsNewestFirst) {
  // This is the one row with a task, so it alone can show a title. It started before the next row,
  // although it is planted first.
  plant(kRowA, "2024-05-01T08:00:00+00:00", "NULL", ", ended_at, task_id",
        ", '2024-05-01T08:30:00+00:00', '" + std::string(kTaskId) + "'");
  plant(kRowB, "2024-05-01T09:00:00+00:00", "NULL", ", ended_at",
        ", '2024-05-01 09:30:00'");                   // the older stored form of an end
  plant(kRowC, "2024-05-01T09:30:00+00:00", "NULL");  // still open
  // The id cannot be parsed. The list must leave such a row out rather than fail as a whole.
  plant("not-a-uuid", "2024-05-01T07:00:00+00:00", "NULL", ", ended_at",
        ", '2024-05-01T07:30:00+00:00'");

  auto listed = focus_session::get_focus_sessions(pool());
  ASSERT_TRUE(listed.has_value()) << listed.error().message;
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ(util::to_string((*listed)[0].id), kRowB);
  // The older form has no zone and is read as UTC. Read as local time in the fixture's Berlin
  // zone, it would come out as 07:30.
  EXPECT_EQ((*listed)[0].ended_at, at("2024-05-01T09:30:00Z"));
  EXPECT_EQ(util::to_string((*listed)[1].id), kRowA);
  EXPECT_EQ((*listed)[1].task_title, "Write the report");

  // A deleted task leaves the session without a title.
  sql("DELETE FROM tasks");
  // The session must still be listed once its task is gone, so the title lookup may not drop rows
  // that have no matching task.
  listed = focus_session::get_focus_sessions(pool());
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[1].task_title, std::nullopt);
}

// Having no session is an ordinary answer for both calls: the result holds a value, and that value
// is an empty optional.
TEST_F(SessionCommands, SessionFreshnessAndClearAutoPauseAnswerNullWithoutASession) {
  auto verdict = focus_session::validate_session_freshness(pool(), m_active);
  ASSERT_TRUE(verdict.has_value());
  EXPECT_FALSE(verdict->has_value());
  auto cleared = focus_session::clear_auto_pause(pool(), m_active);
  ASSERT_TRUE(cleared.has_value());
  EXPECT_FALSE(cleared->has_value());
}

TEST_F(SessionCommands, SessionFreshnessJudgesTheHeldSessionByTheStoredSettings) {
  const FocusSession session = start(25);
  // Nine hours is past the default threshold of 8, so the first verdict is stale. With the
  // threshold raised to 10 it no longer is, and the cap decides: 540 minutes are far more than 25
  // minutes allow.
  advance(hours(9));
  auto verdict = focus_session::validate_session_freshness(pool(), m_active);
  ASSERT_TRUE(verdict.has_value() && verdict->has_value());
  EXPECT_EQ((*verdict)->stale_reason, AutoPauseReason::Stale);
  models::Settings settings;
  settings.stale_session_threshold_hours = 10;
  ASSERT_TRUE(database::update_settings(pool(), settings).has_value());
  // The second call sees the new threshold although the session and the clock are unchanged, so
  // the settings are read from the database on each call.
  verdict = focus_session::validate_session_freshness(pool(), m_active);
  ASSERT_TRUE(verdict.has_value() && verdict->has_value());
  EXPECT_FALSE((*verdict)->is_stale);
  EXPECT_EQ((*verdict)->stale_reason, AutoPauseReason::MaxDuration);
  (void)session;
}

// Clearing the mark turns an automatic pause into an ordinary one; it does not resume the session.
TEST_F(SessionCommands, SessionFreshnessMarkIsDroppedByClearAutoPauseUnlessTheRowClosed) {
  const FocusSession session = start();
  {
    auto held = m_active.lock();
    (*held)->is_paused = true;
    (*held)->paused_at = clock().now();
    (*held)->auto_paused_at = clock().now();
    (*held)->auto_pause_reason = AutoPauseReason::Idle;
  }
  auto cleared = focus_session::clear_auto_pause(pool(), m_active);
  ASSERT_TRUE(cleared.has_value() && cleared->has_value());
  EXPECT_EQ((*cleared)->auto_pause_reason, std::nullopt);
  EXPECT_TRUE((*cleared)->is_paused);
  // The text is a dash for the missing reason followed by the 1 of is_paused, not the number minus
  // one.
  EXPECT_EQ(row(session, "ifnull(auto_pause_reason, '-') || is_paused"), "-1");
  EXPECT_EQ(queued(), (std::vector<std::string>{"focus_session|update"}));

  end_elsewhere(session);
  cleared = focus_session::clear_auto_pause(pool(), m_active);
  ASSERT_TRUE(cleared.has_value());
  // A row closed elsewhere gives the same empty answer as having no session, and the slot is
  // emptied on the way.
  EXPECT_FALSE(cleared->has_value());
  EXPECT_FALSE(held());
}

// Reading the note does not use it up. It keeps coming back until it is acknowledged, so a user
// interface that fails to show it can ask again.
TEST_F(SessionCommands, AutoEndedNoteComesBackAsStoredUntilAcknowledged) {
  auto none = focus_session::get_auto_ended_note(pool());
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  const std::string note =
      R"({"sessionId":"s","taskId":null,"taskTitle":"Write","categoryClass":"neutral",)"
      R"("loggedMinutes":25,"endedAt":"2024-04-30T23:00:00+00:00"})";
  ASSERT_TRUE(database::set_key_value(pool(), database::kAutoEndedNoteKey, note).has_value());
  auto read = focus_session::get_auto_ended_note(pool());
  ASSERT_TRUE(read.has_value() && read->has_value());
  // Compared as parsed JSON, so the order of keys and the spacing do not matter.
  EXPECT_EQ((*read)->value, nlohmann::json::parse(note));

  ASSERT_TRUE(focus_session::acknowledge_auto_ended_note(pool()).has_value());
  read = focus_session::get_auto_ended_note(pool());
  ASSERT_TRUE(read.has_value());
  EXPECT_FALSE(read->has_value());
  // Acknowledging nothing is no error.
  EXPECT_TRUE(focus_session::acknowledge_auto_ended_note(pool()).has_value());

  // Text that is not JSON reads as no note and stays stored.
  ASSERT_TRUE(database::set_key_value(pool(), database::kAutoEndedNoteKey, "{oops").has_value());
  read = focus_session::get_auto_ended_note(pool());
  ASSERT_TRUE(read.has_value());
  EXPECT_FALSE(read->has_value());
  // Reading does not tidy up: the bad text is still under its key, and a caller sees the same
  // answer as for no note at all.
  EXPECT_EQ(database::get_key_value(pool(), database::kAutoEndedNoteKey).value(), "{oops");
}

}  // namespace
}  // namespace lumenwick::test
