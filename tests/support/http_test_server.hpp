#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace httplib {
struct Request;
struct Response;
class DataSink;
}  // namespace httplib

namespace lumenwick::test {

// One request as the server received it.
struct TestRequest {
  std::string method;
  std::string path;    // percent-decoded, without the query
  std::string target;  // the request target exactly as sent, query included
  std::multimap<std::string, std::string> query;  // decoded name-value pairs
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
  std::optional<std::string> query_value(const std::string& name) const;
};

// What a handler answers.
struct TestResponse {
  int status = 200;
  std::string body;
  std::string content_type = "text/plain";
  std::vector<std::pair<std::string, std::string>> headers;
  // Waits this long before answering; cut short when the server stops.
  std::chrono::milliseconds delay{0};
  // Announces the whole body's length, sends only this many bytes, then drops the connection.
  std::optional<std::size_t> drop_after;
  // Sends the body in chunked transfer coding, announcing no length.
  bool chunked = false;
  // Instead of the body: a chunked reply written piece by piece for as long as this returns
  // true without calling sink.done(), for replies that stay open.
  std::function<bool(std::size_t offset, httplib::DataSink& sink)> stream;

  static TestResponse json(std::string body, int status = 200);
  static TestResponse redirect(std::string location, int status = 302);
};

struct HttpTestServerOptions {
  // HTTPS with a self-signed certificate for 127.0.0.1 made by `openssl req`; see ca_file().
  bool tls = false;
  // Further DNS names the certificate covers, such as "feeds.test"; a client reaches them
  // through a resolve entry to 127.0.0.1.
  std::vector<std::string> names;
};

// An HTTP server inside the test process on 127.0.0.1 and a free port. Handlers are scripted
// per method and exact path; a request without one gets 404. Every request is logged before
// its handler runs, so even one the client gave up on is seen.
class HttpTestServer {
 public:
  using Handler = std::function<TestResponse(const TestRequest&)>;

  explicit HttpTestServer(HttpTestServerOptions options = {});
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  // A later handler for the same method and path replaces the earlier one.
  void on(const std::string& method, const std::string& path, Handler handler);
  void on(const std::string& method, const std::string& path, TestResponse response);

  int port() const;
  std::string base_url() const;  // "http://127.0.0.1:P" or "https://127.0.0.1:P"
  std::string url(std::string_view path_and_query) const;
  // The certificate a client must trust to reach a TLS server; empty without TLS.
  const std::filesystem::path& ca_file() const;

  std::vector<TestRequest> requests() const;
  void clear_requests();

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

// The pieces every cpp-httplib test server shares.
// What the client sent, without the addresses httplib files among the headers.
TestRequest record_request(const httplib::Request& req);
// Puts a scripted answer on the wire; its delay is the caller's to wait out first.
void write_response(TestResponse answer, httplib::Response& res);

}  // namespace lumenwick::test
