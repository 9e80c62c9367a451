#pragma once

// Medication profiles with the phase of effect of each one's last dose, and the doses
// themselves. Ids arrive as text and are read here, in either letter case, before any
// database access.

namespace lumenwick::shell::ipc {
class Registry;
}

namespace lumenwick::desktop::commands {

// get_medication_profiles, get_medication_profile, get_medication_profiles_with_windows,
// create_medication_profile, update_medication_profile, delete_medication_profile, log_dose,
// update_dose_log, delete_dose_log, get_today_doses and get_dose_logs.
void register_medication_commands(shell::ipc::Registry& registry);

}  // namespace lumenwick::desktop::commands
