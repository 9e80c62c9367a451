/*
 * Exercises the HTTP client end to end against a small server run inside the test process. The
 * networked tests register routes, send requests through a client and then check both sides: the
 * response or error handed back, and the request log the server kept. A complete answer with
 * status 401 or 299 counts as an ordinary response, whereas a failed transfer yields an error with
 * a kind and a text that names the URL once one could be parsed. Routes have to be registered
 * before the request that uses them is sent.
 */
#include "core/util/http_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/util/http_status.hpp"
#include "tests/support/http_test_server.hpp"

namespace lumenwick::util {
namespace {

using lumenwick::test::HttpTestServer;
using lumenwick::test::HttpTestServerOptions;
using lumenwick::test::TestRequest;
using lumenwick::test::TestResponse;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Sets nothing but the URL, so callers rely on a default-constructed HttpRequest being a GET with
// no headers, query or body.
HttpRequest get(std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  return request;
}

TEST(HttpClient, StatusesAndHeadersOfTheFinalResponse) {
  HttpTestServer server;
  TestResponse unauthorized;
  unauthorized.status = 401;
  unauthorized.body = "no token";
  // Set-Cookie appears twice because cookies cannot be folded into one header line; find_all must
  // return both values in the order they were sent.
  unauthorized.headers = {{"X-Trace-Id", "abc"}, {"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}};
  server.on("GET", "/unauthorized", unauthorized);
  TestResponse odd;
  odd.status = 299;
  server.on("GET", "/odd", odd);
  TestResponse hop = TestResponse::redirect("/final");
  // This header exists only on the redirect answer, so finding it in the result would mean that
  // headers of an intermediate response had leaked into the final one.
  hop.headers.emplace_back("X-Hop", "yes");
  server.on("GET", "/hop", hop);
  TestResponse final_answer;
  final_answer.body = "done";
  final_answer.headers = {{"X-Final", "1"}};
  server.on("GET", "/final", final_answer);
  const HttpClient client;

  const auto denied = client.send(get(server.url("/unauthorized")));
  ASSERT_TRUE(denied) << denied.error().text();
  EXPECT_EQ(denied->status, 401);
  EXPECT_EQ(status_text(denied->status), "401 Unauthorized");
  EXPECT_EQ(denied->body, "no token");
  // Looking the name up in two different cases shows that matching ignores case, as HTTP requires
  // of header names.
  EXPECT_EQ(denied->headers.find("x-trace-id"), "abc");
  EXPECT_EQ(denied->headers.find("X-TRACE-ID"), "abc");
  EXPECT_EQ(denied->headers.find_all("set-cookie"), (std::vector<std::string>{"a=1", "b=2"}));

  const auto unknown = client.send(get(server.url("/odd")));
  ASSERT_TRUE(unknown) << unknown.error().text();
  EXPECT_EQ(status_text(unknown->status), "299 <unknown status code>");

  const auto followed = client.send(get(server.url("/hop")));
  ASSERT_TRUE(followed) << followed.error().text();
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->body, "done");
  EXPECT_EQ(followed->headers.find("x-final"), "1");
  EXPECT_EQ(followed->headers.find("X-Hop"), std::nullopt);
  EXPECT_EQ(followed->headers.find("Location"), std::nullopt);
}

TEST(HttpClient, FormUrlencodesBytes) {
  // The encoding works on bytes and follows the form rules, not those for URL paths: a blank
  // becomes a plus sign, the asterisk stays and the tilde is escaped. A two-byte character such as
  // é therefore gives two escapes, %C3%A9.
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"AZaz09*-._", "AZaz09*-._"},
      {"a b", "a+b"},
      {"2024-05-01T10:00:00.5+00:00", "2024-05-01T10%3A00%3A00.5%2B00%3A00"},
      {"http://127.0.0.1:19284", "http%3A%2F%2F127.0.0.1%3A19284"},
      {"~/?#&=%", "%7E%2F%3F%23%26%3D%25"},
      {"\xc3\xa9", "%C3%A9"},
      {std::string("\x00\xff", 2), "%00%FF"},
  };
  for (const auto& c : cases) EXPECT_EQ(form_urlencode(c.in), c.out) << c.in;
}

TEST(HttpClient, QueryIsAppendedEncoded) {
  HttpTestServer server;
  server.on("GET", "/api/sync/pull", TestResponse{});
  const HttpClient client;

  HttpRequest pull = get(server.url("/api/sync/pull"));
  pull.query = {{"since", "2024-05-01T10:00:00.5+00:00"}};
  ASSERT_TRUE(client.send(pull));
  // This URL already has a query and a fragment. The new pairs must be joined with an ampersand
  // after a=%3A, which stays as written and is not encoded a second time, and the fragment must
  // not reach the server. The repeated key has to survive as two pairs in order.
  HttpRequest more = get(server.url("/api/sync/pull?a=%3A#part"));
  more.query = {{"b c", "x&y"}, {"b c", "2"}};
  ASSERT_TRUE(client.send(more));

  const auto log = server.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].target, "/api/sync/pull?since=2024-05-01T10%3A00%3A00.5%2B00%3A00");
  EXPECT_EQ(log[0].query_value("since"), "2024-05-01T10:00:00.5+00:00");
  EXPECT_EQ(log[1].target, "/api/sync/pull?a=%3A&b+c=x%26y&b+c=2");
}

TEST(HttpClient, MethodsHeadersAndBodiesReachTheServer) {
  HttpTestServer server;
  // No HEAD route is registered, yet the HEAD case below expects status 200 and the GET headers
  // with an empty body, so it depends on the server answering HEAD from the GET route.
  for (const char* method : {"GET", "POST", "PUT", "PATCH", "DELETE"}) {
    server.on(method, "/thing", TestResponse::json(R"({"ok":true})"));
  }
  const HttpClient client;
  const struct {
    HttpMethod method;
    const char* name;
    std::string body;
  } cases[] = {
      {HttpMethod::Get, "GET", ""},
      {HttpMethod::Head, "HEAD", ""},
      {HttpMethod::Post, "POST", "{\"a\":1}"},
      {HttpMethod::Post, "POST", ""},
      {HttpMethod::Put, "PUT", "put body"},
      {HttpMethod::Patch, "PATCH", "patch body"},
      {HttpMethod::Delete, "DELETE", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The log accumulates across iterations; clearing it lets each case expect exactly one entry
    // at index 0.
    server.clear_requests();
    HttpRequest request;
    request.method = c.method;
    request.url = server.url("/thing");
    request.headers = {{"Authorization", "Bearer t0k"}};
    request.body = c.body;
    const auto response = client.send(request);
    ASSERT_TRUE(response) << response.error().text();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, c.method == HttpMethod::Head ? "" : R"({"ok":true})");
    EXPECT_EQ(response->headers.find("content-type"), "application/json");

    const auto log = server.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, c.name);
    EXPECT_EQ(log[0].body, c.body);
    EXPECT_EQ(log[0].header("authorization"), "Bearer t0k");
    EXPECT_EQ(log[0].header("Accept"), "*/*");
    // libcurl adds some headers of its own accord, such as a form Content-Type on a POST. These
    // checks keep such additions out, so the server sees a Content-Type only when the caller has
    // set one, as the typed request further down does.
    EXPECT_EQ(log[0].header("User-Agent"), std::nullopt);
    EXPECT_EQ(log[0].header("Expect"), std::nullopt);
    EXPECT_EQ(log[0].header("Content-Type"), std::nullopt);
  }

  HttpRequest typed;
  typed.method = HttpMethod::Post;
  typed.url = server.url("/thing");
  typed.headers = {{"Content-Type", "application/json"}};
  typed.body = "{}";
  ASSERT_TRUE(client.send(typed));
  EXPECT_EQ(server.requests().back().header("content-type"), "application/json");
}

// libcurl would wait a second for 100-continue before sending a body over 1 MiB.
TEST(HttpClient, LargeBodyIsSentWithoutWaiting) {
  HttpTestServer server;
  server.on("POST", "/upload", TestResponse{});
  const HttpClient client;
  HttpRequest request;
  request.method = HttpMethod::Post;
  request.url = server.url("/upload");
  // Two MiB is well past the size at which libcurl would ask for permission to send the body.
  request.body.assign(2 * 1024 * 1024, 'x');

  const auto start = Clock::now();
  const auto response = client.send(request);
  const auto elapsed = Clock::now() - start;
  ASSERT_TRUE(response) << response.error().text();
  // The limit lies below the one-second wait for 100-continue, so falling back into that wait
  // fails here even if the upload itself is quick.
  EXPECT_LT(elapsed, milliseconds(800));
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].body.size(), request.body.size());
  EXPECT_EQ(server.requests()[0].header("Expect"), std::nullopt);
}

TEST(HttpClient, TotalTimeoutIsASendError) {
  HttpTestServer server;
  TestResponse slow;
  slow.delay = milliseconds(2000);
  server.on("GET", "/slow", slow);
  // The server holds its answer for 2000 ms, so the 300 ms limit has to end the call. The elapsed
  // time must lie between 250 and 1000 ms: less would mean that it failed for another reason, more
  // that the limit was not applied.
  const HttpClient client(HttpOptions{.total_timeout = milliseconds(300)});

  const auto start = Clock::now();
  const auto response = client.send(get(server.url("/slow")));
  const auto elapsed = Clock::now() - start;
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, HttpErrorKind::Request);
  EXPECT_EQ(response.error().text(), "error sending request for url (" + server.url("/slow") + ")");
  EXPECT_GE(elapsed, milliseconds(250));
  EXPECT_LT(elapsed, milliseconds(1000));
}

TEST(HttpClient, FollowsTenRedirectsButNotEleven) {
  HttpTestServer server;
  server.on("GET", "/r/0", TestResponse{.body = "end"});
  // Each address /r/n redirects to /r/n-1, so starting at /r/n takes n redirects to reach the end.
  // Odd steps answer 302 and even ones 301, which puts both codes under the same count.
  for (int hop = 1; hop <= 11; ++hop) {
    server.on("GET", "/r/" + std::to_string(hop),
              TestResponse::redirect("/r/" + std::to_string(hop - 1), hop % 2 ? 302 : 301));
  }
  const HttpClient client;

  const auto ten = client.send(get(server.url("/r/10")));
  ASSERT_TRUE(ten) << ten.error().text();
  EXPECT_EQ(ten->body, "end");

  // Ten redirects lead from /r/11 to /r/1, and the answer of /r/1 would be the eleventh.
  const auto eleven = client.send(get(server.url("/r/11")));
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error().kind, HttpErrorKind::Redirect);
  // The address whose answer was the redirect too many.
  EXPECT_EQ(eleven.error().text(), "error following redirect for url (" + server.url("/r/1") + ")");
}

TEST(HttpClient, BodyCutShortIsABodyError) {
  HttpTestServer server;
  TestResponse cut;
  cut.status = 503;
  cut.body.assign(1000, 'b');
  // The connection drops after 10 of the 1000 body bytes. The head has arrived by then, which is
  // why the error can still carry status 503, but the partial body must not pass for a response.
  cut.drop_after = 10;
  server.on("GET", "/cut", cut);
  const HttpClient client;

  const auto response = client.send(get(server.url("/cut")));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().text(),
            "request or response body error for url (" + server.url("/cut") + ")");
  EXPECT_EQ(response.error().status, 503);
}

TEST(HttpClient, StreamHandsOverTheFinalHeadThenTheBodyInOrder) {
  HttpTestServer server;
  std::string big(200 * 1024, '\0');
  // A period of 251 does not divide the usual power-of-two buffer sizes, so a lost, repeated or
  // swapped block changes the content instead of going unnoticed.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i % 251);
  server.on("GET", "/big", TestResponse{.body = big, .headers = {{"X-Part", "final"}}});
  server.on("GET", "/hop", TestResponse::redirect("/big"));
  server.on("GET", "/empty", TestResponse{.status = 204});
  const HttpClient client;

  struct Seen {
    std::vector<std::string> heads;  // "<status> <X-Part>"
    std::string body;
  };
  // The handlers keep a reference to the Seen object, which must therefore outlive the stream
  // call; both uses pass a local declared before it.
  const auto recorder = [](Seen& seen) {
    return HttpStreamHandler{
        .on_head =
            [&seen](const HttpResponse& head) {
              EXPECT_TRUE(seen.body.empty()) << "the head comes before the body";
              seen.heads.push_back(std::to_string(head.status) + " " +
                                   head.headers.find("X-Part").value_or("-"));
              return true;
            },
        .on_body =
            [&seen](std::string_view piece) {
              seen.body += piece;
              return true;
            },
    };
  };

  Seen followed;
  const auto streamed = client.stream(get(server.url("/hop")), recorder(followed));
  ASSERT_TRUE(streamed) << streamed.error().text();
  EXPECT_EQ(streamed->status, 200);
  // The pieces went to the body handler, so the returned response carries the status but no second
  // copy of the body.
  EXPECT_TRUE(streamed->body.empty());
  // A single entry shows that the redirect's own head was not reported; it would have been
  // recorded as a separate line without X-Part.
  EXPECT_EQ(followed.heads, std::vector<std::string>{"200 final"});
  EXPECT_EQ(followed.body, big);

  // No body: the head still arrives, once.
  Seen empty;
  ASSERT_TRUE(client.stream(get(server.url("/empty")), recorder(empty)));
  EXPECT_EQ(empty.heads, std::vector<std::string>{"204 -"});

  // Either handler can abandon the transfer.
  for (const bool refuse_head : {true, false}) {
    SCOPED_TRACE(refuse_head ? "head refused" : "body refused");
    int pieces = 0;
    // The body handler accepts the first piece and refuses the second, so the count must stop at
    // 2. This needs a body large enough to arrive in several pieces, hence the 200 KiB route.
    // Refusing the head must keep the body handler from being called at all.
    const auto abandoned = client.stream(
        get(server.url("/big")), {.on_head = [&](const HttpResponse&) { return !refuse_head; },
                                  .on_body = [&](std::string_view) { return ++pieces < 2; }});
    ASSERT_FALSE(abandoned);
    EXPECT_EQ(abandoned.error().kind, HttpErrorKind::Body);
    EXPECT_EQ(pieces, refuse_head ? 0 : 2);
  }
}

TEST(HttpClient, StalledTransferEndsAtTheLowSpeedLimit) {
  HttpTestServer server;
  TestResponse stalled{.body = "late"};
  // The delay of 30 seconds is far beyond the one-second low-speed window, and no total timeout is
  // set, so ending within 10 seconds can be put down to the low-speed limit.
  stalled.delay = std::chrono::seconds(30);
  server.on("GET", "/stall", stalled);
  const HttpClient client({.low_speed = HttpOptions::LowSpeed{1024, std::chrono::seconds(1)}});

  const auto start = Clock::now();
  const auto response = client.stream(get(server.url("/stall")), {});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, HttpErrorKind::Request);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
}

TEST(HttpClient, FailuresBeforeSending) {
  HttpTestServer server;
  server.on("GET", "/to-ftp", TestResponse::redirect("ftp://127.0.0.1/file"));
  const HttpClient client;
  int closed_port = 0;
  {
    // The inner scope destroys this server again, which leaves a port number that was just in use
    // but has no listener, so connecting to it fails.
    HttpTestServer gone;
    closed_port = gone.port();
  }
  const std::string closed = "http://127.0.0.1:" + std::to_string(closed_port) + "/";

  HttpRequest injected = get(server.url("/x"));
  // A line break in a value would let it start a second header line on the wire, so the request
  // must be refused before it is sent.
  injected.headers = {{"X-Note", "a\r\nX-Evil: 1"}};
  HttpRequest bad_name = get(server.url("/x"));
  bad_name.headers = {{"Bad Name", "v"}};
  // The text depends on how far the request got. A URL that cannot be parsed gives a bare message,
  // one that parses but has an unsupported scheme is named in it, and a refused redirect names its
  // target, not the address first asked for.
  const struct {
    HttpRequest request;
    HttpErrorKind kind;
    std::string text;
  } cases[] = {
      {get("not a url"), HttpErrorKind::Builder, "builder error"},
      {get("/relative/path"), HttpErrorKind::Builder, "builder error"},
      {get("ftp://127.0.0.1/file"), HttpErrorKind::Builder,
       "builder error for url (ftp://127.0.0.1/file)"},
      {get("file:///etc/hostname"), HttpErrorKind::Builder,
       "builder error for url (file:///etc/hostname)"},
      {injected, HttpErrorKind::Builder, "builder error for url (" + server.url("/x") + ")"},
      {bad_name, HttpErrorKind::Builder, "builder error for url (" + server.url("/x") + ")"},
      {get(closed), HttpErrorKind::Request, "error sending request for url (" + closed + ")"},
      {get(server.url("/to-ftp")), HttpErrorKind::Redirect,
       "error following redirect for url (ftp://127.0.0.1/file)"},
  };
  for (const auto& c : cases) {
    const auto response = client.send(c.request);
    ASSERT_FALSE(response) << c.request.url;
    EXPECT_EQ(response.error().kind, c.kind) << c.request.url;
    EXPECT_EQ(response.error().text(), c.text);
  }
  // Only the redirect case may reach the server. The requests with bad headers also point at it,
  // so a log of one entry proves that they were stopped on the client's side.
  EXPECT_TRUE(server.requests().size() == 1u && server.requests()[0].path == "/to-ftp");
  EXPECT_EQ(decode_error("http://h/p").text(), "error decoding response body for url (http://h/p)");
}

TEST(HttpClient, TlsIsVerifiedAgainstTheTrustedCa) {
  HttpTestServer server(HttpTestServerOptions{.tls = true});
  server.on("GET", "/hello", TestResponse{.body = "hi"});

  // The server's certificate comes from a CA that a default client does not know. The handshake
  // fails before any HTTP is exchanged, hence the empty request log.
  const auto untrusted = HttpClient().send(get(server.url("/hello")));
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().text(),
            "error sending request for url (" + server.url("/hello") + ")");
  EXPECT_TRUE(server.requests().empty());

  const HttpClient trusting(HttpOptions{.ca_file = server.ca_file()});
  const auto trusted = trusting.send(get(server.url("/hello")));
  ASSERT_TRUE(trusted) << trusted.error().text() << " / " << trusted.error().detail;
  EXPECT_EQ(trusted->body, "hi");
}

TEST(HttpClient, ThreadsShareOneClient) {
  HttpTestServer server;
  server.on("GET", "/echo", [](const TestRequest& request) {
    return TestResponse{.body = request.query_value("n").value_or("?")};
  });
  const HttpClient client(HttpOptions{.total_timeout = milliseconds(5000),
                                      .connect_timeout = milliseconds(2000),
                                      .tcp_keepalive = std::chrono::seconds(60),
                                      .pool_idle_timeout = std::chrono::seconds(90)});
  constexpr int kThreads = 8;
  constexpr int kEach = 10;
  // Every thread counts in an element of its own, so no lock is needed. The jthreads join at the
  // end of the inner scope, before the counts are read.
  std::vector<int> right(kThreads, 0);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // The thread number is captured by value because the loop variable goes on changing while
      // the thread runs.
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          HttpRequest request = get(server.url("/echo"));
          // The number is unique across all requests, for example 307 for thread 3 and request 7,
          // so an answer delivered to the wrong caller does not count as right.
          const std::string n = std::to_string(t * 100 + i);
          request.query = {{"n", n}};
          const auto response = client.send(request);
          if (response && response->body == n) ++right[t];
        }
      });
    }
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(right[t], kEach) << t;
  EXPECT_EQ(server.requests().size(), static_cast<std::size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace lumenwick::util
