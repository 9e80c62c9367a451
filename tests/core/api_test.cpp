// The API server's origin as the build sets it.
#include "core/api.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace lumenwick::test {
namespace {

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

}  // namespace
}  // namespace lumenwick::test
