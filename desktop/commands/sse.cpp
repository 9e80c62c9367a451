#include "desktop/commands/sse.hpp"

#include "desktop/commands/codec.hpp"
#include "shell/ipc/registry.hpp"

namespace lumenwick::desktop::commands {

bool is_sse_connected(const SseState& state) { return state.connected.load(); }

void register_sse_commands(shell::ipc::Registry& registry) {
  using namespace shell::ipc;
  registry.add(command("is_sse_connected", Kind::Sync, params(Inject<SseState>("sseState")),
                       [](SseState& state) { return is_sse_connected(state); }));
}

}  // namespace lumenwick::desktop::commands
