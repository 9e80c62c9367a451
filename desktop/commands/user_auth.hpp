#pragma once

namespace lumenwick::shell::ipc {
class Registry;
}

namespace lumenwick::desktop::commands {

// has_user_auth_credentials: true whether or not anybody is signed in; the interface asks the
// sign-in status for the real answer.
void register_user_auth_commands(shell::ipc::Registry& registry);

}  // namespace lumenwick::desktop::commands
