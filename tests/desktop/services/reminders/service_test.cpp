// The reminder service's ticks on a fake clock stepped by 30 s, against a real encrypted
// database, in three local zones, with a notifier that records what it delivered.
#include "desktop/services/reminders/service.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "core/database/key_value.hpp"
#include "core/database/recurrence.hpp"
#include "core/database/settings.hpp"
#include "core/database/sync_queue.hpp"
#include "core/database/tasks.hpp"
#include "core/util/line_sink.hpp"
#include "core/util/local_time.hpp"
#include "core/util/time_text.hpp"
#include "desktop/commands/timer.hpp"
#include "desktop/common/state.hpp"
#include "desktop/services/focus_session/devices.hpp"
#include "desktop/services/focus_session/session.hpp"
#include "desktop/services/reminders/pause_shift.hpp"
#include "desktop/services/reminders/start.hpp"
#include "tests/core/database/db_fixture.hpp"
#include "tests/desktop/command_harness.hpp"
#include "tests/desktop/notification_world.hpp"
#include "tests/support/scoped_tz.hpp"

namespace lumenwick::test {
namespace {

using namespace std::chrono_literals;
using desktop::services::reminders::compute_pause_shift;
using desktop::services::reminders::Cooldown;
using desktop::services::reminders::PauseShift;
using desktop::services::reminders::ReminderDeps;
using desktop::services::reminders::ReminderService;
using desktop::services::reminders::TaskReminderState;
using models::TaskStatus;

// A delivered notification and the local wall time of its tick ("HH:MM:SS").
struct Note {
  std::string at;
  std::string title;
  std::string body;
  // Comparing whole vectors of notes pins the order, the tick and the wording at once, so one
  // extra delivery fails a test as surely as a missing one.
  friend bool operator==(const Note&, const Note&) = default;
};

// gtest finds this operator by argument-dependent lookup when a comparison fails; without it a
// mismatch would print as raw bytes.
std::ostream& operator<<(std::ostream& out, const Note& note) {
  return out << "{" << note.at << " '" << note.title << "' / '" << note.body << "'}";
}

// A local wall-clock reading "YYYY-MM-DD HH:MM:SS" in the zone under test.
util::Instant local(const std::string& text) {
  // strptime fills only the fields its format names, so the rest has to start at zero.
  std::tm tm{};
  EXPECT_NE(strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &tm), nullptr) << text;
  // With -1 mktime works out for itself whether summer time applies. A fixed 0 would put a June
  // reading in Berlin an hour off: 08:00:00 there is 06:00:00 UTC.
  tm.tm_isdst = -1;
  // mktime reads the text in the process's current zone, so the same string is a different instant
  // under each test parameter. A reading inside an hour shown twice is ambiguous here; the
  // clock-change tests give those moments in UTC instead.
  const std::time_t t = std::mktime(&tm);
  return util::Instant{std::chrono::seconds(t)};
}

// Goes back through the program's own zone conversion, while local() uses the C library, so an
// expected "HH:MM:SS" matches only if both follow the same zone.
std::string hms(util::Instant t) {
  const util::TimeOfDay time = util::to_local(t).time();
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", time.hour, time.minute, time.second);
  return text;
}

// gtest accepts only letters, digits and underscores in parameter names, so "America/New_York"
// becomes "America_New_York".
std::string zone_label(const ::testing::TestParamInfo<std::string>& info) {
  std::string name = info.param;
  for (char& c : name) {
    // isalnum is undefined for negative values, which a plain char can hold; hence the cast.
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

// The service reaches the world through lambdas that read this fixture's members when called. A
// test can therefore change the session, the visibility, the pool or the number of failures
// between two ticks and the running service sees it, with no rebuild.
class TaskReminder : public ::testing::TestWithParam<std::string> {
 protected:
  // m_tz is constructed before this body runs, so the zone is already switched when the program's
  // local zone is initialised from it.
  TaskReminder() : m_tz(GetParam()) { util::init_local_zone(); }
  ~TaskReminder() override { util::init_local_zone(); }

  void SetUp() override {
    sync_queue::reset_process_state();
    // Keeps each log line as "LEVEL text" and drops the middle argument, so logged() compares the
    // level and the text and nothing else.
    m_previous_log =
        util::set_log_sink([this](util::LogLevel level, std::string_view, std::string_view text) {
          m_logs.push_back(std::string(util::level_name(level)) + " " + std::string(text));
        });
    m_previous_lines = util::set_line_sink([](util::Stream, std::string_view) {});
    // The clock comes before the database and before restart(), because restart() takes the new
    // state's day from it.
    clock().set_now(local("2025-06-02 08:00:00"));
    m_pool = m_env.open_ok();
    ASSERT_NE(m_pool, nullptr);
    ASSERT_TRUE(sync_queue::init_sync_tables(*m_pool).has_value());
    // Only what a test turns on speaks.
    models::Settings quiet;
    quiet.break_reminder_enabled = false;
    quiet.return_nudge_enabled = false;
    set_settings(quiet);
    restart();
  }
  void TearDown() override {
    // The service goes first, while the sinks and the pool it may use are still in place.
    m_service.reset();
    // The recording sink captures this fixture; left installed, a later log line would write into
    // a destroyed vector.
    util::set_log_sink(m_previous_log);
    util::set_line_sink(m_previous_lines);
    sync_queue::reset_process_state();
  }

  FakeClock& clock() { return m_env.clock(); }
  database::Pool& pool() { return *m_pool; }
  TaskReminderState& state() { return *m_state; }
  ReminderService& service() { return *m_service; }

  // A new process: empty state, the day of the clock's date.
  void restart() {
    m_state = std::make_shared<TaskReminderState>(util::local_date(clock().now()));
    ReminderDeps deps;
    deps.clock = &clock();
    // Returning null stands for a pool that is not there yet. The helpers below use m_pool
    // directly, so a test can still write rows while the service sees none.
    deps.pool = [this] { return m_pool_published ? m_pool : nullptr; };
    // The lambda returns by value, so the slot is copied while the temporary lock is held and the
    // service works on a snapshot. A change made through m_active shows up at the next call.
    deps.session = [this] { return *m_active.lock(); };
    deps.window_visible = [this] { return m_visible; };
    deps.notify = [this](const std::string& title, const std::string& body) {
      // Counted before the outcome is decided, so a test can tell "not tried" from "tried and
      // failed".
      ++m_attempts;
      // Counts down one per attempt: with 3 the next three deliveries fail and the fourth
      // succeeds; a number larger than the attempts in a run means deliveries never work.
      if (m_fail_next > 0) {
        --m_fail_next;
        return false;
      }
      // Nothing moves the fake clock during a tick, so this stamp is the time of the tick itself.
      m_notes.push_back({hms(clock().now()), title, body});
      return true;
    };
    // The state is shared with the service rather than owned by it, which lets a test read and
    // seed the maps the service works from.
    m_service = std::make_unique<ReminderService>(std::move(deps), m_state);
  }

  // A new process in a world that never announced anything.
  void fresh_start() {
    ASSERT_TRUE(
        exec(*m_pool, "DELETE FROM key_value_store WHERE key LIKE 'reminder_%'").has_value());
    restart();
  }

  // Writes the row and keeps a copy in m_settings. A failed ASSERT leaves only this helper, with
  // the copy unchanged.
  void set_settings(const models::Settings& settings) {
    ASSERT_TRUE(database::update_settings(*m_pool, settings).has_value());
    m_settings = settings;
  }
  template <typename Change>
  void change_settings(Change change) {
    // Starts from the last stored settings, so changes add up: a test that turns break reminders
    // on still has the return nudge off from SetUp.
    models::Settings next = m_settings;
    change(next);
    set_settings(next);
  }

  // Writes the row directly and returns its id, the key under which the state's maps hold a task.
  // Without a parent the task is top-level.
  util::Uuid add_task(const std::string& title, std::optional<util::Instant> start,
                      std::optional<std::int32_t> estimate = std::nullopt,
                      TaskStatus status = TaskStatus::Scheduled,
                      std::optional<util::Uuid> parent = std::nullopt) {
    models::Task task;
    task.id = util::uuid_v4();
    task.title = title;
    task.status = status;
    task.scheduled_start = start;
    task.estimated_minutes = estimate;
    task.parent_id = parent;
    // Dated from the clock's present reading, so a test that moves the clock before adding a task
    // moves this too.
    task.created_at = clock().now() - 48h;
    EXPECT_TRUE(database::create_task(*m_pool, task).has_value());
    return task.id;
  }

  // A daily rule at `time` whose template carries `title`, with its occurrences from today
  // through `days_ahead` days on; today's id.
  util::Uuid add_occurrence(const std::string& title, util::TimeOfDay time,
                            std::int64_t days_ahead = 0) {
    // The template stays in the inbox without a start, so it cannot itself come up as an upcoming
    // or a missed task and add a note of its own.
    const util::Uuid template_id = add_task(title, std::nullopt, std::nullopt, TaskStatus::Inbox);
    models::RecurrenceRule rule;
    rule.id = util::uuid_v4();
    rule.task_template_id = template_id;
    // The rule begins on the clock's local date, so a test must set the clock to the wanted day
    // before calling this.
    rule.start_date = util::local_date(clock().now());
    rule.time_of_day = time;
    rule.created_at = clock().now();
    EXPECT_TRUE(database::create_recurrence_rule(*m_pool, rule).has_value());
    auto made = database::generate_occurrences(*m_pool, rule.id, days_ahead, clock());
    // Both ends count: 0 days ahead makes one occurrence, 1 makes two, today's and tomorrow's.
    EXPECT_TRUE(made.has_value() && *made == days_ahead + 1);
    // The date in the query matters once there is more than one row for the rule; it picks
    // today's.
    auto id =
        util::parse_uuid(one(*m_pool, "SELECT id FROM task_occurrences WHERE recurrence_id = '" +
                                          util::to_string(rule.id) + "' AND scheduled_date = '" +
                                          util::format_date(rule.start_date) + "'"));
    EXPECT_TRUE(id.has_value());
    // A failed lookup has already failed the test above; the nil id just lets it run on without
    // reading an empty optional.
    return id.value_or(util::Uuid::nil());
  }
  std::string occurrence_status(const util::Uuid& id) {
    return one(*m_pool,
               "SELECT status FROM task_occurrences WHERE id = '" + util::to_string(id) + "'");
  }

  // A running session on `task` started at `started` with a target of `minutes`.
  models::FocusSession hold_session(util::Instant started, std::int32_t minutes,
                                    std::optional<util::Uuid> task = std::nullopt) {
    // The session goes straight into the slot the service reads, with no row in the database, and
    // replaces whatever was there. The returned value is a copy: to pause or credit the running
    // session a test has to go through m_active.
    models::FocusSession session;
    session.id = util::uuid_v4();
    session.task_id = task;
    session.started_at = started;
    session.target_duration_minutes = minutes;
    *m_active.lock() = session;
    return session;
  }
  void end_session() { m_active.lock()->reset(); }

  // Ticks at `from`, then every 30 s up to and including `to`; the notes delivered meanwhile.
  std::vector<Note> run(const std::string& from, const std::string& to) {
    return run(local(from), local(to));
  }
  std::vector<Note> run(util::Instant from, util::Instant to) {
    // An index rather than an iterator, because the ticks append to m_notes and may reallocate it.
    const std::size_t before = m_notes.size();
    clock().set_now(from);
    // Both ends are included: from 10:00:00 to 10:01:00 there are three ticks. If the end is off
    // the 30 s grid the last tick falls before it, as with 13:00:20 to 19:30:00, where it is
    // 19:29:50.
    while (clock().now() <= to) {
      m_service->tick();
      clock().advance(30s);
    }
    // The loop leaves the clock past the end, at 10:01:30 in a run to 10:01:00. Setting it back
    // makes whatever a test does next happen at the time it named.
    clock().set_now(to);
    // Only the notes of this run are returned; m_notes keeps the earlier ones as well.
    return std::vector<Note>(m_notes.begin() + static_cast<std::ptrdiff_t>(before), m_notes.end());
  }
  // A single tick without a result; tests that use it look at the state, the logs or m_notes.
  void tick_at(const std::string& when) {
    clock().set_now(local(when));
    m_service->tick();
  }

  // The whole line must match, level included, so the numbers in a log line are part of what is
  // tested.
  bool logged(const std::string& line) const {
    return std::find(m_logs.begin(), m_logs.end(), line) != m_logs.end();
  }
  std::uint32_t daily_count() {
    std::lock_guard lock(m_state->daily_count.mutex);
    return m_state->daily_count.value.count;
  }
  util::Instant last_notification() {
    std::lock_guard lock(m_state->last_notification_at.mutex);
    return m_state->last_notification_at.value;
  }
  // Tells whether there is an entry for the session, not which milestones it holds. An entry also
  // appears when a session is first seen part-way and its passed milestones are filled in.
  bool has_milestones(const util::Uuid& session) {
    std::lock_guard lock(m_state->session_milestones.mutex);
    return m_state->session_milestones.value.contains(session);
  }
  // Moves the 120 s cooldown without delivering anything. Passing a time 120 s before T makes T
  // the first moment an ordinary reminder may go out; the epoch, util::Instant{}, lifts the
  // cooldown.
  void set_last_notification(util::Instant at) {
    std::lock_guard lock(m_state->last_notification_at.mutex);
    m_state->last_notification_at.value = at;
  }

  // Declared first so that it is constructed first and destroyed last; the zone then covers the
  // life of everything below it.
  ScopedTz m_tz;
  DatabaseEnv m_env;
  std::shared_ptr<database::Pool> m_pool;
  bool m_pool_published = true;
  models::Settings m_settings;
  desktop::ActiveSession m_active;
  // True and false are answers of the visibility probe; an empty value is a probe that failed.
  std::optional<bool> m_visible = true;
  int m_fail_next = 0;
  int m_attempts = 0;
  std::shared_ptr<TaskReminderState> m_state;
  std::unique_ptr<ReminderService> m_service;
  std::vector<Note> m_notes;
  std::vector<std::string> m_logs;
  util::LogSink m_previous_log;
  util::LineSink m_previous_lines;
};

// The loop waits 30 s before each tick and ends when it finds `running` cleared.
TEST_P(TaskReminder, TheLoopTicksAfterEachWaitUntilRunningIsCleared) {
  // Added while the clock still reads 08:00:00 that day, so the occurrence belongs to the day the
  // loop runs on.
  add_occurrence("Stretch", {9, 0, 0, 0});
  clock().set_now(local("2025-06-02 08:59:00"));
  clock().clear_sleeps();
  int waits = 0;
  // The hook runs inside the fake wait, before the tick that would follow it. Clearing the flag on
  // the fourth wait therefore leaves three ticks.
  clock().on_sleep([&](std::chrono::nanoseconds) {
    if (++waits == 4) state().running.store(false);
  });
  // A default stop_token has no source and can never ask for a stop, so the `running` flag alone
  // has to end this call.
  service().run_reminder_loop(std::stop_token{});
  // The hook refers to the local `waits`, so it is removed before that goes out of scope.
  clock().on_sleep(nullptr);
  EXPECT_EQ(clock().sleeps(), (std::vector<std::chrono::nanoseconds>(4, 30s)));
  // Ticks at 08:59:30, 09:00:00 and 09:00:30; the fourth wait found the flag cleared.
  EXPECT_EQ(m_notes, (std::vector<Note>{{"09:00:00", "Time for: Stretch", "Stretch"}}));
  EXPECT_TRUE(logged("INFO [TaskReminder] Loop started, checking every 30s"));
  EXPECT_TRUE(logged("INFO [TaskReminder] Loop stopping (running=false)"));
}

// ---- Gates -------------------------------------------------------------------------------------

TEST_P(TaskReminder, NotificationsOffSilenceTheWholeTick) {
  clock().set_now(local("2025-06-02 10:00:00"));
  change_settings([](models::Settings& s) { s.notifications_enabled = false; });
  add_task("Due", local("2025-06-02 10:05:00"));
  // 15 of 25 minutes gone is 60 %, so the first tick that gets through has one passed milestone to
  // fill in; that entry is what has_milestones() looks for.
  const auto session = hold_session(local("2025-06-02 09:45:00"), 25);  // 60 %
  const util::Uuid past = add_occurrence("Stretch", {9, 0, 0, 0});

  EXPECT_EQ(run("2025-06-02 10:00:00", "2025-06-02 10:02:00"), std::vector<Note>{});
  // Zero attempts is stronger than no notes: it rules out a delivery that was tried and failed.
  EXPECT_EQ(m_attempts, 0);
  EXPECT_FALSE(has_milestones(session.id));
  EXPECT_EQ(occurrence_status(past), "pending");

  // The same world with the gate open does all three.
  change_settings([](models::Settings& s) { s.notifications_enabled = true; });
  // One tick shows three separate steps at work. The 09:00 occurrence is past its 30 minutes, the
  // session gets its entry, and the task, 150 s away, is announced; its 2-minute reminder falls
  // under the cooldown, hence a single note.
  tick_at("2025-06-02 10:02:30");
  EXPECT_TRUE(has_milestones(session.id));
  EXPECT_EQ(occurrence_status(past), "missed");
  EXPECT_EQ(m_notes.size(), 1u);
}

TEST_P(TaskReminder, NoPoolOrUnreadableSettingsSkipWithAWarning) {
  // The service gets a null pool while the fixture still writes through its own, so the occurrence
  // exists and would be marked if the tick went on.
  m_pool_published = false;
  const util::Uuid past = add_occurrence("Stretch", {6, 0, 0, 0});
  tick_at("2025-06-02 10:00:00");
  EXPECT_TRUE(logged("WARN [TaskReminder] Failed to get settings, skipping tick"));
  EXPECT_EQ(occurrence_status(past), "pending");

  m_pool_published = true;
  ASSERT_TRUE(exec(pool(), "DROP TABLE settings").has_value());
  // Both halves expect the same warning, so the first one has to be removed before the second is
  // looked for.
  m_logs.clear();
  tick_at("2025-06-02 10:00:30");
  EXPECT_TRUE(logged("WARN [TaskReminder] Failed to get settings, skipping tick"));
  EXPECT_EQ(occurrence_status(past), "pending");
}

TEST(TaskReminderQuietHours, WindowByHour) {
  struct Case {
    std::int32_t start;
    std::int32_t end;
    int hour;
    bool quiet;
  };
  // The start hour is quiet and the end hour is not: 22 to 8 covers 22, 23, 0 and 7, but not 8 or
  // 21. A start greater than the end wraps over midnight, and equal hours mean no quiet time. The
  // last rows hold hours outside 0 to 23, which must still give a definite answer.
  const Case cases[] = {
      {22, 8, 23, true},   {22, 8, 7, true},  {22, 8, 8, false},   {22, 8, 21, false},
      {22, 8, 22, true},   {22, 8, 0, true},  {9, 17, 9, true},    {9, 17, 16, true},
      {9, 17, 17, false},  {9, 17, 8, false}, {8, 8, 8, false},    {0, 0, 0, false},
      {23, 23, 23, false}, {-5, 3, 0, true},  {30, 40, 23, false}, {30, 2, 1, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(desktop::services::reminders::in_quiet_hours(c.hour, c.start, c.end), c.quiet)
        << c.start << "-" << c.end << " at " << c.hour;
  }
}

TEST_P(TaskReminder, QuietHoursEndTheTickByLocalHour) {
  change_settings([](models::Settings& s) {
    s.quiet_hours_enabled = true;
    s.quiet_hours_start = 22;
    s.quiet_hours_end = 8;
  });
  const util::Uuid past = add_occurrence("Stretch", {6, 0, 0, 0});
  struct Case {
    const char* at;
    bool quiet;
  };
  for (const Case& c : {Case{"2025-06-02 23:30:00", true}, Case{"2025-06-03 07:59:30", true},
                        Case{"2025-06-03 08:00:00", false}}) {
    clock().set_now(local(c.at));
    // Five minutes ahead is inside the lead, so a tick that is not quiet has something to deliver.
    add_task(std::string("At ") + c.at, local(c.at) + 5min);
    // Lifts the cooldown, so silence in a quiet case can only come from the quiet hours.
    set_last_notification(util::Instant{});
    const std::size_t before = m_notes.size();
    service().tick();
    // At 08:00:00 the tasks of 08:04:30 and 08:05:00 are both due a reminder; the first one starts
    // the cooldown, which holds the second, so one note is expected and not two.
    EXPECT_EQ(m_notes.size() - before, c.quiet ? 0u : 1u) << c.at;
  }
  // The 08:00 tick was the first to run its last step.
  EXPECT_EQ(occurrence_status(past), "missed");
}

// ---- Cap, cooldown, failures --------------------------------------------------------------------

TEST_P(TaskReminder, DailyCapHoldsUntilLocalMidnight) {
  clock().set_now(local("2025-06-02 22:00:00"));
  for (int i = 0; i < 8; ++i) {
    // Bypass is needed because all eight go out at the same instant; the cooldown would refuse the
    // second.
    EXPECT_TRUE(service().send_notification("N" + std::to_string(i), "b", Cooldown::Bypass));
  }
  EXPECT_EQ(daily_count(), 8u);
  EXPECT_FALSE(service().send_notification("Ninth", "b", Cooldown::Bypass));
  EXPECT_TRUE(logged("INFO [TaskReminder] Skipping 'Ninth' - daily cap reached"));

  // Later ticks of that day end at the gate: no housekeeping, no marking.
  {
    // A stray entry that only the day's housekeeping would remove; if it is still there the tick
    // stopped before that. The block releases the mutex before the ticks that follow on this same
    // thread.
    std::lock_guard lock(state().final_reminded.mutex);
    state().final_reminded.value[util::uuid_v4()] = local("2025-06-02 21:00:00");
  }
  const util::Uuid past = add_occurrence("Stretch", {6, 0, 0, 0});
  add_task("Late", local("2025-06-02 23:05:00"));
  // An hour has passed since the last delivery, so the cooldown is over and "Late" is kept back by
  // the cap alone.
  EXPECT_EQ(run("2025-06-02 23:00:00", "2025-06-02 23:59:30").size(), 0u);
  EXPECT_EQ(occurrence_status(past), "pending");

  add_task("Early", local("2025-06-03 00:05:00"));
  // The first tick of the new day resets the count before it looks for reminders, so "Early" goes
  // out at 00:00:00 itself. At 00:00:30 the cooldown is running and nothing more may follow.
  const auto notes = run("2025-06-03 00:00:00", "2025-06-03 00:00:30");
  EXPECT_EQ(notes, (std::vector<Note>{{"00:00:00", "Coming up: Early", "Starting in 5 minutes"}}));
  // One, not nine: the eight of the day before no longer count.
  EXPECT_EQ(daily_count(), 1u);
  std::lock_guard lock(state().final_reminded.mutex);
  EXPECT_TRUE(state().final_reminded.value.empty());
}

TEST_P(TaskReminder, CooldownHoldsASecondReminderButNotASessionAlert) {
  const util::Uuid a = add_task("A", local("2025-06-02 10:09:00"));
  const util::Uuid b = add_task("B", local("2025-06-02 10:09:00"));
  // Equal starts are listed by id, so the first announced is the one whose id sorts first.
  const bool a_first = util::to_string(a) < util::to_string(b);
  const std::string first = a_first ? "A" : "B";
  const std::string second = a_first ? "B" : "A";
  // 40 % at the first tick, so no milestone is filled in beforehand, and the 80 % alert at
  // 10:04:00 falls after the run.
  hold_session(local("2025-06-02 09:56:00"), 10);  // 50 % at 10:01:00
  const auto notes = run("2025-06-02 10:00:00", "2025-06-02 10:03:30");
  // The alert ignores the cooldown but starts it again. The second task would be free at 10:02:00,
  // 120 s after the first; because of the alert at 10:01:00 it waits until 10:03:00, when 6
  // minutes remain. The 90 in the log below is 10:02:30 counted from the alert.
  EXPECT_EQ(notes, (std::vector<Note>{
                       {"10:00:00", "Coming up: " + first, "Starting in 9 minutes"},
                       {"10:01:00", "Halfway there", "You're doing great. Keep going!"},
                       {"10:03:00", "Coming up: " + second, "Starting in 6 minutes"},
                   }));
  EXPECT_TRUE(
      logged("INFO [TaskReminder] Skipping 'Coming up: " + second + "' - cooldown (0/120s)"));
  EXPECT_TRUE(
      logged("INFO [TaskReminder] Skipping 'Coming up: " + second + "' - cooldown (90/120s)"));
}

TEST_P(TaskReminder, ALastNotificationInTheFutureHoldsUntil120sAfterIt) {
  add_task("X", local("2025-06-02 10:09:00"));
  set_last_notification(local("2025-06-02 10:01:00"));
  const auto notes = run("2025-06-02 10:00:00", "2025-06-02 10:05:00");
  // At 10:00:00 the age of the last notification is -60 s, which counts as too recent and not as
  // long ago. 120 s is reached at 10:03:00, with 6 minutes left to 10:09:00.
  EXPECT_EQ(notes, (std::vector<Note>{{"10:03:00", "Coming up: X", "Starting in 6 minutes"}}));
  EXPECT_TRUE(logged("INFO [TaskReminder] Skipping 'Coming up: X' - cooldown (-60/120s)"));
}

TEST_P(TaskReminder, AFailedSendRecordsNothingAndIsTriedAgain) {
  const util::Uuid x = add_task("X", local("2025-06-02 10:10:00"));
  m_fail_next = 1;
  tick_at("2025-06-02 10:00:00");
  EXPECT_EQ(m_attempts, 1);
  EXPECT_EQ(daily_count(), 0u);
  // No cooldown starts after a failure; otherwise the retry on the next tick, 30 s later, would be
  // refused.
  EXPECT_EQ(last_notification(), util::Instant{});
  {
    std::lock_guard lock(state().first_reminded.mutex);
    EXPECT_FALSE(state().first_reminded.value.contains(x));
  }
  EXPECT_TRUE(logged("WARN [TaskReminder] Notification failed to send: 'Coming up: X'"));
  // 9 minutes and 30 seconds are left, cut to 9.
  EXPECT_EQ(run("2025-06-02 10:00:30", "2025-06-02 10:00:30"),
            (std::vector<Note>{{"10:00:30", "Coming up: X", "Starting in 9 minutes"}}));
  EXPECT_EQ(daily_count(), 1u);
}

// Without a notification daemon every delivery fails: each reminder is tried three times,
// then counts as given, and the next one still comes once deliveries work again.
TEST_P(TaskReminder, AFailingDeliveryIsTriedThreeTimes) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    const char* from;
    const char* to;
    std::string title;
  };
  // Each range is chosen so that nothing else would try to deliver. The upcoming case stops at
  // 10:25:00, before the 2-minute reminder at 10:27:30. The break case starts at 90 minutes of
  // work, and half of its 300 minutes comes at 11:00:00, after the run has ended.
  const Case cases[] = {
      {"upcoming", [&] { add_task("X", local("2025-06-02 10:30:00")); }, "2025-06-02 10:20:00",
       "2025-06-02 10:25:00", "Coming up: X"},
      {"missed", [&] { add_task("X", local("2025-06-02 09:00:00")); }, "2025-06-02 10:00:00",
       "2025-06-02 11:00:00", "Still on your list"},
      {"occurrence",
       [&] {
         add_occurrence("Stretch", {10, 0, 0, 0});
       },
       "2025-06-02 10:00:00", "2025-06-02 10:05:00", "Time for: Stretch"},
      {"break",
       [&] {
         // The interval stays at 90 minutes, which a session started at 08:30:00 reaches on the
         // first tick.
         change_settings([](models::Settings& s) { s.break_reminder_enabled = true; });
         hold_session(local("2025-06-02 08:30:00"), 300);
       },
       "2025-06-02 10:00:00", "2025-06-02 10:30:00", "Time for a break?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_start();
    // Set back so that the occurrence and the tasks are created at the same time in each case,
    // before the range begins.
    clock().set_now(local("2025-06-02 08:00:00"));
    ASSERT_TRUE(exec(pool(), "DELETE FROM recurrence_rules").has_value());
    ASSERT_TRUE(exec(pool(), "DELETE FROM tasks").has_value());
    c.setup();
    // More than the 121 ticks of the longest range, so no delivery succeeds during a case.
    m_fail_next = 1000;
    m_attempts = 0;
    m_logs.clear();
    EXPECT_EQ(run(c.from, c.to), std::vector<Note>{});
    // A failure starts no cooldown, so the three attempts can fall on successive ticks; the rest
    // of the range shows that a fourth does not come.
    EXPECT_EQ(m_attempts, 3);
    EXPECT_TRUE(
        logged("WARN [TaskReminder] Giving up on '" + c.title + "' after 3 failed attempts"));
    EXPECT_EQ(daily_count(), 0u);
    end_session();
    // The change would otherwise carry over to the cases after it through m_settings.
    change_settings([](models::Settings& s) { s.break_reminder_enabled = false; });
  }

  // Given up counts as given: deliveries work again, and the 2-minute reminder comes.
  fresh_start();
  ASSERT_TRUE(exec(pool(), "DELETE FROM tasks").has_value());
  add_task("X", local("2025-06-02 10:30:00"));
  // The ticks at 10:20:00, 10:20:30 and 10:21:00 use up the three failures and the first reminder
  // counts as given. Deliveries then work, and what comes next is the 2-minute reminder and not a
  // late "Coming up".
  m_fail_next = 3;
  EXPECT_EQ(run("2025-06-02 10:20:00", "2025-06-02 10:30:00"),
            (std::vector<Note>{{"10:27:30", "Starting soon: X", "Just 2 minutes away"}}));
}

TEST_P(TaskReminder, AFailedSessionAlertIsNotRepeated) {
  hold_session(local("2025-06-02 10:00:00"), 10);
  // These ticks are silent, and they let the session be seen before half time. Seen first at 50 %
  // or later, it would have that milestone filled in and there would be no alert to fail.
  run("2025-06-02 10:00:30", "2025-06-02 10:04:30");
  m_fail_next = 1;  // the 50 % alert
  const auto notes = run("2025-06-02 10:05:00", "2025-06-02 10:08:00");
  // One failed attempt at 10:05:00 and one delivery at 10:08:00. A milestone counts as sent once
  // it has been tried, unlike the other reminders, which are tried again.
  EXPECT_EQ(m_attempts, 2);
  EXPECT_EQ(notes,
            (std::vector<Note>{{"10:08:00", "Almost done", "2 minutes left in this block"}}));
}

// ---- Upcoming tasks -----------------------------------------------------------------------------

TEST_P(TaskReminder, UpcomingTimelineWithLeadTen) {
  add_task("X", local("2025-06-02 10:10:00"));
  const auto notes = run("2025-06-02 10:00:00", "2025-06-02 10:15:00");
  // Exactly 10 minutes ahead is already inside the lead. The tick at 10:07:00, with 180 s left, is
  // still too early for the second reminder; the next one, at 150 s, gives it.
  EXPECT_EQ(notes, (std::vector<Note>{
                       {"10:00:00", "Coming up: X", "Starting in 10 minutes"},
                       {"10:07:30", "Starting soon: X", "Just 2 minutes away"},
                   }));
  EXPECT_TRUE(logged("INFO [TaskReminder] Found 1 upcoming task(s) within 10+0min lead"));
}

// "Just 2 minutes away" is true from 180 s to 120 s before the start; a cooldown that holds it
// past that drops it.
TEST_P(TaskReminder, ATwoMinuteReminderHeldTooLongIsDropped) {
  struct Case {
    const char* name;
    const char* start;
    const char* from;
    std::optional<std::string> held_until;  // after the first tick
    std::vector<Note> notes;
  };
  const Note coming{"10:00:00", "Coming up: X", "Starting in 10 minutes"};
  // The window's near end is included: at 10:08:00, 120 s before the start, the reminder still
  // goes out, while at 10:08:30 it would say two minutes when 90 s are left, so it is dropped and
  // not sent late.
  const Case cases[] = {
      {"not held",
       "2025-06-02 10:10:00",
       "2025-06-02 10:00:00",
       std::nullopt,
       {coming, {"10:07:30", "Starting soon: X", "Just 2 minutes away"}}},
      {"held to 120 s before",
       "2025-06-02 10:10:00",
       "2025-06-02 10:00:00",
       "2025-06-02 10:08:00",
       {coming, {"10:08:00", "Starting soon: X", "Just 2 minutes away"}}},
      {"held to 90 s before",
       "2025-06-02 10:10:00",
       "2025-06-02 10:00:00",
       "2025-06-02 10:08:30",
       {coming}},
      // Seen first 2:43 before: its own cooldown lasts until 43 s before the start.
      {"held by the first reminder",
       "2025-06-02 15:56:00",
       "2025-06-02 15:53:17",
       std::nullopt,
       {{"15:53:17", "Coming up: X", "Starting in 2 minutes"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_start();
    ASSERT_TRUE(exec(pool(), "DELETE FROM tasks").has_value());
    add_task("X", local(c.start));
    // The first tick runs by itself because its delivery starts a cooldown of its own. Only after
    // that can the test put the end of the cooldown where the case wants it.
    std::vector<Note> notes = run(c.from, c.from);
    if (c.held_until) set_last_notification(local(*c.held_until) - 120s);
    const std::vector<Note> later = run(local(c.from) + 30s, local(c.start) + 5min);
    // Goes on to five minutes after the start to show that a dropped reminder does not turn up
    // later either.
    notes.insert(notes.end(), later.begin(), later.end());
    EXPECT_EQ(notes, c.notes);
  }
}

TEST_P(TaskReminder, ALateTaskStartsNowAndNeverGetsTheTwoMinuteReminder) {
  // Planned at 10:10:00, seen first 90 s before; the cooldown holds the 2-minute reminder until
  // the task has left the query.
  add_task("Quick", local("2025-06-02 10:10:00"));
  const auto notes = run("2025-06-02 10:08:30", "2025-06-02 10:20:00");
  // 90 s is one whole minute, and below two minutes the text says "Starting now". The cooldown
  // that begins here ends at 10:10:30, after the start.
  EXPECT_EQ(notes, (std::vector<Note>{{"10:08:30", "Coming up: Quick", "Starting now"}}));
}

TEST_P(TaskReminder, MinutesNeverReadBelowTwo) {
  // One task per start second between 10:00:59 and 10:02:01 against one tick at 10:00:00.
  struct Case {
    const char* start;
    const char* body;
  };
  // Whole minutes are cut, not rounded: 120 s and 179 s both read 2, and 180 s reads 3. Below 120
  // s, here 119 s and 1 s, the text is "Starting now", so the singular "1 minute" does not occur.
  for (const Case& c : {Case{"2025-06-02 10:01:59", "Starting now"},
                        Case{"2025-06-02 10:02:00", "Starting in 2 minutes"},
                        Case{"2025-06-02 10:00:01", "Starting now"},
                        Case{"2025-06-02 10:02:59", "Starting in 2 minutes"},
                        Case{"2025-06-02 10:03:00", "Starting in 3 minutes"}}) {
    restart();
    ASSERT_TRUE(exec(pool(), "DELETE FROM tasks").has_value());
    // Each case adds a task with a new id, so a reminder stored for the previous one cannot hold
    // it back even though the stored copy is kept.
    add_task("T", local(c.start));
    const auto notes = run("2025-06-02 10:00:00", "2025-06-02 10:00:00");
    ASSERT_EQ(notes.size(), 1u) << c.start;
    EXPECT_EQ(notes[0].body, c.body) << c.start;
  }
}

TEST_P(TaskReminder, AFirstReminderIsForgottenAfter24Hours) {
  const util::Uuid x = add_task("X", local("2025-06-02 10:10:00"));
  struct Case {
    std::chrono::seconds age;
    std::size_t notes;
  };
  // The limit is included: an entry exactly 24 h old is forgotten and the task is announced again,
  // while one a second younger still holds the reminder back.
  for (const Case& c : {Case{24h, 1u}, Case{24h - 1s, 0u}, Case{25h, 1u}}) {
    restart();
    {
      std::lock_guard lock(state().first_reminded.mutex);
      state().first_reminded.value[x] = local("2025-06-02 10:00:00") - c.age;
    }
    EXPECT_EQ(run("2025-06-02 10:00:00", "2025-06-02 10:00:00").size(), c.notes) << c.age.count();
  }
}

// Midnight empties the per-day sets, not the first reminders.
TEST_P(TaskReminder, AFirstReminderOutlivesMidnight) {
  add_task("Late", local("2025-06-03 00:05:00"));
  // Between 00:00:00 and 00:02:30 the task is still inside its lead, so a first reminder forgotten
  // at midnight would show here as a second "Coming up".
  EXPECT_EQ(run("2025-06-02 23:55:00", "2025-06-03 00:06:00"),
            (std::vector<Note>{{"23:55:00", "Coming up: Late", "Starting in 10 minutes"},
                               {"00:02:30", "Starting soon: Late", "Just 2 minutes away"}}));
}

// A 2-minute reminder given before midnight for a task just after it is not given again.
TEST_P(TaskReminder, ATwoMinuteReminderIsNotRepeatedAfterMidnight) {
  add_task("Call", local("2025-06-03 00:01:00"));
  // The start is 00:01:00, so the 10-minute lead opens at 23:51:00 and 150 s before it is
  // 23:58:30; both reminders belong to the old day and the start to the new one.
  EXPECT_EQ(run("2025-06-02 23:50:00", "2025-06-03 00:02:00"),
            (std::vector<Note>{{"23:51:00", "Coming up: Call", "Starting in 10 minutes"},
                               {"23:58:30", "Starting soon: Call", "Just 2 minutes away"}}));
}

// A new process neither repeats a reminder the last one delivered nor loses the next one, on
// the same day or across midnight.
TEST_P(TaskReminder, AnUpcomingReminderIsGivenOnceAcrossARestart) {
  const Note coming{"10:00:00", "Coming up: X", "Starting in 10 minutes"};
  const Note soon{"10:07:30", "Starting soon: X", "Just 2 minutes away"};
  struct Case {
    const char* start;
    const char* from;
    const char* restart;  // the new process's first tick
    const char* to;
    std::vector<Note> notes;
  };
  // The restart falls after the first reminder, between the two, or after both. At 10:08:00 the
  // 2-minute window is still open, so only the stored copy keeps "Starting soon" from coming
  // again. The last two rows put midnight between the reminders or after them.
  const Case cases[] = {
      {"2025-06-02 10:10:00",
       "2025-06-02 10:00:00",
       "2025-06-02 10:00:30",
       "2025-06-02 10:15:00",
       {coming, soon}},
      {"2025-06-02 10:10:00",
       "2025-06-02 10:00:00",
       "2025-06-02 10:05:00",
       "2025-06-02 10:15:00",
       {coming, soon}},
      {"2025-06-02 10:10:00",
       "2025-06-02 10:00:00",
       "2025-06-02 10:08:00",
       "2025-06-02 10:15:00",
       {coming, soon}},
      {"2025-06-03 00:05:00",
       "2025-06-02 23:55:00",
       "2025-06-03 00:01:00",
       "2025-06-03 00:10:00",
       {{"23:55:00", "Coming up: X", "Starting in 10 minutes"},
        {"00:02:30", "Starting soon: X", "Just 2 minutes away"}}},
      {"2025-06-03 00:01:00",
       "2025-06-02 23:50:00",
       "2025-06-03 00:00:00",
       "2025-06-03 00:05:00",
       {{"23:51:00", "Coming up: X", "Starting in 10 minutes"},
        {"23:58:30", "Starting soon: X", "Just 2 minutes away"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.start) + ", restarted at " + c.restart);
    fresh_start();
    ASSERT_TRUE(exec(pool(), "DELETE FROM tasks").has_value());
    add_task("X", local(c.start));
    const util::Instant restart_at = local(c.restart);
    // Ends one step before the restart, so the ticks of the two processes join into one 30 s grid
    // with no gap and no tick taken twice.
    std::vector<Note> notes = run(local(c.from), restart_at - 30s);
    // The clock moves first because restart() gives the new state the clock's date; in the
    // midnight rows that is already the next day.
    clock().set_now(restart_at);
    restart();
    const std::vector<Note> after = run(restart_at, local(c.to));
    notes.insert(notes.end(), after.begin(), after.end());
    EXPECT_EQ(notes, c.notes);
  }
}

// The stored copy: parts it lacks or that do not read count as nothing delivered, never as an
// error; whatever it held is written back whole.
TEST_P(TaskReminder, TheStoredTaskRemindersReadWhatTheyCan) {
  const util::Uuid x = add_task("X", local("2025-06-02 10:10:00"));
  const std::string id = util::to_string(x);
  const std::string at = util::format_instant(local("2025-06-02 10:00:00"), util::Suffix::Z);
  // What follows when the stored entry is not used: the run begins at 10:03:00, so "Coming up" is
  // given then, with 7 minutes left.
  const std::vector<Note> again{{"10:03:00", "Coming up: X", "Starting in 7 minutes"},
                                {"10:07:30", "Starting soon: X", "Just 2 minutes away"}};
  // What follows when the entry is used: the first reminder counts as given at 10:00:00 and only
  // the second is still to come.
  const std::vector<Note> soon_only{{"10:07:30", "Starting soon: X", "Just 2 minutes away"}};
  struct Case {
    std::string stored;
    std::vector<Note> notes;
  };
  // Missing keys count as empty and unknown ones are passed over. Text cut short, an array in
  // place of the object, and entries with a bad id, a bad time or a missing half give nothing. The
  // last row reads like the first but for 300,000 characters of padding; since the second row
  // shows that an extra key does no harm, it is the size that has it ignored.
  const Case cases[] = {
      {R"({"first":[[")" + id + R"(",")" + at + R"("]]})", soon_only},
      {R"({"day":"2025-06-02","first":[[")" + id + R"(",")" + at +
           R"("]],"final":[],"missed":[],"later":{"a":1}})",
       soon_only},
      {R"({"first": 5)", again},
      {R"([[")" + id + R"(",")" + at + R"("]])", again},
      {R"({"day":7,"first":[["not an id",")" + at + R"("],[")" + id + R"(","10 o'clock"],[")" + id +
           R"("]],"final":{},"missed":[1,null]})",
       again},
      {R"({"first":[[")" + id + R"(",")" + at + R"("]],"pad":")" + std::string(300'000, 'x') +
           R"("})",
       again},
  };
  for (const Case& c : cases) {
    // Cut to 80 characters because the padded case would fill the failure output.
    SCOPED_TRACE(c.stored.substr(0, 80));
    fresh_start();
    // Stored before the new service has ticked for the first time.
    ASSERT_TRUE(database::set_key_value(pool(), "reminder_tasks_announced", c.stored).has_value());
    EXPECT_EQ(run("2025-06-02 10:03:00", "2025-06-02 10:15:00"), c.notes);
    const std::string written =
        one(pool(), "SELECT value FROM key_value_store WHERE key = 'reminder_tasks_announced'");
    // Whichever way the old value was read, the tick leaves a full copy behind, with the task's id
    // and the day, that the next process can use.
    EXPECT_NE(written.find(id), std::string::npos) << written;
    EXPECT_NE(written.find(R"("day":"2025-06-02")"), std::string::npos) << written;
  }

  // A copy that cannot be read holds nothing back; it is read again on the next tick.
  fresh_start();
  // With the table renamed the copy can be neither read nor written. The reminder still goes out,
  // and the entry exists in memory alone.
  ASSERT_TRUE(exec(pool(), "ALTER TABLE key_value_store RENAME TO kv_away").has_value());
  EXPECT_EQ(run("2025-06-02 10:00:00", "2025-06-02 10:00:00"),
            (std::vector<Note>{{"10:00:00", "Coming up: X", "Starting in 10 minutes"}}));
  EXPECT_TRUE(std::any_of(m_logs.begin(), m_logs.end(), [](const std::string& line) {
    return line.starts_with("WARN Reminder: failed to read task reminders: ");
  }));
  ASSERT_TRUE(exec(pool(), "ALTER TABLE kv_away RENAME TO key_value_store").has_value());
  // The table is back and this tick delivers nothing new, yet it has to store the reminder given
  // while the table was away. The restart after it proves that: "Coming up" is not repeated.
  run("2025-06-02 10:00:30", "2025-06-02 10:00:30");
  restart();
  EXPECT_EQ(run("2025-06-02 10:01:00", "2025-06-02 10:15:00"), soon_only);
}

TEST_P(TaskReminder, APauseMovesOnlyTasksPlannedAfterTheFocusedOne) {
  change_settings([](models::Settings& s) {
    // The session runs through the whole test, and its own alerts would mix with the task
    // reminders.
    s.session_transition_warnings = false;
    s.overrun_alerts_enabled = false;
  });
  const util::Uuid a = add_task("A", local("2025-06-02 09:00:00"), 60, TaskStatus::InProgress);
  add_task("B", local("2025-06-02 10:00:00"));
  add_task("C", local("2025-06-02 09:30:00"));
  auto session = hold_session(local("2025-06-02 09:00:00"), 60, a);
  // Set on the session in the slot; `session` is a copy the service does not see.
  m_active.lock()->value().paused_duration_seconds = 300;

  // Minutes are truncated: "Starting in 10 minutes" comes once fewer than 11 are left.
  const auto notes = run("2025-06-02 09:15:00", "2025-06-02 10:10:00");
  // A ends at 10:00:00 by its estimate. C starts before that and keeps 09:30:00; B starts at that
  // moment and counts as 10:05:00, so its 10 minutes begin at 09:54:30. B gets no second reminder:
  // that would be due at 10:02:30, when its stored start has passed.
  EXPECT_EQ(notes, (std::vector<Note>{
                       {"09:19:30", "Coming up: C", "Starting in 10 minutes"},
                       {"09:27:30", "Starting soon: C", "Just 2 minutes away"},
                       {"09:54:30", "Coming up: B", "Starting in 10 minutes"},
                   }));
  EXPECT_TRUE(logged("INFO [TaskReminder] Found 1 upcoming task(s) within 10+5min lead"));

  fresh_start();
  // Without the shift the text would say 5 minutes, as the stored start is 10:00:00.
  EXPECT_EQ(run("2025-06-02 09:55:00", "2025-06-02 09:55:00"),
            (std::vector<Note>{{"09:55:00", "Coming up: B", "Starting in 10 minutes"}}));

  // Twenty minutes of pause: B counts as 10:20, out of the lead until its stored start passes.
  restart();
  m_active.lock()->value().paused_duration_seconds = 1200;
  EXPECT_EQ(run("2025-06-02 09:45:00", "2025-06-02 10:30:00"), std::vector<Note>{});
  (void)session;
}

TEST_P(TaskReminder, PauseShiftFromTheSessionAndTheFocusedTask) {
  const util::Uuid a = add_task("A", local("2025-06-02 09:00:00"), 60);
  const util::Uuid bare = add_task("Bare", local("2025-06-02 09:00:00"));
  clock().set_now(local("2025-06-02 09:40:00"));
  auto session = hold_session(local("2025-06-02 09:00:00"), 60, a);

  struct Case {
    const char* name;
    std::int64_t paused;
    std::optional<util::Instant> paused_at;
    bool is_paused;
    std::optional<util::Uuid> task;
    std::int64_t shift;
    std::optional<std::string> end;
  };
  // At 09:40 a pause begun at 09:38 adds 120 s to the 60 s stored, making 180, while one dated
  // 09:45, in the future, adds nothing and does not subtract. A task without an estimate counts as
  // 25 minutes long, so it ends at 09:25. With no pause, no task or an unknown task there is no
  // shift and no end.
  const Case cases[] = {
      {"no pause", 0, std::nullopt, false, a, 0, std::nullopt},
      {"stored pause", 300, std::nullopt, false, a, 300, "2025-06-02 10:00:00"},
      {"pause in progress", 60, local("2025-06-02 09:38:00"), true, a, 180, "2025-06-02 10:00:00"},
      {"pause begun later", 60, local("2025-06-02 09:45:00"), true, a, 60, "2025-06-02 10:00:00"},
      {"no estimate", 300, std::nullopt, false, bare, 300, "2025-06-02 09:25:00"},
      {"no task", 300, std::nullopt, false, std::nullopt, 0, std::nullopt},
      {"unknown task", 300, std::nullopt, false, util::uuid_v4(), 0, std::nullopt},
  };
  for (const Case& c : cases) {
    session.paused_duration_seconds = c.paused;
    session.paused_at = c.paused_at;
    session.is_paused = c.is_paused;
    session.task_id = c.task;
    const PauseShift shift = compute_pause_shift(session, pool(), clock().now());
    EXPECT_EQ(shift.shift, c.shift) << c.name;
    EXPECT_EQ(shift.task_end.has_value(), c.end.has_value()) << c.name;
    if (c.end && shift.task_end) {
      EXPECT_EQ(*shift.task_end, local(*c.end)) << c.name;
    }
  }
  EXPECT_EQ(compute_pause_shift(std::nullopt, pool(), clock().now()).shift, 0);

  // 300 s of pause on a focused task that ends at 10:00:00.
  const PauseShift shift{.shift = 300, .task_end = local("2025-06-02 10:00:00"), .task_id = a};
  models::Task task;
  struct Start {
    std::optional<util::Uuid> id;
    std::optional<std::string> start;
    std::optional<std::string> effective;
  };
  // The focused task itself does not move, even with a start at its own end. For the others the
  // end is the limit, included: 09:59:59 stays, 10:00:00 becomes 10:05:00. A task without a start
  // stays without one.
  for (const Start& s : {Start{a, "2025-06-02 10:00:00", "2025-06-02 10:00:00"},
                         Start{std::nullopt, "2025-06-02 09:59:59", "2025-06-02 09:59:59"},
                         Start{std::nullopt, "2025-06-02 10:00:00", "2025-06-02 10:05:00"},
                         Start{std::nullopt, std::nullopt, std::nullopt}}) {
    task.id = s.id.value_or(util::uuid_v4());
    task.scheduled_start = s.start ? std::optional<util::Instant>(local(*s.start)) : std::nullopt;
    const auto effective = shift.effective_start(task);
    EXPECT_EQ(effective.has_value(), s.effective.has_value());
    if (effective && s.effective) {
      EXPECT_EQ(*effective, local(*s.effective));
    }
  }
}

// ---- Missed tasks ------------------------------------------------------------------------------

TEST_P(TaskReminder, MissedTasksAreNudgedAfterTheDelay) {
  add_task("Write", local("2025-06-02 14:00:00"));
  // 13:59 the day before is more than 24 h back even at the earliest tick below, 14:00:00, so it
  // is too old to be nudged.
  add_task("Yesterday", local("2025-06-01 13:59:00"));
  const util::Uuid parent = add_task("Parent", std::nullopt, std::nullopt, TaskStatus::Inbox);
  // A subtask, and the tasks below that are in progress, done or in the inbox, share the start of
  // "Write" and must stay out. If they counted, there would be three or more and the single nudge
  // would become the group text.
  add_task("Sub", local("2025-06-02 14:00:00"), std::nullopt, TaskStatus::Scheduled, parent);
  add_task("Started", local("2025-06-02 14:00:00"), std::nullopt, TaskStatus::InProgress);
  add_task("Finished", local("2025-06-02 14:00:00"), std::nullopt, TaskStatus::Done);
  add_task("Inbox", local("2025-06-02 14:00:00"), std::nullopt, TaskStatus::Inbox);

  // Nothing while a session runs; nudged once it is paused.
  const auto session = hold_session(local("2025-06-02 14:20:00"), 90);
  EXPECT_EQ(run("2025-06-02 14:20:00", "2025-06-02 14:40:00"), std::vector<Note>{});
  // Half of the 90 minutes would come at 15:05:00, so no session alert disturbs the run either
  // way.
  m_active.lock()->value().is_paused = true;
  EXPECT_EQ(run("2025-06-02 14:40:30", "2025-06-02 15:00:00"),
            (std::vector<Note>{{"14:40:30", "Still on your list", "Write. Ready when you are."}}));

  fresh_start();
  end_session();
  // The delay is 30 minutes and its end is included: the tick at 14:30:00 itself gives the nudge.
  // fresh_start() was needed because the earlier nudge is stored for the day.
  EXPECT_EQ(run("2025-06-02 14:00:00", "2025-06-02 14:35:00"),
            (std::vector<Note>{{"14:30:00", "Still on your list", "Write. Ready when you are."}}));
  (void)session;
}

// A nudge is given once a day, as without the restart: the new day may nudge the task again.
TEST_P(TaskReminder, AMissedNudgeIsGivenOnceADayAcrossARestart) {
  struct Case {
    const char* restart;
    std::vector<Note> notes;
  };
  // What holds the nudge back is the calendar day and not an age: 23:59:30 is silent and 00:00:00,
  // half a minute later, is not. Even at 09:00 the next day the start is 19 hours old, within the
  // 24 h a missed task is looked for.
  const Case cases[] = {
      {"2025-06-02 14:31:00", {}},
      {"2025-06-02 23:59:30", {}},
      {"2025-06-03 00:00:00", {{"00:00:00", "Still on your list", "Write. Ready when you are."}}},
      {"2025-06-03 09:00:00", {{"09:00:00", "Still on your list", "Write. Ready when you are."}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.restart);
    fresh_start();
    ASSERT_TRUE(exec(pool(), "DELETE FROM tasks").has_value());
    add_task("Write", local("2025-06-02 14:00:00"));
    EXPECT_EQ(
        run("2025-06-02 14:29:30", "2025-06-02 14:30:30"),
        (std::vector<Note>{{"14:30:00", "Still on your list", "Write. Ready when you are."}}));
    clock().set_now(local(c.restart));
    restart();
    EXPECT_EQ(run(c.restart, c.restart), c.notes);
  }
}

TEST_P(TaskReminder, ThreeMissedTasksMakeOneGroupNudgeForTheDay) {
  add_task("One", local("2025-06-02 13:00:00"));
  add_task("Two", local("2025-06-02 13:10:00"));
  add_task("Three", local("2025-06-02 13:20:00"));
  // The latest of the three is 40 minutes late, so all have passed the delay on the first tick and
  // are counted together.
  EXPECT_EQ(run("2025-06-02 14:00:00", "2025-06-02 14:10:00"),
            (std::vector<Note>{{"14:00:00", "A few tasks are waiting",
                                "3 things on your list. Take your time."}}));
  // One of them is done; the two left stay nudged.
  ASSERT_TRUE(exec(pool(), "UPDATE tasks SET status = 'done' WHERE title = 'One'").has_value());
  // The group nudge marks each of its tasks as nudged. Had it marked only the group, the two left
  // would be below three and would get single nudges here.
  EXPECT_EQ(run("2025-06-02 14:10:30", "2025-06-02 18:00:00"), std::vector<Note>{});
}

TEST_P(TaskReminder, TwoMissedTasksOneAtATime) {
  add_task("One", local("2025-06-02 13:00:00"));
  add_task("Two", local("2025-06-02 13:10:00"));
  // Two stay below the group size. The earlier start comes first and the second follows when the
  // 120 s cooldown ends.
  EXPECT_EQ(run("2025-06-02 14:00:00", "2025-06-02 14:10:00"),
            (std::vector<Note>{{"14:00:00", "Still on your list", "One. Ready when you are."},
                               {"14:02:00", "Still on your list", "Two. Ready when you are."}}));
}

// ---- Occurrences -------------------------------------------------------------------------------

TEST_P(TaskReminder, AnOccurrenceIsAnnouncedInItsFiveMinutes) {
  struct Case {
    const char* held_until;  // the cooldown of an earlier delivery ends here
    std::vector<Note> notes;
  };
  // The window runs from 09:00:00 up to but not including 09:05:00: held until 09:04:30 the
  // announcement still comes, held until 09:05:00 it is dropped.
  const Case cases[] = {
      {"2025-06-02 08:00:00", {{"09:00:00", "Time for: Stretch", "Stretch"}}},
      {"2025-06-02 09:04:30", {{"09:04:30", "Time for: Stretch", "Stretch"}}},
      {"2025-06-02 09:05:00", {}},
  };
  for (const Case& c : cases) {
    restart();
    ASSERT_TRUE(exec(pool(), "DELETE FROM recurrence_rules").has_value());
    clock().set_now(local("2025-06-02 08:00:00"));
    const util::Uuid id = add_occurrence("Stretch", {9, 0, 0, 0});
    // Puts the end of the cooldown exactly at the time the case names.
    set_last_notification(local(c.held_until) - 120s);
    EXPECT_EQ(run("2025-06-02 08:58:00", "2025-06-02 09:40:00"), c.notes) << c.held_until;
    // By 09:40:00 the 30 minutes are over, and the status turns to missed whether or not the
    // occurrence was announced.
    EXPECT_EQ(occurrence_status(id), "missed");
  }
}

TEST_P(TaskReminder, AMidnightOccurrenceIsAnnouncedAtTwoPast) {
  // The clock moves to the new day first, because the rule starts on the clock's date.
  clock().set_now(local("2025-06-03 00:00:00"));
  add_occurrence("Pills", {0, 0, 0, 0});
  // The single tick comes two minutes after the occurrence's time: a late first tick still
  // announces while the five minutes last.
  EXPECT_EQ(run("2025-06-03 00:02:00", "2025-06-03 00:02:00"),
            (std::vector<Note>{{"00:02:00", "Time for: Pills", "Pills"}}));
}

// The window of an occurrence late in the evening reaches into the next day; the new day
// forgets nothing it still covers.
TEST_P(TaskReminder, ALateEveningOccurrenceIsAnnouncedOnceAcrossMidnight) {
  clock().set_now(local("2025-06-02 12:00:00"));
  // Occurrences for both days, so the ticks after midnight also find one of the new day; its 23:58
  // is far off and must stay silent.
  const util::Uuid id = add_occurrence("Pills", {23, 58, 0, 0}, 1);
  EXPECT_EQ(run("2025-06-02 23:50:00", "2025-06-03 00:10:00"),
            (std::vector<Note>{{"23:58:00", "Time for: Pills", "Pills"}}));
  // The five minutes end at 00:03:00, but the 30 minutes before it counts as missed last until
  // 00:28:00, so it is still pending at 00:10:00.
  EXPECT_EQ(occurrence_status(id), "pending");
}

// What was announced is kept in the key-value table while its window lasts, so a new process
// does not announce it again; a copy that does not read counts as nothing announced.
TEST_P(TaskReminder, AnAnnouncementOutlivesARestartForItsWindow) {
  add_occurrence("Stretch", {9, 0, 0, 0});
  EXPECT_EQ(run("2025-06-02 08:59:30", "2025-06-02 09:00:30"),
            (std::vector<Note>{{"09:00:00", "Time for: Stretch", "Stretch"}}));
  restart();
  // The new process starts inside the window, which lasts until 09:05:00, so only the stored copy
  // can keep it silent.
  EXPECT_EQ(run("2025-06-02 09:01:00", "2025-06-02 09:10:00"), std::vector<Note>{});
  // Past its window the entry is dropped from the stored copy.
  EXPECT_EQ(one(pool(),
                "SELECT value FROM key_value_store WHERE key = "
                "'reminder_occurrences_announced'"),
            "[]");

  add_occurrence("Water", {11, 0, 0, 0});
  // Text broken off in the middle of an array.
  ASSERT_TRUE(exec(pool(),
                   "UPDATE key_value_store SET value = '[[\"x\"' WHERE key = "
                   "'reminder_occurrences_announced'")
                  .has_value());
  restart();
  EXPECT_EQ(run("2025-06-02 11:00:00", "2025-06-02 11:01:00"),
            (std::vector<Note>{{"11:00:00", "Time for: Water", "Water"}}));
  restart();
  // Again inside the window, to show that the unreadable value was replaced by a usable one when
  // "Water" was announced.
  EXPECT_EQ(run("2025-06-02 11:01:30", "2025-06-02 11:06:00"), std::vector<Note>{});
}

TEST_P(TaskReminder, ASessionHoldsOccurrencesAndMissedTasks) {
  add_occurrence("Stretch", {9, 0, 0, 0});
  add_task("Plan", local("2025-06-02 08:30:00"));
  hold_session(local("2025-06-02 08:50:00"), 120);
  // Both would be due in this range without the session: the occurrence at 09:00:00 and the nudge
  // for "Plan", 30 minutes late, at the same tick. Half of the 120 minutes comes at 09:50:00, so
  // the session has nothing to say either.
  EXPECT_EQ(run("2025-06-02 08:58:00", "2025-06-02 09:10:00"), std::vector<Note>{});
  end_session();
  // The two are held differently. A nudge is merely put off and comes on the first tick without a
  // session; the occurrence's five minutes ended at 09:05:00, so it is not announced afterwards.
  EXPECT_EQ(run("2025-06-02 09:10:30", "2025-06-02 09:20:00"),
            (std::vector<Note>{{"09:10:30", "Still on your list", "Plan. Ready when you are."}}));
}

TEST_P(TaskReminder, AFailedQueryEndsOnlyItsOwnCheck) {
  add_task("Plan", local("2025-06-02 13:00:00"));
  ASSERT_TRUE(exec(pool(), "DROP TABLE task_occurrences").has_value());
  // The nudge still arrives on the same tick, although the query on the dropped table failed.
  EXPECT_EQ(run("2025-06-02 14:00:00", "2025-06-02 14:00:00"),
            (std::vector<Note>{{"14:00:00", "Still on your list", "Plan. Ready when you are."}}));
  // Compared by prefix because the database's own error text follows.
  const bool warned = std::any_of(m_logs.begin(), m_logs.end(), [](const std::string& line) {
    return line.starts_with("WARN Reminder: failed to query occurrences: ");
  });
  EXPECT_TRUE(warned);
}

// ---- Session progress and overrun --------------------------------------------------------------

TEST_P(TaskReminder, ProgressAndOverrunOfATwentyFiveMinuteSession) {
  hold_session(local("2025-06-02 10:00:00"), 25);
  EXPECT_EQ(
      run("2025-06-02 10:00:00", "2025-06-02 11:00:00"),
      (std::vector<Note>{
          {"10:12:30", "Halfway there", "You're doing great. Keep going!"},
          {"10:20:00", "Almost done", "5 minutes left in this block"},
          {"10:25:00", "Time's up", "Nice work! Keep going or wrap up?"},
          {"10:30:00", "Still going?", "Your session ended 5 minutes ago. Still in the zone?"},
          {"10:40:00", "Heads up", "You've been going 15 minutes past your session"},
          {"10:55:00", "Time check",
           "30 minutes over. Your future self will thank you for wrapping up."},
      }));
}

// Milestones reached on one tick make one alert, the latest; the earlier ones are never sent
// afterwards.
TEST_P(TaskReminder, AlertsReachedTogetherSendOnlyTheLatest) {
  struct Credit {
    const char* at;
    std::int64_t seconds;
  };
  struct Case {
    const char* name;
    std::int32_t target;
    const char* started;
    const char* to;
    std::optional<Credit> credit;  // elapsed time credited from that tick on
    std::vector<Note> notes;
  };
  const Note times_up{"10:01:00", "Time's up", "Nice work! Keep going or wrap up?"};
  // Seen 18 s in, the session jumps from 30 % to 80 % in one tick, passing 50 on the way. Credited
  // with 480 s at 10:03:30 it has 690 of 600 s, but is less than 5 minutes over, so "Time's up" is
  // the latest. In the last case 990 s and the 1500 s of credit make 31.5 minutes over, past the
  // marks at 15 and 30.
  const Case cases[] = {
      {"one minute, first seen 18 s in",
       1,
       "2025-06-02 09:59:42",
       "2025-06-02 10:02:00",
       std::nullopt,
       {{"10:00:30", "Almost done", "1 minute left in this block"}, times_up}},
      {"one minute, first seen at its start",
       1,
       "2025-06-02 10:00:00",
       "2025-06-02 10:02:00",
       std::nullopt,
       {{"10:00:30", "Halfway there", "You're doing great. Keep going!"}, times_up}},
      {"credited past the target at 30 %",
       10,
       "2025-06-02 10:00:00",
       "2025-06-02 10:06:30",
       Credit{"2025-06-02 10:03:30", 480},
       {{"10:03:30", "Time's up", "Nice work! Keep going or wrap up?"}}},
      {"credited past two overrun marks",
       10,
       "2025-06-02 10:00:00",
       "2025-06-02 10:20:00",
       Credit{"2025-06-02 10:16:30", 25 * 60},
       {{"10:05:00", "Halfway there", "You're doing great. Keep going!"},
        {"10:08:00", "Almost done", "2 minutes left in this block"},
        {"10:10:00", "Time's up", "Nice work! Keep going or wrap up?"},
        {"10:15:00", "Still going?", "Your session ended 5 minutes ago. Still in the zone?"},
        {"10:16:30", "Time check",
         "30 minutes over. Your future self will thank you for wrapping up."}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    hold_session(local(c.started), c.target);
    const util::Instant from = local("2025-06-02 10:00:00");
    std::vector<Note> notes;
    if (c.credit) {
      // Stops one tick short, so the tick that first sees the credit is the one the case names.
      notes = run(from, local(c.credit->at) - 30s);
      m_active.lock()->value().elapsed_offset_seconds = c.credit->seconds;
      const std::vector<Note> later = run(local(c.credit->at), local(c.to));
      notes.insert(notes.end(), later.begin(), later.end());
    } else {
      notes = run(from, local(c.to));
    }
    EXPECT_EQ(notes, c.notes);
    end_session();
  }
}

TEST_P(TaskReminder, MinutesLeftNeverReadBelowOne) {
  struct Case {
    std::int32_t target;
    const char* at;
    const char* body;
  };
  // 80 % of 4 minutes is 192 s, first seen at 210 s with 30 s left, which reads as 1 minute and
  // not 0. For 5 and 10 minutes the mark falls on a tick, with 60 s and 120 s left.
  for (const Case& c : {Case{4, "10:03:30", "1 minute left in this block"},
                        Case{5, "10:04:00", "1 minute left in this block"},
                        Case{10, "10:08:00", "2 minutes left in this block"}}) {
    restart();
    hold_session(local("2025-06-02 10:00:00"), c.target);
    std::vector<Note> almost;
    for (const Note& note : run("2025-06-02 10:00:00", "2025-06-02 10:15:00")) {
      // Half time and the end are reached in this range too, so only the one title is kept.
      if (note.title == "Almost done") almost.push_back(note);
    }
    EXPECT_EQ(almost, (std::vector<Note>{{c.at, "Almost done", c.body}})) << c.target;
  }
}

TEST_P(TaskReminder, ASessionFirstSeenLateIsPreSeeded) {
  struct Case {
    const char* name;
    const char* started;
    const char* until;
    std::vector<std::string> titles;
    std::optional<std::string> seeded;
  };
  // What is already behind a session at its first tick is recorded without an alert. At 60 % that
  // is {50}. Started at 09:15, the session is 20 minutes over, so the overrun marks 5 and 15 are
  // recorded too and the next alert is the one at 30. A start 10 s ahead of the first tick has
  // nothing behind it and gets every alert.
  const Case cases[] = {
      {"at 60 %",
       "2025-06-02 09:45:00",
       "2025-06-02 10:12:00",
       {"Almost done", "Time's up"},
       "{50}"},
      {"20 minutes over",
       "2025-06-02 09:15:00",
       "2025-06-02 10:15:00",
       {"Time check"},
       "{50, 80, 100}"},
      {"not begun",
       "2025-06-02 10:00:10",
       "2025-06-02 10:26:00",
       {"Halfway there", "Almost done", "Time's up"},
       std::nullopt},
  };
  for (const Case& c : cases) {
    restart();
    m_logs.clear();
    const auto session = hold_session(local(c.started), 25);
    std::vector<std::string> titles;
    for (const Note& note : run(local("2025-06-02 10:00:00"), local(c.until))) {
      titles.push_back(note.title);
    }
    EXPECT_EQ(titles, c.titles) << c.name;
    const std::string id = util::to_string(session.id);
    // The std::string makes this compare text; two plain character pointers would be compared by
    // address.
    if (c.name == std::string("20 minutes over")) {
      EXPECT_TRUE(logged("INFO [TaskReminder] Pre-seeded overrun milestones for session " + id +
                         " (overrun=1200s, 20min): {5, 15}"));
    }
    const std::string prefix = "INFO [TaskReminder] Pre-seeded milestones for session " + id;
    std::vector<std::string> seeded;
    for (const std::string& line : m_logs) {
      if (line.starts_with(prefix)) seeded.push_back(line);
    }
    if (c.seeded) {
      // One line for the whole run: the milestones are filled in when the session is first seen
      // and not on later ticks.
      ASSERT_EQ(seeded.size(), 1u) << c.name;
      EXPECT_TRUE(seeded[0].ends_with("%): " + *c.seeded)) << seeded[0];
    } else {
      EXPECT_EQ(seeded, std::vector<std::string>{}) << c.name;
    }
  }
}

TEST_P(TaskReminder, PreSeedLineCarriesTheQuantities) {
  const auto session = hold_session(local("2025-06-02 09:45:00"), 25);
  tick_at("2025-06-02 10:00:00");
  const std::string id = util::to_string(session.id);
  // 900 of 1500 s is 60 %.
  EXPECT_TRUE(logged("INFO [TaskReminder] Pre-seeded milestones for session " + id +
                     " (elapsed=900s, offset=0s, initial_pct=60%): {50}"));
  // Characters 11 to 18 of the timestamp are its "HH:MM:SS". The log gives times in UTC, so they
  // differ from the local readings in most of the zones under test.
  const auto utc_hms = [](util::Instant t) {
    return util::format_instant(t, util::Suffix::PlusZero).substr(11, 8);
  };
  EXPECT_TRUE(logged("INFO [TaskReminder] Transition check: id=" + id +
                     ", elapsed=900s, target=1500s, remaining=600s, offset=0s, paused=0s, "
                     "started=" +
                     utc_hms(local("2025-06-02 09:45:00")) +
                     ", now=" + utc_hms(local("2025-06-02 10:00:00"))));
}

TEST_P(TaskReminder, APausedSessionKeepsItsMilestonesAndNoSessionForgetsThem) {
  const auto session = hold_session(local("2025-06-02 10:00:00"), 10);
  EXPECT_EQ(run("2025-06-02 10:00:00", "2025-06-02 10:05:00").size(), 1u);  // halfway
  m_active.lock()->value().is_paused = true;
  // The pause begins where the halfway alert was given. The paused ticks are silent, but the entry
  // must survive them.
  m_active.lock()->value().paused_at = local("2025-06-02 10:05:00");
  EXPECT_EQ(run("2025-06-02 10:05:30", "2025-06-02 10:30:00"), std::vector<Note>{});
  EXPECT_TRUE(has_milestones(session.id));

  // Resumed with its pause counted: no second "Halfway there".
  m_active.lock()->value().is_paused = false;
  m_active.lock()->value().paused_at.reset();
  // The 25 minutes of pause are taken off: at 10:30:30 the session has worked 5:30, or 55 %. If
  // the entry had been dropped, this would be a first sight. 80 % comes at 8 minutes of work,
  // 10:33:00.
  m_active.lock()->value().paused_duration_seconds = 25 * 60;
  EXPECT_EQ(run("2025-06-02 10:30:30", "2025-06-02 10:33:00"),
            (std::vector<Note>{{"10:33:00", "Almost done", "2 minutes left in this block"}}));

  end_session();
  // One tick without a session empties both milestone maps.
  tick_at("2025-06-02 10:33:30");
  EXPECT_FALSE(has_milestones(session.id));
  std::lock_guard lock(state().overrun_milestones.mutex);
  EXPECT_TRUE(state().overrun_milestones.value.empty());
}

TEST_P(TaskReminder, ANewTargetIsPreSeededAfresh) {
  // The real duration command, over the slot the service reads.
  const util::Uuid task = add_task("Deep work", local("2025-06-02 10:00:00"));
  clock().set_now(local("2025-06-02 10:00:00"));
  auto started = desktop::services::focus_session::start_focus_session(
      pool(), m_active, util::to_string(task), 25, std::nullopt);
  ASSERT_TRUE(started.has_value()) << started.error().message;
  // Ends on the 5-minute overrun mark, so the overrun map has an entry that the change of target
  // must remove.
  run("2025-06-02 10:00:00", "2025-06-02 10:30:00");
  {
    std::lock_guard lock(state().overrun_milestones.mutex);
    EXPECT_TRUE(state().overrun_milestones.value.contains(started->id));
  }
  auto changed =
      desktop::services::focus_session::update_session_duration(pool(), m_active, &state(), 50);
  ASSERT_TRUE(changed.has_value()) << changed.error().message;
  EXPECT_FALSE(has_milestones(started->id));
  {
    std::lock_guard lock(state().overrun_milestones.mutex);
    EXPECT_FALSE(state().overrun_milestones.value.contains(started->id));
  }
  m_logs.clear();
  // The next tick treats the session as first seen: 1830 of 3000 s is 61 %, so 50 is filled in
  // silently. 80 % of the new target is 2400 s, at 10:40:00.
  EXPECT_EQ(run("2025-06-02 10:30:30", "2025-06-02 10:45:00"),
            (std::vector<Note>{{"10:40:00", "Almost done", "10 minutes left in this block"}}));
  EXPECT_TRUE(logged("INFO [TaskReminder] Pre-seeded milestones for session " +
                     util::to_string(started->id) +
                     " (elapsed=1830s, offset=0s, initial_pct=61%): {50}"));
}

// ---- Breaks and the welcome back ---------------------------------------------------------------

TEST_P(TaskReminder, BreakRemindersFollowTheIntervalAcrossSessions) {
  change_settings([](models::Settings& s) {
    s.break_reminder_enabled = true;
    // With the session's own alerts off, only break reminders remain in the three hours.
    s.session_transition_warnings = false;
    s.overrun_alerts_enabled = false;
  });
  const auto first = hold_session(local("2025-06-02 08:00:00"), 300);
  // The text gives the time worked in the session as a whole, 180 minutes at the second reminder,
  // and not the time since the first.
  EXPECT_EQ(
      run("2025-06-02 08:00:00", "2025-06-02 11:10:00"),
      (std::vector<Note>{
          {"09:30:00", "Time for a break?", "You've been going for 90 min. Good time to stretch?"},
          {"11:00:00", "Time for a break?", "You've been going for 180 min. Good time to stretch?"},
      }));
  EXPECT_TRUE(logged("INFO [TaskReminder] Break check: id=" + util::to_string(first.id) +
                     ", elapsed=90min, interval=90min"));

  // The next session reaches 90 minutes at 11:21, 21 minutes after the last reminder.
  auto next = hold_session(local("2025-06-02 11:20:00"), 300);
  m_active.lock()->value().elapsed_offset_seconds = 89 * 60;
  // The interval counts from the last reminder as well as from the session's work. 90 minutes
  // after 11:00:00 is 12:30:00; by then the session has 70 minutes plus the 89 credited, hence
  // 159.
  EXPECT_EQ(run("2025-06-02 11:20:00", "2025-06-02 12:40:00"),
            (std::vector<Note>{{"12:30:00", "Time for a break?",
                                "You've been going for 159 min. Good time to stretch?"}}));
  (void)next;
}

TEST_P(TaskReminder, WelcomeBackAfterTwoHoursHidden) {
  change_settings([](models::Settings& s) { s.return_nudge_enabled = true; });
  models::Task today;
  today.id = util::uuid_v4();
  today.title = "Today";
  // A due date without a start puts the task on today's list but gives it no reminder of its own.
  today.due_date = util::local_date(local("2025-06-02 12:00:00"));
  ASSERT_TRUE(database::create_task(pool(), today).has_value());

  m_visible = false;
  // The first tick that finds the window hidden is 13:00:20, so two hours are full at 15:00:20.
  // Staying hidden does not bring a second one at 17:00:20; it comes four hours after the first.
  EXPECT_EQ(run("2025-06-02 13:00:20", "2025-06-02 19:30:00"),
            (std::vector<Note>{{"15:00:20", "Welcome back", "You have 1 thing on today's list"},
                               {"19:00:20", "Welcome back", "You have 1 thing on today's list"}}));

  // A visible tick starts the two hours again; a probe that fails counts as visible.
  restart();
  m_visible = false;
  run("2025-06-02 13:00:20", "2025-06-02 14:00:20");
  m_visible = true;
  // A single visible tick is enough. The next hidden tick is 14:01:20, so the two hours end at
  // 16:01:20 and not at 15:00:20.
  run("2025-06-02 14:00:50", "2025-06-02 14:00:50");
  m_visible = false;
  add_task("Also today", std::nullopt, std::nullopt, TaskStatus::Inbox);
  // add_task() takes no due date, so it is set afterwards; the second task also tests the plural.
  ASSERT_TRUE(exec(pool(), "UPDATE tasks SET due_date = '" +
                               util::format_date(util::local_date(local("2025-06-02 12:00:00"))) +
                               "' WHERE title = 'Also today'")
                  .has_value());
  EXPECT_EQ(run("2025-06-02 14:01:20", "2025-06-02 16:10:00"),
            (std::vector<Note>{{"16:01:20", "Welcome back", "You have 2 things on today's list"}}));

  restart();
  m_visible = std::nullopt;
  EXPECT_EQ(run("2025-06-02 13:00:20", "2025-06-02 16:00:00"), std::vector<Note>{});
}

// ---- Queries ------------------------------------------------------------------------------------

TEST_P(TaskReminder, QueriesCompareStoredTextWithFractions) {
  // Stored with and without fraction digits; the bounds are the formatter's text.
  const util::Instant at = local("2025-06-02 10:00:00");
  // Three starts around one instant, half a second after it and a millisecond before it. As text
  // they differ just after the seconds, where a fraction meets the zone suffix.
  add_task("Exact", at);
  add_task("Later by a fraction", at + 500ms);
  add_task("Earlier by a fraction", at - 1ms);
  // The lower bound is left out: a task that starts exactly now is no longer upcoming.
  auto upcoming = database::get_upcoming_scheduled_tasks(pool(), at, at + 10min);
  ASSERT_TRUE(upcoming.has_value());
  ASSERT_EQ(upcoming->size(), 1u);
  EXPECT_EQ((*upcoming)[0].title, "Later by a fraction");
  // Here the same instant is included, so "Exact" belongs to the missed list; at any one instant a
  // start falls in one of the two lists and not in both or neither. The result is ordered by
  // start.
  auto missed = database::get_missed_scheduled_tasks(pool(), at, at - 24h);
  ASSERT_TRUE(missed.has_value());
  std::vector<std::string> titles;
  for (const auto& task : *missed) titles.push_back(task.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"Earlier by a fraction", "Exact"}));
}

// ---- Hostile settings ---------------------------------------------------------------------------

// Every value a synced setting or record can hold: the ends saturate rather than overflow, a
// negative lead, interval or target turns its reminder off, a negative delay counts as none.
TEST_P(TaskReminder, ExtremeSettingsAndRecordsDoNotOverflow) {
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  // With this estimate the end of the focused task lies thousands of years away, so B starts
  // before it and the pause does not move B.
  const util::Uuid a = add_task("A", local("2025-06-02 09:00:00"), kMax);
  add_task("B", local("2025-06-02 10:05:00"));
  struct Case {
    std::int32_t value;
    std::vector<Note> notes;
  };
  // The largest lead covers B however far the pause moves the window; the session, paused,
  // lets A's missed nudge through, and B has not started.
  const Case cases[] = {
      {kMax, {{"10:00:00", "Coming up: B", "Starting in 5 minutes"}}},
      {kMin, {{"10:01:30", "Still on your list", "A. Ready when you are."}}},
      {-1, {{"10:01:30", "Still on your list", "A. Ready when you are."}}},
      {0, {{"10:01:30", "Still on your list", "A. Ready when you are."}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    fresh_start();
    change_settings([&c](models::Settings& s) {
      // The same value goes into the lead, the delay, the interval and, below, the session's
      // target, so one case tests each of them at that extreme.
      s.task_reminder_lead_minutes = c.value;
      s.missed_task_nudge_delay_minutes = c.value;
      s.break_interval_minutes = c.value;
      s.break_reminder_enabled = true;
      s.quiet_hours_enabled = true;
      // Equal start and end hours mean no quiet time, whatever the value, so quiet hours are on
      // here without silencing the tick.
      s.quiet_hours_start = c.value;
      s.quiet_hours_end = c.value;
    });
    const models::FocusSession session = hold_session(local("2025-06-02 09:00:00"), c.value, a);
    m_active.lock()->value().paused_duration_seconds = std::numeric_limits<std::int64_t>::max();
    m_active.lock()->value().elapsed_offset_seconds = std::numeric_limits<std::int64_t>::max();
    std::vector<Note> notes = run("2025-06-02 10:00:00", "2025-06-02 10:01:00");
    // The offset makes up for the pause: one hour elapsed, far from any milestone.
    EXPECT_EQ(has_milestones(session.id), c.value > 0);
    m_active.lock()->value().is_paused = true;
    // The earliest instant there is: the length of the pause in progress is as large as it can get
    // and is added to a stored pause already at its maximum.
    m_active.lock()->value().paused_at = util::Instant::min();
    const std::vector<Note> paused = run("2025-06-02 10:01:30", "2025-06-02 10:02:00");
    notes.insert(notes.end(), paused.begin(), paused.end());
    EXPECT_EQ(notes, c.notes);
    // The count and the time of the last notification agree with the one note, so nothing else was
    // delivered or recorded.
    EXPECT_EQ(daily_count(), c.notes.size());
    EXPECT_EQ(hms(last_notification()), c.notes.back().at);
    end_session();
  }
}

// ---- The real notifier ------------------------------------------------------------------------

// Titles from the user (and from other devices) reach notify-send as plain arguments after
// "--", never through a shell.
TEST_P(TaskReminder, TitlesReachNotifySendVerbatim) {
  NotificationWorld world;
  world.programs.install("notify-send");
  m_service.reset();
  ReminderDeps deps;
  deps.clock = &clock();
  deps.pool = [this] { return m_pool; };
  deps.session = [] { return std::optional<models::FocusSession>{}; };
  deps.window_visible = [] { return std::optional<bool>(true); };
  deps.notify = [&world](const std::string& title, const std::string& body) {
    return desktop::services::notifications::show(world.sink(), title, body, world.options);
  };
  m_service = std::make_unique<ReminderService>(std::move(deps), m_state);

  // One title that looks like an option, one that a shell would execute, and one of quote
  // characters that would break a quoted command line.
  const std::vector<std::string> titles = {"-x", "$(touch pwned)", "'\";"};
  for (std::size_t i = 0; i < titles.size(); ++i) {
    // 09:00, 09:02 and 09:04: two minutes apart, so the 120 s cooldown lets each one through.
    add_occurrence(titles[i], {9, static_cast<int>(i) * 2, 0, 0});
  }
  run("2025-06-02 09:00:00", "2025-06-02 09:05:00");
  const auto calls = world.programs.calls("notify-send");
  ASSERT_EQ(calls.size(), titles.size());
  for (std::size_t i = 0; i < titles.size(); ++i) {
    const auto& argv = calls[i].argv;
    ASSERT_GE(argv.size(), 3u);
    // Only the last three arguments are compared; the options before "--" may vary.
    EXPECT_EQ(std::vector<std::string>(argv.end() - 3, argv.end()),
              (std::vector<std::string>{"--", "Time for: " + titles[i], titles[i]}));
  }
  // Had a shell run the second title, the file would be in the world's directory or in the current
  // one.
  EXPECT_FALSE(std::filesystem::exists(world.tmp() / "pwned"));
  EXPECT_FALSE(std::filesystem::exists("pwned"));
  EXPECT_EQ(daily_count(), 3u);

  // A notifier that exits 1: false, one fallback, nothing recorded.
  restart();
  m_service.reset();
  ReminderDeps failing;
  failing.clock = &clock();
  failing.pool = [this] { return m_pool; };
  // The session and visibility callbacks are left empty in this set; the tick must still get as
  // far as the upcoming task.
  failing.notify = [&world](const std::string& title, const std::string& body) {
    return desktop::services::notifications::show(world.sink(), title, body, world.options);
  };
  m_service = std::make_unique<ReminderService>(std::move(failing), m_state);
  // Replaces the program installed above, so the same call now fails by its exit code.
  world.programs.install("notify-send", {.exit_code = 1});
  const util::Uuid x = add_task("-x", local("2025-06-02 10:10:00"));
  tick_at("2025-06-02 10:00:00");
  EXPECT_EQ(
      world.fallbacks(),
      (std::vector<NotificationWorld::Fallback>{{"Coming up: -x", "Starting in 10 minutes"}}));
  EXPECT_EQ(daily_count(), 0u);
  // The fallback does not count as a delivery: no count, no cooldown and no first reminder, so the
  // task will be tried again.
  EXPECT_EQ(last_notification(), util::Instant{});
  std::lock_guard lock(state().first_reminded.mutex);
  EXPECT_FALSE(state().first_reminded.value.contains(x));
}

// ---- A local day with a clock change
// -------------------------------------------------------------

// Berlin moves from 02:00 to 03:00 on 2025-03-30; the local day still ends at local midnight.
TEST(TaskReminderDst, TheDayCountFollowsTheLocalCalendar) {
  ScopedTz tz("Europe/Berlin");
  util::init_local_zone();
  DatabaseEnv env;
  auto pool = env.open_ok();
  ASSERT_NE(pool, nullptr);
  const util::Instant before = util::parse_instant("2025-03-29T22:30:00Z").value();  // 23:30
  env.clock().set_now(before);
  // The state starts on 29 March by the local calendar, the day the eight notifications are
  // counted for.
  auto state = std::make_shared<TaskReminderState>(util::local_date(before));
  ReminderDeps deps;
  deps.clock = &env.clock();
  deps.pool = [pool] { return pool; };
  deps.notify = [](const std::string&, const std::string&) { return true; };
  ReminderService service(std::move(deps), state);
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(service.send_notification("n", "b", Cooldown::Bypass));
  EXPECT_TRUE(service.is_daily_cap_reached());
  env.clock().set_now(util::parse_instant("2025-03-29T22:59:59Z").value());  // 23:59:59
  // One second before local midnight the cap still holds; in UTC the day has an hour and a second
  // to go.
  EXPECT_TRUE(service.is_daily_cap_reached());
  env.clock().set_now(util::parse_instant("2025-03-29T23:00:00Z").value());  // 00:00 CET
  // No tick runs in this test, so asking for the cap has to notice the new day itself.
  EXPECT_FALSE(service.is_daily_cap_reached());
  // 03:30 CEST, the same local day as midnight.
  env.clock().set_now(util::parse_instant("2025-03-30T01:30:00Z").value());
  EXPECT_TRUE(service.send_notification("n", "b", Cooldown::Bypass));
  {
    std::lock_guard lock(state->daily_count.mutex);
    // One, not nine, and not reset again by the clock change: midnight began the new count and
    // 03:30 belongs to the same date.
    EXPECT_EQ(state->daily_count.value.count, 1u);
    EXPECT_EQ(state->daily_count.value.date,
              util::Date{std::chrono::year{2025} / std::chrono::March / 30});
  }
  util::init_local_zone();
}

// ---- The production wiring
// ------------------------------------------------------------------------

// The set-up step registers the state where the duration command finds it, and the real command
// then forgets the session's milestones.
TEST(TaskReminderWiring, TheDurationCommandForgetsTheMilestonesOfTheStartedService) {
  DatabaseEnv env;
  CommandHarness harness{desktop::production_command_services(env.store())};
  auto pool = env.open_ok();
  ASSERT_NE(pool, nullptr);
  ASSERT_TRUE(harness.app().manage_shared(pool));
  desktop::services::reminders::start_task_reminders(harness.app());

  const auto state = harness.app().state<TaskReminderState>();
  ASSERT_NE(state, nullptr);
  // One object is registered under two types. If they were different objects, the command would
  // clear maps the service does not read.
  EXPECT_EQ(harness.app().state<desktop::MilestoneReset>().get(),
            static_cast<desktop::MilestoneReset*>(state.get()));
  EXPECT_NE(harness.app().state<ReminderService>(), nullptr);

  models::Task task;
  task.id = util::uuid_v4();
  task.title = "Deep work";
  ASSERT_TRUE(database::create_task(*pool, task).has_value());
  const auto active = harness.app().state<desktop::ActiveSession>();
  auto started = desktop::services::focus_session::start_focus_session(
      *pool, *active, util::to_string(task.id), 25, std::nullopt);
  ASSERT_TRUE(started.has_value()) << started.error().message;
  // An unrelated session whose entries must stay: the command forgets one session, not the whole
  // map.
  const util::Uuid other = util::uuid_v4();
  // Seeds both maps by hand instead of ticking; the lock is taken for one map at a time and
  // released with each pass.
  for (auto* map : {&state->session_milestones, &state->overrun_milestones}) {
    std::lock_guard lock(map->mutex);
    map->value[started->id] = {50};
    map->value[other] = {50};
  }
  // Goes through the command by name with its JSON argument, so the look-up of the registered
  // state is tested along with the function.
  const auto reply =
      harness.call("update_session_duration", nlohmann::json{{"newDurationMinutes", 50}});
  EXPECT_NE(reply.answer.find("\"ok\""), std::string::npos) << reply.answer;
  for (auto* map : {&state->session_milestones, &state->overrun_milestones}) {
    std::lock_guard lock(map->mutex);
    EXPECT_FALSE(map->value.contains(started->id));
    EXPECT_TRUE(map->value.contains(other));
  }
}

// ---- Occurrences on the days the clocks change
// ---------------------------------------------------

class TaskReminderClockChange : public TaskReminder {
 protected:
  // What the tests need to know about a zone's two clock changes, in local dates except for the
  // one UTC moment.
  struct Days {
    std::string zone;
    std::string spring;  // the local day the clock jumps from 02:00 to 03:00
    std::string fall;    // the local day it is set back, 02:00 shown twice (Berlin: 02:00-02:59)
    util::TimeOfDay repeated;  // a time in the repeated hour
    // Given in UTC because the wall time alone fits two instants an hour apart.
    std::string fall_first;    // UTC: the first showing of `repeated`
  };
  const Days& days() const {
    static const Days table[] = {
        {"Europe/Berlin", "2026-03-29", "2026-10-25", {2, 58, 0, 0}, "2026-10-25T00:58:00Z"},
        {"America/New_York", "2026-03-08", "2026-11-01", {1, 58, 0, 0}, "2026-11-01T05:58:00Z"},
    };
    for (const Days& d : table) {
      if (d.zone == GetParam()) return d;
    }
    // A zone added to the suite without a row here fails loudly instead of testing nothing.
    throw std::runtime_error("no clock change days for " + GetParam());
  }
  // For moments that local() cannot name without ambiguity; it throws if the text does not parse.
  static util::Instant utc(const std::string& text) { return util::parse_instant(text).value(); }
};

// 02:30 never shows on the wall; it falls due when the clock jumps to 03:00, and is missed only
// 30 minutes of real time later. An earlier reminder's cooldown holds it back, never loses it.
TEST_P(TaskReminderClockChange, AnOccurrenceInTheSkippedHourIsAnnouncedOnce) {
  const std::string& day = days().spring;
  struct Case {
    bool reminder_before;
    std::vector<Note> notes;
  };
  // The wall goes from 01:59:59 to 03:00:00. A cooldown begun at 01:59:00 therefore ends at
  // 03:01:00, two real minutes later, still within the five minutes counted from 03:00:00.
  const Case cases[] = {
      {false, {{"03:00:00", "Time for: Stretch", "Stretch"}}},
      {true,
       {{"01:59:00", "Time for: Water", "Water"}, {"03:01:00", "Time for: Stretch", "Stretch"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reminder_before ? "after a reminder" : "alone");
    restart();
    ASSERT_TRUE(exec(pool(), "DELETE FROM recurrence_rules").has_value());
    // Half past midnight is before the jump and on the right day, so the rule starts on the day
    // with the skipped hour.
    clock().set_now(local(day + " 00:30:00"));
    const util::Uuid id = add_occurrence("Stretch", {2, 30, 0, 0});
    if (c.reminder_before) add_occurrence("Water", {1, 59, 0, 0});
    EXPECT_EQ(run(day + " 01:50:00", day + " 03:30:00"), c.notes);
    // At exactly 30 minutes it is still pending; the tick 30 s later marks it.
    EXPECT_EQ(occurrence_status(id), "pending");
    run(day + " 03:30:30", day + " 03:30:30");
    EXPECT_EQ(occurrence_status(id), "missed");
  }
}

// A new process in the repeated hour neither announces again what the first showing announced
// nor takes the second showing for a new start.
TEST_P(TaskReminderClockChange, ARestartInTheRepeatedHourAnnouncesNothingTwice) {
  const Days& d = days();
  clock().set_now(local(d.fall + " 00:30:00"));
  const util::Uuid id = add_occurrence("Stretch", d.repeated);
  const util::Instant first = utc(d.fall_first);
  // The occurrence belongs to the first showing of its time. In Berlin that is 02:58 summer time,
  // 00:58 UTC.
  EXPECT_EQ(
      run(first - 5min, first + 1min),
      (std::vector<Note>{{util::format_hm(d.repeated) + ":00", "Time for: Stretch", "Stretch"}}));
  // One hour later the wall shows the hour again; the process restarts inside the window.
  restart();
  // Resumes 2 minutes and 30 seconds after the first showing, while the window is open, and runs
  // past the second showing 60 minutes after it.
  EXPECT_EQ(run(first + 2min + 30s, first + 70min), std::vector<Note>{});
  EXPECT_EQ(occurrence_status(id), "missed");
}

// A task five minutes after the clock change, reminded before it; the new process starts on
// the change itself and gives only the 2-minute reminder.
TEST_P(TaskReminderClockChange, AnUpcomingReminderIsGivenOnceAcrossARestartOverTheChange) {
  struct Case {
    std::string zone;
    std::string change;  // UTC
    std::string coming;  // wall times of the two reminders
    std::string soon;
  };
  // Both reminders are placed by real time. The task starts 5 minutes after the change, so 10
  // minutes before it is 5 before the change, and 150 s before it is 2:30 after. In autumn the
  // later reminder therefore has the earlier wall time, as 02:55:00 and 02:02:30 in Berlin.
  const Case cases[] = {
      {"Europe/Berlin", "2026-03-29T01:00:00Z", "01:55:00", "03:02:30"},
      {"Europe/Berlin", "2026-10-25T01:00:00Z", "02:55:00", "02:02:30"},
      {"America/New_York", "2026-03-08T07:00:00Z", "01:55:00", "03:02:30"},
      {"America/New_York", "2026-11-01T06:00:00Z", "01:55:00", "01:02:30"},
  };
  for (const Case& c : cases) {
    // Each zone keeps its two rows, spring and autumn; the other zone's wall times would not fit.
    if (c.zone != GetParam()) continue;
    SCOPED_TRACE(c.change);
    fresh_start();
    ASSERT_TRUE(exec(pool(), "DELETE FROM tasks").has_value());
    const util::Instant change = utc(c.change);
    add_task("X", change + 5min);
    std::vector<Note> notes = run(change - 5min, change - 30s);
    clock().set_now(change);
    restart();
    const std::vector<Note> after = run(change, change + 10min);
    notes.insert(notes.end(), after.begin(), after.end());
    EXPECT_EQ(notes, (std::vector<Note>{{c.coming, "Coming up: X", "Starting in 10 minutes"},
                                        {c.soon, "Starting soon: X", "Just 2 minutes away"}}));
  }
}

// The tests above run once for each zone. Two of these have summer time on the June dates used and
// two do not, so a slip between local and UTC time shows in at least some of them.
INSTANTIATE_TEST_SUITE_P(Zones, TaskReminder,
                         ::testing::Values("UTC", "America/New_York", "Europe/Berlin",
                                           "Asia/Tokyo"),
                         zone_label);
// A suite of its own: the tests of the base fixture are not repeated, and only zones with a row in
// days() may be listed.
INSTANTIATE_TEST_SUITE_P(Zones, TaskReminderClockChange,
                         ::testing::Values("Europe/Berlin", "America/New_York"), zone_label);

}  // namespace
}  // namespace lumenwick::test
