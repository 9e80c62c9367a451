#pragma once

// The one-shot HTTP listener on 127.0.0.1 that both browser sign-in flows share: the flow
// state the cancel command and the watchdog reach it through, the accept loop, the reply page,
// the PKCE values and the URL pieces the flows build and read.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/util/clock.hpp"
#include "core/util/result.hpp"

namespace lumenwick::desktop::user_auth {

inline constexpr std::uint16_t kPreferredOAuthPort = 19284;
inline constexpr std::chrono::milliseconds kOAuthWatchdogDelay = std::chrono::seconds(600);
// The time one connection has for its whole request, request line and headers, however it
// dribbles them: a local program that connects and waits cannot hold the listener longer.
inline constexpr std::chrono::milliseconds kCallbackRequestDeadline = std::chrono::seconds(5);
// Connections read at once. One more drops the oldest, so a crowd of idle ones cannot keep the
// browser's own waiting past the deadline.
inline constexpr std::size_t kMaxPendingCallbacks = 16;
// A request line or a header line longer than this is not a callback: reading it without a
// bound would let a local client grow our memory without limit.
inline constexpr std::size_t kMaxCallbackLineBytes = 8192;

inline constexpr std::string_view kSignInTimedOut =
    "Sign-in timed out. If your browser didn't open, copy the link and paste it in yourself.";
inline constexpr std::string_view kSignInCancelled = "Sign-in cancelled";
inline constexpr std::string_view kStateMismatch = "OAuth state mismatch, possible CSRF attack";

inline constexpr std::string_view kOAuthLogTarget = "lumenwick_desktop_lib::services::user_auth";

// The flow most recently started. Both flows share the one instance of the process; the cancel
// command and the watchdogs reach the waiting flow only through it and a loopback connect.
struct OAuthFlowState {
  std::atomic<bool> cancel_requested = false;
  std::atomic<bool> timed_out = false;
  std::atomic<std::uint16_t> listener_port = 0;  // 0: no listener published
  std::atomic<std::uint64_t> flow_generation = 0;
};

OAuthFlowState& oauth_flow_state();

// 32 bytes of the secure random source, base64url without padding: 43 characters.
std::string generate_code_verifier();
// base64url(SHA-256(verifier)) without padding.
std::string generate_code_challenge(std::string_view verifier);

// Keeps A-Z a-z 0-9 - . _ ~; every other byte becomes "%" and two upper-case hex digits.
std::string percent_encode(std::string_view text);
// "%XX" escapes decoded to bytes; an invalid escape stays as it is. "+" is left alone.
std::string percent_decode(std::string_view text);
// application/x-www-form-urlencoded pairs in order: pieces split on "&" (empty ones skipped),
// each at its first "=", "+" read as a space, escapes decoded, invalid UTF-8 as U+FFFD.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view query);

// The parameter `name` of the URL "http://127.0.0.1:{port}{target}": the first pair of that
// name, decoded once more when that still gives UTF-8. Absent when the target cannot follow the
// port (it must start with "/", "\", "?" or "#", or be empty).
std::optional<std::string> extract_query_param(std::string_view target, std::string_view name);

// Lengths first, then every byte with no early exit.
bool constant_time_equals(std::string_view a, std::string_view b);

// Pieces separated by Unicode white space; none for blank text.
std::vector<std::string_view> split_white_space(std::string_view text);
// Trimmed and cut before the first "?", so codes and states never reach a log.
std::string_view loggable_url(std::string_view text);

// An owned socket, closed when it goes.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : m_fd(fd) {}
  ~Socket();
  Socket(Socket&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  int fd() const { return m_fd; }

 private:
  int m_fd = -1;
};

// A listener on 127.0.0.1.
class OAuthListener {
 public:
  // `preferred`, else a port the system picks; the second bind's error when both fail.
  static util::Result<OAuthListener> bind(std::uint16_t preferred);

  std::uint16_t port() const { return m_port; }
  int fd() const { return m_socket.fd(); }
  util::Result<void> set_blocking();

 private:
  OAuthListener(Socket socket, std::uint16_t port) : m_socket(std::move(socket)), m_port(port) {}

  Socket m_socket;
  std::uint16_t m_port = 0;
};

// The browser's request: its connection (blocking again) and its first line, line end
// included; whoever reads the headers on stops at `deadline`, on the clock that set it.
struct CallbackConnection {
  Socket socket;
  std::string request_line;
  util::MonotonicTime deadline{};
};

struct CallbackLimits {
  std::chrono::milliseconds request_deadline = kCallbackRequestDeadline;
  std::size_t max_pending = kMaxPendingCallbacks;
  util::Clock* clock = &util::real_clock();
};

// Publishes a flow for as long as it lives: clears both flags, stores the port, then counts the
// generation. Its end takes the port back to 0 unless a newer flow has replaced it.
class PublishedFlow {
 public:
  PublishedFlow(OAuthFlowState& state, std::uint16_t port);
  ~PublishedFlow();
  PublishedFlow(const PublishedFlow&) = delete;
  PublishedFlow& operator=(const PublishedFlow&) = delete;

  std::uint64_t generation() const { return m_generation; }

 private:
  OAuthFlowState& m_state;
  std::uint16_t m_port;
  std::uint64_t m_generation;
};

enum class LineStep { More, Done, Failed };

// One read of a non-blocking connection's request line: takes what has arrived up to and
// including the first line feed, and not a byte more, so the headers stay for whoever reads
// them. Done at the line feed or the end of the stream; Failed, with `failure` set, on a read
// error or a line over kMaxCallbackLineBytes; More while the rest has not arrived.
LineStep read_request_line_step(int fd, std::string& line, std::string& failure);

// Accepts until a connection sends a non-blank first line, reading up to `max_pending`
// connections at once; connections that send nothing, only white space, invalid UTF-8, a line
// over kMaxCallbackLineBytes or no whole line by their deadline are dropped with a log line.
// A set time-out or cancel flag fails the wait at the next accept, whatever the others do.
util::Result<CallbackConnection> accept_oauth_callback(OAuthListener& listener,
                                                       OAuthFlowState& state,
                                                       const CallbackLimits& limits);

// Reads and drops the request's header lines up to the blank line that ends them, so the
// browser is not reset before it has read the page. Stops at the end of the stream, a read
// error, a line over kMaxCallbackLineBytes or the connection's deadline on `clock`; the text
// says why it stopped early, none when the headers ended.
std::optional<std::string> drain_request_headers(const CallbackConnection& connection,
                                                 const util::Clock& clock);

// A detached thread that, after `delay`, wakes the flow of `generation` if it still listens on
// `port`.
void spawn_oauth_watchdog(OAuthFlowState& state, std::uint16_t port, std::uint64_t generation,
                          std::chrono::milliseconds delay);

// Wakes the waiting flow with its cancel flag set; only a log line when none listens.
void cancel_oauth_sign_in(OAuthFlowState& state = oauth_flow_state());

// The "Signed In!" page as the browser receives it, status line and headers included.
std::string_view reply_page();
// Writes the page (a failed write is ignored) and closes the connection without losing it to
// an abortive close.
void send_reply_page(CallbackConnection& connection);

}  // namespace lumenwick::desktop::user_auth
