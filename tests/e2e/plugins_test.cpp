// The autostart, shell-open, process and single-instance plugins in a real shell: the plugin
// host, driven through its page, and second launches of it on the same private bus.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "build_settings.hpp"
#include "core/util/process.hpp"
#include "tests/e2e/e2e.hpp"
#include "tests/support/fake_programs.hpp"

namespace lumenwick::test::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kHost = LUMENWICK_PLUGIN_HOST;
// The same string as the `application_id` in the plugin host. The host's instance owns this bus
// name while it runs, so the tests read the name's owner as a sign of whether an instance is
// alive.
constexpr const char* kBusName = "io.lumenwick.PluginHost";

// The host opens its start log in append mode and the tests count its lines, so each test passes a
// file name of its own to keep the counts apart.
std::filesystem::path world_file(const std::string& name) {
  const char* world = std::getenv("LUMENWICK_E2E_WORLD");
  return std::filesystem::path(world ? world : "/tmp") / name;
}

// Gives null after recording the failure, so a caller has to assert on the result before using it.
std::unique_ptr<WebDriver> start_host(std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"--automation"};
  args.insert(args.end(), extra.begin(), extra.end());
  auto driver = WebDriver::start({.binary = kHost, .args = args});
  if (!driver) {
    ADD_FAILURE() << driver.error().message;
    return nullptr;
  }
  return std::move(*driver);
}

TEST(Plugins, AutostartEntryRoundTrip) {
  auto driver = start_host();
  ASSERT_TRUE(driver);
  const char* config = std::getenv("XDG_CONFIG_HOME");
  ASSERT_NE(config, nullptr);
  const auto entry = std::filesystem::path(config) / "autostart/Lumenwick.desktop";
  char host[PATH_MAX];
  // The entry is expected to name the resolved executable, so the built-in path goes through
  // `realpath` first; a symbolic link in it would otherwise make the comparison below fail.
  ASSERT_NE(::realpath(kHost, host), nullptr);

  // Shows that no entry is left over, so the later `true` can only come from `enable`.
  EXPECT_EQ(invoke(*driver, "plugin:autostart|is_enabled"), ok(false));
  EXPECT_EQ(invoke(*driver, "plugin:autostart|enable"), ok(nullptr));
  // The newlines on both sides make this match a whole line. The path stands in quotes, and
  // `--minimized` is the argument the host gave to `make_autostart`.
  EXPECT_NE(read_file(entry).find("\nExec=\"" + std::string(host) + "\" --minimized\n"),
            std::string::npos)
      << read_file(entry);
  EXPECT_EQ(invoke(*driver, "plugin:autostart|is_enabled"), ok(true));
  EXPECT_EQ(invoke(*driver, "plugin:autostart|disable"), ok(nullptr));
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_EQ(invoke(*driver, "plugin:autostart|is_enabled"), ok(false));
}

TEST(Plugins, ShellOpenRunsXdgOpenOnlyForAdmittedUrls) {
  // On PATH before the host starts, so the host finds the fake.
  FakePrograms fakes;
  fakes.install("xdg-open");
  auto driver = start_host();
  ASSERT_TRUE(driver);
  const std::string site(build_settings::site_host);
  const std::string mail = "mailto:" + std::string(build_settings::support_address);
  const std::vector<std::string> accepted = {"https://" + site + "/",
                                             "https://" + site + "/docs?x=1", mail};
  // Each one is a near miss: no slash after the host, plain http, the host as the start or the end
  // of a longer name, a query added to the mail address, another address, and the admitted address
  // inside a foreign URL.
  const std::vector<std::string> refused = {
      "https://" + site,
      "http://" + site + "/",
      "https://" + site + ".evil.test/",
      "https://x" + site + "/",
      mail + "?subject=x",
      "mailto:someone.else@example.test",
      "https://evil.test/?" + mail,
  };
  for (const auto& url : refused) {
    EXPECT_EQ(invoke(*driver, "plugin:shell|open", {{"path", url}}),
              err("URL not allowed: " + url));
  }
  for (const auto& url : accepted) {
    EXPECT_EQ(invoke(*driver, "plugin:shell|open", {{"path", url}}), ok(nullptr)) << url;
  }
  std::vector<std::vector<std::string>> seen;
  for (const auto& call : fakes.calls("xdg-open")) seen.push_back(call.argv);
  std::vector<std::vector<std::string>> expected;
  for (const auto& url : accepted) expected.push_back({url});
  // Comparing the full list proves three things at once: no refused URL reached the program, each
  // accepted one ran it once and in order, and the URL was its single argument.
  EXPECT_EQ(seen, expected);
}

TEST(Plugins, RestartExecsTheSameProcessAndKeepsTheName) {
  const auto log = world_file("host-starts.log");
  ::setenv("LUMENWICK_TEST_START_LOG", log.c_str(), 1);
  auto driver = start_host();
  ASSERT_TRUE(driver);
  ASSERT_TRUE(eventually([&] { return lines_of(read_file(log)).size() == 1; }));
  const std::string first = lines_of(read_file(log)).front();
  ASSERT_TRUE(first.starts_with("started "));

  // The answer never comes: the page goes with the old image.
  (void)driver->execute("window.__LUMENWICK_IPC__.invoke('plugin:process|restart', {});");
  // Waits for at least three lines, not exactly three, so a surplus start ends up in the
  // comparison below instead of in a timeout.
  ASSERT_TRUE(eventually([&] { return lines_of(read_file(log)).size() >= 3; }, 30s))
      << read_file(log);
  const auto lines = lines_of(read_file(log));
  // With process id 4711 the log reads "started 4711", "exit requested 0", "started 4711". Exec
  // keeps the process id, while a newly spawned process would log another one.
  EXPECT_EQ(lines, (std::vector<std::string>{first, "exit requested 0", first}));
  EXPECT_TRUE(eventually([] { return name_has_owner(kBusName); }));
  // Looked up only after the restart, because the new image creates its own window.
  const std::string main = main_window();
  ASSERT_FALSE(main.empty());
  EXPECT_TRUE(eventually([&] { return is_mapped(main); }));
  ::unsetenv("LUMENWICK_TEST_START_LOG");
}

TEST(Plugins, ProcessExitEndsWithTheCode) {
  const auto log = world_file("host-exit.log");
  ::setenv("LUMENWICK_TEST_START_LOG", log.c_str(), 1);
  auto driver = start_host();
  ASSERT_TRUE(driver);
  (void)driver->execute("window.__LUMENWICK_IPC__.invoke('plugin:process|exit', {code: 3});");
  // The log is read once after this, so the test relies on the exit line being written before the
  // name is given up.
  EXPECT_TRUE(eventually([] { return !name_has_owner(kBusName); }));
  const auto lines = lines_of(read_file(log));
  ASSERT_EQ(lines.size(), 2u) << read_file(log);
  EXPECT_EQ(lines[1], "exit requested 3");
  ::unsetenv("LUMENWICK_TEST_START_LOG");
}

TEST(Plugins, SecondLaunchHandsOverAndShowsTheFirst) {
  WindowManager manager;
  const auto log = world_file("host-second.log");
  ::setenv("LUMENWICK_TEST_START_LOG", log.c_str(), 1);
  // Started without WebDriver, since this test looks only at the bus, the log and the X window,
  // not at the page.
  auto first = util::start_detached(kHost, {"--minimized"});
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(eventually([&] { return lines_of(read_file(log)).size() == 1; }));
  const std::string main = main_window();
  ASSERT_FALSE(main.empty());
  ASSERT_TRUE(name_has_owner(kBusName));
  // The hidden state is the baseline: it ties the mapped window further down to the second launch.
  EXPECT_FALSE(is_mapped(main));

  const auto started = std::chrono::steady_clock::now();
  // The time limit only stops a hang; the real demand is the three seconds below. This launch
  // passes `--minimized` too, yet the first instance's window must still appear.
  auto second = util::run_program(kHost, {"--minimized"}, {.time_limit = 10s});
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->status.code, 0) << second->status.text() << second->err;
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  // The second launch never ran the set-up hook: no window, nothing opened.
  EXPECT_EQ(lines_of(read_file(log)).size(), 1u) << read_file(log);

  EXPECT_TRUE(eventually([&] { return is_mapped(main) && is_active(main); }))
      << "mapped " << is_mapped(main) << ", active " << is_active(main);
  // No driver session owns this process, so the test ends it itself.
  kill(*first, SIGTERM);
  ::unsetenv("LUMENWICK_TEST_START_LOG");
}

}  // namespace
}  // namespace lumenwick::test::e2e
