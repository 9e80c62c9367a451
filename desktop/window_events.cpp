#include "desktop/window_events.hpp"

namespace lumenwick::desktop {

void handle_window_event(shell::Window& window, shell::WindowEvent& event) {
  switch (event.kind) {
    case shell::WindowEvent::Kind::CloseRequested:
      // Hide first, then cancel: the window keeps its page and its state.
      (void)window.hide();
      event.prevent_close = true;
      break;
    case shell::WindowEvent::Kind::Unfocused:
      if (window.label() == kQuickAccessWindow) (void)window.hide();
      break;
    case shell::WindowEvent::Kind::Focused:
    case shell::WindowEvent::Kind::Destroyed:
      break;
  }
}

}  // namespace lumenwick::desktop
