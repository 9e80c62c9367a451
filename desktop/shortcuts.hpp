#pragma once

// The application's four system-wide shortcuts: three bring up `main` with a request for the
// interface, one pauses or resumes the timer without showing anything.

#include <span>
#include <string_view>

#include "core/util/result.hpp"
#include "shell/app.hpp"
#include "shell/plugins/global_shortcut.hpp"

namespace lumenwick::desktop {

struct ShortcutBinding {
  shell::plugins::Shortcut shortcut;
  std::string_view label;  // as printed at registration
  std::string_view event;  // sent to every window with a null payload
  bool shows_main;         // `main` is shown and focused after the event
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

// Registers the facility with the application and then each shortcut, printing the header, a
// line per registered shortcut and a warning per failed one. Only a facility that cannot be
// registered is an error.
[[nodiscard]] util::Result<void> setup_global_shortcuts(shell::App& app);
[[nodiscard]] util::Result<void> setup_global_shortcuts(
    shell::App& app, shell::plugins::GlobalShortcutOptions options);

}  // namespace lumenwick::desktop
