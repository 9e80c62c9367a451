#pragma once

// The statistics row as the interface's statistics store reads it.

namespace lumenwick::shell::ipc {
class Registry;
}

namespace lumenwick::desktop::commands {

// get_user_stats: the row, recreated with zero counters and level 1 when it is missing.
void register_stats_commands(shell::ipc::Registry& registry);

}  // namespace lumenwick::desktop::commands
