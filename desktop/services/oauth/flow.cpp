/*
 * Starts the calendar consent in a browser, catches the redirect on a loopback port and trades its
 * code for stored tokens. start_oauth_flow binds the listener, records verifier and state under
 * the pending mutex, then starts a watchdog thread and a callback thread before it opens the
 * browser. Both threads share one CallbackFlow, whose atomic flags tell a time-out or a cancel
 * from a listener error. The callback thread accepts, checks the state, exchanges, stores, answers
 * the browser and informs the UI, and a step that fails ends that sequence. Binding comes first
 * because the redirect address carries the port the listener got.
 */
#include "desktop/services/oauth/flow.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "build_settings.hpp"
#include "core/util/line_sink.hpp"
#include "core/util/text.hpp"
#include "desktop/services/user_auth/browser_launcher.hpp"

namespace lumenwick::desktop::oauth {

namespace {

void out(std::string_view text) { util::write_line(util::Stream::Out, text); }
void err(std::string_view text) { util::write_line(util::Stream::Err, text); }

util::Error fail(std::string_view text) { return util::Error{std::string(text)}; }

std::string os_error_text(int error_number) { return std::system_category().message(error_number); }

// The whole response at once, 622 bytes, no Content-Length.
constexpr std::string_view kSuccessPage =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n"
    "<!DOCTYPE html><html><head><title>Connected!</title><style>"
    "body { font-family: system-ui, sans-serif; display: flex; align-items: center; "
    "justify-content: center; height: 100vh; margin: 0; background: #0D0D0F; color: #fff; }"
    ".container { text-align: center; }"
    ".icon { font-size: 64px; margin-bottom: 16px; }"
    "h1 { color: #0D9488; margin-bottom: 8px; }"
    "p { color: #9CA3AF; }"
    "</style></head><body><div class=\"container\"><div class=\"icon\">&#10003;</div>"
    "<h1>Connected to Google Calendar!</h1>"
    "<p>You can close this window and return to Lumenwick.</p></div></body></html>";
// An edit that changes the page's length stops the build until this number and the comment above
// are brought into line.
static_assert(kSuccessPage.size() == 622);

// The threads of every flow, so a shutdown can wake and join them.
class FlowThreads {
 public:
  // The one instance is a function-local static, so this also runs at process exit; after an
  // explicit shut_down it finds an empty vector and does nothing.
  ~FlowThreads() { shut_down(); }

  void add(std::jthread thread) {
    std::lock_guard lock(m_mutex);
    m_threads.push_back(std::move(thread));
  }

  void shut_down() {
    // The threads are swapped out under the lock but joined outside it, so a concurrent add does
    // not wait for the joins.
    std::vector<std::jthread> threads;
    {
      std::lock_guard lock(m_mutex);
      threads.swap(m_threads);
    }
    // Stops first: a stopped watchdog releases its listener, which ends its accept loop.
    for (auto& thread : threads) thread.request_stop();
    // Destroying a jthread joins it. The callback threads take no stop token, so one that is
    // already past its accept finishes its exchange before this returns.
    threads.clear();
  }

 private:
  std::mutex m_mutex;
  std::vector<std::jthread> m_threads;  // guarded by m_mutex
};

FlowThreads& flow_threads() {
  static FlowThreads threads;
  return threads;
}

// The value after the first `pattern` in the first line, cut at "&", then at a blank.
std::optional<std::string> value_after(std::string_view request, std::string_view pattern) {
  // For "GET /?code=ab&state=s1 HTTP/1.1" the pattern "code=" leaves "ab&state=s1 HTTP/1.1", which
  // the "&" cuts to "ab"; "state=" leaves "s1 HTTP/1.1", which the blank cuts to "s1". Without a
  // line end, find gives npos and the whole text counts as the line.
  std::string_view line = request.substr(0, request.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  const std::size_t at = line.find(pattern);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view value = line.substr(at + pattern.size());
  value = value.substr(0, value.find('&'));
  value = value.substr(0, value.find(' '));
  // A pattern with nothing behind it yields an empty string, not nullopt, so "present but empty"
  // and "absent" stay apart.
  return std::string(value);
}

// Opens and at once closes a connection to the flow's port, waking its accept.
void poke(std::uint16_t port) {
  // SOCK_CLOEXEC keeps the descriptor from leaking into a program started at the same moment, such
  // as the browser.
  const user_auth::Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.fd() < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A refused connection means the listener is gone already.
  (void)::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

// `failure` is written only on an error, so the caller passes it in empty and tests for emptiness
// afterwards.
void write_all(int fd, std::string_view bytes, std::string& failure) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a browser that has gone into an EPIPE error; without it
    // SIGPIPE would by default end the process.
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      failure = os_error_text(errno);
      return;
    }
    // send may take only part of the bytes, so the loop goes on with what is left.
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

// The browser's page must arrive whole: no abortive close while it is unread.
void close_gracefully(user_auth::Socket& socket) {
  (void)::shutdown(socket.fd(), SHUT_WR);  // a peer already gone has the page or never will
  // With no Content-Length, the end of the stream is what marks the end of the page; the shutdown
  // above queues it behind the bytes already sent.
  socket = user_auth::Socket();
}

void spawn_callback_watchdog(const FlowEnv& env, std::uint16_t port,
                             std::shared_ptr<CallbackFlow> flow) {
  // The thread holds its own reference to the flow, so the flags outlive whichever side ends
  // first. The clock is a bare pointer and must outlive the thread.
  flow_threads().add(std::jthread([clock = env.clock, delay = env.watchdog, port,
                                   flow = std::move(flow)](const std::stop_token& stop) {
    (void)clock->sleep_for(delay, stop);  // a stop at shutdown releases the listener as well
    // accept_callback sets `finished` when its wait is over, so the watchdog limits only the wait
    // for the browser, not the exchange after it.
    if (flow->finished) return;
    err("[Calendar OAuth] No callback after 600s, releasing listener on port " +
        std::to_string(port));
    // Two flags for two readers: accept_callback looks at the flow's own, the accept loop at the
    // listener's. Both are set before the poke, because the loop may end at once, and a flag set
    // later would let the time-out pass for a listener failure.
    flow->timed_out = true;
    flow->listener.timed_out = true;
    poke(port);
  }));
}

// Carries an accepted redirect through to stored tokens. The remembered flow is emptied only in
// the last step, so after a failure the verifier and state stay until the next start or a cancel.
util::Result<void> complete_callback(const FlowEnv& env, Callback& callback, std::uint16_t port) {
  out("[Calendar OAuth] Received callback request");
  LW_TRY_ASSIGN(auto code, extract_auth_code(callback.request_line));
  const auto received_state = extract_query_param(callback.request_line, "state");

  std::optional<OAuthFlowState> remembered;
  {
    // Copied out under the lock, so that the mutex is not held across the network exchange and a
    // start or cancel can take it meanwhile.
    std::lock_guard lock(env.pending->mutex);
    remembered = env.pending->flow;
  }
  // A cancel empties the flow, so a redirect that slips in after it stops here, before its code is
  // exchanged.
  if (!remembered) return std::unexpected(fail("OAuth state not found"));
  // Only the latest start's state passes: when a second start has replaced the flow, the redirect
  // of the first consent page carries the old state and is refused. A missing state counts as a
  // mismatch.
  if (!received_state || !user_auth::constant_time_equals(*received_state, remembered->state)) {
    return std::unexpected(fail(user_auth::kStateMismatch));
  }
  // This listener's own port, whatever flow is remembered now.
  const std::string redirect_uri = "http://127.0.0.1:" + std::to_string(port);

  out("[Calendar OAuth] Exchanging code for tokens via API...");
  LW_TRY_ASSIGN(auto tokens,
                exchange_code_for_tokens(env, code, remembered->code_verifier, redirect_uri));
  out(std::string("[Calendar OAuth] Token exchange successful, has_refresh_token=") +
      (tokens.refresh_token ? "true" : "false"));

  // Stored before the page is sent, so the browser does not announce a connection whose tokens
  // failed to be stored.
  LW_TRY(env.tokens->store_tokens(tokens));
  out("[Calendar OAuth] Tokens stored");
  // An error from this read-back ends the flow, while an empty result is only logged and the flow
  // goes on.
  LW_TRY_ASSIGN(auto loaded, env.tokens->load_tokens());
  if (loaded) {
    out("[Calendar OAuth] Verify load_tokens: OK");
  } else {
    err("[Calendar OAuth] WARNING: store succeeded but load returned None \u2014 check "
        "keyring/SQLite");
  }

  std::string write_failure;
  write_all(callback.socket.fd(), kSuccessPage, write_failure);
  if (!write_failure.empty()) return std::unexpected(util::Error{write_failure});
  close_gracefully(callback.socket);
  out("[Calendar OAuth] Success response sent to browser");

  if (env.ui) {
    env.ui->emit_complete();
    env.ui->show_main_window();
  }
  {
    std::lock_guard lock(env.pending->mutex);
    env.pending->flow.reset();
  }
  return {};
}

// The flow's thread: waits for the browser, then finishes the connection.
void handle_oauth_callback(const FlowEnv& env, user_auth::OAuthListener listener,
                           std::uint16_t port, const std::shared_ptr<CallbackFlow>& flow) {
  out("[Calendar OAuth] Waiting for callback on port " + std::to_string(port) + "...");
  util::Result<void> outcome;
  // An exception that left the thread's function would terminate the process, so it becomes an
  // ordinary failed outcome here.
  try {
    auto accepted = [&]() -> util::Result<std::optional<Callback>> {
      // The listener goes when the accept loop returns, so no later connection is taken.
      user_auth::OAuthListener held = std::move(listener);
      return accept_callback(held, *flow, env.callback_limits);
    }();
    if (!accepted) {
      outcome = std::unexpected(
          util::Error{"OAuth callback listener failed: " + accepted.error().message});
    } else if (!*accepted) {
      // A cancel sets `timed_out` as well as `cancelled`, so `cancelled` has to be asked first to
      // choose the right text.
      outcome =
          std::unexpected(fail(flow->cancelled ? "Calendar connect cancelled"
                                               : "Calendar connect timed out after 10 minutes"));
    } else {
      outcome = complete_callback(env, **accepted, port);
      // On failure the connection closes here without a response.
    }
  } catch (const std::exception& thrown) {
    // Also covers a throw before accept_callback was entered, so a watchdog that wakes later does
    // not connect to a port this flow has given up.
    flow->finished = true;
    outcome =
        std::unexpected(util::Error{std::string("OAuth callback task panicked: ") + thrown.what()});
  }
  if (outcome) {
    out("[Calendar OAuth] Callback completed successfully");
  } else {
    err("[Calendar OAuth] Callback error: " + outcome.error().message);
  }
  // Runs on the flow's own thread and outside the try above, so the callback must not throw, nor
  // call shut_down_flows, which would join the calling thread.
  if (env.on_done) env.on_done(outcome);
}

}  // namespace

PendingFlow& oauth_state() {
  static PendingFlow pending;
  return pending;
}

// `tokens` stays null here and must be set before a flow starts, since complete_callback
// dereferences it.
FlowEnv default_flow_env() {
  FlowEnv env;
  env.auth_base = std::string(build_settings::google_auth_base);
  env.client_id = std::string(build_settings::google_client_id);
  return env;
}

std::pair<std::string, std::string> generate_pkce() {
  std::string verifier = user_auth::generate_code_verifier();
  std::string challenge = user_auth::generate_code_challenge(verifier);
  return {std::move(verifier), std::move(challenge)};
}

std::string authorization_url(const FlowEnv& env, std::string_view redirect_uri,
                              std::string_view challenge, std::string_view state) {
  return env.auth_base + std::string(user_auth::kGoogleAuthPath) +
         "?client_id=" + util::form_urlencode(env.client_id) +
         "&redirect_uri=" + util::form_urlencode(redirect_uri) +
         "&response_type=code&scope=" + util::form_urlencode(kCalendarScope) +
         "&code_challenge=" + util::form_urlencode(challenge) +
         "&code_challenge_method=S256&state=" + util::form_urlencode(state) +
         "&access_type=offline&prompt=consent&include_granted_scopes=true";
}

util::Result<std::string> extract_auth_code(std::string_view request) {
  if (request.empty()) return std::unexpected(fail("Empty HTTP request"));
  // Looked for before the code, so a refusal such as "/?error=access_denied&state=s1" is reported
  // as "OAuth error: access_denied" and not as a missing code.
  if (auto error = value_after(request, "error=")) {
    return std::unexpected(util::Error{"OAuth error: " + *error});
  }
  auto code = value_after(request, "code=");
  if (!code) return std::unexpected(fail("No authorization code in callback"));
  return std::move(*code);
}

std::optional<std::string> extract_query_param(std::string_view request, std::string_view name) {
  return value_after(request, std::string(name) + "=");
}

util::Result<std::optional<Callback>> accept_callback(user_auth::OAuthListener& listener,
                                                      CallbackFlow& flow,
                                                      const user_auth::CallbackLimits& limits) {
  // The destructor sets the flag on each way out, the early return of LW_TRY and an exception
  // included.
  struct Finish {
    CallbackFlow& flow;
    ~Finish() { flow.finished = true; }
  } finish{flow};
  LW_TRY(listener.set_blocking());
  auto accepted = user_auth::accept_oauth_callback(listener, flow.listener, limits);
  // A connection that was accepted wins even if the time-out struck at the same moment; only a
  // failed accept consults the flag.
  if (accepted) return std::optional<Callback>(std::move(*accepted));
  if (flow.timed_out) return std::optional<Callback>();
  return std::unexpected(accepted.error());
}

util::Result<OAuthTokens> exchange_code_for_tokens(const FlowEnv& env, const std::string& code,
                                                   const std::string& code_verifier,
                                                   const std::string& redirect_uri) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["code"] = code;
  body["code_verifier"] = code_verifier;
  body["redirect_uri"] = redirect_uri;
  // The code comes from the request line as raw bytes. The `replace` handler writes invalid UTF-8
  // as U+FFFD, where the default handler would throw.
  LW_TRY_ASSIGN(auto reply,
                post_api_json(env.http, env.api_base_url + std::string(kExchangePath),
                              body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
  LW_TRY_ASSIGN(auto tokens, read_token_reply(reply, "API calendar exchange failed: "));
  // Unix time in whole seconds, read after the reply has arrived and rounded down.
  const auto now =
      std::chrono::floor<std::chrono::seconds>(env.clock->now()).time_since_epoch().count();
  return to_oauth_tokens(std::move(tokens), now, std::nullopt);
}

std::string_view success_page() { return kSuccessPage; }

util::Result<std::string> start_oauth_flow(const FlowEnv& env) {
  auto [verifier, challenge] = generate_pkce();
  // The state is a second, independent random verifier; its challenge is dropped.
  std::string state = generate_pkce().first;

  LW_TRY_ASSIGN(auto listener, user_auth::OAuthListener::bind(env.preferred_port));
  const std::uint16_t port = listener.port();
  {
    std::lock_guard lock(env.pending->mutex);
    // The verifier can be moved, but the state is copied because the URL below still needs it.
    env.pending->flow = OAuthFlowState{std::move(verifier), state, port};
  }
  const std::string redirect_uri = "http://127.0.0.1:" + std::to_string(port);
  std::string url = authorization_url(env, redirect_uri, challenge, state);
  out("[Calendar OAuth] Listening for the callback on port " + std::to_string(port));

  auto flow = std::make_shared<CallbackFlow>();
  flow->port = port;
  {
    std::lock_guard lock(env.pending->mutex);
    // Published before the threads start, so a cancel can already find the flow while the browser
    // is being opened.
    env.pending->waiting = flow;
  }
  spawn_callback_watchdog(env, port, flow);
  // `env` is captured by value, so the caller's copy may go; the clock and pending state it points
  // to must outlive the thread. `mutable` is needed to move the listener out of the capture.
  flow_threads().add(std::jthread([env, listener = std::move(listener), port, flow]() mutable {
    handle_oauth_callback(env, std::move(listener), port, flow);
  }));

  // The listener is bound by now, so even a redirect that comes back at once finds its port open.
  auto launched = env.launcher ? env.launcher(url) : user_auth::open_browser_with_workaround(url);
  if (!launched) {
    err("[Calendar OAuth] Could not open a browser (" + launched.error().message +
        "); waiting for the link to be opened by hand");
    if (env.ui) env.ui->emit_browser_failed(launched.error().message);
  }
  return url;
}

void cancel_oauth_flow(PendingFlow& pending) {
  std::shared_ptr<CallbackFlow> waiting;
  {
    std::lock_guard lock(pending.mutex);
    pending.flow.reset();
    // Taking the pointer out makes a second cancel a no-op. The flow is emptied in the same locked
    // step, so a browser that connects before the poke finds nothing to complete.
    waiting = std::exchange(pending.waiting, nullptr);
  }
  if (!waiting || waiting->finished) return;
  out("[Calendar OAuth] Cancelled, releasing listener on port " + std::to_string(waiting->port));
  // Set before `timed_out`: the callback thread reads `cancelled` only after it has seen the
  // time-out, so in this order it reports a cancel.
  waiting->cancelled = true;
  waiting->timed_out = true;
  waiting->listener.timed_out = true;
  poke(waiting->port);
}

void shut_down_flows() { flow_threads().shut_down(); }

}  // namespace lumenwick::desktop::oauth
