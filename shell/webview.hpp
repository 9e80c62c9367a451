#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/assets/table.hpp"

// The WebKit side of the shell: one web context for every window, the application scheme, and
// the pieces each webview is built from.
namespace lumenwick::shell {

// Settings of every webview. Developer tools exist only when this is not a Release build.
WebKitSettings* make_settings(bool release_build);

// The desktop's text scale as the web views take it (GTK's screen resolution over 96 dpi, which
// includes GDK_DPI_SCALE): between 1 and 3, and 1 while GTK has no screen. A page's CSS pixel
// grows by it, so a window that must hold a fixed layout grows with it.
double desktop_text_scale();

// True for the navigations a page may make: only to our own scheme. External links go through
// the shell-open command instead.
bool navigation_allowed(std::string_view uri);

struct WebContextOptions {
  // Web storage (local storage, IndexedDB, cookies) lives here and persists between runs.
  std::filesystem::path data_dir;
  std::filesystem::path cache_dir;
  // The embedded files the scheme serves, and the policy completed for each HTML file.
  const assets::EmbeddedAssets* assets = nullptr;
  std::string csp;
  // Test builds only: let WebKitWebDriver drive the views.
  bool automation = false;
  std::string application_name;
  std::string application_version;
  // The view a new automation session gets: the main window's.
  std::function<WebKitWebView*()> automation_view;
};

// One WebKitWebContext over one persistent WebKitWebsiteDataManager, shared by all windows, so
// every window sees the same storage. The scheme is registered before any view exists.
class WebContext {
 public:
  explicit WebContext(WebContextOptions options);
  ~WebContext();
  WebContext(const WebContext&) = delete;
  WebContext& operator=(const WebContext&) = delete;

  WebKitWebContext* get() const { return m_context; }
  bool automation() const { return m_options.automation; }

  // A webview of this context over its own content manager, marked for automation when the
  // context allows it. With `related`, the view's pages run in the web process of that view
  // (WebKit takes the context and the automation mark from it); the content manager stays
  // this view's own.
  WebKitWebView* create_view(WebKitUserContentManager* content, WebKitSettings* settings,
                             WebKitWebView* related = nullptr) const;

 private:
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer self);

  WebContextOptions m_options;
  WebKitWebsiteDataManager* m_data = nullptr;
  WebKitWebContext* m_context = nullptr;
};

// Acceleration is off (make_settings), yet GDK probes GLX when it opens the X display, and WebKit
// probes EGL for its DMA-BUF renderer when the first context is made; each maps Mesa's driver
// and the LLVM behind it into the program for nothing. Sets the variables that skip these
// probes, where the user has not set them; call before GTK starts. WebKit's lookup of a render
// node for the web process still maps Mesa: skipping it would also keep GTK's settings from the
// pages (see gl_probes.hpp). The web process maps Mesa whatever is set: WebKit makes its EGL
// display whatever the page's settings say, and ends a web process that cannot make one.
void skip_gl_probes();
// Takes back what skip_gl_probes set, once GTK, the web context and the first web process exist,
// so that programs started from here (a browser through xdg-open) keep their own acceleration.
// Call it before other threads could read the environment.
void restore_gl_probe_environment();

// A content manager with the bridge's relay and both message handlers (see
// ipc/bridge_script.hpp), and the given document-start scripts of the page's world in order (the
// bridge's page half first), all in the top document only. User scripts run whatever the page's
// policy says.
WebKitUserContentManager* make_content_manager(const std::vector<std::string>& scripts);

}  // namespace lumenwick::shell
