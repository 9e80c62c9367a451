/*
 * Builds the WebKit objects a window is assembled from and answers requests for the application
 * scheme. A WebContext ties the storage and the scheme handler to one web context; create_view
 * joins that context to a content manager and settings, which the free functions here make. A
 * page's request reaches on_scheme_request, which looks its path up in the embedded assets and
 * replies with a stream and headers. WebKit's callbacks hold the WebContext as a raw pointer, so
 * it must outlive them. The two probe functions share one list of variable names and run as a pair
 * around startup.
 */
#include "shell/webview.hpp"

#include <libsoup/soup.h>

#include <algorithm>
#include <memory>

#include "shell/assets/resolve.hpp"
#include "shell/config.hpp"
#include "shell/gl_probes.hpp"
#include "shell/ipc/bridge_script.hpp"
#include "shell/logging.hpp"

namespace lumenwick::shell {
namespace {

auto log() { return logging::get("shell::webview"); }

}  // namespace

WebKitSettings* make_settings(bool release_build) {
  // Software rendering: these pages are small and mostly static, and a compositing web process
  // holds far more memory than the painting saves.
  return webkit_settings_new_with_settings(
      "enable-javascript", TRUE, "enable-developer-extras", release_build ? FALSE : TRUE,
      "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr);
}

double desktop_text_scale() {
  GdkScreen* screen = gdk_screen_get_default();
  // A missing screen takes the same way out as an unset resolution, since -1 fails the test below.
  const double dpi = screen ? gdk_screen_get_resolution(screen) : -1.0;
  // -1 for a resolution never set: the toolkit's 96.
  if (!(dpi > 0.0)) return 1.0;
  // 120 dpi gives 1.25; 72 dpi would give 0.75 and is raised to 1, and 384 dpi would give 4 and is
  // cut to 3.
  return std::clamp(dpi / 96.0, 1.0, 3.0);
}

bool navigation_allowed(std::string_view uri) {
  // The colon is part of the prefix, so a longer scheme name that merely begins with the same
  // letters does not match. An empty address is refused too.
  const std::string prefix = std::string(kScheme) + ":";
  return uri.starts_with(prefix);
}

WebContext::WebContext(WebContextOptions options) : m_options(std::move(options)) {
  m_data =
      webkit_website_data_manager_new("base-data-directory", m_options.data_dir.c_str(),
                                      "base-cache-directory", m_options.cache_dir.c_str(), nullptr);
  // The context takes its storage from the manager when it is constructed, so the manager has to
  // be made first.
  m_context = webkit_web_context_new_with_website_data_manager(m_data);
  // Every page comes from our own scheme: nothing is worth a browser's memory caches.
  webkit_web_context_set_cache_model(m_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  const std::string scheme(kScheme);
  webkit_web_context_register_uri_scheme(m_context, scheme.c_str(), on_scheme_request, this,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_context);
  // Secure lets pages of the scheme count as a secure origin, as https pages do; CORS-enabled lets
  // cross-origin requests to the scheme go through the CORS checks.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  if (m_options.automation) {
    webkit_web_context_set_automation_allowed(m_context, TRUE);
    g_signal_connect(m_context, "automation-started", G_CALLBACK(on_automation_started), this);
  }
}

WebContext::~WebContext() {
  g_object_unref(m_context);
  g_object_unref(m_data);
}

WebKitWebView* WebContext::create_view(WebKitUserContentManager* content, WebKitSettings* settings,
                                       WebKitWebView* related) const {
  // These properties can't all be changed after construction, so each branch passes them to
  // g_object_new. The view comes back with a floating reference, which the caller must sink.
  if (related) {
    return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                        "user-content-manager", content, "settings", settings,
                                        nullptr));
  }
  return WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", m_context, "user-content-manager", content, "settings",
      settings, "is-controlled-by-automation", m_options.automation ? TRUE : FALSE, nullptr));
}

// Answers one request either with an error or with a complete response; each path finishes the
// request exactly once.
void WebContext::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  const auto& options = static_cast<WebContext*>(self)->m_options;
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto resolved = assets::resolve(*options.assets, options.csp, path ? path : "",
                                  *logging::get("shell::assets"));
  if (!resolved) {
    GError* error =
        g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, resolved.error().message.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }

  // The body moves to the heap so that the GBytes can point into it without a copy. The vector is
  // deleted when the last reference to the bytes goes, which may be long after this function
  // returns.
  auto* body = new std::vector<std::uint8_t>(std::move(resolved->body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(),
      [](gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); }, body);
  const auto size = static_cast<gint64>(g_bytes_get_size(bytes));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  // The stream holds its own reference to the bytes, so the body stays alive while WebKit reads
  // it.
  g_bytes_unref(bytes);

  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  g_object_unref(stream);
  const std::string mime(resolved->mime);
  // Once headers are set, WebKit takes the content type from them only.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  // Only files for which the resolver filled in a policy carry this header.
  if (resolved->csp) {
    soup_message_headers_append(headers, "Content-Security-Policy", resolved->csp->c_str());
  }
  // The response takes ownership of the headers, so they are not released here.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// Describes the application to the new session, then connects the signal through which the session
// asks for a view.
void WebContext::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                       gpointer self) {
  auto* context = static_cast<WebContext*>(self);
  log()->info("automation session {} started", webkit_automation_session_get_id(session));
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, context->m_options.application_name.c_str());
  // A version that does not parse is reported as 0.0.0; "1.4.2" gives 1, 4 and 2.
  guint64 parts[3] = {0, 0, 0};
  if (auto version = parse_semver(context->m_options.application_version)) {
    parts[0] = version->major;
    parts[1] = version->minor;
    parts[2] = version->patch;
  }
  webkit_application_info_set_version(info, parts[0], parts[1], parts[2]);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);

  // No view is created here: the session is handed the one automation_view returns, or null when
  // that callback is empty.
  g_signal_connect(
      session, "create-web-view",
      G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
        auto* context = static_cast<WebContext*>(self);
        return context->m_options.automation_view ? context->m_options.automation_view() : nullptr;
      }),
      self);
}

namespace {

// The variables skip_gl_probes set, for restore_gl_probe_environment.
std::vector<const char*>& probe_variables_set() {
  static std::vector<const char*> names;
  return names;
}

}  // namespace

void skip_gl_probes() {
  for (const GlProbeVariable& variable : kGlProbeVariables) {
    // A variable the user set, even to an empty string, is kept and not recorded, so the restore
    // below leaves it alone.
    if (g_getenv(variable.name)) continue;
    g_setenv(variable.name, variable.value, TRUE);
    probe_variables_set().push_back(variable.name);
  }
}

void restore_gl_probe_environment() {
  // Unsetting is enough to restore the old state, because each recorded variable was absent
  // before. Clearing the list makes a second call do nothing.
  for (const char* name : probe_variables_set()) g_unsetenv(name);
  probe_variables_set().clear();
}

// The caller owns the returned reference.
WebKitUserContentManager* make_content_manager(const std::vector<std::string>& scripts) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content, ipc::kBridgeHandler, ipc::kBridgeWorld);
  // A null world is the page's own, so page scripts can post to this handler, while the one above
  // is reachable only from the bridge's world.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, ipc::kPageHandler,
                                                                         nullptr);
  // The relay runs in a separate script world: it sees the same document, but page scripts can't
  // reach its variables.
  WebKitUserScript* relay = webkit_user_script_new_for_world(
      ipc::bridge_relay_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, ipc::kBridgeWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, relay);
  webkit_user_script_unref(relay);
  for (const auto& source : scripts) {
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    // The content manager keeps its own reference to an added script.
    webkit_user_script_unref(script);
  }
  return content;
}

}  // namespace lumenwick::shell
