#include "shell/webview.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

namespace lumenwick::shell {
namespace {

TEST(webview, DeveloperToolsOnlyOutsideRelease) {
  // WebKit's settings read the toolkit's; the test harness always runs with a display.
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs an X display";
  for (const bool release : {true, false}) {
    WebKitSettings* settings = make_settings(release);
    EXPECT_EQ(webkit_settings_get_enable_developer_extras(settings), !release) << release;
    EXPECT_TRUE(webkit_settings_get_enable_javascript(settings));
    g_object_unref(settings);
  }
}

TEST(webview, PagesStayOnTheApplicationScheme) {
  const struct {
    const char* uri;
    bool allowed;
  } cases[] = {
      {"lumenwick://localhost/", true},
      {"lumenwick://localhost/quick-access", true},
      {"https://example.invalid/", false},
      {"http://localhost/", false},
      {"about:blank", false},
      {"data:text/html,hi", false},
      {"file:///etc/passwd", false},
      {"lumenwickx://localhost/", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(navigation_allowed(c.uri), c.allowed) << c.uri;
}

}  // namespace
}  // namespace lumenwick::shell
