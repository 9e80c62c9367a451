#pragma once

// The thought-trap journal: passing thoughts written down, listed by local date and deleted.

namespace lumenwick::shell::ipc {
class Registry;
}

namespace lumenwick::desktop::commands {

// create_thought_trap_entry, get_thought_trap_entries and delete_thought_trap_entry.
void register_thought_trap_commands(shell::ipc::Registry& registry);

}  // namespace lumenwick::desktop::commands
