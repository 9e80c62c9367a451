#pragma once

// One server-sent-events stream over libcurl's multi interface, so that a wait for the next
// event can be interrupted from another thread at once.

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "core/util/http_client.hpp"
#include "core/util/sse_parser.hpp"

namespace lumenwick::util {

struct SseOptions {
  std::optional<std::chrono::milliseconds> connect_timeout;
  std::optional<std::chrono::seconds> tcp_keepalive;
  // Follow a redirect only within the request's own origin, as HttpOptions does.
  bool same_origin_redirects = false;
  // There is no overall time-out: a stream is meant to stay open.
};

enum class SseErrorKind {
  Builder,      // the request could not be built
  Transport,    // the connection failed or broke
  Status,       // the final answer's status is not 200
  ContentType,  // the final answer is not text/event-stream
  Data,         // the stream's bytes do not form events within the parser's bounds
  Closed,       // the server ended the stream
  Redirect,     // a redirect to another origin, which same_origin_redirects refuses
};

struct SseError {
  SseErrorKind kind = SseErrorKind::Transport;
  // "invalid status code: 401 Unauthorized", "stream closed by server", the client's
  // "error sending request for url (…)".
  std::string message;
  std::string detail;  // libcurl's description of a transport failure, for logs
  std::optional<int> status;

  // The message, and the detail when there is one, as log lines show the error.
  std::string debug_text() const;
};

struct SseNotification {
  enum class Kind {
    Open,     // the answer is a 200 event stream
    Message,  // an event, in `event`
    Error,    // the stream failed, see `error`; End follows
    End,      // nothing more will come
    Woken,    // wake() was called
    Idle,     // nothing to report for the time next() was given
  };
  Kind kind = Kind::End;
  SseEvent event;
  SseError error;
};

// The settings every stream of one client shares.
class SseClient {
 public:
  explicit SseClient(SseOptions options = {}) : m_options(options) {}

  class Stream;
  // A stream for `request` (a GET); nothing is sent before its first next(). Fails for an
  // address that does not parse or is not http or https, a header that would hold CR, LF or
  // NUL, or when libcurl cannot be set up.
  [[nodiscard]] std::expected<std::unique_ptr<Stream>, SseError> open(
      const HttpRequest& request) const;

 private:
  SseOptions m_options;
};

class SseClient::Stream {
 public:
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // Runs the transfer until it has something to report; with `idle_after`, Idle once that long
  // passed without anything to report. Once wake() was called, Woken at once, every time.
  SseNotification next(std::optional<std::chrono::milliseconds> idle_after = std::nullopt);

  // Any thread, as long as the stream lives.
  void wake();

  // Whether the server has sent an event or a comment (a keep-alive) on this stream: an answer
  // that only opened it proves no live stream. The thread that calls next().
  bool heard() const;

  struct Impl;

 private:
  friend class SseClient;
  explicit Stream(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

}  // namespace lumenwick::util
