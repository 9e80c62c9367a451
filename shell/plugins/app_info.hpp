#pragma once

// "app", part of every application: what the package is.

#include <memory>

#include "shell/plugins/plugin.hpp"

namespace lumenwick::shell::plugins {

// version, name, identifier of the package.
std::unique_ptr<Plugin> make_app();

}  // namespace lumenwick::shell::plugins
