#pragma once

// The focus timer's commands: reading their arguments and writing their answers. The rules and
// the session rows are the focus-session service's (desktop/services/focus_session).

#include <memory>
#include <string>

#include "desktop/services/takeover_guard.hpp"
#include "desktop/services/user_auth/token_provider.hpp"

namespace lumenwick::shell::ipc {
class Registry;
}

namespace lumenwick::desktop::commands {

// What the commands that reach the API server use.
struct TimerServices {
  std::shared_ptr<TokenProvider> tokens;  // none: every server call fails as signed out
  std::string base_url;                   // the API server's origin
  std::shared_ptr<services::DelayScheduler> scheduler;  // none: the process's scheduler
};

// The running session's commands, the session list, freshness, note, current-session, takeover
// and remote session commands, and adjust_session_duration.
void register_timer_commands(shell::ipc::Registry& registry, const TimerServices& given);

}  // namespace lumenwick::desktop::commands
