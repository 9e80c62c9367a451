#include "desktop/tray.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>
#include <utility>

#include "build_settings.hpp"
#include "desktop/common/state.hpp"
#include "desktop/common/windows.hpp"
#include "shell/logging.hpp"
#include "shell/plugins/positioner.hpp"
#include "shell/window.hpp"

namespace lumenwick::desktop {
namespace {

auto log() { return shell::logging::get("lumenwick_desktop_lib::tray"); }

constexpr TrayItem kItems[] = {
    {"quick-access", "Quick Access", true},
    {"show", "Open Full App", true},
    {"sep1", kTrayDivider, false},
    {"focus", "Start Focus Session", true},
    {"capture", "Quick Capture", true},
    {"sep2", kTrayDivider, false},
    {"quit", "Quit", true},
};

// A rounded teal square with a light candle on it.
constexpr std::uint8_t kTrayIconPng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52,
    0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x20, 0x08, 0x06, 0x00, 0x00, 0x00, 0x73, 0x7a, 0x7a,
    0xf4, 0x00, 0x00, 0x00, 0x73, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0x63, 0x60, 0x40, 0x03, 0xbc,
    0x53, 0x3a, 0xfe, 0xd3, 0x12, 0x33, 0xe0, 0x03, 0xb4, 0xb6, 0x1c, 0xaf, 0x23, 0xe8, 0x65, 0x39,
    0x56, 0x47, 0xd0, 0xdb, 0x72, 0x14, 0x47, 0x50, 0x62, 0xc0, 0x87, 0xbf, 0xbf, 0xc0, 0x98, 0x22,
    0x47, 0x0c, 0x59, 0x07, 0xc0, 0x2c, 0xa7, 0xd4, 0x11, 0xa3, 0x0e, 0x60, 0xa0, 0x86, 0xe5, 0x94,
    0x38, 0x62, 0xe8, 0x39, 0x00, 0x97, 0xe5, 0xe4, 0x3a, 0x62, 0xd4, 0x01, 0x43, 0x33, 0x11, 0x0e,
    0x8a, 0x72, 0x80, 0x6a, 0x15, 0xd2, 0xa8, 0x03, 0xa8, 0x99, 0x03, 0xc8, 0x49, 0x0f, 0x43, 0xcb,
    0x01, 0xa3, 0x51, 0x30, 0xea, 0x80, 0xd1, 0x44, 0x38, 0x28, 0xfb, 0x06, 0x43, 0xb6, 0x77, 0x34,
    0xf8, 0x3a, 0xa7, 0x03, 0xd5, 0x3d, 0x07, 0x00, 0x82, 0x6f, 0x1e, 0xd4, 0x37, 0xe1, 0x8d, 0x76,
    0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82,
};

constexpr int kIconSize = 32;
constexpr guint32 kFallbackRgba = 0x0D9488FF;
constexpr auto kQuitGrace = std::chrono::milliseconds(500);

// --- the menu's host over the application ---

class AppTrayHost final : public TrayHost {
 public:
  explicit AppTrayHost(shell::App& app) : m_app(app) {}

  bool has_window(std::string_view label) override { return m_app.window(label) != nullptr; }

  [[nodiscard]] util::Result<void> move_to_top_right(std::string_view label) override {
    auto window = find(label);
    if (!window) return std::unexpected(std::move(window.error()));
    return shell::plugins::move_window(**window, shell::plugins::Position::TopRight);
  }

  [[nodiscard]] util::Result<void> show(std::string_view label) override {
    auto window = find(label);
    if (!window) return std::unexpected(std::move(window.error()));
    return (*window)->show();
  }

  [[nodiscard]] util::Result<void> focus(std::string_view label) override {
    auto window = find(label);
    if (!window) return std::unexpected(std::move(window.error()));
    return (*window)->set_focus();
  }

  [[nodiscard]] util::Result<void> emit(std::string_view event) override {
    m_app.emit(std::string(event), nullptr);
    return {};
  }

  void stop_live_events() override {
    if (auto sse = m_app.state<SseState>()) stop_sse_connection(*sse);
  }

  void quit_after_delay() override {
    // The exit request passes the run-event callback, which stops the live-event client again.
    shell::App& app = m_app;
    app.spawn([&app] {
      std::this_thread::sleep_for(kQuitGrace);
      app.exit(0);
    });
  }

 private:
  [[nodiscard]] util::Result<shell::Window*> find(std::string_view label) {
    if (shell::Window* window = m_app.window(label)) return window;
    return std::unexpected(util::Error{"no window labelled " + std::string(label)});
  }

  shell::App& m_app;
};

// --- the indicator library ---

// The library's C interface, as far as we use it.
using IndicatorHandle = void*;
constexpr int kCategoryApplicationStatus = 0;
constexpr int kStatusActive = 1;

struct IndicatorApi {
  IndicatorHandle (*make)(const char* id, const char* icon_name, int category) = nullptr;
  void (*set_status)(IndicatorHandle, int status) = nullptr;
  void (*set_menu)(IndicatorHandle, GtkMenu* menu) = nullptr;
  void (*set_title)(IndicatorHandle, const char* title) = nullptr;
  void (*set_icon_theme_path)(IndicatorHandle, const char* path) = nullptr;
  void (*set_icon_full)(IndicatorHandle, const char* icon_name, const char* description) = nullptr;
};

template <typename F>
[[nodiscard]] util::Result<void> resolve(void* library, const std::string& name, const char* symbol,
                                         F& slot) {
  dlerror();
  void* address = dlsym(library, symbol);
  if (!address) {
    return std::unexpected(
        util::Error{"failed to create the tray icon: " + name + " lacks " + symbol});
  }
  slot = reinterpret_cast<F>(address);
  return {};
}

// Nothing when the library cannot be loaded; an error when it lacks an entry point.
[[nodiscard]] util::Result<std::optional<IndicatorApi>> load_indicator(const std::string& name) {
  // Kept loaded: the indicator lives until the process ends.
  void* library = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* why = dlerror();
    log()->warn("[Tray] {} is not available ({}); running without a tray icon", name,
                why ? why : "unknown error");
    return std::optional<IndicatorApi>{};
  }
  IndicatorApi api;
  for (auto done : {
           resolve(library, name, "app_indicator_new", api.make),
           resolve(library, name, "app_indicator_set_status", api.set_status),
           resolve(library, name, "app_indicator_set_menu", api.set_menu),
           resolve(library, name, "app_indicator_set_title", api.set_title),
           resolve(library, name, "app_indicator_set_icon_theme_path", api.set_icon_theme_path),
           resolve(library, name, "app_indicator_set_icon_full", api.set_icon_full),
       }) {
    if (!done) {
      dlclose(library);
      return std::unexpected(std::move(done.error()));
    }
  }
  return std::optional<IndicatorApi>{api};
}

// --- menu items ---

struct ItemClick {
  std::shared_ptr<std::function<void(std::string_view)>> on_click;
  std::string id;
};

void on_item_activate(GtkMenuItem*, gpointer data) {
  const auto* click = static_cast<ItemClick*>(data);
  (*click->on_click)(click->id);
}

void release_item_click(gpointer data, GClosure*) { delete static_cast<ItemClick*>(data); }

// Test builds only: the seams of the end-to-end tests.
std::string indicator_library() {
  if constexpr (build_settings::test_hooks) {
    if (const char* name = std::getenv("LUMENWICK_TEST_TRAY_LIBRARY"); name && *name) return name;
  }
  return kIndicatorLibrary;
}

std::span<const std::uint8_t> built_in_png() {
  if constexpr (build_settings::test_hooks) {
    static constexpr std::uint8_t kNotPng[] = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'};
    if (const char* bad = std::getenv("LUMENWICK_TEST_TRAY_BAD_PNG");
        bad && *bad && std::string_view(bad) != "0") {
      return kNotPng;
    }
  }
  return tray_icon_png();
}

// A desktop without a StatusNotifier host (a plain window manager) shows no icon and so no menu,
// the only way to the quick-access popup: the log says so, once, from the watcher's answer.
void on_tray_host_answer(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  bool hosted = false;
  if (reply) {
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    hosted = value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) &&
             g_variant_get_boolean(value);
    if (value) g_variant_unref(value);
    g_variant_unref(reply);
  }
  if (error) g_error_free(error);
  if (!hosted) {
    log()->warn(
        "[Tray] No StatusNotifier host on the session bus: the tray icon and its menu (with "
        "Quick Access) show only where the desktop has an X11 system tray (see README)");
  }
}

void report_missing_tray_host() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return;
  // The call holds its own reference to the connection.
  g_dbus_connection_call(
      bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
      "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, on_tray_host_answer,
      nullptr);
  g_object_unref(bus);
}

}  // namespace

std::span<const TrayItem> tray_menu_items() { return kItems; }

std::unique_ptr<TrayHost> make_app_tray_host(shell::App& app) {
  return std::make_unique<AppTrayHost>(app);
}

void handle_tray_menu_event(TrayHost& host, std::string_view id) {
  // Every request is best-effort: a failure is ignored and the next step still runs.
  if (id == "quick-access") {
    if (!host.has_window(kQuickAccessWindow)) return;
    (void)host.move_to_top_right(kQuickAccessWindow);
    (void)host.show(kQuickAccessWindow);
    (void)host.focus(kQuickAccessWindow);
  } else if (id == "show") {
    if (!host.has_window(kMainWindow)) return;
    (void)host.show(kMainWindow);
    (void)host.focus(kMainWindow);
  } else if (id == "capture") {
    // The interface hears the request before the window comes up.
    (void)host.emit("show-quick-capture");
    if (!host.has_window(kMainWindow)) return;
    (void)host.show(kMainWindow);
    (void)host.focus(kMainWindow);
  } else if (id == "focus") {
    if (!host.has_window(kMainWindow)) return;
    (void)host.show(kMainWindow);
    (void)host.focus(kMainWindow);
    (void)host.emit("start-focus");
  } else if (id == "quit") {
    host.stop_live_events();
    host.quit_after_delay();
  }
}

GtkMenu* build_tray_menu(std::function<void(std::string_view)> on_click) {
  auto shared = std::make_shared<std::function<void(std::string_view)>>(std::move(on_click));
  GtkWidget* menu = gtk_menu_new();
  for (const TrayItem& item : kItems) {
    // Plain labels: no mnemonic, no accelerator.
    GtkWidget* entry = gtk_menu_item_new_with_label(std::string(item.text).c_str());
    gtk_widget_set_sensitive(entry, item.enabled);
    if (item.enabled) {
      g_signal_connect_data(entry, "activate", G_CALLBACK(on_item_activate),
                            new ItemClick{shared, std::string(item.id)}, release_item_click,
                            GConnectFlags{});
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
  }
  // The indicator exports only the items that are shown.
  gtk_widget_show_all(menu);
  return GTK_MENU(menu);
}

std::span<const std::uint8_t> tray_icon_png() { return kTrayIconPng; }

GdkPixbuf* fallback_tray_icon() {
  GdkPixbuf* icon = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, kIconSize, kIconSize);
  gdk_pixbuf_fill(icon, kFallbackRgba);
  return icon;
}

GdkPixbuf* decode_tray_icon(std::span<const std::uint8_t> png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  // A cut-off image closes without an error but leaves rows undecoded: count the rows done.
  int rows_done = 0;
  g_signal_connect(
      loader, "area-updated",
      G_CALLBACK(+[](GdkPixbufLoader*, gint, gint y, gint, gint height, gpointer rows) {
        int& done = *static_cast<int*>(rows);
        done = std::max(done, y + height);
      }),
      &rows_done);
  GError* error = nullptr;
  bool decoded = !png.empty() && gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error);
  // Closing is always due; it also reports some damage.
  decoded = gdk_pixbuf_loader_close(loader, decoded ? &error : nullptr) && decoded;
  // The decoding error is of no further use.
  if (error) g_error_free(error);
  GdkPixbuf* icon = decoded ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (icon && rows_done < gdk_pixbuf_get_height(icon)) icon = nullptr;
  if (icon) g_object_ref(icon);
  g_object_unref(loader);
  return icon ? icon : fallback_tray_icon();
}

[[nodiscard]] util::Result<std::filesystem::path> write_tray_icon(GdkPixbuf* icon,
                                                                  const std::filesystem::path& dir,
                                                                  std::string_view name) {
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) {
    return std::unexpected(util::Error{"failed to create the tray icon folder " + dir.string() +
                                       ": " + g_strerror(errno)});
  }
  const std::filesystem::path file = dir / (std::string(name) + ".png");
  gchar* bytes = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  // Written whole and renamed into place, so the tray never reads half an image.
  const bool written = gdk_pixbuf_save_to_buffer(icon, &bytes, &size, "png", &error, nullptr) &&
                       g_file_set_contents(file.c_str(), bytes, static_cast<gssize>(size), &error);
  g_free(bytes);
  if (!written) {
    std::string why = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return std::unexpected(
        util::Error{"failed to write the tray icon " + file.string() + ": " + why});
  }
  return file;
}

[[nodiscard]] util::Result<IndicatorOutcome> start_indicator(
    const std::string& library, GtkMenu* menu, const std::filesystem::path& icon_file) {
  auto api = load_indicator(library);
  if (!api) return std::unexpected(std::move(api.error()));
  if (!*api) return IndicatorOutcome::NoLibrary;
  // Named by its file within a theme folder: hosts look the name up there.
  const std::string icon_name = icon_file.stem().string();
  IndicatorHandle indicator =
      (*api)->make("lumenwick", icon_name.c_str(), kCategoryApplicationStatus);
  if (!indicator) {
    return std::unexpected(util::Error{"failed to create the tray icon: the indicator refused"});
  }
  (*api)->set_icon_theme_path(indicator, icon_file.parent_path().c_str());
  (*api)->set_icon_full(indicator, icon_name.c_str(), "Lumenwick");
  // Indicators have no tooltip; hosts show the title instead. Nothing shows unless active.
  (*api)->set_title(indicator, "Lumenwick");
  (*api)->set_status(indicator, kStatusActive);
  (*api)->set_menu(indicator, menu);
  // The indicator's reference is never dropped: the tray stays until the process ends.
  return IndicatorOutcome::Registered;
}

[[nodiscard]] util::Result<void> setup_tray(shell::App& app) {
  std::shared_ptr<TrayHost> host = make_app_tray_host(app);
  GtkMenu* menu =
      build_tray_menu([host](std::string_view id) { handle_tray_menu_event(*host, id); });
  if (!menu) return std::unexpected(util::Error{"failed to create the tray menu"});
  g_object_ref_sink(menu);

  const std::string library = indicator_library();
  GdkPixbuf* icon = decode_tray_icon(built_in_png());
  // The indicator reads its image from a file, so it is written where only we can write.
  auto file = write_tray_icon(icon, std::filesystem::path(g_get_user_runtime_dir()) / "lumenwick",
                              "lumenwick-tray");
  g_object_unref(icon);
  util::Result<IndicatorOutcome> started =
      file ? start_indicator(library, menu, *file)
           : util::Result<IndicatorOutcome>(std::unexpected(std::move(file.error())));
  if (!started || *started == IndicatorOutcome::NoLibrary) gtk_widget_destroy(GTK_WIDGET(menu));
  // The indicator holds its own reference to a menu it took.
  g_object_unref(menu);
  if (!started) return std::unexpected(std::move(started.error()));
  if (*started == IndicatorOutcome::Registered) report_missing_tray_host();
  return {};
}

}  // namespace lumenwick::desktop
