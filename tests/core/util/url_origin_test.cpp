#include "core/util/url_origin.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace lumenwick::util {
namespace {

TEST(UrlOrigin, FillsInTheDefaultPortAndIgnoresCase) {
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
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_url(c.base, c.reference), c.resolved) << c.base << " " << c.reference;
  }
}

}  // namespace
}  // namespace lumenwick::util
