// The page harness's browser: one window whose web view has the program's own settings and
// starts as the program does, so the harness renders as users see it and a GL mode the program
// never uses cannot fail it. WebKitWebDriver starts it with --automation.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string_view>

#include "shell/webview.hpp"

namespace {

struct Browser {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
};

// Every session drives the one window.
WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<Browser*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "lumenwick-page-browser");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

}  // namespace

int main(int argc, char** argv) {
  bool automation = false;
  for (int i = 1; i < argc; ++i) automation |= std::string_view(argv[i]) == "--automation";
  // As the program does, before GTK opens the display.
  lumenwick::shell::skip_gl_probes();
  gtk_init(&argc, &argv);

  // Nothing of one run's storage may reach the next.
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
  }
  Browser browser;
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &browser);

  WebKitSettings* settings = lumenwick::shell::make_settings(false);
  browser.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "settings", settings, "is-controlled-by-automation",
                                              automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);

  browser.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(browser.window), 1000, 700);
  gtk_container_add(GTK_CONTAINER(browser.window), GTK_WIDGET(browser.view));
  g_signal_connect(browser.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  // A session's end closes the view's window.
  g_signal_connect_swapped(browser.view, "close", G_CALLBACK(gtk_widget_destroy), browser.window);
  gtk_widget_show_all(browser.window);

  webkit_web_view_load_uri(browser.view, "about:blank");
  gtk_main();
  g_object_unref(context);
  return 0;
}
