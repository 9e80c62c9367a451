#pragma once

// Desktop notifications through the desktop's notify-send, one run per notification, with the
// same title and body handed to the interface ("notification-fallback") whenever a run fails;
// and the diagnosis behind the settings page's "Test" button.
//
// Every call blocks its thread for the life of the programs it runs: never call from the GUI
// thread.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/util/json_write.hpp"

namespace lumenwick::shell {
class AppHandle;
}

namespace lumenwick::desktop::services::notifications {

// The payload of "notification-fallback".
struct NotificationFallback {
  std::string title;
  std::string body;

  friend bool operator==(const NotificationFallback&, const NotificationFallback&) = default;
};

// A desktop entry to look for: an absolute path, or one below $HOME.
struct DesktopEntryCandidate {
  bool below_home = false;
  std::filesystem::path path;
  // What the notification's desktop-entry hint names when this entry is the one found.
  std::string id = "lumenwick-desktop";
};

std::vector<DesktopEntryCandidate> default_desktop_entries();

// Where the icon and the desktop entry are looked for, and how long a program may run. The
// defaults are the installed locations; tests point them at their own folders.
struct Options {
  std::filesystem::path installed_icon =
      "/usr/share/icons/hicolor/128x128/apps/lumenwick-desktop.png";
  // Below $APPDIR, the folder of an application image.
  std::filesystem::path image_icon = "usr/share/icons/hicolor/128x128/apps/lumenwick-desktop.png";
  // Beside the running executable's folder, for a development build.
  std::filesystem::path development_icon = "../../icons/icon.png";
  // The running executable; /proc/self/exe when absent.
  std::optional<std::filesystem::path> executable;
  std::vector<DesktopEntryCandidate> desktop_entries = default_desktop_entries();
  // A program that hangs is killed after this and counts as failed.
  std::chrono::milliseconds time_limit = std::chrono::seconds(10);
};

// Receives the fallback of a failed notification.
using FallbackSink = std::function<void(const NotificationFallback&)>;

// Emits "notification-fallback" {title, body} to every window; a failure is ignored.
void emit_fallback(shell::AppHandle& app, std::string title, std::string body);

// True when one of the desktop-entry candidates exists.
bool has_desktop_file(const Options& options = {});
// The id of the first candidate that exists, if any.
std::optional<std::string> desktop_entry_id(const Options& options = {});

// Runs notify-send once. True when it ran and exited with status 0; otherwise a line on
// standard error says why and the fallback has already been handed on.
bool show(shell::AppHandle& app, const std::string& title, const std::string& body);
bool show(const FallbackSink& fallback, const std::string& title, const std::string& body,
          const Options& options = {});

// What the diagnosis found; absent members are left out of its JSON form.
struct NotificationDiagnostics {
  bool test_result = false;
  std::optional<std::string> error_message;
  std::optional<std::string> notify_send_path;
  std::optional<std::string> dbus_session;
  std::optional<bool> gnome_banners_enabled;
  std::optional<bool> gnome_dnd_enabled;
};

// {"platform","delivery_method","test_result","error_message", then the members found}.
void write(util::JsonWriter& writer, const NotificationDiagnostics& diagnostics);

// Inspects notify-send, the session bus, GNOME's banner setting (on GNOME only: elsewhere it
// has no effect) and the desktop entry, then sends a test notification. The test never falls
// back to the window: its one outcome is the diagnosis. Never fails: whatever cannot be read is
// left absent.
NotificationDiagnostics diagnose(const Options& options = {});

}  // namespace lumenwick::desktop::services::notifications
