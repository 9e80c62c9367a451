#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/util/result.hpp"

namespace lumenwick::util {

// Initialises libcurl once for the process. The app calls it at start, before any thread;
// every HttpClient calls it too. False when libcurl could not be initialised.
bool init_http();

// application/x-www-form-urlencoded bytes: A-Z a-z 0-9 * - . _ stay, a space becomes "+",
// every other byte becomes "%" and two upper-case hex digits.
std::string form_urlencode(std::string_view text);

// Header fields in their order; names compare without regard to ASCII case.
class HttpHeaders {
 public:
  using Field = std::pair<std::string, std::string>;

  HttpHeaders() = default;
  HttpHeaders(std::initializer_list<Field> fields) : m_fields(fields) {}

  void add(std::string name, std::string value);
  // The first field of that name.
  std::optional<std::string> find(std::string_view name) const;
  std::vector<std::string> find_all(std::string_view name) const;

  const std::vector<Field>& fields() const { return m_fields; }
  bool empty() const { return m_fields.empty(); }
  std::size_t size() const { return m_fields.size(); }

 private:
  std::vector<Field> m_fields;
};

enum class HttpMethod { Get, Head, Post, Put, Patch, Delete };

struct HttpRequest {
  HttpMethod method = HttpMethod::Get;
  std::string url;
  // Appended to the URL's query in order, each name and value form-urlencoded.
  std::vector<std::pair<std::string, std::string>> query;
  HttpHeaders headers;
  std::string body;
};

struct HttpResponse {
  int status = 0;
  HttpHeaders headers;  // of the final response only, not of redirects or 1xx answers
  std::string body;
};

enum class HttpErrorKind {
  Builder,   // the URL or the request could not be built, or the client is unusable
  Request,   // failed before the final response's headers: name lookup, connect, TLS, time-out
  Redirect,  // more than 10 redirects, or a redirect to a scheme other than http or https
  Body,      // failed while reading the body, after the final headers
  Decode,    // the body did not decode as the expected record
};

// Which of the client's own guards (HttpOptions) stopped a transfer, if any.
enum class HttpRefusal {
  None,
  Scheme,        // https_only, and an address or redirect of another scheme
  Peer,          // every address of a hop was refused by peer_allowed
  BodyTooLarge,  // more than max_body_bytes, announced or received
  Redirect,      // redirect_allowed refused a redirect's target; see refusal_reason
};

struct HttpError {
  HttpErrorKind kind = HttpErrorKind::Request;
  std::string url;  // empty when the failure concerns no address
  // The final status when the body failed, so callers that ignore the body of an
  // unsuccessful answer still see its status.
  std::optional<int> status;
  std::string detail;  // libcurl's description, for logs only: never shown to the user
  HttpRefusal refusal = HttpRefusal::None;
  std::string refusal_reason;  // redirect_allowed's error text, for HttpRefusal::Redirect

  // "error sending request for url (http://host/path)"
  std::string text() const;
  // A refused redirect says what redirect_allowed said; every other failure says text().
  Error to_error() const {
    if (refusal == HttpRefusal::Redirect && !refusal_reason.empty()) {
      return Error{refusal_reason, ErrorKind::Network, status};
    }
    return Error{text(), ErrorKind::Network, status};
  }
};

// "error decoding response body for url (URL)", for a reply that does not decode.
HttpError decode_error(std::string url);

struct HttpOptions {
  std::optional<std::chrono::milliseconds> total_timeout;    // the whole exchange
  std::optional<std::chrono::milliseconds> connect_timeout;  // connection set-up
  std::optional<std::chrono::seconds> tcp_keepalive;         // idle time before probes
  std::optional<std::chrono::seconds> pool_idle_timeout;     // idle connections not reused after
  std::optional<std::filesystem::path> ca_file;              // tests only: trust this CA instead
  // A transfer slower than `bytes_per_second` for `period` is abandoned as a time-out.
  struct LowSpeed {
    long bytes_per_second = 0;
    std::chrono::seconds period{0};
  };
  std::optional<LowSpeed> low_speed;

  // Only https, for the first address and every redirect.
  bool https_only = false;
  // A final body longer than this fails as a body error, whether its length was announced or
  // it grew past the cap while arriving.
  std::optional<std::uint64_t> max_body_bytes;
  // Asked before each connection is opened, with the address it would go to; false refuses that
  // address before any byte is sent.
  std::function<bool(const sockaddr& address, socklen_t length)> peer_allowed;
  // Asked with each redirect's absolute target before it is followed; an error stops there.
  std::function<Result<void>(std::string_view url)> redirect_allowed;
  // Ignore the environment's proxy settings, so peer_allowed sees the real server.
  bool no_proxy = false;
  // Tests only: libcurl resolve entries "host:port:address", so a name reaches a test server.
  std::vector<std::string> resolve;
};

// Receives a response as it arrives instead of as one body.
struct HttpStreamHandler {
  // Once, before the first body byte of the final response (or at its end when it has no
  // body), with its status and headers. False abandons the transfer.
  std::function<bool(const HttpResponse& head)> on_head;
  // Each piece of the final response's body in order. False abandons the transfer.
  std::function<bool(std::string_view piece)> on_body;
};

// A client whose connections, DNS answers and TLS sessions are shared by every send, from any
// thread. Redirects are followed up to 10 in a row; TLS is always verified; only http and
// https are allowed, redirects included.
class HttpClient {
 public:
  explicit HttpClient(HttpOptions options = {});
  ~HttpClient();
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // False when set-up failed; every send then fails with a builder error.
  bool ready() const;

  // Sends the request and reads the whole body.
  [[nodiscard]] std::expected<HttpResponse, HttpError> send(const HttpRequest& request) const;
  // Sends the request and hands the response to `handler` as it arrives; the result carries
  // the status and headers, never the body. A transfer a handler abandoned fails as a body
  // error.
  [[nodiscard]] std::expected<HttpResponse, HttpError> stream(
      const HttpRequest& request, const HttpStreamHandler& handler) const;

 private:
  [[nodiscard]] std::expected<HttpResponse, HttpError> perform(
      const HttpRequest& request, const HttpStreamHandler* stream) const;

  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace lumenwick::util
