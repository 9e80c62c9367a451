// The real executable's restart in place and its hand-over from a second launch, each in a
// world of its own.

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/util/process.hpp"
#include "tests/e2e/e2e.hpp"

namespace lumenwick::test::e2e {
namespace {

using namespace std::chrono_literals;

constexpr const char* kBusName = "io.lumenwick.desktop";

std::string window_pid(const std::string& id) {
  return first_line(tool("xdotool", {"getwindowpid", id}));
}

TEST(DesktopPlugins, RestartExecsInPlace) {
  auto driver = WebDriver::start({.binary = LUMENWICK_DESKTOP, .args = {"--automation"}});
  ASSERT_TRUE(driver.has_value()) << driver.error().message;
  ASSERT_TRUE(eventually([] { return start_records() == 1; }, 60s));
  const std::string before = main_window();
  ASSERT_FALSE(before.empty());
  const std::string pid = window_pid(before);
  ASSERT_FALSE(pid.empty());

  // No answer comes back: the page goes with the old image.
  (void)(*driver)->execute("window.__LUMENWICK_IPC__.invoke('plugin:process|restart', {});");
  ASSERT_TRUE(eventually([] { return start_records() == 2; }, 60s));
  EXPECT_TRUE(name_has_owner(kBusName));
  // The new image's window; the X server may hand it the old one's id.
  std::string after;
  ASSERT_TRUE(eventually([&] {
    after = first_line(app_window_line("Lumenwick", true));
    return !after.empty() && is_mapped(after);
  }));
  EXPECT_EQ(window_pid(after), pid) << "the same process, exec'd";
}

TEST(DesktopPlugins, SecondLaunchShowsTheRunningInstance) {
  WindowManager manager;
  auto first = util::start_detached(LUMENWICK_DESKTOP, {"--minimized"});
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(eventually([] { return start_records() == 1; }, 60s));
  const std::string main = main_window();
  ASSERT_FALSE(main.empty());
  EXPECT_FALSE(is_mapped(main));

  const auto started = std::chrono::steady_clock::now();
  auto second = util::run_program(LUMENWICK_DESKTOP, {}, {.time_limit = 10s});
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->status.code, 0) << second->status.text() << second->err;
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  // It never reached the set-up hook, so neither a window nor the database.
  EXPECT_EQ(second->out.find(kStartRecord), std::string::npos) << second->out;
  EXPECT_EQ(start_records(), 1u);

  EXPECT_TRUE(eventually([&] { return is_mapped(main) && is_active(main); }))
      << "mapped " << is_mapped(main) << ", active " << is_active(main);
  kill(*first, SIGTERM);
}

}  // namespace
}  // namespace lumenwick::test::e2e
