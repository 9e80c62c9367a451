#pragma once

// The tray icon and its menu: the way back in while every window is hidden. The indicator
// library is loaded at run time, so a desktop without it still runs the program, trayless.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/util/result.hpp"
#include "shell/app.hpp"

namespace lumenwick::desktop {

// 13 × U+2500: dividers are disabled items showing this line, not separators.
inline constexpr std::string_view kTrayDivider =
    "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500";

struct TrayItem {
  std::string_view id;
  std::string_view text;
  bool enabled;
};

// The menu's items, top to bottom. None has an accelerator.
std::span<const TrayItem> tray_menu_items();

// What the menu's actions need of the running application. Every request may fail; the
// actions ignore the failure and go on.
class TrayHost {
 public:
  virtual ~TrayHost() = default;

  virtual bool has_window(std::string_view label) = 0;
  virtual util::Result<void> move_to_top_right(std::string_view label) = 0;
  virtual util::Result<void> show(std::string_view label) = 0;
  virtual util::Result<void> focus(std::string_view label) = 0;
  // To every window, with no payload.
  virtual util::Result<void> emit(std::string_view event) = 0;
  // Stops the live-event client when its state is registered.
  virtual void stop_live_events() = 0;
  // Detached on the runtime: waits out the grace period, then requests the exit with code 0.
  virtual void quit_after_delay() = 0;
};

// The shell's application as the menu's host.
std::unique_ptr<TrayHost> make_app_tray_host(shell::App& app);

// Acts on the clicked item's id; an unknown id does nothing. GUI thread.
void handle_tray_menu_event(TrayHost& host, std::string_view id);

// A shown GtkMenu of the items; activating an enabled item calls `on_click` with its id. The
// menu is floating-owned by the caller.
GtkMenu* build_tray_menu(std::function<void(std::string_view)> on_click);

// The built-in 32 × 32 image, PNG.
std::span<const std::uint8_t> tray_icon_png();
// 32 × 32, every pixel opaque #0D9488.
GdkPixbuf* fallback_tray_icon();
// `png` decoded by the toolkit's image loader, or the fallback image when it cannot be.
GdkPixbuf* decode_tray_icon(std::span<const std::uint8_t> png);
// Writes `icon` as `<dir>/<name>.png`, the folder made private when it is new: the indicator
// takes only icons from files.
util::Result<std::filesystem::path> write_tray_icon(GdkPixbuf* icon,
                                                    const std::filesystem::path& dir,
                                                    std::string_view name);

inline constexpr const char* kIndicatorLibrary = "libayatana-appindicator3.so.1";

enum class IndicatorOutcome {
  Registered,
  NoLibrary,  // the library is not installed: logged at Warn, and there is no tray
};

// Loads `library` and makes the indicator with `menu`, the icon file and the title
// "Lumenwick", status active. A library lacking an entry point, or an indicator that cannot be
// made, is an error. The indicator lives until the process ends.
util::Result<IndicatorOutcome> start_indicator(const std::string& library, GtkMenu* menu,
                                               const std::filesystem::path& icon_file);

// Builds the menu and the icon and registers the indicator. An error aborts the start; a
// missing library does not. GUI thread.
util::Result<void> setup_tray(shell::App& app);

}  // namespace lumenwick::desktop
