#pragma once

namespace lumenwick::shell::ipc {
class Registry;
}

namespace lumenwick::desktop::commands {

// get_device_info: this installation's id and display name.
void register_device_commands(shell::ipc::Registry& registry);

}  // namespace lumenwick::desktop::commands
