#pragma once

#include <memory>
#include <vector>

#include "shell/plugins/plugin.hpp"

namespace lumenwick::desktop {

// The application's plugins in their order, which is the order of their set-up and of their
// page scripts: log, notification, autostart, shell, dialog, positioner, updater, process,
// single-instance.
std::vector<std::unique_ptr<shell::Plugin>> application_plugins();

}  // namespace lumenwick::desktop
