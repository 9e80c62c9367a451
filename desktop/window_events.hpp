#pragma once

#include "desktop/common/windows.hpp"
#include "shell/window.hpp"

namespace lumenwick::desktop {

// Both windows live as long as the process: a close request hides the window instead, and the
// quick-access popup also hides when it loses the focus. GUI thread.
void handle_window_event(shell::Window& window, shell::WindowEvent& event);

}  // namespace lumenwick::desktop
