// The floor the program is measured against: a bare WebKitGTK window with nothing of the app.
//
//   lumenwick_bench_bare_webkit page BUNDLE_DIR
//     shows the interface bundle from BUNDLE_DIR over the app's scheme and origin, in a window
//     of the main window's size, until it is ended;
//   lumenwick_bench_bare_webkit echo WARMUP CALLS [PAUSE_MS]
//     loads a small page over the same scheme whose script-message handler answers each message
//     with itself, times CALLS round trips after WARMUP as the program's bench does (each timed
//     one PAUSE_MS after the last answer), prints the result as one JSON line and exits (1 when
//     it could not measure).
//
// It uses the program's rendering policy (no hardware acceleration) and skips the same GL probes,
// so that the difference measured is the program's own work, not a different way of painting.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "bench/ipc/bundle_files.hpp"
#include "bench/ipc/round_trip_script.hpp"
#include "shell/gl_probes.hpp"

namespace lumenwick::bench {
namespace {

constexpr const char* kScheme = "lumenwick";
constexpr const char* kOrigin = "lumenwick://localhost/";
constexpr const char* kEchoPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>echo</title></head>"
    "<body>echo</body></html>";

struct Bare {
  std::optional<std::filesystem::path> bundle;  // none: the echo page
  int warmup = 0;
  int calls = 0;
  int pause_ms = 0;
  int status = 1;
  WebKitWebView* view = nullptr;
};

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const Bare& bare = *static_cast<Bare*>(data);
  std::optional<BundleFile> file;
  if (bare.bundle) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    file = read_bundle_file(*bare.bundle, path ? path : "/");
  } else {
    file = BundleFile{kEchoPage, "text/html"};
  }
  if (!file) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not in the bundle");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* body = new std::string(std::move(file->body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer text) { delete static_cast<std::string*>(text); },
      body);
  const auto size = static_cast<gint64>(g_bytes_get_size(bytes));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  const std::string mime(file->mime);
  webkit_uri_scheme_request_finish(request, stream, size, mime.c_str());
  g_object_unref(stream);
}

gboolean echo(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
              gpointer) {
  webkit_script_message_reply_return_value(reply, value);
  return TRUE;
}

void timed(GObject* view, GAsyncResult* result, gpointer data) {
  Bare& bare = *static_cast<Bare*>(data);
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (!value) {
    std::fprintf(stderr, "bare webkit: the round trips failed: %s\n", error->message);
    g_error_free(error);
  } else {
    char* json = jsc_value_to_json(value, 0);
    if (json) {
      std::printf("%s\n", json);
      std::fflush(stdout);
      bare.status = 0;
      g_free(json);
    } else {
      std::fprintf(stderr, "bare webkit: the result is not JSON\n");
    }
    g_object_unref(value);
  }
  gtk_main_quit();
}

void loaded(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  Bare& bare = *static_cast<Bare*>(data);
  if (event != WEBKIT_LOAD_FINISHED || bare.bundle) return;
  const std::string body =
      std::string("return await (") + kRoundTripFunction +
      ")(() => window.webkit.messageHandlers.echo.postMessage("
      "'{\"cmd\":\"plugin:app|version\",\"args\":{}}'), warmup, calls, pause);";
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "warmup", "i", bare.warmup);
  g_variant_dict_insert(&arguments, "calls", "i", bare.calls);
  g_variant_dict_insert(&arguments, "pause", "i", bare.pause_ms);
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), static_cast<gssize>(body.size()), g_variant_dict_end(&arguments), nullptr,
      kOrigin, nullptr, timed, &bare);
}

std::optional<int> count_of(const char* text) {
  const std::string_view view(text);
  int value = 0;
  const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
  if (error != std::errc() || end != view.data() + view.size() || value < 0) return std::nullopt;
  return value;
}

int usage() {
  std::fprintf(stderr,
               "usage: lumenwick_bench_bare_webkit page BUNDLE_DIR\n"
               "       lumenwick_bench_bare_webkit echo WARMUP CALLS [PAUSE_MS]\n");
  return 2;
}

int run(int argc, char** argv) {
  Bare bare;
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "page" && argc == 3) {
    bare.bundle = argv[2];
  } else if (mode == "echo" && (argc == 4 || argc == 5)) {
    const auto warmup = count_of(argv[2]);
    const auto calls = count_of(argv[3]);
    const auto pause = argc == 5 ? count_of(argv[4]) : std::optional<int>(0);
    if (!warmup || !calls || *calls == 0 || !pause) return usage();
    bare.warmup = *warmup;
    bare.calls = *calls;
    bare.pause_ms = *pause;
  } else {
    return usage();
  }
  // As the program does, where the user has not chosen otherwise.
  for (const auto& variable : shell::kGlProbeVariables)
    g_setenv(variable.name, variable.value, FALSE);
  gtk_init(nullptr, nullptr);

  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, kScheme, serve, &bare, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (!bare.bundle) {
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "echo",
                                                                           nullptr);
    g_signal_connect(content, "script-message-with-reply-received::echo", G_CALLBACK(echo),
                     nullptr);
  }
  WebKitSettings* settings = webkit_settings_new_with_settings(
      "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr);
  bare.view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                   "user-content-manager", content, "settings", settings, nullptr));
  g_object_unref(settings);
  g_signal_connect(bare.view, "load-changed", G_CALLBACK(loaded), &bare);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare webkit");
  gtk_window_set_default_size(GTK_WINDOW(window), 1000, 700);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(bare.view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(bare.view, kOrigin);
  gtk_widget_show_all(window);
  gtk_main();
  if (bare.bundle) bare.status = 0;
  return bare.status;
}

}  // namespace
}  // namespace lumenwick::bench

int main(int argc, char** argv) { return lumenwick::bench::run(argc, argv); }
