/*
 * Receives the browser's redirect of a sign-in on a loopback port, and supplies the random values
 * and URL parsing around it. A flow binds an OAuthListener, publishes its port in the shared
 * OAuthFlowState, and blocks in accept_oauth_callback until some connection delivers a request
 * line. A cancel or the watchdog ends that wait from another thread by setting a flag in the state
 * and then connecting to the port, so the flag must be set first. The connection that is returned
 * is answered and closed by send_reply_page.
 */
#include "desktop/services/user_auth/loopback.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <exception>
#include <limits>
#include <system_error>
#include <thread>
#include <vector>

#include "core/encryption/sodium_support.hpp"
#include "core/util/codec.hpp"
#include "core/util/line_sink.hpp"
#include "core/util/text.hpp"

namespace lumenwick::desktop::user_auth {

namespace {

using util::LogLevel;

void log(LogLevel level, std::string_view text) { util::log_line(level, kOAuthLogTarget, text); }

std::string os_error_text(int error_number) { return std::system_category().message(error_number); }

// Reads errno, so it must be called before any other system call can overwrite it.
util::Error os_error() { return util::Error{os_error_text(errno)}; }

// Port and address go in network byte order. INADDR_LOOPBACK keeps the listener reachable from
// this machine only.
sockaddr_in loopback_address(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Port 0 lets the kernel pick a free one. On an early return the Socket closes the descriptor,
// after the error text has been made from errno.
util::Result<Socket> listen_on(std::uint16_t port) {
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.fd() < 0) return std::unexpected(os_error());
  // Lets a new flow take the port while an old connection on it sits in TIME_WAIT. Never
  // SO_REUSEPORT: a second listener must not share the port.
  const int yes = 1;
  (void)setsockopt(socket.fd(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  const sockaddr_in address = loopback_address(port);
  if (::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket.fd(), SOMAXCONN) != 0) {
    return std::unexpected(os_error());
  }
  return socket;
}

// Opens and at once closes a connection to our own listener, which wakes its accept.
util::Result<void> poke(std::uint16_t port) {
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.fd() < 0) return std::unexpected(os_error());
  const sockaddr_in address = loopback_address(port);
  int connected = 0;
  do {
    connected = ::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (connected != 0 && errno == EINTR);
  if (connected != 0) return std::unexpected(os_error());
  return {};
}

// Changes O_NONBLOCK alone and writes the other status flags back as they were read.
util::Result<void> set_nonblocking(int fd, bool nonblocking) {
  const int flags = ::fcntl(fd, F_GETFL);
  const int wanted = nonblocking ? flags | O_NONBLOCK : flags & ~O_NONBLOCK;
  if (flags < 0 || ::fcntl(fd, F_SETFL, wanted) != 0) return std::unexpected(os_error());
  return {};
}

// Milliseconds from `now` to `deadline` for poll: at least 1 while it is ahead, 0 once passed.
int poll_timeout(util::MonotonicTime now, util::MonotonicTime deadline) {
  if (deadline <= now) return 0;
  // Rounded up, because 0.4 ms rounded down would be 0 and poll would spin until the deadline.
  // Very long waits are cut to what an int holds.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
  return static_cast<int>(std::min<std::int64_t>(left, std::numeric_limits<int>::max()));
}

// Whole seconds read as seconds: 2000 ms gives "2 s", while 1500 ms stays "1500 ms".
std::string duration_text(std::chrono::milliseconds duration) {
  if (duration.count() % 1000 == 0) return std::to_string(duration.count() / 1000) + " s";
  return std::to_string(duration.count()) + " ms";
}

// Gives -1 for a character that is no hex digit, which percent_decode takes as the sign to keep
// the text as it is.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Carries no Content-Length: with "Connection: close" the end of the stream marks the end of the
// page, so send_reply_page has to shut down its sending side.
constexpr std::string_view kReplyPage =
    "HTTP/1.1 200 OK\r\n"
    "Content-Type: text/html; charset=utf-8\r\n"
    "Connection: close\r\n"
    "\r\n"
    R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Sign In Complete - Lumenwick</title>
<style>
  body {
    margin: 0;
    min-height: 100vh;
    display: flex;
    align-items: center;
    justify-content: center;
    background: #f0fdfa;
    font-family: system-ui, -apple-system, "Segoe UI", Roboto, sans-serif;
  }
  .card {
    background: #ffffff;
    padding: 2.5rem;
    border-radius: 1rem;
    box-shadow: 0 10px 30px rgba(13, 148, 136, 0.15);
    text-align: center;
    max-width: 400px;
  }
  .check {
    width: 64px;
    height: 64px;
    margin: 0 auto 1.25rem;
    border-radius: 50%;
    background: #0d9488;
    display: flex;
    align-items: center;
    justify-content: center;
    animation: pop 0.3s ease-out;
  }
  @keyframes pop {
    from { transform: scale(0.5); opacity: 0; }
    to { transform: scale(1); opacity: 1; }
  }
  h1 { color: #0d9488; font-size: 1.5rem; font-weight: 600; margin: 0 0 0.75rem; }
  p { color: #6b7280; margin: 0 0 0.75rem; }
  .hint { color: #9ca3af; font-size: 0.8rem; margin: 0; }
</style>
</head>
<body>
<div class="card">
  <div class="check">
    <svg width="32" height="32" viewBox="0 0 24 24" fill="none" stroke="#ffffff" stroke-width="3"
         stroke-linecap="round" stroke-linejoin="round"><polyline points="20 6 9 17 4 12"/></svg>
  </div>
  <h1>Signed In!</h1>
  <p>You can close this tab and return to Lumenwick.</p>
  <p class="hint" id="hint">Closing this tab...</p>
</div>
<script>
  window.addEventListener("load", function () {
    setTimeout(function () {
      window.close();
      document.getElementById("hint").textContent = "You can close this tab now.";
    }, 2000);
  });
</script>
</body>
</html>
)html";

// After the page: how long the browser may take to finish its request before we close.
constexpr std::chrono::milliseconds kLingerLimit{2000};
// The second limit on that wait: a browser that keeps sending is cut off by amount even before the
// time is up.
constexpr std::size_t kLingerBytes = 64 * 1024;

}  // namespace

// Created on first use and kept until the program ends, which suits the detached watchdog threads
// that hold a reference to the state.
OAuthFlowState& oauth_flow_state() {
  static OAuthFlowState state;
  return state;
}

// ---- Values of one flow -------------------------------------------------------------------------

std::string generate_code_verifier() {
  // 32 bytes are 256 bits, and at 6 bits a character they encode to 43 characters, the shortest
  // verifier PKCE allows.
  std::array<std::uint8_t, 32> bytes{};
  encryption::random_fill(bytes);
  std::string verifier = util::base64url_encode_nopad(bytes);
  // Unlike a plain memset, this wipe is not dropped by the optimiser. The encoded verifier itself
  // lives on in the returned string.
  sodium_memzero(bytes.data(), bytes.size());
  return verifier;
}

// The S256 method: the hash covers the verifier's text, its 43 characters, and not the 32 bytes
// they were made from.
std::string generate_code_challenge(std::string_view verifier) {
  encryption::ensure_sodium();
  std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(verifier.data()),
                     verifier.size());
  return util::base64url_encode_nopad(digest);
}

// Unequal lengths return at once, so the length is not hidden. For equal lengths the time does not
// depend on where the first difference lies.
bool constant_time_equals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  encryption::ensure_sodium();
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

// ---- URL pieces ---------------------------------------------------------------------------------

std::string percent_encode(std::string_view text) {
  constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Where char is signed, a byte such as 0xC3 would be negative, and the shift below would give
    // an index outside kHex. As unsigned it becomes "%C3".
    const auto byte = static_cast<unsigned char>(c);
    const bool kept = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                      (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                      byte == '~';
    if (kept) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    }
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text. A cut-off "%4" at the end, or a bad pair such as
    // "%zz", is copied through unchanged.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        // "%41" gives 4 * 16 + 1 = 65, the letter A; the loop then skips both digits.
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// Splits on "&" and on the first "=" of each piece, keeping order and duplicates. "a=1&&b" gives
// ("a", "1") and ("b", ""), as empty pieces are skipped.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view query) {
  const auto decode = [](std::string_view raw) {
    std::string spaced(raw);
    for (char& c : spaced) {
      // Done before the percent-decoding, so that an encoded plus survives: "a+b%2Bc" becomes "a
      // b+c".
      if (c == '+') c = ' ';
    }
    return util::utf8_lossy(percent_decode(spaced));
  };
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t start = 0;
  // start may equal the size, for an empty query or one ending in "&"; that last piece is empty
  // and is skipped. The next step moves start past the size and ends the loop.
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view piece = query.substr(start, end - start);
    if (!piece.empty()) {
      const std::size_t equals = piece.find('=');
      if (equals == std::string_view::npos) {
        pairs.emplace_back(decode(piece), std::string());
      } else {
        pairs.emplace_back(decode(piece.substr(0, equals)), decode(piece.substr(equals + 1)));
      }
    }
    start = end + 1;
  }
  return pairs;
}

// Finds the first parameter called `name` in a request target such as "/?code=a&state=b". Nothing
// comes back when the target has no query or the name does not occur; a name without a value gives
// an empty string.
std::optional<std::string> extract_query_param(std::string_view target, std::string_view name) {
  // What follows the port must end the authority, or the port is not a number.
  if (!target.empty() && std::string_view("/\\?#").find(target.front()) == std::string_view::npos)
    return std::nullopt;
  const std::size_t mark = target.find('?');
  const std::size_t fragment = target.find('#');
  // A question mark after "#" belongs to the fragment and starts no query.
  if (mark == std::string_view::npos || (fragment != std::string_view::npos && fragment < mark))
    return std::nullopt;
  const std::size_t query_end = fragment == std::string_view::npos ? target.size() : fragment;
  for (auto& [key, value] : parse_form_urlencoded(target.substr(mark + 1, query_end - mark - 1))) {
    if (key != name) continue;
    // The value was decoded once by the parser and is decoded again here: "4%252F0A" arrives as
    // "4%2F0A" and leaves as "4/0A". When the second pass yields invalid UTF-8, the once-decoded
    // value is returned.
    std::string again = percent_decode(value);
    if (util::is_valid_utf8(again)) return again;
    return std::move(value);
  }
  return std::nullopt;
}

// Returns views into `text`, so the text must outlive them. Runs of white space count as one
// separator, and there are no empty pieces.
std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t pos = 0;
  std::optional<std::size_t> start;
  while (pos < text.size()) {
    const util::Utf8Step step = util::decode_utf8(text, pos);
    // An invalid byte counts as part of a word.
    const bool space = step.valid && util::is_white_space(step.code_point);
    if (space && start) {
      pieces.push_back(text.substr(*start, pos - *start));
      start.reset();
    } else if (!space && !start) {
      start = pos;
    }
    // Moves on by at least one byte, so the loop ends even if a step reports length 0.
    pos += step.length == 0 ? 1 : step.length;
  }
  if (start) pieces.push_back(text.substr(*start));
  return pieces;
}

// Cuts at the first question mark, so "GET /?code=a HTTP/1.1" is logged as "GET /" and neither
// code nor state reaches the log.
std::string_view loggable_url(std::string_view text) {
  const std::string_view trimmed = util::trim_white_space(text);
  return trimmed.substr(0, trimmed.find('?'));
}

// ---- Sockets ------------------------------------------------------------------------------------

Socket::~Socket() {
  if (m_fd >= 0) ::close(m_fd);
}

// Closes the descriptor it held before taking the other's, and leaves -1 behind so that just one
// Socket closes it. The self-check keeps an object from closing its own descriptor.
Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = std::exchange(other.m_fd, -1);
  }
  return *this;
}

// Prefers the given port but falls back to one of the kernel's choice, so callers must use port()
// and not the number they asked for.
util::Result<OAuthListener> OAuthListener::bind(std::uint16_t preferred) {
  auto socket = listen_on(preferred);
  if (!socket) socket = listen_on(0);  // the first bind's error says nothing the second won't
  if (!socket) return std::unexpected(socket.error());
  sockaddr_in address{};
  socklen_t length = sizeof address;
  // After a bind to port 0 only the socket itself knows the port that was chosen.
  if (::getsockname(socket->fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return std::unexpected(os_error());
  }
  return OAuthListener(std::move(*socket), ntohs(address.sin_port));
}

util::Result<void> OAuthListener::set_blocking() {
  const int flags = ::fcntl(fd(), F_GETFL);
  if (flags < 0 || ::fcntl(fd(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return std::unexpected(os_error());
  }
  return {};
}

// ---- Publishing, waiting, waking ----------------------------------------------------------------

PublishedFlow::PublishedFlow(OAuthFlowState& state, std::uint16_t port)
    : m_state(state), m_port(port) {
  // The flags are cleared before the port becomes visible. A cancel acts only once it sees a port,
  // so in the other order its request could be wiped out here and lost.
  m_state.cancel_requested = false;
  m_state.timed_out = false;
  m_state.listener_port = port;
  // fetch_add returns the old value, so one more is this flow's own number. A watchdog of an
  // earlier flow sees the difference and does nothing.
  m_generation = m_state.flow_generation.fetch_add(1) + 1;
}

PublishedFlow::~PublishedFlow() {
  // A copy, because a failed exchange overwrites its expected value with the port it found.
  std::uint16_t mine = m_port;
  // A newer flow's port stays.
  (void)m_state.listener_port.compare_exchange_strong(mine, 0);
}

// Adds what has arrived to `line` and says whether the line is whole, needs more or failed. It
// peeks first and then takes bytes only up to the line feed, so the headers stay in the socket.
// `failure` is set only with Failed, and `line` must be kept between calls.
LineStep read_request_line_step(int fd, std::string& line, std::string& failure) {
  std::array<char, 4096> buffer{};
  for (;;) {
    // One byte more than a line may hold tells an overlong one.
    const std::size_t room = std::min(buffer.size(), kMaxCallbackLineBytes + 1 - line.size());
    const ssize_t got = ::recv(fd, buffer.data(), room, MSG_PEEK);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return LineStep::More;
      failure = os_error_text(errno);
      return LineStep::Failed;
    }
    if (got == 0) return LineStep::Done;  // the end of the stream ends the line
    const std::string_view seen(buffer.data(), static_cast<std::size_t>(got));
    const std::size_t feed = seen.find('\n');
    const std::size_t take = feed == std::string_view::npos ? seen.size() : feed + 1;
    // Checked before the bytes are taken, so `line` never grows past the limit and the room
    // computed above stays at least 1.
    if (line.size() + take > kMaxCallbackLineBytes) {
      failure = "line longer than " + std::to_string(kMaxCallbackLineBytes) + " bytes";
      return LineStep::Failed;
    }
    const ssize_t taken = ::recv(fd, buffer.data(), take, 0);
    if (taken < 0 && errno == EINTR) continue;
    if (taken <= 0) {
      failure = taken < 0 ? os_error_text(errno) : "connection closed";
      return LineStep::Failed;
    }
    line.append(buffer.data(), static_cast<std::size_t>(taken));
    // A line feed that was seen counts only if the read took all the bytes up to it; after a
    // shorter read the loop goes on.
    if (feed != std::string_view::npos && static_cast<std::size_t>(taken) == take)
      return LineStep::Done;
  }
}

// Waits on the listener and its open connections together, so a client that connects and stays
// silent cannot hold up the real callback. The first connection with a whole, non-blank UTF-8 line
// wins, and the others close on return. Connections that fail are dropped and the wait goes on; it
// ends in an error on a time-out, a cancel or a failed system call. Once this returns, the headers
// are still unread.
util::Result<CallbackConnection> accept_oauth_callback(OAuthListener& listener,
                                                       OAuthFlowState& state,
                                                       const CallbackLimits& limits) {
  const util::Clock& clock = *limits.clock;
  struct Pending {
    Socket socket;
    std::string line;
    util::MonotonicTime deadline;
  };
  std::deque<Pending> pending;  // oldest first
  const auto no_line = [](std::string_view why) {
    log(LogLevel::Info,
        "[OAuth] Connection sent no request line (" + std::string(why) + "), still waiting");
  };
  std::vector<pollfd> polled;
  for (;;) {
    const util::MonotonicTime now = clock.monotonic();
    // Erasing a connection also closes its socket, through the destructor.
    std::erase_if(pending, [&](const Pending& connection) {
      if (connection.deadline > now) return false;
      no_line("no whole line within " + duration_text(limits.request_deadline));
      return true;
    });
    // The listener takes slot 0, so pending connection i is found at i + 1. The list is rebuilt
    // each round, since connections come and go.
    polled.assign(1, pollfd{.fd = listener.fd(), .events = POLLIN, .revents = 0});
    // With no connection pending, poll waits without limit; a cancel or the watchdog wakes it by
    // connecting.
    int timeout = -1;
    for (const Pending& connection : pending) {
      polled.push_back(pollfd{.fd = connection.socket.fd(), .events = POLLIN, .revents = 0});
      const int left = poll_timeout(now, connection.deadline);
      timeout = timeout < 0 ? left : std::min(timeout, left);
    }
    if (::poll(polled.data(), polled.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error());
    }

    // What arrived on the open connections first, so a crowd of new ones cannot push out one
    // that has just finished its line.
    std::vector<bool> dropped(pending.size(), false);
    for (std::size_t i = 0; i < pending.size(); ++i) {
      // Errors and hang-ups count as well as data; the read step tells them apart.
      if (polled[i + 1].revents == 0) continue;
      Pending& connection = pending[i];
      std::string failure;
      const LineStep step =
          read_request_line_step(connection.socket.fd(), connection.line, failure);
      if (step == LineStep::More) continue;
      dropped[i] = true;
      if (step == LineStep::Failed) {
        no_line(failure);
      } else if (!util::is_valid_utf8(connection.line)) {
        no_line("stream did not contain valid UTF-8");
      } else if (util::trim_white_space(connection.line).empty()) {
        log(LogLevel::Info, "[OAuth] Ignoring empty connection on callback port, still waiting");
      } else {
        // The reply is written with blocking sends, and send_reply_page would take a full buffer
        // on a non-blocking socket for a browser that went away.
        LW_TRY(set_nonblocking(connection.socket.fd(), false));
        return CallbackConnection{std::move(connection.socket), std::move(connection.line),
                                  connection.deadline};
      }
    }
    // Goes backwards so that an erase does not shift the entries still to be looked at.
    for (std::size_t i = pending.size(); i-- > 0;) {
      if (dropped[i]) pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
    }

    if ((polled[0].revents & POLLIN) == 0) continue;
    // Non-blocking, so that reading from one slow client returns More and the loop can serve the
    // others.
    const int accepted = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (accepted < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN || errno == EWOULDBLOCK)
        continue;
      return std::unexpected(os_error());
    }
    Socket connection(accepted);
    // Looked at only after a connection has arrived, because the wake-up is itself a connection.
    // exchange clears the flag as it reads it, and a time-out goes before a cancel when both are
    // set.
    if (state.timed_out.exchange(false)) {
      return std::unexpected(util::Error{std::string(kSignInTimedOut)});
    }
    if (state.cancel_requested.exchange(false)) {
      return std::unexpected(
          util::Error{std::string(kSignInCancelled), util::ErrorKind::Cancelled});
    }
    // Taking a limit of 0 as 1 keeps pop_front from running on an empty queue.
    if (pending.size() >= std::max<std::size_t>(limits.max_pending, 1)) {
      log(LogLevel::Info, "[OAuth] Too many connections on callback port, dropping the oldest");
      pending.pop_front();
    }
    pending.push_back(
        Pending{std::move(connection), {}, clock.monotonic() + limits.request_deadline});
  }
}

// Reads and discards the headers up to the blank line. Nothing returned means they ended, by that
// line or by the end of the stream; otherwise the text says why reading stopped. It shares the
// deadline set when the connection was accepted, so a slow request line leaves less time here.
std::optional<std::string> drain_request_headers(const CallbackConnection& connection,
                                                 const util::Clock& clock) {
  const int fd = connection.socket.fd();
  std::array<char, 4096> buffer{};
  std::string line;
  const std::string late = "headers not complete by the request's deadline";
  for (;;) {
    // Checked before each read too: a client that keeps sending must still stop at it.
    const util::MonotonicTime now = clock.monotonic();
    if (now >= connection.deadline) return late;
    pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
    const int polled = ::poll(&ready, 1, poll_timeout(now, connection.deadline));
    if (polled < 0 && errno == EINTR) continue;
    if (polled < 0) return os_error_text(errno);
    // No data by the time-out; the check at the top of the loop then decides whether the deadline
    // has passed.
    if (polled == 0) continue;
    // The socket is blocking again by now, so each read asks not to wait and the deadline holds.
    const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), MSG_PEEK | MSG_DONTWAIT);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return os_error_text(errno);
    }
    if (got == 0) return std::nullopt;
    // Take up to and including the first line feed; what follows stays for the next line.
    const std::string_view seen(buffer.data(), static_cast<std::size_t>(got));
    const std::size_t feed = seen.find('\n');
    const std::size_t take = feed == std::string_view::npos ? seen.size() : feed + 1;
    const ssize_t taken = ::recv(fd, buffer.data(), take, MSG_DONTWAIT);
    if (taken <= 0) continue;
    line.append(buffer.data(), static_cast<std::size_t>(taken));
    // The limit is per line, as `line` is emptied after each one; the number of headers is bounded
    // only by the deadline.
    if (line.size() > kMaxCallbackLineBytes) {
      return "header line longer than " + std::to_string(kMaxCallbackLineBytes) + " bytes";
    }
    if (feed == std::string_view::npos || static_cast<std::size_t>(taken) != take) continue;
    if (!util::is_valid_utf8(line)) return std::string("stream did not contain valid UTF-8");
    if (util::trim_white_space(line).empty()) return std::nullopt;
    line.clear();
  }
}

// Starts a detached thread that ends the flow's wait if it is still the current one after `delay`.
// The thread keeps a reference to `state`, which must therefore outlive the delay.
void spawn_oauth_watchdog(OAuthFlowState& state, std::uint16_t port, std::uint64_t generation,
                          std::chrono::milliseconds delay) {
  try {
    std::thread([&state, port, generation, delay] {
      std::this_thread::sleep_for(delay);
      // Two ways for the flow to be over: a newer one has raised the generation, or this one has
      // ended and its port was withdrawn.
      if (state.flow_generation.load() != generation) return;
      if (state.listener_port.load() != port) return;
      log(LogLevel::Warn,
          "[OAuth] No callback after " +
              std::to_string(std::chrono::duration_cast<std::chrono::seconds>(delay).count()) +
              "s, releasing listener on port " + std::to_string(port));
      // Set before the connection is made, since the accept loop reads the flag as soon as that
      // connection arrives.
      state.timed_out = true;
      (void)poke(port);  // a listener already gone needs no waking
    }).detach();
  } catch (const std::exception& failure) {
    // The flow still ends by its callback or a cancel.
    log(LogLevel::Warn,
        std::string("[OAuth] Could not start the sign-in watchdog: ") + failure.what());
  }
}

// Safe to call with no flow running: a port of 0 means none is published, and no flag is left
// behind. It does not wait for the flow to end.
void cancel_oauth_sign_in(OAuthFlowState& state) {
  const std::uint16_t port = state.listener_port.load();
  if (port == 0) {
    log(LogLevel::Info, "[OAuth] Cancel requested but no listener active");
    return;
  }
  log(LogLevel::Info,
      "[OAuth] Cancelling sign-in (self-connecting to port " + std::to_string(port) + ")");
  state.cancel_requested = true;
  // A failed connection is only logged; the flag it leaves set is cleared when the next flow is
  // published.
  if (auto woken = poke(port); !woken) {
    log(LogLevel::Info,
        "[OAuth] Self-connect failed (listener may have already closed): " + woken.error().message);
  }
}

std::string_view reply_page() { return kReplyPage; }

// Sends the page, ends the sending side, reads what the browser still has to say within the time
// and byte limits, then closes. Failures are not reported, as the code has already been received.
void send_reply_page(CallbackConnection& connection) {
  const int fd = connection.socket.fd();
  std::size_t sent = 0;
  while (sent < kReplyPage.size()) {
    // One send may take only part of the page, so the loop goes on from `sent`. MSG_NOSIGNAL turns
    // a closed connection into an error instead of a SIGPIPE that would end the program.
    const ssize_t n = ::send(fd, kReplyPage.data() + sent, kReplyPage.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the browser went away; the sign-in stands
    sent += static_cast<std::size_t>(n);
  }
  // Closing with the rest of the request unread would reset the connection, and the browser
  // could lose the page with it; so end our side and let the browser finish first, briefly.
  (void)::shutdown(fd, SHUT_WR);
  const auto deadline = std::chrono::steady_clock::now() + kLingerLimit;
  std::size_t drained = 0;
  std::array<char, 4096> buffer{};
  while (drained < kLingerBytes) {
    // Worked out anew each round, so a browser that sends in small pieces cannot stretch the wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) break;
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    drained += static_cast<std::size_t>(n);
  }
  // Assigning an empty Socket closes the descriptor now, not when the caller drops the connection;
  // it must not be used for input or output afterwards.
  connection.socket = Socket();
}

}  // namespace lumenwick::desktop::user_auth
