// The application's global shortcuts in the real executable: key presses from the X server reach
// the interface in `main`, and `main` is shown for all but the timer's pause.

#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/util/process.hpp"
#include "tests/e2e/e2e.hpp"

namespace lumenwick::test::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

template <typename Check>
bool eventually(Check check, std::chrono::milliseconds timeout = 15s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!check()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// True when `check` holds throughout `span`: for what must not happen after a key press.
template <typename Check>
bool throughout(Check check, std::chrono::milliseconds span = 1s) {
  return !eventually([&] { return !check(); }, span);
}

std::string tool(const std::string& program, const std::vector<std::string>& args) {
  auto ran = util::run_program(program, args);
  if (!ran || !ran->status.success()) return "";
  return ran->out;
}

std::string main_window() {
  std::string id;
  eventually([&] {
    id = app_window_line("Lumenwick");
    id = id.substr(0, id.find('\n'));
    return !id.empty();
  });
  return id;
}

bool is_mapped(const std::string& id) {
  return tool("xwininfo", {"-id", id}).find("Map State: IsViewable") != std::string::npos;
}

void keys(const std::vector<std::string>& args) {
  auto ran = util::run_program("xdotool", args);
  ASSERT_TRUE(ran && ran->status.success());
}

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

std::unique_ptr<WebDriver> start_desktop() {
  auto driver = WebDriver::start({.binary = LUMENWICK_DESKTOP, .args = {"--automation"}});
  if (!driver) {
    ADD_FAILURE() << driver.error().message;
    return nullptr;
  }
  if (auto loaded = (*driver)->wait_for("return document.readyState === 'complete' && "
                                        "location.protocol === 'lumenwick:';",
                                        60s);
      !loaded || *loaded != true) {
    ADD_FAILURE() << "the interface did not load";
    return nullptr;
  }
  return std::move(*driver);
}

// Records every event of `events` in the page, in arrival order, as [event, payload].
bool listen_all(WebDriver& driver, const std::vector<std::string>& events) {
  auto done = driver.execute_async(
      "const [events, done] = arguments;"
      "const ipc = window.__LUMENWICK_IPC__;"
      "window.__shortcut_events = [];"
      "Promise.all(events.map((event) => ipc.invoke('plugin:event|listen', {event,"
      "  target: {kind: 'Any'}, handler: ipc.registerCallback((record) =>"
      "    window.__shortcut_events.push([record.event, record.payload,"
      "      document.visibilityState]))})))"
      "  .then(() => done(true), () => done(false));",
      json::array({events}));
  return done && *done == true;
}

// [event, payload, the page's visibility when it arrived] for each event so far.
json received(WebDriver& driver) {
  auto got = driver.execute("return window.__shortcut_events || [];");
  return got ? *got : json(got.error().message);
}

TEST(Shortcuts, KeyPressesReachTheInterface) {
  WindowManager manager;
  auto driver = start_desktop();
  ASSERT_TRUE(driver);
  ASSERT_TRUE(eventually([&] { return driver->switch_to_label("main").has_value(); }, 30s));
  const std::string main = main_window();
  ASSERT_FALSE(main.empty());
  ASSERT_TRUE(eventually([&] { return is_mapped(main); }));
  ASSERT_TRUE(listen_all(
      *driver, {"show-quick-capture", "toggle-focus-mode", "toggle-pause", "show-thought-trap"}));
  ASSERT_EQ(invoke(*driver, "__test_window", {{"label", "main"}, {"op", "hide"}}), ok(nullptr));
  ASSERT_TRUE(eventually([&] { return !is_mapped(main); }));

  // The pause sends its event on the press only, and leaves `main` hidden.
  keys({"keydown", "ctrl+shift+p"});
  ASSERT_TRUE(eventually([&] { return received(*driver).size() == 1; }));
  keys({"keyup", "ctrl+shift+p"});
  EXPECT_TRUE(throughout([&] { return received(*driver).size() == 1 && !is_mapped(main); }));
  EXPECT_EQ(received(*driver), json::parse(R"([["toggle-pause", null, "hidden"]])"));

  // NumLock on: the capture still fires, reaches the hidden page, then shows `main`.
  keys({"key", "Num_Lock"});
  keys({"key", "ctrl+space"});
  ASSERT_TRUE(eventually([&] { return received(*driver).size() == 2; }));
  EXPECT_EQ(received(*driver)[1], json::parse(R"(["show-quick-capture", null, "hidden"])"));
  EXPECT_TRUE(eventually([&] { return is_mapped(main); }));
  keys({"key", "Num_Lock"});

  // Under Dvorak the F key's position writes U: the position counts, not the letter.
  ASSERT_TRUE(util::run_program("setxkbmap", {"us", "-variant", "dvorak"}).has_value());
  keys({"key", "ctrl+shift+f"});
  keys({"key", "ctrl+shift+u"});
  ASSERT_TRUE(eventually([&] { return received(*driver).size() == 3; }));
  EXPECT_EQ(received(*driver)[2][0], "toggle-focus-mode");
  EXPECT_TRUE(throughout([&] { return received(*driver).size() == 3; }, 500ms));
}

}  // namespace
}  // namespace lumenwick::test::e2e
