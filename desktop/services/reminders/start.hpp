#pragma once

// The reminder service's place in the application.

namespace lumenwick::shell {
class App;
}

namespace lumenwick::desktop::services::reminders {

// The set-up step: creates the state, registers it (and as the duration command's
// MilestoneReset), starts the loop on a thread of its own and logs "Task reminder service
// started (checking every 30s)".
void start_task_reminders(shell::App& app);

}  // namespace lumenwick::desktop::services::reminders
