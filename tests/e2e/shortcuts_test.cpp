// The application's global shortcuts in the real executable: key presses from the X server reach
// the interface in `main`, and `main` is shown for all but the timer's pause; a shortcut that
// cannot be had is reported and leaves the others and the program running.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/util/process.hpp"
#include "tests/e2e/e2e.hpp"
#include "tests/support/fake_shortcuts_portal.hpp"

extern char** environ;

namespace lumenwick::test::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

void keys(const std::vector<std::string>& args) {
  auto ran = util::run_program("xdotool", args);
  ASSERT_TRUE(ran && ran->status.success());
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
json shortcut_events(WebDriver& driver) {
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
  ASSERT_TRUE(eventually([&] { return shortcut_events(*driver).size() == 1; }));
  keys({"keyup", "ctrl+shift+p"});
  EXPECT_TRUE(throughout([&] { return shortcut_events(*driver).size() == 1 && !is_mapped(main); }));
  EXPECT_EQ(shortcut_events(*driver), json::parse(R"([["toggle-pause", null, "hidden"]])"));

  // NumLock on: the capture still fires, reaches the hidden page, then shows `main`.
  keys({"key", "Num_Lock"});
  keys({"key", "ctrl+space"});
  ASSERT_TRUE(eventually([&] { return shortcut_events(*driver).size() == 2; }));
  EXPECT_EQ(shortcut_events(*driver)[1], json::parse(R"(["show-quick-capture", null, "hidden"])"));
  EXPECT_TRUE(eventually([&] { return is_mapped(main); }));
  keys({"key", "Num_Lock"});

  // Under Dvorak the F key's position writes U: the position counts, not the letter.
  ASSERT_TRUE(util::run_program("setxkbmap", {"us", "-variant", "dvorak"}).has_value());
  keys({"key", "ctrl+shift+f"});
  keys({"key", "ctrl+shift+u"});
  ASSERT_TRUE(eventually([&] { return shortcut_events(*driver).size() == 3; }));
  EXPECT_EQ(shortcut_events(*driver)[2][0], "toggle-focus-mode");
  EXPECT_TRUE(throughout([&] { return shortcut_events(*driver).size() == 3; }, 500ms));
}

// A Wayland session whose portal offers global shortcuts: the program binds them there and a
// press the portal reports does what the same keys do on X11. The windows stay on the test's X
// display; only the session type says Wayland.
TEST(Shortcuts, ThePortalBindsThemOnWaylandAndItsPressesAct) {
  auto portal = test::FakeShortcutsPortal::start({});
  ASSERT_TRUE(portal) << portal.error();
  ::setenv("XDG_SESSION_TYPE", "wayland", 1);
  WindowManager manager;
  auto driver = start_desktop();
  ASSERT_TRUE(driver);
  auto bind = (*portal)->wait_for("bind", 30s);
  ASSERT_TRUE(bind && bind->contains("bind")) << (bind ? bind->dump() : "no bind");
  EXPECT_EQ((*bind)["bind"].size(), 4U);
  ASSERT_TRUE(eventually([&] { return driver->switch_to_label("main").has_value(); }, 30s));
  const std::string main = main_window();
  ASSERT_FALSE(main.empty());
  ASSERT_TRUE(eventually([&] { return is_mapped(main); }));
  ASSERT_TRUE(listen_all(
      *driver, {"show-quick-capture", "toggle-focus-mode", "toggle-pause", "show-thought-trap"}));
  ASSERT_EQ(invoke(*driver, "__test_window", {{"label", "main"}, {"op", "hide"}}), ok(nullptr));
  ASSERT_TRUE(eventually([&] { return !is_mapped(main); }));

  // No keys were grabbed on the display: the portal is the one path.
  keys({"key", "ctrl+shift+p"});
  EXPECT_TRUE(throughout([&] { return shortcut_events(*driver).empty(); }, 500ms));

  // The pause reaches the page and leaves `main` hidden.
  ASSERT_TRUE((*portal)->activate("pause-timer"));
  ASSERT_TRUE(eventually([&] { return shortcut_events(*driver).size() == 1; }));
  EXPECT_TRUE(throughout([&] { return !is_mapped(main); }, 500ms));
  EXPECT_EQ(shortcut_events(*driver), json::parse(R"([["toggle-pause", null, "hidden"]])"));

  // The capture reaches the hidden page, then shows `main`.
  ASSERT_TRUE((*portal)->activate("quick-capture"));
  ASSERT_TRUE(eventually([&] { return shortcut_events(*driver).size() == 2; }));
  EXPECT_EQ(shortcut_events(*driver)[1], json::parse(R"(["show-quick-capture", null, "hidden"])"));
  EXPECT_TRUE(eventually([&] { return is_mapped(main); }));

  // Two presses back to back both act, in order.
  ASSERT_TRUE((*portal)->activate_back_to_back({"focus-mode", "thought-trap"}));
  ASSERT_TRUE(eventually([&] { return shortcut_events(*driver).size() == 4; }))
      << shortcut_events(*driver).dump();
  EXPECT_EQ(shortcut_events(*driver)[2][0], "toggle-focus-mode");
  EXPECT_EQ(shortcut_events(*driver)[3][0], "show-thought-trap");
  EXPECT_TRUE(throughout([&] { return shortcut_events(*driver).size() == 4; }, 500ms));
}

// Another X client holding a key combination on the root window for as long as this lives.
class KeyHolder {
 public:
  explicit KeyHolder(const std::vector<std::string>& combination) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<std::string> args = {LUMENWICK_X11_GRAB_KEY};
    args.insert(args.end(), combination.begin(), combination.end());
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    m_out = out[0];
  }
  ~KeyHolder() {
    (void)stop();
    if (m_out >= 0) ::close(m_out);
  }
  KeyHolder(const KeyHolder&) = delete;
  KeyHolder& operator=(const KeyHolder&) = delete;

  // True once the holder says the server granted the grab; false if it ended or said nothing.
  bool wait_ready(std::chrono::milliseconds timeout = 10s) {
    if (m_pid < 0 || m_out < 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string said;
    while (said.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd readable{m_out, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
        return false;
      }
      char chunk[64];
      const ssize_t got = ::read(m_out, chunk, sizeof chunk);
      if (got <= 0) return false;
      said.append(chunk, static_cast<std::size_t>(got));
    }
    return said == "ready\n";
  }

  // Ends the holder: "exit status: 0" when it was still holding the keys when told to stop.
  std::string stop() {
    if (m_pid < 0) return "not running";
    ::kill(m_pid, SIGTERM);
    int status = 0;
    const pid_t waited = ::waitpid(m_pid, &status, 0);
    m_pid = -1;
    if (waited < 0) return "not waited for";
    return util::ExitStatus::from_wait_status(status).text();
  }

 private:
  pid_t m_pid = -1;
  int m_out = -1;
};

// The shortcut lines of standard output: the header, then each label listed under it.
std::vector<std::string> listed_shortcuts(const std::string& out) {
  const auto lines = lines_of(out);
  std::vector<std::string> listed;
  auto header = std::find(lines.begin(), lines.end(), "Global shortcuts registered:");
  if (header == lines.end()) return listed;
  listed.push_back(*header);
  for (auto line = std::next(header); line != lines.end(); ++line) {
    if (line->starts_with("  Ctrl+")) listed.push_back(*line);
  }
  return listed;
}

// Every line of standard error that reports a shortcut it could not have.
std::vector<std::string> shortcut_warnings(const std::string& err) {
  std::vector<std::string> warnings;
  for (const auto& line : lines_of(err)) {
    if (line.find("[WARN]") != std::string::npos && line.find("Ctrl+") != std::string::npos) {
      warnings.push_back(line);
    }
  }
  return warnings;
}

TEST(Shortcuts, TakenShortcutIsReportedAndTheOthersWork) {
  KeyHolder holder({"ctrl", "space"});
  ASSERT_TRUE(holder.wait_ready());

  const auto ran = run_desktop({{"LUMENWICK_TEST_EXIT_FROM_WORKER", "0"}});
  EXPECT_EQ(ran.status.code, 0) << ran.status.text() << ran.err;
  EXPECT_EQ(shortcut_warnings(ran.err),
            std::vector<std::string>{
                "  [WARN] Ctrl+Space: Quick Capture \u2014 already in use (BadAccess (attempt to "
                "access private resource denied))"})
      << ran.err;
  EXPECT_EQ(listed_shortcuts(ran.out), (std::vector<std::string>{
                                           "Global shortcuts registered:",
                                           "  Ctrl+Shift+F: Toggle Focus Mode",
                                           "  Ctrl+Shift+P: Pause/Resume Timer",
                                           "  Ctrl+Shift+T: Thought Trap",
                                       }))
      << ran.out;
  // The other client held the keys for the whole run, so the failure was the program's to report.
  EXPECT_EQ(holder.stop(), "exit status: 0");
}

TEST(Shortcuts, NoDisplayForTheFacilityWarnsAndRuns) {
  // A name Xlib cannot open: the windows keep the session's display, the facility has none.
  const auto ran = run_desktop({{"LUMENWICK_TEST_EXIT_FROM_WORKER", "0"},
                                {"LUMENWICK_TEST_SHORTCUT_DISPLAY", "no-such-display"}});
  EXPECT_EQ(ran.status.code, 0) << ran.status.text() << ran.err;
  std::vector<std::string> expected;
  for (const char* label : {"Ctrl+Space: Quick Capture", "Ctrl+Shift+F: Toggle Focus Mode",
                            "Ctrl+Shift+P: Pause/Resume Timer", "Ctrl+Shift+T: Thought Trap"}) {
    expected.push_back(std::string("  [WARN] ") + label +
                       " \u2014 already in use (no X11 display)");
  }
  EXPECT_EQ(shortcut_warnings(ran.err), expected) << ran.err;
  // The header comes even when no shortcut registers.
  EXPECT_EQ(listed_shortcuts(ran.out), std::vector<std::string>{"Global shortcuts registered:"})
      << ran.out;
}

}  // namespace
}  // namespace lumenwick::test::e2e
