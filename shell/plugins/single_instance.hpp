#pragma once

// The single-instance facility. The application id is a bus name: a later launch finds it
// owned, activates the running instance over the session bus and ends with 0 before any window
// or database exists. This plugin turns those later activations into a callback.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/plugins/plugin.hpp"

namespace lumenwick::shell::plugins {

// Runs on the GUI thread of the running instance with the later launch's arguments and working
// directory. The activation carries no command line, so both are empty.
using SecondInstanceHandler =
    std::function<void(App&, const std::vector<std::string>& args, const std::string& cwd)>;

// "single-instance": no commands.
std::unique_ptr<Plugin> make_single_instance(SecondInstanceHandler on_second_instance);

}  // namespace lumenwick::shell::plugins
