// The two windows of the real executable: the set-up hook's start record, the hidden popup and
// "--minimized", a popup that cannot be made, and, under a window manager where focus is real,
// what closing, focusing and the window commands do.

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/util/process.hpp"
#include "tests/e2e/e2e.hpp"

namespace lumenwick::test::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Starts the program anew for each case and compares two views of its windows: what the pages
// answer through WebDriver and what the X server reports through xprop, xdotool and window ids.
// Runs expected to end by themselves go through `run_desktop` and are judged by exit status and
// output, while the others keep a driver open. Tests that depend on focus or close requests create
// a `WindowManager` before the program. State changes are asynchronous, so `eventually` waits for
// a change and `throughout` checks that none comes.
std::string x_property(const std::string& id, const std::string& name) {
  return tool("xprop", {"-id", id, name});
}

// The window's counter, raised by one: page state that a reload would lose.
json bump_counter(WebDriver& driver) {
  // A fresh page has no counter, so the first call gives (0) + 1 = 1. A driver error comes back as
  // a string, which fails the comparison with a number and shows the reason.
  auto value = driver.execute("window.__counter = (window.__counter || 0) + 1; return __counter;");
  return value ? *value : json(value.error().message);
}

json read_counter(WebDriver& driver) {
  // A missing counter is turned into null, so a reloaded page reads as null and cannot be mistaken
  // for a kept 1.
  auto value = driver.execute("return window.__counter === undefined ? null : __counter;");
  return value ? *value : json(value.error().message);
}

// Compared as a whole record: second in a normal run, and last when the popup cannot be made.
constexpr const char* kVersionedStartRecord = "[App] Lumenwick desktop starting (version 0.9.12)";

TEST(Windows, StartRecordComesFirst) {
  const auto ran = run_desktop({{"LUMENWICK_TEST_EXIT_FROM_WORKER", "0"}});
  EXPECT_EQ(ran.status.code, 0) << ran.status.text() << ran.err;
  const auto records = records_of(ran.out, "lumenwick_desktop_lib");
  // Only the program's own version line, written before the application exists, precedes it.
  ASSERT_GE(records.size(), 2u) << ran.out;
  EXPECT_TRUE(records[0].starts_with("Lumenwick 0.9.12 (")) << records[0];
  EXPECT_EQ(records[1], kVersionedStartRecord);
}

TEST(Windows, MinimizedArgumentHidesTheMainWindow) {
  struct Case {
    const char* argument;
    bool main_visible;
  };
  // Only the exact spelling hides the window; a different case or an attached value leaves it
  // shown.
  const Case cases[] = {
      {"--minimized", false},
      {"--Minimized", true},
      {"--minimized=1", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    auto driver = start_desktop({c.argument});
    ASSERT_TRUE(driver);
    // The window exists either way; only its visibility differs.
    ASSERT_FALSE(app_window(kMainTitle).empty());
    if (c.main_visible) {
      EXPECT_TRUE(eventually([] { return !app_windows(kMainTitle, true).empty(); }));
    } else {
      // Absence cannot be shown by one look, since the window might appear a moment later, so it
      // has to hold for a while.
      EXPECT_TRUE(throughout([] { return app_windows(kMainTitle, true).empty(); }));
    }
    // The interface runs the same in a hidden window.
    EXPECT_EQ(invoke(*driver, "plugin:app|version"), ok("0.9.12"));
  }
}

TEST(Windows, PopupIsCreatedHidden) {
  auto driver = start_desktop();
  ASSERT_TRUE(driver);
  ASSERT_TRUE(switch_to(*driver, "main"));
  EXPECT_TRUE(app_windows(kPopupTitle, true).empty());

  // Shown, it loads its page and has the attributes it was made with.
  ASSERT_EQ(window_op(*driver, "quick-access", "show"), ok(nullptr));
  ASSERT_TRUE(switch_to(*driver, "quick-access"));
  auto loaded = driver->execute("return performance.getEntriesByType('navigation')[0].name;");
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(*loaded, "lumenwick://localhost/quick-access");
  const std::string popup = app_window(kPopupTitle);
  ASSERT_FALSE(popup.empty());
  ASSERT_TRUE(eventually([&] { return is_mapped(popup); }));
  const std::string geometry = tool("xdotool", {"getwindowgeometry", popup});
  EXPECT_NE(geometry.find("Geometry: 320x380"), std::string::npos) << geometry;
  const std::string state = x_property(popup, "_NET_WM_STATE");
  EXPECT_NE(state.find("_NET_WM_STATE_ABOVE"), std::string::npos) << state;
  EXPECT_NE(state.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << state;
  // Flags, functions, decorations: the decorations are set, to none.
  const std::string motif = x_property(popup, "_MOTIF_WM_HINTS");
  EXPECT_NE(motif.find("= 0x2, 0x0, 0x0"), std::string::npos) << motif;
  const std::string hints = x_property(popup, "WM_NORMAL_HINTS");
  // Equal minimum and maximum sizes are how an X11 client asks for a window that cannot be
  // resized.
  EXPECT_NE(hints.find("minimum size: 320 by 380"), std::string::npos) << hints;
  EXPECT_NE(hints.find("maximum size: 320 by 380"), std::string::npos) << hints;
}

TEST(Windows, PopupFailureEndsWith101) {
  const char* data = std::getenv("XDG_DATA_HOME");
  ASSERT_NE(data, nullptr);
  const auto ran = run_desktop({{"LUMENWICK_TEST_FAIL_POPUP", "1"}});
  EXPECT_EQ(ran.status.code, 101) << ran.status.text() << ran.err;
  EXPECT_NE(ran.err.find("lumenwick: failed to create the quick-access window: "),
            std::string::npos)
      << ran.err;
  // The start record went out first, and the start-up task had already opened the database.
  const auto records = records_of(ran.out, "lumenwick_desktop_lib");
  ASSERT_FALSE(records.empty()) << ran.out;
  // Being the last record, and not just present, it shows that this library logged nothing more
  // once the popup had failed.
  EXPECT_EQ(records.back(), kVersionedStartRecord);
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(data) / "io.lumenwick.desktop" /
                                      "lumenwick.db"));
}

// --- under a window manager ---

TEST(WindowsUnderAManager, CloseRequestHidesAndKeepsThePage) {
  // Declared before the driver, so it is destroyed after it and the program has a manager for as
  // long as it runs.
  WindowManager manager;
  auto driver = start_desktop();
  ASSERT_TRUE(driver);
  struct Case {
    const char* label;
    const char* title;
  };
  for (const Case& c : {Case{"main", kMainTitle}, Case{"quick-access", kPopupTitle}}) {
    SCOPED_TRACE(c.label);
    // The popup's page loads on its first show.
    ASSERT_TRUE(switch_to(*driver, "main"));
    // Sent from `main`, because on the popup's turn its own page does not exist until this call
    // has shown it.
    ASSERT_EQ(window_op(*driver, c.label, "show"), ok(nullptr));
    ASSERT_TRUE(switch_to(*driver, c.label));
    const std::string id = app_window(c.title);
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(eventually([&] { return is_mapped(id); }));
    EXPECT_EQ(bump_counter(*driver), 1);

    // The close request comes from a separate program given the X window id, so it reaches the
    // window from outside the page. `closed` is empty if that program could not be started, hence
    // the two-part message.
    auto closed = util::run_program(LUMENWICK_WM_DELETE, {id});
    ASSERT_TRUE(closed && closed->status.success()) << (closed ? closed->err : "not started");
    EXPECT_TRUE(eventually([&] { return !is_mapped(id); }));
    // The process and the page live on behind the hidden window.
    EXPECT_EQ(invoke(*driver, "plugin:app|version"), ok("0.9.12"));
    // The same id in the list that includes hidden windows shows that the window was hidden, not
    // destroyed and made again.
    EXPECT_EQ(app_windows(c.title, false).front(), id);

    ASSERT_EQ(window_op(*driver, c.label, "show"), ok(nullptr));
    EXPECT_TRUE(eventually([&] { return is_mapped(id); }));
    // Still 1: closing and showing kept the page. A reload would give null.
    EXPECT_EQ(read_counter(*driver), 1);
  }
}

TEST(WindowsUnderAManager, PopupHidesWhenItLosesTheFocus) {
  WindowManager manager;
  auto driver = start_desktop();
  ASSERT_TRUE(driver);
  const std::string main = app_window(kMainTitle);
  ASSERT_FALSE(main.empty());
  // `main` has to be mapped before the popup takes the focus, or the later check that it stays
  // would start from the wrong state.
  ASSERT_TRUE(eventually([&] { return is_mapped(main); }));

  ASSERT_EQ(window_op(*driver, "quick-access", "show"), ok(nullptr));
  ASSERT_EQ(window_op(*driver, "quick-access", "focus"), ok(nullptr));
  const std::string popup = app_window(kPopupTitle);
  ASSERT_FALSE(popup.empty());
  // The popup must really hold the focus first; otherwise its hiding below could not be put down
  // to losing it.
  ASSERT_TRUE(eventually([&] { return active_window() == popup; }));
  // `main` lost the focus to the popup and stays.
  EXPECT_TRUE(throughout([&] { return is_mapped(main); }));

  ASSERT_EQ(window_op(*driver, "main", "focus"), ok(nullptr));
  EXPECT_TRUE(eventually([&] { return !is_mapped(popup); }));
  EXPECT_TRUE(eventually([&] { return active_window() == main; }));
  EXPECT_TRUE(is_mapped(main));
}

TEST(WindowsUnderAManager, ShowMainWindowFromThePopup) {
  WindowManager manager;
  auto driver = start_desktop();
  ASSERT_TRUE(driver);
  const std::string main = app_window(kMainTitle);
  ASSERT_FALSE(main.empty());
  // Hidden beforehand so that its return below can only be the work of `show_main_window`.
  ASSERT_EQ(window_op(*driver, "main", "hide"), ok(nullptr));
  ASSERT_TRUE(eventually([&] { return !is_mapped(main); }));
  ASSERT_EQ(window_op(*driver, "quick-access", "show"), ok(nullptr));
  const std::string popup = app_window(kPopupTitle);
  ASSERT_FALSE(popup.empty());
  ASSERT_TRUE(eventually([&] { return is_mapped(popup); }));

  ASSERT_TRUE(switch_to(*driver, "quick-access"));
  // One call from the popup's page has three effects, each awaited on its own because they may
  // arrive in any order: the popup goes, `main` is mapped, and `main` becomes active.
  EXPECT_EQ(invoke(*driver, "show_main_window"), ok(nullptr));
  EXPECT_TRUE(eventually([&] { return !is_mapped(popup); }));
  EXPECT_TRUE(eventually([&] { return is_mapped(main); }));
  EXPECT_TRUE(eventually([&] { return active_window() == main; }));
}

TEST(WindowsUnderAManager, EventCommandsReachTheMainWindowOnly) {
  WindowManager manager;
  auto driver = start_desktop();
  ASSERT_TRUE(driver);
  const std::string main = app_window(kMainTitle);
  ASSERT_FALSE(main.empty());
  ASSERT_TRUE(eventually([&] { return is_mapped(main); }));
  ASSERT_EQ(window_op(*driver, "quick-access", "show"), ok(nullptr));
  const std::string popup = app_window(kPopupTitle);
  ASSERT_FALSE(popup.empty());
  ASSERT_TRUE(eventually([&] { return is_mapped(popup); }));

  struct Case {
    const char* command;
    const char* event;
  };
  for (const Case& c : {Case{"toggle_focus_mode", "toggle-focus-mode"},
                        Case{"show_quick_capture", "show-quick-capture"}}) {
    SCOPED_TRACE(c.command);
    ASSERT_TRUE(switch_to(*driver, "main"));
    // The listener has to be in place before the command is sent, or the event could pass unheard.
    // Each case has its own event name, so the first case's event does not count towards the
    // second.
    ASSERT_TRUE(listen(*driver, c.event).is_number());
    ASSERT_TRUE(switch_to(*driver, "quick-access"));
    EXPECT_EQ(invoke(*driver, c.command), ok(nullptr));
    ASSERT_TRUE(switch_to(*driver, "main"));
    EXPECT_TRUE(eventually([&] { return received_payloads(*driver, c.event).size() == 1; }));
    // The event carries no data, so the list is one null, [null], and not an empty list.
    EXPECT_EQ(received_payloads(*driver, c.event), json::array({nullptr}));
    // Neither window was shown, hidden or focused for it.
    EXPECT_TRUE(is_mapped(main));
    EXPECT_TRUE(is_mapped(popup));
  }
}

}  // namespace
}  // namespace lumenwick::test::e2e
