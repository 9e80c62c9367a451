#pragma once

#include <string>
#include <vector>

#include "shell/app.hpp"

namespace lumenwick::desktop {

// A later launch reached the running instance: show `main` and give it the focus. The
// launch's arguments and folder do not matter, "--minimized" included. GUI thread.
void handle_second_instance(shell::App& app, const std::vector<std::string>& args,
                            const std::string& cwd);

}  // namespace lumenwick::desktop
