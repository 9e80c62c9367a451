// The screen saver's idle time over a private session bus, with the fake screen saver on it.
#include "desktop/services/idle_time.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/util/line_sink.hpp"
#include "desktop/services/idle_monitor.hpp"
#include "tests/desktop/services/focus_session/timer_fixture.hpp"

namespace lumenwick::test {
namespace {

using namespace std::chrono;

// A bus of the test's own; the process's session-bus address is put back afterwards.
class PrivateBus {
 public:
  // The old address is read before g_test_dbus_up(), because that call overwrites
  // DBUS_SESSION_BUS_ADDRESS in this process with the address of the new bus.
  PrivateBus() {
    if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) m_saved = old;
    m_bus = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(m_bus);
    m_address = g_test_dbus_get_bus_address(m_bus);
  }
  ~PrivateBus() {
    // The children are stopped while their bus still runs. They were spawned with
    // G_SPAWN_DO_NOT_REAP_CHILD, so waiting for each pid is left to this class.
    for (GPid pid : m_children) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
      g_spawn_close_pid(pid);
    }
    g_test_dbus_down(m_bus);
    g_object_unref(m_bus);
    // This comes after g_test_dbus_down(), which clears the variable itself. The optional keeps an
    // unset address apart from one that was set.
    if (m_saved) {
      ::setenv("DBUS_SESSION_BUS_ADDRESS", m_saved->c_str(), 1);
    } else {
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
  }
  // The destructor ends processes and releases the bus, so a copy would do both a second time.
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const std::string& address() const { return m_address; }

  // Starts the fake screen saver on this bus and waits until it owns `name`.
  void spawn_screensaver(const std::vector<std::string>& args) {
    std::vector<std::string> argv_text{LUMENWICK_FAKE_SCREENSAVER};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<gchar*> argv;
    // The pointers refer to the strings inside argv_text, so that vector must be complete before
    // this loop and must outlive the spawn call.
    for (auto& text : argv_text) argv.push_back(text.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text{"DBUS_SESSION_BUS_ADDRESS=" + m_address};
    // This list replaces the inherited environment: the child sees the bus address and no other
    // variable of the test process.
    std::vector<gchar*> envp{env_text[0].data(), nullptr};
    GPid pid = 0;
    GError* error = nullptr;
    // A failed ASSERT only returns from this function, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_TRUE(g_spawn_async(nullptr, argv.data(), envp.data(), G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                              nullptr, &pid, &error))
        << (error ? error->message : "spawn failed");
    // The pid is recorded before the wait, so a child that never gets its name is still stopped by
    // the destructor.
    m_children.push_back(pid);
    // The first argument, when given, is the bus name to wait for; an empty list means the
    // freedesktop name.
    const std::string name = args.empty() ? "org.freedesktop.ScreenSaver" : args[0];
    const auto deadline = steady_clock::now() + seconds(10);
    // Spawning returns before the child has connected, so the name is polled every 20 ms until the
    // deadline.
    while (steady_clock::now() < deadline) {
      if (has_owner(name)) return;
      std::this_thread::sleep_for(milliseconds(20));
    }
    FAIL() << name << " never appeared on the bus";
  }

  // The connection is opened on first use and then shared by has_owner() and set_active_time().
  // The message-bus flag makes GIO register with the daemon, which a bus requires before it routes
  // calls. After a failed attempt the pointer stays null and the next call tries again.
  GDBusConnection* client() {
    if (!m_client) {
      m_client = g_dbus_connection_new_for_address_sync(
          m_address.c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
    }
    return m_client;
  }

  void set_active_time(const std::string& name, const std::string& path, guint32 seconds_active) {
    GError* error = nullptr;
    // The call blocks until the fake replies, or for at most 5000 ms, so a test can query the idle
    // time right afterwards.
    GVariant* reply = g_dbus_connection_call_sync(
        client(), name.c_str(), path.c_str(), "io.lumenwick.test.FakeScreenSaver", "SetActiveTime",
        g_variant_new("(u)", seconds_active), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        &error);
    ASSERT_NE(reply, nullptr) << (error ? error->message : "");
    g_variant_unref(reply);
  }

 private:
  // The question goes to the bus daemon, not to the screen saver, so it can be asked before the
  // fake is up.
  bool has_owner(const std::string& name) {
    GVariant* reply = g_dbus_connection_call_sync(
        client(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    // A failed query counts as "not owned yet", which lets the caller's loop try again.
    if (!reply) return false;
    // "(b)" writes a gboolean, which is int-sized, so a C++ bool would be too small here.
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
  }

  GTestDBus* m_bus = nullptr;
  GDBusConnection* m_client = nullptr;
  std::string m_address;
  std::optional<std::string> m_saved;
  std::vector<GPid> m_children;
};

TEST(IdleTimeDbus, EachKnownScreenSaverAnswersItsActiveTime) {
  const struct {
    std::vector<std::string> args;
    std::string name;
    std::string path;
  } cases[] = {
      {{}, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver"},
      {{"org.freedesktop.ScreenSaver", "/ScreenSaver"},
       "org.freedesktop.ScreenSaver",
       "/ScreenSaver"},
      {{"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver"},
       "org.gnome.ScreenSaver",
       "/org/gnome/ScreenSaver"},
  };
  for (const auto& c : cases) {
    // The path labels the case because two of the cases share one bus name.
    SCOPED_TRACE(c.path);
    // A new bus for each case keeps the previous fake from answering.
    PrivateBus bus;
    ASSERT_NO_FATAL_FAILURE(bus.spawn_screensaver(c.args));
    desktop::services::DbusIdleTimeSource source(bus.address());
    auto first = source.idle_time();
    ASSERT_TRUE(first.has_value()) << first.error().message;
    EXPECT_EQ(*first, seconds(0));
    ASSERT_NO_FATAL_FAILURE(bus.set_active_time(c.name, c.path, 900));
    // The same source is asked again, so an answer remembered from the first query (0 s) would
    // fail against 900 s.
    auto later = source.idle_time();
    ASSERT_TRUE(later.has_value()) << later.error().message;
    EXPECT_EQ(*later, seconds(900));
  }
}

using IdleTimeDbusMonitor = TimerFixture;

// The session targets 25 minutes (1500 s) and the clock moves 20 (1200 s). An idle time of 899 s
// must stay silent, while 900 s / 60 gives the 15 idle minutes in the event.
TEST_F(IdleTimeDbusMonitor, NineHundredSecondsAreFifteenIdleMinutes) {
  PrivateBus bus;
  ASSERT_NO_FATAL_FAILURE(bus.spawn_screensaver({}));
  auto active = std::make_shared<desktop::ActiveSession>();
  auto started = desktop::services::focus_session::start_focus_session(pool(), *active, kTaskId, 25,
                                                                       std::nullopt);
  ASSERT_TRUE(started.has_value()) << started.error().message;

  std::vector<std::string> events;
  std::atomic<bool> reported = false;
  desktop::services::IdleMonitorDeps deps;
  deps.pool = [this] { return m_pool; };
  deps.active = [active] { return active; };
  deps.idle = std::make_shared<desktop::services::DbusIdleTimeSource>(bus.address());
  deps.clock = &clock();
  // The lambda and the flag pointer below refer to locals, so `events` and `reported` are declared
  // before the monitor and outlive it.
  deps.emit = [&](const nlohmann::ordered_json& payload) { events.push_back(payload.dump()); };
  deps.notify = [](const std::string&, const std::string&) { return true; };
  deps.unavailable_reported = &reported;
  desktop::services::IdleMonitor monitor(std::move(deps),
                                         std::make_shared<desktop::services::IdleMonitorState>());
  monitor.begin();
  ASSERT_TRUE(monitor.idle_available());

  // The session clock and the fake's idle time are set separately: this moves elapsedSeconds only.
  advance(minutes(20));
  ASSERT_NO_FATAL_FAILURE(
      bus.set_active_time("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", 899));
  monitor.tick_once();
  EXPECT_TRUE(events.empty());
  ASSERT_NO_FATAL_FAILURE(
      bus.set_active_time("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", 900));
  monitor.tick_once();
  EXPECT_EQ(events, (std::vector<std::string>{
                        R"({"reason":"idle","elapsedSeconds":1200,"targetSeconds":1500,)"
                        R"("idleMinutes":15})"}));
}

TEST(IdleTimeDbus, WithoutAScreenSaverIdleDetectionIsOffAndSaidOnce) {
  PrivateBus bus;
  desktop::services::DbusIdleTimeSource source(bus.address());
  EXPECT_FALSE(source.idle_time().has_value());

  std::vector<std::string> logs;
  // The sink captures the local `logs` by reference, so it must be replaced before the test
  // returns. The checks up to that point are EXPECTs, which do not leave early.
  auto previous = util::set_log_sink(
      [&](util::LogLevel, std::string_view, std::string_view text) { logs.emplace_back(text); });
  std::atomic<bool> reported = false;
  // Each round has its own source, state and monitor. Only `reported` is shared, so it is what
  // must hold back the second message.
  for (int i = 0; i < 2; ++i) {
    desktop::services::IdleMonitorDeps deps;
    deps.idle = std::make_shared<desktop::services::DbusIdleTimeSource>(bus.address());
    deps.unavailable_reported = &reported;
    desktop::services::IdleMonitor monitor(std::move(deps),
                                           std::make_shared<desktop::services::IdleMonitorState>());
    monitor.begin();
    EXPECT_FALSE(monitor.idle_available());
  }
  util::set_log_sink(previous);
  EXPECT_EQ(logs, (std::vector<std::string>{"Idle detection unavailable on this system. Only max "
                                            "duration cap will be active."}));
}

}  // namespace
}  // namespace lumenwick::test
