/*
 * Runs the live-event connection on behalf of the interface's commands. A start passes the running
 * check, gets a token, stores the API URL and token in the shared SseState and then hands that
 * state to the background loop. Refreshing replaces only the token, and stopping goes through the
 * same state. The handlers that need services share one read-only copy of them.
 */
#include "desktop/commands/sse.hpp"

#include <utility>

#include "core/util/line_sink.hpp"
#include "desktop/commands/codec.hpp"
#include "shell/ipc/registry.hpp"

namespace lumenwick::desktop::commands {

namespace {

void out(const std::string& text) { util::write_line(util::Stream::Out, text); }

}  // namespace

bool is_sse_connected(const SseState& state) { return state.connected.load(); }

util::Result<std::string> start_sse(shell::AppHandle& app, SseState& state,
                                    const SseServices& services) {
  out("[SSE] === Starting SSE connection ===");
  // Leaves before any token is fetched, so the URL and token already stored stay as they are.
  if (state.running.load()) {
    out("[SSE] Already running, skipping start");
    return "already_running";
  }
  out("[SSE] Fetching auth token...");
  auto token = services.tokens->get_valid_token();
  // This call has not set the running flag yet, so a failed token fetch leaves a later start free
  // to try again.
  if (!token) {
    out("[SSE] ERROR: Failed to get token: " + token.error().message);
    return std::unexpected(util::Error{"Token error: " + token.error().message});
  }
  out("[SSE] Token obtained successfully (length: " + std::to_string(token->size()) + ")");
  out("[SSE] Setting API URL: " + services.base_url);
  // Stored before the spawn, since the loop is given the state and no separate URL or token.
  state.set_api_url(services.base_url);
  state.set_auth_token(std::move(*token));
  // Another start may have won since the check above; only the one that flips the flag spawns.
  if (state.running.exchange(true)) return "already_running";
  out("[SSE] Spawning background connection task...");
  // A missing event sink is replaced by the application's own; a null clock is passed on as it is.
  services::sse::spawn_sse_loop(
      state, {.events = services.events ? services.events : services::sse::app_event_sink(app),
              .tokens = services.tokens,
              .clock = services.clock,
              .http = services::sse::loop_http_options()});
  out("[SSE] Connection started successfully");
  return "started";
}

util::Result<void> update_sse_token(SseState& state, TokenProvider& tokens) {
  auto token = tokens.get_valid_token();
  if (!token) {
    return std::unexpected(util::Error{"Failed to get auth token: " + token.error().message});
  }
  state.set_auth_token(std::move(*token));
  return {};
}

void stop_sse(SseState& state) {
  out("[SSE] Stopping SSE connection...");
  stop_sse_connection(state);
}

void register_sse_commands(shell::ipc::Registry& registry, SseServices services) {
  using namespace shell::ipc;
  // Held by shared pointer so that the services live as long as the handlers capturing them.
  auto shared = std::make_shared<const SseServices>(std::move(services));
  registry.add(command("is_sse_connected", Kind::Sync, params(Inject<SseState>("sseState")),
                       [](SseState& state) { return is_sse_connected(state); }));
  registry.add(
      command("update_sse_token", Kind::Async, params(Inject<SseState>("sseState")),
              [shared](SseState& state) { return update_sse_token(state, *shared->tokens); }));
  registry.add(command("stop_sse", Kind::Async, params(Inject<SseState>("sseState")),
                       [](SseState& state) { stop_sse(state); }));
  registry.add(command(
      "start_sse", Kind::Async, params(InjectApp{}, Inject<SseState>("sseState")),
      [shared](shell::AppHandle& app, SseState& state) { return start_sse(app, state, *shared); }));
}

}  // namespace lumenwick::desktop::commands
