// The kind of a reply the API server refused, which the sync run reads to stop for a new
// sign-in (Unauthorized) or to go on without the step that failed.
#include <gtest/gtest.h>

#include <string>

#include "desktop/services/sync/http_client.hpp"

namespace lumenwick::test {
namespace {

using desktop::services::sync::refusal_error;
using util::ErrorKind;

TEST(SyncRefusal, StatusAndBodyGiveTheKindTheTextStays) {
  const struct {
    int status;
    std::string body;
    ErrorKind kind;
  } cases[] = {
      {401, "expired", ErrorKind::Unauthorized},
      {400, "Session not found or revoked", ErrorKind::Unauthorized},
      {500, R"({"error":"Unauthorized"})", ErrorKind::Unauthorized},
      // Case-sensitive, and "has been revoked" is a refusal of the token step only.
      {500, "unauthorized", ErrorKind::Server},
      {400, "token has been revoked", ErrorKind::InvalidInput},
      {403, "no", ErrorKind::Forbidden},
      {404, "", ErrorKind::NotFound},
      {409, "", ErrorKind::Conflict},
      {413, "", ErrorKind::Limit},
      {429, "", ErrorKind::Limit},
      {422, "", ErrorKind::InvalidInput},
      {503, "", ErrorKind::Server},
      {302, "", ErrorKind::Server},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    const util::Error error = refusal_error("Push failed: text", c.status, c.body);
    EXPECT_EQ(error.message, "Push failed: text");
    EXPECT_EQ(error.kind, c.kind);
    EXPECT_EQ(error.code, c.status);
  }
}

}  // namespace
}  // namespace lumenwick::test
