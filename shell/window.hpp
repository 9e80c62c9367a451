#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/util/result.hpp"
#include "shell/app_handle.hpp"
#include "shell/config.hpp"

namespace lumenwick::shell {

class App;

// What happened to a window, as the window-event handler sees it.
struct WindowEvent {
  enum class Kind { CloseRequested, Focused, Unfocused, Destroyed };
  Kind kind;
  // CloseRequested only: set to keep the window.
  bool prevent_close = false;
};

class Window;

// How a window's view starts, beyond its configuration.
struct ViewStart {
  // The window whose web process the view shares: two windows then cost one process. The view
  // keeps its own content manager, so each window's calls still arrive as its own.
  const Window* related = nullptr;
  // False: the page is not loaded when the window is made; its owner loads app_url(config.url)
  // into webview() when it wants it.
  bool load_page = true;
};

// One toplevel window with one webview; its label names both. Every method runs on the GUI
// thread; other threads go through App::post_to_main.
class Window final : public WindowHandle {
 public:
  Window(App& app, const WindowConfig& config, const ViewStart& start = {});
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& label() const override { return m_label; }
  GtkWindow* gtk_window() const { return m_window; }
  WebKitWebView* webview() const { return m_view; }

  util::Result<void> show() override;
  util::Result<void> hide() override;
  // Raises and focuses the window with the X server's current time, so a window manager's
  // focus-stealing rule does not refuse a request made outside any input event.
  util::Result<void> set_focus() override;
  bool is_visible() const override;
  util::Result<void> move(int x, int y);
  // Sends an event to every listener of every window.
  void emit(std::string event, nlohmann::json payload = nullptr) override;

  // Counts documents: it grows when a new one commits, which ends every callback of the old.
  std::uint64_t page_generation() const { return m_generation; }
  // The address of the committed document, empty before the first. Unlike the view's URI it
  // does not move ahead to a navigation that has only started.
  const std::string& page_uri() const { return m_page_uri; }
  // Calls the page's callback `handler` with `payload` (as its JSON text), if the page that
  // registered it is still the one loaded.
  void deliver(std::uint64_t generation, std::uint64_t handler, const nlohmann::json& payload);
  // Releases the page's callback `handler`.
  void release(std::uint64_t generation, std::uint64_t handler);

  // Loads a document with a base URI; used by tests of the page-origin rule.
  void load_html(const std::string& html, const std::string& base_uri);

 private:
  static gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_page_message(WebKitUserContentManager*, JSCValue* value,
                                  WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static void on_view_close(WebKitWebView*, gpointer self);

  void call(std::string_view body, std::uint64_t handler, const std::string* payload);

  App& m_app;
  std::string m_label;
  GtkWindow* m_window = nullptr;
  WebKitWebView* m_view = nullptr;
  WebKitUserContentManager* m_content = nullptr;
  std::uint64_t m_generation = 0;
  std::string m_page_uri;
};

}  // namespace lumenwick::shell
