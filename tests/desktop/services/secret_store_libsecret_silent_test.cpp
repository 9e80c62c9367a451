// The libsecret store against a Secret Service that never answers, on a real session bus: every
// call ends at its time limit with a warning, from any kind of calling thread, and the start-up
// still opens the database on the file copy of the salt. Runs with SECRET_SERVICE_BUS_NAME
// naming the silent service, inside tests/support/with_keyring for a throw-away home.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/database/orphans.hpp"
#include "core/database/recurrence.hpp"
#include "core/device.hpp"
#include "core/util/line_sink.hpp"
#include "desktop/services/secret_store_libsecret.hpp"
#include "desktop/services/session_check.hpp"
#include "desktop/services/startup_keyring.hpp"
#include "desktop/services/user_auth/legacy_credentials.hpp"
#include "desktop/startup.hpp"
#include "tests/core/database/db_fixture.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/silent_bus_service.hpp"

namespace lumenwick::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kLimit = 100ms;
constexpr std::string_view kTarget = "lumenwick_desktop_lib::services::secret_store";

// Collects the log lines of one test.
class LogCapture {
 public:
  LogCapture() {
    m_previous = util::set_log_sink(
        [this](util::LogLevel level, std::string_view target, std::string_view text) {
          std::lock_guard lock(m_mutex);
          m_lines.push_back(std::string(util::level_name(level)) + " " + std::string(target) +
                            ": " + std::string(text));
        });
  }
  ~LogCapture() { util::set_log_sink(m_previous); }

  std::vector<std::string> lines() const {
    std::lock_guard lock(m_mutex);
    return m_lines;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_lines;
  util::LogSink m_previous;
};

std::string time_out_warning(const std::string& what) {
  return "WARN " + std::string(kTarget) + ": [Keyring] No answer to " + what + " within 100 ms; " +
         "the call is cancelled";
}

class LibsecretSilent : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* name = std::getenv("SECRET_SERVICE_BUS_NAME");
    if (!name || !*name) GTEST_SKIP() << "needs SECRET_SERVICE_BUS_NAME naming a free bus name";
    m_service = std::make_unique<SilentBusService>(name);
    ASSERT_EQ(m_service->error(), "");
  }

  std::unique_ptr<SilentBusService> m_service;
  desktop::LibsecretSecretStore m_store{kLimit};
};

// Runs `call` on a kind of thread the store is called from.
struct CallingThread {
  const char* name;
  std::function<void(const std::function<void()>&)> run;
};

void on_a_new_thread(const std::function<void()>& call) { std::thread(call).join(); }

// The thread runs a main loop of its own (as the GTK thread does) and calls from inside it.
void inside_a_running_loop(const std::function<void()>& call) {
  std::thread([&] {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    struct Job {
      const std::function<void()>* call;
      GMainLoop* loop;
    } job{&call, loop};
    GSource* idle = g_idle_source_new();
    g_source_set_callback(
        idle,
        [](gpointer data) -> gboolean {
          auto* job = static_cast<Job*>(data);
          (*job->call)();
          g_main_loop_quit(job->loop);
          return G_SOURCE_REMOVE;
        },
        &job, nullptr);
    g_source_attach(idle, context);
    g_source_unref(idle);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }).join();
}

TEST_F(LibsecretSilent, EveryOperationEndsAtItsTimeLimitWithAWarningOnAnyCallingThread) {
  const CallingThread threads[] = {
      {"the test's thread, no main loop", [](const std::function<void()>& call) { call(); }},
      {"a short-lived thread", on_a_new_thread},
      {"a thread inside its own running main loop", inside_a_running_loop},
  };
  const struct {
    const char* name;
    std::function<util::Result<void>(encryption::SecretStore&)> run;
    std::string warning;
  } operations[] = {
      {"get",
       [](encryption::SecretStore& store) -> util::Result<void> {
         LW_TRY(store.get("lumenwick-silent", "entry"));
         return {};
       },
       time_out_warning("the lookup of lumenwick-silent/entry")},
      {"set",
       [](encryption::SecretStore& store) { return store.set("lumenwick-silent", "entry", "x"); },
       time_out_warning("the store of lumenwick-silent/entry")},
      {"remove",
       [](encryption::SecretStore& store) { return store.remove("lumenwick-silent", "entry"); },
       time_out_warning("the removal of lumenwick-silent/entry")},
  };
  for (const auto& thread : threads) {
    for (const auto& operation : operations) {
      SCOPED_TRACE(std::string(thread.name) + ", " + operation.name);
      LogCapture logs;
      util::Result<void> result;
      thread.run([&] { result = operation.run(m_store); });
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message, "The secret store did not answer within 100 ms");
      // A cancellation that ends late adds a line of its own after this one.
      const auto lines = logs.lines();
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.front(), operation.warning);
    }
  }
}

// What the application's start does, over a real database file and the silent keyring.
desktop::StartupDeps startup_deps(DatabaseEnv& env, encryption::SecretStore& secrets,
                                  std::shared_ptr<database::Pool>& registered,
                                  std::vector<int>& exits) {
  desktop::StartupDeps deps;
  deps.init_database = [&]() -> util::Result<void> {
    auto context = env.context();
    context.secret_store = &secrets;
    LW_TRY_ASSIGN(auto pool, database::init(context));
    registered = pool;
    return {};
  };
  deps.registered_pool = [&] { return registered; };
  deps.request_exit = [&](int code) { exits.push_back(code); };
  deps.scrub_legacy_entry = [&] {
    desktop::user_auth::scrub_legacy_credentials_keyring_entry(secrets);
  };
  deps.device_id = [](database::Pool& pool) -> util::Result<std::string> {
    LW_TRY_ASSIGN(auto info, device::get_device_info(pool));
    return std::move(info.device_id);
  };
  deps.session_check = std::make_shared<desktop::SignedOutSessionCheck>();
  deps.restore_orphaned_sessions = [](database::Pool& pool, std::string_view device_id) {
    return database::restore_or_end_orphaned_sessions(pool, device_id, pool.clock());
  };
  deps.active_session = [] { return std::make_shared<desktop::ActiveSession>(); };
  deps.get_recurrence_rules = [](database::Pool& pool, database::RuleSet which) {
    return database::get_recurrence_rules(pool, which, pool.clock());
  };
  deps.generate_occurrences = [](database::Pool& pool, const util::Uuid& rule_id,
                                 std::int64_t days_ahead) {
    return database::generate_occurrences(pool, rule_id, days_ahead, pool.clock());
  };
  deps.mark_missed_occurrences = [](database::Pool& pool) {
    return database::mark_missed_occurrences(pool, pool.clock());
  };
  return deps;
}

TEST_F(LibsecretSilent, StartUpOpensTheDatabaseOnTheSaltFile) {
  DatabaseEnv env;
  {
    // An earlier start, while the keyring answered, made the database and both salt copies.
    auto pool = env.open_ok();
    ASSERT_NE(pool, nullptr);
    ASSERT_TRUE(
        exec(*pool, "UPDATE settings SET data = '{\"theme\":\"dark\"}' WHERE id = 1").has_value());
  }
  ASSERT_TRUE(std::filesystem::exists(env.data_dir() / ".db_cipher_salt"));

  LogCapture logs;
  std::shared_ptr<database::Pool> registered;
  std::vector<int> exits;
  util::LineSink previous_lines = util::set_line_sink([](util::Stream, std::string_view) {});
  {
    auto keyring = desktop::startup_keyring(m_store, util::real_clock(), 10 * kLimit, kLimit);
    desktop::run_startup_maintenance(startup_deps(env, *keyring, registered, exits));
  }
  util::set_line_sink(previous_lines);

  EXPECT_EQ(exits, std::vector<int>{});
  ASSERT_NE(registered, nullptr);
  EXPECT_EQ(one(*registered, "SELECT data FROM settings WHERE id = 1"), "{\"theme\":\"dark\"}");
  // Each keyring entry costs one time-out, and the three run together from the start: the key
  // material, the salt and the legacy entry the scrub looks at once the database is open.
  std::vector<std::string> keyring_lines;
  for (const auto& line : logs.lines())
    if (line.find("[Keyring] No answer") != std::string::npos) keyring_lines.push_back(line);
  std::sort(keyring_lines.begin(), keyring_lines.end());
  EXPECT_EQ(keyring_lines,
            (std::vector<std::string>{
                time_out_warning("the lookup of lumenwick-encryption/db-cipher-ikm"),
                time_out_warning("the lookup of lumenwick-encryption/db-cipher-salt"),
                time_out_warning("the lookup of lumenwick-user-auth/user-auth-credentials"),
            }));
}

TEST_F(LibsecretSilent, TheStartUpsCallsShareOneDeadline) {
  LogCapture logs;
  // Room for one call and part of a second; nothing is looked up ahead.
  desktop::StartupKeyring keyring(m_store, kLimit + kLimit / 2, kLimit, util::real_clock(), {});
  EXPECT_FALSE(keyring.get("lumenwick-silent", "first").has_value());
  EXPECT_FALSE(keyring.get("lumenwick-silent", "second").has_value());  // what was left of it
  // Past the deadline: answered at once, the keyring not asked.
  for (const auto& late : {keyring.get("lumenwick-silent", "third").error(),
                           keyring.set("lumenwick-silent", "third", "x").error(),
                           keyring.remove("lumenwick-silent", "third").error()}) {
    EXPECT_EQ(late.message, "The secret store did not answer within the start-up's 150 ms");
  }
  for (const auto& line : logs.lines()) EXPECT_EQ(line.find("third"), std::string::npos) << line;
}

// The session check's token read as the account service does it: through the shared store.
class StoreTokens final : public desktop::TokenProvider {
 public:
  explicit StoreTokens(encryption::SecretStore& secrets) : m_secrets(secrets) {}
  util::Result<std::string> get_valid_token() override {
    LW_TRY(m_secrets.get("lumenwick-user-auth", "user-tokens"));
    return std::unexpected(util::Error{"Not signed in"});
  }

 private:
  encryption::SecretStore& m_secrets;
};

std::vector<std::string> lookup_lines(const LogCapture& logs) {
  std::vector<std::string> lines;
  for (const auto& line : logs.lines())
    if (line.find("[Keyring] No answer to the lookup") != std::string::npos) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST_F(LibsecretSilent, TheStartUpAndTheFirstCommandsShareOneLookupOfEachEntry) {
  DatabaseEnv env;
  {
    auto pool = env.open_ok();
    ASSERT_NE(pool, nullptr);
  }
  LogCapture logs;
  FakeClock clock;  // the deadline passes only when the case says so
  const auto entries = desktop::startup_entries();
  std::vector<std::string> expected;
  for (const auto& [service, entry] : entries)
    expected.push_back(time_out_warning("the lookup of " + service + "/" + entry));
  std::sort(expected.begin(), expected.end());
  ASSERT_EQ(expected.size(), 7u);

  // Each lookup is given the whole deadline; the store's own limit is for the commands' calls.
  desktop::StartupSecrets secrets(m_store, kLimit, clock, entries);
  std::shared_ptr<database::Pool> registered;
  std::vector<int> exits;
  util::LineSink previous_lines = util::set_line_sink([](util::Stream, std::string_view) {});
  {
    auto keyring = desktop::startup_keyring(secrets, clock, kLimit, kLimit);
    auto deps = startup_deps(env, *keyring, registered, exits);
    deps.session_check = std::make_shared<desktop::AccountSessionCheck>(
        std::make_shared<StoreTokens>(secrets), "http://127.0.0.1:9");
    desktop::run_startup_maintenance(deps);
  }
  util::set_line_sink(previous_lines);
  EXPECT_EQ(exits, std::vector<int>{});
  ASSERT_NE(registered, nullptr);

  // The first page's commands, while the deadline has not passed: the start-up's answer, at
  // once and to every reader, with no call of their own.
  for (int reader = 0; reader < 2; ++reader) {
    for (const auto& [service, entry] : entries) {
      SCOPED_TRACE(service + "/" + entry);
      auto read = secrets.get(service, entry);
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error().message, "The secret store did not answer within 100 ms");
    }
  }
  EXPECT_EQ(lookup_lines(logs), expected);

  // A write ends an entry's start-up answer; past the deadline every read is the store's own.
  EXPECT_FALSE(secrets.set("lumenwick-user-auth", "user-tokens", "{}").has_value());
  EXPECT_FALSE(secrets.get("lumenwick-user-auth", "user-tokens").has_value());
  clock.advance(kLimit);
  EXPECT_FALSE(secrets.get("lumenwick-user-auth", "user-info").has_value());
  const auto lines = lookup_lines(logs);
  for (const char* entry : {"user-tokens", "user-info"}) {
    EXPECT_EQ(
        std::count(lines.begin(), lines.end(),
                   time_out_warning(std::string("the lookup of lumenwick-user-auth/") + entry)),
        2)
        << entry;
  }
}

}  // namespace
}  // namespace lumenwick::test
