#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/util/process.hpp"
#include "tests/support/webdriver.hpp"

// Helpers of the end-to-end tests; every test runs inside isolate.sh.
namespace lumenwick::test::e2e {

// A driver session with `binary`, or a test failure.
inline std::unique_ptr<WebDriver> start(
    const char* binary, std::chrono::milliseconds page_load_timeout = std::chrono::seconds(30)) {
  auto driver = WebDriver::start({.binary = binary, .page_load_timeout = page_load_timeout});
  if (!driver) {
    ADD_FAILURE() << driver.error().message;
    return nullptr;
  }
  return std::move(*driver);
}

// One call through the page's bridge: {"ok": value} or {"err": rejection}.
inline nlohmann::json invoke(WebDriver& driver, std::string_view command,
                             nlohmann::json args = nlohmann::json::object()) {
  auto answer = driver.execute_async(
      "const [cmd, args, done] = arguments;"
      "window.__LUMENWICK_IPC__.invoke(cmd, args).then("
      "  (value) => done({ok: value === undefined ? null : value}),"
      "  (error) => done({err: error}));",
      nlohmann::json::array({command, std::move(args)}));
  if (!answer) return {{"driver_error", answer.error().message}};
  return *answer;
}

// The executable's own X windows titled exactly `title`, in xdotool's order. The tray's
// fallback icon is an X window with the application's title too, but of another class.
inline std::vector<std::string> app_windows(const std::string& title, bool only_visible = false) {
  std::vector<std::string> args = {"search"};
  if (only_visible) args.push_back("--onlyvisible");
  args.insert(args.end(), {"--classname", "^lumenwick-desktop$"});
  std::vector<std::string> ids;
  auto found = util::run_program("xdotool", args);
  if (!found || !found->status.success()) return ids;
  const std::string& out = found->out;
  for (std::size_t at = 0; at < out.size();) {
    auto end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    const std::string id = out.substr(at, end - at);
    at = end + 1;
    if (id.empty()) continue;
    auto name = util::run_program("xdotool", {"getwindowname", id});
    if (name && name->status.success() && name->out == title + "\n") ids.push_back(id);
  }
  return ids;
}

// The first of them as xdotool prints ids: "" or one id and a line end, like `xdotool search`.
inline std::string app_window_line(const std::string& title, bool only_visible = false) {
  const auto ids = app_windows(title, only_visible);
  return ids.empty() ? "" : ids.front() + "\n";
}

inline nlohmann::json ok(nlohmann::json value) { return {{"ok", std::move(value)}}; }
inline nlohmann::json err(std::string text) { return {{"err", std::move(text)}}; }

// Polls `check` until it holds; false once `timeout` has passed without it.
template <typename Check>
bool eventually(Check check, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!check()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// How many times the program's log says it started in this world.
inline std::size_t start_records() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data == nullptr) return 0;
  std::ifstream in(std::filesystem::path(data) / "io.lumenwick.desktop" / "logs/lumenwick.log");
  std::size_t count = 0;
  for (std::string line; std::getline(in, line);) {
    count += line.find("[App] Lumenwick desktop starting") != std::string::npos;
  }
  return count;
}

// A program's standard output, or "" when it could not run or failed.
inline std::string tool(const std::string& program, const std::vector<std::string>& args) {
  auto ran = util::run_program(program, args);
  if (!ran || !ran->status.success()) return "";
  return ran->out;
}

inline std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

inline bool is_mapped(const std::string& id) {
  return tool("xwininfo", {"-id", id}).find("Map State: IsViewable") != std::string::npos;
}

inline bool is_active(const std::string& id) {
  return !id.empty() && first_line(tool("xdotool", {"getactivewindow"})) == id;
}

inline bool name_has_owner(const std::string& name) {
  return tool("dbus-send",
              {"--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
               "org.freedesktop.DBus.NameHasOwner", "string:" + name})
             .find("boolean true") != std::string::npos;
}

// The program's window `main` (its first window titled "Lumenwick"), or "" after the wait.
inline std::string main_window() {
  std::string id;
  eventually([&] {
    id = first_line(app_window_line("Lumenwick"));
    return !id.empty();
  });
  return id;
}

// openbox on the world's display for the scope: focus and activation need a window manager.
class WindowManager {
 public:
  WindowManager() {
    auto pid = util::start_detached("openbox", {"--sm-disable"});
    if (!pid) {
      ADD_FAILURE() << "openbox did not start: " << pid.error().text();
      return;
    }
    m_pid = *pid;
    if (!eventually([] {
          return tool("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") !=
                 std::string::npos;
        })) {
      ADD_FAILURE() << "openbox did not take the display";
    }
  }
  ~WindowManager() {
    if (m_pid > 0) kill(m_pid, SIGTERM);
  }
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

 private:
  pid_t m_pid = -1;
};

// The real executable with `extra_args` under automation, once its interface has loaded; null
// (with the failure added) otherwise.
inline std::unique_ptr<WebDriver> start_desktop(
    std::vector<std::string> extra_args = {},
    std::chrono::milliseconds page_load_timeout = std::chrono::seconds(30)) {
  std::vector<std::string> args = {"--automation"};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  auto driver = WebDriver::start(
      {.binary = LUMENWICK_DESKTOP, .args = args, .page_load_timeout = page_load_timeout});
  if (!driver) {
    ADD_FAILURE() << driver.error().message;
    return nullptr;
  }
  // The real interface is large; under a full parallel test run it may take a while.
  if (auto loaded = (*driver)->wait_for("return document.readyState === 'complete' && "
                                        "location.protocol === 'lumenwick:';",
                                        std::chrono::seconds(60));
      !loaded || *loaded != true) {
    ADD_FAILURE() << "the interface did not load: "
                  << (loaded ? loaded->dump() : loaded.error().message);
    return nullptr;
  }
  return std::move(*driver);
}

// The test build's stand-in for the tray: show, hide or focus a window.
inline nlohmann::json window_op(WebDriver& driver, const std::string& label,
                                const std::string& op) {
  return invoke(driver, "__test_window", {{"label", label}, {"op", op}});
}

}  // namespace lumenwick::test::e2e
