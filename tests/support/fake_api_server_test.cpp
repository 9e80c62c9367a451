/*
 * Exercises the fake API server over real HTTP on the loopback address, checking what a client
 * sees of scripted replies, the modules, the control endpoints and the request log. The fixture
 * starts a server for each of its tests, so no log, script or account carries over, while plain
 * TESTs cover the JSON parser and pairs of servers. Requests usually go through send(), which
 * flattens the reply into an Answer; tests that need another header, such as Location, use an
 * httplib client directly. Order matters inside a test: scripts, authorization codes and refresh
 * tokens are used up, and requests outside /__fake/ add to the log.
 */
#include "tests/support/fake_api_server.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lumenwick::test {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// The parts of a reply the tests compare, copied out of the httplib result so that they outlive
// the client send() makes.
struct Answer {
  int status = 0;  // 0: no answer
  std::string body;
  std::string content_type;
};

// A plain client of its own per call, so no kept-alive connection outlives a test's server.
Answer send(const FakeApiServer& server, const std::string& method, const std::string& target,
            const std::string& body = "", std::optional<std::string> token = std::nullopt,
            httplib::Headers headers = {}) {
  httplib::Client client("127.0.0.1", server.port());
  // A server that accepts the connection but sends nothing ends the read after ten seconds with
  // status 0, so a broken delay fails the test instead of stalling the run.
  client.set_read_timeout(10, 0);
  // An absent token sends no Authorization header at all, while an empty one sends the word Bearer
  // with nothing behind it. The encryption table uses both forms and expects 401 for each.
  if (token) headers.emplace("Authorization", "Bearer " + *token);
  const auto call = [&]() -> httplib::Result {
    if (method == "POST") return client.Post(target, headers, body, "application/json");
    if (method == "PUT") return client.Put(target, headers, body, "application/json");
    if (method == "DELETE") return client.Delete(target, headers);
    // Any method not named above ends up here, so a test for a further verb needs its own branch
    // or it would send a GET. The body argument is dropped here and for DELETE.
    return client.Get(target, headers);
  };
  const httplib::Result result = call();
  // A failed exchange holds no response to dereference; the default Answer with status 0 lets the
  // caller's status check report it.
  if (!result) return {};
  return {result->status, result->body, result->get_header_value("Content-Type")};
}

// GoogleTest constructs a new fixture object per TEST_F, which is what gives each test a server
// with an empty log and no accounts.
class FakeApiServerTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test goes on to send requests
  // to port 0.
  void SetUp() override { ASSERT_TRUE(m_server.start().has_value()); }
  FakeApiServer m_server;
};

TEST_F(FakeApiServerTest, BindsLoopbackOnAFreePort) {
  EXPECT_GT(m_server.port(), 0);
  EXPECT_EQ(m_server.base_url(), "http://127.0.0.1:" + std::to_string(m_server.port()));
  EXPECT_EQ(m_server.url("/a?b=1"), m_server.base_url() + "/a?b=1");
  // start() must report an error here and not move the running server to another free port, which
  // would invalidate URLs already handed out.
  EXPECT_FALSE(m_server.start().has_value()) << "a second start while running";
}

TEST_F(FakeApiServerTest, ScriptedRepliesComeOutInOrderAndHonourTimes) {
  m_server.script("GET", "/api/thing", TestResponse::json(R"({"n":1})"), 2);
  // No content type and no count are given, so this reply goes out as text/plain and answers one
  // request.
  m_server.script("GET", "/api/thing", TestResponse{.status = 503, .body = "busy"});
  TestResponse last{.status = 201, .body = "last", .content_type = "text/csv"};
  last.headers.emplace_back("X-Extra", "yes");
  // A count of 0 is not used up, so this reply has to be queued last: one queued behind it for the
  // same method and path would not get its turn.
  m_server.script("GET", "/api/thing", last, 0);
  // Per method: the same path under POST is not scripted.
  const struct {
    std::string method;
    int status;
    std::string body;
    std::string content_type;
  } cases[] = {
      {"GET", 200, R"({"n":1})", "application/json"},
      {"GET", 200, R"({"n":1})", "application/json"},
      {"GET", 503, "busy", "text/plain"},
      {"GET", 201, "last", "text/csv"},
      {"GET", 201, "last", "text/csv"},
      {"POST", 404, "", ""},
      {"GET", 201, "last", "text/csv"},
  };
  int index = 0;
  // The rows are sent in order and share one queue. Rows 0 and 1 use up the reply with count 2,
  // row 2 takes the 503, and rows 3, 4 and 6 get the endless one. The POST in row 5 finds nothing
  // scripted and leaves the GET queue where it was.
  for (const auto& c : cases) {
    SCOPED_TRACE(index++);
    const Answer answer = send(m_server, c.method, "/api/thing");
    EXPECT_EQ(answer.status, c.status);
    // The body and content type of the 404 are left open, so the empty strings in its row are not
    // compared.
    if (c.status != 404) {
      EXPECT_EQ(answer.body, c.body);
      EXPECT_EQ(answer.content_type, c.content_type);
    }
  }
  // Answer carries no headers besides the content type, so X-Extra needs a request of its own; the
  // endless reply is still there to answer it.
  httplib::Client client("127.0.0.1", m_server.port());
  const auto extra = client.Get("/api/thing");
  ASSERT_TRUE(extra);
  EXPECT_EQ(extra->get_header_value("X-Extra"), "yes");
}

TEST_F(FakeApiServerTest, ScriptedRepliesComeBeforeTheModules) {
  // The default count of 1 shadows the module for a single request. The identical second request
  // then reaches the module, which still works and knows no key hash for this token.
  m_server.script("GET", "/api/encryption/status", TestResponse{.status = 500, .body = "x"});
  EXPECT_EQ(send(m_server, "GET", "/api/encryption/status", "", "tok").status, 500);
  const Answer module = send(m_server, "GET", "/api/encryption/status", "", "tok");
  EXPECT_EQ(module.status, 200);
  EXPECT_EQ(json::parse(module.body), json({{"enabled", false}}));
}

TEST_F(FakeApiServerTest, ControlEndpointScriptsRepliesFromJson) {
  // The lower-case method must match upper-case requests, and the order of the array becomes the
  // order of the queue. The second reply leaves out status and times, so it answers 200 once.
  const std::string replies = R"([
    {"method": "post", "path": "/api/sync/push", "status": 409, "body": "exists", "times": 2},
    {"method": "POST", "path": "/api/sync/push", "body": {"ok": true},
     "headers": {"X-Seen": "1"}}
  ])";
  EXPECT_EQ(send(m_server, "POST", "/__fake/script", replies).status, 200);
  EXPECT_EQ(send(m_server, "POST", "/api/sync/push").body, "exists");
  EXPECT_EQ(send(m_server, "POST", "/api/sync/push").body, "exists");
  const Answer json_body = send(m_server, "POST", "/api/sync/push");
  // The space in the scripted object is gone because the body is written out again from the parsed
  // JSON, not copied from the request text.
  EXPECT_EQ(json_body.body, R"({"ok":true})");
  EXPECT_EQ(json_body.content_type, "application/json");
  // The scripts used up, the sync module answers: no bearer token.
  EXPECT_EQ(send(m_server, "POST", "/api/sync/push").status, 401);

  const Answer refused = send(m_server, "POST", "/__fake/script", R"({"path": "/x"})");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(json::parse(refused.body).at("error"), "method is required");
  // Text that does not parse is answered like a missing field, with a 400.
  EXPECT_EQ(send(m_server, "POST", "/__fake/script", "not json").status, 400);
  EXPECT_EQ(send(m_server, "GET", "/__fake/nothing").status, 404);
}

TEST(FakeApiServerScript, ReadsRepliesAndRefusesMalformedOnes) {
  // Each optional field is set to something other than its default, so a parser that ignored one
  // would fail below. The count of 0 must arrive as 0 and not be taken for a missing value, which
  // would give 1.
  const auto full = scripted_reply_from_json(json::parse(R"({
    "method": "delete", "path": "/api/encryption/reset", "status": 202, "body": "gone",
    "content_type": "text/html", "headers": {"A": "b"}, "delay_ms": 300, "times": 0})"));
  ASSERT_TRUE(full.has_value()) << full.error().message;
  EXPECT_EQ(full->method, "DELETE");
  EXPECT_EQ(full->path, "/api/encryption/reset");
  EXPECT_EQ(full->response.status, 202);
  EXPECT_EQ(full->response.body, "gone");
  EXPECT_EQ(full->response.content_type, "text/html");
  EXPECT_EQ(full->response.headers, (std::vector<std::pair<std::string, std::string>>{{"A", "b"}}));
  EXPECT_EQ(full->response.delay, milliseconds(300));
  EXPECT_EQ(full->times, 0);

  const auto minimal = scripted_reply_from_json(json::parse(R"({"method":"GET","path":"/"})"));
  ASSERT_TRUE(minimal.has_value());
  EXPECT_EQ(minimal->response.status, 200);
  EXPECT_EQ(minimal->response.body, "");
  EXPECT_EQ(minimal->times, 1);

  // The texts go through the function that takes one object or an array. An array element's
  // message is prefixed with its index, as in the first row, while a lone object yields the bare
  // message. Status has a separate message for each end of its range: "200" as a string fails the
  // integer check, and 1000 fails the upper bound.
  const struct {
    const char* text;
    const char* error;
  } refused[] = {
      {R"([1])", "reply 0: a scripted reply must be a JSON object"},
      {R"({"path": "/a"})", "method is required"},
      {R"({"method": "GET"})", "path is required and starts with /"},
      {R"({"method": "GET", "path": "a"})", "path is required and starts with /"},
      {R"({"method": 1, "path": "/a"})", "method must be a string"},
      {R"({"method": "GET", "path": "/a", "status": "200"})",
       "status must be an integer of at least 100"},
      {R"({"method": "GET", "path": "/a", "status": 1000})", "status must be below 1000"},
      {R"({"method": "GET", "path": "/a", "times": -1})", "times must be an integer of at least 0"},
      {R"({"method": "GET", "path": "/a", "delay_ms": 1.5})",
       "delay_ms must be an integer of at least 0"},
      {R"({"method": "GET", "path": "/a", "headers": ["A"]})", "headers must be an object"},
      {R"({"method": "GET", "path": "/a", "headers": {"A": 1}})", "header A must be a string"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.text);
    const auto replies = scripted_replies_from_json(json::parse(c.text));
    ASSERT_FALSE(replies.has_value());
    EXPECT_EQ(replies.error().message, c.error);
  }
}

TEST_F(FakeApiServerTest, ADelayIsObservedAndStopCutsItShort) {
  m_server.script("GET", "/slow", TestResponse{.body = "late", .delay = milliseconds(300)});
  // The clock starts before the connection is made, so the measured time includes the whole delay
  // and cannot fall short of it when the server waits properly. A steady clock keeps changes of
  // the system time out of the result.
  const auto begin = steady_clock::now();
  EXPECT_EQ(send(m_server, "GET", "/slow").body, "late");
  EXPECT_GE(steady_clock::now() - begin, milliseconds(300));

  m_server.script("GET", "/slow", TestResponse{.body = "never", .delay = std::chrono::seconds(30)});
  // The launch policy matters: a deferred call would not send anything until get(), which comes
  // after stop().
  auto pending = std::async(std::launch::async, [this] { return send(m_server, "GET", "/slow"); });
  // The request is logged before its delay starts.
  const auto deadline = steady_clock::now() + std::chrono::seconds(5);
  // The first /slow request is already in the log, so a size of 2 means the second has arrived.
  // Stopping earlier could meet a connection the server had not yet handled and would say nothing
  // about cutting a delay short. The deadline ends the loop if the request fails to arrive.
  while (m_server.requests().size() < 2 && steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(1));
  }
  ASSERT_EQ(m_server.requests().size(), 2u);
  const auto stopping = steady_clock::now();
  m_server.stop();
  // The reply had some 30 seconds left to wait, so a stop within 100 ms is possible only if that
  // wait was interrupted.
  EXPECT_LT(steady_clock::now() - stopping, milliseconds(100));
  // Joins the client's thread. What it received is not compared, since the point is how quickly
  // stop() returns.
  pending.get();
  m_server.stop();  // a second stop is harmless
}

TEST_F(FakeApiServerTest, RecordsEveryRequestAndAnswersUnknownRoutesWith404) {
  const Answer unknown =
      send(m_server, "GET", "/api/nowhere?a=1&b=two%20words", "", "tok", {{"X-Trace", "t-1"}});
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(send(m_server, "PUT", "/api/encryption/setup", R"({"k":"v"})").status, 404)
      << "a known path under another method";
  // Sent before the log is read, so that an entry for it would raise the size checked next to 3.
  EXPECT_EQ(send(m_server, "GET", "/__fake/requests").status, 200);

  const auto log = m_server.requests();
  ASSERT_EQ(log.size(), 2u) << "control requests are not logged";
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].path, "/api/nowhere");
  // query_value() decodes percent escapes, turning two%20words into two words; the JSON form of
  // the log checked further down keeps the query as it was sent.
  EXPECT_EQ(log[0].query_value("b"), "two words");
  // The lower-case name finds a header sent as Authorization, because the lookup ignores case.
  EXPECT_EQ(log[0].header("authorization"), "Bearer tok");
  EXPECT_EQ(log[0].header("X-Trace"), "t-1");
  EXPECT_EQ(log[1].method, "PUT");
  EXPECT_EQ(log[1].body, R"({"k":"v"})");
  EXPECT_EQ(log[1].header("Content-Type"), "application/json");
  EXPECT_EQ(m_server.requests("PUT", "/api/encryption/setup").size(), 1u);
  // The path was requested, but with PUT, so the filter has to compare the method as well as the
  // path.
  EXPECT_TRUE(m_server.requests("GET", "/api/encryption/setup").empty());

  const json listed = json::parse(send(m_server, "GET", "/__fake/requests").body);
  ASSERT_TRUE(listed.is_array());
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].at("method"), "GET");
  EXPECT_EQ(listed[0].at("path"), "/api/nowhere");
  EXPECT_EQ(listed[0].at("query"), "a=1&b=two%20words");
  EXPECT_EQ(listed[0].at("headers").at("Authorization"), "Bearer tok");
  EXPECT_EQ(listed[1].at("body"), R"({"k":"v"})");
}

TEST_F(FakeApiServerTest, EncryptionModuleKeepsOneHashPerBearerToken) {
  // The steps run against one server and build on each other. After tok stores ab, setting up cd
  // answers 409 and must leave ab in place, which the later verify calls for ab and cd show. The
  // token other stays without a hash throughout. Resetting twice answers 200 both times, and only
  // after a reset can tok store cd.
  const struct {
    const char* method;
    const char* path;
    std::optional<std::string> token;
    const char* body;
    int status;
    json reply;  // null: not compared
  } steps[] = {
      {"GET", "/api/encryption/status", std::nullopt, "", 401, nullptr},
      {"GET", "/api/encryption/status", "", "", 401, nullptr},
      {"POST", "/api/encryption/setup", std::nullopt, R"({"key_hash":"ab"})", 401, nullptr},
      {"GET", "/api/encryption/status", "tok", "", 200, {{"enabled", false}}},
      {"POST", "/api/encryption/verify", "tok", R"({"key_hash":"ab"})", 200, {{"valid", false}}},
      {"POST", "/api/encryption/setup", "tok", R"({"key_hash":"ab","version":1})", 200, nullptr},
      {"POST", "/api/encryption/setup", "tok", R"({"key_hash":"cd","version":1})", 409, nullptr},
      {"GET", "/api/encryption/status", "tok", "", 200, {{"enabled", true}}},
      {"GET", "/api/encryption/status", "other", "", 200, {{"enabled", false}}},
      {"POST", "/api/encryption/verify", "tok", R"({"key_hash":"ab"})", 200, {{"valid", true}}},
      {"POST", "/api/encryption/verify", "tok", R"({"key_hash":"cd"})", 200, {{"valid", false}}},
      {"POST", "/api/encryption/verify", "other", R"({"key_hash":"ab"})", 200, {{"valid", false}}},
      {"POST", "/api/encryption/verify", "tok", R"({"hash":"ab"})", 400, nullptr},
      {"POST", "/api/encryption/setup", "other", "ab", 400, nullptr},
      {"DELETE", "/api/encryption/reset", "tok", "", 200, nullptr},
      {"GET", "/api/encryption/status", "tok", "", 200, {{"enabled", false}}},
      {"DELETE", "/api/encryption/reset", "tok", "", 200, nullptr},
      {"POST", "/api/encryption/setup", "tok", R"({"key_hash":"cd","version":1})", 200, nullptr},
      {"POST", "/api/encryption/verify", "tok", R"({"key_hash":"cd"})", 200, {{"valid", true}}},
  };
  int index = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(std::to_string(index++) + " " + step.method + " " + step.path);
    const Answer answer = send(m_server, step.method, step.path, step.body, step.token);
    EXPECT_EQ(answer.status, step.status);
    // This holds for the 400, 401 and 409 rows too: the module's errors are JSON like its
    // successes.
    EXPECT_EQ(answer.content_type, "application/json");
    if (!step.reply.is_null()) {
      EXPECT_EQ(json::parse(answer.body), step.reply);
    }
  }
}

TEST_F(FakeApiServerTest, ResetForgetsLogScriptsAndState) {
  // With a count of 0 the reply cannot be used up, so the 404 after the reset can come only from
  // the script having been forgotten.
  m_server.script("GET", "/x", TestResponse{.body = "scripted"}, 0);
  ASSERT_EQ(send(m_server, "POST", "/api/encryption/setup", R"({"key_hash":"ab"})", "tok").status,
            200);
  ASSERT_EQ(send(m_server, "POST", "/__fake/reset").status, 200);
  // An empty log also shows that the reset request itself left no entry.
  EXPECT_TRUE(m_server.requests().empty());
  EXPECT_EQ(send(m_server, "GET", "/x").status, 404);
  // A hash that had survived would make this answer 409. The call also stores state again, giving
  // the direct reset() below something to clear.
  EXPECT_EQ(send(m_server, "POST", "/api/encryption/setup", R"({"key_hash":"ab"})", "tok").status,
            200);
  m_server.reset();
  EXPECT_TRUE(m_server.requests().empty());
  EXPECT_EQ(json::parse(send(m_server, "GET", "/api/encryption/status", "", "tok").body),
            json({{"enabled", false}}));
}

TEST(FakeApiServerPair, TwoServersRunSideBySide) {
  FakeApiServer first;
  FakeApiServer second;
  ASSERT_TRUE(first.start().has_value());
  ASSERT_TRUE(second.start().has_value());
  EXPECT_NE(first.port(), second.port());
  second.script("GET", "/who", TestResponse{.body = "second"});

  // The same token is used on both servers, so the status check on the second would report true if
  // they shared any accounts.
  EXPECT_EQ(send(first, "POST", "/api/encryption/setup", R"({"key_hash":"ab"})", "tok").status,
            200);
  EXPECT_EQ(send(first, "GET", "/who").status, 404);
  EXPECT_EQ(send(second, "GET", "/who").body, "second");
  EXPECT_EQ(json::parse(send(second, "GET", "/api/encryption/status", "", "tok").body),
            json({{"enabled", false}}));
  // Each server logs just its own traffic: set-up and /who on the first, /who and the status
  // request on the second.
  EXPECT_EQ(first.requests().size(), 2u);
  EXPECT_EQ(second.requests().size(), 2u);
}

TEST(FakeApiServerPort, ListensOnAGivenPortAndRefusesOneInUse) {
  FakeApiServer first;
  ASSERT_TRUE(first.start().has_value());
  FakeApiServer second;
  // A requested port that is taken must be an error; falling back to a free one would leave the
  // caller with an address it did not ask for.
  const auto taken = second.start(first.port());
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error().message, "cannot listen on 127.0.0.1:" + std::to_string(first.port()));

  const int port = first.port();
  first.stop();
  // Two things have to hold: stop() has released the port by the time it returns, and a server
  // whose start() failed can be started again.
  ASSERT_TRUE(second.start(port).has_value()) << "restarts on the port just freed";
  EXPECT_EQ(second.base_url(), "http://127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(send(second, "GET", "/api/encryption/status", "", "t").status, 200);
}

}  // namespace
}  // namespace lumenwick::test

namespace lumenwick::test {
namespace {

TEST_F(FakeApiServerTest, IssuedTokensShareTheirAccountAndRefreshOnce) {
  // This refers to the running server's own accounts, so tokens issued here without any sign-in
  // request are accepted by its endpoints.
  FakeAccounts& accounts = m_server.accounts();
  const auto first = accounts.issue_tokens("user-1");
  const auto second = accounts.issue_tokens("user-1");
  EXPECT_NE(first.access_token, second.access_token);
  EXPECT_EQ(accounts.account_of(first.access_token), "user-1");
  // A token that was not issued here counts as an account named after itself.
  EXPECT_EQ(accounts.account_of("stranger"), "stranger");

  // One key hash per account: the second token sees the first one's set-up.
  EXPECT_EQ(
      send(m_server, "POST", "/api/encryption/setup", R"({"key_hash":"h"})", first.access_token)
          .status,
      200);
  EXPECT_EQ(
      json::parse(send(m_server, "GET", "/api/encryption/status", "", second.access_token).body),
      json({{"enabled", true}}));
  EXPECT_EQ(json::parse(send(m_server, "GET", "/api/encryption/status", "", "stranger").body),
            json({{"enabled", false}}));
  // The alias moves stranger from its own account to user-1. The same status request answers false
  // before it and true after it, without stranger setting up a key.
  EXPECT_EQ(
      send(m_server, "POST", "/__fake/accounts/alias", R"({"token":"stranger","account":"user-1"})")
          .status,
      200);
  EXPECT_EQ(json::parse(send(m_server, "GET", "/api/encryption/status", "", "stranger").body),
            json({{"enabled", true}}));

  const Answer refreshed = send(m_server, "POST", "/api/auth/refresh",
                                json({{"refresh_token", first.refresh_token}}).dump());
  ASSERT_EQ(refreshed.status, 200) << refreshed.body;
  const json pair = json::parse(refreshed.body);
  EXPECT_EQ(accounts.account_of(pair["access_token"]), "user-1");
  EXPECT_TRUE(pair["expires_at"].is_string());
  // The refresh above spent the first token, so it is now refused just like one that was not
  // issued. The explicit std::string gives both list elements one type, which the braced list
  // needs.
  for (const std::string& spent : {first.refresh_token, std::string("never-issued")}) {
    SCOPED_TRACE(spent);
    EXPECT_EQ(
        send(m_server, "POST", "/api/auth/refresh", json({{"refresh_token", spent}}).dump()).status,
        401);
  }
}

// base64url(SHA-256) of this verifier, as Python's hashlib gives it.
constexpr const char* kVerifier = "dBjftJeZ4CVP-mJ92K9qWzk3ZqZfMqaqVWe-t2WJb4k";
// Handed to the consent page up front; the exchange must hash the verifier it gets later and
// arrive at this text, so the two constants can only change together.
constexpr const char* kChallenge = "K5NYbVcbMNQA0yYBY3FwJRzFMSlsRml9Vp6oW6gcy5I";

TEST_F(FakeApiServerTest, GoogleExchangeChecksKeyOrderVerifierAndRedirect) {
  // Used directly because the test reads Location. httplib does not follow redirects unless told
  // to, so the 302 itself comes back and nothing has to listen on port 5.
  httplib::Client client("127.0.0.1", m_server.port());
  const auto consent =
      client.Get(std::string("/o/oauth2/v2/auth?redirect_uri=http%3A%2F%2F127.0.0.1%3A5&state=s%20t"
                             "&code_challenge=") +
                 kChallenge);
  ASSERT_TRUE(consent);
  EXPECT_EQ(consent->status, 302);
  // The redirect_uri comes back decoded as the base of the address, and the state sent as s%20t
  // returns as s+t, the form-encoded spelling of a space.
  EXPECT_EQ(consent->get_header_value("Location"), "http://127.0.0.1:5?code=g-code-1&state=s+t");

  // The body is put together by hand because nlohmann::json sorts object keys and could not
  // produce the variant with the verifier ahead of the code.
  const auto exchange = [&](const std::string& verifier, const std::string& redirect,
                            bool verifier_first = false) {
    const std::string code = R"("code":"g-code-1")";
    const std::string proof = R"("code_verifier":")" + verifier + "\"";
    const std::string body = "{" + (verifier_first ? proof + "," + code : code + "," + proof) +
                             R"(,"redirect_uri":")" + redirect + "\"}";
    return send(m_server, "POST", "/api/auth/google/exchange", body);
  };
  // Each of these three attempts gets one thing wrong: the key order, the verifier, then the
  // redirect_uri, which is compared as text so that a trailing slash is enough to fail. None of
  // them uses up the code, as the correct exchange afterwards succeeds with it.
  EXPECT_EQ(exchange(kVerifier, "http://127.0.0.1:5", true).status, 400);
  EXPECT_EQ(exchange("not-the-verifier", "http://127.0.0.1:5").status, 400);
  EXPECT_EQ(exchange(kVerifier, "http://127.0.0.1:5/").status, 400);
  const Answer signed_in = exchange(kVerifier, "http://127.0.0.1:5");
  ASSERT_EQ(signed_in.status, 200) << signed_in.body;
  const json reply = json::parse(signed_in.body);
  EXPECT_EQ(reply["user"]["id"], "u-1");
  // The issued token belongs to the id of the configured user, which ties a sign-in to the account
  // the other modules look up.
  EXPECT_EQ(m_server.accounts().account_of(reply["access_token"]), "u-1");
  EXPECT_EQ(reply["expires_at"], "2030-01-01T12:00:00+02:00");
  EXPECT_EQ(exchange(kVerifier, "http://127.0.0.1:5").status, 400) << "a code serves once";
}

TEST_F(FakeApiServerTest, GoogleCalendarsAndModesComeThroughTheControlEndpoints) {
  EXPECT_EQ(send(m_server, "POST", "/__fake/google/calendars", R"({"token":1})").status, 400);
  EXPECT_EQ(send(m_server, "POST", "/__fake/google/modes", R"({"refresh":"sideways"})").status,
            400);
  // Two events at a page size of 1 force a second page, and calendar x carries an error so that
  // success and failure are seen under one token.
  ASSERT_EQ(send(m_server, "POST", "/__fake/google/calendars",
                 R"({"token":"t","calendars":[{"calendar":{"id":"c","summary":"C",
                     "accessRole":"owner"},"events":[{"id":"e1"},{"id":"e2"}],"page_size":1},
                     {"calendar":{"id":"x"},"error":{"status":403,"body":"no"}}]})")
                .status,
            200);
  EXPECT_EQ(send(m_server, "GET", "/calendar/v3/users/me/calendarList").status, 401);
  const json list =
      json::parse(send(m_server, "GET", "/calendar/v3/users/me/calendarList", "", "t").body);
  // Calendar x is listed although it has an error, because the error applies to its events
  // requests and not to the list.
  EXPECT_EQ(list["items"].size(), 2u);
  const json first =
      json::parse(send(m_server, "GET", "/calendar/v3/calendars/c/events", "", "t").body);
  EXPECT_EQ(first["items"][0]["id"], "e1");
  EXPECT_EQ(first["nextPageToken"], "p1");
  const json second = json::parse(
      send(m_server, "GET", "/calendar/v3/calendars/c/events?pageToken=p1", "", "t").body);
  EXPECT_EQ(second["items"][0]["id"], "e2");
  // The missing token is how a client knows to stop: the first page gave e1 and p1, and asking
  // with p1 gave e2, the last event.
  EXPECT_FALSE(second.contains("nextPageToken"));
  const Answer denied = send(m_server, "GET", "/calendar/v3/calendars/x/events", "", "t");
  EXPECT_EQ(denied.status, 403);
  EXPECT_EQ(denied.body, "no");

  ASSERT_EQ(send(m_server, "POST", "/__fake/google/modes", R"({"refresh":"revoked"})").status, 200);
  // By default any non-empty refresh token is accepted, so r is refused here only because of the
  // mode just set.
  const Answer revoked =
      send(m_server, "POST", "/api/auth/google/calendar/refresh", R"({"refresh_token":"r"})");
  EXPECT_EQ(revoked.status, 401);
  EXPECT_EQ(revoked.body, "revoked");
}

TEST_F(FakeApiServerTest, SignInOptionsComeThroughTheControlEndpoint) {
  // Both an unknown word and a value of the wrong type are refused, so a misspelt option cannot
  // pass as a default.
  EXPECT_EQ(send(m_server, "POST", "/__fake/sign_in", R"({"relay":"sideways"})").status, 400);
  EXPECT_EQ(send(m_server, "POST", "/__fake/sign_in", R"({"decline":1})").status, 400);
  ASSERT_EQ(send(m_server, "POST", "/__fake/sign_in",
                 R"({"user":{"id":"u-9","email":"n@x"},"link":"already_linked"})")
                .status,
            200);
  // The token at was not issued by the server; the link endpoint asks only that there is one, and
  // then answers as configured.
  const Answer linked = send(m_server, "POST", "/api/auth/link/exchange", "{}", "at");
  EXPECT_EQ(json::parse(linked.body), json({{"status", "already_linked"}}));
  // Apple's exchange does not look at what it is sent, so an empty object signs in the user set
  // above.
  const Answer apple = send(m_server, "POST", "/api/auth/apple", "{}");
  EXPECT_EQ(json::parse(apple.body)["user"]["id"], "u-9");
}

// httplib's client hands Location over percent-decoded.
TEST_F(FakeApiServerTest, AppleRelaySendsTheBrowserToTheListenerPort) {
  // All rows start from the same posted form, whose state names port 4242 and carries abc. Bare
  // passes on abc alone, KeepPortPrefix leaves the whole port:4242:abc, DropCode removes the code,
  // and SecondQuestionMark puts an extra ? after the state, before &user.
  const struct {
    FakeSignIn::Relay relay;
    std::string location;
  } cases[] = {
      {FakeSignIn::Relay::Bare, "http://127.0.0.1:4242/?code=c+1&state=abc&user={}"},
      {FakeSignIn::Relay::KeepPortPrefix,
       "http://127.0.0.1:4242/?code=c+1&state=port:4242:abc&user={}"},
      {FakeSignIn::Relay::DropCode, "http://127.0.0.1:4242/?state=abc&user={}"},
      {FakeSignIn::Relay::SecondQuestionMark, "http://127.0.0.1:4242/?code=c+1&state=abc?&user={}"},
  };
  for (const auto& c : cases) {
    // Fresh options each round leave the relay as the only difference from the defaults, since
    // set_sign_in() replaces the whole set.
    FakeSignIn options;
    options.relay = c.relay;
    m_server.set_sign_in(options);
    httplib::Client client("127.0.0.1", m_server.port());
    const auto relayed =
        client.Post("/api/auth/apple/callback", "code=c+1&state=port:4242:abc&user={}",
                    "application/x-www-form-urlencoded");
    ASSERT_TRUE(relayed);
    // The redirect is not followed, so the test needs no listener on port 4242.
    EXPECT_EQ(relayed->status, 302);
    EXPECT_EQ(relayed->get_header_value("Location"), c.location);
  }
}

}  // namespace
}  // namespace lumenwick::test
