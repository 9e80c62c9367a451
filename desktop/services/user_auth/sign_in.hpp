#pragma once

// Browser sign-in with Google or Apple: the code flows over the loopback listener, the API
// server's code exchanges, the storing of what they give, and the linking of a second provider.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/models/user_info.hpp"
#include "core/util/http_client.hpp"
#include "core/util/result.hpp"
#include "desktop/services/user_auth/loopback.hpp"
#include "desktop/services/user_auth/records.hpp"
#include "desktop/services/user_auth/stores.hpp"

namespace lumenwick::desktop::user_auth {

inline constexpr std::string_view kGoogleAuthPath = "/o/oauth2/v2/auth";
inline constexpr std::string_view kAppleAuthPath = "/auth/authorize";
inline constexpr std::string_view kAppleRelayPath = "/api/auth/apple/callback";
inline constexpr std::string_view kGoogleExchangePath = "/api/auth/google/exchange";
inline constexpr std::string_view kAppleExchangePath = "/api/auth/apple";
inline constexpr std::string_view kLinkExchangePath = "/api/auth/link/exchange";

// What a flow shows while it runs. Failures to show are the UI's own to ignore.
class AuthUi {
 public:
  virtual ~AuthUi() = default;
  // The authorization URL, for the interface to offer as a link ("oauth-auth-url").
  virtual void emit_auth_url(const std::string& url) = 0;
  // The browser did not start: the interface shows the link to paste at once
  // ("oauth-browser-failed", with the reason).
  virtual void emit_browser_failed(const std::string& reason) = 0;
  // Brings the main window back once the browser has called back.
  virtual void show_main_window() = 0;
};

using BrowserLauncher = std::function<util::Result<void>(const std::string& url)>;

// Everything one flow reaches out to.
struct SignInEnv {
  std::string api_base_url;      // no trailing slash
  std::string google_auth_base;  // origin of Google's authorization endpoint
  std::string apple_auth_base;   // origin of Apple's authorization endpoint
  std::string google_client_id;
  std::string apple_client_id;
  std::uint16_t preferred_port = kPreferredOAuthPort;
  std::chrono::milliseconds watchdog = kOAuthWatchdogDelay;
  CallbackLimits callback;  // the listener's deadline per request and its clock
  // The exchange and link requests: a hung server must not hold the sign-in for ever.
  util::HttpOptions http = refresh_http_options();
  BrowserLauncher launcher;    // empty: open_browser_with_workaround
  std::shared_ptr<AuthUi> ui;  // null: nothing is shown
  OAuthFlowState* flow_state = &oauth_flow_state();
};

// The build's endpoints and client ids with the default port and time-outs; no API base, no UI.
SignInEnv default_sign_in_env();

// ---- Code flows ---------------------------------------------------------------------------------

struct GoogleAuthCode {
  std::string code;
  std::string code_verifier;
  std::string redirect_uri;  // "http://127.0.0.1:{port}"
};

struct AppleAuthCode {
  std::string code;
  std::optional<std::string> name;
  std::string redirect_uri;  // the API server's relay
};

std::string google_authorization_url(const SignInEnv& env, std::string_view redirect_uri,
                                     std::string_view challenge, std::string_view state);
std::string apple_authorization_url(const SignInEnv& env, std::uint16_t port,
                                    std::string_view state);

// The query of the relayed request line: after its first "?", up to a second "?", its first
// white-space-separated piece; the last of duplicate names wins.
std::map<std::string, std::string> apple_callback_params(std::string_view request_line);
// "first last" trimmed from the JSON of Apple's `user`; none when unreadable or blank.
std::optional<std::string> apple_display_name(std::string_view user_json);

// The middle both flows share, once `published` is out: the URL to the interface, the browser,
// the watchdog, then the wait. A launcher failure is shown and the wait goes on: the link, pasted
// into a browser by hand, still reaches the listener.
util::Result<CallbackConnection> wait_for_browser(const SignInEnv& env, OAuthListener& listener,
                                                  const PublishedFlow& published,
                                                  const std::string& url,
                                                  std::string_view waiting_line);

util::Result<GoogleAuthCode> acquire_google_auth_code(const SignInEnv& env);
util::Result<AppleAuthCode> acquire_apple_auth_code(const SignInEnv& env);

// ---- Exchanges ----------------------------------------------------------------------------------

// An answer of the API server; no body when it broke off after the status.
struct ApiReply {
  int status = 0;
  std::optional<std::string> body;
  std::string url;
};

// POSTs JSON to the API server with the env's time-outs, the bearer token when given; fails
// with the client's text when no status arrived.
util::Result<ApiReply> post_json(const SignInEnv& env, std::string_view path, std::string body,
                                 const std::optional<std::string>& bearer);

struct SignedIn {
  UserTokens tokens;
  models::UserInfo user;
};

// The API server's reply to either exchange turned into the records; `provider` is the
// profile's auth_provider. A bad reply fails with the client's decoding text.
util::Result<SignedIn> read_auth_response(std::string_view body, std::string_view url,
                                          std::string_view provider);

util::Result<SignedIn> exchange_code_via_api(const SignInEnv& env, const GoogleAuthCode& code);
util::Result<SignedIn> complete_apple_auth_with_api(const SignInEnv& env,
                                                    const AppleAuthCode& code);

// Code, then exchange: what the API server issued, not stored yet, so that a sign-in as another
// account can wait for the user's word before anything changes.
util::Result<SignedIn> start_oauth_flow(const SignInEnv& env);
util::Result<SignedIn> start_apple_oauth_flow(const SignInEnv& env);

// The tokens and the profile stored, the refresh-failure record cleared and the completion
// logged. Yields the new profile.
util::Result<models::UserInfo> store_signed_in(UserAuthService& service, SignedIn signed_in);

// Adds `provider` to the account of `token`; yields the server's status text unchanged.
util::Result<std::string> link_exchange_via_api(const SignInEnv& env, const std::string& token,
                                                std::string_view provider, const std::string& code,
                                                const std::optional<std::string>& code_verifier,
                                                const std::string& redirect_uri);

}  // namespace lumenwick::desktop::user_auth
