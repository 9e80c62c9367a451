// Feed downloads against the test's own TLS server, reached by name through the test
// transport: the request sent, the failure texts, and the policy on redirects and peers.
#include "core/calendar/fetch.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/http_test_server.hpp"

namespace lumenwick::calendar {
namespace {

using test::HttpTestServer;
using test::TestResponse;

// The tests compare this text byte for byte with what the fetch returns, so the CRLF line ends
// have to come back unchanged too.
constexpr const char* kFeed =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:a\r\nDTSTART:20250110T090000Z\r\n"
    "END:VEVENT\r\nEND:VCALENDAR\r\n";

// GoogleTest builds a new fixture for each test, so routes and logged requests in m_server never
// carry over from one test to the next.
class CalendarFetch : public ::testing::Test {
 protected:
  std::string feed_url(const std::string& path) const {
    return "https://feeds.test:" + std::to_string(m_server.port()) + path;
  }

  // The resolve entry sends feeds.test, on the server's port alone, to 127.0.0.1. Every fetch by
  // that name therefore ends at a loopback peer, which is why the default is Allowed; a test of
  // the refusal passes Refused.
  FeedTransport transport(LoopbackPeers loopback = LoopbackPeers::Allowed) const {
    FeedTransport t;
    t.ca_file = m_server.ca_file();
    t.resolve = {"feeds.test:" + std::to_string(m_server.port()) + ":127.0.0.1"};
    t.loopback = loopback;
    return t;
  }

  // Folds both results into one string: a body gets the prefix "ok ", an error is its bare
  // message. An empty body thus reads "ok " and cannot be mistaken for a failure.
  std::string outcome(const std::string& url, const FeedTransport& t) const {
    auto body = fetch_ical_data(url, t);
    return body ? "ok " + *body : body.error().message;
  }

  // The name has to match the host in feed_url() and in the resolve entry, or the certificate
  // would not fit the address fetched.
  HttpTestServer m_server{{.tls = true, .names = {"feeds.test"}}};
};

TEST_F(CalendarFetch, SendsOneGetWithItsUserAgentAndReturnsTheBody) {
  m_server.on("GET", "/cal.ics", TestResponse{.body = kFeed, .content_type = "text/calendar"});
  EXPECT_EQ(outcome(feed_url("/cal.ics"), transport()), std::string("ok ") + kFeed);
  const auto requests = m_server.requests();
  // Ends the test here on a wrong count, before requests[0] could be read from an empty list.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].header("User-Agent"), "Lumenwick/1.0");
  EXPECT_EQ(requests[0].header("Accept"), "*/*");
  EXPECT_FALSE(requests[0].header("Authorization").has_value());
}

TEST_F(CalendarFetch, WebcalAddressesAreFetchedOverHttps) {
  m_server.on("GET", "/cal.ics", TestResponse{.body = kFeed});
  const std::string webcal = "webcal://feeds.test:" + std::to_string(m_server.port()) + "/cal.ics";
  EXPECT_EQ(outcome(webcal, transport()), std::string("ok ") + kFeed);
}

TEST_F(CalendarFetch, StatusFailuresNameTheStatusWhateverTheBody) {
  const struct {
    int status;
    const char* expected;
  } cases[] = {
      {404, "Failed to fetch calendar: HTTP 404 Not Found"},
      {500, "Failed to fetch calendar: HTTP 500 Internal Server Error"},
      {204, "ok "},
      {299, "ok "},
      {599, "Failed to fetch calendar: HTTP 599 <unknown status code>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // Each round registers the same path again, so the case relies on the newest answer replacing
    // the earlier one.
    m_server.on("GET", "/status",
                TestResponse{.status = c.status, .body = c.status == 204 ? "" : ""});
    EXPECT_EQ(outcome(feed_url("/status"), transport()), c.expected);
  }
  // The body of a failure is never read: a huge one does not trip the size cap.
  m_server.on("GET", "/big404",
              TestResponse{.status = 404, .body = std::string(kMaxFeedBytes + 10, 'x')});
  EXPECT_EQ(outcome(feed_url("/big404"), transport()),
            "Failed to fetch calendar: HTTP 404 Not Found");
}

TEST_F(CalendarFetch, ASilentServerFailsWithTheSendingError) {
  m_server.on("GET", "/slow", TestResponse{.body = kFeed, .delay = std::chrono::seconds(30)});
  FeedTransport t = transport();
  // Far below the server's 30-second delay, so the time limit ends the wait and not a late answer.
  t.total_timeout = std::chrono::milliseconds(300);
  EXPECT_EQ(outcome(feed_url("/slow"), t),
            "error sending request for url (" + feed_url("/slow") + ")");
}

// In UTF-8 the byte E9 opens a three-byte sequence, but a CR follows it. That one byte becomes
// U+FFFD (EF BF BD), and the CR and LF after it must survive.
TEST_F(CalendarFetch, InvalidUtf8BecomesReplacementCharacters) {
  m_server.on("GET", "/latin1", TestResponse{.body = "SUMMARY:Caf\xE9\r\n"});
  EXPECT_EQ(outcome(feed_url("/latin1"), transport()), "ok SUMMARY:Caf\xEF\xBF\xBD\r\n");
}

TEST_F(CalendarFetch, RefusesThePolicyBeforeSendingAnything) {
  EXPECT_EQ(outcome("http://feeds.test/cal.ics", transport()),
            "Only HTTPS URLs are allowed for calendar sync");
  // Refused although this transport allows loopback peers: the allowance does not extend to
  // private ranges.
  EXPECT_EQ(outcome("https://192.168.1.1/cal.ics", transport()),
            "Private IP addresses are not allowed");
  EXPECT_TRUE(m_server.requests().empty());
}

TEST_F(CalendarFetch, ConnectionsToLocalAddressesAreRefusedWithoutTheTestAllowance) {
  m_server.on("GET", "/cal.ics", TestResponse{.body = kFeed});
  const std::string port = std::to_string(m_server.port());
  const std::string urls[] = {
      feed_url("/cal.ics"),                               // a name that resolves to loopback
      "https://[::ffff:127.0.0.1]:" + port + "/cal.ics",  // loopback inside IPv6
      "https://[fd00::1]/cal.ics",                        // unique local
      "https://[fe80::1]/cal.ics",                        // link local
  };
  // The first URL names no address, so its refusal has to come from the address the name resolves
  // to. The other three carry theirs in the URL.
  for (const auto& url : urls) {
    SCOPED_TRACE(url);
    EXPECT_EQ(outcome(url, transport(LoopbackPeers::Refused)),
              "Private IP addresses are not allowed");
  }
  EXPECT_TRUE(m_server.requests().empty());
}

TEST_F(CalendarFetch, RedirectsStayUnderThePolicy) {
  const std::string port = std::to_string(m_server.port());
  m_server.on("GET", "/cal.ics", TestResponse{.body = kFeed});
  m_server.on("GET", "/moved", TestResponse::redirect("/cal.ics"));
  m_server.on("GET", "/to-http", TestResponse::redirect("http://feeds.test/"));
  m_server.on("GET", "/to-loopback",
              TestResponse::redirect("https://127.0.0.1:" + port + "/cal.ics"));
  m_server.on("GET", "/to-private", TestResponse::redirect("https://10.0.0.1/cal.ics"));
  m_server.on("GET", "/loop", TestResponse::redirect("/loop"));
  // The request count shows where a chain stopped. "/moved" takes 2, itself and its target; a
  // refused target leaves 1, as it is never asked for; "/loop" takes 11, the first request and ten
  // followed redirects. "/to-loopback" is refused even with loopback peers allowed, since a
  // literal local address in a URL is judged apart from the peer.
  const struct {
    const char* path;
    std::string expected;
    std::size_t requests;
  } cases[] = {
      {"/moved", std::string("ok ") + kFeed, 2},
      {"/to-http", "Only HTTPS URLs are allowed for calendar sync", 1},
      {"/to-loopback", "Local URLs are not allowed", 1},
      {"/to-private", "Private IP addresses are not allowed", 1},
      {"/loop", "error following redirect for url (" + feed_url("/loop") + ")", 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The log grows across fetches: without this, "/to-http" would count 3 requests, the 2 of
    // "/moved" and its own.
    m_server.clear_requests();
    EXPECT_EQ(outcome(feed_url(c.path), transport()), c.expected);
    EXPECT_EQ(m_server.requests().size(), c.requests);
  }
}

// A chunked body states no total length beforehand, so the cap must also hold for bytes as they
// arrive. One byte over fails, exactly kMaxFeedBytes passes.
TEST_F(CalendarFetch, BodiesOverTheCapFail) {
  const std::string over(kMaxFeedBytes + 1, 'x');
  m_server.on("GET", "/announced", TestResponse{.body = over});
  m_server.on("GET", "/chunked", TestResponse{.body = over, .chunked = true});
  m_server.on("GET", "/at-cap",
              TestResponse{.body = std::string(kMaxFeedBytes, 'y'), .chunked = true});
  for (const char* path : {"/announced", "/chunked"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(outcome(feed_url(path), transport()),
              "Failed to fetch calendar: feed is larger than 20 MiB");
  }
  // Fetched without outcome() so that only the size is compared; a mismatch then prints two
  // numbers and not a body of many megabytes.
  auto at_cap = fetch_ical_data(feed_url("/at-cap"), transport());
  ASSERT_TRUE(at_cap.has_value()) << at_cap.error().message;
  EXPECT_EQ(at_cap->size(), kMaxFeedBytes);
}

}  // namespace
}  // namespace lumenwick::calendar
