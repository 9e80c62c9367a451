#include "desktop/shortcuts.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/util/line_sink.hpp"
#include "embedded_assets/ui.hpp"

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
    if (!c.event) {
      EXPECT_EQ(binding, nullptr);
      continue;
    }
    ASSERT_NE(binding, nullptr);
    EXPECT_EQ(binding->event, c.event);
    EXPECT_EQ(binding->shows_main, c.shows_main);
  }
}

// Standard output and standard error lines while alive.
class CapturedLines {
 public:
  CapturedLines() {
    m_previous = util::set_line_sink([this](util::Stream stream, std::string_view text) {
      std::lock_guard lock(m_mutex);
      (stream == util::Stream::Out ? m_out : m_err).emplace_back(text);
    });
  }
  ~CapturedLines() { util::set_line_sink(m_previous); }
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

class shortcuts_setup : public ::testing::Test {
 protected:
  void SetUp() override {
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

const std::vector<std::string> kRegisteredLines = {
    "Global shortcuts registered:",      "  Ctrl+Space: Quick Capture",
    "  Ctrl+Shift+F: Toggle Focus Mode", "  Ctrl+Shift+P: Pause/Resume Timer",
    "  Ctrl+Shift+T: Thought Trap",
};

TEST_F(shortcuts_setup, WithoutADisplayEveryShortcutWarnsAndTheStartGoesOn) {
  CapturedLines lines;
  auto set_up = setup_global_shortcuts(*m_app, {.display = ":4091"});
  ASSERT_TRUE(set_up.has_value()) << set_up.error().message;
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

// Grabs on a private X server of its own (tests/e2e/isolate.sh).
class shortcuts_setup_x11 : public shortcuts_setup {
 protected:
  static void SetUpTestSuite() {
    if (!std::getenv("LUMENWICK_E2E_WORLD") || !std::getenv("DISPLAY")) return;
    // The server resets whenever its last client leaves, and refuses connections meanwhile: one
    // connection is kept for the whole suite.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    s_keeper = GlobalShortcuts::create(nullptr);
    while (!s_keeper->connected() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      s_keeper = GlobalShortcuts::create(nullptr);
    }
  }
  static void TearDownTestSuite() { s_keeper.reset(); }

  void SetUp() override {
    if (!std::getenv("LUMENWICK_E2E_WORLD") || !std::getenv("DISPLAY")) {
      GTEST_SKIP() << "runs under tests/e2e/isolate.sh";
    }
    shortcuts_setup::SetUp();
  }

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
  ASSERT_TRUE(holder->register_shortcut({kControl, Key::Space}).has_value());

  CapturedLines lines;
  ASSERT_TRUE(setup_global_shortcuts(*m_app).has_value());
  std::vector<std::string> expected_out = kRegisteredLines;
  expected_out.erase(expected_out.begin() + 1);
  EXPECT_EQ(lines.out(), expected_out);
  EXPECT_EQ(lines.err(), std::vector<std::string>{
                             "  [WARN] Ctrl+Space: Quick Capture \u2014 already in use (BadAccess "
                             "(attempt to access private resource denied))"});
}

}  // namespace
}  // namespace lumenwick::desktop
