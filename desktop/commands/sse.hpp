#pragma once

#include "desktop/common/state.hpp"

namespace lumenwick::shell::ipc {
class Registry;
}

namespace lumenwick::desktop::commands {

// True while a live-event stream is open.
bool is_sse_connected(const SseState& state);

// is_sse_connected.
void register_sse_commands(shell::ipc::Registry& registry);

}  // namespace lumenwick::desktop::commands
