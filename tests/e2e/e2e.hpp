#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/util/process.hpp"
#include "tests/support/webdriver.hpp"

// Helpers of the end-to-end tests; every test runs inside isolate.sh.
namespace lumenwick::test::e2e {

// The titles of the executable's two windows, `main` and the quick-access popup.
constexpr const char* kMainTitle = "Lumenwick";
constexpr const char* kPopupTitle = "Quick Access";
// The log record each start of the executable writes first (followed by its version).
constexpr const char* kStartRecord = "[App] Lumenwick desktop starting";

// Points the executables started from now on at the API server and the sign-in pages of
// `base_url` (the fake API server plays all three).
inline void use_api_server(const std::string& base_url) {
  for (const char* name : {"LUMENWICK_TEST_API_BASE_URL", "LUMENWICK_TEST_GOOGLE_AUTH_BASE_URL",
                           "LUMENWICK_TEST_APPLE_AUTH_BASE_URL"})
    ::setenv(name, base_url.c_str(), 1);
}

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
  args.insert(args.end(), {"--classname", "^Lumenwick$"});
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
    if (!name || !name->status.success() || name->out != title + "\n") continue;
    // xdotool matches without regard to case, and the tray's icon is of class "lumenwick". GDK's
    // hidden leader window carries the program's name as its title, and leads itself.
    auto props = util::run_program("xprop", {"-id", id, "WM_CLASS", "WM_CLIENT_LEADER"});
    if (!props || !props->status.success()) continue;
    char own[48];
    std::snprintf(own, sizeof own, "window id # %#lx\n", std::stoul(id));
    if (props->out.find("= \"Lumenwick\", \"Lumenwick\"") != std::string::npos &&
        props->out.find(own) == std::string::npos) {
      ids.push_back(id);
    }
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

// True when `check` holds throughout `span`: for what must not happen after an event.
template <typename Check>
bool throughout(Check check, std::chrono::milliseconds span = std::chrono::seconds(1)) {
  return !eventually([&] { return !check(); }, span);
}

// The whole file, or "" when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The lines of `text`, without their line ends; a last line end opens no empty line.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    auto end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// Exited processes that are not reaped yet count as gone.
inline bool alive(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

inline pid_t parent_of(const std::string& stat) {
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  // ") S PPID ..."
  return static_cast<pid_t>(std::atol(stat.c_str() + close + 4));
}

// `root` and every process below it now.
inline std::set<pid_t> process_tree(pid_t root) {
  std::set<pid_t> tree = {root};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const auto pid = static_cast<pid_t>(std::atol(name.c_str()));
      if (tree.contains(pid)) continue;
      if (tree.contains(parent_of(read_file(entry.path() / "stat")))) {
        tree.insert(pid);
        grew = true;
      }
    }
  }
  return tree;
}

// True once none of `pids` runs, false after `timeout`.
inline bool all_ended(const std::set<pid_t>& pids,
                      std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  return eventually(
      [&] {
        for (pid_t pid : pids) {
          if (alive(pid)) return false;
        }
        return true;
      },
      timeout);
}

// The program's log file in this world.
inline std::filesystem::path log_file() {
  const char* data = std::getenv("XDG_DATA_HOME");
  return std::filesystem::path(data ? data : "") / "io.lumenwick.desktop" / "logs" /
         "lumenwick.log";
}

// How many times the program's log says it started in this world.
inline std::size_t start_records() {
  if (std::getenv("XDG_DATA_HOME") == nullptr) return 0;
  std::ifstream in(log_file());
  std::size_t count = 0;
  for (std::string line; std::getline(in, line);) {
    count += line.find(kStartRecord) != std::string::npos;
  }
  return count;
}

// The message texts of one log target's records on standard output.
inline std::vector<std::string> records_of(const std::string& out, const std::string& target) {
  const std::string marker = "][" + target + "][";
  std::vector<std::string> messages;
  for (const std::string& line : lines_of(out)) {
    if (const auto found = line.find(marker); found != std::string::npos) {
      const auto message = line.find("] ", found + marker.size());
      if (message != std::string::npos) messages.push_back(line.substr(message + 2));
    }
  }
  return messages;
}

// The executable run to its end without automation, with `env` added to this environment.
inline util::RunResult run_desktop(
    std::map<std::string, std::string> env,
    std::chrono::milliseconds time_limit = std::chrono::seconds(90)) {
  auto ran = util::run_program(LUMENWICK_DESKTOP, {},
                               {.env_set = std::move(env), .time_limit = time_limit});
  EXPECT_TRUE(ran.has_value());
  return ran ? *ran : util::RunResult{};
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

// The X id of the window that has the focus, or "".
inline std::string active_window() { return first_line(tool("xdotool", {"getactivewindow"})); }

inline bool is_active(const std::string& id) { return !id.empty() && active_window() == id; }

inline bool name_has_owner(const std::string& name) {
  return tool("dbus-send",
              {"--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
               "org.freedesktop.DBus.NameHasOwner", "string:" + name})
             .find("boolean true") != std::string::npos;
}

// The first of the executable's windows titled `title`, waiting for it; "" when none appears.
inline std::string app_window(const std::string& title) {
  std::string id;
  eventually([&] {
    const auto ids = app_windows(title);
    if (!ids.empty()) id = ids.front();
    return !id.empty();
  });
  return id;
}

// The program's window `main`, or "" after the wait.
inline std::string main_window() { return app_window(kMainTitle); }

// The first X window of any client titled exactly `title`, waiting for it; "" when none appears.
inline std::string titled_window(const std::string& title) {
  std::string id;
  eventually([&] {
    id = first_line(tool("xdotool", {"search", "--name", "^" + title + "$"}));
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

// Switches the driver to the page of `label`, waiting for the page's bridge.
inline bool switch_to(WebDriver& driver, const std::string& label) {
  return eventually([&] { return driver.switch_to_label(label).has_value(); },
                    std::chrono::seconds(30));
}

// The name of the view the main window's page shows (its data-view), or "".
inline std::string current_view(WebDriver& driver) {
  auto view = driver.execute(
      "const v = document.querySelector('[data-view]'); return v ? v.dataset.view : '';");
  return view && view->is_string() ? view->get<std::string>() : "";
}

// True once the page shows `view`, false after `timeout`.
inline bool view_shows(WebDriver& driver, const std::string& view,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  auto seen = driver.wait_for(
      "const v = document.querySelector('[data-view]');"
      "return v && v.dataset.view === " +
          nlohmann::json(view).dump() + " ? true : null;",
      timeout);
  return seen && *seen == true;
}

// From the sign-in screen through Google (the fake browser follows the consent page, which the
// fake API server or the local account server serves) to the encryption screen.
inline void sign_in_with_google(WebDriver& driver) {
  ASSERT_TRUE(view_shows(driver, "sign-in")) << current_view(driver);
  // A click while the program still opens its database is answered "still starting", as a
  // person clicking that early would be told: click again, as they would.
  for (int attempt = 0; attempt < 6; ++attempt) {
    auto clicked = driver.execute(
        "const b = document.querySelector('[data-provider=\"google\"]');"
        "if (!b) return false; if (!b.disabled) b.click(); return true;");
    ASSERT_TRUE(clicked && *clicked == true) << current_view(driver);
    if (view_shows(driver, "encryption", std::chrono::seconds(5))) return;
  }
  ADD_FAILURE() << "no encryption screen after signing in: " << current_view(driver);
}

// Reloads the page past the introduction a first start shows, as a signed-in window with a key
// starts, and waits for the main frame.
inline void reload_into_the_frame(WebDriver& driver) {
  ASSERT_TRUE(driver.execute(
      "localStorage.setItem('lumenwick-onboarding-complete', 'true'); location.reload();"
      "return true;"));
  ASSERT_TRUE(view_shows(driver, "main-frame")) << current_view(driver);
}

// A new user's start: signs in with Google, sets the account key up and shows the main frame.
inline void sign_in_with_a_new_key(WebDriver& driver) {
  sign_in_with_google(driver);
  if (testing::Test::HasFatalFailure()) return;
  const nlohmann::json set_up = invoke(driver, "setup_encryption");
  ASSERT_TRUE(set_up.contains("ok")) << set_up.dump();
  reload_into_the_frame(driver);
}

// What a listener keeps of each event: the record as delivered ({event, id, payload}), or its
// payload and the page's visibility when it arrived ({payload, visibility}).
enum class Keep { Record, PayloadAndVisibility };

// Registers a listener for `event` in the current page, for every target, keeping what `keep`
// says of each event in window.__got[event], emptied here. The listener's id, or the failure's
// text.
inline nlohmann::json listen(WebDriver& driver, const std::string& event,
                             Keep keep = Keep::Record) {
  auto id = driver.execute_async(
      "const [event, visibility, done] = arguments;"
      "const ipc = window.__LUMENWICK_IPC__;"
      "window.__got = window.__got || {};"
      "window.__got[event] = [];"
      "const handler = ipc.registerCallback((record) => window.__got[event].push(visibility"
      "  ? {payload: record.payload, visibility: document.visibilityState} : record));"
      "ipc.invoke('plugin:event|listen', {event, target: {kind: 'Any'}, handler})"
      "  .then((id) => done(id), (e) => done('failed: ' + e));",
      nlohmann::json::array({event, keep == Keep::PayloadAndVisibility}));
  return id ? *id : nlohmann::json(id.error().message);
}

// What the current page's listener of `event` kept, in arrival order.
inline nlohmann::json received(WebDriver& driver, const std::string& event) {
  auto got = driver.execute("return (window.__got || {})[arguments[0]] || [];",
                            nlohmann::json::array({event}));
  return got ? *got : nlohmann::json(got.error().message);
}

// The payloads alone, in arrival order.
inline nlohmann::json received_payloads(WebDriver& driver, const std::string& event) {
  auto got = driver.execute(
      "const [event] = arguments;"
      "return ((window.__got || {})[event] || []).map((record) => record.payload);",
      nlohmann::json::array({event}));
  return got ? *got : nlohmann::json(got.error().message);
}

// Empties what the current page's listener of `event` recorded.
inline bool forget_received(WebDriver& driver, const std::string& event) {
  auto done = driver.execute("(window.__got || {})[arguments[0]] = []; return true;",
                             nlohmann::json::array({event}));
  return done && *done == true;
}

// The test build's stand-in for the tray: show, hide or focus a window.
inline nlohmann::json window_op(WebDriver& driver, const std::string& label,
                                const std::string& op) {
  return invoke(driver, "__test_window", {{"label", label}, {"op", op}});
}

}  // namespace lumenwick::test::e2e
