// The Google code flow: PKCE over the loopback listener, redirect to http://127.0.0.1:{port}.
#include <string>

#include "core/util/line_sink.hpp"
#include "desktop/services/user_auth/browser_launcher.hpp"
#include "desktop/services/user_auth/sign_in.hpp"

namespace lumenwick::desktop::user_auth {

namespace {

void log(std::string_view text) { util::log_line(util::LogLevel::Info, kOAuthLogTarget, text); }

util::Error fail(std::string_view text) { return util::Error{std::string(text)}; }

}  // namespace

// Builds the address of Google's consent page. The variable values go through percent_encode, so
// the "://" of the redirect becomes "%3A%2F%2F" and cannot break up the query. Only the challenge
// is sent here; the verifier stays with the caller until the code is exchanged.
std::string google_authorization_url(const SignInEnv& env, std::string_view redirect_uri,
                                     std::string_view challenge, std::string_view state) {
  return env.google_auth_base + std::string(kGoogleAuthPath) +
         "?client_id=" + percent_encode(env.google_client_id) +
         "&redirect_uri=" + percent_encode(redirect_uri) + "&response_type=code" +
         "&scope=" + percent_encode("openid email profile") +
         "&code_challenge=" + percent_encode(challenge) + "&code_challenge_method=S256" +
         "&state=" + percent_encode(state) + "&access_type=offline&prompt=consent";
}

// Shows the address, launches the browser, starts the watchdog, then blocks until
// accept_oauth_callback gives a connection or an error. The listener must be bound and the flow
// published beforehand, since the watchdog needs the port and the generation.
util::Result<CallbackConnection> wait_for_browser(const SignInEnv& env, OAuthListener& listener,
                                                  const PublishedFlow& published,
                                                  const std::string& url,
                                                  std::string_view waiting_line) {
  if (env.ui) env.ui->emit_auth_url(url);
  auto launched = env.launcher ? env.launcher(url) : open_browser_with_workaround(url);
  // Not fatal: the listener keeps waiting, and the address already handed to the UI can still be
  // opened by hand.
  if (!launched) {
    util::log_line(util::LogLevel::Warn, kOAuthLogTarget,
                   "Could not open a browser (" + launched.error().message +
                       "); waiting for the link to be opened by hand");
    if (env.ui) env.ui->emit_browser_failed(launched.error().message);
  }
  spawn_oauth_watchdog(*env.flow_state, listener.port(), published.generation(), env.watchdog);

  LW_TRY(listener.set_blocking());
  log(waiting_line);
  LW_TRY_ASSIGN(auto connection, accept_oauth_callback(listener, *env.flow_state, env.callback));
  log("Received callback: " + std::string(loggable_url(connection.request_line)));
  return connection;
}

util::Result<GoogleAuthCode> acquire_google_auth_code(const SignInEnv& env) {
  log("Starting Google OAuth loopback...");
  std::string verifier = generate_code_verifier();
  const std::string challenge = generate_code_challenge(verifier);
  // A second random value, independent of the verifier; the callback must bring it back unchanged.
  const std::string state = generate_code_verifier();

  // Bound before the address is built, because the redirect names the real port, which may differ
  // from the preferred one.
  LW_TRY_ASSIGN(auto listener, OAuthListener::bind(env.preferred_port));
  const std::uint16_t port = listener.port();
  std::string redirect_uri = "http://127.0.0.1:" + std::to_string(port);
  log("OAuth callback server listening on port " + std::to_string(port));
  const std::string url = google_authorization_url(env, redirect_uri, challenge, state);

  // Must live until the wait is over: its destructor withdraws the port, after which a cancel
  // finds no listener.
  const PublishedFlow published(*env.flow_state, port);
  LW_TRY_ASSIGN(auto connection,
                wait_for_browser(env, listener, published, url, "Waiting for OAuth callback..."));

  const auto tokens = split_white_space(connection.request_line);
  // In "GET /?code=a&state=b HTTP/1.1" the second word is the target. A line of one word falls
  // back to "/", which has no code and fails below.
  const std::string_view target = tokens.size() >= 2 ? tokens[1] : std::string_view("/");
  auto code = extract_query_param(target, "code");
  if (!code) return std::unexpected(fail("No authorization code in callback"));
  const auto received = extract_query_param(target, "state");
  // Ties the callback to this flow: a code that comes with any other state is refused before it is
  // used.
  if (!received || !constant_time_equals(*received, state)) {
    return std::unexpected(fail(kStateMismatch));
  }

  log("Got authorization code");
  send_reply_page(connection);
  if (env.ui) env.ui->show_main_window();
  log("Got authorization code (acquisition complete)");
  // The token exchange has to repeat the same redirect and present the verifier behind the
  // challenge, so both travel with the code.
  return GoogleAuthCode{std::move(*code), std::move(verifier), std::move(redirect_uri)};
}

}  // namespace lumenwick::desktop::user_auth
