// The one JSON form of the sign-in records: the strict reader and the byte-stable writer.
#include "desktop/services/user_auth/records.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "desktop/commands/codec.hpp"

namespace lumenwick::test {
namespace {

using desktop::user_auth::read_user_info;
using desktop::user_auth::read_user_tokens;
using desktop::user_auth::to_json_text;
using desktop::user_auth::UserAuthStatus;
using desktop::user_auth::UserTokens;
using models::UserInfo;

// One row of the reader table. `tokens` is both the verdict and the expected value: when set, the
// text must read and equal it in all four fields, and when empty the read must fail with a
// message.
struct ReadCase {
  const char* name;
  // A std::string rather than a literal, since the depth case is built at run time from 200
  // opening and 200 closing brackets.
  std::string text;
  // The tokens read, or nothing when the read must fail.
  std::optional<UserTokens> tokens;
};

// Strict here means that a known key with the wrong form fails the whole read, while a key the
// record does not know is skipped. So a repeated `access_token` is refused, but a repeated `x` is
// not.
TEST(UserAuthRecords, TokensReadStrictly) {
  // The two expiry limits sit on either side of the signed 64-bit range: -9223372036854775808 is
  // INT64_MIN and reads, while 9223372036854775808 is one above INT64_MAX and must fail rather
  // than wrap. The form counts as well as the value: 1e3 is a whole number, yet it is refused.
  const std::vector<ReadCase> cases = {
      {"only the access token", R"({"access_token":"a"})", UserTokens{"a", {}, {}, {}}},
      {"every key", R"({"access_token":"a","refresh_token":"r","id_token":"i","expires_at":5})",
       UserTokens{"a", "r", "i", 5}},
      {"nulls leave fields absent",
       R"({"access_token":"a","refresh_token":null,"id_token":null,"expires_at":null})",
       UserTokens{"a", {}, {}, {}}},
      {"unknown key skipped whatever its value", R"({"token_type":{"x":[1,2]},"access_token":"a"})",
       UserTokens{"a", {}, {}, {}}},
      {"white space around", " \n{\"access_token\":\"a\"}\t ", UserTokens{"a", {}, {}, {}}},
      {"negative expiry", R"({"access_token":"a","expires_at":-9223372036854775808})",
       UserTokens{"a", {}, {}, INT64_MIN}},
      {"missing access token", R"({"refresh_token":"r"})", std::nullopt},
      {"null access token", R"({"access_token":null})", std::nullopt},
      {"duplicate key", R"({"access_token":"a","access_token":"b"})", std::nullopt},
      {"duplicate unknown key is still skipped", R"({"access_token":"a","x":1,"x":2})",
       UserTokens{"a", {}, {}, {}}},
      {"trailing text", R"({"access_token":"a"} x)", std::nullopt},
      {"second value", R"({"access_token":"a"}{})", std::nullopt},
      {"not an object", R"(["a",null,null,null])", std::nullopt},
      {"expiry with a fraction", R"({"access_token":"a","expires_at":1.5})", std::nullopt},
      {"expiry in exponent form", R"({"access_token":"a","expires_at":1e3})", std::nullopt},
      {"expiry as text", R"({"access_token":"a","expires_at":"5"})", std::nullopt},
      {"expiry beyond i64", R"({"access_token":"a","expires_at":9223372036854775808})",
       std::nullopt},
      {"keys are case-sensitive", R"({"Access_Token":"a"})", std::nullopt},
      {"not JSON", "access_token=a", std::nullopt},
      {"too deep", std::string(200, '[') + std::string(200, ']'), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_user_tokens(c.text);
    if (c.tokens) {
      // Must be an ASSERT, because the next line dereferences the result. It ends the test at this
      // row, so later rows do not run after such a failure.
      ASSERT_TRUE(read.has_value()) << read.error().message;
      EXPECT_EQ(*read, *c.tokens);
    } else {
      EXPECT_FALSE(read.has_value());
      // EXPECT_FALSE does not stop the test, and asking a successful result for its error is
      // undefined, hence the second check.
      if (!read) {
        EXPECT_FALSE(read.error().message.empty());
      }
    }
  }
}

// A missing provider and a null one are different inputs: the first reads as "google", the second
// fails. `id` and `email` have no default, so leaving out the id or giving a null email fails too.
TEST(UserAuthRecords, ProfileProviderDefaultsToGoogleButNullFails) {
  auto missing = read_user_info(R"({"id":"u-1","email":"a@b.c"})");
  ASSERT_TRUE(missing.has_value()) << missing.error().message;
  EXPECT_EQ(missing->auth_provider, "google");
  EXPECT_FALSE(missing->display_name.has_value());

  auto apple = read_user_info(R"({"id":"u-1","email":"a@b.c","auth_provider":"apple"})");
  ASSERT_TRUE(apple.has_value());
  EXPECT_EQ(apple->auth_provider, "apple");

  EXPECT_FALSE(read_user_info(R"({"id":"u-1","email":"a@b.c","auth_provider":null})"));
  EXPECT_FALSE(read_user_info(R"({"email":"a@b.c"})"));
  EXPECT_FALSE(read_user_info(R"({"id":"u-1","email":null})"));
}

// The writer puts absent fields out as null instead of leaving the key out. The reader takes null
// as absent, so writing and reading back gives an equal record.
TEST(UserAuthRecords, WrittenCompactInDeclarationOrderWithEveryKey) {
  auto read = read_user_tokens(R"({"access_token":"a"})");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(to_json_text(*read),
            R"({"access_token":"a","refresh_token":null,"id_token":null,"expires_at":null})");
  EXPECT_EQ(read_user_tokens(to_json_text(*read)).value(), *read);

  // The token is four characters: a, a quote, a backslash and a newline. The last three must each
  // come out as a two-character escape, which the raw string below spells literally.
  const UserTokens full{"a\"\\\n", "r", "i", -5};
  EXPECT_EQ(to_json_text(full),
            R"({"access_token":"a\"\\\n","refresh_token":"r","id_token":"i","expires_at":-5})");

  const UserInfo user{"u-1", "zoë@例え.jp", "Zoë — ☕", std::nullopt, "apple"};
  EXPECT_EQ(to_json_text(user),
            R"({"id":"u-1","email":"zoë@例え.jp","display_name":"Zoë — ☕","avatar_url":null,)"
            R"("auth_provider":"apple"})");
  EXPECT_EQ(read_user_info(to_json_text(user)).value(), user);
}

// A default status already has `has_credentials` true and no user, and the missing user is written
// as null. A present one is nested in the same key order as the profile's own JSON form.
TEST(UserAuthRecords, StatusCarriesTheProfileOrNull) {
  EXPECT_EQ(shell::ipc::Codec<UserAuthStatus>::write(UserAuthStatus{}),
            R"({"has_credentials":true,"is_signed_in":false,"user":null})");
  const UserAuthStatus signed_in{true, true, UserInfo{"u-1", "a@b.c", {}, {}, "google"}};
  EXPECT_EQ(shell::ipc::Codec<UserAuthStatus>::write(signed_in),
            R"({"has_credentials":true,"is_signed_in":true,"user":{"id":"u-1","email":"a@b.c",)"
            R"("display_name":null,"avatar_url":null,"auth_provider":"google"}})");
}

}  // namespace
}  // namespace lumenwick::test
