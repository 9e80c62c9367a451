/*
 * Runs a scripted HTTP or HTTPS server on a background thread of the test process. Catch-all
 * routes pass each request to Impl::serve, which logs it, looks up a handler by method and path,
 * and hands the answer to write_response once its delay is over. One mutex guards the handlers,
 * the log and the stop flag, which the test shares with httplib's threads. The destructor wakes
 * delayed replies before it stops the server and joins the thread.
 */
#include "tests/support/http_test_server.hpp"

#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "tests/support/temp_dir.hpp"

namespace lumenwick::test {

namespace {

// Compares as unsigned char because std::tolower is undefined for negative values; texts of
// different length are unequal.
bool iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(
      a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// httplib files the peer's and its own address among the headers; they were never sent.
bool is_pseudo_header(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
         name == "LOCAL_PORT";
}

std::string handler_key(const std::string& method, const std::string& path) {
  return method + " " + path;
}

// A certificate for 127.0.0.1, localhost and `names` that is its own CA, valid for two days.
void make_certificate(const std::filesystem::path& cert, const std::filesystem::path& key,
                      const std::vector<std::string>& names) {
  std::string alt_names = "IP:127.0.0.1,DNS:localhost";
  for (const auto& name : names) {
    // A name goes unquoted into the shell command below, so only letters, digits, dots and hyphens
    // pass: "feeds.test" does, "a b" throws.
    const bool plain = !name.empty() && std::ranges::all_of(name, [](unsigned char c) {
      return std::isalnum(c) || c == '.' || c == '-';
    });
    if (!plain) throw std::runtime_error("test certificate name not plain: " + name);
    alt_names += ",DNS:" + name;
  }
  // -nodes leaves the key without a passphrase, so the server can load it unattended. With the
  // output discarded, only the exit status and the file tell of a failure.
  const std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
      " -subj /CN=127.0.0.1 -addext subjectAltName=" +
      alt_names + " -keyout '" + key.string() + "' -out '" + cert.string() + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0 || !std::filesystem::exists(cert)) {
    throw std::runtime_error("openssl req could not make a test certificate");
  }
}

}  // namespace

std::optional<std::string> TestRequest::header(std::string_view name) const {
  for (const auto& [field, value] : headers) {
    if (iequals(field, name)) return value;
  }
  return std::nullopt;
}

std::optional<std::string> TestRequest::query_value(const std::string& name) const {
  const auto it = query.find(name);
  if (it == query.end()) return std::nullopt;
  return it->second;
}

TestResponse TestResponse::json(std::string body, int status) {
  TestResponse response;
  response.status = status;
  response.body = std::move(body);
  response.content_type = "application/json";
  return response;
}

TestResponse TestResponse::redirect(std::string location, int status) {
  TestResponse response;
  response.status = status;
  response.headers.emplace_back("Location", std::move(location));
  return response;
}

TestRequest record_request(const httplib::Request& req) {
  TestRequest request;
  request.method = req.method;
  request.path = req.path;
  request.target = req.target;
  // Repeated names survive: "?a=1&a=2" leaves two entries under "a".
  request.query.insert(req.params.begin(), req.params.end());
  for (const auto& [name, value] : req.headers) {
    if (!is_pseudo_header(name)) request.headers.emplace_back(name, value);
  }
  request.body = req.body;
  return request;
}

// The first that applies wins: stream, chunked, drop_after, plain body; so drop_after has no
// effect on a streamed or chunked answer. httplib calls the content providers after this function
// returns, so they must own the body.
void write_response(TestResponse answer, httplib::Response& res) {
  res.status = answer.status;
  for (const auto& [name, value] : answer.headers) res.set_header(name, value);
  if (answer.stream) {
    res.set_chunked_content_provider(answer.content_type, std::move(answer.stream));
    return;
  }
  if (answer.chunked) {
    res.set_chunked_content_provider(
        answer.content_type,
        [body = std::move(answer.body)](std::size_t offset, httplib::DataSink& sink) {
          constexpr std::size_t kPiece = 64 * 1024;
          // For 150,000 bytes, the calls at offsets 0, 65,536 and 131,072 write 65,536, 65,536 and
          // 18,928 bytes, and the next one ends the reply. An empty body ends at once.
          if (offset >= body.size()) {
            sink.done();
            return true;
          }
          return sink.write(body.data() + offset, std::min(kPiece, body.size() - offset));
        });
    return;
  }
  if (!answer.drop_after) {
    res.set_content(answer.body, answer.content_type);
    return;
  }
  const std::size_t total = answer.body.size();
  res.set_content_provider(total, answer.content_type,
                           [body = std::move(answer.body), keep = *answer.drop_after](
                               std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             // With a 100-byte body and keep = 40, the first call writes 40 bytes
                             // and returns false, as 40 < 40 fails, so httplib drops the
                             // connection 60 bytes short. With keep = 200 the whole body goes out.
                             if (offset >= keep) return false;
                             const std::size_t count = std::min(length, keep - offset);
                             return sink.write(body.data() + offset, count) &&
                                    offset + count < keep;
                           });
}

// Members are destroyed in reverse order, so the server goes before the directory that holds its
// certificate.
struct HttpTestServer::Impl {
  bool tls = false;
  TempDir dir;
  std::filesystem::path ca_file;
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  int port = 0;

  mutable std::mutex mutex;
  std::condition_variable stopping_cv;
  bool stopping = false;
  std::map<std::string, Handler> handlers;
  std::vector<TestRequest> log;

  void serve(const httplib::Request& req, httplib::Response& res) {
    TestRequest request = record_request(req);

    // Copied under the lock but called after its release, so a handler may itself call on() or
    // requests(), and a slow one blocks no other lookup.
    Handler handler;
    {
      std::lock_guard lock(mutex);
      log.push_back(request);
      auto it = handlers.find(handler_key(req.method, req.path));
      // A HEAD is answered like its GET, as servers do; httplib drops the body.
      if (it == handlers.end() && req.method == "HEAD")
        it = handlers.find(handler_key("GET", req.path));
      if (it != handlers.end()) handler = it->second;
    }
    // An empty Handler passed to on() ends here too.
    if (!handler) {
      res.status = 404;
      res.set_content("no handler for " + req.method + " " + req.path, "text/plain");
      return;
    }

    TestResponse answer = handler(request);
    if (answer.delay.count() > 0) {
      std::unique_lock lock(mutex);
      // Waiting releases the mutex. The check of `stopping` covers spurious wakeups and a stop
      // that came before the wait; the answer is written either way.
      stopping_cv.wait_for(lock, answer.delay, [this] { return stopping; });
    }
    write_response(std::move(answer), res);
  }
};

// The order matters: the certificate files must exist before SSLServer loads them, and the socket
// options and routes must be set before the bind and the thread's start.
HttpTestServer::HttpTestServer(HttpTestServerOptions options) : m_impl(std::make_unique<Impl>()) {
  Impl& impl = *m_impl;
  impl.tls = options.tls;
  if (impl.tls) {
    impl.ca_file = impl.dir / "cert.pem";
    const std::filesystem::path key = impl.dir / "key.pem";
    make_certificate(impl.ca_file, key, options.names);
    impl.server = std::make_unique<httplib::SSLServer>(impl.ca_file.c_str(), key.c_str());
  } else {
    impl.server = std::make_unique<httplib::Server>();
  }
  if (!impl.server->is_valid()) throw std::runtime_error("test HTTP server could not be set up");

  // Idle kept-alive connections hold up stop() this long when a client outlives the server.
  impl.server->set_keep_alive_timeout(1);
  // A reply goes out as headers and body in two writes: under Nagle's algorithm the body waits
  // for the client's delayed acknowledgement of the headers, 40 ms. Accepted connections take
  // the listening socket's options.
  impl.server->set_socket_options([](socket_t socket) {
    // A custom callback replaces httplib's default one, so the default options are applied here
    // first.
    httplib::default_socket_options(socket);
    const int on = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  });
  const auto route = [&impl](const httplib::Request& req, httplib::Response& res) {
    impl.serve(req, res);
  };
  // Matches every path and leaves the choice to serve(). HEAD needs no route of its own, since
  // httplib sends it through the GET ones.
  const std::string any = ".*";
  impl.server->Get(any, route);
  impl.server->Post(any, route);
  impl.server->Put(any, route);
  impl.server->Patch(any, route);
  impl.server->Delete(any, route);
  impl.server->Options(any, route);

  impl.port = impl.server->bind_to_any_port("127.0.0.1");
  if (impl.port <= 0) throw std::runtime_error("test HTTP server could not bind 127.0.0.1");
  impl.thread = std::thread([&impl] { impl.server->listen_after_bind(); });
  // stop() is a no-op until the accept loop runs, so wait for it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!impl.server->is_running()) {
    if (std::chrono::steady_clock::now() > deadline) {
      impl.thread.detach();
      throw std::runtime_error("test HTTP server did not start");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The flag is set under the mutex so that a delayed reply cannot miss the wakeup between its check
// and its sleep. Without the wakeup, the join would wait out the delay.
HttpTestServer::~HttpTestServer() {
  {
    std::lock_guard lock(m_impl->mutex);
    m_impl->stopping = true;
  }
  m_impl->stopping_cv.notify_all();
  m_impl->server->stop();
  if (m_impl->thread.joinable()) m_impl->thread.join();
}

// May be called while the server runs: later lookups see the new handler, and a request that
// already copied the old one finishes with it.
void HttpTestServer::on(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard lock(m_impl->mutex);
  m_impl->handlers[handler_key(method, path)] = std::move(handler);
}

void HttpTestServer::on(const std::string& method, const std::string& path, TestResponse response) {
  // Each request gets its own copy, so write_response can consume it and the next request is still
  // answered.
  on(method, path, [response = std::move(response)](const TestRequest&) { return response; });
}

int HttpTestServer::port() const { return m_impl->port; }

std::string HttpTestServer::base_url() const {
  return std::string(m_impl->tls ? "https" : "http") +
         "://127.0.0.1:" + std::to_string(m_impl->port);
}

std::string HttpTestServer::url(std::string_view path_and_query) const {
  return base_url() + std::string(path_and_query);
}

const std::filesystem::path& HttpTestServer::ca_file() const { return m_impl->ca_file; }

std::vector<TestRequest> HttpTestServer::requests() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->log;
}

// Keeps the handlers. A request still in its handler was logged before it ran, so it is forgotten
// too.
void HttpTestServer::clear_requests() {
  std::lock_guard lock(m_impl->mutex);
  m_impl->log.clear();
}

}  // namespace lumenwick::test
