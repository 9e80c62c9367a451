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

TEST(webview, GlProbeSettingsKeepTheUsersOwnAndLeaveNoTrace) {
  // The user's own choice stays through both calls; only what skip_gl_probes set goes again.
  g_setenv("GDK_GL", "always", TRUE);
  g_unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
  g_unsetenv("WEBKIT_WEB_RENDER_DEVICE_FILE");
  skip_gl_probes();
  EXPECT_STREQ(g_getenv("GDK_GL"), "always");
  EXPECT_STREQ(g_getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "1");
  EXPECT_NE(g_getenv("WEBKIT_WEB_RENDER_DEVICE_FILE"), nullptr);
  restore_gl_probe_environment();
  EXPECT_STREQ(g_getenv("GDK_GL"), "always");
  EXPECT_EQ(g_getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), nullptr);
  EXPECT_EQ(g_getenv("WEBKIT_WEB_RENDER_DEVICE_FILE"), nullptr);
  g_unsetenv("GDK_GL");
}

}  // namespace
}  // namespace lumenwick::shell
