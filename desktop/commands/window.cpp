/*
 * Handlers here act on the program's two windows, looked up by label through the application
 * handle on each call, so no window pointer is kept between calls. The two popup commands treat a
 * missing window as nothing to do, while the test command reports it as an error. The two event
 * commands take the calling window instead and only emit through it.
 */
#include "desktop/commands/window.hpp"

#include <string>

#include "build_settings.hpp"
#include "desktop/commands/codec.hpp"
#include "desktop/common/windows.hpp"

namespace lumenwick::desktop::commands {
namespace {

using shell::ipc::command;
using shell::ipc::InjectApp;
using shell::ipc::InjectWindow;
using shell::ipc::Kind;
using shell::ipc::params;

util::Result<void> show_main_window(shell::AppHandle& app) {
  // Tidying up only: a popup that fails to hide must not keep the main window away.
  if (shell::WindowHandle* popup = app.window(kQuickAccessWindow)) (void)popup->hide();
  shell::WindowHandle* main = app.window(kMainWindow);
  if (!main) return {};
  // Focus is asked for only after a successful show; a failed show goes back to the caller and
  // leaves the focus alone.
  if (auto shown = main->show(); !shown) return shown;
  return main->set_focus();
}

util::Result<void> hide_quick_access(shell::AppHandle& app) {
  shell::WindowHandle* popup = app.window(kQuickAccessWindow);
  if (!popup) return {};
  return popup->hide();
}

}  // namespace

void register_window_commands(shell::ipc::Registry& registry) {
  registry.add(command("show_main_window", Kind::Sync, params(InjectApp{}), show_main_window));
  registry.add(command("hide_quick_access", Kind::Sync, params(InjectApp{}), hide_quick_access));
  // The events go to every window, whichever window called; no window changes.
  registry.add(command("toggle_focus_mode", Kind::Sync, params(InjectWindow{}),
                       [](shell::WindowHandle& window) { window.emit("toggle-focus-mode"); }));
  registry.add(command("show_quick_capture", Kind::Sync, params(InjectWindow{}),
                       [](shell::WindowHandle& window) { window.emit("show-quick-capture"); }));
}

void register_window_test_commands(shell::ipc::Registry& registry) {
  // The function is not a template, so the discarded branch is still checked by the compiler and
  // must stay valid in every build.
  if constexpr (build_settings::test_hooks) {
    registry.add(command("__test_window", Kind::Sync,
                         params(InjectApp{}, shell::ipc::Arg<std::string>("label"),
                                shell::ipc::Arg<std::string>("op")),
                         [](shell::AppHandle& app, const std::string& label,
                            const std::string& op) -> util::Result<void> {
                           // The label is checked before the operation, so a call with both
                           // unknown reports the label. With "main" and "hide", the result of
                           // hiding the main window is returned.
                           shell::WindowHandle* window = app.window(label);
                           if (!window)
                             return std::unexpected(util::Error{"no window labelled " + label});
                           if (op == "show") return window->show();
                           if (op == "hide") return window->hide();
                           if (op == "focus") return window->set_focus();
                           return std::unexpected(util::Error{"unknown window operation " + op});
                         }));
  } else {
    (void)registry;
  }
}

}  // namespace lumenwick::desktop::commands
