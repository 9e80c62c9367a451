/*
 * Checks the table that ties each global shortcut to an event and a portal id, and what
 * registering the shortcuts prints on the portal and X11 paths. Plain tests call the lookups
 * directly; the fixtures build a shell application, run setup_global_shortcuts on it and compare
 * the lines a CapturedLines collected. The capture has to exist before the registration call, or
 * the lines go elsewhere. Portal replies are dispatched by the default GLib main context, which
 * nothing runs here, so those tests pump it by hand while they wait. The grab tests skip
 * themselves outside their isolated X server.
 */
#include "desktop/shortcuts.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/util/line_sink.hpp"
#include "desktop/services/shortcuts_portal.hpp"
#include "embedded_assets/ui.hpp"
#include "tests/support/fake_shortcuts_portal.hpp"

namespace lumenwick::desktop {
namespace {

using shell::plugins::GlobalShortcuts;
using shell::plugins::kAlt;
using shell::plugins::kControl;
using shell::plugins::Key;
using shell::plugins::kShift;
using shell::plugins::kSuper;
using shell::plugins::Shortcut;
using shell::plugins::ShortcutEvent;
using shell::plugins::ShortcutState;

// A binding is found only for a press whose modifiers equal the table's exactly. Ctrl+Shift+P
// gives toggle-pause, while Ctrl+P and a release of Ctrl+Shift+P give null.
TEST(shortcuts, KeyEventsMapToTheirBindings) {
  const struct {
    Shortcut shortcut;
    ShortcutState state;
    const char* event;  // null: nothing happens
    bool shows_main;
  } cases[] = {
      {{kControl, Key::Space}, ShortcutState::Pressed, "show-quick-capture", true},
      {{kControl | kShift, Key::KeyF}, ShortcutState::Pressed, "toggle-focus-mode", true},
      {{kControl | kShift, Key::KeyP}, ShortcutState::Pressed, "toggle-pause", false},
      {{kControl | kShift, Key::KeyT}, ShortcutState::Pressed, "show-thought-trap", true},
      // Releases do nothing.
      {{kControl, Key::Space}, ShortcutState::Released, nullptr, false},
      {{kControl | kShift, Key::KeyP}, ShortcutState::Released, nullptr, false},
      // Modifiers must match exactly.
      {{kControl | kShift, Key::Space}, ShortcutState::Pressed, nullptr, false},
      {{kControl, Key::KeyP}, ShortcutState::Pressed, nullptr, false},
      {{kControl | kShift | kAlt, Key::KeyT}, ShortcutState::Pressed, nullptr, false},
      {{kSuper, Key::Space}, ShortcutState::Pressed, nullptr, false},
      {{0, Key::KeyF}, ShortcutState::Pressed, nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.shortcut.modifiers) << "/" << int(c.shortcut.key)
                                    << (c.state == ShortcutState::Pressed ? " down" : " up"));
    const ShortcutBinding* binding = shortcut_action(c.shortcut, ShortcutEvent{c.state});
    // A null event marks a row that must find no binding. Its shows_main value is a filler and is
    // not compared.
    if (!c.event) {
      EXPECT_EQ(binding, nullptr);
      continue;
    }
    // Fatal, because the next two checks dereference the pointer.
    ASSERT_NE(binding, nullptr);
    EXPECT_EQ(binding->event, c.event);
    EXPECT_EQ(binding->shows_main, c.shows_main);
  }
}

// Standard output and standard error lines while alive.
class CapturedLines {
 public:
  // The sink keeps a pointer to this object, so the object must stay in place while it is
  // installed. The mutex member already rules out copying and moving.
  CapturedLines() {
    m_previous = util::set_line_sink([this](util::Stream stream, std::string_view text) {
      // A line may arrive from another thread while a test is polling the counts.
      std::lock_guard lock(m_mutex);
      (stream == util::Stream::Out ? m_out : m_err).emplace_back(text);
    });
  }
  // Puts back the sink found at construction, so nested captures must end in the reverse order of
  // their creation.
  ~CapturedLines() { util::set_line_sink(m_previous); }
  // Returns a copy, so the caller compares a stable snapshot after the lock is released.
  std::vector<std::string> out() {
    std::lock_guard lock(m_mutex);
    return m_out;
  }
  std::vector<std::string> err() {
    std::lock_guard lock(m_mutex);
    return m_err;
  }

 private:
  util::LineSink m_previous;
  std::mutex m_mutex;
  std::vector<std::string> m_out, m_err;
};

// Gives each test a freshly built application whose main loop is not running. Registration stores
// its objects in that application's state, so a fresh one starts without any.
class shortcuts_setup : public ::testing::Test {
 protected:
  void SetUp() override {
    // The context is produced through run_on_config_thread and only then moved into the builder.
    // Both results are checked before they are dereferenced, and a fatal failure in SetUp keeps
    // gtest from running the test body.
    auto context = shell::run_on_config_thread(
        [] { return shell::build_shell_context(shell::assets::embedded_ui()); });
    ASSERT_TRUE(context.has_value()) << context.error().message;
    auto app = shell::Builder().build(std::move(*context),
                                      {.application_id = "io.lumenwick.ShortcutsTest"});
    ASSERT_TRUE(app.has_value()) << app.error().message;
    m_app = std::move(*app);
  }

  std::unique_ptr<shell::App> m_app;
};

// Standard output when all four shortcuts register: the heading at index 0, then one line per
// binding in table order. Other tests drop single lines from it by index.
const std::vector<std::string> kRegisteredLines = {
    "Global shortcuts registered:",      "  Ctrl+Space: Quick Capture",
    "  Ctrl+Shift+F: Toggle Focus Mode", "  Ctrl+Shift+P: Pause/Resume Timer",
    "  Ctrl+Shift+T: Thought Trap",
};

// A missing display is no error of the set-up as a whole: the call succeeds, prints the heading,
// and gives each of the four shortcuts its own warning with the same reason.
TEST_F(shortcuts_setup, WithoutADisplayEveryShortcutWarnsAndTheStartGoesOn) {
  CapturedLines lines;
  // The display number is one that no server is expected to answer, so opening it fails whatever
  // DISPLAY says.
  auto set_up = setup_global_shortcuts(*m_app, {.display = ":4091"});
  ASSERT_TRUE(set_up.has_value()) << set_up.error().message;
  // The facility is stored in the application even though it could not connect.
  EXPECT_NE(m_app->state<GlobalShortcuts>(), nullptr);
  EXPECT_EQ(lines.out(), std::vector<std::string>{"Global shortcuts registered:"});
  EXPECT_EQ(lines.err(),
            (std::vector<std::string>{
                "  [WARN] Ctrl+Space: Quick Capture \u2014 already in use (no X11 display)",
                "  [WARN] Ctrl+Shift+F: Toggle Focus Mode \u2014 already in use (no X11 display)",
                "  [WARN] Ctrl+Shift+P: Pause/Resume Timer \u2014 already in use (no X11 display)",
                "  [WARN] Ctrl+Shift+T: Thought Trap \u2014 already in use (no X11 display)",
            }));

  // The facility is one per application: a second one is an error, and prints nothing.
  auto again = setup_global_shortcuts(*m_app, {.display = ":4091"});
  EXPECT_FALSE(again.has_value());
  EXPECT_EQ(lines.out().size(), 1U);
  EXPECT_EQ(lines.err().size(), 4U);
}

// The portal path finds bindings by id and the X11 path by key, and both must lead to the same
// table entry.
TEST(shortcuts, EachShortcutHasItsOwnPortalIdAndTrigger) {
  const struct {
    const char* id;
    const char* event;
    const char* trigger;
  } cases[] = {
      {"quick-capture", "show-quick-capture", "CTRL+space"},
      {"focus-mode", "toggle-focus-mode", "CTRL+SHIFT+f"},
      {"pause-timer", "toggle-pause", "CTRL+SHIFT+p"},
      {"thought-trap", "show-thought-trap", "CTRL+SHIFT+t"},
  };
  for (const auto& c : cases) {
    // The pointer is compared with the key lookup's result further down, so an equal copy of the
    // entry would not pass.
    const ShortcutBinding* binding = portal_shortcut(c.id);
    ASSERT_NE(binding, nullptr) << c.id;
    EXPECT_EQ(binding->event, c.event);
    EXPECT_EQ(binding->portal_trigger, c.trigger);
    // The portal's press stands for the key press the X11 path matches.
    EXPECT_EQ(shortcut_action(binding->shortcut, ShortcutEvent{ShortcutState::Pressed}), binding);
  }
  EXPECT_EQ(portal_shortcut("toggle-pause"), nullptr) << "ids are not event names";
  EXPECT_EQ(portal_shortcut(""), nullptr);
}

// A non-empty XDG_SESSION_TYPE decides alone: "wayland" means Wayland, and the other values tried
// here mean X11. Only when it is unset or empty does a non-empty WAYLAND_DISPLAY select Wayland.
// So "x11" with "wayland-0" gives X11, but "" with "wayland-0" gives Wayland.
TEST(shortcuts, SessionTypeComesFromTheEnvironment) {
  const struct {
    const char* session_type;  // null: unset
    const char* wayland_display;
    DisplaySession expected;
  } cases[] = {
      {"wayland", nullptr, DisplaySession::Wayland},
      {"x11", "wayland-0", DisplaySession::X11},  // XWayland clients of a Wayland desktop say x11
      {"tty", nullptr, DisplaySession::X11},
      {nullptr, "wayland-0", DisplaySession::Wayland},
      {"", "wayland-0", DisplaySession::Wayland},
      {nullptr, "", DisplaySession::X11},
      {nullptr, nullptr, DisplaySession::X11},
  };
  // Copies the text at once, because a later setenv or unsetenv may invalidate the pointer getenv
  // returned.
  const auto saved = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  };
  // An empty optional unsets the variable, which keeps "unset" apart from "set to an empty
  // string". The loop uses it to install each case as well.
  const auto restore = [](const char* name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  };
  // The environment belongs to the whole process, so both values are kept for the tests that run
  // afterwards.
  const auto type = saved("XDG_SESSION_TYPE");
  const auto display = saved("WAYLAND_DISPLAY");
  for (const auto& c : cases) {
    restore("XDG_SESSION_TYPE",
            c.session_type ? std::optional<std::string>(c.session_type) : std::nullopt);
    restore("WAYLAND_DISPLAY",
            c.wayland_display ? std::optional<std::string>(c.wayland_display) : std::nullopt);
    // Not fatal, so a mismatch still reaches the two restoring calls at the end.
    EXPECT_EQ(display_session(), c.expected)
        << (c.session_type ? c.session_type : "(unset)") << " / "
        << (c.wayland_display ? c.wayland_display : "(unset)");
  }
  restore("XDG_SESSION_TYPE", type);
  restore("WAYLAND_DISPLAY", display);
}

// The portal path against a fake portal on a bus of its own; the X11 fallback gets a display it
// cannot open, so that path shows in its warnings.
class shortcuts_portal : public shortcuts_setup {
 protected:
  // Handles whatever is ready and returns; FALSE keeps the iteration from blocking when nothing is
  // pending.
  static void pump() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

  // Pumps until `lines` printed `out` lines, or a few seconds passed.
  static void wait_for_lines(CapturedLines& lines, std::size_t out, std::size_t err) {
    // Running out of time is not reported here. The caller's comparison then shows which lines are
    // missing.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Waiting goes on while either stream is short, so both counts must be reached. A count of 0
    // makes that stream count as done from the start.
    while ((lines.out().size() < out || lines.err().size() < err) &&
           std::chrono::steady_clock::now() < deadline) {
      pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One last drain gives a surplus line the chance to appear before the caller compares the
    // exact lists.
    pump();
  }

  // Names the session type outright, so the result does not depend on the environment of the test
  // run.
  ShortcutSetup wayland(const std::string& bus) {
    return {.session = DisplaySession::Wayland, .x11 = {.display = ":4091"}, .portal_bus = bus};
  }
};

// Builds the expected standard error line. The "already in use" wording is the same for each
// cause, and only the reason in parentheses differs.
std::string warning(const char* label, const char* reason) {
  return std::string("  [WARN] ") + label + " \u2014 already in use (" + reason + ")";
}

// Follows the exchange in its order: a session is created, the four shortcuts are bound in it with
// one request, and then the lines are printed.
TEST_F(shortcuts_portal, EveryShortcutIsBoundInOneSessionAndListed) {
  auto portal = test::FakeShortcutsPortal::start({.private_bus = true});
  ASSERT_TRUE(portal) << portal.error();
  CapturedLines lines;
  ASSERT_TRUE(setup_global_shortcuts(*m_app, wayland((*portal)->bus())).has_value());

  // The wait is handed pump because the client's side of the exchange advances only while the main
  // context is iterated.
  auto session = (*portal)->wait_for("session", std::chrono::seconds(10), pump);
  ASSERT_TRUE(session && session->contains("session")) << (session ? session->dump() : "none");
  EXPECT_EQ((*session)["session"]["session_handle_token"], "lumenwick");
  auto bind = (*portal)->wait_for("bind", std::chrono::seconds(10), pump);
  ASSERT_TRUE(bind && bind->contains("bind")) << (bind ? bind->dump() : "none");
  EXPECT_EQ((*bind)["session_matches"], true);
  EXPECT_EQ((*bind)["parent_window"], "");
  // JSON arrays compare in order and objects compare whole, so this also fixes the order of the
  // shortcuts and rules out extra options.
  EXPECT_EQ((*bind)["bind"], nlohmann::json::parse(R"([
    ["quick-capture", {"description": "Quick Capture", "preferred_trigger": "CTRL+space"}],
    ["focus-mode", {"description": "Toggle Focus Mode", "preferred_trigger": "CTRL+SHIFT+f"}],
    ["pause-timer", {"description": "Pause/Resume Timer", "preferred_trigger": "CTRL+SHIFT+p"}],
    ["thought-trap", {"description": "Thought Trap", "preferred_trigger": "CTRL+SHIFT+t"}]
  ])"));

  // Five lines are expected, the heading and four shortcuts, and none on standard error.
  wait_for_lines(lines, kRegisteredLines.size(), 0);
  EXPECT_EQ(lines.out(), kRegisteredLines);
  EXPECT_EQ(lines.err(), std::vector<std::string>{});
  EXPECT_NE(m_app->state<services::ShortcutsPortal>(), nullptr);
}

// Three outcomes short of success: one shortcut refused, the whole dialog cancelled, and a portal
// without the interface. Set-up succeeds in each, and the warnings tell them apart.
TEST_F(shortcuts_portal, RefusedShortcutsAreReportedAsToday) {
  const struct {
    test::FakeShortcutsPortal::Options portal;
    std::vector<std::string> out;
    std::vector<std::string> err;
  } cases[] = {
      // The user turned one down in the desktop's dialog.
      {{.private_bus = true, .decline = {"quick-capture"}},
       {kRegisteredLines[0], kRegisteredLines[2], kRegisteredLines[3], kRegisteredLines[4]},
       {warning("Ctrl+Space: Quick Capture", "not granted by the desktop")}},
      // The user closed the dialog: none is bound.
      {{.private_bus = true, .cancel = true},
       {kRegisteredLines[0]},
       {warning("Ctrl+Space: Quick Capture", "declined in the desktop's dialog"),
        warning("Ctrl+Shift+F: Toggle Focus Mode", "declined in the desktop's dialog"),
        warning("Ctrl+Shift+P: Pause/Resume Timer", "declined in the desktop's dialog"),
        warning("Ctrl+Shift+T: Thought Trap", "declined in the desktop's dialog")}},
      // A portal without global shortcuts: the X11 path, as in any other session.
      {{.private_bus = true, .without_shortcuts = true},
       {kRegisteredLines[0]},
       {warning("Ctrl+Space: Quick Capture", "no X11 display"),
        warning("Ctrl+Shift+F: Toggle Focus Mode", "no X11 display"),
        warning("Ctrl+Shift+P: Pause/Resume Timer", "no X11 display"),
        warning("Ctrl+Shift+T: Thought Trap", "no X11 display")}},
  };
  for (const auto& c : cases) {
    // The first warning serves as the case's label, so a case needs at least one expected error
    // line.
    SCOPED_TRACE(c.err.front());
    // Registration works once per application, so each case replaces the application with a new
    // one.
    SetUp();
    auto portal = test::FakeShortcutsPortal::start(c.portal);
    ASSERT_TRUE(portal) << portal.error();
    CapturedLines lines;
    ASSERT_TRUE(setup_global_shortcuts(*m_app, wayland((*portal)->bus())).has_value());
    wait_for_lines(lines, c.out.size(), c.err.size());
    EXPECT_EQ(lines.out(), c.out);
    EXPECT_EQ(lines.err(), c.err);
    // Ends the application before the portal and the capture of this round are destroyed.
    m_app.reset();
  }
}

// Grabs on a private X server of its own (tests/e2e/isolate.sh).
class shortcuts_setup_x11 : public shortcuts_setup {
 protected:
  // Checks the same two variables as SetUp, so no connection is tried for tests that will be
  // skipped.
  static void SetUpTestSuite() {
    if (!std::getenv("LUMENWICK_E2E_WORLD") || !std::getenv("DISPLAY")) return;
    // The server resets whenever its last client leaves, and refuses connections meanwhile: one
    // connection is kept for the whole suite.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // create returns an object even when the server refused, and connected() tells the two apart.
    // The loop makes a new object every 50 ms until one connects or five seconds are over.
    s_keeper = GlobalShortcuts::create(nullptr);
    while (!s_keeper->connected() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      s_keeper = GlobalShortcuts::create(nullptr);
    }
  }
  static void TearDownTestSuite() { s_keeper.reset(); }

  // Skipping comes first, so no application is built where the tests cannot run.
  void SetUp() override {
    if (!std::getenv("LUMENWICK_E2E_WORLD") || !std::getenv("DISPLAY")) {
      GTEST_SKIP() << "runs under tests/e2e/isolate.sh";
    }
    shortcuts_setup::SetUp();
  }

  // Registers no shortcut itself, so it cannot get in the way of the grabs under test.
  static inline std::shared_ptr<GlobalShortcuts> s_keeper;
};

TEST_F(shortcuts_setup_x11, EveryShortcutIsListed) {
  CapturedLines lines;
  ASSERT_TRUE(setup_global_shortcuts(*m_app).has_value());
  EXPECT_EQ(lines.out(), kRegisteredLines);
  EXPECT_EQ(lines.err(), std::vector<std::string>{});
}

TEST_F(shortcuts_setup_x11, AShortcutHeldElsewhereIsReportedAndTheOthersRegister) {
  // Another connection to the server is another client to it.
  auto holder = GlobalShortcuts::create(nullptr);
  // X11 gives a key and modifier combination to one client at a time, and a second client's
  // request fails with BadAccess. The holder lives to the end of the test, so its grab covers the
  // registration below.
  ASSERT_TRUE(holder->register_shortcut({kControl, Key::Space}).has_value());

  CapturedLines lines;
  ASSERT_TRUE(setup_global_shortcuts(*m_app).has_value());
  std::vector<std::string> expected_out = kRegisteredLines;
  // Index 1 is the Ctrl+Space line, directly after the heading.
  expected_out.erase(expected_out.begin() + 1);
  EXPECT_EQ(lines.out(), expected_out);
  EXPECT_EQ(lines.err(), std::vector<std::string>{
                             "  [WARN] Ctrl+Space: Quick Capture \u2014 already in use (BadAccess "
                             "(attempt to access private resource denied))"});
}

}  // namespace
}  // namespace lumenwick::desktop
