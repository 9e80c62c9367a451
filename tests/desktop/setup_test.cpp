// The set-up hook's reading of the command line: only a whole, exact "--minimized" counts,
// wherever it stands; and the popup's window, which grows with the desktop's text scale.
#include "desktop/setup.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace lumenwick::desktop {
namespace {

TEST(SetupHook, MinimizedArgument) {
  struct Case {
    std::vector<std::string> args;
    bool minimized;
  };
  const Case cases[] = {
      {{"lumenwick", "--minimized"}, true},
      {{"lumenwick", "--automation", "--minimized", "x"}, true},
      // The program path is looked at too.
      {{"--minimized"}, true},
      {{}, false},
      {{"lumenwick"}, false},
      {{"lumenwick", "--Minimized"}, false},
      {{"lumenwick", "--MINIMIZED"}, false},
      {{"lumenwick", "--minimized=1"}, false},
      {{"lumenwick", "--minimized "}, false},
      {{"lumenwick", " --minimized"}, false},
      {{"lumenwick", "-minimized"}, false},
      {{"lumenwick", "--minimize"}, false},
      {{"lumenwick", std::string("--minimized\0", 12)}, false},
      // Not valid UTF-8: never a match, even with the flag's bytes in front.
      {{"lumenwick", "--minimized\xff"}, false},
      {{"lumenwick", "\xc3--minimized"}, false},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& arg : c.args) shown += "[" + arg + "]";
    EXPECT_EQ(has_minimized_argument(c.args), c.minimized) << shown;
  }
}

TEST(SetupHook, QuickAccessWindowGrowsWithTheTextScale) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs an X display";
  GdkScreen* screen = gdk_screen_get_default();
  ASSERT_NE(screen, nullptr);
  struct Case {
    double dpi;  // as GTK sets it from its settings and GDK_DPI_SCALE
    int width, height;
  };
  const Case cases[] = {
      {-1, 320, 380},  // never set: the toolkit's 96
      {96, 320, 380},   {144, 480, 570},
      {192, 640, 760},  {72, 320, 380},  // a smaller text still fits the popup's layout
      {960, 960, 1140},                  // bounded at three times
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dpi);
    gdk_screen_set_resolution(screen, c.dpi);
    const auto config = quick_access_window_config();
    EXPECT_EQ(config.inner_size.width, c.width);
    EXPECT_EQ(config.inner_size.height, c.height);
    EXPECT_FALSE(config.resizable);
  }
  gdk_screen_set_resolution(screen, -1);
}

}  // namespace
}  // namespace lumenwick::desktop
