/*
 * Runs one GET over libcurl's multi interface and turns the answer into a queue of notifications.
 * open() checks the address and headers and prepares the handles; next() then drives the transfer
 * on the calling thread, where libcurl calls on_header and on_body. The first judges the answer's
 * head, the second feeds the parser, and both leave what they find in Impl for next() to hand out
 * one at a time. When the transfer ends, finish() queues a last Error, after which next() reports
 * End.
 */
#include "core/util/sse_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cstdint>
#include <new>
#include <vector>

#include "core/util/http_status.hpp"
#include "core/util/text.hpp"
#include "core/util/url_origin.hpp"

namespace lumenwick::util {

namespace {

// The media type without parameters, compared without regard to case.
bool is_event_stream(std::string_view content_type) {
  // Without a ';' find gives npos and substr keeps the whole text. "Text/Event-Stream;
  // charset=utf-8" is cut to "Text/Event-Stream" and matches.
  const std::string_view media = trim_ows(content_type.substr(0, content_type.find(';')));
  return ascii_iequals(media, "text/event-stream");
}

SseError make_error(SseErrorKind kind, std::string message, std::string detail = {}) {
  SseError error;
  error.kind = kind;
  error.message = std::move(message);
  error.detail = std::move(detail);
  return error;
}

// A transport failure in the words of the HTTP client.
SseError transport_error(HttpErrorKind kind, std::string url, std::string detail) {
  HttpError http;
  http.kind = kind;
  http.url = std::move(url);
  // libcurl's own words go to detail only, so they appear in debug_text() but not in message.
  return make_error(SseErrorKind::Transport, http.text(), std::move(detail));
}

// The options set with this take a long: -5 becomes 0, and a count too large for long stops at
// LONG_MAX. For the connect timeout libcurl reads 0 as its built-in default, not as no wait.
long clamp_long(long long value) {
  return static_cast<long>(std::clamp<long long>(value, 0, LONG_MAX));
}

}  // namespace

std::string SseError::debug_text() const {
  return detail.empty() ? message : message + ": " + detail;
}

struct SseClient::Stream::Impl {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  std::string url;
  std::optional<std::string> origin;  // the request's, when only it may be redirected to
  // Set by wake() from any thread, hence atomic, and never reset.
  std::atomic<bool> woken = false;

  // What the callbacks found; read and written on the thread running next() only.
  int status = 0;
  // Holds the header block being read; each status line empties it, so a redirect's fields never
  // mix with the final answer's.
  std::vector<std::pair<std::string, std::string>> fields;
  bool opened = false;
  bool heard = false;  // an event or a comment arrived
  // Set when the final head has been judged or a redirect refused. Later header lines are then
  // ignored, and finish() uses it to tell a broken body from a failed request.
  bool head_done = false;
  bool finished = false;
  std::optional<SseError> failure;  // decided by a callback, which then stopped the transfer
  SseParser parser;
  std::deque<SseNotification> pending;
  std::array<char, CURL_ERROR_SIZE> error_buffer{};

  // The easy handle must leave the multi handle before either is cleaned up, and the header list
  // goes last because libcurl uses it without copying. The null checks let open() drop a
  // half-built Impl on an early return.
  ~Impl() {
    if (multi != nullptr && easy != nullptr) curl_multi_remove_handle(multi, easy);
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
    if (headers != nullptr) curl_slist_free_all(headers);
  }

  // The blank line after a header block: a redirect being followed is passed over; the final
  // answer either opens the stream or fails it.
  bool end_of_head() {
    // Interim answers such as 103 are passed over. So is status 0, left by an unreadable status
    // line; opened then stays false and on_body stops at the first bytes.
    if (status < 200) return true;
    const auto location = std::ranges::find_if(
        fields, [](const auto& field) { return ascii_iequals(field.first, "Location"); });
    // A 3xx without a Location, such as 304, counts as a final answer and fails with Status below.
    if (status >= 300 && status < 400 && location != fields.end())
      return redirect_passes(*location);
    head_done = true;
    if (status != 200) {
      failure = make_error(SseErrorKind::Status, "invalid status code: " + status_text(status));
      failure->status = status;
      return false;
    }
    const auto type = std::ranges::find_if(
        fields, [](const auto& field) { return ascii_iequals(field.first, "Content-Type"); });
    if (type == fields.end() || !is_event_stream(type->second)) {
      const std::string found = type == fields.end() ? "none" : type->second;
      failure = make_error(SseErrorKind::ContentType, "invalid content type: " + found);
      return false;
    }
    opened = true;
    pending.push_back({SseNotification::Kind::Open, {}, {}});
    return true;
  }

  bool redirect_passes(const std::pair<std::string, std::string>& location) {
    if (!origin) return true;
    char* current = nullptr;
    std::optional<std::string> target;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &current) == CURLE_OK && current) {
      // A relative Location such as "/v2" is resolved against the current hop's address. The
      // comparison is still with the first request's origin, so a chain of redirects cannot drift
      // away step by step.
      target = resolve_url(current, location.second);
    }
    const std::optional<std::string> to = target ? url_origin(*target) : std::nullopt;
    if (to && *to == *origin) return true;
    head_done = true;
    failure = make_error(SseErrorKind::Redirect, "redirect to another origin refused (" +
                                                     to.value_or(location.second) + ")");
    failure->status = status;
    return false;
  }

  // Returning anything but the given length makes libcurl abort the transfer. Exceptions are
  // caught here because they must not pass through libcurl's C code.
  static size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& impl = *static_cast<Impl*>(user);
    const size_t length = size * count;
    std::string_view line(data, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    try {
      if (line.starts_with("HTTP/")) {
        impl.status = 0;
        impl.fields.clear();
        const auto blank = line.find(' ');
        // In "HTTP/2 200" the blank is at 6 and the length is 10, just enough for three digits; 2,
        // 0 and 0 then give 200. A line that does not fit leaves status at 0.
        if (blank != std::string_view::npos && line.size() >= blank + 4) {
          const std::string_view digits = line.substr(blank + 1, 3);
          if (std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
            impl.status = (digits[0] - '0') * 100 + (digits[1] - '0') * 10 + (digits[2] - '0');
          }
        }
      } else if (impl.head_done) {
        // Trailers after a chunked body.
      } else if (line.empty()) {
        if (!impl.end_of_head()) return 0;
      } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        impl.fields.emplace_back(trim_ows(line.substr(0, colon)), trim_ows(line.substr(colon + 1)));
      }
    } catch (const std::bad_alloc&) {
      // No failure is stored, so finish() reports a transport error from libcurl's result code.
      return 0;
    }
    return length;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& impl = *static_cast<Impl*>(user);
    const size_t length = size * count;
    if (!impl.opened) return 0;
    try {
      std::vector<SseEvent> events;
      auto fed = impl.parser.feed({data, length}, events);
      // A chunk holding only a comment yields no event but still shows that the server is sending.
      impl.heard = impl.heard || impl.parser.comments() > 0 || !events.empty();
      for (auto& event : events) {
        impl.pending.push_back({SseNotification::Kind::Message, std::move(event), {}});
      }
      // Checked after the loop, so events parsed before the bad bytes reach the caller ahead of
      // the Error.
      if (!fed) {
        impl.failure = make_error(SseErrorKind::Data, fed.error().message);
        return 0;
      }
    } catch (const std::bad_alloc&) {
      impl.failure = make_error(SseErrorKind::Data, "out of memory");
      return 0;
    }
    return length;
  }

  void finish(CURLcode code) {
    finished = true;
    SseError error;
    // A stored failure comes first: the callback that set it made libcurl end with a write error,
    // which would hide the real reason.
    if (failure) {
      error = std::move(*failure);
    } else if (code == CURLE_OK && opened) {
      // Even an orderly end is reported as an error, since a stream is meant to stay open.
      error = make_error(SseErrorKind::Closed, "stream closed by server");
    } else if (code == CURLE_OK) {
      // An answer without a blank line after its head, such as HTTP/0.9.
      error = make_error(SseErrorKind::Status, "invalid status code: " + status_text(status));
      error.status = status;
    } else {
      std::string detail = error_buffer[0] != '\0' ? error_buffer.data() : curl_easy_strerror(code);
      error = transport_error(head_done ? HttpErrorKind::Body : HttpErrorKind::Request, url,
                              std::move(detail));
    }
    pending.push_back({SseNotification::Kind::Error, {}, std::move(error)});
  }
};

SseClient::Stream::Stream(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
// Defined here because unique_ptr needs the complete Impl to delete it.
SseClient::Stream::~Stream() = default;

std::expected<std::unique_ptr<SseClient::Stream>, SseError> SseClient::open(
    const HttpRequest& request) const try {
  const auto builder = [](std::string detail) {
    SseError error = make_error(SseErrorKind::Builder, "builder error", std::move(detail));
    return std::unexpected(std::move(error));
  };
  // Has to precede the other libcurl calls below.
  if (!init_http()) return builder("libcurl could not be initialised");
  {
    // A stream to an address that does not parse, or not over HTTP, cannot be made.
    CURLU* parsed = curl_url();
    if (parsed == nullptr) return builder("out of memory");
    // With no flags set, an address without a scheme is refused rather than guessed at.
    const CURLUcode code = curl_url_set(parsed, CURLUPART_URL, request.url.c_str(), 0);
    char* scheme = nullptr;
    const bool http =
        code == CURLUE_OK && curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        scheme != nullptr && (ascii_iequals(scheme, "http") || ascii_iequals(scheme, "https"));
    curl_free(scheme);
    curl_url_cleanup(parsed);
    if (code != CURLUE_OK) return builder(curl_url_strerror(code));
    if (!http) return builder("scheme not allowed");
  }
  auto impl = std::make_unique<Stream::Impl>();
  impl->url = request.url;
  if (m_options.same_origin_redirects) {
    impl->origin = url_origin(request.url);
    if (!impl->origin) return builder("no origin");
  }
  impl->multi = curl_multi_init();
  impl->easy = curl_easy_init();
  if (impl->multi == nullptr || impl->easy == nullptr) return builder("out of memory");

  for (const auto& [name, value] : request.headers.fields()) {
    // The explicit lengths keep the NUL in the set; built from the bare literal, the view would
    // end before it. CR or LF would let a field start another header line. A colon is refused in
    // names only.
    if (name.empty() || name.find_first_of(std::string_view(":\r\n\0", 4)) != std::string::npos ||
        value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return builder("invalid header field");
    }
    // "Name;" is libcurl's spelling of a field with an empty value.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    // On failure libcurl returns null and leaves the old list intact, so the result is kept apart
    // until checked and Impl can still free the list.
    curl_slist* grown = curl_slist_append(impl->headers, line.c_str());
    if (grown == nullptr) return builder("out of memory");
    impl->headers = grown;
  }

  CURL* h = impl->easy;
  CURLcode set = CURLE_OK;
  // After the first failure the remaining options are skipped, so one check at the end covers them
  // all. The value's type reaches a variadic call unchanged, which is why numbers must be long, as
  // in 1L.
  const auto opt = [&](CURLoption option, auto value) {
    if (set == CURLE_OK) set = curl_easy_setopt(h, option, value);
  };
  opt(CURLOPT_URL, request.url.c_str());
  // Keeps libcurl from using signals for time-outs, which is unsuitable in a program with several
  // threads.
  opt(CURLOPT_NOSIGNAL, 1L);
  opt(CURLOPT_ERRORBUFFER, impl->error_buffer.data());
  opt(CURLOPT_PROTOCOLS_STR, "http,https");
  opt(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  opt(CURLOPT_FOLLOWLOCATION, 1L);
  opt(CURLOPT_MAXREDIRS, 10L);
  opt(CURLOPT_SSL_VERIFYPEER, 1L);
  opt(CURLOPT_SSL_VERIFYHOST, 2L);
  opt(CURLOPT_HTTPGET, 1L);
  opt(CURLOPT_HEADERFUNCTION, &Stream::Impl::on_header);
  opt(CURLOPT_HEADERDATA, impl.get());
  opt(CURLOPT_WRITEFUNCTION, &Stream::Impl::on_body);
  opt(CURLOPT_WRITEDATA, impl.get());
  if (impl->headers != nullptr) opt(CURLOPT_HTTPHEADER, impl->headers);
  if (m_options.connect_timeout) {
    opt(CURLOPT_CONNECTTIMEOUT_MS, clamp_long(m_options.connect_timeout->count()));
  }
  if (m_options.tcp_keepalive) {
    opt(CURLOPT_TCP_KEEPALIVE, 1L);
    opt(CURLOPT_TCP_KEEPIDLE, clamp_long(m_options.tcp_keepalive->count()));
    opt(CURLOPT_TCP_KEEPINTVL, clamp_long(m_options.tcp_keepalive->count()));
  }
  if (set != CURLE_OK) return builder(curl_easy_strerror(set));
  if (curl_multi_add_handle(impl->multi, h) != CURLM_OK) return builder("cannot add the transfer");
  // make_unique cannot reach the private constructor; SseClient can, as a friend.
  return std::unique_ptr<Stream>(new Stream(std::move(impl)));
} catch (const std::bad_alloc&) {
  return std::unexpected(make_error(SseErrorKind::Builder, "builder error", "out of memory"));
}

SseNotification SseClient::Stream::next(std::optional<std::chrono::milliseconds> idle_after) {
  Impl& impl = *m_impl;
  // Taken once per call, so idle_after limits the whole call and not each round of the loop.
  const auto started = std::chrono::steady_clock::now();
  for (;;) {
    // Looked at before the queue, so after wake() notifications still pending are no longer handed
    // out.
    if (impl.woken.load()) return {SseNotification::Kind::Woken, {}, {}};
    if (!impl.pending.empty()) {
      SseNotification front = std::move(impl.pending.front());
      impl.pending.pop_front();
      return front;
    }
    if (impl.finished) return {SseNotification::Kind::End, {}, {}};

    int running = 0;
    if (const CURLMcode code = curl_multi_perform(impl.multi, &running); code != CURLM_OK) {
      // Stored before finish(), whose CURLE_OK would otherwise read as a stream closed by the
      // server.
      impl.failure = transport_error(HttpErrorKind::Request, impl.url, curl_multi_strerror(code));
      impl.finish(CURLE_OK);
      continue;
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(impl.multi, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == impl.easy) {
        impl.finish(message->data.result);
      }
    }
    // The callbacks may have queued something during the perform; it is handed out before any
    // sleep.
    if (!impl.pending.empty() || impl.finished) continue;
    int wait_ms = 1000;
    if (idle_after) {
      const auto left = *idle_after - std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - started);
      if (left <= std::chrono::milliseconds::zero()) return {SseNotification::Kind::Idle, {}, {}};
      // With idle_after at 2500 and no traffic, the waits are about 1000, 1000 and 500 ms, then
      // Idle. The cap also keeps the cast to int in range.
      wait_ms = static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), wait_ms));
    }
    // Woken early by traffic or by wake(); the second is seen at the top.
    (void)curl_multi_poll(impl.multi, nullptr, 0, wait_ms, nullptr);
  }
}

bool SseClient::Stream::heard() const { return m_impl->heard; }

void SseClient::Stream::wake() {
  // Must come before the wake-up: otherwise the poll could return, find the flag unset and go back
  // to waiting.
  m_impl->woken.store(true);
  (void)curl_multi_wakeup(m_impl->multi);  // a failed wake-up is caught by the poll's second
}

}  // namespace lumenwick::util
