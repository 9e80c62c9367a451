// The feed address policy: the refusals and their texts, and the host reading against what a
// browser-grade parser answers for the same addresses.
#include "core/calendar/url_policy.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/support/source_dir.hpp"

namespace lumenwick::calendar {
namespace {

// Folds both results into one string, so a single table column can expect either an accepted
// address or a refusal text. The "ok " prefix keeps a returned address from being mistaken for an
// error message.
std::string outcome(std::string_view url) {
  auto valid = validate_calendar_url(url);
  return valid ? "ok " + *valid : valid.error().message;
}

TEST(CalendarUrl, AppliesTheRulesInOrderWithTheirTexts) {
  const struct {
    std::string url;
    std::string expected;
  } cases[] = {
      {"https://cal.example.com/x.ics", "ok https://cal.example.com/x.ics"},
      {"webcal://cal.example.com/x.ics", "ok https://cal.example.com/x.ics"},
      // The text comes back as typed, not as the parser would write it.
      {"webcal://CAL.Example.com:443/a b?x=webcal://",
       "ok https://CAL.Example.com:443/a b?x=webcal://"},
      {"https://CAL.EXAMPLE.COM/%7e", "ok https://CAL.EXAMPLE.COM/%7e"},
      {"WEBCAL://cal.example.com/x.ics", "Only HTTPS URLs are allowed for calendar sync"},
      {"webcals://cal.example.com/x.ics", "Only HTTPS URLs are allowed for calendar sync"},
      {"http://cal.example.com/x.ics", "Only HTTPS URLs are allowed for calendar sync"},
      {"ftp://cal.example.com/x.ics", "Only HTTPS URLs are allowed for calendar sync"},
      {" webcal://cal.example.com/", "Only HTTPS URLs are allowed for calendar sync"},
      {"", "Invalid URL: relative URL without a base"},
      {"cal.example.com/x.ics", "Invalid URL: relative URL without a base"},
      {"https://", "Invalid URL: empty host"},
      {"https://exa mple.com/", "Invalid URL: invalid domain character"},
      {"https://example.com:99999/", "Invalid URL: invalid port number"},
      {"https://1.2.3.256/", "Invalid URL: invalid IPv4 address"},
      {"https://[1::2::3]/", "Invalid URL: invalid IPv6 address"},
      {"https://xn--a.com/", "Invalid URL: invalid international domain name"},
      {"https://localhost/", "Local URLs are not allowed"},
      {"https://LOCALHOST/", "Local URLs are not allowed"},
      {"https://127.0.0.1/", "Local URLs are not allowed"},
      {"https://[::1]/", "Local URLs are not allowed"},
      {"https://0.0.0.0/", "Local URLs are not allowed"},
      {"https://2130706433/", "Local URLs are not allowed"},
      {"https://0x7f.0.0.1/", "Local URLs are not allowed"},
      {"https://127.0.0.2/", "Private IP addresses are not allowed"},
      {"https://10.1.2.3/", "Private IP addresses are not allowed"},
      {"https://172.31.0.1/", "Private IP addresses are not allowed"},
      {"https://172.16.0.1/", "Private IP addresses are not allowed"},
      {"https://192.168.1.1/", "Private IP addresses are not allowed"},
      {"https://169.254.169.254/", "Private IP addresses are not allowed"},
      {"https://[::]/", "Private IP addresses are not allowed"},
      {"https://172.32.0.1/", "ok https://172.32.0.1/"},
      {"https://192.169.0.1/", "ok https://192.169.0.1/"},
      {"https://172.15.255.255/", "ok https://172.15.255.255/"},
      // The text refuses every address the connection check would.
      {"https://[::ffff:127.0.0.1]/", "Private IP addresses are not allowed"},
      {"https://[::127.0.0.1]/", "Private IP addresses are not allowed"},
      {"https://[fd00::1]/", "Private IP addresses are not allowed"},
      {"https://[fc00::1]/", "Private IP addresses are not allowed"},
      {"https://100.64.0.1/", "Private IP addresses are not allowed"},
      {"https://[2606:4700::1111]/", "ok https://[2606:4700::1111]/"},
      {"https://printer.LOCAL/", "Internal network URLs are not allowed"},
      {"https://db.internal/", "Internal network URLs are not allowed"},
      {"https://nas.Lan/", "Internal network URLs are not allowed"},
      {"https://1.169.254.3/", "Internal network URLs are not allowed"},
      {"https://a169.254.example.com/", "Internal network URLs are not allowed"},
      {"https://localhost./", "Local URLs are not allowed"},
      {"https://LOCALHOST./", "Local URLs are not allowed"},
      {"https://foo.localhost/", "Local URLs are not allowed"},
      {"https://localhost.example.com/", "ok https://localhost.example.com/"},
  };
  for (const auto& c : cases) {
    // The expectation below does not stop the loop, so the trace is what ties a mismatch to its
    // address.
    SCOPED_TRACE(c.url);
    EXPECT_EQ(outcome(c.url), c.expected);
  }
}

TEST(CalendarUrl, ReadsHostsAsTheBrowserParserDoes) {
  std::ifstream file(test::source_dir() / "tests" / "fixtures" / "url_hosts.json");
  // Stops here if the file can't be opened; parsing an unopened stream would throw a JSON error
  // that hides the real cause.
  ASSERT_TRUE(file) << "vectors missing";
  const auto vectors = nlohmann::json::parse(file);
  // With an empty list the loop would run zero times and the test would pass without comparing
  // anything.
  ASSERT_FALSE(vectors.empty());
  for (const auto& vector : vectors) {
    const std::string input = vector.at("input");
    SCOPED_TRACE(input);
    const auto parsed = parse_url(input);
    // The error key is optional in a vector: when absent it counts as false, and the address is
    // expected to parse.
    if (vector.value("error", false)) {
      // If an address parses that should not, the failure prints the host that was read. The host
      // is optional, hence the second test before it is dereferenced.
      EXPECT_FALSE(parsed.has_value()) << (parsed && parsed->host ? *parsed->host : "");
      continue;
    }
    // This has to be fatal, because the lines below dereference the result. It ends the whole
    // test, so the vectors after a failing one are not checked in that run.
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
    EXPECT_EQ(parsed->scheme, vector.at("scheme").get<std::string>());
    // For an opaque host the comparison ends with the scheme, so the host in such a vector has no
    // effect on the result.
    if (parsed->host_kind == HostKind::Opaque) continue;  // other schemes stop at their scheme
    ASSERT_TRUE(parsed->host.has_value());
    EXPECT_EQ(*parsed->host, vector.at("host").get<std::string>());
  }
}

// Builds a peer address from text. inet_pton returns 1 only on success, and a malformed literal
// fails the test without leaving the function, because the fatal ASSERT macros can't be used where
// a value is returned. The address then stays zeroed and the caller carries on with it.
sockaddr_in6 v6(const char* text) {
  sockaddr_in6 address{};
  // The family has to be set by hand, as inet_pton fills just the address bytes. Behind a generic
  // sockaddr reference it is what tells the IPv6 layout from the IPv4 one.
  address.sin6_family = AF_INET6;
  EXPECT_EQ(inet_pton(AF_INET6, text, &address.sin6_addr), 1) << text;
  return address;
}

sockaddr_in v4(const char* text) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  EXPECT_EQ(inet_pton(AF_INET, text, &address.sin_addr), 1) << text;
  return address;
}

TEST(CalendarUrl, RefusesPeersOfTheLocalAndPrivateClasses) {
  const struct {
    const char* address;
    bool allowed;
    bool allowed_with_loopback;
  } cases[] = {
      {"93.184.216.34", true, true},
      {"127.0.0.1", false, true},
      {"127.9.9.9", false, true},
      {"10.0.0.1", false, false},
      {"172.20.1.1", false, false},
      {"192.168.0.5", false, false},
      {"169.254.1.1", false, false},
      {"0.0.0.0", false, false},
      {"172.32.0.1", true, true},
      {"::1", false, true},
      {"::", false, false},
      {"fd00::1", false, false},
      {"fc00::1", false, false},
      {"fe80::1", false, false},
      {"febf::1", false, false},
      {"fec0::1", false, false},
      {"ff02::1", false, false},
      {"100.64.0.1", false, false},
      {"100.127.255.255", false, false},
      {"100.128.0.1", true, true},
      {"198.18.0.1", false, false},
      {"198.19.255.255", false, false},
      {"198.20.0.1", true, true},
      {"192.0.0.8", false, false},
      {"192.0.1.1", true, true},
      {"224.0.0.1", false, false},
      {"255.255.255.255", false, false},
      {"64:ff9b::a00:1", false, false},
      {"64:ff9b::7f00:1", false, true},
      {"64:ff9b::808:808", true, true},
      {"2002:a00:1::", false, false},
      {"2002:808:808::1", true, true},
      {"::ffff:0:a00:1", false, false},
      {"::ffff:0:808:808", true, true},
      {"2001:db8::1", true, true},
      {"::ffff:127.0.0.1", false, true},
      {"::ffff:10.0.0.1", false, false},
      {"::ffff:8.8.8.8", true, true},
      {"::127.0.0.1", false, true},
      {"::192.168.1.1", false, false},
      {"::8.8.8.8", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    // A colon occurs in IPv6 text and not in dotted IPv4, so it is enough to pick the structure to
    // build.
    if (std::string_view(c.address).find(':') != std::string_view::npos) {
      const auto address = v6(c.address);
      const auto& generic = reinterpret_cast<const sockaddr&>(address);
      // The size is taken from the concrete structure. Taking it from the generic reference would
      // give the size of sockaddr, which is too short for an IPv6 address.
      EXPECT_EQ(peer_address_allowed(generic, sizeof address, LoopbackPeers::Refused), c.allowed);
      EXPECT_EQ(peer_address_allowed(generic, sizeof address, LoopbackPeers::Allowed),
                c.allowed_with_loopback);
    } else {
      const auto address = v4(c.address);
      const auto& generic = reinterpret_cast<const sockaddr&>(address);
      EXPECT_EQ(peer_address_allowed(generic, sizeof address, LoopbackPeers::Refused), c.allowed);
      EXPECT_EQ(peer_address_allowed(generic, sizeof address, LoopbackPeers::Allowed),
                c.allowed_with_loopback);
    }
  }
}

// One table decides both checks: an address the connection check refuses is refused in the
// text already, and one it allows passes the text.
TEST(CalendarUrl, TheTextAndTheConnectionRefuseTheSameAddresses) {
  // The list holds no expected verdicts; the two checks are compared with each other. A mistake
  // shared by both would pass here, and the tables above are what pin the actual answers.
  for (const char* address : {"8.8.8.8",
                              "10.0.0.1",
                              "100.64.0.1",
                              "127.0.0.2",
                              "169.254.0.1",
                              "172.16.0.1",
                              "192.0.0.1",
                              "192.168.0.1",
                              "198.18.0.1",
                              "224.0.0.1",
                              "240.0.0.1",
                              "255.255.255.255",
                              "0.1.2.3",
                              "2001:db8::1",
                              "::2",
                              "::ffff:192.168.0.1",
                              "::ffff:8.8.8.8",
                              "::ffff:0:10.0.0.1",
                              "64:ff9b::192.168.0.1",
                              "64:ff9b::8.8.8.8",
                              "2002:c0a8:1::",
                              "2002:808:808::",
                              "fc00::1",
                              "fe80::1",
                              "fec0::1",
                              "ff02::1"}) {
    SCOPED_TRACE(address);
    const bool v6_literal = std::string_view(address).find(':') != std::string_view::npos;
    // An IPv6 literal needs brackets in a URL, otherwise its colons would be read as the start of
    // a port.
    const std::string url = v6_literal ? std::string("https://[") + address + "]/"
                                       : std::string("https://") + address + "/";
    // Only the verdict counts, not the message, so a Local, Private or Internal refusal would
    // serve equally.
    const bool text_allows = validate_calendar_url(url).has_value();
    bool peer_allows = false;
    if (v6_literal) {
      const auto peer = v6(address);
      peer_allows = peer_address_allowed(reinterpret_cast<const sockaddr&>(peer), sizeof peer,
                                         LoopbackPeers::Refused);
    } else {
      const auto peer = v4(address);
      peer_allows = peer_address_allowed(reinterpret_cast<const sockaddr&>(peer), sizeof peer,
                                         LoopbackPeers::Refused);
    }
    EXPECT_EQ(text_allows, peer_allows);
  }
}

}  // namespace
}  // namespace lumenwick::calendar
