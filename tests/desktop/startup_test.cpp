// The start-up maintenance: its order, what each failure prints and skips, the two ways of
// settling sessions left open, and the legacy-entry scrub. Collaborators are fakes that record
// their calls, over a real encrypted database where rows matter.
#include "desktop/startup.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/database/orphans.hpp"
#include "core/database/sqlite.hpp"
#include "core/util/line_sink.hpp"
#include "core/util/uuid.hpp"
#include "desktop/services/sync/remote_session.hpp"
#include "desktop/services/user_auth/legacy_credentials.hpp"
#include "tests/core/database/db_fixture.hpp"
#include "tests/support/fake_api_server.hpp"
#include "tests/support/fake_secret_store.hpp"
#include "tests/support/fake_token_provider.hpp"
#include "tests/support/scoped_tz.hpp"

namespace lumenwick::test {
namespace {

using desktop::StartupDeps;
using util::Error;

// The id the fake device lookup reports. Rows carrying it belong to this device, in contrast to
// "dev-2" further down.
constexpr const char* kDevice = "dev-1";
// The rule ids must be valid UUIDs in the lower-case form that to_string gives back, because they
// are both parsed and compared as text.
constexpr const char* kRuleA = "aaaaaaaa-0000-4000-8000-000000000001";
constexpr const char* kRuleB = "aaaaaaaa-0000-4000-8000-000000000002";
constexpr const char* kRuleC = "aaaaaaaa-0000-4000-8000-000000000003";

// Fills in only the id, which is what the generate step receives. The parse result is dereferenced
// unchecked, so the text must be a valid UUID.
models::RecurrenceRule rule(const char* id) {
  models::RecurrenceRule r;
  r.id = *util::parse_uuid(id);
  return r;
}

// Scripts the session check's answer and counts its calls.
class ScriptedCheck final : public desktop::ServerSessionCheck {
 public:
  // The call list is held by reference and must outlive the check; the fixture's member does.
  explicit ScriptedCheck(util::Result<std::optional<desktop::RemoteSessionSummary>> answer,
                         std::vector<std::string>& calls)
      : m_answer(std::move(answer)), m_calls(calls) {}

  // Gives the same answer on every call and leaves the pool alone.
  util::Result<std::optional<desktop::RemoteSessionSummary>> check(database::Pool&) override {
    m_calls.push_back("check");
    return m_answer;
  }

 private:
  util::Result<std::optional<desktop::RemoteSessionSummary>> m_answer;
  std::vector<std::string>& m_calls;
};

// Runs the whole maintenance task against fakes. SetUp installs collaborators that succeed, a test
// replaces the ones it cares about in m_deps, and run() then leaves its traces in m_calls, m_lines
// and m_logs. These lists have no lock, so calls and output are expected on the test's own thread.
class StartupTask : public ::testing::Test {
 protected:
  void SetUp() override {
    m_previous_lines = util::set_line_sink([this](util::Stream stream, std::string_view text) {
      // The prefix lets one list keep both the stream and the order of the lines across the two
      // streams.
      m_lines.push_back((stream == util::Stream::Out ? "out: " : "err: ") + std::string(text));
    });
    m_previous_logs = util::set_log_sink(
        [this](util::LogLevel level, std::string_view target, std::string_view text) {
          // Gives entries such as "ERROR lumenwick_desktop_lib: text", so level and target are
          // compared along with the message.
          m_logs.push_back(std::string(util::level_name(level)) + " " + std::string(target) + ": " +
                           std::string(text));
        });
    m_deps = recording_deps();
  }
  void TearDown() override {
    // The installed sinks point into this fixture, so they must be replaced before it is
    // destroyed.
    util::set_line_sink(m_previous_lines);
    util::set_log_sink(m_previous_logs);
  }

  // Every collaborator succeeds and records its call; the pool is a real one.
  StartupDeps recording_deps() {
    // tell_open_failure stays unset here, so the task must also work without it. The lambdas
    // capture this and are valid only while the fixture lives.
    StartupDeps deps;
    deps.init_database = [this]() -> util::Result<void> {
      m_calls.push_back("init");
      // On failure the macro returns the error from the lambda, and m_pool stays null.
      LW_TRY_ASSIGN(auto pool, m_env.open());
      m_pool = pool;
      return {};
    };
    // Reads m_pool when called, not when the dependencies are built, so it sees the pool that init
    // has just opened.
    deps.registered_pool = [this] { return m_pool; };
    // Only records the code. Since the process does not end here, the task itself has to return
    // after asking for the exit.
    deps.request_exit = [this](int code) { m_calls.push_back("exit " + std::to_string(code)); };
    deps.pool_slots = {&m_user_auth_slot, &m_oauth_slot};
    deps.scrub_legacy_entry = [this] {
      // The slots are filled before the scrub runs.
      const bool filled = m_user_auth_slot.get() && m_oauth_slot.get();
      // The two texts tell a scrub that ran after the slots were filled from one that ran without
      // them.
      m_calls.push_back(filled ? "scrub, slots filled" : "scrub");
    };
    deps.device_id = [this](database::Pool&) -> util::Result<std::string> {
      m_calls.push_back("device");
      return std::string(kDevice);
    };
    // An empty optional is a successful answer: no session is active on another device, so the
    // local restore goes ahead.
    deps.session_check = std::make_shared<ScriptedCheck>(std::nullopt, m_calls);
    deps.restore_orphaned_sessions =
        [this](database::Pool&,
               std::string_view device_id) -> util::Result<std::optional<models::FocusSession>> {
      // Recording the id shows that the device step's result reaches the restore.
      m_calls.push_back("restore " + std::string(device_id));
      return std::nullopt;
    };
    deps.active_session = [this] { return m_active; };
    deps.get_recurrence_rules =
        [this](database::Pool&,
               database::RuleSet which) -> util::Result<std::vector<models::RecurrenceRule>> {
      // The rule set asked for is part of the record, so a request for all rules would fail the
      // order test.
      m_calls.push_back(which == database::RuleSet::ActiveOnly ? "rules active" : "rules all");
      return std::vector{rule(kRuleA), rule(kRuleB)};
    };
    deps.generate_occurrences = [this](database::Pool&, const util::Uuid& id,
                                       std::int64_t days) -> util::Result<std::int64_t> {
      // The record holds the number of days too, which pins the 90 days the task asks for.
      m_calls.push_back("generate " + util::to_string(id) + " " + std::to_string(days));
      return 4;
    };
    deps.mark_missed_occurrences = [this](database::Pool&) -> util::Result<std::int64_t> {
      m_calls.push_back("mark");
      // Zero missed occurrences print nothing; a case further down returns 3 and expects a line.
      return 0;
    };
    return deps;
  }

  // Uses m_deps as it stands, so replacements have to be made before this call.
  void run() { desktop::run_startup_maintenance(m_deps); }

  // Fixes the local time zone for the fixture's lifetime, so results do not depend on the
  // machine's setting.
  ScopedTz m_tz{"UTC"};
  // Declared before m_pool, so the pool reference is released before the environment is torn down.
  DatabaseEnv m_env;
  std::shared_ptr<database::Pool> m_pool;
  // Starts as an existing but empty slot. That differs from the null pointer one test returns to
  // stand for no slot at all.
  std::shared_ptr<desktop::ActiveSession> m_active = std::make_shared<desktop::ActiveSession>();
  // Each slot accepts a single value, and the task fills both with the registered pool.
  desktop::PoolSlot m_user_auth_slot;
  desktop::PoolSlot m_oauth_slot;
  StartupDeps m_deps;
  std::vector<std::string> m_calls;
  std::vector<std::string> m_lines;
  std::vector<std::string> m_logs;
  util::LineSink m_previous_lines;
  util::LogSink m_previous_logs;
};

// Suite names start with "startup" so that the whole group runs by that name.
using startupTask = StartupTask;

// The steps build on each other: the device id feeds the check and the restore, and marking comes
// after new occurrences were generated. The counts the fakes return, 4 generated and 0 missed,
// lead to no output.
TEST_F(startupTask, RunsEveryStepInOrderAndPrintsNothingWhenAllGoesWell) {
  run();
  EXPECT_EQ(m_calls, (std::vector<std::string>{"init", "scrub, slots filled", "device", "check",
                                               "restore dev-1", "rules active",
                                               std::string("generate ") + kRuleA + " 90",
                                               std::string("generate ") + kRuleB + " 90", "mark"}));
  EXPECT_TRUE(m_lines.empty());
  ASSERT_NE(m_user_auth_slot.get(), nullptr);
  // get() points at the stored shared pointer. Comparing that with m_pool shows the slot shares
  // the registered pool and does not hold a second one.
  EXPECT_EQ(*m_user_auth_slot.get(), m_pool);
  ASSERT_NE(m_oauth_slot.get(), nullptr);
  EXPECT_EQ(*m_oauth_slot.get(), m_pool);
}

// A slot that already holds a value is no error. The task leaves it alone, still fills the other
// one and goes on.
TEST_F(startupTask, APoolSlotSetEarlierKeepsItsValue) {
  // A second pool on the same environment, so the two pointers differ and an overwrite would show.
  auto earlier = m_env.open_ok();
  ASSERT_TRUE(m_user_auth_slot.set(earlier));
  run();
  EXPECT_EQ(*m_user_auth_slot.get(), earlier);
  EXPECT_EQ(*m_oauth_slot.get(), m_pool);
}

// The one failure that ends the task. The user is told before the exit is requested, and not even
// the scrub runs afterwards.
TEST_F(startupTask, AFailedInitLogsPrintsTellsTheUserAndExitsWithOneAndStops) {
  m_deps.init_database = [this]() -> util::Result<void> {
    m_calls.push_back("init");
    return std::unexpected(Error{"Failed to create app data dir: Not a directory"});
  };
  m_deps.tell_open_failure = [this](const Error& error) {
    m_calls.push_back("tell " + error.message);
  };
  run();
  EXPECT_EQ(m_calls, (std::vector<std::string>{
                         "init", "tell Failed to create app data dir: Not a directory", "exit 1"}));
  EXPECT_EQ(m_lines, (std::vector<std::string>{
                         "err: Failed to initialize database: Failed to create app data dir: Not a "
                         "directory"}));
  // The log entry carries the same text as the line on standard error.
  EXPECT_EQ(m_logs, (std::vector<std::string>{
                        "ERROR lumenwick_desktop_lib: Failed to initialize database: Failed to "
                        "create app data dir: Not a directory"}));
  // Empty slots confirm that the task stopped before handing out a pool.
  EXPECT_EQ(m_user_auth_slot.get(), nullptr);
  EXPECT_EQ(m_oauth_slot.get(), nullptr);
}

// Init succeeds but no pool is registered. The steps that need a database are skipped silently,
// and the scrub still runs because it does not use one.
TEST_F(startupTask, WithoutARegisteredPoolOnlyTheScrubRuns) {
  m_deps.registered_pool = [] { return std::shared_ptr<database::Pool>(); };
  run();
  // The plain "scrub" shows that the slots were still empty at that point.
  EXPECT_EQ(m_calls, (std::vector<std::string>{"init", "scrub"}));
  EXPECT_EQ(m_user_auth_slot.get(), nullptr);
  EXPECT_TRUE(m_lines.empty());
}

// One collaborator misbehaves; the task prints its line and goes on where it should.
struct FailureCase {
  // Becomes part of the test's name, where gtest accepts only letters, digits and underscores.
  std::string name;
  // Receives the dependencies and the call list. A replacement that should appear in the record
  // has to push its own entry.
  std::function<void(StartupDeps&, std::vector<std::string>&)> arrange;
  std::vector<std::string> calls;  // after init and the scrub
  // The complete expected output with its stream prefixes; an empty list means the case must be
  // silent.
  std::vector<std::string> lines;
};

class StartupTaskFailure : public StartupTask, public ::testing::WithParamInterface<FailureCase> {};

using startupFailure = StartupTaskFailure;

TEST_P(startupFailure, PrintsItsLineAndSkipsOnlyWhatItShould) {
  // Runs after SetUp, so it overrides single collaborators and the others keep recording.
  GetParam().arrange(m_deps, m_calls);
  run();
  std::vector<std::string> expected{"init", "scrub, slots filled"};
  // The whole sequence is compared, so a step wrongly run and a step wrongly skipped both fail.
  expected.insert(expected.end(), GetParam().calls.begin(), GetParam().calls.end());
  EXPECT_EQ(m_calls, expected);
  EXPECT_EQ(m_lines, GetParam().lines);
}

// The record expected for one rule: its id followed by the 90 days.
const std::string kGenA = std::string("generate ") + kRuleA + " 90";
const std::string kGenB = std::string("generate ") + kRuleB + " 90";
const std::string kGenC = std::string("generate ") + kRuleC + " 90";

INSTANTIATE_TEST_SUITE_P(startupTask, startupFailure,
                         ::testing::Values(
                             FailureCase{"DeviceInfoFails",
                                         [](StartupDeps& deps, std::vector<std::string>& calls) {
                                           // Without a device id neither the server check nor the
                                           // restore can tell which rows are this device's, so
                                           // both are left out. The recurrence steps do not need
                                           // it and still run.
                                           deps.device_id =
                                               [&calls](
                                                   database::Pool&) -> util::Result<std::string> {
                                             calls.push_back("device");
                                             return std::unexpected(Error{"database is locked"});
                                           };
                                         },
                                         {"device", "rules active", kGenA, kGenB, "mark"},
                                         {"err: Failed to get device info for orphan cleanup: "
                                          "database is locked"}},
                             FailureCase{"ServerCheckFails",
                                         [](StartupDeps& deps, std::vector<std::string>& calls) {
                                           // A failed check is not read as a session elsewhere:
                                           // the local restore still runs, after a line that
                                           // quotes the error.
                                           deps.session_check = std::make_shared<ScriptedCheck>(
                                               std::unexpected(Error{"timed out"}), calls);
                                         },
                                         {"device", "check", "restore dev-1", "rules active", kGenA,
                                          kGenB, "mark"},
                                         {"err: [Startup] Server check failed (timed out), falling "
                                          "back to local "
                                          "orphan restoration"}},
                             FailureCase{
                                 "RestoreFails",
                                 [](StartupDeps& deps, std::vector<std::string>& calls) {
                                   // This replacement records a bare "restore", which is why the
                                   // expected calls lack the device id.
                                   deps.restore_orphaned_sessions = [&calls](database::Pool&,
                                                                             std::string_view)
                                       -> util::Result<std::optional<models::FocusSession>> {
                                     calls.push_back("restore");
                                     return std::unexpected(Error{"no such table: focus_sessions"});
                                   };
                                 },
                                 {"device", "check", "restore", "rules active", kGenA, kGenB,
                                  "mark"},
                                 {"err: Failed to restore orphaned session: no such table: "
                                  "focus_sessions"}},
                             FailureCase{
                                 "RuleListFailsAndMarkingStillRuns",
                                 [](StartupDeps& deps, std::vector<std::string>& calls) {
                                   // Without a list there is nothing to generate, but marking does
                                   // not depend on it and still runs.
                                   deps.get_recurrence_rules = [&calls](database::Pool&,
                                                                        database::RuleSet)
                                       -> util::Result<std::vector<models::RecurrenceRule>> {
                                     calls.push_back("rules");
                                     return std::unexpected(Error{"disk I/O error"});
                                   };
                                 },
                                 {"device", "check", "restore dev-1", "rules", "mark"},
                                 {"err: Failed to fetch recurrence rules for startup regeneration: "
                                  "disk I/O "
                                  "error"}},
                             FailureCase{
                                 "NoActiveRulesPrintsNothing",
                                 [](StartupDeps& deps, std::vector<std::string>& calls) {
                                   // An empty list is a success, unlike the failing case above,
                                   // and so it prints nothing.
                                   deps.get_recurrence_rules = [&calls](database::Pool&,
                                                                        database::RuleSet)
                                       -> util::Result<std::vector<models::RecurrenceRule>> {
                                     calls.push_back("rules");
                                     return std::vector<models::RecurrenceRule>{};
                                   };
                                 },
                                 {"device", "check", "restore dev-1", "rules", "mark"},
                                 {}},
                             FailureCase{
                                 "OneRuleFailsAndTheNextStillRuns",
                                 [](StartupDeps& deps, std::vector<std::string>& calls) {
                                   // Three rules with the failing one in the middle, so the call
                                   // for the third proves that the loop goes on after an error.
                                   // This replacement records nothing, hence no "rules" entry in
                                   // the expected calls.
                                   deps.get_recurrence_rules = [](database::Pool&,
                                                                  database::RuleSet)
                                       -> util::Result<std::vector<models::RecurrenceRule>> {
                                     return std::vector{rule(kRuleA), rule(kRuleB), rule(kRuleC)};
                                   };
                                   deps.generate_occurrences =
                                       [&calls](database::Pool&, const util::Uuid& id,
                                                std::int64_t days) -> util::Result<std::int64_t> {
                                     const std::string text = util::to_string(id);
                                     calls.push_back("generate " + text + " " +
                                                     std::to_string(days));
                                     // Only rule B fails. Its call is recorded before the error is
                                     // returned, so it still appears between A and C.
                                     if (text == kRuleB)
                                       return std::unexpected(Error{"Rule not found"});
                                     return 1;
                                   };
                                 },
                                 {"device", "check", "restore dev-1", kGenA, kGenB, kGenC, "mark"},
                                 {std::string("err: Failed to regenerate occurrences for rule ") +
                                  kRuleB + ": Rule not found"}},
                             FailureCase{"MarkingFails",
                                         [](StartupDeps& deps, std::vector<std::string>&) {
                                           // The replacement does not record itself, so "mark" is
                                           // absent from the expected calls although the step
                                           // runs.
                                           deps.mark_missed_occurrences =
                                               [](database::Pool&) -> util::Result<std::int64_t> {
                                             return std::unexpected(
                                                 Error{"database disk image is malformed"});
                                           };
                                         },
                                         {"device", "check", "restore dev-1", "rules active", kGenA,
                                          kGenB},
                                         {"err: Failed to mark missed occurrences: database disk "
                                          "image is malformed"}},
                             FailureCase{
                                 "ThreeMarkedMissedAreCounted",
                                 [](StartupDeps& deps, std::vector<std::string>&) {
                                   // A count above zero is reported on standard error: 3 gives
                                   // "Marked 3 past-due occurrences as missed".
                                   deps.mark_missed_occurrences =
                                       [](database::Pool&) -> util::Result<std::int64_t> {
                                     return 3;
                                   };
                                 },
                                 {"device", "check", "restore dev-1", "rules active", kGenA, kGenB},
                                 {"err: Marked 3 past-due occurrences as missed"}}),
                         [](const auto& info) { return info.param.name; });

// --- Settling sessions on a real database ---

constexpr const char* kMine = "11111111-0000-4000-8000-000000000001";
// A row without a device id, which is settled as if it were this device's own.
constexpr const char* kNoDevice = "11111111-0000-4000-8000-000000000002";
// Stored for "dev-2" and therefore left open when this device's rows are ended.
constexpr const char* kOther = "11111111-0000-4000-8000-000000000003";
// Already has an end time, which must not be overwritten.
constexpr const char* kEnded = "11111111-0000-4000-8000-000000000004";
// Stored with a start time that cannot be parsed.
constexpr const char* kUnreadable = "11111111-0000-4000-8000-000000000005";

// Replaces the fake restore with the real database function, so the rows and the active session
// slot show the outcome.
class StartupSessions : public StartupTask {
 protected:
  void SetUp() override {
    StartupTask::SetUp();
    // The fake clock stands at 2024-05-01T10:00:00Z.
    ASSERT_TRUE(m_deps.init_database().has_value());
    // Drops the "init" entry that the call above recorded.
    m_calls.clear();
    // Tests insert their rows before run(), so the database is already open by then. Opening it
    // again would put another pool into m_pool, hence the empty replacement.
    m_deps.init_database = [] { return util::Result<void>{}; };
    // Takes the time from the pool's own clock, so the age of a session follows the fake clock and
    // not the real one.
    m_deps.restore_orphaned_sessions = [](database::Pool& pool, std::string_view device_id) {
      return database::restore_or_end_orphaned_sessions(pool, device_id, pool.clock());
    };
  }

  // By default the row is open, with 60 paused seconds. It always gets 7 points and an update time
  // of 09:00, so a change to either is visible afterwards.
  void insert(const std::string& id, const std::string& started_at,
              const std::optional<std::string>& device_id,
              const std::optional<std::string>& ended_at = std::nullopt, std::int64_t paused = 60) {
    auto connection = m_pool->acquire();
    ASSERT_TRUE(connection.has_value());
    // Empty optionals are stored as NULL, which is how an open session and a row without a device
    // are made.
    auto done = database::execute(
        **connection,
        "INSERT INTO focus_sessions (id, started_at, ended_at, paused_duration_seconds, "
        "points_earned, target_duration_minutes, device_id, updated_at) VALUES (?, ?, ?, ?, 7, 25, "
        "?, '2024-05-01T09:00:00+00:00')",
        id, started_at, ended_at, paused, device_id);
    ASSERT_TRUE(done.has_value()) << done.error().message;
  }

  // ended_at, points, paused seconds and update time of one row.
  std::string row(const std::string& id) {
    // Joins the columns into one string, with "-" for NULL. An untouched open row reads "- 7 60
    // 2024-05-01T09:00:00+00:00".
    return one(*m_pool,
               "SELECT ifnull(ended_at, '-') || ' ' || points_earned || ' ' || "
               "paused_duration_seconds || ' ' || ifnull(updated_at, '-') FROM focus_sessions "
               "WHERE id = '" +
                   id + "'");
  }

  // The number of changes waiting to be sent to the server.
  std::string queued() { return one(*m_pool, "SELECT count(*) FROM sync_queue"); }
};

using startupSessions = StartupSessions;

// This check answers with the error "Not signed in", which takes the same path as any other failed
// check: one line, then the local restore.
TEST_F(startupSessions, SignedOutFallsBackToTheLocalRestoreAndFillsTheActiveSession) {
  m_deps.session_check = std::make_shared<desktop::SignedOutSessionCheck>();
  // Started 30 minutes before the fake clock's 10:00. A session this recent is restored and not
  // ended.
  insert(kMine, "2024-05-01T09:30:00+00:00", std::string(kDevice));
  run();
  // The restore reports itself after the fallback line.
  ASSERT_EQ(m_lines.size(), 2u);
  EXPECT_EQ(m_lines[0],
            "err: [Startup] Server check failed (Not signed in), falling back to local orphan "
            "restoration");
  // Only the beginning is compared, because the restore writes the rest of its line itself.
  EXPECT_TRUE(m_lines[1].starts_with(std::string("err: Restored orphaned session ") + kMine));
  // Holds the lock for the rest of the test, so it must be taken after run(), which needs the slot
  // too.
  auto held = m_active->lock();
  ASSERT_TRUE(held->has_value());
  EXPECT_EQ(util::to_string((*held)->id), kMine);
  // A restored session comes back paused and does not count on by itself.
  EXPECT_TRUE((*held)->is_paused);
}

TEST_F(startupSessions, ARestoredSessionReplacesWhatTheSlotHeld) {
  insert(kMine, "2024-05-01T09:30:00+00:00", std::string(kDevice));
  // Puts a default session into the slot. The lock is a temporary that ends with this statement,
  // so run() can take it again.
  m_active->lock()->emplace();
  run();
  auto held = m_active->lock();
  ASSERT_TRUE(held->has_value());
  EXPECT_EQ(util::to_string((*held)->id), kMine);
}

// With no slot to fill, the restored session is not handed on, yet the restore has already changed
// the row.
TEST_F(startupSessions, WithoutTheActiveSessionSlotARestoredSessionIsDropped) {
  insert(kMine, "2024-05-01T09:30:00+00:00", std::string(kDevice));
  m_deps.active_session = [] { return std::shared_ptr<desktop::ActiveSession>(); };
  run();
  // The stored row is paused even though nothing in memory holds the session.
  EXPECT_EQ(
      one(*m_pool, std::string("SELECT is_paused FROM focus_sessions WHERE id = '") + kMine + "'"),
      "1");
  EXPECT_EQ(m_calls.back(), "mark");
}

struct RemoteCase {
  std::string name;
  // Without a name the line speaks of "another device".
  std::optional<std::string> device_name;
  std::string line;
};

class StartupRemoteSession : public StartupSessions,
                             public ::testing::WithParamInterface<RemoteCase> {};

using startupRemoteSession = StartupRemoteSession;

// When another device has the active session, this device's open rows are ended at the current
// time and earn nothing. All other rows stay as they were, and the later steps still run.
TEST_P(startupRemoteSession, EndsThisDevicesOpenRowsWithoutCreditAndRestoresNothing) {
  // A summary in the optional is what tells the task about a session elsewhere; the empty optional
  // of the default fake leads to the restore.
  m_deps.session_check = std::make_shared<ScriptedCheck>(
      std::optional(desktop::RemoteSessionSummary{GetParam().device_name}), m_calls);
  insert(kMine, "2024-05-01T09:30:00+00:00", std::string(kDevice));
  // Paused longer than it ran (a clock moved back): the paused time stays.
  insert(kNoDevice, "2024-05-01T09:59:00Z", std::nullopt, std::nullopt, 600);
  // Open like the first row, so only the device id can protect it.
  insert(kOther, "2024-05-01T09:30:00+00:00", std::string("dev-2"));
  insert(kEnded, "2024-05-01T08:00:00+00:00", std::string(kDevice),
         std::string("2024-05-01T08:30:00+00:00"));
  run();

  EXPECT_EQ(m_lines, (std::vector<std::string>{GetParam().line}));
  // The paused time is raised to the full running time, so no focused time is left: 09:30 to 10:00
  // is 30 minutes, or 1800 seconds. Points drop from 7 to 0, and the update time stays at 09:00.
  EXPECT_EQ(row(kMine), "2024-05-01T10:00:00+00:00 0 1800 2024-05-01T09:00:00+00:00");
  // It ran for only 60 seconds, 09:59 to 10:00, so the larger stored value of 600 is kept.
  EXPECT_EQ(row(kNoDevice), "2024-05-01T10:00:00+00:00 0 600 2024-05-01T09:00:00+00:00");
  EXPECT_EQ(row(kOther), "- 7 60 2024-05-01T09:00:00+00:00");
  EXPECT_EQ(row(kEnded), "2024-05-01T08:30:00+00:00 7 60 2024-05-01T09:00:00+00:00");
  // Ending the rows is a local matter and queues nothing for the server.
  EXPECT_EQ(queued(), "0");
  EXPECT_EQ(std::count(m_calls.begin(), m_calls.end(), "restore dev-1"), 0);
  EXPECT_EQ(m_calls.back(), "mark");
  // The session on the other device is not placed in the local slot either.
  EXPECT_FALSE(m_active->lock()->has_value());
}

// Both lines go to standard output, since a session elsewhere is an ordinary outcome and not a
// failure.
INSTANTIATE_TEST_SUITE_P(
    startupTask, startupRemoteSession,
    ::testing::Values(RemoteCase{"Nameless", std::nullopt,
                                 "out: [Startup] Active session on another device - skipping "
                                 "local orphan restoration"},
                      RemoteCase{"Named", std::string("Work laptop"),
                                 "out: [Startup] Active session on Work laptop - skipping local "
                                 "orphan restoration"}),
    [](const auto& info) { return info.param.name; });

// One bad row must not stop the others from being settled.
TEST_F(startupSessions, AnUnreadableStartDoesNotKeepTheOtherRowsOpen) {
  insert(kMine, "2024-05-01T09:30:00+00:00", std::string(kDevice));
  insert(kUnreadable, "yesterday", std::string(kDevice));
  // Calls the ending step directly, without the rest of the task, at the fake clock's 10:00.
  ASSERT_TRUE(desktop::end_local_open_sessions(*m_pool, kDevice, m_env.clock().now()).has_value());
  EXPECT_EQ(row(kMine), "2024-05-01T10:00:00+00:00 0 1800 2024-05-01T09:00:00+00:00");
  // No running time can be worked out from "yesterday", so the paused time stays at 60. The row is
  // still ended and its points are removed.
  EXPECT_EQ(row(kUnreadable), "2024-05-01T10:00:00+00:00 0 60 2024-05-01T09:00:00+00:00");
}

// The production check: the account's token and the server's active-session answer.
class StartupServerCheck : public StartupSessions {
 protected:
  // The server has to be running before its address is read for the check.
  void SetUp() override {
    StartupSessions::SetUp();
    ASSERT_TRUE(m_server.start().has_value());
    // The remembered remote session is shared beyond this fixture, so it is cleared before and
    // after each test.
    desktop::services::sync::clear_remote_active_session();
    m_deps.session_check =
        std::make_shared<desktop::AccountSessionCheck>(m_tokens, m_server.base_url());
  }
  void TearDown() override {
    desktop::services::sync::clear_remote_active_session();
    StartupSessions::TearDown();
  }

  // Answers the check's request over a real connection, with a reply each test scripts.
  FakeApiServer m_server;
  std::shared_ptr<FakeTokenProvider> m_tokens = std::make_shared<FakeTokenProvider>("tok-1");
};

using startupServerCheck = StartupServerCheck;

// Takes the ending path from the server's reply to the settled row, with the device name in the
// printed line coming from the JSON.
TEST_F(startupServerCheck, SignedInWithASessionOnTheLaptopEndsTheLocalRows) {
  m_server.script(
      "GET", "/api/sync/active-session",
      TestResponse::json(R"({"sessionId":"s-laptop","deviceId":"dev-laptop",)"
                         R"("deviceName":"Laptop","startedAt":"2024-05-01T09:00:00Z"})"));
  insert(kMine, "2024-05-01T09:30:00+00:00", std::string(kDevice));
  run();
  EXPECT_EQ(m_lines, (std::vector<std::string>{
                         "out: [Startup] Active session on Laptop - skipping local orphan "
                         "restoration"}));
  EXPECT_EQ(row(kMine), "2024-05-01T10:00:00+00:00 0 1800 2024-05-01T09:00:00+00:00");
  EXPECT_FALSE(m_active->lock()->has_value());
  // The server must be asked exactly once, with the account's token as a bearer token.
  const auto asked = m_server.requests("GET", "/api/sync/active-session");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].header("Authorization"), "Bearer tok-1");
}

// The server's reply is "null" in both cases, so only the token provider's answer decides whether
// the fallback line is printed.
TEST_F(startupServerCheck, OnlyNobodySignedInGivesTheNotSignedInFallback) {
  const struct {
    const char* name;
    bool signed_in;
    const char* reply;
    // Null means that no fallback line may come first, so the restore's own line has to be at
    // index 0.
    const char* first_line;
  } cases[] = {
      {"signed out", false, "null",
       "err: [Startup] Server check failed (Not signed in), falling back to local orphan "
       "restoration"},
      {"no session elsewhere", true, "null", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so the lines, the rows and the slot are emptied each time.
    // Deleting the rows also lets the same session id be inserted again.
    m_lines.clear();
    ASSERT_TRUE(exec(*m_pool, "DELETE FROM focus_sessions").has_value());
    m_active->lock()->reset();
    if (c.signed_in) {
      m_tokens->answer_token("tok-1");
    } else {
      // The same message is expected in parentheses in the fallback line.
      m_tokens->answer_error("Not signed in");
    }
    m_server.script("GET", "/api/sync/active-session", TestResponse::json(c.reply));
    insert(kMine, "2024-05-01T09:30:00+00:00", std::string(kDevice));
    run();
    // Fatal, because both branches below read the first line.
    ASSERT_FALSE(m_lines.empty());
    if (c.first_line) {
      EXPECT_EQ(m_lines[0], c.first_line);
    } else {
      EXPECT_TRUE(m_lines[0].starts_with("err: Restored orphaned session")) << m_lines[0];
    }
    // Either way this device's own session comes back.
    ASSERT_TRUE(m_active->lock()->has_value());
  }
}

// --- The set-once pool slot ---

TEST(startupPoolSlot, OfRacingSettersExactlyOneWinsAndEveryReaderSeesItsValue) {
  // An int stands in for the pool; the rule is the same, one successful set and a stable value
  // afterwards.
  desktop::SetOnce<int> slot;
  EXPECT_EQ(slot.get(), nullptr);
  std::atomic<int> wins = 0;
  std::vector<std::thread> threads;
  // Sets the values 1 to 8, so the 99 tried later can be told from any winner.
  for (int i = 1; i <= 8; ++i) {
    // Each thread needs its own copy of i, because the loop changes it while the threads run.
    threads.emplace_back([&slot, &wins, i] {
      if (slot.set(i)) ++wins;
    });
  }
  // After the joins, every attempt is over and its effects are visible to this thread.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wins.load(), 1);
  ASSERT_NE(slot.get(), nullptr);
  // Keeps the address as well as the value, to show that a refused set neither moves nor replaces
  // what readers already hold.
  const int* first = slot.get();
  EXPECT_FALSE(slot.set(99));
  EXPECT_EQ(slot.get(), first);
  EXPECT_NE(*first, 99);
}

// --- The legacy-entry scrub ---

struct ScrubCase {
  std::string name;
  // Whether the legacy entry is put in the store; the tokens entry is there in each case.
  bool stored;
  // The store operation that is made to fail, or none.
  std::optional<FakeSecretStore::Op> failing;
  std::vector<std::string> logs;
  bool left;  // the entry is still there afterwards
};

// Needs only a store and a log sink, so it does not build on the start-up fixture.
class StartupScrub : public ::testing::TestWithParam<ScrubCase> {};

using startupScrub = StartupScrub;

TEST_P(startupScrub, RemovesTheEntryAndLogsOnlyWhatHappened) {
  std::vector<std::string> logs;
  // The sink writes to the local list by reference, so it is taken out again as soon as the scrub
  // has returned.
  auto previous =
      util::set_log_sink([&](util::LogLevel level, std::string_view target, std::string_view text) {
        logs.push_back(std::string(util::level_name(level)) + " " + std::string(target) + ": " +
                       std::string(text));
      });
  FakeSecretStore store;
  // A second entry under the same service name, which shows that the scrub removes by key and not
  // by service.
  store.put("lumenwick-user-auth", "user-tokens", "{}");
  if (GetParam().stored) store.put("lumenwick-user-auth", "user-auth-credentials", "{}");
  // The message given here is quoted at the end of the expected warning.
  if (GetParam().failing) store.fail(*GetParam().failing, "The name is not activatable");
  desktop::user_auth::scrub_legacy_credentials_keyring_entry(store);
  util::set_log_sink(previous);

  EXPECT_EQ(logs, GetParam().logs);
  // peek is not affected by the scripted failure, so the entry can be seen even where Get was made
  // to fail.
  EXPECT_EQ(store.peek("lumenwick-user-auth", "user-auth-credentials").has_value(),
            GetParam().left);
  EXPECT_TRUE(store.peek("lumenwick-user-auth", "user-tokens").has_value());
}

// Logged only when an entry was really removed.
constexpr const char* kScrubbed =
    "INFO lumenwick_desktop_lib::services::user_auth: [Auth] Scrubbed legacy "
    "user-auth-credentials keyring entry (Phase 9 cleanup)";
// A failed lookup and a failed removal give the same warning.
constexpr const char* kCouldNot =
    "WARN lumenwick_desktop_lib::services::user_auth: [Auth] Could not scrub legacy credentials "
    "entry: The name is not activatable";

// An absent entry is the quiet case: no failure, nothing removed, nothing logged. Both failing
// cases leave the entry in place.
INSTANTIATE_TEST_SUITE_P(
    startupTask, startupScrub,
    ::testing::Values(ScrubCase{"Stored", true, std::nullopt, {kScrubbed}, false},
                      ScrubCase{"Absent", false, std::nullopt, {}, false},
                      ScrubCase{"LookupFails", true, FakeSecretStore::Op::Get, {kCouldNot}, true},
                      ScrubCase{
                          "RemovalFails", true, FakeSecretStore::Op::Remove, {kCouldNot}, true}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace lumenwick::test
