/*
 * Checks the helpers that turn a status code into text and a Retry-After value into a wait.
 * status_text falls back to a fixed placeholder where reason_phrase has no entry, and the table is
 * compared as a whole set, so an added or missing code shows up. The date cases pass in their own
 * clock reading, which keeps them independent of the real time.
 */
#include "core/util/http_status.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <set>
#include <string>

namespace lumenwick::util {
namespace {

TEST(HttpStatus, TextIsCodeBlankAndPhrase) {
  const struct {
    int code;
    const char* text;
  } cases[] = {
      {100, "100 Continue"},
      {200, "200 OK"},
      {203, "203 Non-Authoritative Information"},
      {226, "226 IM Used"},
      {308, "308 Permanent Redirect"},
      {401, "401 Unauthorized"},
      {403, "403 Forbidden"},
      {404, "404 Not Found"},
      {413, "413 Payload Too Large"},
      {418, "418 I'm a teapot"},
      {422, "422 Unprocessable Entity"},
      {429, "429 Too Many Requests"},
      {451, "451 Unavailable For Legal Reasons"},
      {505, "505 HTTP Version Not Supported"},
      {511, "511 Network Authentication Required"},
      {299, "299 <unknown status code>"},
      {306, "306 <unknown status code>"},
      {425, "425 <unknown status code>"},
      {509, "509 <unknown status code>"},
      {600, "600 <unknown status code>"},
  };
  for (const auto& c : cases) EXPECT_EQ(status_text(c.code), c.text) << c.code;
}

// Exactly the registered codes with a classic phrase have one: no gaps, no extras.
TEST(HttpStatus, TableCoversTheRegisteredCodes) {
  std::set<int> expected;
  // Both ends are included, so span(307, 308) adds two codes; 306 and 425 are left out on purpose
  // and show the placeholder above.
  const auto span = [&](int first, int last) {
    for (int code = first; code <= last; ++code) expected.insert(code);
  };
  span(100, 102);
  span(200, 208);
  expected.insert(226);
  span(300, 305);
  span(307, 308);
  span(400, 418);
  span(421, 424);
  for (int code : {426, 428, 429, 431, 451, 510, 511}) expected.insert(code);
  span(500, 508);

  std::set<int> present;
  // Scanning every code from 0 to 999 catches entries outside the usual ranges as well as gaps
  // inside them.
  for (int code = 0; code < 1000; ++code) {
    if (const auto phrase = reason_phrase(code)) {
      present.insert(code);
      EXPECT_FALSE(phrase->empty()) << code;
    }
  }
  EXPECT_EQ(present, expected);
}

// Seconds or an HTTP-date in any of its three forms, read against a fixed now.
TEST(HttpStatus, RetryAfterIsAWaitFromNow) {
  using std::chrono::seconds;
  // Sun, 06 Nov 1994 08:49:37 GMT
  const std::chrono::sys_seconds now = std::chrono::sys_days{std::chrono::year{1994} / 11 / 6} +
                                       std::chrono::hours(8) + std::chrono::minutes(49) +
                                       seconds(37);
  // Dates are measured from 08:49:37, so 08:51:37 gives 120 seconds, and the two-digit year 94 is
  // read as 1994. A number too large for the type is capped at the maximum, whereas a malformed
  // value or an impossible date such as 31 February gives no result at all.
  const struct {
    const char* value;
    std::optional<seconds> wait;
  } cases[] = {
      {"120", seconds(120)},
      {" 0 ", seconds(0)},
      {"Sun, 06 Nov 1994 08:51:37 GMT", seconds(120)},
      {"Sunday, 06-Nov-94 08:50:37 GMT", seconds(60)},
      {"Sun Nov  6 08:49:47 1994", seconds(10)},
      {"Mon, 07 Nov 1994 08:49:37 GMT", seconds(86'400)},
      {"Sun, 06 Nov 1994 08:00:00 GMT", seconds(0)},  // past: no wait
      {"99999999999999999999999", seconds::max()},
      {"", std::nullopt},
      {"-5", std::nullopt},
      {"1.5", std::nullopt},
      {"soon", std::nullopt},
      {"Sun, 31 Feb 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 25:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 CET", std::nullopt},
      {"Sun, 06 Nov 1994", std::nullopt},
      {"Sun Nov", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_retry_after(c.value, now), c.wait) << c.value;
}

}  // namespace
}  // namespace lumenwick::util
