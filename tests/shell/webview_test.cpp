#include "shell/webview.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <optional>
#include <string>

namespace lumenwick::shell {
namespace {

// The page's view of the desktop, read by a script in a view made as the program makes its own.
class DesktopSettingsPage {
 public:
  DesktopSettingsPage() {
    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(m_window), 600, 400);
    WebKitSettings* settings = make_settings(true);
    m_view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_settings(settings));
    g_object_unref(settings);
    gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
    gtk_widget_show_all(m_window);
    webkit_web_view_load_html(m_view, "<!doctype html><body>page</body>", "about:blank");
    run_until([&] { return !webkit_web_view_is_loading(m_view); });
  }
  ~DesktopSettingsPage() { gtk_widget_destroy(m_window); }

  // The page's answer to `script` (an expression), as text.
  std::string read(const std::string& script) {
    std::optional<std::string> answer;
    webkit_web_view_evaluate_javascript(
        m_view, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
          auto& out = *static_cast<std::optional<std::string>*>(data);
          if (value) {
            char* text = jsc_value_to_string(value);
            out = text;
            g_free(text);
            g_object_unref(value);
          } else {
            out = std::string("error: ") + error->message;
            g_error_free(error);
          }
        },
        &answer);
    run_until([&] { return answer.has_value(); });
    return answer.value_or("no answer");
  }

  // Reads `script` until it gives `want`; the last answer otherwise.
  std::string read_until(const std::string& script, const std::string& want) {
    std::string last;
    run_until([&] { return (last = read(script)) == want; });
    return last;
  }

 private:
  // Runs the main loop until `done` holds, for at most twenty seconds.
  template <typename Done>
  static void run_until(Done done) {
    const gint64 deadline = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
    while (!done() && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
  }

  GtkWidget* m_window = nullptr;
  WebKitWebView* m_view = nullptr;
};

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
  // A render node given would keep GTK's settings (reduced motion) from every page.
  EXPECT_EQ(g_getenv("WEBKIT_WEB_RENDER_DEVICE_FILE"), nullptr);
  restore_gl_probe_environment();
  EXPECT_STREQ(g_getenv("GDK_GL"), "always");
  EXPECT_EQ(g_getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), nullptr);
  EXPECT_EQ(g_getenv("WEBKIT_WEB_RENDER_DEVICE_FILE"), nullptr);
  g_unsetenv("GDK_GL");
}

TEST(webview, PagesFollowTheDesktopsMotionAndTextScaleAsTheyChange) {
  // The program's start, before WebKit makes its first web process.
  skip_gl_probes();
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs an X display";
  GtkSettings* desktop = gtk_settings_get_default();
  g_object_set(desktop, "gtk-enable-animations", TRUE, nullptr);
  DesktopSettingsPage page;
  const std::string reduced = "String(matchMedia('(prefers-reduced-motion: reduce)').matches)";
  const std::string width = "String(innerWidth)";
  ASSERT_EQ(page.read(reduced), "false");
  ASSERT_EQ(page.read(width), "600");

  const struct {
    const char* setting;
    int value;
    const std::string& script;
    const char* seen;
  } steps[] = {
      {"gtk-enable-animations", FALSE, reduced, "true"},
      {"gtk-enable-animations", TRUE, reduced, "false"},
      // Xft's resolution in 1024ths of a dot per inch: 150 % and 200 % of 96, and back.
      {"gtk-xft-dpi", 144 * 1024, width, "400"},
      {"gtk-xft-dpi", 192 * 1024, width, "300"},
      {"gtk-xft-dpi", 96 * 1024, width, "600"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(std::string(step.setting) + "=" + std::to_string(step.value));
    g_object_set(desktop, step.setting, step.value, nullptr);
    EXPECT_EQ(page.read_until(step.script, step.seen), step.seen);
  }
  restore_gl_probe_environment();
}

}  // namespace
}  // namespace lumenwick::shell
