/*
 * Checks three operations on web addresses: reducing an address to its scheme, host and port,
 * resolving a reference against a base, and judging a redirect against one origin. Each test walks
 * a table of inputs, where an empty optional means that no result can be given. The redirect test
 * builds its check once from a single address and then applies it to one target after another.
 */
#include "core/util/url_origin.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace lumenwick::util {
namespace {

TEST(UrlOrigin, FillsInTheDefaultPortAndIgnoresCase) {
  // The port is spelled out even when the address leaves it out: 443 for https, 80 for http. User
  // info, path and query drop out, and an IPv6 host keeps its brackets.
  const struct {
    const char* url;
    std::optional<std::string> origin;
  } cases[] = {
      {"https://API.Example.test/x?y", "https://api.example.test:443"},
      {"HTTP://example.test/", "http://example.test:80"},
      {"http://example.test:8080/a", "http://example.test:8080"},
      {"https://example.test:443", "https://example.test:443"},
      {"http://user:pw@example.test/", "http://example.test:80"},
      {"http://[::1]:9/", "http://[::1]:9"},
      {"ftp://example.test/", std::nullopt},
      {"/relative", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(url_origin(c.url), c.origin) << c.url;
}

TEST(UrlOrigin, ALocationResolvesAgainstTheAddressThatAnsweredIt) {
  const struct {
    const char* base;
    const char* reference;
    std::optional<std::string> resolved;
  } cases[] = {
      {"https://a.test/api/sync/push", "/moved", "https://a.test/moved"},
      {"https://a.test/api/sync/push", "other", "https://a.test/api/sync/other"},
      {"https://a.test/x", "//b.test/y", "https://b.test/y"},
      {"https://a.test/x", "http://c.test:81/z", "http://c.test:81/z"},
      {"not a url", "/x", std::nullopt},
  };
  // `/moved` replaces the whole path, while `other` replaces the last segment, so /api/sync/push
  // becomes /api/sync/other. `//b.test/y` keeps nothing of the base but its scheme.
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_url(c.base, c.reference), c.resolved) << c.base << " " << c.reference;
  }
}

TEST(UrlOrigin, OnlyARedirectWithinTheOriginPasses) {
  const auto check = same_origin_redirects("https://api.example.test/api/sync/push");
  const struct {
    const char* target;
    const char* named;  // what a refusal names; null: passes
  } cases[] = {
      {"https://API.example.test:443/elsewhere?x=1", nullptr},
      {"https://api.example.test/", nullptr},
      {"https://api.example.test:8443/x", "https://api.example.test:8443"},
      {"http://api.example.test/x", "http://api.example.test:80"},
      {"https://other.example.test/api/sync/push", "https://other.example.test:443"},
      {"https://api.example.test.other.test/", "https://api.example.test.other.test:443"},
      {"ftp://api.example.test/x", "ftp://api.example.test/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const Result<void> passed = check(c.target);
    if (!c.named) {
      // The streamed text is evaluated when the expectation fails, so error() is not read from a
      // result that holds no error.
      EXPECT_TRUE(passed.has_value()) << passed.error().message;
      continue;
    }
    ASSERT_FALSE(passed.has_value());
    // A refusal names the target's origin with its port and without its path. The ftp target has
    // no origin, so its full text appears instead.
    EXPECT_EQ(passed.error().message, std::string("The server redirected the request to another "
                                                  "address (") +
                                          c.named + "); it was not followed");
    EXPECT_EQ(passed.error().kind, ErrorKind::Network);
  }
  // An address without an origin has no redirect that keeps it.
  EXPECT_FALSE(same_origin_redirects("not a url")("not a url").has_value());
}

}  // namespace
}  // namespace lumenwick::util
