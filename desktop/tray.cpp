/*
 * Puts an icon with a menu in the desktop's status area and turns clicks into window actions.
 * setup_tray builds the GTK menu, decodes the embedded image, writes it to a file, and hands both
 * to an indicator library opened at run time. A click goes from the item's "activate" signal
 * through one shared callback to handle_tray_menu_event, which acts only through the TrayHost
 * interface. A missing library still counts as a successful setup, while an image that cannot be
 * written, a missing symbol or a refused indicator is returned as an error. After a registration
 * the session bus is asked whether a host will show the icon, and the answer affects only the log.
 */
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

// The ids are the link to handle_tray_menu_event: an id changed here without its branch there
// makes the click do nothing. The divider ids have no branch, and their items get no click
// handler.
constexpr TrayItem kItems[] = {
    {"quick-access", "Quick Access", true},
    {"show", "Open Full App", true},
    {"sep1", kTrayDivider, false},
    {"focus", "Start Focus Session", true},
    {"capture", "Quick Capture", true},
    {"sep2", kTrayDivider, false},
    {"quit", "Quit", true},
};

// The application's mark (packaging/icons), as the window icon desktop/icons/32x32.png.
constexpr std::uint8_t kTrayIconPng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52,
    0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x20, 0x08, 0x06, 0x00, 0x00, 0x00, 0x73, 0x7a, 0x7a,
    0xf4, 0x00, 0x00, 0x02, 0x60, 0x49, 0x44, 0x41, 0x54, 0x58, 0x85, 0xc5, 0x96, 0xc1, 0x6b, 0x13,
    0x51, 0x10, 0x87, 0xbf, 0xb7, 0x9b, 0x6c, 0xb6, 0x4d, 0x5a, 0x6b, 0xd0, 0x9a, 0xb4, 0x17, 0x8b,
    0xd1, 0x83, 0x54, 0x53, 0xb4, 0x85, 0xf6, 0x20, 0x52, 0xe9, 0xa5, 0x10, 0x44, 0xf1, 0xa0, 0xd8,
    0x83, 0x62, 0x91, 0xe2, 0xa1, 0xa0, 0xd4, 0x9b, 0x17, 0x05, 0x05, 0x11, 0xc1, 0x43, 0xf4, 0xd2,
    0x8b, 0x08, 0xed, 0x9f, 0xe0, 0x41, 0x41, 0x8b, 0x9e, 0xaa, 0x20, 0xa4, 0xb4, 0xa9, 0x1a, 0x42,
    0xdb, 0x83, 0x05, 0xdb, 0x52, 0x2a, 0x69, 0x63, 0x37, 0x9a, 0xe4, 0x79, 0x48, 0xb3, 0x09, 0xa4,
    0x1e, 0xba, 0xd9, 0x6c, 0x06, 0xde, 0x61, 0x66, 0x76, 0xe6, 0xf7, 0xb1, 0xf3, 0x78, 0xef, 0x41,
    0x9d, 0x4d, 0x94, 0x3b, 0xa1, 0xd0, 0xa8, 0x47, 0x6f, 0x64, 0x44, 0x08, 0x71, 0x55, 0x42, 0x27,
    0xe0, 0xb5, 0x49, 0x27, 0x2d, 0x60, 0x4e, 0xc2, 0xa4, 0x91, 0x96, 0xe3, 0xc9, 0x64, 0x34, 0x53,
    0x01, 0x10, 0x0e, 0xdf, 0x69, 0xcf, 0x91, 0x7b, 0x0d, 0x84, 0x6d, 0x12, 0xfd, 0x9f, 0xc5, 0x54,
    0xd4, 0xc8, 0xcc, 0xcc, 0xb3, 0x65, 0x13, 0x20, 0x14, 0x1a, 0xf5, 0xe8, 0x5e, 0xf1, 0xc9, 0x01,
    0x71, 0x13, 0xc2, 0x48, 0xcb, 0xde, 0x64, 0x32, 0x9a, 0x51, 0x00, 0xf4, 0x46, 0x46, 0x1c, 0x14,
    0x07, 0xe8, 0x6a, 0xf0, 0x2a, 0x37, 0x01, 0x14, 0x00, 0x84, 0x18, 0x72, 0x50, 0x1c, 0x00, 0x89,
    0x1c, 0x2a, 0x01, 0xc0, 0x71, 0xa7, 0x01, 0x28, 0x6c, 0x72, 0x13, 0xc0, 0x57, 0x07, 0x00, 0x5f,
    0x39, 0x80, 0x25, 0xf3, 0x7a, 0xb2, 0x78, 0x3d, 0xd9, 0xaa, 0x28, 0xaa, 0x02, 0xb8, 0x3b, 0x90,
    0x60, 0xec, 0x5c, 0xa2, 0x2a, 0x00, 0x97, 0xd5, 0xc2, 0xbe, 0x8e, 0x75, 0x2e, 0x85, 0x7f, 0x00,
    0xf0, 0xf6, 0x6b, 0x80, 0xe9, 0x25, 0xbf, 0xa5, 0x3e, 0x96, 0xfe, 0x80, 0xcf, 0x93, 0xe5, 0x41,
    0x24, 0x8e, 0x10, 0x20, 0x04, 0x3c, 0x3a, 0x3f, 0x47, 0xb3, 0x6e, 0x6d, 0x14, 0x96, 0x00, 0xc6,
    0x06, 0x12, 0x04, 0x9b, 0x0d, 0xd3, 0x6f, 0x6d, 0x32, 0xb8, 0xdd, 0x6f, 0x6d, 0x14, 0x7b, 0x06,
    0x68, 0xdb, 0x67, 0x70, 0xe1, 0xe4, 0x72, 0x45, 0xfc, 0x62, 0xd7, 0x32, 0xed, 0x2d, 0xdb, 0xb5,
    0x07, 0xb8, 0xd1, 0xb7, 0x88, 0x4b, 0x91, 0x15, 0x71, 0x97, 0x22, 0xb9, 0xd6, 0xbb, 0x54, 0x7b,
    0x80, 0xfe, 0x63, 0x6b, 0x25, 0xa7, 0xc1, 0x5f, 0x58, 0xc5, 0xdc, 0xd1, 0xb5, 0x5d, 0x2a, 0x6c,
    0x04, 0x68, 0xd4, 0x72, 0xb4, 0x36, 0xed, 0xcc, 0x5e, 0xb8, 0xa0, 0xf3, 0x32, 0x9c, 0xb8, 0x02,
    0x8a, 0x1b, 0x80, 0x40, 0xb3, 0x41, 0x83, 0x3b, 0x57, 0x3b, 0x00, 0x4d, 0xcd, 0x97, 0x9c, 0x8e,
    0xb3, 0xd0, 0x14, 0x04, 0x5f, 0x00, 0x0e, 0x9f, 0x29, 0x7d, 0xe3, 0xca, 0xef, 0x52, 0x69, 0x13,
    0x40, 0xca, 0x70, 0xb1, 0x69, 0xec, 0x1c, 0x1d, 0x6d, 0xa7, 0x4a, 0x89, 0xe0, 0x69, 0x33, 0x9f,
    0x32, 0xdc, 0xb5, 0x03, 0xc8, 0x4b, 0xc1, 0xfb, 0x44, 0x6b, 0x65, 0xa9, 0x28, 0xbc, 0x6b, 0xde,
    0x7d, 0x3f, 0x84, 0xac, 0xdc, 0x9f, 0xf6, 0x01, 0x00, 0x3c, 0xff, 0x10, 0x62, 0x63, 0x5b, 0x83,
    0xc5, 0x29, 0x90, 0xf9, 0xc2, 0x5a, 0x98, 0x62, 0xe3, 0xb7, 0xc6, 0x8b, 0x8f, 0x47, 0xf6, 0xda,
    0x6e, 0xef, 0x47, 0xf1, 0xcf, 0x94, 0xce, 0xf5, 0x57, 0xdd, 0xdc, 0x1b, 0xfc, 0x46, 0xcf, 0xea,
    0x53, 0x00, 0x3e, 0x27, 0x34, 0x1e, 0xbe, 0xe9, 0x61, 0x25, 0xa5, 0xd7, 0x1e, 0x00, 0x60, 0x61,
    0xdd, 0xc7, 0xf0, 0x44, 0x37, 0xba, 0xbb, 0xb0, 0xe1, 0x8c, 0xbf, 0xd6, 0xef, 0x34, 0xcb, 0x97,
    0x51, 0xb5, 0xc2, 0x45, 0xab, 0xbe, 0x83, 0x4d, 0x00, 0x5b, 0x75, 0xd0, 0x4e, 0x95, 0x03, 0xcc,
    0xd7, 0x01, 0x60, 0xbe, 0x1c, 0x60, 0xc2, 0x69, 0x75, 0x81, 0x98, 0x34, 0x01, 0x8c, 0xb4, 0x1c,
    0x07, 0x62, 0x0e, 0xea, 0xc7, 0xf2, 0xd9, 0xfd, 0xe3, 0x26, 0x40, 0x32, 0x19, 0xcd, 0xa8, 0xa8,
    0x11, 0x87, 0x20, 0x62, 0x2a, 0x6a, 0x24, 0x1e, 0xbf, 0xff, 0x07, 0x40, 0x2d, 0x46, 0x57, 0x56,
    0xa6, 0x37, 0x0f, 0x1e, 0x18, 0x7c, 0xa9, 0x28, 0xc6, 0x2a, 0xe0, 0x07, 0x5a, 0x00, 0xcd, 0x26,
    0xd1, 0x2d, 0xa4, 0xfc, 0x22, 0x84, 0xf2, 0x44, 0x66, 0xfd, 0xb7, 0x66, 0x67, 0x1f, 0xff, 0xb2,
    0xa9, 0x6f, 0xf5, 0xf6, 0x0f, 0x3d, 0x9f, 0xa5, 0x17, 0xab, 0x66, 0x46, 0xc7, 0x00, 0x00, 0x00,
    0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82,
};

constexpr int kIconSize = 32;
// Packed as red, green, blue, alpha: 0x0D, 0x94, 0x88 and 0xFF, so fully opaque.
constexpr guint32 kFallbackRgba = 0x0D9488FF;
constexpr auto kQuitGrace = std::chrono::milliseconds(500);

// --- the menu's host over the application ---

class AppTrayHost final : public TrayHost {
 public:
  explicit AppTrayHost(shell::App& app) : m_app(app) {}

  bool has_window(std::string_view label) override { return m_app.window(label) != nullptr; }

  // Each request looks its window up again, and an unknown label ends the call with the error from
  // find.
  util::Result<void> move_to_top_right(std::string_view label) override {
    LW_TRY_ASSIGN(auto window, find(label));
    return shell::plugins::move_window(*window, shell::plugins::Position::TopRight);
  }

  util::Result<void> show(std::string_view label) override {
    LW_TRY_ASSIGN(auto window, find(label));
    return (window)->show();
  }

  util::Result<void> focus(std::string_view label) override {
    LW_TRY_ASSIGN(auto window, find(label));
    return (window)->set_focus();
  }

  util::Result<void> emit(std::string_view event) override {
    m_app.emit(std::string(event), nullptr);
    return {};
  }

  // Does nothing when no SseState is registered.
  void stop_live_events() override {
    if (auto sse = m_app.state<SseState>()) stop_sse_connection(*sse);
  }

  void quit_after_delay() override {
    // The exit request passes the run-event callback, which stops the live-event client again.
    shell::App& app = m_app;
    // Captures the application and not `this`, so the task does not depend on the host's lifetime;
    // the application must still exist when the 500 ms are over. The sleep runs in the spawned
    // task, which leaves the GUI thread free to handle events meanwhile.
    app.spawn([&app] {
      std::this_thread::sleep_for(kQuitGrace);
      app.exit(0);
    });
  }

 private:
  // No window pointer is kept between calls, so a window that disappears between two steps gives
  // an error and not a stale pointer.
  util::Result<shell::Window*> find(std::string_view label) {
    if (shell::Window* window = m_app.window(label)) return window;
    return std::unexpected(util::Error{"no window labelled " + std::string(label)});
  }

  // Not owned. The menu's callback keeps the host alive, so the application must outlive the menu
  // too.
  shell::App& m_app;
};

// --- the indicator library ---

// The library's C interface, as far as we use it.
using IndicatorHandle = void*;
// These stand in for the library's C enums, because its header is not included; the values must
// match its binary interface.
constexpr int kCategoryApplicationStatus = 0;
constexpr int kStatusActive = 1;

// The signatures must match the library's exported functions exactly, since a symbol lookup checks
// no types. The null defaults never reach a caller: load_indicator hands the table out only when
// all six are resolved.
struct IndicatorApi {
  IndicatorHandle (*make)(const char* id, const char* icon_name, int category) = nullptr;
  void (*set_status)(IndicatorHandle, int status) = nullptr;
  void (*set_menu)(IndicatorHandle, GtkMenu* menu) = nullptr;
  void (*set_title)(IndicatorHandle, const char* title) = nullptr;
  void (*set_icon_theme_path)(IndicatorHandle, const char* path) = nullptr;
  void (*set_icon_full)(IndicatorHandle, const char* icon_name, const char* description) = nullptr;
};

// F is deduced from the slot, so the address is cast to exactly the type the struct declares. On
// failure the slot keeps its null and the error names both the library and the symbol.
template <typename F>
util::Result<void> resolve(void* library, const std::string& name, const char* symbol, F& slot) {
  // Drops any older loader message. Success is then judged by the address alone, as a null
  // function pointer could not be called anyway.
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
util::Result<std::optional<IndicatorApi>> load_indicator(const std::string& name) {
  // Kept loaded: the indicator lives until the process ends.
  void* library = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    // Read at once, because the next loader call may replace the message; it can also be null,
    // hence the substitute text below.
    const char* why = dlerror();
    log()->warn("[Tray] {} is not available ({}); running without a tray icon", name,
                why ? why : "unknown error");
    // A successful result holding an empty optional is how the caller tells "not installed" from
    // an error.
    return std::optional<IndicatorApi>{};
  }
  IndicatorApi api;
  // The braces evaluate all six lookups before the loop looks at the first result, so the first
  // failure in this order is the one reported. If set_title and set_icon_full were both missing,
  // the error would name app_indicator_set_title.
  for (auto done : {
           resolve(library, name, "app_indicator_new", api.make),
           resolve(library, name, "app_indicator_set_status", api.set_status),
           resolve(library, name, "app_indicator_set_menu", api.set_menu),
           resolve(library, name, "app_indicator_set_title", api.set_title),
           resolve(library, name, "app_indicator_set_icon_theme_path", api.set_icon_theme_path),
           resolve(library, name, "app_indicator_set_icon_full", api.set_icon_full),
       }) {
    if (!done) {
      // Unloading is possible here because none of the library's functions has been called yet and
      // the half-filled table is dropped with this return.
      dlclose(library);
      return std::unexpected(std::move(done.error()));
    }
  }
  return std::optional<IndicatorApi>{api};
}

// --- menu items ---

struct ItemClick {
  // Every enabled item has its own ItemClick on the heap, but they share a single callback, which
  // is destroyed when the last of them is released.
  std::shared_ptr<std::function<void(std::string_view)>> on_click;
  std::string id;
};

// `data` is the ItemClick connected in build_tray_menu; it stays owned by the signal connection,
// so it is only read here.
void on_item_activate(GtkMenuItem*, gpointer data) {
  const auto* click = static_cast<ItemClick*>(data);
  (*click->on_click)(click->id);
}

// GLib calls this when the handler's closure is finalized, which happens at the latest when the
// menu item is destroyed.
void release_item_click(gpointer data, GClosure*) { delete static_cast<ItemClick*>(data); }

// Test builds only: the seams of the end-to-end tests.
std::string indicator_library() {
  if constexpr (build_settings::test_hooks) {
    // A variable that is set but empty counts as unset, so the usual library name applies.
    if (const char* name = std::getenv("LUMENWICK_TEST_TRAY_LIBRARY"); name && *name) return name;
  }
  return kIndicatorLibrary;
}

std::span<const std::uint8_t> built_in_png() {
  if constexpr (build_settings::test_hooks) {
    // Static, because the returned span only points at the bytes and is used after this function
    // has returned.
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
  // Stays false on every doubtful outcome: an error reply such as no watcher or a timeout, a value
  // that is not a boolean, or a plain false. All of them lead to the warning.
  bool hosted = false;
  if (reply) {
    GVariant* value = nullptr;
    // Unpacking gives a reference of its own to the inner value, so value and reply are each
    // released.
    g_variant_get(reply, "(v)", &value);
    hosted = value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) &&
             g_variant_get_boolean(value);
    if (value) g_variant_unref(value);
    g_variant_unref(reply);
  }
  if (error) g_error_free(error);
  // A positive answer is not logged.
  if (!hosted) {
    log()->warn(
        "[Tray] No StatusNotifier host on the session bus: the tray icon and its menu (with "
        "Quick Access) show only where the desktop has an X11 system tray (see README)");
  }
}

// The question is sent without waiting, and on_tray_host_answer gets the reply from the main loop.
// The flag keeps the bus from starting a watcher just to answer, and after 2000 ms the call ends
// with an error, which counts as no host.
void report_missing_tray_host() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  // Without a session bus there is nobody to ask, and nothing is logged.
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

// The order within each branch matters, and so does the place of the window check: with no window
// to act on, the steps after the check are skipped.
void handle_tray_menu_event(TrayHost& host, std::string_view id) {
  // Every request is best-effort: a failure is ignored and the next step still runs.
  if (id == "quick-access") {
    // The popup is moved before it is shown, so that it does not appear in its old place first.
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
    // Unlike in the focus branch, the event has already gone out by now, even when there is no
    // main window.
    if (!host.has_window(kMainWindow)) return;
    (void)host.show(kMainWindow);
    (void)host.focus(kMainWindow);
  } else if (id == "focus") {
    // Checked before the event here: without a main window "start-focus" is not sent at all.
    // Otherwise the event goes out last, once showing and focusing have been requested.
    if (!host.has_window(kMainWindow)) return;
    (void)host.show(kMainWindow);
    (void)host.focus(kMainWindow);
    (void)host.emit("start-focus");
  } else if (id == "quit") {
    // The client is stopped before the delay begins, so the grace period is time for it to wind
    // down. Both calls come back without waiting for the exit.
    host.stop_live_events();
    host.quit_after_delay();
  }
}

// The menu comes back with a floating reference, which the caller has to sink. The callback lives
// as long as any enabled item, so whatever it captures must stay valid until the menu is
// destroyed.
GtkMenu* build_tray_menu(std::function<void(std::string_view)> on_click) {
  auto shared = std::make_shared<std::function<void(std::string_view)>>(std::move(on_click));
  GtkWidget* menu = gtk_menu_new();
  for (const TrayItem& item : kItems) {
    // Plain labels: no mnemonic, no accelerator.
    GtkWidget* entry = gtk_menu_item_new_with_label(std::string(item.text).c_str());
    gtk_widget_set_sensitive(entry, item.enabled);
    // A divider is insensitive and gets no handler, so `on_click` never sees its id.
    if (item.enabled) {
      // The new ItemClick passes to the connection, which frees it through release_item_click.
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

// The caller owns the returned reference.
GdkPixbuf* fallback_tray_icon() {
  // Eight bits per sample with an alpha channel, which makes four bytes a pixel.
  GdkPixbuf* icon = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, kIconSize, kIconSize);
  gdk_pixbuf_fill(icon, kFallbackRgba);
  return icon;
}

// The caller gets a reference of its own in either case, whether the image was decoded or
// replaced, and so can release the result without asking which one it is.
GdkPixbuf* decode_tray_icon(std::span<const std::uint8_t> png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  // A cut-off image closes without an error but leaves rows undecoded: count the rows done.
  int rows_done = 0;
  // Keeps the lowest row reached so far. For an image 32 rows high, an update with y 31 and height
  // 1 gives 32 and the image is complete; if the data stops after y 19, the count stays at 20 and
  // the fallback is used.
  g_signal_connect(
      loader, "area-updated",
      G_CALLBACK(+[](GdkPixbufLoader*, gint, gint y, gint, gint height, gpointer rows) {
        int& done = *static_cast<int*>(rows);
        done = std::max(done, y + height);
      }),
      &rows_done);
  GError* error = nullptr;
  // Empty input skips the write. A failed write has already filled `error`, and GLib does not
  // allow a set error to be overwritten, which is why the close below then gets a null in its
  // place. The close stands on the left of its `&&` so that it runs even after a failed write.
  bool decoded = !png.empty() && gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error);
  // Closing is always due; it also reports some damage.
  decoded = gdk_pixbuf_loader_close(loader, decoded ? &error : nullptr) && decoded;
  // The decoding error is of no further use.
  if (error) g_error_free(error);
  GdkPixbuf* icon = decoded ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (icon && rows_done < gdk_pixbuf_get_height(icon)) icon = nullptr;
  // The loader owns the pixbuf, so a reference is taken before the loader is released; otherwise
  // the image would go with it.
  if (icon) g_object_ref(icon);
  g_object_unref(loader);
  return icon ? icon : fallback_tray_icon();
}

util::Result<std::filesystem::path> write_tray_icon(GdkPixbuf* icon,
                                                    const std::filesystem::path& dir,
                                                    std::string_view name) {
  // The mode applies only to folders created by this call; an existing folder keeps its
  // permissions and is not an error.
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
  // Harmless when encoding failed, since `bytes` is then still null.
  g_free(bytes);
  if (!written) {
    // The message is copied before the error that owns it is freed.
    std::string why = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return std::unexpected(
        util::Error{"failed to write the tray icon " + file.string() + ": " + why});
  }
  return file;
}

// Every error return comes before set_menu, so after an error the menu is still entirely the
// caller's and can be destroyed.
util::Result<IndicatorOutcome> start_indicator(const std::string& library, GtkMenu* menu,
                                               const std::filesystem::path& icon_file) {
  LW_TRY_ASSIGN(auto api, load_indicator(library));
  // Passes the missing library on as an outcome; load_indicator has already logged it.
  if (!api) return IndicatorOutcome::NoLibrary;
  // Named by its file within a theme folder: hosts look the name up there.
  const std::string icon_name = icon_file.stem().string();
  // For a file /a/b/lumenwick-tray.png the icon name is "lumenwick-tray" and the theme folder set
  // below is /a/b. Both parts are needed to find the image.
  IndicatorHandle indicator = api->make("lumenwick", icon_name.c_str(), kCategoryApplicationStatus);
  if (!indicator) {
    return std::unexpected(util::Error{"failed to create the tray icon: the indicator refused"});
  }
  api->set_icon_theme_path(indicator, icon_file.parent_path().c_str());
  api->set_icon_full(indicator, icon_name.c_str(), "Lumenwick");
  // Indicators have no tooltip; hosts show the title instead. Nothing shows unless active.
  api->set_title(indicator, "Lumenwick");
  // Made active only after the folder, the image and the title are in place.
  api->set_status(indicator, kStatusActive);
  api->set_menu(indicator, menu);
  // The indicator's reference is never dropped: the tray stays until the process ends.
  return IndicatorOutcome::Registered;
}

util::Result<void> setup_tray(shell::App& app) {
  // Shared because the callback holds a copy: the host lives on in the menu after this function
  // returns.
  std::shared_ptr<TrayHost> host = make_app_tray_host(app);
  GtkMenu* menu =
      build_tray_menu([host](std::string_view id) { handle_tray_menu_event(*host, id); });
  if (!menu) return std::unexpected(util::Error{"failed to create the tray menu"});
  // Turns the floating reference into one we own, so the menu stays valid until the unref below,
  // whether or not an indicator takes it.
  g_object_ref_sink(menu);

  const std::string library = indicator_library();
  GdkPixbuf* icon = decode_tray_icon(built_in_png());
  // The indicator reads its image from a file, so it is written where only we can write.
  auto file = write_tray_icon(icon, std::filesystem::path(g_get_user_runtime_dir()) / "lumenwick",
                              "lumenwick-tray");
  // The image is released even when the write failed, as only the file is used from here on.
  g_object_unref(icon);
  // A failed write becomes the same kind of result as a failed registration, so both go through
  // the one cleanup below.
  util::Result<IndicatorOutcome> started =
      file ? start_indicator(library, menu, *file)
           : util::Result<IndicatorOutcome>(std::unexpected(std::move(file.error())));
  // No indicator took the menu in these cases. Destroying it also releases its items, their click
  // data and with them the host. This must precede the unref, which may drop the last reference.
  if (!started || *started == IndicatorOutcome::NoLibrary) gtk_widget_destroy(GTK_WIDGET(menu));
  // The indicator holds its own reference to a menu it took.
  g_object_unref(menu);
  if (!started) return std::unexpected(std::move(started.error()));
  // Asked only when an icon exists. With no library this is skipped, and the setup still reports
  // success.
  if (*started == IndicatorOutcome::Registered) report_missing_tray_host();
  return {};
}

}  // namespace lumenwick::desktop
