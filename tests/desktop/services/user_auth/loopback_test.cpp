// The loopback listener and the URL pieces: the two callback decoders, the encoding of the
// authorization parameters, the PKCE values, and the accept loop against real sockets with a
// scripted browser.
#include "desktop/services/user_auth/loopback.hpp"

#include <gtest/gtest.h>
#include <poll.h>

#include <future>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "desktop/services/user_auth/sign_in.hpp"
#include "tests/desktop/services/user_auth/auth_world.hpp"
#include "tests/desktop/services/user_auth/sign_in_world.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/loopback_listener.hpp"

namespace lumenwick::test {
namespace {

using namespace std::chrono_literals;
using desktop::user_auth::acquire_google_auth_code;
using desktop::user_auth::apple_callback_params;
using desktop::user_auth::extract_query_param;
using desktop::user_auth::generate_code_challenge;
using desktop::user_auth::generate_code_verifier;
using desktop::user_auth::kSignInCancelled;
using desktop::user_auth::kSignInTimedOut;
using desktop::user_auth::kStateMismatch;
using desktop::user_auth::percent_encode;

// ---- Decoders and encoders ----------------------------------------------------------------------

TEST(OAuthQuery, GoogleAndAppleDecodeTheSameQueryDifferently) {
  // None means the name is absent, while an empty string means it is there without a value, as in
  // "code=" or a bare "code".
  struct Case {
    std::string query;
    std::optional<std::string> google;  // extract_query_param, first pair, decoded twice
    std::optional<std::string> apple;   // the relayed query, last pair, decoded once
  };
  // For "a%252Fb" the first pass gives "a%2Fb", where the Apple decoder stops, and the second
  // gives "a/b". In "a%2Bb" the first pass yields "a+b", and the second must leave that plus
  // alone, since only a plus in the raw query means a space.
  const std::vector<Case> cases = {
      {"code=a%252Fb", "a/b", "a%2Fb"},
      {"code=%25FF", "%FF", "%FF"},  // the second pass gives invalid UTF-8 and is dropped
      {"code=a+b", "a b", "a b"},
      {"code=a%2Bb", "a+b", "a+b"},
      {"code=first&code=second", "first", "second"},
      {"code=%zz%4", "%zz%4", "%zz%4"},  // invalid escapes stay as they are
      {"code=%FF", "\uFFFD", "\uFFFD"},
      {"&&code=&state=s", "", ""},
      {"state=s&code", "", ""},
      {"c%6Fde=x", "x", "x"},  // names are decoded before they are compared
      {"state=s", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    // The same query goes to one decoder as a bare target and to the other inside a full request
    // line.
    EXPECT_EQ(extract_query_param("/?" + c.query, "code"), c.google);
    const auto relayed = apple_callback_params("GET /?" + c.query + " HTTP/1.1\r\n");
    const auto found = relayed.find("code");
    EXPECT_EQ(found == relayed.end() ? std::nullopt : std::optional(found->second), c.apple);
  }
}

TEST(OAuthQuery, TheGoogleTargetMustFollowThePort) {
  struct Case {
    std::string target;
    std::optional<std::string> code;
  };
  // The target is joined directly to the port, so it has to begin with a character that ends the
  // port: "/", "?", "#" or, as the third row shows, a backslash. Everything from "#" on is
  // fragment, so the "?" in "/#?code=1" starts no query.
  const std::vector<Case> cases = {
      {"/?code=1", "1"},           {"?code=1", "1"},
      {"\\?code=1", "1"},          {"/callback/x?code=1", "1"},
      {"/?code=1#frag", "1"},      {"/?code=1#&code=2", "1"},
      {"/#?code=1", std::nullopt}, {"#x", std::nullopt},
      {"x?code=1", std::nullopt},  // the port would read "{port}x"
      {"/", std::nullopt},         {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(extract_query_param(c.target, "code"), c.code);
  }
}

TEST(OAuthQuery, AppleQueryEndsAtASecondQuestionMarkOrWhiteSpace) {
  // In the first row the query is the piece between the two question marks, "code=c&state=s", and
  // user is lost. In the last row the cut at "?" comes before the cut at white space, so a query
  // after the protocol word is still read. The path plays no part.
  const struct {
    std::string line;
    std::map<std::string, std::string> params;
  } cases[] = {
      {"GET /?code=c&state=s?user=u HTTP/1.1\r\n", {{"code", "c"}, {"state", "s"}}},
      {"GET /x?code=c HTTP/1.1\r\n", {{"code", "c"}}},
      {"GET /?code=c", {{"code", "c"}}},
      {"GET / HTTP/1.1\r\n", {}},
      // An empty query lets the protocol word be the first piece.
      {"GET /? HTTP/1.1\r\n", {{"HTTP/1.1", ""}}},
      {"GET /path HTTP/1.1?code=c\r\n", {{"code", "c"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(apple_callback_params(c.line), c.params);
  }
}

TEST(OAuthQuery, PercentEncodingKeepsOnlyUnreservedBytes) {
  EXPECT_EQ(percent_encode("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(percent_encode("port:19284:ab"), "port%3A19284%3Aab");
  // A space becomes %20, not the plus sign of form encoding.
  EXPECT_EQ(percent_encode("openid email profile"), "openid%20email%20profile");
  EXPECT_EQ(percent_encode("a+b/c?d=e&f"), "a%2Bb%2Fc%3Fd%3De%26f");
  // Encoding works byte by byte: the two UTF-8 bytes C3 A9 give two escapes, and the control byte
  // 7F is escaped as well.
  EXPECT_EQ(percent_encode("\xC3\xA9\x7F"), "%C3%A9%7F");
}

TEST(OAuthQuery, VerifiersAreFreshAndChallengesAreS256) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    const std::string verifier = generate_code_verifier();
    ASSERT_EQ(verifier.size(), 43u);
    // Finding no character outside the base64url alphabet means the verifier can go into a URL
    // unescaped and has no "=" padding.
    EXPECT_EQ(verifier.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos)
        << verifier;
    seen.insert(verifier);
  }
  // A repeated verifier would be stored once and leave the set smaller than 20.
  EXPECT_EQ(seen.size(), 20u);
  // base64url(SHA-256) of the ASCII bytes, as Python's hashlib gives it.
  EXPECT_EQ(generate_code_challenge("dBjftJeZ4CVP-mJ92K9qWzk3ZqZfMqaqVWe-t2WJb4k"),
            "K5NYbVcbMNQA0yYBY3FwJRzFMSlsRml9Vp6oW6gcy5I");
}

TEST(OAuthQuery, ConstantTimeCompareNeedsEqualLengthAndBytes) {
  using desktop::user_auth::constant_time_equals;
  EXPECT_TRUE(constant_time_equals("", ""));
  EXPECT_TRUE(constant_time_equals("abc", "abc"));
  EXPECT_FALSE(constant_time_equals("abc", "abd"));
  // A matching prefix is not enough; the lengths must agree too.
  EXPECT_FALSE(constant_time_equals("abc", "abcd"));
  EXPECT_FALSE(constant_time_equals("", "a"));
}

// ---- The listener -------------------------------------------------------------------------------

std::string callback(const std::string& query) {
  // The closing blank line ends the headers, so the flow can finish reading the request without
  // waiting for its deadline.
  return "GET /?" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\n\r\n";
}

// Runs whole flows over real sockets, with a scripted browser in place of a launched program. The
// fixture has the same name as the listener class under test, which is why the tests spell out
// desktop::user_auth::OAuthListener.
class OAuthListener : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.start().has_value());
    env = env_for(server, ui);
  }

  FakeApiServer server;
  std::shared_ptr<StubAuthUi> ui = std::make_shared<StubAuthUi>();
  SignInEnv env;  // aimed at the server once it listens
  ScriptedBrowser browser;
  CapturedLines lines;
};

// One flow: what the browser does, how the flow must end and what it must log.
struct ListenerCase {
  const char* name;
  // Gets the authorization URL and returns the visits to make to the listener, in order.
  ScriptedBrowser::Script script;
  std::optional<std::string> error;  // none: the flow yields code "c-1"
  // Each text needs to occur somewhere in a captured line; other lines may come between or around
  // them.
  std::vector<std::string> log_lines;
  // Long enough that it does not fire in the rows about something else.
  std::chrono::milliseconds watchdog = std::chrono::minutes(10);
};

TEST_F(OAuthListener, FirstConnectionWithALineDecides) {
  // Every flow has a state of its own, so the reply must copy it from the URL just opened.
  const auto good = [](const std::string& url) {
    return send(callback("code=c-1&state=" + param_of(url, "state")));
  };
  const std::string ignored =
      "INFO [OAuth] Ignoring empty connection on callback port, still waiting";
  // A connection without a usable line is logged and skipped, and the wait goes on. The first
  // usable line ends the flow even when it is refused. The code is looked for before the state is
  // compared: "GET" alone has neither and reports the missing code, while a code without a state
  // reports the mismatch.
  const std::vector<ListenerCase> cases = {
      {"an empty connection, then the callback",
       [&](const std::string& url) {
         return std::vector<Visit>{{Visit::Kind::CloseAtOnce, ""}, good(url)};
       },
       std::nullopt,
       {ignored}},
      {"a blank line, then the callback",
       [&](const std::string& url) {
         return std::vector<Visit>{send(" \r\n"), good(url)};
       },
       std::nullopt,
       {ignored}},
      {"silence for the read time-out, then the callback",
       [&](const std::string& url) {
         return std::vector<Visit>{{Visit::Kind::StaySilent, ""}, good(url)};
       },
       std::nullopt,
       {"INFO [OAuth] Connection sent no request line (no whole line within 1 s), still waiting"}},
      {"invalid UTF-8, then the callback",
       [&](const std::string& url) {
         // The byte FF cannot occur in UTF-8, so the line is rejected before it is parsed.
         return std::vector<Visit>{send("GET /\xFF HTTP/1.1\r\n"), good(url)};
       },
       std::nullopt,
       {"INFO [OAuth] Connection sent no request line (stream did not contain valid UTF-8), "
        "still waiting"}},
      {"9000 bytes without a line feed, then the callback",
       [&](const std::string& url) {
         // 9000 bytes pass the 8192 limit with no line feed, so the reader gives up on length
         // rather than on time.
         return std::vector<Visit>{send(std::string(9000, 'a')), good(url)};
       },
       std::nullopt,
       {"INFO [OAuth] Connection sent no request line (line longer than 8192 bytes), still "
        "waiting"}},
      {"declined consent",
       [](const std::string& url) {
         // The state is right here, so the missing code alone causes the error.
         return std::vector<Visit>{
             send(callback("error=access_denied&state=" + param_of(url, "state")))};
       },
       "No authorization code in callback",
       {}},
      {"a state one character off",
       [](const std::string& url) {
         std::string state = param_of(url, "state");
         // Swapping the last character between "A" and "B", or putting "A" for any other, always
         // changes it and keeps the length, so the bytes themselves must be compared.
         state.back() = state.back() == 'A' ? 'B' : 'A';
         return std::vector<Visit>{send(callback("code=c-1&state=" + state))};
       },
       std::string(kStateMismatch),
       {}},
      {"no state",
       [](const std::string&) { return std::vector<Visit>{send(callback("code=c-1"))}; },
       std::string(kStateMismatch),
       {}},
      {"a single-token line",
       [](const std::string&) { return std::vector<Visit>{send("GET\r\n")}; },
       "No authorization code in callback",
       {}},
      {"cancel",
       [](const std::string&) {
         // The launcher runs once the port is published, so cancel finds a listener to connect to.
         // No visits follow, which leaves that connection as the only thing to end the wait.
         desktop::user_auth::cancel_oauth_sign_in();
         return std::vector<Visit>{};
       },
       std::string(kSignInCancelled),
       {"INFO [OAuth] Cancelling sign-in (self-connecting to port"}},
      {"watchdog",
       [](const std::string&) { return std::vector<Visit>{}; },
       std::string(kSignInTimedOut),
       {"WARN [OAuth] No callback after 1s, releasing listener"},
       std::chrono::seconds(1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The capture belongs to the fixture, so earlier rows' lines would otherwise satisfy this one.
    lines.clear();
    // A browser for each row keeps received() to this row's answers.
    ScriptedBrowser scripted;
    // Works on a copy, so that a row's launcher and watchdog do not reach the next row.
    SignInEnv run = env;
    run.launcher = scripted.launcher(c.script);
    run.watchdog = c.watchdog;

    auto code = acquire_google_auth_code(run);
    const auto received = scripted.received();
    // Zero means that no listener is waiting. Every ending must restore it, success or not, or a
    // later cancel would connect to a port the flow no longer owns.
    EXPECT_EQ(oauth_flow_state().listener_port.load(), 0);
    if (c.error) {
      ASSERT_FALSE(code.has_value());
      EXPECT_EQ(code.error().message, *c.error);
      // No page for a refused callback.
      for (const auto& got : received) EXPECT_EQ(got, "");
    } else {
      ASSERT_TRUE(code.has_value()) << code.error().message;
      EXPECT_EQ(code->code, "c-1");
      ASSERT_FALSE(received.empty());
      // The skipped connections come first in the scripts, so the last answer is the callback's.
      EXPECT_TRUE(
          received.back().starts_with("HTTP/1.1 200 OK\r\nContent-Type: text/html; "
                                      "charset=utf-8\r\nConnection: close\r\n\r\n"));
      EXPECT_NE(received.back().find("Signed In!"), std::string::npos);
      EXPECT_TRUE(lines.any_containing("Received callback: GET /"));
      EXPECT_FALSE(lines.any_containing("c-1")) << "the code reached the log";
    }
    for (const auto& line : c.log_lines) EXPECT_TRUE(lines.any_containing(line)) << line;
  }
}

// A launcher error is reported but does not end the flow: the listener stays open, and a callback
// carrying the right state still completes it.
TEST_F(OAuthListener, ALauncherFailureIsShownAndTheLinkOpenedByHandStillSignsIn) {
  // No browser starts; the user pastes the link the interface shows into one by hand.
  auto by_hand = browser.launcher([](const std::string& url) {
    return std::vector<Visit>{send(callback("code=c-1&state=" + param_of(url, "state")))};
  });
  // The visit is started first and the failure returned after it, so the flow sees only the
  // failure.
  env.launcher = [&](const std::string& url) -> util::Result<void> {
    (void)by_hand(url);  // stands for the pasted link, not for a browser the flow started
    return std::unexpected(util::Error{"no browser here"});
  };
  auto code = acquire_google_auth_code(env);
  ASSERT_TRUE(code.has_value()) << code.error().message;
  EXPECT_EQ(code->code, "c-1");
  ASSERT_EQ(ui->urls().size(), 1u);
  EXPECT_EQ(ui->browser_failures(), std::vector<std::string>{"no browser here"});
  EXPECT_TRUE(lines.any_containing("Could not open a browser (no browser here)"));
  EXPECT_EQ(oauth_flow_state().listener_port.load(), 0);
}

// With no callback to come, the watchdog is the only way out; 50 ms keeps the wait short. The
// failure is still reported once, and the window is not brought back.
TEST_F(OAuthListener, ALauncherFailureWithNoLinkOpenedEndsAtTheWatchdog) {
  env.watchdog = std::chrono::milliseconds(50);
  env.launcher = [](const std::string&) -> util::Result<void> {
    return std::unexpected(util::Error{"no browser here"});
  };
  auto code = acquire_google_auth_code(env);
  ASSERT_FALSE(code.has_value());
  EXPECT_EQ(ui->browser_failures().size(), 1u);
  EXPECT_EQ(oauth_flow_state().listener_port.load(), 0);
  EXPECT_EQ(ui->shown(), 0);
}

TEST_F(OAuthListener, ATakenPreferredPortFallsBackToAFreeOne) {
  // Must outlive the second bind, as its port is free again once it is closed.
  auto held = desktop::user_auth::OAuthListener::bind(0);
  ASSERT_TRUE(held.has_value());
  auto listener = desktop::user_auth::OAuthListener::bind(held->port());
  ASSERT_TRUE(listener.has_value()) << listener.error().message;
  EXPECT_NE(listener->port(), held->port());
  // port() has to give the number the system assigned, not the 0 that asks for one.
  EXPECT_NE(listener->port(), 0);
}

TEST_F(OAuthListener, CancelWithNothingWaitingOnlyLogs) {
  // This state is shared by the whole process, so a port left by an earlier flow would send cancel
  // down its other path.
  ASSERT_EQ(oauth_flow_state().listener_port.load(), 0);
  desktop::user_auth::cancel_oauth_sign_in();
  EXPECT_EQ(lines.all(),
            std::vector<std::string>{"INFO [OAuth] Cancel requested but no listener active"});
}

TEST_F(OAuthListener, AnEndedFlowsFlagsAreClearedByTheNextOne) {
  // Set by hand as a cancelled and timed-out flow would leave them. If the next flow did not clear
  // them before waiting, its callback would be taken for a cancellation or a time-out.
  oauth_flow_state().cancel_requested = true;
  oauth_flow_state().timed_out = true;
  env.launcher = browser.launcher([](const std::string& url) {
    return std::vector<Visit>{send(callback("code=c-1&state=" + param_of(url, "state")))};
  });
  auto code = acquire_google_auth_code(env);
  ASSERT_TRUE(code.has_value()) << code.error().message;
  EXPECT_EQ(ui->shown(), 1);
}

// ---- The accept loop against local clients that stall it ---------------------------------------

class CallbackListener : public LoopbackListenerTest {
 protected:
  // The base fixture makes the listener. Its port is published by hand because no flow runs here,
  // and cancel needs it to find the listener.
  void SetUp() override {
    LoopbackListenerTest::SetUp();
    ASSERT_TRUE(listener->set_blocking().has_value());
    state.listener_port = listener->port();
  }

  // The accept loop on a thread of its own; the clock moves only when a case moves it.
  std::future<util::Result<desktop::user_auth::CallbackConnection>> accept() {
    // The async policy matters: a deferred call would not start until get(), while some tests act
    // during the wait. The future's destructor also blocks until the loop returns, so each test
    // has to give the loop a reason to end.
    return std::async(std::launch::async, [this] {
      // The limits are passed from the fixture, so a test that changes one must do so before
      // calling accept().
      return desktop::user_auth::accept_oauth_callback(*listener, state, limits);
    });
  }

  // Separate from the process-wide state, so these tests and the whole flows above do not affect
  // each other.
  desktop::user_auth::OAuthFlowState state;
  CapturedLines lines;
};

TEST_F(CallbackListener, IdleConnectionsDoNotDelayTheCallback) {
  // Connected before the browser and never sending a byte; no deadline passes here.
  std::vector<std::unique_ptr<LoopbackClient>> idle;
  // These connect first and so stand ahead of the browser in the accept queue. A loop that read
  // one connection at a time would wait on them.
  for (int i = 0; i < 4; ++i) idle.push_back(std::make_unique<LoopbackClient>(port()));
  LoopbackClient browser(port());
  browser.send_text("GET /?code=c-1&state=s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");

  auto got = accept().get();
  ASSERT_TRUE(got.has_value()) << got.error().message;
  // The line is handed over with its line ending still attached.
  EXPECT_EQ(got->request_line, "GET /?code=c-1&state=s HTTP/1.1\r\n");
  // The headers are left for the flow to read, inside the same deadline.
  EXPECT_EQ(got->deadline, clock.monotonic() + 5s);
  // No value means that the headers were read to their end; otherwise the reason comes back as
  // text.
  EXPECT_EQ(desktop::user_auth::drain_request_headers(*got, clock), std::nullopt);
}

TEST_F(CallbackListener, ADribblingClientIsDroppedAtItsDeadlineNotPerByte) {
  LoopbackClient dribbler(port());
  dribbler.send_text("GET /?code=");
  auto waiting = accept();
  // Accepted in order: once this one is seen and closed, the dribbler is being read.
  LoopbackClient probe(port());
  probe.send_text("\r\n");
  // A blank line is no request, so the loop closes the probe. That shows the loop is running and
  // has taken the earlier connection before the clock moves.
  ASSERT_TRUE(probe.dropped());

  // A byte a second keeps any per-read time-out from firing; the whole line's 5 s still do.
  for (int second = 0; second < 7; ++second) {
    // Seven steps of 1 s carry the clock past the 5 s limit, though no gap between bytes exceeds 1
    // s.
    clock.advance(1s);
    dribbler.send_text("x");
  }
  EXPECT_TRUE(dribbler.dropped());

  // Dropping the slow client must leave the loop waiting, so a later browser is still served.
  LoopbackClient browser(port());
  browser.send_text("GET /?code=c-1 HTTP/1.1\r\n");
  auto got = waiting.get();
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_EQ(got->request_line, "GET /?code=c-1 HTTP/1.1\r\n");
  EXPECT_TRUE(lines.any_containing(
      "INFO [OAuth] Connection sent no request line (no whole line within 5 s), still waiting"));
}

// The request line alone is enough for accept to return; the unfinished headers matter only to the
// drain that follows.
TEST_F(CallbackListener, HeadersDribbledPastTheDeadlineStopTheDrain) {
  LoopbackClient browser(port());
  browser.send_text("GET /?code=c-1 HTTP/1.1\r\nHost: 1");
  auto got = accept().get();
  ASSERT_TRUE(got.has_value()) << got.error().message;
  // The deadline was set 5 s after the connection was taken, so 6 s puts the clock past it before
  // more bytes arrive.
  clock.advance(6s);
  browser.send_text("27.0.0.1\r\n");
  EXPECT_EQ(desktop::user_auth::drain_request_headers(*got, clock),
            "headers not complete by the request's deadline");
}

TEST_F(CallbackListener, ACrowdOfConnectionsDropsTheOldest) {
  // Six idle clients and the browser make seven connections. With room for four, the three oldest
  // must go, idle[0] to idle[2], and the browser, as the newest, stays.
  limits.max_pending = 4;
  std::vector<std::unique_ptr<LoopbackClient>> idle;
  for (int i = 0; i < 6; ++i) idle.push_back(std::make_unique<LoopbackClient>(port()));
  LoopbackClient browser(port());
  browser.send_text("GET /?code=c-1 HTTP/1.1\r\n");

  auto got = accept().get();
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_EQ(got->request_line, "GET /?code=c-1 HTTP/1.1\r\n");
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(idle[i]->dropped()) << i;
  // One line is logged for each dropped connection, so the count confirms that no more than three
  // were closed.
  EXPECT_EQ(lines.count("INFO [OAuth] Too many connections on callback port, dropping the oldest"),
            3);
}

TEST_F(CallbackListener, CancelAndTheWatchdogEndTheWaitPastASlowClient) {
  const struct {
    const char* name;
    // Ends the wait from outside; it gets the flow's state and the listener's port.
    std::function<void(desktop::user_auth::OAuthFlowState&, std::uint16_t)> wake;
    std::string_view error;
  } cases[] = {
      {"cancel", [](auto& flow, std::uint16_t) { desktop::user_auth::cancel_oauth_sign_in(flow); },
       kSignInCancelled},
      {"watchdog",
       [](auto& flow, std::uint16_t port) {
         // A delay of 0 ms makes the watchdog due at once, and it is given the state's current
         // generation, so it belongs to the flow now waiting.
         desktop::user_auth::spawn_oauth_watchdog(flow, port, flow.flow_generation.load(), 0ms);
       },
       kSignInTimedOut},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();  // a listener of its own, as each flow has: no wake-up of the last case is left
    LoopbackClient slow(port());
    // A partial line keeps this client pending, so the wait has to end while a connection is still
    // being read.
    slow.send_text("GET /?co");  // and nothing more
    auto waiting = accept();
    c.wake(state, port());
    // Returns only if the wake-up got through; the slow client sends nothing more and the test
    // never moves the clock.
    auto got = waiting.get();
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message, c.error);
    EXPECT_TRUE(slow.dropped());  // the loop's end closed it
  }
}

}  // namespace
}  // namespace lumenwick::test
