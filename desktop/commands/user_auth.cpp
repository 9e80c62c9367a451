#include "desktop/commands/user_auth.hpp"

#include "desktop/commands/codec.hpp"
#include "shell/ipc/registry.hpp"

namespace lumenwick::desktop::commands {

void register_user_auth_commands(shell::ipc::Registry& registry) {
  using namespace shell::ipc;
  registry.add(command("has_user_auth_credentials", Kind::Sync, params(), [] { return true; }));
}

}  // namespace lumenwick::desktop::commands
