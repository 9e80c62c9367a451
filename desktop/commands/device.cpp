/*
 * Registers the async IPC command that reads this device's info, passing the injected database
 * pool straight on to the core device code.
 */
#include "desktop/commands/device.hpp"

#include "core/device.hpp"
#include "desktop/commands/codec.hpp"
#include "shell/ipc/registry.hpp"

namespace lumenwick::desktop::commands {

void register_device_commands(shell::ipc::Registry& registry) {
  using namespace shell::ipc;
  registry.add(command("get_device_info", Kind::Async, params(Inject<database::Pool>("db")),
                       [](database::Pool& pool) { return device::get_device_info(pool); }));
}

}  // namespace lumenwick::desktop::commands
