#pragma once

#include "shell/window.hpp"

namespace lumenwick::desktop {

// The labels of the program's two windows.
inline constexpr const char* kMainWindow = "main";
inline constexpr const char* kQuickAccessWindow = "quick-access";

// Both windows live as long as the process: a close request hides the window instead, and the
// quick-access popup also hides when it loses the focus. GUI thread.
void handle_window_event(shell::Window& window, shell::WindowEvent& event);

}  // namespace lumenwick::desktop
