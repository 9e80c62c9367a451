/*
 * Wraps a GTK toplevel and its web view, and turns their signals into calls on App. The
 * constructor connects the handlers before it loads a page, so the first message and the first
 * commit are seen. Page messages go to App::dispatch; answers come back through deliver and
 * release, which compare the page generation and then run a script function in the view. Closing
 * passes through a CloseRequested event that can be refused; once the toplevel is destroyed,
 * on_destroy has App drop the Window. The signal handlers carry the Window as a raw pointer, so
 * the destructor disconnects them.
 */
#include "shell/window.hpp"

#include <gdk/gdkx.h>

#include "core/util/json_write.hpp"
#include "shell/app.hpp"
#include "shell/ipc/bridge_script.hpp"
#include "shell/logging.hpp"
#include "shell/webview.hpp"

namespace lumenwick::shell {
namespace {

auto log() { return logging::get("shell::window"); }

// An empty result means the caller may go on. The operations that return a Result ask this first,
// so a call from a wrong thread becomes an error before GTK is touched.
util::Result<void> on_gui_thread(const App& app) {
  if (app.on_main_thread()) return {};
  return std::unexpected(util::Error{"window operations must run on the GUI thread"});
}

}  // namespace

Window::Window(App& app, const WindowConfig& config, const ViewStart& start)
    : m_app(app), m_label(config.label) {
  m_window = GTK_WINDOW(gtk_application_window_new(app.gtk()));
  gtk_window_set_title(m_window, config.title.c_str());
  gtk_window_set_default_size(m_window, config.inner_size.width, config.inner_size.height);
  if (config.min_inner_size || config.max_inner_size) {
    // The hint flags tell GTK which fields count. With only a minimum of 400 by 300, the maximum
    // stays 0 by 0 but is ignored because GDK_HINT_MAX_SIZE is not set.
    GdkGeometry geometry{};
    int hints = 0;
    if (config.min_inner_size) {
      geometry.min_width = config.min_inner_size->width;
      geometry.min_height = config.min_inner_size->height;
      hints |= GDK_HINT_MIN_SIZE;
    }
    if (config.max_inner_size) {
      geometry.max_width = config.max_inner_size->width;
      geometry.max_height = config.max_inner_size->height;
      hints |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(m_window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
  }
  if (config.center) gtk_window_set_position(m_window, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(m_window, config.resizable);
  gtk_window_set_decorated(m_window, config.decorations);
  gtk_window_set_deletable(m_window, config.closable);
  gtk_window_set_skip_taskbar_hint(m_window, config.skip_taskbar);
  gtk_window_set_keep_above(m_window, config.always_on_top);
  gtk_window_set_focus_on_map(m_window, config.focus);

  // The bridge script goes first because scripts run in the order they are added, so the page
  // scripts after it find the bridge in place.
  std::vector<std::string> scripts = {ipc::bridge_script(m_label)};
  for (auto& script : app.page_scripts(m_label)) scripts.push_back(std::move(script));
  m_content = make_content_manager(scripts);
  // The part after "::" limits the handler to messages posted under that name. That is how the two
  // channels stay apart and how dispatch learns which one a message used.
  g_signal_connect(
      m_content,
      (std::string("script-message-with-reply-received::") + ipc::kBridgeHandler).c_str(),
      G_CALLBACK(on_bridge_message), this);
  g_signal_connect(
      m_content, (std::string("script-message-with-reply-received::") + ipc::kPageHandler).c_str(),
      G_CALLBACK(on_page_message), this);

  WebKitSettings* settings = make_settings(app.options().release_build);
  m_view = app.web_context().create_view(m_content, settings,
                                         start.related ? start.related->webview() : nullptr);
  // Turns the view's floating reference into one this object owns, so the pointer stays valid for
  // the destructor even after GTK has destroyed the widget tree. The content manager's reference
  // is already ours.
  g_object_ref_sink(m_view);
  g_object_unref(settings);
  g_signal_connect(m_view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(m_view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(m_view, "close", G_CALLBACK(on_view_close), this);
  // Only logs: the window stays open and nothing is reloaded here.
  g_signal_connect(
      m_view, "web-process-terminated",
      G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
        log()->error("the web process of window {} ended (reason {})",
                     static_cast<Window*>(self)->m_label, static_cast<int>(reason));
      }),
      this);
  gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));

  g_signal_connect(m_window, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(m_window, "focus-in-event", G_CALLBACK(on_focus), this);
  g_signal_connect(m_window, "focus-out-event", G_CALLBACK(on_focus), this);
  g_signal_connect(m_window, "destroy", G_CALLBACK(on_destroy), this);

  // Without load_page the view stays empty and the generation stays 0 until the owner loads
  // something.
  if (start.load_page) webkit_web_view_load_uri(m_view, app_url(config.url).c_str());
  // The view is shown whatever the configuration says, so the toplevel's own visibility alone
  // decides what the user sees, and show and hide need to touch only that.
  gtk_widget_show(GTK_WIDGET(m_view));
  // Asked for before the toplevel is shown, so that it can appear in this state at once.
  if (config.maximized) gtk_window_maximize(m_window);
  if (config.fullscreen) gtk_window_fullscreen(m_window);
  if (config.visible) gtk_widget_show(GTK_WIDGET(m_window));
}

Window::~Window() {
  // The toplevel belongs to GTK; only our handlers and references go.
  g_signal_handlers_disconnect_by_data(m_window, this);
  // The view and content manager can outlive this object if something else holds a reference; a
  // handler left connected would then be called with a dangling pointer.
  g_signal_handlers_disconnect_by_data(m_view, this);
  g_signal_handlers_disconnect_by_data(m_content, this);
  g_object_unref(m_view);
  g_object_unref(m_content);
}

util::Result<void> Window::show() {
  if (auto ok = on_gui_thread(m_app); !ok) return ok;
  gtk_widget_show(GTK_WIDGET(m_window));
  return {};
}

util::Result<void> Window::hide() {
  if (auto ok = on_gui_thread(m_app); !ok) return ok;
  gtk_widget_hide(GTK_WIDGET(m_window));
  return {};
}

util::Result<void> Window::set_focus() {
  if (auto ok = on_gui_thread(m_app); !ok) return ok;
  // GDK_CURRENT_TIME is the fallback for a window not yet realized, which has no GdkWindow, and
  // for displays other than X11, where there is no server time to ask for.
  guint32 time = GDK_CURRENT_TIME;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(m_window));
  if (gdk && GDK_IS_X11_WINDOW(gdk)) time = gdk_x11_get_server_time(gdk);
  gtk_window_present_with_time(m_window, time);
  return {};
}

bool Window::is_visible() const { return gtk_widget_get_visible(GTK_WIDGET(m_window)); }

util::Result<void> Window::move(int x, int y) {
  if (auto ok = on_gui_thread(m_app); !ok) return ok;
  gtk_window_move(m_window, x, y);
  return {};
}

void Window::emit(std::string event, nlohmann::json payload) {
  m_app.emit(std::move(event), std::move(payload));
}

// Handler ids belong to one document. A callback registered at generation 3 is dropped without a
// word once a reload has made it 4, so an old id is never looked up in the new page.
void Window::deliver(std::uint64_t generation, std::uint64_t handler,
                     const nlohmann::json& payload) {
  if (generation != m_generation) return;
  const std::string text = util::write_json(payload);
  call(ipc::kDeliverBody, handler, &text);
}

void Window::release(std::uint64_t generation, std::uint64_t handler) {
  if (generation != m_generation) return;
  call(ipc::kReleaseBody, handler, nullptr);
}

void Window::load_html(const std::string& html, const std::string& base_uri) {
  webkit_web_view_load_html(m_view, html.c_str(), base_uri.c_str());
}

// Runs `body` as an async function in the page's own world, with `id` and, when given, `payload`
// as its named arguments. A null payload leaves that argument out, as release does.
void Window::call(std::string_view body, std::uint64_t handler, const std::string* payload) {
  // Values travel as arguments: no script text is ever built from a payload.
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  // JavaScript numbers are doubles, so an id is exact up to 2 to the power 53.
  g_variant_dict_insert(&arguments, "id", "d", static_cast<double>(handler));
  if (payload) g_variant_dict_insert(&arguments, "payload", "s", payload->c_str());
  // The length is passed because a string_view need not end in a null character. The completion
  // callback gets no pointer to the Window, so it may run after the Window is gone.
  webkit_web_view_call_async_javascript_function(
      m_view, body.data(), static_cast<gssize>(body.size()), g_variant_dict_end(&arguments),
      nullptr, nullptr, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer) {
        // The finish call reports a script that threw, or a page that went away, through `error`
        // and returns null; the result value itself is not used.
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(view), result, &error);
        if (value) g_object_unref(value);
        if (error) {
          log()->debug("a page callback failed: {}", logging::outside(error->message));
          g_error_free(error);
        }
      },
      nullptr);
}

namespace {

// A message that is not a string becomes empty text and still goes to dispatch, so its reply is
// handled there like the others.
std::string message_text(JSCValue* value) {
  if (!jsc_value_is_string(value)) return {};
  char* raw = jsc_value_to_string(value);
  std::string text = raw;
  g_free(raw);
  return text;
}

}  // namespace

// Both hold the reply and answer it, now or later, so both report the message handled.
gboolean Window::on_bridge_message(WebKitUserContentManager*, JSCValue* value,
                                   WebKitScriptMessageReply* reply, gpointer self) {
  auto* window = static_cast<Window*>(self);
  window->m_app.dispatch(*window, message_text(value), reply, App::Poster::Bridge);
  return TRUE;
}

gboolean Window::on_page_message(WebKitUserContentManager*, JSCValue* value,
                                 WebKitScriptMessageReply* reply, gpointer self) {
  auto* window = static_cast<Window*>(self);
  window->m_app.dispatch(*window, message_text(value), reply, App::Poster::Frame);
  return TRUE;
}

gboolean Window::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer self) {
  auto* window = static_cast<Window*>(self);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // Pages open no windows; external links go through the shell-open command.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  if (!window->m_app.options().navigation_guard) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A missing address counts as empty, which is not allowed, so it is refused.
  if (navigation_allowed(uri ? uri : "")) return FALSE;
  log()->warn("window {} refused a navigation off the application scheme", window->m_label);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Only a commit replaces the document. The address and the generation are updated before
// page_committed, so App sees the new page's values. A reload keeps the address but still raises
// the generation.
void Window::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* window = static_cast<Window*>(self);
  const char* uri = webkit_web_view_get_uri(window->m_view);
  window->m_page_uri = uri ? uri : "";
  ++window->m_generation;
  window->m_app.page_committed(*window);
}

// TRUE stops GTK from destroying the window; FALSE lets it go on, which leads to on_destroy.
gboolean Window::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<Window*>(self);
  WindowEvent event{WindowEvent::Kind::CloseRequested};
  window->m_app.window_event(*window, event);
  return event.prevent_close ? TRUE : FALSE;
}

// Serves both focus signals and tells them apart by `in`. FALSE lets GTK go on with its own focus
// handling.
gboolean Window::on_focus(GtkWidget*, GdkEventFocus* focus, gpointer self) {
  auto* window = static_cast<Window*>(self);
  WindowEvent event{focus->in ? WindowEvent::Kind::Focused : WindowEvent::Kind::Unfocused};
  window->m_app.window_event(*window, event);
  return FALSE;
}

// The Destroyed event goes out first, while the label and the object are still valid; after
// forget_window nothing here may touch `window`.
void Window::on_destroy(GtkWidget*, gpointer self) {
  auto* window = static_cast<Window*>(self);
  WindowEvent event{WindowEvent::Kind::Destroyed};
  window->m_app.window_event(*window, event);
  window->m_app.forget_window(window->m_label);  // deletes *window
}

void Window::on_view_close(WebKitWebView*, gpointer self) {
  // A driver closing the browsing context ends the window as a close button would.
  auto* window = static_cast<Window*>(self);
  WindowEvent event{WindowEvent::Kind::CloseRequested};
  window->m_app.window_event(*window, event);
  // gtk_widget_destroy sends no delete-event, which is why the close request is raised by hand
  // above. It runs on_destroy, which deletes the Window, so this must stay the last statement.
  if (!event.prevent_close) gtk_widget_destroy(GTK_WIDGET(window->m_window));
}

}  // namespace lumenwick::shell
