#pragma once

// The check-in journal: mood and energy check-ins with their sleep and symptoms, one of each
// kind a local day, and the reads of them.

namespace lumenwick::shell::ipc {
class Registry;
}

namespace lumenwick::desktop::commands {

// create_mood_entry, log_quick_energy, get_mood_entries, get_mood_entry_details,
// get_today_checkin_status, get_sleep_logs and get_medication_logs.
void register_mood_commands(shell::ipc::Registry& registry);

}  // namespace lumenwick::desktop::commands
