#pragma once

// The set-up hook: what lives for the whole process and needs the running application.

#include <memory>
#include <string>
#include <vector>

#include "core/util/result.hpp"
#include "desktop/services/timed_secret_store.hpp"
#include "desktop/services/user_auth/token_provider.hpp"
#include "shell/app.hpp"
#include "shell/config.hpp"

namespace lumenwick::desktop {

// Called by the shell once on the GUI thread, after it made `main`. Writes the start record,
// starts the start-up task, creates the hidden quick-access window and honours "--minimized".
// Returns quickly and waits for none of the work it starts; an error aborts the start.
// `secrets` serves the start-up task and must outlive the process's work; `tokens` is the
// account service the start-up's server check asks for the bearer token, at `api_base_url`
// (the commands' API origin, so an address override reaches the check too).
util::Result<void> setup_application(shell::App& app, TimedSecretStore& secrets,
                                     std::shared_ptr<TokenProvider> tokens,
                                     std::string api_base_url);

// The quick-access popup: small, undecorated, above other windows and hidden at creation.
shell::WindowConfig quick_access_window_config();

// True when one of `args`, the program path included, is exactly "--minimized". Bytes that are
// no valid UTF-8 never match.
bool has_minimized_argument(const std::vector<std::string>& args);

}  // namespace lumenwick::desktop
