// The idle monitor's ticks on a fake clock, with a scripted idle time, against a real database.
#include "desktop/services/idle_monitor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/database/settings.hpp"
#include "core/util/time_text.hpp"
#include "tests/desktop/services/focus_session/timer_fixture.hpp"

namespace lumenwick::test {
namespace {

using namespace std::chrono;
using desktop::services::IdleMonitor;
using desktop::services::IdleMonitorDeps;
using desktop::services::IdleMonitorState;

// The monitor and the test share this object, so a test can change the idle time between two
// ticks.
class ScriptedIdle final : public desktop::services::IdleTimeSource {
 public:
  util::Result<seconds> idle_time() override {
    // Counted before the availability check, so failed questions count too.
    ++asked;
    if (!available) return std::unexpected(util::Error{"no screen saver"});
    return idle;
  }
  bool available = true;
  seconds idle{0};
  int asked = 0;
};

struct Note {
  std::string title;
  std::string body;
  friend bool operator==(const Note&, const Note&) = default;
};

constexpr std::string_view kOtherId = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";

class IdleMonitorTest : public TimerFixture {
 protected:
  void SetUp() override {
    TimerFixture::SetUp();
    // Each entry is the level name, a space and the text; the middle argument is ignored.
    m_previous_log =
        util::set_log_sink([this](util::LogLevel level, std::string_view, std::string_view text) {
          m_logs.push_back(std::string(util::level_name(level)) + " " + std::string(text));
        });
    m_monitor = make_monitor();
    // begin() asks the idle source once, which is why the asked counts in the tests start at 1.
    // The log is cleared afterwards so tests see only what their own ticks write.
    m_monitor->begin();
    m_logs.clear();
  }
  void TearDown() override {
    // The monitor goes first because its callbacks point into this fixture; the log sink and the
    // base fixture follow in reverse order of setup.
    m_monitor.reset();
    util::set_log_sink(m_previous_log);
    TimerFixture::TearDown();
  }

  // Builds a monitor whose callbacks record into the fixture. Every monitor made here shares
  // m_state and m_reported, which lets a test start several and see what they report between them.
  // Payloads are kept as dumped text, and ordered_json preserves key order, so whole strings can
  // be compared.
  std::unique_ptr<IdleMonitor> make_monitor() {
    IdleMonitorDeps deps;
    deps.pool = [this] { return m_pool; };
    deps.active = [this] { return m_shared_active; };
    deps.idle = m_idle;
    deps.clock = &clock();
    deps.emit = [this](const nlohmann::ordered_json& payload) {
      m_events.push_back(payload.dump());
    };
    deps.notify = [this](const std::string& title, const std::string& body) {
      m_notes.push_back({title, body});
      return true;
    };
    deps.unavailable_reported = &m_reported;
    return std::make_unique<IdleMonitor>(std::move(deps), m_state);
  }

  // The timer commands work on the slot the monitor reads.
  models::FocusSession start_shared(std::int32_t minutes = 25) {
    // Uses m_shared_active, not the base fixture's m_active: a session begun with start() would
    // not be in the slot the monitor looks at, and held() does not look at this one.
    auto started = desktop::services::focus_session::start_focus_session(
        *m_pool, *m_shared_active, kTaskId, minutes, std::nullopt);
    EXPECT_TRUE(started.has_value()) << started.error().message;
    clear_queue();
    m_out.clear();
    return started.value_or(models::FocusSession{});
  }
  void tick() { m_monitor->tick_once(); }
  std::string other(const std::string& columns) {
    return one(pool(), "SELECT " + columns + " FROM focus_sessions WHERE id = '" +
                           std::string(kOtherId) + "'");
  }
  // An open row of another device, started `ago` before now.
  void insert_other(nanoseconds ago, std::int32_t target, bool paused,
                    const char* device_name = "'Phone'") {
    // A paused row gets this same instant as paused_at, so it has been paused for its whole life.
    // The device name is pasted in as an SQL literal: text needs its own quotes, and a plain NULL
    // stores null.
    const std::string start = util::format_instant(clock().now() - ago, util::Suffix::PlusZero);
    sql("INSERT INTO focus_sessions (id, started_at, target_duration_minutes, is_paused, "
        "paused_at, "
        "device_id, device_name) VALUES ('" +
        std::string(kOtherId) + "', '" + start + "', " + std::to_string(target) + ", " +
        (paused ? "1, '" + start + "'" : std::string("0, NULL")) + ", 'dev-2', " + device_name +
        ")");
  }

  std::shared_ptr<desktop::ActiveSession> m_shared_active =
      std::make_shared<desktop::ActiveSession>();
  std::shared_ptr<ScriptedIdle> m_idle = std::make_shared<ScriptedIdle>();
  std::shared_ptr<IdleMonitorState> m_state = std::make_shared<IdleMonitorState>();
  // Outlives the monitors that hold its address, since it is declared before m_monitor.
  std::atomic<bool> m_reported = false;
  std::unique_ptr<IdleMonitor> m_monitor;
  std::vector<std::string> m_events;
  std::vector<Note> m_notes;
  std::vector<std::string> m_logs;
  util::LogSink m_previous_log;
};

const Note kCapNote{"Timer paused",
                    "Your session ran longer than expected. We paused it to save your progress."};

// The cap is 25 min × 60 × 3 = 4500 s and must be exceeded: at exactly 4500 s nothing happens, at
// 4501 s the session is paused.
TEST_F(IdleMonitorTest, TheCapPausesAtTheFirstTickPastThreeTimesTheTarget) {
  const auto session = start_shared(25);
  advance(seconds(4500));
  tick();
  EXPECT_TRUE(m_events.empty());
  EXPECT_EQ(row(session, "is_paused"), "0");

  advance(seconds(1));
  tick();
  EXPECT_EQ(m_events, (std::vector<std::string>{
                          R"({"reason":"max_duration","elapsedSeconds":4501,"targetSeconds":1500,)"
                          R"("idleMinutes":null})"}));
  EXPECT_EQ(m_notes, (std::vector<Note>{kCapNote}));
  // The session began at 10:00:00, so 4501 s later is 11:15:01, and both pause columns take the
  // time of the tick. The reason is stored as JSON text, hence the quotes inside the value.
  EXPECT_EQ(row(session, "is_paused, paused_at, auto_paused_at, auto_pause_reason"),
            "1|2024-05-01T11:15:01+00:00|2024-05-01T11:15:01+00:00|\"max_duration\"");
  EXPECT_EQ(queued(), (std::vector<std::string>{"focus_session|update"}));
  // The slot has to agree with the row, or the timer commands would go on treating the session as
  // running.
  EXPECT_EQ(m_shared_active->lock()->value().auto_pause_reason,
            models::AutoPauseReason::MaxDuration);
  EXPECT_EQ(m_logs.back(),
            "INFO Timer auto-paused: reason=MaxDuration, elapsed=4501s, target=1500s");
  EXPECT_EQ(m_idle->asked, 3);  // once at the start, once per running tick
}

// The idle threshold is inclusive: 899 s does nothing, 900 s pauses. In the last case 7200 s is
// also past the 4500 s cap, yet the reason is idle. Its 1000 s of idle time is reported as 16
// minutes, rounded down.
TEST_F(IdleMonitorTest, IdleTimePausesWithItsMinutesAndWinsOverTheCap) {
  const struct {
    nanoseconds elapsed;
    seconds idle;
    std::string event;
    std::string body;
  } cases[] = {
      {minutes(20), seconds(14 * 60 + 59), "", ""},
      {minutes(20), seconds(900),
       R"({"reason":"idle","elapsedSeconds":1200,"targetSeconds":1500,"idleMinutes":15})",
       "Looks like you stepped away for 15 minutes. Your progress is saved."},
      {hours(2), seconds(16 * 60 + 40),
       R"({"reason":"idle","elapsedSeconds":7200,"targetSeconds":1500,"idleMinutes":16})",
       "Looks like you stepped away for 16 minutes. Your progress is saved."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.idle.count());
    m_events.clear();
    m_notes.clear();
    const auto session = start_shared(25);
    m_idle->idle = c.idle;
    advance(c.elapsed);
    tick();
    if (c.event.empty()) {
      EXPECT_TRUE(m_events.empty());
      EXPECT_EQ(row(session, "is_paused"), "0");
    } else {
      EXPECT_EQ(m_events, (std::vector<std::string>{c.event}));
      EXPECT_EQ(m_notes, (std::vector<Note>{{"Timer paused", c.body}}));
      EXPECT_EQ(row(session, "auto_pause_reason"), "\"idle\"");
    }
    // Empties the slot only; the row stays in the database as the tick left it.
    m_shared_active->lock()->reset();
  }
}

// The stale limit is 8 h = 28800 s and must be exceeded, so the tick at exactly 8 h is silent and
// the one at 28801 s reports. The session was paused at the instant it started, so its age and the
// length of its pause are the same number here.
TEST_F(IdleMonitorTest, AHandPausedSessionIsMarkedStaleOnceWithoutANotification) {
  const auto session = start_shared(25);
  ASSERT_TRUE(
      desktop::services::focus_session::pause_session(pool(), *m_shared_active).has_value());
  m_idle->idle = seconds(3600);  // a paused session gets no idle check
  // Drops the change queued by the hand pause, so the later check counts only the stale mark.
  clear_queue();
  advance(hours(8));
  tick();
  EXPECT_TRUE(m_events.empty());
  advance(seconds(1));
  tick();
  EXPECT_EQ(m_events, (std::vector<std::string>{
                          R"({"reason":"stale","elapsedSeconds":28801,"targetSeconds":1500,)"
                          R"("idleMinutes":null})"}));
  EXPECT_TRUE(m_notes.empty());
  // paused_at keeps the moment of the hand pause; marking the row stale must not move it.
  EXPECT_EQ(row(session, "is_paused, paused_at, auto_pause_reason"),
            "1|2024-05-01T10:00:00+00:00|\"stale\"");
  EXPECT_EQ(queued(), (std::vector<std::string>{"focus_session|update"}));
  // Still past the limit, but the session is already marked, so no second event comes.
  advance(minutes(5));
  tick();
  EXPECT_EQ(m_events.size(), 1u);
}

// The slot still says the session is open while its row has ended. Twenty idle minutes would
// normally pause it, but the tick must write nothing, queue nothing and just empty the slot. A
// pause written here would overwrite the result from the other device.
TEST_F(IdleMonitorTest, AHeldRowEndedElsewhereIsNeverReopened) {
  const auto session = start_shared(25);
  end_elsewhere(session);
  m_idle->idle = seconds(20 * 60);
  advance(minutes(30));
  tick();
  EXPECT_EQ(row(session, "ended_at, is_paused"), "2024-05-01T09:59:00+00:00|0");
  EXPECT_TRUE(queued().empty());
  EXPECT_TRUE(m_events.empty());
  EXPECT_TRUE(m_notes.empty());
  EXPECT_FALSE(m_shared_active->lock()->has_value());
}

// After resuming, the session stays past its cap at 4531, 4561 and 4591 s, and none of these ticks
// may pause it again. The idle check remains active: 960 s is over the 900 s threshold and gives
// the second event.
TEST_F(IdleMonitorTest, KeepGoingIsNotCappedAgainButIdleStillPauses) {
  const auto session = start_shared(25);
  advance(seconds(4501));
  tick();
  ASSERT_EQ(m_events.size(), 1u);
  ASSERT_TRUE(
      desktop::services::focus_session::resume_session(pool(), *m_shared_active).has_value());
  for (int i = 0; i < 3; ++i) {
    advance(seconds(30));
    tick();
  }
  EXPECT_EQ(m_events.size(), 1u);
  EXPECT_EQ(row(session, "is_paused"), "0");
  m_idle->idle = seconds(16 * 60);
  advance(seconds(30));
  tick();
  ASSERT_EQ(m_events.size(), 2u);
  EXPECT_TRUE(m_events[1].starts_with(R"({"reason":"idle",)")) << m_events[1];
}

// No session is held here, so the inserted row is handled by the sweep, which writes, queues and
// logs but sends no event or notification. 4600 s is 100 s past the 4500 s cap, while 4500 s is
// still within it. A zero target means no cap for such a row, and a pause of 9 h is past the 8 h
// limit.
TEST_F(IdleMonitorTest, TheSweepCapsAndStaleMarksOtherRowsWithoutEvents) {
  const struct {
    const char* name;
    nanoseconds ago;
    std::int32_t target;
    bool paused;
    const char* device;
    std::string state;
    std::string line;
  } cases[] = {
      {"running past its cap", seconds(4600), 25, false, "'Phone'", "1|\"max_duration\"",
       "INFO Orphaned session " + std::string(kOtherId) +
           " (device Some(\"Phone\")) ran 100s past its 4500s cap, auto-paused"},
      {"running within its cap", seconds(4500), 25, false, "'Phone'", "0|NULL", ""},
      {"no target is never capped", hours(30), 0, false, "NULL", "0|NULL", ""},
      {"paused past the stale limit", hours(9), 25, true, "NULL", "1|\"stale\"",
       "INFO Orphaned session " + std::string(kOtherId) +
           " (device None) sat paused past 8h, marked stale"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case inserts the same fixed id, so the previous row has to go first.
    sql("DELETE FROM focus_sessions");
    clear_queue();
    m_logs.clear();
    insert_other(c.ago, c.target, c.paused, c.device);
    tick();
    // IFNULL is needed because joining a NULL with || makes the whole result NULL in SQLite.
    EXPECT_EQ(other("is_paused || '|' || IFNULL(auto_pause_reason, 'NULL')"), c.state);
    EXPECT_TRUE(m_events.empty());
    EXPECT_TRUE(m_notes.empty());
    if (c.line.empty()) {
      EXPECT_TRUE(m_logs.empty());
      EXPECT_TRUE(queued().empty());
    } else {
      EXPECT_EQ(m_logs, (std::vector<std::string>{c.line}));
      EXPECT_EQ(queued(), (std::vector<std::string>{"focus_session|update"}));
    }
  }
}

// Checks that the sweep does not trust its earlier read when it writes. Both rows start over their
// 4500 s cap, at 4600 s and 4700 s, and the newer one must be written first for the trigger to end
// the older one in time.
TEST_F(IdleMonitorTest, TheSweepNeverReopensARowEndedAfterItWasRead) {
  constexpr const char* kNewer = "11111111-1111-4111-8111-111111111111";
  constexpr const char* kOlder = "22222222-2222-4222-8222-222222222222";
  for (const auto& [id, ago] : {std::pair{kNewer, 4600}, std::pair{kOlder, 4700}}) {
    sql(std::string("INSERT INTO focus_sessions (id, started_at, target_duration_minutes, "
                    "device_id) VALUES ('") +
        id + "', '" + util::format_instant(clock().now() - seconds(ago), util::Suffix::PlusZero) +
        "', 25, 'dev-2')");
  }
  // A pull landing mid-sweep: writing the newer row ends the older one, which the sweep has
  // already read as open and over its cap.
  sql(std::string("CREATE TRIGGER pulled AFTER UPDATE ON focus_sessions WHEN NEW.id = '") + kNewer +
      "' BEGIN UPDATE focus_sessions SET ended_at = '2024-05-01T09:59:00+00:00' WHERE id = '" +
      kOlder + "'; END");
  tick();
  EXPECT_EQ(
      one(pool(), std::string("SELECT is_paused FROM focus_sessions WHERE id = '") + kNewer + "'"),
      "1");
  // The older row keeps its end time and is not paused, so the sweep's write had no effect on it.
  EXPECT_EQ(one(pool(), std::string("SELECT IFNULL(ended_at, 'open') || '|' || is_paused FROM "
                                    "focus_sessions WHERE id = '") +
                            kOlder + "'"),
            "2024-05-01T09:59:00+00:00|0");
  // A change that was not made must not be queued either, or it would be sent to other devices.
  EXPECT_EQ(one(pool(),
                std::string("SELECT COUNT(*) FROM sync_queue WHERE entity_id = '") + kOlder + "'"),
            "0");
  // One line, for the newer row: the skipped row is not reported as paused.
  ASSERT_EQ(m_logs.size(), 1u);
  EXPECT_NE(m_logs[0].find(kNewer), std::string::npos) << m_logs[0];
}

// The cap acts once per session for swept rows too. Otherwise a session resumed on its own device
// would be paused again by this one at each tick.
TEST_F(IdleMonitorTest, ASweptRowCappedOnceStaysRunningWhenResumedElsewhere) {
  insert_other(seconds(4600), 25, false);
  tick();
  ASSERT_EQ(other("is_paused"), "1");
  // Imitates the resume arriving from the other device. It clears the pause and its reason but
  // leaves auto_paused_at untouched.
  sql("UPDATE focus_sessions SET is_paused = 0, paused_at = NULL, auto_pause_reason = NULL");
  advance(seconds(30));
  tick();
  EXPECT_EQ(other("is_paused"), "0");
}

// A zero target is treated differently by the two paths: the sweep skips it, while for the held
// session the cap becomes 0 × 3 = 0 s and one elapsed second exceeds it.
TEST_F(IdleMonitorTest, TheSweepLeavesTheHeldRowAloneAndAHeldZeroTargetIsCapped) {
  const auto session = start_shared(25);
  sql("UPDATE focus_sessions SET target_duration_minutes = 0");
  // The slot is changed along with the row so that both copies have the same target.
  m_shared_active->lock()->value().target_duration_minutes = 0;
  advance(seconds(1));
  tick();
  ASSERT_EQ(m_events.size(), 1u);
  EXPECT_EQ(m_events[0],
            R"({"reason":"max_duration","elapsedSeconds":1,"targetSeconds":0,"idleMinutes":null})");
  // A single line shows that the sweep did not handle the held row a second time.
  EXPECT_EQ(m_logs, (std::vector<std::string>{
                        "INFO Timer auto-paused: reason=MaxDuration, elapsed=1s, target=0s"}));
  EXPECT_EQ(row(session, "auto_pause_reason"), "\"max_duration\"");
}

// The same monitor obeys settings saved after it began, so they take effect at the next tick
// without a restart. With both checks off, neither 3 h of running nor an hour of idle time pauses
// the session.
TEST_F(IdleMonitorTest, SettingsOfTheTickDecide) {
  const auto session = start_shared(25);
  models::Settings settings;
  settings.idle_detection_enabled = false;
  settings.max_duration_cap_enabled = false;
  ASSERT_TRUE(database::update_settings(pool(), settings).has_value());
  m_idle->idle = seconds(3600);
  advance(hours(3));
  tick();
  EXPECT_TRUE(m_events.empty());
  EXPECT_EQ(m_idle->asked, 1);  // only the start's question
  // Default settings switch both checks on again. The idle time is still 3600 s and would win over
  // the cap at the usual threshold, so the max_duration reason proves that -1 was not reached.
  settings = models::Settings{};
  settings.idle_threshold_minutes = -1;  // never reached, compared unsigned
  ASSERT_TRUE(database::update_settings(pool(), settings).has_value());
  tick();
  ASSERT_EQ(m_events.size(), 1u);
  EXPECT_TRUE(m_events[0].starts_with(R"({"reason":"max_duration",)"));
}

// The two monitors share m_reported, so the first begin() logs the warning and the second stays
// silent. The monitor from SetUp began while idle time was available and had nothing to report.
TEST_F(IdleMonitorTest, WithoutIdleTimeOnlyTheCapActsAndTheWarningComesOnce) {
  m_idle->available = false;
  auto first = make_monitor();
  first->begin();
  auto second = make_monitor();
  second->begin();
  EXPECT_FALSE(first->idle_available());
  // What the settings page asks, to say that only the length cap acts here.
  EXPECT_EQ(m_state->detection.load(), desktop::services::IdleDetection::Unavailable);
  EXPECT_EQ(m_logs, (std::vector<std::string>{
                        "WARN Idle detection unavailable on this system. Only max duration cap "
                        "will be active."}));
  // Replaces the monitor from SetUp, so tick() now drives one that began without idle time.
  m_monitor = std::move(first);
  start_shared(25);
  advance(seconds(4501));
  const int asked = m_idle->asked;
  tick();
  // Once begin() has found idle time unavailable, a tick does not ask again.
  EXPECT_EQ(m_idle->asked, asked);
  ASSERT_EQ(m_events.size(), 1u);
  EXPECT_TRUE(m_events[0].starts_with(R"({"reason":"max_duration",)"));
}

// Three hours is well past the cap, so a tick that got further than the missing pool would pause
// the session and send an event. notify is left unset because the tick should end before needing
// it.
TEST_F(IdleMonitorTest, WithoutThePoolATickDoesNothing) {
  start_shared(25);
  IdleMonitorDeps deps;
  deps.pool = [] { return std::shared_ptr<database::Pool>(); };
  deps.active = [this] { return m_shared_active; };
  deps.idle = m_idle;
  deps.clock = &clock();
  deps.emit = [this](const nlohmann::ordered_json& payload) { m_events.push_back(payload.dump()); };
  deps.unavailable_reported = &m_reported;
  IdleMonitor monitor(std::move(deps), m_state);
  monitor.begin();
  advance(hours(3));
  monitor.tick_once();
  EXPECT_TRUE(m_events.empty());
  EXPECT_FALSE(m_shared_active->lock()->value().is_paused);
}

// run() waits before it checks. The session is 4480 s old at the call, under its cap, and the
// first wait brings it to 4510 s, which is over. A check made before waiting would have found
// nothing.
TEST_F(IdleMonitorTest, TheFirstCheckComesAfterThirtySeconds) {
  start_shared(25);
  advance(seconds(4480));
  std::stop_source stop;
  int waits = 0;
  // The stop is requested during the second wait. Without it, run() would keep looping on the fake
  // clock and the test would not finish.
  clock().on_sleep([&](nanoseconds) {
    if (++waits == 2) stop.request_stop();
  });
  m_monitor->run(stop.get_token());
  // The handler refers to the local waits and stop, so it is removed before they go out of scope.
  clock().on_sleep({});
  // One wait of 30 s, then the check at 4510 s, then the wait that was stopped.
  EXPECT_EQ(clock().sleeps(), (std::vector<nanoseconds>{seconds(30), seconds(30)}));
  ASSERT_EQ(m_events.size(), 1u);
  EXPECT_TRUE(m_events[0].find(R"("elapsedSeconds":4510)") != std::string::npos) << m_events[0];
}

// Stored minutes and the multiplier can hold odd values, and converting an out-of-range float to
// an integer is undefined in C++, so the results are pinned here. 1500 × 1.333 is about 1999.5 and
// is cut to 1999. NaN gives 0, the infinities give the ends of the 64-bit range, and negative
// minutes stay negative. In the last case 2,400,000,000 − 2^32 = −1,894,967,296, which a float
// holds exactly, so cap and target are equal.
TEST(IdleMonitorQuantities, CapAndTargetStayDefinedForAnyStoredValue) {
  models::FocusSession session;
  const util::Instant start{};
  session.started_at = start;
  const struct {
    std::int32_t minutes;
    float multiplier;
    std::int64_t target;
    std::int64_t cap;
  } cases[] = {
      {25, 3.0f, 1500, 4500},
      {25, 1.333f, 1500, 1999},
      {25, std::numeric_limits<float>::quiet_NaN(), 1500, 0},
      {25, std::numeric_limits<float>::infinity(), 1500, std::numeric_limits<std::int64_t>::max()},
      {25, -std::numeric_limits<float>::infinity(), 1500, std::numeric_limits<std::int64_t>::min()},
      {-10, 3.0f, -600, -1800},
      // 40,000,000 × 60 wraps in 32 bits.
      {40'000'000, 1.0f, static_cast<std::int32_t>(std::int64_t{40'000'000} * 60),
       static_cast<std::int64_t>(
           static_cast<float>(static_cast<std::int32_t>(std::int64_t{40'000'000} * 60)))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.minutes);
    session.target_duration_minutes = c.minutes;
    // Asked at the start instant, since target and cap do not depend on elapsed time.
    const auto q = desktop::services::session_quantities(session, start, c.multiplier);
    EXPECT_EQ(q.target_seconds, c.target);
    EXPECT_EQ(q.cap, c.cap);
  }
  // Elapsed time subtracts the paused seconds, and 5 minus the smallest 64-bit value does not fit
  // in 64 bits. The result must stop at the maximum instead of overflowing, which is undefined for
  // signed integers.
  session.paused_duration_seconds = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(desktop::services::session_quantities(session, start + seconds(5), 3.0f).elapsed,
            std::numeric_limits<std::int64_t>::max());
}

}  // namespace
}  // namespace lumenwick::test
