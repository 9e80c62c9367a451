#pragma once

// The notification diagnosis behind the settings page's "Test" button.

#include "shell/ipc/registry.hpp"

namespace lumenwick::desktop::commands {

// diagnose_notifications: async, the application handle injected; answers the diagnosis record.
void register_diagnostics_commands(shell::ipc::Registry& registry);

}  // namespace lumenwick::desktop::commands
