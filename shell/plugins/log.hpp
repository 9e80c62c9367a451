#pragma once

// "log": a page's record into the back end's log.

#include <memory>

#include "shell/plugins/plugin.hpp"

namespace lumenwick::shell::plugins {

// log {level 1…5, message, location?}.
std::unique_ptr<Plugin> make_log();

}  // namespace lumenwick::shell::plugins
