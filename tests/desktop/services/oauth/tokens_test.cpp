// The calendar token store on a real encrypted database and an in-memory secret store, with
// the refresh against the fake API server.
#include "desktop/services/oauth/tokens.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/desktop/services/oauth/calendar_world.hpp"
#include "tests/support/redirect_cases.hpp"

namespace lumenwick::test {
namespace {

using desktop::oauth::read_oauth_tokens;
using desktop::oauth::to_json_text;

// Exercises the token record's JSON form, the places where the store keeps it, and the refresh of
// tokens close to expiry. Storing goes to an in-memory cache, the secret store and a wrapped
// database row; loading tries the secret store, then the cache, then the row. In the tests entry()
// shows the secret store's copy, row() the raw database value, and rebuild() acts as a restart
// that loses the cache but keeps the database. By default tokens() builds a record that has a
// refresh token and no expiry.
OAuthTokens tokens(std::string access, std::optional<std::string> refresh = "rt-1",
                   std::optional<std::int64_t> expires_at = std::nullopt) {
  return OAuthTokens{std::move(access), std::move(refresh), expires_at, "Bearer"};
}

// Absent values are written as null, not left out. Other tests compare stored text as a whole, so
// key order and nulls are part of the format.
TEST(GoogleTokens, WritesFourKeysInOrderWithNulls) {
  EXPECT_EQ(to_json_text(tokens("a", std::nullopt)),
            R"({"access_token":"a","refresh_token":null,"expires_at":null,"token_type":"Bearer"})");
  EXPECT_EQ(to_json_text(tokens("a", "r", 42)),
            R"({"access_token":"a","refresh_token":"r","expires_at":42,"token_type":"Bearer"})");
}

// Only access_token and token_type are required: the first case reads although refresh_token and
// expires_at are absent. Unknown keys are ignored, but duplicates, wrong types and the array form
// are refused.
TEST(GoogleTokens, ReaderRefusesWhatIsNotTheRecord) {
  struct Case {
    const char* text;
    const char* error;  // a piece of the message; null: reads
  };
  const Case cases[] = {
      {R"({"access_token":"a","token_type":"Bearer","extra":1})", nullptr},
      {R"({"access_token":"a","refresh_token":null,"expires_at":null,"token_type":"B"})", nullptr},
      {"{}", "missing field `access_token`"},
      {R"({"access_token":"a"})", "missing field `token_type`"},
      {R"({"access_token":"a","access_token":"b","token_type":"B"})",
       "duplicate field `access_token`"},
      {R"({"access_token":1,"token_type":"B"})", "invalid type: integer `1`, expected a string"},
      {R"({"access_token":"a","expires_at":"soon","token_type":"B"})", "expected i64"},
      {R"(["a",null,null,"B"])", "expected struct OAuthTokens"},
      {"[[[[", "unexpected end of input"},
  };
  for (const auto& c : cases) {
    auto read = read_oauth_tokens(c.text);
    if (!c.error) {
      // gtest evaluates the streamed text only on failure, so read.error() is not touched when the
      // read succeeded.
      EXPECT_TRUE(read.has_value()) << c.text << ": " << read.error().message;
    } else {
      // This has to be an ASSERT: the next check calls error(), which must not be used on a result
      // that holds a value.
      ASSERT_FALSE(read.has_value()) << c.text;
      EXPECT_NE(read.error().message.find(c.error), std::string::npos)
          << c.text << ": " << read.error().message;
    }
  }
}

TEST(GoogleTokens, AreKeptInAllThreePlaces) {
  CalendarWorld world;
  ASSERT_TRUE(world.store().store_tokens(tokens("a1", "r1", 99)).has_value());
  // The secret store receives the bare JSON, while the database row below carries the wrap prefix
  // and yields the same JSON once unwrapped.
  EXPECT_EQ(world.entry(), to_json_text(tokens("a1", "r1", 99)));
  const auto stored = world.row();
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->starts_with(encryption::kLocalWrapPrefix));
  EXPECT_EQ(world.unwrapped_row(), to_json_text(tokens("a1", "r1", 99)));
  EXPECT_EQ(world.lines().count("out: [Calendar OAuth] Tokens stored in keyring"), 1);
}

TEST(GoogleTokens, WithoutSecretStoreServeTheCacheThenTheDatabaseAfterARestart) {
  CalendarWorld world;
  world.secrets().make_unreachable("no bus");
  // Storing succeeds even though the secret store refuses, because the cache and the database row
  // still hold the tokens.
  ASSERT_TRUE(world.store().store_tokens(tokens("a1")).has_value());
  EXPECT_TRUE(world.lines().any_containing(
      "err: [Calendar OAuth] Keyring store failed (SQLite fallback active): no bus"));

  auto cached = world.store().load_tokens();
  ASSERT_TRUE(cached.has_value() && cached->has_value());
  EXPECT_EQ((*cached)->access_token, "a1");
  // The secret store is asked first on each load, so this one logs both its error and the switch
  // to the cache.
  EXPECT_EQ(
      world.lines().count("out: [Calendar OAuth] Using in-memory token cache (keyring missed)"), 1);
  EXPECT_EQ(world.lines().count("err: [Calendar OAuth] Keyring load error: no bus"), 1);

  // With the cache gone and the secret store still unreachable, the database row is the only copy
  // left to load.
  world.rebuild();
  auto restored = world.store().load_tokens();
  ASSERT_TRUE(restored.has_value() && restored->has_value());
  // Comparing the whole record shows that the refresh token and the missing expiry also survive
  // wrapping and unwrapping.
  EXPECT_EQ(**restored, tokens("a1"));
  EXPECT_EQ(world.lines().count("out: [Calendar OAuth] Loaded tokens from SQLite fallback"), 1);
  EXPECT_FALSE(world.entry());  // the secret store is not written back
}

TEST(GoogleTokens, BeforeThePoolIsSetUseOnlyCacheAndSecretStore) {
  // With no pool in the slot, storing still succeeds and simply leaves out the database copy.
  CalendarWorld world(DatabaseSlot::Empty);
  ASSERT_TRUE(world.store().store_tokens(tokens("a1")).has_value());
  EXPECT_FALSE(world.row());
  // Made unreachable only after the store, so that the cache is the one copy left to answer.
  world.secrets().make_unreachable();
  EXPECT_TRUE(world.store().is_connected());  // the cache
  world.rebuild();
  // No cache, no reachable secret store and no row: the answer is plain false.
  EXPECT_FALSE(world.store().is_connected());
}

TEST(GoogleTokens, APlainDatabaseRowReadsAndIsWrappedAgain) {
  CalendarWorld world;
  const std::string plain = to_json_text(tokens("old"));
  // Neither the cache nor the secret store holds anything here, so the load has to fall through to
  // this unwrapped row.
  ASSERT_TRUE(database::set_key_value(world.pool(), desktop::oauth::kTokensKey, plain));
  auto loaded = world.store().load_tokens();
  ASSERT_TRUE(loaded.has_value() && loaded->has_value());
  EXPECT_EQ((*loaded)->access_token, "old");
  // Loading also writes: the row that was plain JSON now carries the prefix, with the same content
  // inside.
  const auto stored = world.row();
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->starts_with(encryption::kLocalWrapPrefix));
  EXPECT_EQ(world.unwrapped_row(), plain);
}

// A damaged row is treated as no tokens, so the load succeeds with an empty result. The last value
// is valid JSON that lacks the required token_type.
TEST(GoogleTokens, UnusableDatabaseCopiesCountAsNone) {
  for (const std::string value : {"not json", "$LWRAP1:AAAA", R"({"access_token":"a"})"}) {
    CalendarWorld world;
    ASSERT_TRUE(database::set_key_value(world.pool(), desktop::oauth::kTokensKey, value));
    auto loaded = world.store().load_tokens();
    ASSERT_TRUE(loaded.has_value()) << value;
    EXPECT_FALSE(loaded->has_value()) << value;
  }
}

TEST(GoogleTokens, AnEmptyObjectInTheSecretStoreIsAnErrorAndNotConnected) {
  CalendarWorld world;
  // Unlike a damaged database row, an unreadable secret store entry makes the load fail.
  // is_connected() cannot report an error, so it logs the message and returns false.
  world.secrets().put(desktop::oauth::kSecretService, desktop::oauth::kTokensEntry, "{}");
  auto loaded = world.store().load_tokens();
  ASSERT_FALSE(loaded.has_value());
  EXPECT_NE(loaded.error().message.find("missing field `access_token`"), std::string::npos);
  EXPECT_FALSE(world.store().is_connected());
  EXPECT_TRUE(
      world.lines().any_containing("err: [Calendar OAuth] is_connected error: missing field"));
}

TEST(GoogleTokens, DeleteRemovesEveryCopyAndNothingStoredIsSuccess) {
  CalendarWorld world;
  EXPECT_TRUE(world.store().delete_tokens().has_value());
  ASSERT_TRUE(world.store().store_tokens(tokens("a1")).has_value());
  ASSERT_TRUE(world.store().delete_tokens().has_value());
  EXPECT_FALSE(world.entry());
  EXPECT_FALSE(world.row());
  // With entry and row already gone, this shows that the cache was cleared as well.
  EXPECT_FALSE(world.store().is_connected());
}

TEST(GoogleTokens, AFailedWrapStoresNothingUnwrapped) {
  CalendarWorld world;
  // Without a machine id the wrap fails. The store then skips the database copy instead of writing
  // the tokens in the clear, and still reports success because the secret store took them.
  world.rebuild(MachineId::Missing);
  ASSERT_TRUE(world.store().store_tokens(tokens("a1")).has_value());
  EXPECT_FALSE(world.row());
  EXPECT_EQ(world.entry(), to_json_text(tokens("a1")));
  EXPECT_TRUE(world.lines().any_containing(
      "err: [Calendar OAuth] Could not wrap tokens; skipping the database copy: "));
}

TEST(GoogleTokens, ADeleteRightAfterAStoreLeavesNoCopyForTheNextStart) {
  CalendarWorld world;
  world.secrets().make_unreachable();
  ASSERT_TRUE(world.store().store_tokens(tokens("a1")).has_value());
  (void)world.store().delete_tokens();  // the unreachable secret store fails it; the row goes
  // The restart empties the cache and the secret store stays unreachable, so only a leftover row
  // could make is_connected() true.
  world.rebuild();
  EXPECT_FALSE(world.store().is_connected());
}

// The limit is strict: exactly 300 seconds left keeps the token and 299 refreshes it. A token
// already expired counts as having negative time left and refreshes too, while one without an
// expiry is used as it is.
TEST(GoogleTokens, ValidTokenRefreshesOnlyWithFewerThan300SecondsLeft) {
  struct Case {
    std::optional<std::int64_t> left;  // none: no expiry
    bool refreshes;
  };
  for (const Case c : {Case{std::nullopt, false}, Case{300, false}, Case{299, true}, Case{-5, true},
                       Case{86400, false}}) {
    // A new world for each case keeps the request log and the stored tokens of one case out of the
    // next.
    CalendarWorld world;
    const auto expiry =
        c.left ? std::optional<std::int64_t>(world.now_seconds() + *c.left) : std::nullopt;
    world.connect("old", expiry);
    auto token = world.store().get_valid_token();
    ASSERT_TRUE(token.has_value()) << token.error().message;
    const auto refreshes = world.server().requests("POST", "/api/auth/google/calendar/refresh");
    // In the failure text, -1 stands for the case without an expiry.
    EXPECT_EQ(refreshes.size(), c.refreshes ? 1u : 0u) << c.left.value_or(-1);
    if (!c.refreshes) {
      EXPECT_EQ(*token, "old");
      continue;
    }
    EXPECT_EQ(*token, "gc-access-1");
    EXPECT_EQ(refreshes[0].body, R"({"refresh_token":"rt-1"})");
    EXPECT_EQ(refreshes[0].header("Content-Type"), "application/json");
    // The refresh token in the body is the only credential sent; the old access token does not go
    // along.
    EXPECT_FALSE(refreshes[0].header("Authorization"));
    const auto stored = read_oauth_tokens(world.entry().value_or(""));
    ASSERT_TRUE(stored.has_value());
    // Both tokens are replaced, and the lifetime of 3600 seconds is stored as an absolute time
    // counted from the world's clock.
    EXPECT_EQ(*stored, tokens("gc-access-1", "gc-refresh-1", world.now_seconds() + 3600));
  }
}

TEST(GoogleTokens, ARefreshWithoutRefreshTokenKeepsTheOldOne) {
  CalendarWorld world;
  world.server().set_google_modes({.refresh = FakeGoogleModes::Refresh::NoRefreshToken});
  // An expiry of right now leaves 0 seconds, below the limit of 300, and so forces a refresh.
  world.connect("old", world.now_seconds());
  ASSERT_TRUE(world.store().get_valid_token().has_value());
  const auto stored = read_oauth_tokens(world.entry().value_or(""));
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->access_token, "gc-access-1");
  // Losing the old refresh token here would leave the next refresh with nothing to send.
  EXPECT_EQ(stored->refresh_token, "rt-1");
}

TEST(GoogleTokens, AFailedRefreshChangesNothing) {
  CalendarWorld world;
  world.server().set_google_modes({.refresh = FakeGoogleModes::Refresh::Revoked});
  // The old token has 10 seconds left, yet a failed refresh returns the error and not that token.
  world.connect("old", world.now_seconds() + 10);
  const auto before = world.entry();
  auto token = world.store().get_valid_token();
  ASSERT_FALSE(token.has_value());
  EXPECT_EQ(token.error().message, "API calendar refresh failed: 401 Unauthorized - revoked");
  EXPECT_EQ(world.entry(), before);
  // connect() leaves the row empty, so a value here would mean that the failed refresh had stored
  // something.
  EXPECT_FALSE(world.row());
}

TEST(GoogleTokens, ValidTokenFailures) {
  CalendarWorld world;
  auto none = world.store().get_valid_token();
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message, "Not connected to Google Calendar");

  // A refresh is due but there is no refresh token, so the call fails locally. The empty request
  // log below covers this failure and the one before it.
  world.connect("old", world.now_seconds(), std::nullopt);
  auto no_refresh = world.store().get_valid_token();
  ASSERT_FALSE(no_refresh.has_value());
  EXPECT_EQ(no_refresh.error().message, "No refresh token available");
  EXPECT_TRUE(world.server().requests().empty());

  world.connect("old", world.now_seconds());
  // A successful status is not enough: a body holding only access_token is not a complete refresh
  // reply and fails to decode.
  world.server().script("POST", "/api/auth/google/calendar/refresh",
                        TestResponse::json(R"({"access_token":"x"})"));
  auto undecodable = world.store().get_valid_token();
  ASSERT_FALSE(undecodable.has_value());
  EXPECT_NE(undecodable.error().message.find("error decoding response body"), std::string::npos);
}

// The calendar token calls carry codes and tokens: no redirect takes them off the API server.
TEST(GoogleTokens, ApiCallsFollowRedirectsOnlyWithinTheApiServer) {
  CalendarWorld world;
  HttpTestServer away;
  const std::string base = world.server().base_url();
  const std::string path(desktop::oauth::kExchangePath);
  for (const auto& c : kRedirectCases) {
    SCOPED_TRACE(c.name);
    // A refused redirect leaves the second scripted reply unused, so replies and request log are
    // cleared before each case.
    world.server().reset();
    // Two replies are queued for the same path: first the redirect, then the answer for a client
    // that follows it back. Status 307 requires the method and body to be repeated.
    world.server().script("POST", path,
                          TestResponse::redirect(redirect_location(c.to, base, path, away), 307));
    world.server().script("POST", path, TestResponse::json(R"({"moved":true})"));
    auto reply = desktop::oauth::post_api_json(desktop::oauth::calendar_http_options(),
                                               world.server().url(path), R"({"code":"c1"})");
    const auto sent = world.server().requests("POST", path);
    // redirect_refusal() gives the expected error text when the target must be refused, and
    // nothing when it must be followed.
    if (const auto refusal = redirect_refusal(c.to, base, away)) {
      ASSERT_FALSE(reply.has_value());
      EXPECT_EQ(reply.error().message, *refusal);
      EXPECT_EQ(reply.error().kind, util::ErrorKind::Network);
      // Only the original request arrived; the redirect was turned down before a second one was
      // sent.
      EXPECT_EQ(sent.size(), 1u);
    } else {
      ASSERT_TRUE(reply.has_value()) << reply.error().message;
      EXPECT_EQ(reply->status, 200);
      EXPECT_EQ(reply->body, R"({"moved":true})");
      ASSERT_EQ(sent.size(), 2u);
      // The followed request is again a POST with the code still in its body.
      EXPECT_EQ(sent[1].body, R"({"code":"c1"})");
    }
  }
  // Checked after the loop, so it covers all cases together: the foreign server never received a
  // request.
  EXPECT_TRUE(away.requests().empty());
}

}  // namespace
}  // namespace lumenwick::test
