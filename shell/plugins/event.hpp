#pragma once

// "event", part of every application: pages listen to and emit events through it.

#include <memory>

#include "shell/plugins/plugin.hpp"

namespace lumenwick::shell::plugins {

// listen, unlisten, emit, emit_to.
std::unique_ptr<Plugin> make_event();

}  // namespace lumenwick::shell::plugins
