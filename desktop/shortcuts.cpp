/*
 * Takes presses of four fixed key combinations from either an X11 key grab or the desktop portal
 * and turns them into events for the interface. The setup overloads end in the one taking a
 * ShortcutSetup, which registers the facility with the application first and then picks the path.
 * Both paths read the same constant table and meet in handle_global_shortcut, which posts the
 * event and any window work to the GUI thread. On Wayland the choice is made inside the portal's
 * probe callback, so setup may already have returned when keys are bound.
 */
#include "desktop/shortcuts.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "build_settings.hpp"
#include "core/util/line_sink.hpp"
#include "desktop/common/windows.hpp"
#include "desktop/services/shortcuts_portal.hpp"
#include "shell/window.hpp"

namespace lumenwick::desktop {
namespace {

using shell::plugins::GlobalShortcuts;
using shell::plugins::kControl;
using shell::plugins::Key;
using shell::plugins::kShift;
using shell::plugins::Shortcut;
using shell::plugins::ShortcutEvent;
using shell::plugins::ShortcutState;

constexpr std::uint8_t kControlShift = kControl | kShift;

// Lookups return pointers into this table and posted work keeps them, which is sound because the
// array lives for the whole process. Labels must keep the "keys: description" form, since
// description_of splits them there.
constexpr std::array kBindings = {
    ShortcutBinding{{kControl, Key::Space},
                    "Ctrl+Space: Quick Capture",
                    "show-quick-capture",
                    true,
                    "quick-capture",
                    "CTRL+space"},
    ShortcutBinding{{kControlShift, Key::KeyF},
                    "Ctrl+Shift+F: Toggle Focus Mode",
                    "toggle-focus-mode",
                    true,
                    "focus-mode",
                    "CTRL+SHIFT+f"},
    ShortcutBinding{{kControlShift, Key::KeyP},
                    "Ctrl+Shift+P: Pause/Resume Timer",
                    "toggle-pause",
                    false,
                    "pause-timer",
                    "CTRL+SHIFT+p"},
    ShortcutBinding{{kControlShift, Key::KeyT},
                    "Ctrl+Shift+T: Thought Trap",
                    "show-thought-trap",
                    true,
                    "thought-trap",
                    "CTRL+SHIFT+t"},
};

constexpr const char* kHeader = "Global shortcuts registered:";

void warn(const ShortcutBinding& binding, const std::string& reason) {
  // Whatever the cause, the user's likely remedy is the same: another program has the keys.
  util::write_line(util::Stream::Err, "  [WARN] " + std::string(binding.label) +
                                          " \u2014 already in use (" + reason + ")");
}

void register_on_x11(GlobalShortcuts& facility) {
  util::write_line(util::Stream::Out, kHeader);
  for (const auto& binding : kBindings) {
    // A refused key does not end the loop: the remaining bindings are still tried, so one taken
    // combination costs one shortcut.
    if (auto registered = facility.register_shortcut(binding.shortcut); registered) {
      util::write_line(util::Stream::Out, "  " + std::string(binding.label));
    } else {
      warn(binding, registered.error().message);
    }
  }
}

std::string_view description_of(const ShortcutBinding& binding) {
  // For "Ctrl+Space: Quick Capture" the separator is found at index 10, so the text from index 12,
  // "Quick Capture", is what the portal receives. A label without the separator is passed whole.
  const auto colon = binding.label.find(": ");
  return colon == std::string_view::npos ? binding.label : binding.label.substr(colon + 2);
}

void bind_through_portal(shell::App& app, services::ShortcutsPortal& portal) {
  util::write_line(util::Stream::Out, kHeader);
  std::vector<services::PortalShortcut> shortcuts;
  for (const auto& binding : kBindings) {
    shortcuts.push_back({std::string(binding.portal_id), std::string(description_of(binding)),
                         std::string(binding.portal_trigger)});
  }
  portal.bind(
      std::move(shortcuts),
      [&app](const std::string& id) {
        // The portal tells presses and releases apart itself: Activated is the press.
        if (const ShortcutBinding* binding = portal_shortcut(id)) {
          // A press is made up here so that the portal shares the X11 path; shortcut_action then
          // finds the same entry again, as no two entries share a key combination.
          handle_global_shortcut(app, binding->shortcut, ShortcutEvent{ShortcutState::Pressed});
        }
      },
      [](util::Result<std::vector<std::string>> bound) {
        // A failed bind warns for every binding with the same reason. A successful one may grant a
        // subset: with just "focus-mode" in the list, that label is printed and the other three
        // get a warning.
        for (const auto& binding : kBindings) {
          if (!bound) {
            warn(binding, bound.error().message);
          } else if (std::ranges::find(*bound, binding.portal_id) != bound->end()) {
            util::write_line(util::Stream::Out, "  " + std::string(binding.label));
          } else {
            warn(binding, "not granted by the desktop");
          }
        }
      });
}

// The portal's bus, or none when there is no session bus to reach it on.
GDBusConnection* portal_bus(const std::optional<std::string>& address) {
  GError* error = nullptr;
  // Either call gives the caller a reference to release. An explicit address gets a private
  // connection, which must authenticate and register as a message bus client itself; the session
  // bus connection is shared within the process.
  GDBusConnection* bus =
      address
          ? g_dbus_connection_new_for_address_sync(
                address->c_str(),
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &error)
          : g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  // The reason is dropped, since a null bus is enough for the caller to fall back to X11.
  if (error) g_error_free(error);
  return bus;
}

}  // namespace

DisplaySession display_session() {
  const char* type = std::getenv("XDG_SESSION_TYPE");
  // A session type that is set decides alone: with "x11" or "tty" the answer is X11 even if
  // WAYLAND_DISPLAY is set. An empty value counts as unset.
  if (type && *type) {
    return std::string_view(type) == "wayland" ? DisplaySession::Wayland : DisplaySession::X11;
  }
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return wayland && *wayland ? DisplaySession::Wayland : DisplaySession::X11;
}

const ShortcutBinding* portal_shortcut(std::string_view id) {
  for (const auto& binding : kBindings) {
    if (binding.portal_id == id) return &binding;
  }
  return nullptr;
}

std::span<const ShortcutBinding> application_shortcuts() { return kBindings; }

const ShortcutBinding* shortcut_action(const Shortcut& shortcut, const ShortcutEvent& event) {
  // Releases are dropped here, so holding and letting go of a combination acts once.
  if (event.state != ShortcutState::Pressed) return nullptr;
  for (const auto& binding : kBindings) {
    if (binding.shortcut == shortcut) return &binding;
  }
  return nullptr;
}

void handle_global_shortcut(shell::App& app, const Shortcut& shortcut, const ShortcutEvent& event) {
  const ShortcutBinding* binding = shortcut_action(shortcut, event);
  if (!binding) return;
  // Captures the table entry, not `shortcut` or `event`: those are the caller's references and may
  // be gone when the GUI thread runs this. `app` is held by reference and must still exist then.
  app.post_to_main([&app, binding] {
    app.emit(std::string(binding->event));
    if (!binding->shows_main) return;
    // A window that refuses to show or focus is no reason to report anything.
    if (shell::Window* main = app.window(kMainWindow)) {
      (void)main->show();
      (void)main->set_focus();
    }
  });
}

util::Result<void> setup_global_shortcuts(shell::App& app) {
  ShortcutSetup setup{.session = display_session()};
  // Test builds only: a display the facility cannot open stands for a session without X11 while
  // the windows keep theirs. An empty name would mean $DISPLAY to Xlib, so it is ignored.
  if constexpr (build_settings::test_hooks) {
    if (const char* display = std::getenv("LUMENWICK_TEST_SHORTCUT_DISPLAY"); display && *display) {
      setup.x11.display = display;
    }
  }
  return setup_global_shortcuts(app, std::move(setup));
}

// The session stays at its default, X11, so this overload never asks the portal.
util::Result<void> setup_global_shortcuts(shell::App& app,
                                          shell::plugins::GlobalShortcutOptions options) {
  return setup_global_shortcuts(app, ShortcutSetup{.x11 = std::move(options)});
}

util::Result<void> setup_global_shortcuts(shell::App& app, ShortcutSetup setup) {
  // The handler keeps the application and matches against the table it was given.
  auto facility = GlobalShortcuts::create(
      [&app](const Shortcut& shortcut, const ShortcutEvent& event) {
        handle_global_shortcut(app, shortcut, event);
      },
      std::move(setup.x11));
  // Refused when a facility is already held, and before any key is grabbed or line printed, so a
  // second setup leaves the first one's shortcuts alone.
  if (!app.manage_shared(facility)) {
    return std::unexpected(util::Error{"the global shortcut facility is registered already"});
  }
  if (setup.session == DisplaySession::Wayland) {
    // Key grabs on Wayland reach no other application: the portal is the way when it is there.
    if (GDBusConnection* bus = portal_bus(setup.portal_bus)) {
      auto portal = services::ShortcutsPortal::create(bus);
      // Gives back the reference portal_bus returned, now that the portal has been created from
      // the connection.
      g_object_unref(bus);
      (void)app.manage_shared(portal);  // the first of its kind, as the facility above was
      // The callback holds weak pointers so that a pending probe keeps neither object alive; the
      // application's shared references do that.
      std::weak_ptr<services::ShortcutsPortal> weak = portal;
      std::weak_ptr<GlobalShortcuts> weak_facility = facility;
      portal->probe([&app, weak, weak_facility](bool offered) {
        auto portal = weak.lock();
        auto facility = weak_facility.lock();
        // An unavailable interface or a vanished portal leads to the X11 grabs, provided the
        // facility still exists. With both gone, nothing is registered.
        if (offered && portal) {
          bind_through_portal(app, *portal);
        } else if (facility) {
          register_on_x11(*facility);
        }
      });
      // Success here means that the probe was started; refused shortcuts show up as warnings, not
      // as an error.
      return {};
    }
  }
  // Reached on X11, and on Wayland when no bus could be opened.
  register_on_x11(*facility);
  return {};
}

}  // namespace lumenwick::desktop
