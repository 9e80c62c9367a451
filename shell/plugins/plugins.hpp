#pragma once

#include <memory>

#include "shell/plugins/plugin.hpp"

// The shell's own plugins. "event" and "app" are part of every application; the others are
// registered by the program in its order.
namespace lumenwick::shell::plugins {

// listen, unlisten, emit, emit_to.
std::unique_ptr<Plugin> make_event();
// version, name, identifier of the package.
std::unique_ptr<Plugin> make_app();
// log: a page's record into the back end's log.
std::unique_ptr<Plugin> make_log();
// The page's Notification object and its permission; delivery goes through notify-send.
std::unique_ptr<Plugin> make_notification();

}  // namespace lumenwick::shell::plugins
