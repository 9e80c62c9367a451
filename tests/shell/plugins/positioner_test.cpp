/*
 * Checks the arithmetic that puts a window in a monitor's top right corner, and the error for a
 * position that depends on the tray.
 */
#include "shell/plugins/positioner.hpp"

#include <gtest/gtest.h>

namespace lumenwick::shell::plugins {
namespace {

// The expected x is monitor.x + monitor.width - width, and y is the monitor's own y. For the
// second monitor that is 1920 + 2560 - 320 = 4160; left of the origin it is -1280 + 1280 - 320 =
// -320, so negative results are valid.
TEST(positioner, TopRightMeetsTheMonitorsCorner) {
  const struct {
    const char* name;
    ScreenRect monitor;
    int width;
    int height;
    ScreenPoint expected;
  } cases[] = {
      {"single screen", {0, 0, 1280, 800}, 320, 380, {960, 0}},
      {"second monitor to the right", {1920, 0, 2560, 1440}, 320, 380, {4160, 0}},
      {"monitor below the first", {0, 1080, 1920, 1080}, 320, 380, {1600, 1080}},
      {"monitor left of the origin", {-1280, -200, 1280, 1024}, 320, 380, {-320, -200}},
      {"frame with decorations", {0, 0, 1280, 800}, 802, 640, {478, 0}},
      {"window as wide as the monitor", {0, 0, 1280, 800}, 1280, 800, {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto point = placement(Position::TopRight, c.monitor, c.width, c.height);
    ASSERT_TRUE(point.has_value()) << point.error().message;
    EXPECT_EQ(point->x, c.expected.x);
    EXPECT_EQ(point->y, c.expected.y);
    // The frame's right edge is the monitor's.
    EXPECT_EQ(point->x + c.width, c.monitor.x + c.monitor.width);
  }
}

// Monitor and size are ordinary values here, so the error can come from the position alone.
TEST(positioner, TrayRelativePlacementIsAnError) {
  // The indicator tray never reports where its icon is.
  auto point = placement(Position::TrayBottomCenter, {0, 0, 1280, 800}, 320, 380);
  ASSERT_FALSE(point.has_value());
  EXPECT_EQ(point.error().message, "the tray icon's position is not known");
}

}  // namespace
}  // namespace lumenwick::shell::plugins
