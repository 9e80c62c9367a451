// The API server's origin as the build sets it.
#include "core/api.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace lumenwick::test {
namespace {

// The match covers the whole string, so a base with a path or a trailing slash fails. Callers can
// then append a path that starts with a slash.
TEST(ApiBaseUrl, IsAnOriginThatAnAbsolutePathFollowsWithOneSlash) {
  const std::string base = api_base_url();
  // The loopback form exists only in end-to-end builds; configure refuses anything else.
  static const std::regex origin(R"(https://[A-Za-z0-9.-]+|http://127\.0\.0\.1:[0-9]+)");
  EXPECT_TRUE(std::regex_match(base, origin)) << base;

  const std::string url = base + "/api/sync/push";
  const auto host_start = url.find("://") + 3;
  const auto path_start = url.find('/', host_start);
  EXPECT_EQ(path_start, base.size()) << url;
  EXPECT_EQ(url.substr(0, path_start), base);
  EXPECT_EQ(url.substr(path_start), "/api/sync/push");
  EXPECT_EQ(url.find("//", host_start), std::string::npos) << url;
}

// Only the last label of the host decides, whatever its case, a trailing dot or a port. "invalid"
// as a first label or as the end of a longer word does not count, nor does text that is no URL.
TEST(ApiBaseUrl, PlaceholderHostsAreTheOnesUnderInvalid) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://api.lumenwick.invalid/api/sync/pull?since=2026-03-05T10%3A00%3A00Z", true},
      {"https://API.Lumenwick.INVALID", true},
      {"https://api.lumenwick.invalid./x", true},
      {"http://invalid:8080/x", true},
      {"https://api.example.com/api/sync/pull", false},
      {"https://invalid.example.com/x", false},
      {"https://notinvalid/x", false},
      {"http://127.0.0.1:19300/api", false},
      {"not a url", false},
      {"", false},
  };
  for (const auto& [url, placeholder] : cases) {
    EXPECT_EQ(is_placeholder_address(url), placeholder) << url;
  }
}

TEST(ApiBaseUrl, AFailedRequestToAPlaceholderHostSaysTheBuildHasNoServer) {
  const auto failed = [](util::HttpErrorKind kind, std::string url) {
    util::HttpError error;
    error.kind = kind;
    error.url = std::move(url);
    return error;
  };
  const std::string placeholder = "https://api.lumenwick.invalid/api/sync/pull?since=x";
  const util::Error none = api_request_error(failed(util::HttpErrorKind::Request, placeholder));
  EXPECT_EQ(none.message, kNoServerText);
  EXPECT_EQ(none.kind, util::ErrorKind::Network);
  // The placeholder host must not leak into the text a user reads.
  EXPECT_EQ(none.message.find("invalid"), std::string::npos);

  // Any other failure keeps its own text.
  const auto other = failed(util::HttpErrorKind::Request, "https://api.example.com/api/sync/pull");
  EXPECT_EQ(api_request_error(other).message, other.to_error().message);
  // The host alone is not enough: an error of kind Body means a reply did arrive, so its own
  // message is kept even for a placeholder address.
  const auto body = failed(util::HttpErrorKind::Body, placeholder);
  EXPECT_EQ(api_request_error(body).message, body.to_error().message);
}

}  // namespace
}  // namespace lumenwick::test
