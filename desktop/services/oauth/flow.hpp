#pragma once

// Connecting Google Calendar: the authorisation-code flow with PKCE through the user's browser,
// the redirect caught by a one-shot listener on 127.0.0.1, and the code exchanged for tokens by
// the API server. The command returns once the browser was asked to open the page; the wait,
// the exchange and the storing run on a thread of the flow's own.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/util/clock.hpp"
#include "core/util/http_client.hpp"
#include "core/util/result.hpp"
#include "desktop/services/oauth/tokens.hpp"
#include "desktop/services/user_auth/loopback.hpp"
#include "desktop/services/user_auth/sign_in.hpp"

namespace lumenwick::desktop::oauth {

inline constexpr std::string_view kCalendarScope =
    "https://www.googleapis.com/auth/calendar.readonly";
inline constexpr std::string_view kCompleteEvent = "google-oauth-complete";
inline constexpr std::string_view kBrowserFailedEvent = "google-oauth-browser-failed";

// The one pending authorisation the process remembers.
struct OAuthFlowState {
  std::string code_verifier;
  std::string state;
  std::uint16_t port = 0;
};

struct CallbackFlow;

// OAUTH_STATE: replaced by each start, emptied by a success or a cancel.
struct PendingFlow {
  std::mutex mutex;
  std::optional<OAuthFlowState> flow;  // guarded by mutex
  // The latest flow's wait, which a cancel ends; guarded by mutex.
  std::shared_ptr<CallbackFlow> waiting;
};

PendingFlow& oauth_state();

// Shared by one flow's accept loop and its watchdog. `listener` is what wakes the accept loop:
// the watchdog sets its time-out flag before it connects, so the loop ends at that connection
// whatever other clients are doing.
struct CallbackFlow {
  std::atomic<bool> finished = false;
  std::atomic<bool> timed_out = false;
  std::atomic<bool> cancelled = false;
  std::uint16_t port = 0;
  user_auth::OAuthFlowState listener;
};

// What a finished flow shows; neither may fail it.
class FlowUi {
 public:
  virtual ~FlowUi() = default;
  virtual void emit_complete() = 0;  // "google-oauth-complete" with true
  virtual void show_main_window() = 0;
  // "google-oauth-browser-failed" with why no browser came up; the link is opened by hand.
  virtual void emit_browser_failed(const std::string& reason) = 0;
};

struct FlowEnv {
  std::string api_base_url;  // no trailing slash
  std::string auth_base;     // origin of Google's authorization endpoint
  std::string client_id;
  std::uint16_t preferred_port = user_auth::kPreferredOAuthPort;
  std::chrono::milliseconds watchdog = user_auth::kOAuthWatchdogDelay;
  // Each connection's deadline for its whole request, how many are read at once, and the clock
  // the deadlines are kept on.
  user_auth::CallbackLimits callback_limits;
  util::HttpOptions http = calendar_http_options();
  util::Clock* clock = &util::real_clock();  // the watchdog's sleep and the tokens' expiry
  user_auth::BrowserLauncher launcher;       // empty: open_browser_with_workaround
  std::shared_ptr<FlowUi> ui;                // null: nothing is shown
  std::shared_ptr<TokenStore> tokens;
  PendingFlow* pending = &oauth_state();
  // Called with the outcome once the flow's thread is done with it.
  std::function<void(const util::Result<void>&)> on_done;
};

// The build's endpoint and client id with the default port and time-outs; no API base, no
// tokens, no UI.
FlowEnv default_flow_env();

// (code verifier, code challenge): 32 secure random bytes and their SHA-256, both base64url
// without padding, 43 characters.
std::pair<std::string, std::string> generate_pkce();

std::string authorization_url(const FlowEnv& env, std::string_view redirect_uri,
                              std::string_view challenge, std::string_view state);

// The first line of `request` (trailing CR removed): the value after "error=" as the error
// "OAuth error: {}", else the value after "code="; a value ends at "&", then at a blank. Never
// percent-decoded.
util::Result<std::string> extract_auth_code(std::string_view request);
std::optional<std::string> extract_query_param(std::string_view request, std::string_view name);

// The browser's connection and its first line, line end included.
using Callback = user_auth::CallbackConnection;

// Accepts until a connection sends a non-blank first line, reading several at once as the
// sign-in listener does; none once the watchdog gave up. Sets `finished` when it returns,
// whatever the outcome; the caller then drops the listener.
util::Result<std::optional<Callback>> accept_callback(user_auth::OAuthListener& listener,
                                                      CallbackFlow& flow,
                                                      const user_auth::CallbackLimits& limits);

util::Result<OAuthTokens> exchange_code_for_tokens(const FlowEnv& env, const std::string& code,
                                                   const std::string& code_verifier,
                                                   const std::string& redirect_uri);

// The page the browser gets after a success, status line and headers included.
std::string_view success_page();

// The command's body: binds, remembers the flow, starts its watchdog and its thread, opens
// the browser; the authorisation URL, also when no browser came up (the UI is told why, and
// the flow waits for the link opened by hand).
util::Result<std::string> start_oauth_flow(const FlowEnv& env);

// Forgets the remembered flow and ends its wait, so a consent given later connects nothing.
void cancel_oauth_flow(PendingFlow& pending);

// Stops every flow's watchdog, which releases its listener, and waits for their threads.
void shut_down_flows();

}  // namespace lumenwick::desktop::oauth
