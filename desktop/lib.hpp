#pragma once

#include "shell/app.hpp"

namespace lumenwick::desktop {

inline constexpr const char* kApplicationId = "io.lumenwick.desktop";

// Builds the application and runs its event loop; the process ends from inside the loop with
// the code of the exit request, or 101 when the built-in configuration cannot be made.
[[noreturn]] void run(int argc, char** argv);

// On an exit request, stops the live-event client and waits up to 2 s for its loops to end;
// every other event is ignored.
void handle_run_event(shell::App& app, const shell::RunEvent& event);

}  // namespace lumenwick::desktop
