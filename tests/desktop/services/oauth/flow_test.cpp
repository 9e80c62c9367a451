// The connect flow on system-chosen ports against the fake server; the fixed port has a binary
// of its own (flow_port_test.cpp).
#include "desktop/services/oauth/flow.hpp"

#include <gtest/gtest.h>
#include <poll.h>

#include <functional>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "desktop/services/user_auth/loopback.hpp"
#include "tests/desktop/services/oauth/flow_world.hpp"
#include "tests/desktop/services/user_auth/auth_world.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/loopback_listener.hpp"

namespace lumenwick::test {
namespace {

using namespace std::chrono_literals;
using desktop::oauth::extract_auth_code;
using desktop::oauth::extract_query_param;
using desktop::oauth::start_oauth_flow;

// The parsers work on the raw request text and hand values back undecoded: "ab%2Fcd" keeps its
// escape, and the bytes ff fe pass through although they are not valid UTF-8. An error parameter
// wins over a code in the same query, an empty code still counts as a code, and a code in a header
// line is not seen.
TEST(GoogleOAuthFlow, ReadsTheCodeAndStateFromTheFirstLineOnly) {
  struct Case {
    std::string request;
    std::string code;  // or the error
    bool is_error = false;
    std::optional<std::string> state = std::nullopt;
  };
  const Case cases[] = {
      {"GET /?state=S&code=C&scope=X HTTP/1.1\r\nHost: x\r\n", "C", false, "S"},
      {"GET /?code=C HTTP/1.1\r\n", "C"},
      {"GET /?code=ab%2Fcd&state=S%3D HTTP/1.1", "ab%2Fcd", false, "S%3D"},
      {"GET /?error=access_denied&state=S HTTP/1.1\r\n", "OAuth error: access_denied", true, "S"},
      {"GET /?code=C&error=x HTTP/1.1\r\n", "OAuth error: x", true},
      {"GET /favicon.ico HTTP/1.1\r\n", "No authorization code in callback", true},
      {"", "Empty HTTP request", true},
      {"GET /?xcode=C2 HTTP/1.1\r\n", "C2"},
      {"GET /?code= HTTP/1.1\r\n", ""},
      {"GET /?code=C\r", "C"},
      {"GET / HTTP/1.1\r\nX: code=hidden\r\n", "No authorization code in callback", true},
      {std::string("GET /?code=\xff\xfe&state=S HTTP/1.1\r\n"), "\xff\xfe", false, "S"},
      {"\x01\x02garbage", "No authorization code in callback", true},
  };
  for (const auto& c : cases) {
    auto code = extract_auth_code(c.request);
    // This has to stop the test on a mismatch, because the next line reads either the value or the
    // error depending on which one is there.
    ASSERT_EQ(code.has_value(), !c.is_error) << c.request;
    EXPECT_EQ(code ? *code : code.error().message, c.code) << c.request;
    // Cases without a state make no claim about it; the absent parameter is checked once after the
    // loop.
    if (c.state) {
      EXPECT_EQ(extract_query_param(c.request, "state"), c.state) << c.request;
    }
  }
  // A missing parameter gives no value at all, which differs from the empty value of "code=".
  EXPECT_FALSE(extract_query_param("GET /?code=C HTTP/1.1", "state"));
}

TEST(GoogleOAuthFlow, BuildsTheAuthorizationUrl) {
  desktop::oauth::FlowEnv env;
  env.auth_base = "https://auth.test";
  // The space and the tilde show form encoding at work: the space becomes "+" and the tilde "%7E".
  // The challenge CH-_ goes through unchanged, since "-" and "_" need no escape.
  env.client_id = "id with~space";
  EXPECT_EQ(desktop::oauth::authorization_url(env, "http://127.0.0.1:19284", "CH-_", "ST"),
            "https://auth.test/o/oauth2/v2/auth?client_id=id+with%7Espace"
            "&redirect_uri=http%3A%2F%2F127.0.0.1%3A19284&response_type=code"
            "&scope=https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fcalendar.readonly"
            "&code_challenge=CH-_&code_challenge_method=S256&state=ST"
            "&access_type=offline&prompt=consent&include_granted_scopes=true");
  const auto [verifier, challenge] = desktop::oauth::generate_pkce();
  // PKCE allows verifiers of 43 to 128 characters. 43 is also the length of 32 bytes in base64url
  // without padding: 256 bits at 6 bits a character, rounded up.
  EXPECT_EQ(verifier.size(), 43u);
  EXPECT_EQ(challenge, desktop::user_auth::generate_code_challenge(verifier));
}

// Follows one connection from end to end: the URL the launcher got, the page the browser receives,
// the exchange request, the secret entry, the database row, the calls to the interface and finally
// the log.
TEST(GoogleOAuthFlow, TheBrowserCompletesItAndTheTokensLandEverywhere) {
  FlowWorld flow;
  auto url = start_oauth_flow(flow.env());
  ASSERT_TRUE(url.has_value()) << url.error().message;
  ASSERT_EQ(flow.opened(), std::vector<std::string>{*url});
  const std::uint16_t port = redirect_port(*url);
  ASSERT_NE(port, 0);

  const auto page = exchange_bytes(port, flow.consent_request_line(*url) + "Host: x\r\n\r\n");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->size(), 622u);
  EXPECT_EQ(*page, desktop::oauth::success_page());
  // Waits until on_done has reported, so the checks below look at the result of a finished flow.
  EXPECT_EQ(flow.outcome(), "ok");

  const auto exchanges =
      flow.world().server().requests("POST", "/api/auth/google/calendar/exchange");
  ASSERT_EQ(exchanges.size(), 1u);
  // ordered_json keeps the keys in the order they were sent. Plain nlohmann::json would sort them,
  // and the order check below would prove nothing.
  const auto body = nlohmann::ordered_json::parse(exchanges[0].body);
  std::vector<std::string> keys;
  for (const auto& [key, value] : body.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"code", "code_verifier", "redirect_uri"}));
  // OAuth wants the redirect_uri of the exchange to equal the one in the authorization request, so
  // the port has to be the one the listener really got.
  EXPECT_EQ(body["redirect_uri"], "http://127.0.0.1:" + std::to_string(port));

  const auto stored = desktop::oauth::read_oauth_tokens(flow.world().entry().value_or(""));
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->access_token, "gc-access-2");  // the fake counts its code as the first
  EXPECT_EQ(stored->refresh_token, "gc-refresh-2");
  // The flow runs on the real clock: its watchdog sleeps on it.
  const auto now =
      std::chrono::floor<std::chrono::seconds>(util::real_clock().now()).time_since_epoch().count();
  ASSERT_TRUE(stored->expires_at);
  // The lifetime is 3600 s counted from the exchange, and now is read later. With an exchange at T
  // and now at T+2, the expiry T+3600 lies between T+3542 and T+3602; the 60 s leave room for a
  // slow machine.
  EXPECT_LE(*stored->expires_at, now + 3600);
  EXPECT_GE(*stored->expires_at, now + 3600 - 60);
  // The row, once unwrapped, must match the secret entry's tokens text for text, so either copy
  // can stand in for the other.
  EXPECT_EQ(flow.world().unwrapped_row(), desktop::oauth::to_json_text(*stored));
  EXPECT_EQ(flow.ui().completed, 1);
  EXPECT_EQ(flow.ui().shown, 1);
  // Success forgets the flow, whereas a failed callback leaves it remembered.
  EXPECT_FALSE(flow.pending().flow);
  EXPECT_TRUE(port_refuses(port));
  EXPECT_TRUE(flow.world().lines().any_containing(
      "out: [Calendar OAuth] Token exchange successful, has_refresh_token=true"));
  // Neither the authorization code nor the access token may show up in any captured line.
  for (const auto& line : flow.world().lines().all()) {
    EXPECT_EQ(line.find("gc-code-"), std::string::npos) << line;
    EXPECT_EQ(line.find("gc-access-"), std::string::npos) << line;
  }
}

TEST(GoogleOAuthFlow, ATakenPortMovesTheWholeFlowToTheFallback) {
  // Port 0 lets the system choose a free port. The holder keeps it bound to the end of the test,
  // so the flow finds its preferred port taken.
  auto holder = desktop::user_auth::OAuthListener::bind(0);
  ASSERT_TRUE(holder.has_value());
  FlowWorld flow;
  flow.env().preferred_port = holder->port();
  auto url = start_oauth_flow(flow.env());
  ASSERT_TRUE(url.has_value());
  const std::uint16_t port = redirect_port(*url);
  EXPECT_NE(port, holder->port());
  ASSERT_EQ(flow.pending().flow->port, port);
  ASSERT_TRUE(exchange_bytes(port, flow.consent_request_line(*url)));
  EXPECT_EQ(flow.outcome(), "ok");
  const auto exchanges =
      flow.world().server().requests("POST", "/api/auth/google/calendar/exchange");
  ASSERT_EQ(exchanges.size(), 1u);
  // The fallback port must appear in the exchange as well as in the URL; a leftover preferred port
  // here would make the two redirect URIs differ.
  EXPECT_NE(
      exchanges[0].body.find("\"redirect_uri\":\"http://127.0.0.1:" + std::to_string(port) + "\""),
      std::string::npos);
}

// Each case gets a flow of its own, because a failure leaves the old one remembered. A state that
// is missing is treated like a wrong one, and both are turned down before any exchange.
TEST(GoogleOAuthFlow, FailedCallbacksGetNoPageAndStoreNothing) {
  struct Case {
    std::string line;  // {S}: the remembered state
    std::string error;
    FakeGoogleModes::Exchange mode = FakeGoogleModes::Exchange::Ok;
  };
  const Case cases[] = {
      {"GET /?error=access_denied&state={S} HTTP/1.1\r\n", "OAuth error: access_denied"},
      {"GET /favicon.ico HTTP/1.1\r\n", "No authorization code in callback"},
      {"GET /?code=C&state=wrong HTTP/1.1\r\n", "OAuth state mismatch, possible CSRF attack"},
      {"GET /?code=C HTTP/1.1\r\n", "OAuth state mismatch, possible CSRF attack"},
      {"", "API calendar exchange failed: 400 Bad Request - bad code",
       FakeGoogleModes::Exchange::BadCode},
  };
  for (const auto& c : cases) {
    FlowWorld flow;
    flow.world().server().set_google_modes({.exchange = c.mode});
    auto url = start_oauth_flow(flow.env());
    ASSERT_TRUE(url.has_value());
    // An empty line stands for the genuine consent answer, so that case passes the callback checks
    // and fails only at the exchange.
    std::string line = c.line.empty() ? flow.consent_request_line(*url) : c.line;
    // The state exists only once the flow has started, so the table holds a marker that is filled
    // in here.
    if (const auto at = line.find("{S}"); at != std::string::npos) {
      line.replace(at, 3, flow.pending().flow->state);
    }
    const auto answer = exchange_bytes(redirect_port(*url), line);
    ASSERT_TRUE(answer);
    // An empty answer, unlike no answer, means the connection was accepted and then closed without
    // a byte.
    EXPECT_EQ(*answer, "") << c.error;
    EXPECT_EQ(flow.outcome(), c.error);
    EXPECT_TRUE(
        flow.world().lines().any_containing("err: [Calendar OAuth] Callback error: " + c.error));
    EXPECT_FALSE(flow.world().entry());
    EXPECT_EQ(flow.ui().completed, 0);
    EXPECT_TRUE(flow.pending().flow) << "a failure leaves the flow remembered";
    EXPECT_TRUE(port_refuses(redirect_port(*url)));
  }
}

// The state is the right one, so the flow gets as far as the exchange. The server does not know
// this code and answers 400, but it has recorded the body, which must hold "ab%2Fcd" and not
// "ab/cd".
TEST(GoogleOAuthFlow, TheCodeTravelsAsItCame) {
  FlowWorld flow;
  auto url = start_oauth_flow(flow.env());
  ASSERT_TRUE(url.has_value());
  (void)exchange_bytes(redirect_port(*url),
                       "GET /?code=ab%2Fcd&state=" + flow.pending().flow->state + " HTTP/1.1\r\n");
  EXPECT_EQ(flow.outcome(),
            "API calendar exchange failed: 400 Bad Request - {\"error\":\"unknown code\"}");
  const auto exchanges =
      flow.world().server().requests("POST", "/api/auth/google/calendar/exchange");
  ASSERT_EQ(exchanges.size(), 1u);
  // Only the start of the body is compared, since the verifier and the port after it change from
  // run to run.
  EXPECT_TRUE(exchanges[0].body.starts_with(R"({"code":"ab%2Fcd",)")) << exchanges[0].body;
}

TEST(GoogleOAuthFlow, ListenerIgnoresConnectionsWithoutARequestLine) {
  FlowWorld flow;
  auto url = start_oauth_flow(flow.env());
  ASSERT_TRUE(url.has_value());
  const auto port = redirect_port(*url);
  EXPECT_EQ(exchange_bytes(port, ""), "");                      // closes at once
  EXPECT_EQ(exchange_bytes(port, "  \r\n"), "");                // only white space
  EXPECT_EQ(exchange_bytes(port, std::string(9000, 'a')), "");  // not a request line
  // The first two connections count as empty. The third sends 9000 bytes without a line end, which
  // is over the 8192 limit, and so gets the other message.
  EXPECT_EQ(flow.world().lines().count(
                "INFO [OAuth] Ignoring empty connection on callback port, still waiting"),
            2);
  EXPECT_TRUE(flow.world().lines().any_containing(
      "INFO [OAuth] Connection sent no request line (line longer than 8192 bytes), still "
      "waiting"));
  // The same listener must still serve the real browser after three useless connections.
  const auto page = exchange_bytes(port, flow.consent_request_line(*url));
  EXPECT_EQ(page, desktop::oauth::success_page());
  EXPECT_EQ(flow.outcome(), "ok");
}

// ---- The accept loop against local clients that stall it, on an injected clock ----------------

class CalendarCallbackListener : public LoopbackListenerTest {
 protected:
  void SetUp() override {
    LoopbackListenerTest::SetUp();
    // A small limit, so that a handful of clients is enough to overflow it. It is set after the
    // base class has done its own setup.
    limits.max_pending = 4;
    flow = std::make_shared<desktop::oauth::CallbackFlow>();
  }

  // The accept loop on a thread of its own; the clock moves only when a case moves it.
  std::future<util::Result<std::optional<desktop::oauth::Callback>>> accept() {
    // The lambda holds its own reference to the flow. A future from std::async waits in its
    // destructor, so the accept loop cannot outlive the test that started it.
    return std::async(std::launch::async, [this, flow = flow] {
      return desktop::oauth::accept_callback(*listener, *flow, limits);
    });
  }

  std::shared_ptr<desktop::oauth::CallbackFlow> flow;
  CapturedLines lines;
};

TEST_F(CalendarCallbackListener, IdleAndDribblingClientsDoNotHoldUpTheBrowser) {
  // More idle connections than are read at once, connected before the browser.
  std::vector<std::unique_ptr<LoopbackClient>> idle;
  // Six idle clients and the dribbler make seven connections for four places, so at least the
  // three oldest, idle[0] to idle[2], have to give way.
  for (int i = 0; i < 6; ++i) idle.push_back(std::make_unique<LoopbackClient>(port()));
  LoopbackClient dribbler(port());
  dribbler.send_text("GET /?code=");
  auto waiting = accept();
  LoopbackClient probe(port());  // accepted in order: once it is dropped, the others are being read
  probe.send_text("\r\n");
  // Also makes sure the dribbler's read began before the clock moves; otherwise its 5 s could
  // start part of the way through the loop below.
  ASSERT_TRUE(probe.dropped());

  // A byte a second would keep a per-read time-out from firing; the whole line's 5 s do not.
  for (int second = 0; second < 6; ++second) {
    clock.advance(1s);
    dribbler.send_text("x");
  }
  EXPECT_TRUE(dribbler.dropped());
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(idle[i]->dropped()) << i;

  LoopbackClient browser(port());
  browser.send_text("GET /?code=c-1&state=s HTTP/1.1\r\n");
  // Blocks until the accept loop returns, which the browser's whole line brings about.
  auto got = waiting.get();
  ASSERT_TRUE(got.has_value()) << got.error().message;
  ASSERT_TRUE(got->has_value());
  // The request line is kept with its line end.
  EXPECT_EQ((*got)->request_line, "GET /?code=c-1&state=s HTTP/1.1\r\n");
  EXPECT_TRUE(flow->finished);
  EXPECT_TRUE(lines.any_containing(
      "INFO [OAuth] Connection sent no request line (no whole line within 5 s), still waiting"));
  EXPECT_TRUE(lines.any_containing(
      "INFO [OAuth] Too many connections on callback port, dropping the oldest"));
}

// The whole flow: its watchdog, or the shutdown that stops it, ends the wait at once while a
// client that sent part of a line holds a connection open.
TEST(GoogleOAuthFlow, TheWatchdogAndAShutdownEndTheWaitPastASlowClient) {
  const struct {
    const char* name;
    bool shut_down;
  } cases[] = {{"watchdog", false}, {"shutdown", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock listener_clock;  // the request deadline never passes here
    // The watchdog sleeps on this clock; the sleep returns once the slow client is being read.
    FakeClock watchdog_clock;
    // A gate between the test and the watchdog: the promise is fulfilled once the slow client is
    // known to be read, and the watchdog's sleep waits for that.
    std::promise<void> slow_is_read;
    std::shared_future<void> ready = slow_is_read.get_future().share();
    // Released however the case ends, so the watchdog never waits past it.
    struct Release {
      std::promise<void>& promise;
      bool done = false;
      void operator()() {
        // set_value() throws when called a second time. The flag lets both the explicit call and
        // the destructor run while the value is set once.
        if (!std::exchange(done, true)) promise.set_value();
      }
      ~Release() { (*this)(); }
    } release{slow_is_read};
    FlowWorld flow;
    // This clock stands still, so the slow client cannot be dropped for its own time-out; if it is
    // dropped, the end of the loop did it.
    flow.env().callback_limits.clock = &listener_clock;
    if (!c.shut_down) {
      // The sleep returns as soon as the gate opens, and the watchdog then acts as if its whole
      // time had passed. In the shutdown case the clock is left alone, so that the shutdown is
      // what ends the wait.
      watchdog_clock.on_sleep([ready](std::chrono::nanoseconds) { ready.wait(); });
      flow.env().clock = &watchdog_clock;
    }
    auto url = start_oauth_flow(flow.env());
    ASSERT_TRUE(url.has_value());
    const auto port = redirect_port(*url);
    LoopbackClient slow(port);
    slow.send_text("GET /?co");  // and nothing more
    {
      LoopbackClient probe(
          port);  // accepted in order: once it is dropped, the slow one is being read
      probe.send_text("\r\n");
      ASSERT_TRUE(probe.dropped());
    }
    // Lets the watchdog fire in the first case. In the second nothing waits on the gate, and the
    // shutdown on the next line ends the flow.
    release();
    if (c.shut_down) desktop::oauth::shut_down_flows();
    // A shutdown reports the same outcome as a time-out, so one expectation serves both cases.
    EXPECT_EQ(flow.outcome(), "Calendar connect timed out after 10 minutes");
    EXPECT_TRUE(slow.dropped());  // the loop's end closed it
    EXPECT_TRUE(port_refuses(port));
  }
}

// The second start replaces the remembered state but leaves the first listener open. A late
// callback to the first port therefore arrives with a state that no longer matches and is refused.
TEST(GoogleOAuthFlow, ASecondStartTakesOverTheRememberedFlow) {
  FlowWorld flow;
  auto first = start_oauth_flow(flow.env());
  ASSERT_TRUE(first.has_value());
  const std::string first_line = flow.consent_request_line(*first);
  auto second = start_oauth_flow(flow.env());
  ASSERT_TRUE(second.has_value());
  // Both listeners are open at this point, so they cannot share a port.
  EXPECT_NE(redirect_port(*first), redirect_port(*second));
  (void)exchange_bytes(redirect_port(*first), first_line);
  EXPECT_EQ(flow.outcome(), "OAuth state mismatch, possible CSRF attack");
  // outcome() returns the first recorded outcome, here the mismatch, so the second flow is checked
  // only by its port still taking a connection.
  ASSERT_TRUE(exchange_bytes(redirect_port(*second), flow.consent_request_line(*second)));
}

TEST(GoogleOAuthFlow, WithoutACallbackTheWatchdogReleasesThePort) {
  FlowWorld flow;
  // Shortened so that the test waits one real second. The messages below still speak of 10 minutes
  // and 600 s because their wording does not follow this setting.
  flow.env().watchdog = std::chrono::seconds(1);
  auto url = start_oauth_flow(flow.env());
  ASSERT_TRUE(url.has_value());
  const auto port = redirect_port(*url);
  EXPECT_EQ(flow.outcome(), "Calendar connect timed out after 10 minutes");
  EXPECT_TRUE(flow.world().lines().any_containing(
      "err: [Calendar OAuth] No callback after 600s, releasing listener on port " +
      std::to_string(port)));
  EXPECT_TRUE(port_refuses(port));
}

// No browser: the interface is told why and shows the link; opened by hand, it connects.
TEST(GoogleOAuthFlow, ABrowserThatCannotOpenIsToldAndTheLinkStillConnects) {
  FlowWorld flow;
  // Replaces the launcher that merely records the URL. A failing launcher does not fail the start:
  // the URL is still returned and the listener stays open.
  flow.env().launcher = [](const std::string&) -> util::Result<void> {
    return std::unexpected(util::Error{"no browser"});
  };
  auto url = start_oauth_flow(flow.env());
  ASSERT_TRUE(url.has_value()) << url.error().message;
  {
    // The list is guarded by this mutex, since the interface may be called from a thread of the
    // flow.
    std::lock_guard lock(flow.ui().mutex);
    EXPECT_EQ(flow.ui().browser_failures, std::vector<std::string>{"no browser"});
  }
  EXPECT_TRUE(flow.world().lines().any_containing(
      "err: [Calendar OAuth] Could not open a browser (no browser); waiting for the link"));
  const auto page =
      exchange_bytes(redirect_port(*url), flow.consent_request_line(*url) + "Host: x\r\n\r\n");
  EXPECT_TRUE(page);
  EXPECT_EQ(flow.outcome(), "ok");
}

// A cancel ends the wait at once and forgets the flow: the port closes, nothing connects.
TEST(GoogleOAuthFlow, ACancelReleasesThePortAndForgetsTheFlow) {
  FlowWorld flow;
  auto url = start_oauth_flow(flow.env());
  ASSERT_TRUE(url.has_value());
  const auto port = redirect_port(*url);
  // Works on the pending flow alone, without the URL or the port. The waiting flow then reports
  // the cancel as its outcome.
  desktop::oauth::cancel_oauth_flow(*flow.env().pending);
  EXPECT_EQ(flow.outcome(), "Calendar connect cancelled");
  EXPECT_TRUE(port_refuses(port));
  {
    // The pending flow is shared with the flow's own thread, so it is read under its mutex.
    std::lock_guard lock(flow.env().pending->mutex);
    EXPECT_FALSE(flow.env().pending->flow.has_value());
  }
  EXPECT_EQ(flow.ui().completed, 0);
  // Nothing waits: a second cancel has nothing to end.
  desktop::oauth::cancel_oauth_flow(*flow.env().pending);
}

}  // namespace
}  // namespace lumenwick::test
