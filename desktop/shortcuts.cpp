#include "desktop/shortcuts.hpp"

#include <array>
#include <cstdlib>
#include <string>
#include <utility>

#include "build_settings.hpp"
#include "core/util/line_sink.hpp"
#include "desktop/common/windows.hpp"
#include "shell/window.hpp"

namespace lumenwick::desktop {
namespace {

using shell::plugins::GlobalShortcuts;
using shell::plugins::kControl;
using shell::plugins::Key;
using shell::plugins::kShift;
using shell::plugins::Shortcut;
using shell::plugins::ShortcutEvent;
using shell::plugins::ShortcutState;

constexpr std::uint8_t kControlShift = kControl | kShift;

constexpr std::array kBindings = {
    ShortcutBinding{
        {kControl, Key::Space}, "Ctrl+Space: Quick Capture", "show-quick-capture", true},
    ShortcutBinding{
        {kControlShift, Key::KeyF}, "Ctrl+Shift+F: Toggle Focus Mode", "toggle-focus-mode", true},
    ShortcutBinding{
        {kControlShift, Key::KeyP}, "Ctrl+Shift+P: Pause/Resume Timer", "toggle-pause", false},
    ShortcutBinding{
        {kControlShift, Key::KeyT}, "Ctrl+Shift+T: Thought Trap", "show-thought-trap", true},
};

}  // namespace

std::span<const ShortcutBinding> application_shortcuts() { return kBindings; }

const ShortcutBinding* shortcut_action(const Shortcut& shortcut, const ShortcutEvent& event) {
  if (event.state != ShortcutState::Pressed) return nullptr;
  for (const auto& binding : kBindings) {
    if (binding.shortcut == shortcut) return &binding;
  }
  return nullptr;
}

void handle_global_shortcut(shell::App& app, const Shortcut& shortcut, const ShortcutEvent& event) {
  const ShortcutBinding* binding = shortcut_action(shortcut, event);
  if (!binding) return;
  app.post_to_main([&app, binding] {
    app.emit(std::string(binding->event));
    if (!binding->shows_main) return;
    // A window that refuses to show or focus is no reason to report anything.
    if (shell::Window* main = app.window(kMainWindow)) {
      (void)main->show();
      (void)main->set_focus();
    }
  });
}

[[nodiscard]] util::Result<void> setup_global_shortcuts(shell::App& app) {
  shell::plugins::GlobalShortcutOptions options;
  // Test builds only: a display the facility cannot open stands for a session without X11 while
  // the windows keep theirs. An empty name would mean $DISPLAY to Xlib, so it is ignored.
  if constexpr (build_settings::test_hooks) {
    if (const char* display = std::getenv("LUMENWICK_TEST_SHORTCUT_DISPLAY"); display && *display) {
      options.display = display;
    }
  }
  return setup_global_shortcuts(app, std::move(options));
}

[[nodiscard]] util::Result<void> setup_global_shortcuts(
    shell::App& app, shell::plugins::GlobalShortcutOptions options) {
  // The handler keeps the application and matches against the table it was given.
  auto facility = GlobalShortcuts::create(
      [&app](const Shortcut& shortcut, const ShortcutEvent& event) {
        handle_global_shortcut(app, shortcut, event);
      },
      std::move(options));
  if (!app.manage_shared(facility)) {
    return std::unexpected(util::Error{"the global shortcut facility is registered already"});
  }
  util::write_line(util::Stream::Out, "Global shortcuts registered:");
  for (const auto& binding : kBindings) {
    if (auto registered = facility->register_shortcut(binding.shortcut); registered) {
      util::write_line(util::Stream::Out, "  " + std::string(binding.label));
    } else {
      // Whatever the cause, the user's likely remedy is the same: another program has the keys.
      util::write_line(util::Stream::Err, "  [WARN] " + std::string(binding.label) +
                                              " \u2014 already in use (" +
                                              registered.error().message + ")");
    }
  }
  return {};
}

}  // namespace lumenwick::desktop
