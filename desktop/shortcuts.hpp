#pragma once

// The application's four system-wide shortcuts: three bring up `main` with a request for the
// interface, one pauses or resumes the timer without showing anything. A Wayland session whose
// desktop portal offers global shortcuts binds them there; any other grabs the keys on X11.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/util/result.hpp"
#include "shell/app.hpp"
#include "shell/plugins/global_shortcut.hpp"

namespace lumenwick::desktop {

struct ShortcutBinding {
  shell::plugins::Shortcut shortcut;
  std::string_view label;           // as printed at registration
  std::string_view event;           // sent to every window with a null payload
  bool shows_main;                  // `main` is shown and focused after the event
  std::string_view portal_id;       // the desktop portal keeps the user's keys under this id
  std::string_view portal_trigger;  // the keys asked of the portal, in its notation
};

enum class DisplaySession { X11, Wayland };

// Wayland when XDG_SESSION_TYPE says so, or, with no session type, when WAYLAND_DISPLAY is set.
DisplaySession display_session();

struct ShortcutSetup {
  DisplaySession session = DisplaySession::X11;
  shell::plugins::GlobalShortcutOptions x11;
  // The bus of the desktop portal; none is the session bus.
  std::optional<std::string> portal_bus;
};

// In registration order.
std::span<const ShortcutBinding> application_shortcuts();

// The binding a key event asks for: none for a release or for a shortcut not in the table.
const ShortcutBinding* shortcut_action(const shell::plugins::Shortcut& shortcut,
                                       const shell::plugins::ShortcutEvent& event);

// The facility's handler; safe on any thread. The work is posted to the GUI thread: the event
// is sent first, so the interface in `main` has it even while the window is still hidden.
void handle_global_shortcut(shell::App& app, const shell::plugins::Shortcut& shortcut,
                            const shell::plugins::ShortcutEvent& event);

// The binding the desktop portal knows by `id`, or none.
const ShortcutBinding* portal_shortcut(std::string_view id);

// Registers the facility with the application and then each shortcut, printing the header, a
// line per registered shortcut and a warning per failed one. Only a facility that cannot be
// registered is an error. On Wayland the portal is asked first, so the lines follow once it
// answered (and once the user did, when the desktop asks them); without the portal's interface
// the X11 path runs as anywhere else.
util::Result<void> setup_global_shortcuts(shell::App& app);
util::Result<void> setup_global_shortcuts(shell::App& app,
                                          shell::plugins::GlobalShortcutOptions options);
util::Result<void> setup_global_shortcuts(shell::App& app, ShortcutSetup setup);

}  // namespace lumenwick::desktop
