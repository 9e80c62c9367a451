#pragma once

// The window commands: the popup's way to open the full window or to hide itself, and two
// events for the main window's interface. All run on the GUI thread.

#include "shell/ipc/registry.hpp"

namespace lumenwick::desktop::commands {

// show_main_window, hide_quick_access, toggle_focus_mode and show_quick_capture.
void register_window_commands(shell::ipc::Registry& registry);

// Test builds only: `__test_window {label, op}` shows, hides or focuses a window, standing in
// for the tray in end-to-end tests. Registers nothing in other builds.
void register_window_test_commands(shell::ipc::Registry& registry);

}  // namespace lumenwick::desktop::commands
