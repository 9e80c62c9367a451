#include "tests/support/fake_consent.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "core/util/http_client.hpp"
#include "tests/support/fake_api_server.hpp"
#include "tests/support/scoped_tz.hpp"

namespace lumenwick::test {
namespace {

using nlohmann::json;

// base64url(SHA-256) of this verifier.
constexpr const char* kVerifier = "dBjftJeZ4CVP-mJ92K9qWzk3ZqZfMqaqVWe-t2WJb4k";
// Goes out with the authorization address and the form, while the verifier is sent only at the
// exchange. That is the order of PKCE, so the two constants form a pair and neither can be changed
// alone.
constexpr const char* kChallenge = "K5NYbVcbMNQA0yYBY3FwJRzFMSlsRml9Vp6oW6gcy5I";

// gtest builds a new fixture, and with it a new server object, for every TEST_F, so accounts and
// codes made in one test are not there to lean on in the next.
class InteractiveServerTest : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no test sends requests to a server
  // that did not start.
  void SetUp() override {
    m_server.set_mode(FakeApiServer::Mode::Interactive);
    ASSERT_TRUE(m_server.start().has_value());
  }

  // The result converts to false only when no answer came. An HTTP error such as 404 is still an
  // answer, which is why the tests check the result first and the status after it.
  httplib::Result get(const std::string& target) {
    httplib::Client client("127.0.0.1", m_server.port());
    return client.Get(target);
  }
  httplib::Result post(const std::string& target, const std::string& body,
                       const std::string& type = "application/x-www-form-urlencoded") {
    // httplib follows no redirect unless told to, so a 302 comes back as it is and its Location
    // can be read. Nothing has to listen on the ports the tests name as redirect targets.
    httplib::Client client("127.0.0.1", m_server.port());
    return client.Post(target, body, type);
  }

  // The consent form as a browser posts it, with the page's defaults unless told.
  static std::string form(const std::string& provider, const std::string& redirect_uri,
                          const std::string& state, const std::string& email,
                          const std::string& name = "Local User") {
    // Values are encoded one by one, so that a "&" or "=" inside one cannot start another field.
    // The challenge is base64url text and needs no encoding. There is no purpose field, and the
    // tests that post this form expect a sign-in from it.
    return "provider=" + util::form_urlencode(provider) +
           "&redirect_uri=" + util::form_urlencode(redirect_uri) +
           "&state=" + util::form_urlencode(state) + "&code_challenge=" + kChallenge +
           "&name=" + util::form_urlencode(name) + "&email=" + util::form_urlencode(email);
  }

  // Google all the way: consent, redirect, exchange. The reply of the exchange.
  json google_sign_in(const std::string& email) {
    const auto redirected =
        post("/__fake/consent", form("google", "http://127.0.0.1:5", "s", email));
    EXPECT_TRUE(redirected);
    // ASSERT_TRUE needs a function returning void, so the check is an EXPECT followed by a return.
    // Without the return, the next line would dereference an empty result.
    if (!redirected) return nullptr;
    EXPECT_EQ(redirected->status, 302) << redirected->body;
    const std::string location = redirected->get_header_value("Location");
    const std::string prefix = "http://127.0.0.1:5?code=";
    EXPECT_TRUE(location.starts_with(prefix)) << location;
    // The prefix is 24 characters long. With "code=abc&state=s" the "&" stands at 27, so the code
    // is the 3 characters from 24 on.
    const std::string code = location.substr(prefix.size(), location.find('&') - prefix.size());
    EXPECT_TRUE(location.ends_with("&state=s")) << location;
    nlohmann::ordered_json body;
    body["code"] = code;
    body["code_verifier"] = kVerifier;
    // OAuth ties a code to the redirect address it was issued for, so this repeats the one posted
    // with the consent.
    body["redirect_uri"] = "http://127.0.0.1:5";
    const auto exchanged = post("/api/auth/google/exchange", body.dump(), "application/json");
    EXPECT_TRUE(exchanged);
    if (!exchanged) return nullptr;
    EXPECT_EQ(exchanged->status, 200) << exchanged->body;
    // Parsing without exceptions turns a reply that is not JSON into a discarded value. Its
    // is_object() is false, so the caller's check fails instead of the test ending in a throw.
    return json::parse(exchanged->body, nullptr, false);
  }

  FakeApiServer m_server;
};

TEST_F(InteractiveServerTest, GooglePageAsksWhoSignsInAndPostsToTheConsentEndpoint) {
  // The state is a"b, sent as a%22b. It must stand in the page as a&quot;b, because a bare quote
  // would end the attribute and the form would post only "a".
  const auto page = get(std::string("/o/oauth2/v2/auth?redirect_uri=http%3A%2F%2F127.0.0.1%3A5"
                                    "&state=a%22b&code_challenge=") +
                        kChallenge);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  // The pieces are matched as exact text, including the order of attributes. The marker right
  // after "<form" matters beyond this test: fake_program searches for just that text to find the
  // form it posts.
  for (const std::string& piece :
       {std::string("<title>Lumenwick \u2014 local account server</title>"),
        std::string("nothing leaves this computer"),
        "<form data-fake-autopost method=\"post\" action=\"" + m_server.base_url() +
            "/__fake/consent\">",
        std::string(R"(name="name" value="Local User")"),
        std::string(R"(name="email" value="local@example.test")"),
        std::string(R"(name="state" value="a&quot;b")"),
        std::string(R"(name="redirect_uri" value="http://127.0.0.1:5")"),
        std::string(">Continue</button>")}) {
    EXPECT_NE(page->body.find(piece), std::string::npos) << piece << "\n" << page->body;
  }
}

TEST_F(InteractiveServerTest, OneEmailIsOneAccountAndItsTokensAreUnguessable) {
  const json first = google_sign_in("local@example.test");
  // This address differs from the first only in its capitals, so it must lead to the same account,
  // while the third address must not.
  const json again = google_sign_in("Local@Example.test");
  const json other = google_sign_in("someone@example.test");
  ASSERT_TRUE(first.is_object() && again.is_object() && other.is_object());
  EXPECT_EQ(first["user"]["email"], "local@example.test");
  EXPECT_EQ(first["user"]["display_name"], "Local User");
  EXPECT_EQ(first["user"]["id"], json(consent_account_id("local@example.test")));
  EXPECT_EQ(again["user"]["id"], first["user"]["id"]);
  EXPECT_NE(other["user"]["id"], first["user"]["id"]);
  // The size check below asks for the 14 characters of "fake-access-1-" and 32 more, so 46 at
  // least. It is a lower bound, which leaves room for a counter of more digits.
  const std::string token = first["access_token"];
  EXPECT_EQ(m_server.accounts().account_of(token), first["user"]["id"].get<std::string>());
  // A counter and 32 hex digits: no other local user guesses it.
  EXPECT_GE(token.size(), std::string("fake-access-1-").size() + 32) << token;
}

TEST_F(InteractiveServerTest, AppleConsentRelaysToTheListenerAndSignsInTheConsentsAccount) {
  const auto page = get("/auth/authorize?redirect_uri=" +
                        util::form_urlencode(m_server.url("/api/auth/apple/callback")) +
                        "&state=port%3A4242%3Aabc");
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find(R"(name="provider" value="apple")"), std::string::npos);
  const auto relayed =
      post("/__fake/consent", form("apple", m_server.url("/api/auth/apple/callback"),
                                   "port:4242:abc", "ann@example.test", "Ann Lee"));
  ASSERT_TRUE(relayed);
  ASSERT_EQ(relayed->status, 302) << relayed->body;
  // httplib hands Location over percent-decoded.
  const std::string location = relayed->get_header_value("Location");
  const std::string prefix = "http://127.0.0.1:4242/?code=";
  ASSERT_TRUE(location.starts_with(prefix)) << location;
  // The one name field is split for Apple's user object: "Ann Lee" gives the first name Ann and
  // the last name Lee.
  EXPECT_NE(location.find(R"(&state=abc&user={"name":{"firstName":"Ann","lastName":"Lee"}})"),
            std::string::npos)
      << location;
  // The search stops at the first "&", the one before the state, so the JSON further on cannot
  // affect the code.
  const std::string code = location.substr(prefix.size(), location.find('&') - prefix.size());

  // Unlike Google's exchange, this one sends neither a verifier nor a redirect address, only the
  // code.
  const auto exchanged = post("/api/auth/apple", json{{"code", code}}.dump(), "application/json");
  ASSERT_TRUE(exchanged);
  ASSERT_EQ(exchanged->status, 200) << exchanged->body;
  EXPECT_EQ(json::parse(exchanged->body)["user"]["id"],
            json(consent_account_id("ann@example.test")));
  const auto spent = post("/api/auth/apple", json{{"code", code}}.dump(), "application/json");
  ASSERT_TRUE(spent);
  EXPECT_EQ(spent->status, 400) << "a code serves once";
}

TEST_F(InteractiveServerTest, AFormThatDoesNotFitShowsThePageAgainWithTheReason) {
  const struct {
    std::string body;
    std::string reason;
  } cases[] = {
      {form("google", "http://127.0.0.1:5", "s", "no-at-sign"), "Enter an e-mail address"},
      {form("google", "http://127.0.0.1:5", "s", "two@at@signs"), "Enter an e-mail address"},
      {form("google", "http://127.0.0.1:5", "s", "@example.test"), "Enter an e-mail address"},
      {form("google", "http://127.0.0.1:5", "s", std::string(250, 'a') + "@x.test"),
       "Enter an e-mail address"},
      {form("google", "http://127.0.0.1:5", "s", "a@x.test", std::string(101, 'n')),
       "Enter a name"},
      {form("google", "http://127.0.0.1:5", "s", "a@x.test", "bad\xff"), "Enter a name"},
      {form("google", "http://evil.example/", "s", "a@x.test"), "not an address on 127.0.0.1"},
      {form("google", "http://127.0.0.1:5@evil.example/", "s", "a@x.test"),
       "not an address on 127.0.0.1"},
      {form("google", "http://127.0.0.1:5", "", "a@x.test"), "no state"},
      {form("github", "http://127.0.0.1:5", "s", "a@x.test"), "no known provider"},
      {form("apple", "", "port:1@evil:abc", "a@x.test"), "state is not port"},
  };
  for (const auto& c : cases) {
    // The cases share the checks below, so the trace names the posted body that a failure belongs
    // to.
    SCOPED_TRACE(c.body);
    const auto answer = post("/__fake/consent", c.body);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 400);
    EXPECT_NE(answer->body.find(c.reason), std::string::npos) << answer->body;
    // A refused form must keep the browser on the page; a redirect would hand the listener an
    // answer to a consent that was not given.
    EXPECT_FALSE(answer->has_header("Location"));
  }
}

TEST_F(InteractiveServerTest, HarnessEndpointsAreOffAndNoRequestIsKept) {
  (void)google_sign_in("local@example.test");
  // The sign-in above gives the server requests it could have kept. Without it, the empty list at
  // the end would prove nothing.
  for (const auto& [method, path] :
       {std::pair{"GET", "/__fake/requests"}, std::pair{"POST", "/__fake/reset"},
        std::pair{"POST", "/__fake/accounts/alias"}, std::pair{"GET", "/__fake/sync/records"}}) {
    SCOPED_TRACE(path);
    httplib::Client client("127.0.0.1", m_server.port());
    // One side is made a std::string because comparing two C strings with == compares their
    // addresses, not their text.
    const auto answer = std::string(method) == "GET" ? client.Get(path)
                                                     : client.Post(path, "{}", "application/json");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 404);
  }
  EXPECT_TRUE(m_server.requests().empty());
}

// This scope in the authorization address brings up the calendar page. The sign-in tests send no
// scope and get the sign-in page.
constexpr const char* kCalendarScope = "https://www.googleapis.com/auth/calendar.readonly";

// The calendar connection through its consent page: the access token.
std::string connect_calendar(FakeApiServer& server) {
  // The server is a parameter because the restart test connects to two of them in turn.
  httplib::Client client("127.0.0.1", server.port());
  const auto page =
      client.Get("/o/oauth2/v2/auth?scope=" + util::form_urlencode(kCalendarScope) +
                 "&redirect_uri=http%3A%2F%2F127.0.0.1%3A7&state=c&code_challenge=" + kChallenge);
  EXPECT_TRUE(page);
  if (!page) return "";
  EXPECT_NE(page->body.find("asks for read-only access to your Google calendars"),
            std::string::npos)
      << page->body;
  EXPECT_EQ(page->body.find("asks you to sign in"), std::string::npos);
  EXPECT_EQ(page->body.find(R"(name="email")"), std::string::npos) << "no account to name";
  EXPECT_NE(page->body.find(R"(name="purpose" value="calendar")"), std::string::npos);
  // The form leaves out name and e-mail, as the page does. With purpose=calendar it must pass
  // without them, whereas a sign-in is refused for lack of an e-mail.
  const auto redirected = client.Post(
      "/__fake/consent",
      std::string("provider=google&purpose=calendar&redirect_uri=http%3A%2F%2F127.0.0.1%3A7"
                  "&state=c&code_challenge=") +
          kChallenge,
      "application/x-www-form-urlencoded");
  EXPECT_TRUE(redirected);
  if (!redirected) return "";
  EXPECT_EQ(redirected->status, 302) << redirected->body;
  const std::string location = redirected->get_header_value("Location");
  const std::string prefix = "http://127.0.0.1:7?code=";
  EXPECT_TRUE(location.starts_with(prefix) && location.ends_with("&state=c")) << location;
  nlohmann::ordered_json body;
  body["code"] = location.substr(prefix.size(), location.find('&') - prefix.size());
  body["code_verifier"] = kVerifier;
  body["redirect_uri"] = "http://127.0.0.1:7";
  const auto exchanged =
      client.Post("/api/auth/google/calendar/exchange", body.dump(), "application/json");
  EXPECT_TRUE(exchanged && exchanged->status == 200);
  if (!exchanged) return "";
  return json::parse(exchanged->body, nullptr, false).value("access_token", "");
}

// Gives null both when no answer came and for a status other than 200, so a caller can test for
// refusal with is_null() but cannot tell the reasons apart.
json get_json(FakeApiServer& server, const std::string& target, const std::string& token) {
  httplib::Client client("127.0.0.1", server.port());
  const auto answer = client.Get(target, {{"Authorization", "Bearer " + token}});
  if (!answer || answer->status != 200) return nullptr;
  return json::parse(answer->body, nullptr, false);
}

TEST_F(InteractiveServerTest, SignInPageSaysItSignsIn) {
  const auto page = get(std::string("/o/oauth2/v2/auth?redirect_uri=http%3A%2F%2F127.0.0.1%3A5"
                                    "&state=s&code_challenge=") +
                        kChallenge);
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find("Lumenwick asks you to sign in, as if with Google"), std::string::npos)
      << page->body;
  EXPECT_EQ(page->body.find("read-only"), std::string::npos);
}

// Pinned to a zone with summer time, where 09:30 local moves in UTC across the year.
TEST(InteractiveCalendar, TheSampleTeamCalendarSurvivesARestartForItsTokens) {
  // Declared before both servers, so it is destroyed after them. In Berlin 09:30 is 08:30 UTC in
  // winter and 07:30 UTC in summer, so events at one fixed UTC time would not all read 09:30.
  const ScopedTz zone("Europe/Berlin");
  FakeApiServer server;
  server.set_mode(FakeApiServer::Mode::Interactive);
  ASSERT_TRUE(server.start().has_value());
  const std::string token = connect_calendar(server);
  ASSERT_FALSE(token.empty());

  const json list = get_json(server, "/calendar/v3/users/me/calendarList", token);
  ASSERT_TRUE(list.is_object());
  // Has to be fatal, because the lines below index the first item.
  ASSERT_EQ(list["items"].size(), 1u) << list.dump();
  EXPECT_EQ(list["items"][0]["summary"], "Team");
  const std::string id = list["items"][0]["id"];
  EXPECT_TRUE(get_json(server, "/calendar/v3/users/me/calendarList", "gc-access-99").is_null())
      << "a token never issued sees nothing";

  // Runs against both servers with the id and token taken from the first, so the second must know
  // the same calendar and accept the same token. An ASSERT in here leaves only the lambda, and the
  // test goes on after it.
  const auto check_events = [&](FakeApiServer& on) {
    const json events =
        get_json(on, "/calendar/v3/calendars/" + util::form_urlencode(id) + "/events", token);
    ASSERT_TRUE(events.is_object());
    // A set keeps equal times once, so comparing it with the single "09:30" checks all stand-ups
    // together and also fails if there were none.
    std::set<std::string> standup_times;
    int all_day = 0;
    int cancelled = 0;
    for (const auto& event : events["items"]) {
      if (event["status"] == "cancelled") ++cancelled;
      // Google's calendar format gives an all-day event a "date" and a timed one a "dateTime", so
      // this key tells them apart.
      if (event["start"].contains("date")) ++all_day;
      if (event["summary"] != "Standup") continue;
      // Back in local time: always 09:30.
      std::tm utc{};
      ASSERT_TRUE(strptime(event["start"]["dateTime"].get<std::string>().c_str(),
                           "%Y-%m-%dT%H:%M:%SZ", &utc));
      // timegm() reads the fields as UTC, where mktime() would take them as local time and hide a
      // wrong offset. localtime_r() then applies the pinned zone.
      const std::time_t at = timegm(&utc);
      std::tm local{};
      localtime_r(&at, &local);
      char hhmm[8];
      std::strftime(hhmm, sizeof hhmm, "%H:%M", &local);
      standup_times.insert(hhmm);
    }
    EXPECT_EQ(standup_times, std::set<std::string>{"09:30"});
    EXPECT_GE(events["items"].size(), 30u);
    EXPECT_EQ(all_day, 1);
    EXPECT_EQ(cancelled, 1);
  };
  check_events(server);

  // The token outlives the process in the state the program writes.
  const json modules = server.snapshot();
  // The snapshot is taken before the stop, and it is all that passes from the first server to the
  // second. There the mode and the restored state are set before start().
  server.stop();
  FakeApiServer again;
  again.set_mode(FakeApiServer::Mode::Interactive);
  const auto restored = again.restore(modules);
  ASSERT_TRUE(restored.has_value()) << restored.error().message;
  ASSERT_TRUE(again.start().has_value());
  check_events(again);
  // If the restored server counted from the beginning again, this second connection could be given
  // the token already in use.
  const std::string next = connect_calendar(again);
  EXPECT_FALSE(next.empty());
  EXPECT_NE(next, token) << "the count goes on";
}

TEST(FakeApiServerFeed, TheUpdateFeedAnswersNoUpdate) {
  FakeApiServer server;
  ASSERT_TRUE(server.start().has_value());
  httplib::Client client("127.0.0.1", server.port());
  const auto answer = client.Get("/updates/linux/x86_64/0.1.0");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 204);
  EXPECT_TRUE(answer->body.empty());
}

// What the server sends back to `request`, written as is on a connection of its own.
std::string raw_answer(int port, const std::string& request) {
  // Written on a plain socket because an HTTP client would send the body along with its announced
  // length, and the caller wants to see the answer to the headers alone.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  // MSG_NOSIGNAL turns a connection closed by the server into an error instead of a SIGPIPE that
  // would end the test program. When connecting or sending fails, the answer stays empty.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(request.size())) {
    // A server that waited for the missing body would leave recv() blocked. After 10 seconds the
    // call fails instead, and the empty answer fails the caller's check.
    timeval limit{.tv_sec = 10, .tv_usec = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // One read of up to 512 bytes is enough, since the caller compares only the start of the
    // status line.
    char buffer[512];
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got > 0) answer.assign(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return answer;
}

// The 65 brackets lie inside an object, so the first body nests 66 levels deep where 64 are
// allowed. The last request announces 33554433 bytes, one more than 32 MiB, and sends none of
// them.
TEST(FakeApiServerBodies, TooDeepOrTooLongBodiesAreRefusedUnread) {
  FakeApiServer server;
  ASSERT_TRUE(server.start().has_value());
  httplib::Client client("127.0.0.1", server.port());
  const std::string deep = std::string(65, '[') + std::string(65, ']');
  const auto nested = client.Post("/api/sync/push", {{"Authorization", "Bearer t"}},
                                  R"({"operations":)" + deep + "}", "application/json");
  ASSERT_TRUE(nested);
  EXPECT_EQ(nested->status, 400);
  EXPECT_NE(nested->body.find("nests deeper than 64 levels"), std::string::npos) << nested->body;
  // Brackets inside strings are text.
  const auto quoted =
      client.Post("/api/sync/push", {{"Authorization", "Bearer t"}},
                  R"({"operations":[],"note":")" + deep + "\"}", "application/json");
  ASSERT_TRUE(quoted);
  EXPECT_EQ(quoted->status, 200) << quoted->body;
  // Announced only: the server answers from the headers, before any of the body.
  EXPECT_TRUE(raw_answer(server.port(),
                         "POST /api/sync/push HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                         "Content-Type: application/json\r\nContent-Length: " +
                             std::to_string((std::size_t{32} << 20) + 1) + "\r\n\r\n")
                  .starts_with("HTTP/1.1 413"));
}

}  // namespace
}  // namespace lumenwick::test
