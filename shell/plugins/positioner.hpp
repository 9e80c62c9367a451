#pragma once

// The window positioner: moves a window to a named place on its screen. Pages may call none of
// its commands; the program's own code uses it.

#include <memory>

#include "core/util/result.hpp"
#include "shell/plugins/plugin.hpp"

namespace lumenwick::shell {

class Window;

namespace plugins {

enum class Position {
  // The window's outer top-right corner at the top-right corner of the monitor it is on.
  TopRight,
  // Directly below the tray icon, centred on it. Needs the icon's position, which the
  // indicator tray never reports, so it is always an error here.
  TrayBottomCenter,
};

struct ScreenRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct ScreenPoint {
  int x = 0;
  int y = 0;
};

// Where the window's outer top-left corner goes, given the monitor's geometry and the window's
// outer frame size.
util::Result<ScreenPoint> placement(Position position, const ScreenRect& monitor, int outer_width,
                                    int outer_height);

// Moves `window` to `position` on the monitor that holds it (the primary one while it has no
// place yet). GUI thread.
util::Result<void> move_window(Window& window, Position position);

std::unique_ptr<Plugin> make_positioner();

}  // namespace plugins
}  // namespace lumenwick::shell
