/*
 * Sends HTTP requests through libcurl, with a fresh easy handle for each call and one share per
 * client for connections, DNS answers and TLS sessions. perform checks the URL and headers, sets
 * the options and blocks while libcurl calls on_header, on_body and, if a peer check is set,
 * open_socket. These fill a Transfer and a Guards on perform's stack. A callback can only abort,
 * not say why, so it leaves a note there, and perform combines the notes with libcurl's code into
 * an HttpError.
 */
#include "core/util/http_client.hpp"

#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <climits>
#include <mutex>
#include <new>

#include "core/util/text.hpp"

namespace lumenwick::util {

namespace {

// RFC 9110 token characters, the only ones a field name may hold.
bool is_token(std::string_view name) {
  constexpr std::string_view kSpecials = "!#$%&'*+-.^_`|~";
  return !name.empty() && std::ranges::all_of(name, [&](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           kSpecials.find(c) != std::string_view::npos;
  });
}

// Rejects CR, LF and NUL, which would let a value smuggle in header lines.
bool is_field_value(std::string_view value) {
  // The explicit length keeps the NUL in the set; a view of the bare literal would end before it.
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Clamped because long can be narrower than the duration's count. A negative duration becomes 0,
// which CURLOPT_TIMEOUT_MS takes as no limit.
long to_long_ms(std::chrono::milliseconds ms) {
  return static_cast<long>(std::clamp<std::chrono::milliseconds::rep>(ms.count(), 0, LONG_MAX));
}

long to_long_s(std::chrono::seconds s) {
  return static_cast<long>(std::clamp<std::chrono::seconds::rep>(s.count(), 0, LONG_MAX));
}

// Each libcurl type has its own release function; the overload is chosen by pointer type, so one
// deleter serves all four owners.
struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
  void operator()(char* text) const { curl_free(text); }
};
using EasyPtr = std::unique_ptr<CURL, CurlDeleter>;
using UrlPtr = std::unique_ptr<CURLU, CurlDeleter>;
using ListPtr = std::unique_ptr<curl_slist, CurlDeleter>;
using CurlText = std::unique_ptr<char, CurlDeleter>;

// Refusal, its reason and the status keep their defaults; callers that know them set them
// afterwards.
HttpError make_error(HttpErrorKind kind, std::string url, std::string detail = {}) {
  HttpError error;
  error.kind = kind;
  error.url = std::move(url);
  error.detail = std::move(detail);
  return error;
}

// Copies the part out, since the text libcurl returns must go back through curl_free. A part the
// URL lacks gives nullopt.
std::optional<std::string> url_part(CURLU* handle, CURLUPart part) {
  char* raw = nullptr;
  if (curl_url_get(handle, part, &raw, 0) != CURLUE_OK || raw == nullptr) return std::nullopt;
  CurlText owned(raw);
  return std::string(raw);
}

// The request's URL with its query appended, or a builder error.
[[nodiscard]] std::expected<std::string, HttpError> build_url(const HttpRequest& request,
                                                              bool https_only) {
  UrlPtr handle(curl_url());
  if (!handle) return std::unexpected(make_error(HttpErrorKind::Builder, {}, "out of memory"));
  // No flag asks libcurl to guess or supply a scheme, so an address without one fails here.
  if (const CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, request.url.c_str(), 0);
      code != CURLUE_OK) {
    return std::unexpected(make_error(HttpErrorKind::Builder, {}, curl_url_strerror(code)));
  }
  // Both parts are read back from the parser, so the scheme checked and the address used come from
  // one reading of the text.
  const std::optional<std::string> scheme = url_part(handle.get(), CURLUPART_SCHEME);
  std::optional<std::string> url = url_part(handle.get(), CURLUPART_URL);
  if (!scheme || !url) return std::unexpected(make_error(HttpErrorKind::Builder, request.url));
  // Plain http passes only without https_only; https passes either way. Only the https_only case
  // is marked as a refusal, so an unsupported scheme on an open client is an ordinary builder
  // error.
  if ((!ascii_iequals(*scheme, "http") || https_only) && !ascii_iequals(*scheme, "https")) {
    HttpError error = make_error(HttpErrorKind::Builder, *url, "scheme not allowed");
    if (https_only) error.refusal = HttpRefusal::Scheme;
    return std::unexpected(std::move(error));
  }
  if (request.query.empty()) return *url;

  // Spliced into the text rather than set as a query part: libcurl would lower-case the
  // escapes, and upper-case ones are what servers and signatures expect.
  const auto hash = url->find('#');
  // The query has to go before the fragment: "/a?x=1#top" with y=2 becomes "/a?x=1&y=2#top".
  // Without a "#" the whole text is kept and the fragment is empty.
  const std::string fragment = hash == std::string::npos ? "" : url->substr(hash);
  std::string joined = url->substr(0, hash);
  // An address ending in a bare "?" needs no separator before the first pair; later pairs get "&".
  std::string_view separator = joined.find('?') == std::string::npos ? "?"
                               : joined.back() == '?'                ? ""
                                                                     : "&";
  for (const auto& [name, value] : request.query) {
    joined += separator;
    separator = "&";
    joined += form_urlencode(name);
    joined += '=';
    joined += form_urlencode(value);
  }
  joined += fragment;
  // The joined text is parsed again, so what is returned has passed libcurl's parser with its
  // query in place. A failure names the address without the query.
  if (const CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, joined.c_str(), 0);
      code != CURLUE_OK) {
    return std::unexpected(make_error(HttpErrorKind::Builder, *url, curl_url_strerror(code)));
  }
  url = url_part(handle.get(), CURLUPART_URL);
  if (!url) return std::unexpected(make_error(HttpErrorKind::Builder, request.url));
  return *url;
}

// What the client's guards saw during one transfer; kept across the responses of its hops.
struct Guards {
  // Borrowed from the client and the running call; perform sets both pointers before the transfer
  // starts.
  const HttpOptions* options = nullptr;
  CURL* easy = nullptr;
  std::uint64_t body_bytes = 0;  // of the current response
  bool body_too_large = false;
  // Connections of the current hop that the peer check refused, and those it let through.
  int refused_peers = 0;
  int opened_peers = 0;
  std::optional<std::string> redirect_refused;  // the redirect check's text
};

// What libcurl's callbacks collect during one transfer.
struct Transfer {
  // Stays 0 until a status line with three digits arrives.
  int status = 0;
  std::vector<HttpHeaders::Field> fields;
  std::string body;
  // The blank line ending a non-1xx header block was seen; a later failure is a body error.
  bool final_headers_done = false;
  // Streaming only: the handler, and whether it has seen the head.
  const HttpStreamHandler* stream = nullptr;
  bool head_sent = false;
  Guards* guards = nullptr;
};

// The absolute target of a redirect answer, resolved against the address it answered.
std::optional<std::string> redirect_target(CURL* easy, const std::string& location) {
  char* current = nullptr;
  // The text belongs to the easy handle and must not be freed here.
  if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &current) != CURLE_OK || !current) {
    return std::nullopt;
  }
  UrlPtr handle(curl_url());
  if (!handle) return std::nullopt;
  if (curl_url_set(handle.get(), CURLUPART_URL, current, 0) != CURLUE_OK) return std::nullopt;
  // Setting a URL on a handle that already holds one resolves it against that one, so "/b" keeps
  // the scheme and host. The flags let unknown schemes and spaces through, so that the redirect
  // check gets to see such targets.
  if (curl_url_set(handle.get(), CURLUPART_URL, location.c_str(),
                   CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE) != CURLUE_OK) {
    return std::nullopt;
  }
  return url_part(handle.get(), CURLUPART_URL);
}

// False when the redirect this head announces may not be followed.
bool redirect_passes(Transfer& transfer) {
  Guards& guards = *transfer.guards;
  if (!guards.options->redirect_allowed) return true;
  // 304 lies in the redirect range but only says that a cached copy is still current.
  if (transfer.status < 300 || transfer.status >= 400 || transfer.status == 304) return true;
  std::optional<std::string> location;
  for (const auto& [name, value] : transfer.fields) {
    if (ascii_iequals(name, "Location")) location = value;
  }
  if (!location) return true;
  const auto target = redirect_target(guards.easy, *location);
  if (!target) return true;  // libcurl refuses to follow what it cannot read either
  if (auto allowed = guards.options->redirect_allowed(*target); !allowed) {
    // Noted before the abort, because perform would otherwise see just a write error and could not
    // tell it from a failed body.
    guards.redirect_refused = allowed.error().message;
    return false;
  }
  return true;
}

// Declared ahead because head_checks_pass calls it before its definition.
bool send_head(Transfer& transfer);

// For the response that will be read: a streaming caller sees its head first (and may turn
// it down), then an announced length over the cap stops the transfer before any body byte.
bool head_checks_pass(Transfer& transfer) {
  // A 3xx answer with a Location is a step on the way, so neither its head nor its length concerns
  // the caller. One without a Location is the final response.
  const bool followed_redirect = transfer.status >= 300 && transfer.status < 400 &&
                                 std::ranges::any_of(transfer.fields, [](const auto& f) {
                                   return ascii_iequals(f.first, "Location");
                                 });
  if (followed_redirect) return true;
  if (transfer.stream != nullptr && !send_head(transfer)) return false;
  const auto& cap = transfer.guards->options->max_body_bytes;
  if (!cap) return true;
  for (const auto& [name, value] : transfer.fields) {
    if (!ascii_iequals(name, "Content-Length")) continue;
    std::uint64_t length = 0;
    bool digits = !value.empty();
    for (const char c : value) {
      if (c < '0' || c > '9') {
        digits = false;
        break;
      }
      length = length > UINT64_MAX / 10 ? UINT64_MAX : length * 10 + static_cast<unsigned>(c - '0');
    }
    // A length equal to the cap passes. A value that is not all digits is ignored here, and
    // on_body still counts the bytes that arrive.
    if (digits && length > *cap) {
      transfer.guards->body_too_large = true;
      return false;
    }
  }
  return true;
}

// Called when libcurl needs a new socket, after name lookup, so the check sees the numeric address
// about to be connected. A pooled connection opens no socket and does not come through here again.
curl_socket_t open_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
  auto& guards = *static_cast<Guards*>(user);
  if (purpose == CURLSOCKTYPE_IPCXN && guards.options->peer_allowed &&
      !guards.options->peer_allowed(address->addr, address->addrlen)) {
    // Counted so that perform can tell a refusal from a network failure. The bad socket makes
    // libcurl give up this address and try the next, if there is one.
    ++guards.refused_peers;
    return CURL_SOCKET_BAD;
  }
  ++guards.opened_peers;
  // SOCK_CLOEXEC keeps the connection from being inherited by a program the process starts.
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// Copies the fields, since perform still needs them for the response it returns. The body is
// empty.
HttpResponse head_of(const Transfer& transfer) {
  HttpResponse head{transfer.status, {}, {}};
  for (const auto& [name, value] : transfer.fields) head.headers.add(name, value);
  return head;
}

// False when the handler refused the head.
bool send_head(Transfer& transfer) {
  // Called at the end of the headers, before body data and after the transfer; the flag makes it
  // one call per response. It is set before the handler runs, so a refused head is not offered
  // again. A missing handler counts as consent.
  if (transfer.head_sent) return true;
  transfer.head_sent = true;
  return !transfer.stream->on_head || transfer.stream->on_head(head_of(transfer));
}

// Sees the header blocks of every response, redirects and 1xx answers included; each status
// line starts a new block, so only the last one stays.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  // The data is one header line without a terminating NUL, hence the explicit length.
  std::string_view line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  try {
    if (line.starts_with("HTTP/")) {
      const HttpStreamHandler* stream = transfer.stream;
      Guards* guards = transfer.guards;
      // Drops the status and fields of the previous hop or 1xx answer; the handler and guards
      // belong to the whole transfer and are put back. The peer counts restart because this
      // response's connection is already open and later sockets belong to the next hop.
      transfer = Transfer{};
      transfer.stream = stream;
      transfer.guards = guards;
      guards->body_bytes = 0;
      guards->refused_peers = 0;
      guards->opened_peers = 0;
      const auto blank = line.find(' ');
      // Needs three characters after the first space: "HTTP/2 200" gives 200. Otherwise the status
      // stays 0 and the block is not taken as final.
      if (blank != std::string_view::npos && line.size() >= blank + 4) {
        const std::string_view digits = line.substr(blank + 1, 3);
        if (std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
          transfer.status = (digits[0] - '0') * 100 + (digits[1] - '0') * 10 + (digits[2] - '0');
        }
      }
    } else if (transfer.final_headers_done) {
      // Trailers after a chunked body are not header fields of the response.
    } else if (line.empty()) {
      // A 1xx block leaves this false, as the real response is still to come. Returning 0 below
      // stops the transfer before libcurl follows the redirect or reads a body.
      transfer.final_headers_done = transfer.status >= 200;
      if (transfer.final_headers_done && !redirect_passes(transfer)) return 0;
      if (transfer.final_headers_done && !head_checks_pass(transfer)) return 0;
    } else if (line.front() == ' ' || line.front() == '\t') {
      // An obsolete folded continuation of the previous field.
      if (!transfer.fields.empty()) {
        // The continuation is joined with one space, whatever its own indentation was.
        transfer.fields.back().second += ' ';
        transfer.fields.back().second += trim_ows(line);
      }
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      // Split at the first colon, so a value may hold colons of its own. A line without one is
      // dropped.
      transfer.fields.emplace_back(trim_ows(line.substr(0, colon)),
                                   trim_ows(line.substr(colon + 1)));
    }
  } catch (const std::bad_alloc&) {
    // An exception must not travel through libcurl's C code; any count other than the length
    // aborts the transfer.
    return 0;
  }
  return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  Guards& guards = *transfer.guards;
  // Counted before anything is stored or handed on, so the piece that crosses the cap is not
  // delivered: with a cap of 10 and two pieces of 6, the second is refused at 12.
  guards.body_bytes += length;
  if (guards.options->max_body_bytes && guards.body_bytes > *guards.options->max_body_bytes) {
    guards.body_too_large = true;
    return 0;
  }
  try {
    if (transfer.stream != nullptr) {
      // Usually a no-op, as the head went out when its block ended; it keeps the order of head
      // before body in any case.
      if (!send_head(transfer)) return 0;
      const bool taken = !transfer.stream->on_body || transfer.stream->on_body({data, length});
      return taken ? length : 0;
    }
    transfer.body.append(data, length);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return length;
}

// perform uses this only for methods libcurl has no option of its own for; the last return serves
// a value outside the enumeration.
const char* method_name(HttpMethod method) {
  switch (method) {
    case HttpMethod::Get:
      return "GET";
    case HttpMethod::Head:
      return "HEAD";
    case HttpMethod::Post:
      return "POST";
    case HttpMethod::Put:
      return "PUT";
    case HttpMethod::Patch:
      return "PATCH";
    case HttpMethod::Delete:
      return "DELETE";
  }
  return "GET";
}

}  // namespace

bool init_http() {
  static std::once_flag once;
  static bool ok = false;
  // Runs once however many threads arrive, and the others wait for the result. A failure is
  // remembered, not retried.
  std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ok;
}

// Works byte by byte, so a non-ASCII character becomes one escape per UTF-8 byte: "a b&é" gives
// "a+b%26%C3%A9".
std::string form_urlencode(std::string_view text) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
        (byte >= '0' && byte <= '9') || byte == '*' || byte == '-' || byte == '.' || byte == '_') {
      out += c;
    } else if (byte == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

// Appends without merging, so repeated fields keep their number and order.
void HttpHeaders::add(std::string name, std::string value) {
  m_fields.emplace_back(std::move(name), std::move(value));
}

// Returns a copy of the first match in order of arrival; find_all is for fields that may repeat.
std::optional<std::string> HttpHeaders::find(std::string_view name) const {
  for (const auto& [field, value] : m_fields) {
    if (ascii_iequals(field, name)) return value;
  }
  return std::nullopt;
}

std::vector<std::string> HttpHeaders::find_all(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [field, value] : m_fields) {
    if (ascii_iequals(field, name)) values.push_back(value);
  }
  return values;
}

// Leaves out the detail and any refusal, so a caller that wants them in a log has to add them.
std::string HttpError::text() const {
  std::string out;
  switch (kind) {
    case HttpErrorKind::Builder:
      out = "builder error";
      break;
    case HttpErrorKind::Request:
      out = "error sending request";
      break;
    case HttpErrorKind::Redirect:
      out = "error following redirect";
      break;
    case HttpErrorKind::Body:
      out = "request or response body error";
      break;
    case HttpErrorKind::Decode:
      out = "error decoding response body";
      break;
  }
  if (!url.empty()) out += " for url (" + url + ")";
  return out;
}

// For callers that parse a body themselves; the client does not interpret bodies and raises no
// error of this kind.
HttpError decode_error(std::string url) {
  return make_error(HttpErrorKind::Decode, std::move(url));
}

// Held by pointer so that its address survives a move of the HttpClient: libcurl keeps that
// address as the user data of the lock callbacks.
struct HttpClient::Impl {
  HttpOptions options;
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  // One mutex for each kind of shared data. The access mode is ignored, so readers exclude one
  // another too.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    auto& impl = *static_cast<Impl*>(user);
    if (data >= 0 && data < CURL_LOCK_DATA_LAST) impl.locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    auto& impl = *static_cast<Impl*>(user);
    if (data >= 0 && data < CURL_LOCK_DATA_LAST) impl.locks[data].unlock();
  }

  // Any failure leaves share null, which ready() reports and perform refuses to work with. The
  // lock callbacks are set before anything is shared, so that sharing starts with them in place.
  explicit Impl(HttpOptions opts) : options(std::move(opts)) {
    if (!init_http()) return;
    share = curl_share_init();
    if (share == nullptr) return;
    const bool ok =
        curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Impl::lock) == CURLSHE_OK &&
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock) == CURLSHE_OK &&
        curl_share_setopt(share, CURLSHOPT_USERDATA, this) == CURLSHE_OK &&
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) == CURLSHE_OK &&
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
    if (!ok) {
      curl_share_cleanup(share);
      share = nullptr;
    }
  }
  ~Impl() {
    // Runs while the mutexes still exist, as cleanup itself calls the lock callbacks.
    if (share != nullptr) curl_share_cleanup(share);
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
};

HttpClient::HttpClient(HttpOptions options) {
  try {
    m_impl = std::make_unique<Impl>(std::move(options));
  } catch (const std::bad_alloc&) {
    // Lack of memory makes a client that is not ready, not an exception.
    m_impl.reset();
  }
}

// Defaulted here, where Impl is complete, as the owning pointer needs that to destroy it. A
// moved-from client has no Impl and is not ready.
HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

bool HttpClient::ready() const { return m_impl && m_impl->share != nullptr; }

std::expected<HttpResponse, HttpError> HttpClient::send(const HttpRequest& request) const {
  return perform(request, nullptr);
}

// The response returned has status and headers but an empty body, since each piece went to the
// handler. The handler is borrowed for the duration of the call.
std::expected<HttpResponse, HttpError> HttpClient::stream(const HttpRequest& request,
                                                          const HttpStreamHandler& handler) const {
  return perform(request, &handler);
}

std::expected<HttpResponse, HttpError> HttpClient::perform(const HttpRequest& request,
                                                           const HttpStreamHandler* stream) const
    try {
  if (!ready()) return std::unexpected(make_error(HttpErrorKind::Builder, {}, "client not set up"));

  const HttpOptions& options = m_impl->options;
  LW_TRY_ASSIGN(auto built, build_url(request, options.https_only));
  const std::string& url = built;

  // An empty "Expect:" stops libcurl waiting a second for 100-continue on large bodies.
  ListPtr list(curl_slist_append(nullptr, "Expect:"));
  if (!list) return std::unexpected(make_error(HttpErrorKind::Builder, url, "out of memory"));
  // POST, PUT and PATCH announce a body even when it is empty, DELETE only when there is one. A
  // body set on GET or HEAD is not sent.
  const bool has_body = request.method == HttpMethod::Post || request.method == HttpMethod::Put ||
                        request.method == HttpMethod::Patch ||
                        (request.method == HttpMethod::Delete && !request.body.empty());
  bool has_content_type = false;
  for (const auto& [name, value] : request.headers.fields()) {
    if (!is_token(name) || !is_field_value(value)) {
      return std::unexpected(make_error(HttpErrorKind::Builder, url, "invalid header field"));
    }
    has_content_type = has_content_type || ascii_iequals(name, "Content-Type");
    // "Name;" is libcurl's spelling of a field with an empty value.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    // On failure the old list is untouched and still owned. On success the head is usually the
    // same pointer, so it is released first: resetting to it directly would free the list just
    // extended.
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) {
      return std::unexpected(make_error(HttpErrorKind::Builder, url, "out of memory"));
    }
    (void)list.release();
    list.reset(grown);
  }
  // libcurl would otherwise label every body as a form.
  if (has_body && !has_content_type) {
    // A name with a bare colon removes libcurl's own header, whereas the semicolon form above
    // sends it with an empty value.
    curl_slist* grown = curl_slist_append(list.get(), "Content-Type:");
    if (grown == nullptr) {
      return std::unexpected(make_error(HttpErrorKind::Builder, url, "out of memory"));
    }
    (void)list.release();
    list.reset(grown);
  }

  EasyPtr easy(curl_easy_init());
  if (!easy) return std::unexpected(make_error(HttpErrorKind::Builder, url, "out of memory"));
  CURL* h = easy.get();
  Guards guards;
  guards.options = &options;
  guards.easy = h;
  Transfer transfer;
  transfer.stream = stream;
  transfer.guards = &guards;
  std::array<char, CURL_ERROR_SIZE> error_buffer{};
  ListPtr resolve;
  // Fixed host addresses, passed as they are. With no entries the list stays null and the option
  // is left unset.
  for (const auto& entry : options.resolve) {
    curl_slist* grown = curl_slist_append(resolve.get(), entry.c_str());
    if (grown == nullptr) {
      return std::unexpected(make_error(HttpErrorKind::Builder, url, "out of memory"));
    }
    (void)resolve.release();
    resolve.reset(grown);
  }

  // Keeps the first failure and skips the options after it, so one check below covers them all.
  // The values reach a variadic function unconverted, hence literals such as 1L where libcurl
  // reads a long.
  CURLcode set = CURLE_OK;
  const auto opt = [&](CURLoption option, auto value) {
    if (set == CURLE_OK) set = curl_easy_setopt(h, option, value);
  };
  opt(CURLOPT_URL, url.c_str());
  opt(CURLOPT_SHARE, m_impl->share);
  // Keeps libcurl from using signals for timeouts, which does not mix with threads.
  opt(CURLOPT_NOSIGNAL, 1L);
  opt(CURLOPT_ERRORBUFFER, error_buffer.data());
  const char* protocols = options.https_only ? "https" : "http,https";
  opt(CURLOPT_PROTOCOLS_STR, protocols);
  // build_url saw only the first address, so the same limit has to hold for redirect targets.
  opt(CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  opt(CURLOPT_FOLLOWLOCATION, 1L);
  // An eleventh redirect ends the transfer and is reported below as a redirect error.
  opt(CURLOPT_MAXREDIRS, 10L);
  // The first option checks the certificate chain, the second that the certificate names the host;
  // neither replaces the other.
  opt(CURLOPT_SSL_VERIFYPEER, 1L);
  opt(CURLOPT_SSL_VERIFYHOST, 2L);
  // A proxy's answer to CONNECT has a status line of its own, which on_header would take for a
  // response.
  opt(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  opt(CURLOPT_HEADERFUNCTION, &on_header);
  opt(CURLOPT_HEADERDATA, &transfer);
  opt(CURLOPT_WRITEFUNCTION, &on_body);
  opt(CURLOPT_WRITEDATA, &transfer);
  opt(CURLOPT_HTTPHEADER, list.get());
  // A timeout that is not set leaves libcurl's default in force.
  if (options.total_timeout) opt(CURLOPT_TIMEOUT_MS, to_long_ms(*options.total_timeout));
  if (options.connect_timeout) {
    opt(CURLOPT_CONNECTTIMEOUT_MS, to_long_ms(*options.connect_timeout));
  }
  if (options.tcp_keepalive) {
    opt(CURLOPT_TCP_KEEPALIVE, 1L);
    opt(CURLOPT_TCP_KEEPIDLE, to_long_s(*options.tcp_keepalive));
    opt(CURLOPT_TCP_KEEPINTVL, to_long_s(*options.tcp_keepalive));
  }
  if (options.pool_idle_timeout) {
    // Limits how long a connection may sit unused in the pool and still be picked for a new
    // request.
    opt(CURLOPT_MAXAGE_CONN, to_long_s(*options.pool_idle_timeout));
  }
  if (options.ca_file) opt(CURLOPT_CAINFO, options.ca_file->c_str());
  if (options.low_speed) {
    // Ends a transfer whose speed stays below the limit for the whole period, which catches a
    // stalled stream even without a total timeout.
    opt(CURLOPT_LOW_SPEED_LIMIT, options.low_speed->bytes_per_second);
    opt(CURLOPT_LOW_SPEED_TIME, to_long_s(options.low_speed->period));
  }
  // Without a check libcurl opens sockets itself and both peer counts stay 0.
  if (options.peer_allowed) {
    opt(CURLOPT_OPENSOCKETFUNCTION, &open_socket);
    opt(CURLOPT_OPENSOCKETDATA, &guards);
  }
  // An empty text also turns off proxies named in environment variables, which an unset option
  // would not.
  if (options.no_proxy) opt(CURLOPT_PROXY, "");
  if (resolve) opt(CURLOPT_RESOLVE, resolve.get());

  switch (request.method) {
    case HttpMethod::Get:
      opt(CURLOPT_HTTPGET, 1L);
      break;
    case HttpMethod::Head:
      // HEAD needs this option, not just another method name, or libcurl would wait for a body
      // that never comes.
      opt(CURLOPT_NOBODY, 1L);
      break;
    case HttpMethod::Post:
      opt(CURLOPT_POST, 1L);
      break;
    case HttpMethod::Put:
    case HttpMethod::Patch:
    case HttpMethod::Delete:
      // Changes only the word on the request line; the body options below decide whether data is
      // sent.
      opt(CURLOPT_CUSTOMREQUEST, method_name(request.method));
      break;
  }
  if (has_body) {
    // The explicit size lets a body contain NUL bytes. libcurl does not copy the data, so the
    // request has to stay alive until the transfer ends.
    opt(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    opt(CURLOPT_POSTFIELDS, request.body.data());
  }
  if (set != CURLE_OK) {
    return std::unexpected(make_error(HttpErrorKind::Builder, url, curl_easy_strerror(set)));
  }

  CURLcode code = curl_easy_perform(h);
  // A response without a body still shows its head to a streaming caller.
  if (code == CURLE_OK && stream != nullptr && !send_head(transfer)) code = CURLE_WRITE_ERROR;
  if (code == CURLE_OK) {
    // Any complete answer counts as success here, a 404 or 500 included; judging the status is
    // left to the caller.
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    HttpResponse response{static_cast<int>(status), {}, std::move(transfer.body)};
    for (auto& [name, value] : transfer.fields)
      response.headers.add(std::move(name), std::move(value));
    return response;
  }

  char* effective = nullptr;
  // After redirects, the address that failed can differ from the one requested; the error names
  // the former when libcurl knows it.
  std::string failed_url = url;
  if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
    failed_url = effective;
  }
  // The buffer holds the more specific message but stays empty for some failures, and then the
  // general text for the code is used.
  std::string detail = error_buffer[0] != '\0' ? error_buffer.data() : curl_easy_strerror(code);
  HttpErrorKind kind = HttpErrorKind::Request;
  HttpRefusal refusal = HttpRefusal::None;
  // The order matters. A refused redirect or an oversized body can also have final_headers_done
  // set, so the test for plain body errors has to come after both.
  if (guards.redirect_refused) {
    kind = HttpErrorKind::Redirect;
    refusal = HttpRefusal::Redirect;
  } else if (code == CURLE_TOO_MANY_REDIRECTS || code == CURLE_UNSUPPORTED_PROTOCOL) {
    // The first URL's scheme was checked above, so a refused protocol came from a redirect.
    kind = HttpErrorKind::Redirect;
    if (code == CURLE_UNSUPPORTED_PROTOCOL && options.https_only) refusal = HttpRefusal::Scheme;
  } else if (guards.body_too_large) {
    kind = HttpErrorKind::Body;
    refusal = HttpRefusal::BodyTooLarge;
  } else if (transfer.final_headers_done) {
    // Covers a connection lost in mid-body as well as a stream handler that turned down the head
    // or a piece; neither sets a refusal.
    kind = HttpErrorKind::Body;
  } else if (guards.refused_peers > 0 && guards.opened_peers == 0) {
    // Only when every address tried was refused; one opened socket makes it an ordinary connection
    // failure. The kind stays Request.
    refusal = HttpRefusal::Peer;
  }
  HttpError error = make_error(kind, std::move(failed_url), std::move(detail));
  error.refusal = refusal;
  if (refusal == HttpRefusal::Redirect) error.refusal_reason = *guards.redirect_refused;
  // Only a body error follows a complete response head, so only then is there a status to report.
  if (kind == HttpErrorKind::Body) error.status = transfer.status;
  return std::unexpected(std::move(error));
} catch (const std::bad_alloc&) {
  // The locals of the function are gone in this handler, so the error carries no address.
  return std::unexpected(make_error(HttpErrorKind::Builder, {}, "out of memory"));
}

}  // namespace lumenwick::util
