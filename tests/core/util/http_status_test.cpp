#include "core/util/http_status.hpp"

#include <gtest/gtest.h>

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
  for (int code = 0; code < 1000; ++code) {
    if (const auto phrase = reason_phrase(code)) {
      present.insert(code);
      EXPECT_FALSE(phrase->empty()) << code;
    }
  }
  EXPECT_EQ(present, expected);
}

}  // namespace
}  // namespace lumenwick::util
