#include "shell/plugins/global_shortcut.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/util/process.hpp"

// Last: Xlib's macros (None, Bool) would break the test framework's headers.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace lumenwick::shell::plugins {
namespace {

using namespace std::chrono_literals;

struct Fired {
  Shortcut shortcut;
  ShortcutState state;
  friend bool operator==(const Fired&, const Fired&) = default;
};

// What the listener thread reported, in order.
class Recorder {
 public:
  ShortcutHandler handler() {
    return [this](const Shortcut& shortcut, const ShortcutEvent& event) {
      std::lock_guard lock(m_mutex);
      m_fired.push_back({shortcut, event.state});
      m_changed.notify_all();
    };
  }

  std::optional<Fired> next(std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(m_mutex);
    if (!m_changed.wait_for(lock, timeout, [&] { return !m_fired.empty(); })) return std::nullopt;
    Fired fired = m_fired.front();
    m_fired.pop_front();
    return fired;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<Fired> m_fired;
};

constexpr Shortcut kCtrlSpace{kControl, Key::Space};
constexpr Shortcut kCtrlShiftF{kControl | kShift, Key::KeyF};
constexpr Shortcut kCtrlShiftP{kControl | kShift, Key::KeyP};
constexpr Shortcut kCtrlShiftT{kControl | kShift, Key::KeyT};
constexpr Shortcut kAll[] = {kCtrlSpace, kCtrlShiftF, kCtrlShiftP, kCtrlShiftT};

// Clears an environment variable for one test and puts it back.
class ScopedUnset {
 public:
  explicit ScopedUnset(const char* name) : m_name(name) {
    if (const char* value = std::getenv(name)) m_value = value;
    ::unsetenv(name);
  }
  ~ScopedUnset() {
    if (m_value) ::setenv(m_name, m_value->c_str(), 1);
  }

 private:
  const char* m_name;
  std::optional<std::string> m_value;
};

TEST(global_shortcut, WithoutLibraryOrDisplayEveryRegistrationFails) {
  const struct {
    const char* name;
    GlobalShortcutOptions options;
    bool unset_display;
  } cases[] = {
      {"no libX11", {.display = std::nullopt, .library = "libX11-not-here.so.6"}, false},
      {"DISPLAY unset", {}, true},
      {"display without a server", {.display = ":4091"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<ScopedUnset> unset;
    if (c.unset_display) unset.emplace("DISPLAY");
    Recorder recorder;
    auto facility = GlobalShortcuts::create(recorder.handler(), c.options);
    ASSERT_NE(facility, nullptr);
    EXPECT_FALSE(facility->connected());
    for (const auto& shortcut : kAll) {
      auto registered = facility->register_shortcut(shortcut);
      ASSERT_FALSE(registered.has_value());
      EXPECT_EQ(registered.error().message, "no X11 display");
    }
  }
}

// The cases below press keys on the display, so each runs on a private X server of its own.
class global_shortcut_x11 : public ::testing::Test {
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
  }

  static inline std::shared_ptr<GlobalShortcuts> s_keeper;
};

void xdotool(const std::vector<std::string>& args) {
  auto ran = util::run_program("xdotool", args);
  ASSERT_TRUE(ran.has_value());
  ASSERT_TRUE(ran->status.success()) << ran->err;
}

// Another client's grab of Ctrl+Space, made with plain Xlib.
class OtherClient {
 public:
  OtherClient() : m_display(XOpenDisplay(nullptr)) {}
  ~OtherClient() {
    if (m_display) XCloseDisplay(m_display);
  }
  bool connected() const { return m_display != nullptr; }

  // The modifier bit of NumLock on this server; its key map keeps NumLock on one modifier.
  unsigned int numlock() const {
    XModifierKeymap* map = XGetModifierMapping(m_display);
    const KeyCode numlock_key = XKeysymToKeycode(m_display, XK_Num_Lock);
    unsigned int mask = 0;
    for (int modifier = 0; modifier < 8; ++modifier) {
      for (int i = 0; i < map->max_keypermod; ++i) {
        if (map->modifiermap[modifier * map->max_keypermod + i] == numlock_key) {
          mask = 1U << modifier;
        }
      }
    }
    XFreeModifiermap(map);
    return mask;
  }

  // True when the server accepted the grab of Ctrl+Space with `extra` modifiers.
  bool grab_ctrl_space(unsigned int extra) {
    return request([&] {
      XGrabKey(m_display, XKeysymToKeycode(m_display, XK_space), ControlMask | extra,
               DefaultRootWindow(m_display), True, GrabModeAsync, GrabModeAsync);
    });
  }
  void ungrab_ctrl_space(unsigned int extra) {
    request([&] {
      XUngrabKey(m_display, XKeysymToKeycode(m_display, XK_space), ControlMask | extra,
                 DefaultRootWindow(m_display));
    });
  }

 private:
  template <typename F>
  bool request(F send) {
    static bool failed = false;
    failed = false;
    XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) -> int {
      failed = true;
      return 0;
    });
    send();
    XSync(m_display, False);
    XSetErrorHandler(previous);
    return !failed;
  }

  Display* m_display;
};

TEST_F(global_shortcut_x11, KeysReachTheHandlerWhateverTheLockKeys) {
  Recorder recorder;
  auto facility = GlobalShortcuts::create(recorder.handler());
  ASSERT_TRUE(facility->connected());
  for (const auto& shortcut : kAll) {
    auto registered = facility->register_shortcut(shortcut);
    EXPECT_TRUE(registered.has_value()) << registered.error().message;
  }
  const struct {
    const char* keys;
    Shortcut shortcut;
  } presses[] = {
      {"ctrl+space", kCtrlSpace},
      {"ctrl+shift+f", kCtrlShiftF},
      {"ctrl+shift+p", kCtrlShiftP},
      {"ctrl+shift+t", kCtrlShiftT},
  };
  const struct {
    const char* name;
    std::vector<std::string> toggles;
  } lock_states[] = {
      {"no lock key", {}},
      {"NumLock", {"Num_Lock"}},
      {"CapsLock", {"Caps_Lock"}},
      {"NumLock and CapsLock", {"Num_Lock", "Caps_Lock"}},
  };
  for (const auto& locks : lock_states) {
    SCOPED_TRACE(locks.name);
    for (const auto& toggle : locks.toggles) xdotool({"key", toggle});
    for (const auto& press : presses) {
      SCOPED_TRACE(press.keys);
      // Keys nobody grabbed come before, so anything they caused would be seen first.
      xdotool({"key", "ctrl+shift+q", "ctrl+alt+space", "shift+space", "p"});
      xdotool({"key", press.keys});
      EXPECT_EQ(recorder.next(), (Fired{press.shortcut, ShortcutState::Pressed}));
      EXPECT_EQ(recorder.next(), (Fired{press.shortcut, ShortcutState::Released}));
    }
    for (const auto& toggle : locks.toggles) xdotool({"key", toggle});
  }
  // A press alone, then its release once the modifiers are already up.
  xdotool({"keydown", "ctrl+shift+p"});
  EXPECT_EQ(recorder.next(), (Fired{kCtrlShiftP, ShortcutState::Pressed}));
  xdotool({"keyup", "ctrl+shift"});
  xdotool({"keyup", "p"});
  EXPECT_EQ(recorder.next(), (Fired{kCtrlShiftP, ShortcutState::Released}));
  EXPECT_EQ(recorder.next(300ms), std::nullopt);
}

TEST_F(global_shortcut_x11, ShortcutsFollowTheKeyPositionNotTheLetter) {
  Recorder recorder;
  auto facility = GlobalShortcuts::create(recorder.handler());
  for (const auto& shortcut : kAll) ASSERT_TRUE(facility->register_shortcut(shortcut).has_value());
  auto layout = util::run_program("setxkbmap", {"us", "-variant", "dvorak"});
  ASSERT_TRUE(layout.has_value() && layout->status.success());
  // Under Dvorak the keys of F, P and T write U, L and Y; F, P and T sit on keys nobody grabbed.
  const struct {
    const char* keys;
    Shortcut shortcut;
  } presses[] = {
      {"ctrl+shift+u", kCtrlShiftF},
      {"ctrl+shift+l", kCtrlShiftP},
      {"ctrl+shift+y", kCtrlShiftT},
      {"ctrl+space", kCtrlSpace},
  };
  for (const auto& press : presses) {
    SCOPED_TRACE(press.keys);
    xdotool({"key", "ctrl+shift+f", "ctrl+shift+p", "ctrl+shift+t"});
    xdotool({"key", press.keys});
    EXPECT_EQ(recorder.next(), (Fired{press.shortcut, ShortcutState::Pressed}));
    EXPECT_EQ(recorder.next(), (Fired{press.shortcut, ShortcutState::Released}));
  }
  // Registered under this layout, a shortcut still names the same key.
  auto later = GlobalShortcuts::create(recorder.handler());
  auto again = later->register_shortcut(kCtrlShiftF);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message, "BadAccess (attempt to access private resource denied)");
  (void)util::run_program("setxkbmap", {"us"});
}

TEST_F(global_shortcut_x11, ShortcutHeldByAnotherClientIsRefusedAndLeavesNoGrab) {
  OtherClient probe;
  ASSERT_TRUE(probe.connected());
  const unsigned int numlock = probe.numlock();
  ASSERT_NE(numlock, 0U);
  // Which of the four combinations the other client holds: the first one tried, or the last, so
  // the refused registration must give back the three it had already made.
  const struct {
    const char* name;
    unsigned int held;
  } cases[] = {
      {"plain", 0},
      {"with both locks", LockMask | numlock},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OtherClient holder;
    ASSERT_TRUE(holder.grab_ctrl_space(c.held));

    Recorder recorder;
    auto facility = GlobalShortcuts::create(recorder.handler());
    auto refused = facility->register_shortcut(kCtrlSpace);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "BadAccess (attempt to access private resource denied)");
    for (const auto& shortcut : {kCtrlShiftF, kCtrlShiftP, kCtrlShiftT}) {
      EXPECT_TRUE(facility->register_shortcut(shortcut).has_value());
    }
    xdotool({"key", "ctrl+space", "ctrl+shift+t"});
    EXPECT_EQ(recorder.next(), (Fired{kCtrlShiftT, ShortcutState::Pressed}));

    // Every combination is free for a third client: the refused registration kept none.
    holder.ungrab_ctrl_space(c.held);
    for (const unsigned int extra : {0U, unsigned{LockMask}, numlock, LockMask | numlock}) {
      EXPECT_TRUE(probe.grab_ctrl_space(extra)) << extra;
      probe.ungrab_ctrl_space(extra);
    }
  }
}

}  // namespace
}  // namespace lumenwick::shell::plugins
