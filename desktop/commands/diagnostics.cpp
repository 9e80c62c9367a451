#include "desktop/commands/diagnostics.hpp"

#include "desktop/commands/codec.hpp"
#include "desktop/services/notifications.hpp"

namespace lumenwick::desktop::commands {

void register_diagnostics_commands(shell::ipc::Registry& registry) {
  using shell::ipc::command;
  using shell::ipc::Kind;
  using shell::ipc::params;
  // Holds one runtime worker while its programs run; never the GUI thread.
  registry.add(command("diagnose_notifications", Kind::Async, params(),
                       [] { return services::notifications::diagnose(); }));
}

}  // namespace lumenwick::desktop::commands
