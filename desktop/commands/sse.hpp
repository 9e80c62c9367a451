#pragma once

#include <memory>
#include <string>

#include "core/util/result.hpp"
#include "desktop/common/state.hpp"
#include "desktop/services/sse/loop.hpp"
#include "desktop/services/user_auth/token_provider.hpp"

namespace lumenwick::shell {
class AppHandle;
}
namespace lumenwick::shell::ipc {
class Registry;
}
namespace lumenwick::util {
class Clock;
}

namespace lumenwick::desktop::commands {

struct SseServices {
  std::shared_ptr<TokenProvider> tokens;
  std::string base_url;  // the API server's origin, no trailing slash
  // Null: the application's windows and the system clock.
  std::shared_ptr<services::sse::EventSink> events;
  util::Clock* clock = nullptr;
};

// True while a live-event stream is open.
bool is_sse_connected(const SseState& state);

// Starts the connection loop unless one runs: "started" or "already_running". Prints its steps
// to standard output; fails with "Token error: {}" and changes nothing without a token.
util::Result<std::string> start_sse(shell::AppHandle& app, SseState& state,
                                    const SseServices& services);
// A fresh token for the next connection; the open stream is left alone.
util::Result<void> update_sse_token(SseState& state, TokenProvider& tokens);
void stop_sse(SseState& state);

// is_sse_connected (sync); start_sse, stop_sse and update_sse_token (async).
void register_sse_commands(shell::ipc::Registry& registry, SseServices services);

}  // namespace lumenwick::desktop::commands
