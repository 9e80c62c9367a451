// The bearer token: expiry, the single refresh, the refresh-failure record and its grace rule,
// against the fake API server.
#include "desktop/services/user_auth/bearer_token.hpp"

#include <gtest/gtest.h>

#include <barrier>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/util/time_text.hpp"
#include "desktop/services/user_auth/sign_out.hpp"
#include "tests/desktop/services/user_auth/auth_world.hpp"
#include "tests/support/redirect_cases.hpp"

namespace lumenwick::test {
namespace {

using namespace std::chrono_literals;
using desktop::user_auth::kRefreshFailuresEntry;
using desktop::user_auth::kRefreshFailuresKey;
using desktop::user_auth::kRefreshPath;
using desktop::user_auth::kTokensEntry;
using desktop::user_auth::kTokensKey;
using desktop::user_auth::parse_refresh_failures;
using desktop::user_auth::RefreshFailures;
using desktop::user_auth::SignOutGuard;

std::int64_t unix_now(FakeClock& clock) {
  return std::chrono::floor<std::chrono::seconds>(clock.now()).time_since_epoch().count();
}

// The texts are put into the JSON unescaped and unchecked, which lets a test send an expiry that
// is no date. The default expiry is 1893456000 in Unix seconds.
std::string refreshed_reply(std::string access = "at2",
                            std::string expires = "2030-01-01T00:00:00Z") {
  return R"({"access_token":")" + access + R"(","refresh_token":"rt2","expires_at":")" + expires +
         R"(","token_type":"bearer"})";
}

// Each test has a service pointed at the fake server. The usual course is to store a pair that is
// due, script the server's replies, ask for a token, then check the posts and the two stores.
class BearerToken : public ::testing::Test {
 protected:
  void SetUp() override { world.use_server(); }

  // A pair due for refresh now.
  void store_due(std::string access = "at1") {
    // The expiry is the present second, so no time is left and the next get_valid_token() must
    // refresh.
    ASSERT_TRUE(world.service()
                    .store_user_tokens(tokens_of(std::move(access), "rt1", unix_now(world.clock())))
                    .has_value());
  }
  // Counts the refresh requests since the server started or was last reset, so a test compares it
  // with the total so far and not with the last step.
  std::size_t posts() { return world.server().requests("POST", kRefreshPath).size(); }
  std::string record_text(RefreshFailures record) {
    return desktop::user_auth::to_json_text(record);
  }
  // The record in its three places: the memory copy is seen through a fresh service that finds
  // none of its own.
  void expect_record_everywhere(const std::optional<std::string>& expected) {
    // The record is compared as it stands in the table, with no unwrapping. Passing nullopt
    // demands that neither place holds a record.
    EXPECT_EQ(world.row(kRefreshFailuresKey), expected);
    EXPECT_EQ(world.entry(kRefreshFailuresEntry), expected);
  }

  AuthWorld world;
};

TEST_F(BearerToken, RefreshesOnlyWithLessThanFiveMinutesLeft) {
  const std::int64_t now = unix_now(world.clock());
  // Exactly 300 seconds left is still enough; the pair with 299 seconds further down is the first
  // that gets refreshed.
  ASSERT_TRUE(world.service().store_user_tokens(tokens_of("at1", "rt1", now + 300)).has_value());
  EXPECT_EQ(world.service().get_valid_token().value(), "at1");
  EXPECT_EQ(posts(), 0u);

  // Half a second on is still the same whole second.
  world.clock().advance(500ms);
  EXPECT_EQ(world.service().get_valid_token().value(), "at1");
  EXPECT_EQ(posts(), 0u);

  world.server().script("POST", std::string(kRefreshPath), TestResponse::json(refreshed_reply()));
  ASSERT_TRUE(world.service().store_user_tokens(tokens_of("at1", "rt1", now + 299)).has_value());
  EXPECT_EQ(world.service().get_valid_token().value(), "at2");
  const auto sent = world.server().requests("POST", kRefreshPath);
  ASSERT_EQ(sent.size(), 1u);
  // The refresh token in the body is all that the request carries. The old access token must not
  // be sent along as a header.
  EXPECT_EQ(sent[0].body, R"({"refresh_token":"rt1"})");
  EXPECT_FALSE(sent[0].header("Authorization").has_value());
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");

  // The new pair is stored everywhere, its expiry in whole seconds, without an identity token.
  const UserTokens expected = tokens_of("at2", "rt2", 1893456000);
  // The new service has no memory copy, so the pair it loads must come from the stores.
  world.rebuild(world.server().base_url());
  EXPECT_EQ(world.service().load_user_tokens().value(), expected);
  EXPECT_EQ(world.entry(kTokensEntry), desktop::user_auth::to_json_text(expected));
}

// Without an expiry there is nothing to compare the clock with, so the token is returned however
// much time passes.
TEST_F(BearerToken, APairWithoutExpiryIsNeverRefreshed) {
  ASSERT_TRUE(world.service().store_user_tokens(tokens_of("at1")).has_value());
  world.clock().advance(std::chrono::hours(24 * 365));
  EXPECT_EQ(world.service().get_valid_token().value(), "at1");

  // A refreshed pair whose expiry is not RFC 3339 has none.
  store_due();
  world.server().script("POST", std::string(kRefreshPath),
                        TestResponse::json(refreshed_reply("at2", "tomorrow")));
  // An unreadable expiry does not make the refresh fail: the new tokens are taken and the expiry
  // is left empty. The pair then counts as one without expiry, so the second call below sends
  // nothing and the total stays at one post.
  EXPECT_EQ(world.service().get_valid_token().value(), "at2");
  EXPECT_FALSE(world.service().load_user_tokens().value()->expires_at.has_value());
  EXPECT_EQ(world.service().get_valid_token().value(), "at2");
  EXPECT_EQ(posts(), 1u);
}

// The first caller to get the lock refreshes; the others wait for it and then find the new pair,
// instead of spending the same refresh token again.
TEST_F(BearerToken, ConcurrentCallersShareOneRefresh) {
  store_due();
  TestResponse slow = TestResponse::json(refreshed_reply());
  // The delay keeps the first refresh running long enough for the other threads to arrive while it
  // is under way.
  slow.delay = 1s;
  // The final 0 keeps the reply in place for further requests, so a second refresh would succeed
  // as well and be seen in the count of posts.
  world.server().script("POST", std::string(kRefreshPath), slow, 0);

  constexpr int kThreads = 8;
  std::barrier start(kThreads);
  std::vector<std::string> got(kThreads);
  {
    // The threads are joined at the end of this block, so the results are complete before they are
    // read below.
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        auto token = world.service().get_valid_token();
        got[i] = token ? *token : "error: " + token.error().message;
      });
    }
  }
  EXPECT_EQ(posts(), 1u);
  for (const auto& token : got) EXPECT_EQ(token, "at2");
  // How many threads see the old pair depends on timing: one that comes late finds the new pair
  // and logs neither line. Of those that do wait for the lock, exactly one refreshes, so 8 waiting
  // give 7 lines of the second kind.
  const int waited = world.lines().count("INFO [Auth] Token needs refresh, acquiring lock...");
  EXPECT_GE(waited, 1);
  EXPECT_EQ(world.lines().count("INFO [Auth] Token was refreshed by another thread while waiting"),
            waited - 1);
}

// Two conditions must both hold before the tokens go: at least two rejections, and more than five
// minutes since the first one. One bad answer or a short outage therefore does not sign the user
// out.
TEST_F(BearerToken, RejectedRefreshesClearTheTokensOnlyAfterTheGracePeriod) {
  store_due();
  world.server().script("POST", std::string(kRefreshPath), TestResponse::json("{}", 401), 0);
  // The fake clock moves only when told to, so the time in the record can be compared exactly.
  const util::Instant t0 = world.clock().now();

  auto first = world.service().get_valid_token();
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().message, "Token refresh failed: 401 Unauthorized");
  expect_record_everywhere(R"({"count":1,"first_failure_at":")" +
                           util::format_instant(t0, util::Suffix::PlusZero) + R"("})");
  EXPECT_TRUE(world.lines().any_containing(
      "INFO [Auth] Recording refresh failure, keeping tokens for grace retry"));

  world.clock().advance(120s);
  EXPECT_EQ(world.service().get_valid_token().error().message,
            "Token refresh failed: 401 Unauthorized");
  // The count rises to 2 but the time stays that of the first failure. If it moved along, regular
  // retries would keep pushing the end of the grace period away.
  expect_record_everywhere(record_text({2, t0}));
  EXPECT_EQ(world.service().load_user_tokens().value()->access_token, "at1");

  // 120 + 181 = 301 seconds after the first failure, just past the five minutes.
  world.clock().advance(181s);
  // The call that clears the tokens still reports the server's refusal; only the next one says
  // "Not signed in".
  EXPECT_EQ(world.service().get_valid_token().error().message,
            "Token refresh failed: 401 Unauthorized");
  EXPECT_TRUE(world.lines().any_containing(
      "INFO [Auth] Refresh failed 2x over 5min, clearing stored tokens"));
  // The record goes together with the tokens, so a later sign-in does not inherit old failures.
  expect_record_everywhere(std::nullopt);
  EXPECT_FALSE(world.service().has_cached_tokens());
  EXPECT_FALSE(world.row(kTokensKey).has_value());
  EXPECT_FALSE(world.entry(kTokensEntry).has_value());
  EXPECT_EQ(world.service().get_valid_token().error().message, "Not signed in");
  // Three refreshes were refused. The fourth call had no tokens left and sent nothing.
  EXPECT_EQ(posts(), 3u);
}

// Covers answers that say nothing certain about the sign-in. Some hold words such as "revoked" or
// "401 Unauthorized" in their body, which must not make them count as a rejection.
TEST_F(BearerToken, OtherFailuresAreNeverCounted) {
  struct Case {
    const char* name;
    TestResponse reply;
    std::string error;
  };
  const std::string url = world.server().url(kRefreshPath);
  const std::vector<Case> cases = {
      {"server error", TestResponse::json(R"({"error":"401 Unauthorized"})", 500),
       "Token refresh failed: 500 Internal Server Error"},
      {"refused with a marker in the body", TestResponse{400, "token has been revoked"},
       "Token refresh failed: 400 Bad Request"},
      {"no refresh token in the reply",
       TestResponse::json(R"({"access_token":"at2","expires_at":"2030-01-01T00:00:00Z"})"),
       "error decoding response body for url (" + url + ")"},
      {"a value that is not text",
       TestResponse::json(
           R"({"access_token":"at2","refresh_token":7,"expires_at":"2030-01-01T00:00:00Z"})"),
       "error decoding response body for url (" + url + ")"},
      {"not JSON, holding a marker", TestResponse{200, "not found or revoked"},
       "error decoding response body for url (" + url + ")"},
  };
  // One pair serves all the cases, since none of these failures may change or remove it.
  store_due();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Three failures, 800 seconds from the first to the last, would meet both conditions for
    // clearing the tokens if they were counted.
    for (int i = 0; i < 3; ++i) {
      // Scripted once per request, so no reply is left over for the next case.
      world.server().script("POST", std::string(kRefreshPath), c.reply);
      world.clock().advance(400s);
      auto token = world.service().get_valid_token();
      ASSERT_FALSE(token.has_value());
      EXPECT_EQ(token.error().message, c.error);
    }
    expect_record_everywhere(std::nullopt);
    EXPECT_EQ(world.service().load_user_tokens().value()->access_token, "at1");
  }
}

TEST_F(BearerToken, AStoredRecordIsFoundAfterARestart) {
  store_due();
  world.server().script("POST", std::string(kRefreshPath), TestResponse::json("{}", 401), 0);
  // Left by an earlier run a year ago: the next counted failure deletes the tokens at once.
  const util::Instant year_ago = world.clock().now() - std::chrono::hours(24 * 365);
  // The row is planted past the service. The next rejection makes the count 2 with a first failure
  // a year back, so both conditions hold at once.
  world.put_row(kRefreshFailuresKey, record_text({1, year_ago}));
  EXPECT_EQ(world.service().get_valid_token().error().message,
            "Token refresh failed: 401 Unauthorized");
  EXPECT_FALSE(world.entry(kTokensEntry).has_value());
  expect_record_everywhere(std::nullopt);

  // Only in the secret store, in another offset: found there.
  store_due();
  // 02:00 at +02:00 is midnight UTC, which lies far enough back to clear the tokens. The order of
  // the keys and the unknown "x" must not make the record unreadable.
  world.secrets().put(kSecretService, kRefreshFailuresEntry,
                      R"({"first_failure_at":"2020-01-01T02:00:00+02:00","count":3,"x":null})");
  EXPECT_FALSE(world.service().get_valid_token().has_value());
  EXPECT_FALSE(world.entry(kTokensEntry).has_value());
}

TEST_F(BearerToken, AnUnreadableRecordCountsAsNone) {
  // The clock stands still in this test, so one text of the present time fits every round.
  const std::string now_text = util::format_instant(world.clock().now(), util::Suffix::PlusZero);
  // Each text breaks one rule: the count must be a whole number, not negative and not text; the
  // time must be in RFC 3339 form; both must be there, in an object.
  const std::vector<std::string> unreadable = {
      R"({"count":1.0,"first_failure_at":"2020-01-01T00:00:00Z"})",
      R"({"count":-1,"first_failure_at":"2020-01-01T00:00:00Z"})",
      R"({"count":"1","first_failure_at":"2020-01-01T00:00:00Z"})",
      R"({"count":1,"first_failure_at":"2020-01-01 00:00"})",
      R"({"count":1})",
      R"([1,"2020-01-01T00:00:00Z"])",
      "not json",
  };
  world.server().script("POST", std::string(kRefreshPath), TestResponse::json("{}", 401), 0);
  for (const auto& text : unreadable) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_refresh_failures(text).has_value());
    // Without a new service, the record of the round before could be answered from memory and the
    // planted text would not be read.
    world.rebuild(world.server().base_url());
    store_due();
    // Both places get the unreadable text, so neither can supply a good record in place of the
    // other.
    world.put_row(kRefreshFailuresKey, text);
    world.secrets().put(kSecretService, kRefreshFailuresEntry, text);
    EXPECT_FALSE(world.service().get_valid_token().has_value());
    // Counting starts afresh at 1 with the present time. Had the date of 2020 been taken over, the
    // tokens could have been cleared at once.
    expect_record_everywhere(R"({"count":1,"first_failure_at":")" + now_text + R"("})");
    EXPECT_TRUE(world.entry(kTokensEntry).has_value());
    // Removes the record this round wrote, so the next text starts without one.
    ASSERT_TRUE(world.service().clear_refresh_failure_counter().has_value());
  }
}

TEST_F(BearerToken, TheCountStopsAtItsLargestValue) {
  // 18446744073709551615 is 2^64 - 1, the largest unsigned 64-bit value. One more is refused by
  // the parser rather than wrapped round to 0.
  const std::string max = R"({"count":18446744073709551615,"first_failure_at":")" +
                          util::format_instant(world.clock().now(), util::Suffix::PlusZero) +
                          R"("})";
  ASSERT_TRUE(parse_refresh_failures(max).has_value());
  EXPECT_FALSE(parse_refresh_failures(R"({"count":18446744073709551616,"first_failure_at":)"
                                      R"("2020-01-01T00:00:00Z"})")
                   .has_value());
  world.put_row(kRefreshFailuresKey, max);
  // The count stays where it is instead of starting again at 0. The answer is still false: the
  // first failure is the present moment, so the grace period has not passed, whatever the count.
  EXPECT_FALSE(world.service().record_refresh_failure_and_should_clear());
  expect_record_everywhere(max);
}

TEST_F(BearerToken, ASuccessfulRefreshClearsTheRecordEverywhere) {
  store_due();
  // The two replies are used in the order they were scripted: the first call is rejected and
  // leaves a record, the second gets a new pair.
  world.server().script("POST", std::string(kRefreshPath), TestResponse::json("{}", 401));
  world.server().script("POST", std::string(kRefreshPath), TestResponse::json(refreshed_reply()));
  EXPECT_FALSE(world.service().get_valid_token().has_value());
  ASSERT_TRUE(world.row(kRefreshFailuresKey).has_value());
  // A failing delete in the secret store does not fail the request.
  world.secrets().fail(FakeSecretStore::Op::Remove, "refused");
  EXPECT_EQ(world.service().get_valid_token().value(), "at2");
  EXPECT_FALSE(world.row(kRefreshFailuresKey).has_value());
  // The memory copy went too: with the entry the failed delete left removed, the next failure
  // starts at 1.
  world.secrets().heal();
  ASSERT_TRUE(world.secrets().remove(kSecretService, kRefreshFailuresEntry).has_value());
  EXPECT_FALSE(world.service().record_refresh_failure_and_should_clear());
  // A count of 2 here would mean that the memory copy had outlived the successful refresh.
  EXPECT_EQ(parse_refresh_failures(world.row(kRefreshFailuresKey).value_or(""))->count, 1u);
}

// The record may be cleared only once the new pair is stored. Here a sign-out begins while the
// pair is being written, so the refresh succeeds at the server but not for the service.
TEST_F(BearerToken, ARefreshedPairThatCannotBeStoredKeepsTheRecord) {
  store_due();
  world.server().script("POST", std::string(kRefreshPath), TestResponse::json("{}", 401));
  world.server().script("POST", std::string(kRefreshPath), TestResponse::json(refreshed_reply()));
  EXPECT_FALSE(world.service().get_valid_token().has_value());
  const auto record = world.row(kRefreshFailuresKey);
  // The guard is gone again when the hook returns. That a sign-out has begun since the write
  // started is enough to refuse the pair, even if it is no longer running when the write is
  // checked.
  world.service().set_after_token_write_hook_for_tests(
      [&] { SignOutGuard started(world.service()); });
  EXPECT_EQ(world.service().get_valid_token().error().message, "Sign-out in progress");
  EXPECT_EQ(world.row(kRefreshFailuresKey), record);
  // Neither the old pair nor the new one may stay behind, or the user would be signed in again
  // after signing out.
  EXPECT_FALSE(world.entry(kTokensEntry).has_value());
}

TEST_F(BearerToken, NothingIsReadWhileASignOutRuns) {
  store_due();
  // Taken after the pair is stored, so only calls made during the sign-out would show up as a
  // difference.
  const int calls = world.secrets().total_calls();
  // The guard is held until the test ends, so the token request below falls within the sign-out.
  // The refusal comes before the stores or the server are touched.
  SignOutGuard signing_out(world.service());
  EXPECT_EQ(world.service().get_valid_token().error().message, "Signing out");
  EXPECT_EQ(posts(), 0u);
  EXPECT_TRUE(world.server().requests().empty());
  EXPECT_EQ(world.secrets().total_calls(), calls);
}

TEST_F(BearerToken, MissingTokensOrRefreshTokenFailPlainly) {
  EXPECT_EQ(world.service().get_valid_token().error().message, "Not signed in");
  ASSERT_TRUE(world.service()
                  .store_user_tokens(tokens_of("at1", std::nullopt, unix_now(world.clock())))
                  .has_value());
  // The pair is due but has nothing to refresh it with. That is an error for this call only: it is
  // not counted as a rejection and the pair stays stored.
  EXPECT_EQ(world.service().get_valid_token().error().message, "No refresh token available");
  EXPECT_EQ(world.service().load_user_tokens().value()->access_token, "at1");
  // With the memory copy dropped and the row deleted, this broken entry is the only source left.
  // The test asks just for an error with some text and for no request to the server.
  world.secrets().put(kSecretService, kTokensEntry, "{");
  world.rebuild(world.server().base_url());
  (void)database::delete_key_value(world.pool(), kTokensKey);
  EXPECT_FALSE(world.service().get_valid_token().error().message.empty());
  EXPECT_EQ(posts(), 0u);
}

// Being signed out is remembered after the first full look, as reading the keyring on each command
// would be costly and would repeat the same log lines.
TEST_F(BearerToken, SignedOutTheKeyringIsAskedOnceUntilTokensChange) {
  using Op = FakeSecretStore::Op;
  const std::string none_line = "INFO No tokens in keyring, cache, or SQLite";
  const std::string not_signed_in_line = "INFO [Auth] ERROR: Not signed in";
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(world.service().get_valid_token().error().message, "Not signed in");
  EXPECT_FALSE(world.service().is_signed_in());
  // Five token requests and is_signed_in() together cost a single read of the keyring.
  EXPECT_EQ(world.secrets().calls(Op::Get), 1);
  EXPECT_EQ(world.lines().count(none_line), 1);
  EXPECT_EQ(world.lines().count(not_signed_in_line), 1);

  // A sign-in is seen at once; its sign-out makes the next command look again, once.
  ASSERT_TRUE(world.service().store_user_tokens(tokens_of("at1")).has_value());
  EXPECT_EQ(world.service().get_valid_token().value(), "at1");
  ASSERT_TRUE(world.service().delete_user_tokens().has_value());
  // Storing and deleting may read the keyring themselves, so the count is taken anew before the
  // three calls that are to share one read.
  const int gets = world.secrets().calls(Op::Get);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(world.service().get_valid_token().error().message, "Not signed in");
  EXPECT_EQ(world.secrets().calls(Op::Get), gets + 1);
  // One line for each of the two signed-out spells, not one for each call.
  EXPECT_EQ(world.lines().count(none_line), 2);
}

TEST_F(BearerToken, AbsenceIsNotRememberedWhenAPlaceCouldNotBeRead) {
  using Op = FakeSecretStore::Op;
  // The keyring failing: each call asks again, and finds the tokens once it answers.
  world.secrets().fail(Op::Get, "locked");
  EXPECT_EQ(world.service().get_valid_token().error().message, "Not signed in");
  EXPECT_EQ(world.service().get_valid_token().error().message, "Not signed in");
  // One read per call. An error from the keyring does not prove that there are no tokens, so it
  // must not be remembered as absence.
  EXPECT_EQ(world.secrets().calls(Op::Get), 2);
  world.secrets().heal();
  // Put there past the service, which therefore gets no notice of it; it is found only because the
  // service looks again. An entry with just an access token is enough, and having no expiry it is
  // returned unrefreshed.
  world.secrets().put(kSecretService, kTokensEntry, R"({"access_token":"entry"})");
  EXPECT_EQ(world.service().get_valid_token().value(), "entry");

  // Before the database is handed over its copy is unknown, so nothing is remembered either.
  AuthWorld early(PoolHandedOver::No);
  EXPECT_FALSE(early.service().load_user_tokens().value().has_value());
  EXPECT_FALSE(early.service().load_user_tokens().value().has_value());
  // This world has a secret store of its own, so the two reads are its own and the earlier ones do
  // not count here.
  EXPECT_EQ(early.secrets().calls(Op::Get), 2);
}

TEST_F(BearerToken, AHungRefreshTimesOutUncountedAndReleasesTheLock) {
  // The reply takes 60 seconds and the limit is 1, so each request is given up long before its
  // answer. The limit takes effect with the rebuild that follows.
  world.m_http.total_timeout = 1s;
  world.rebuild(world.server().base_url());
  store_due();
  TestResponse hang = TestResponse::json(refreshed_reply());
  hang.delay = 60s;
  world.server().script("POST", std::string(kRefreshPath), hang, 0);
  auto token = world.service().get_valid_token();
  ASSERT_FALSE(token.has_value());
  EXPECT_EQ(token.error().message,
            "error sending request for url (" + world.server().url(kRefreshPath) + ")");
  expect_record_everywhere(std::nullopt);
  EXPECT_EQ(world.service().load_user_tokens().value()->access_token, "at1");
  // This call can send its own request only if the first one let go of the lock when it failed;
  // the two posts below show that it did.
  EXPECT_FALSE(world.service().get_valid_token().has_value());
  EXPECT_EQ(posts(), 2u);
  world.server().stop();
}

// Only the server's refusal counts, read from the kind and not from the words of the text.
// The refresh carries the refresh token in its body: no redirect takes it off the API server,
// and a refused one is no refused sign-in.
TEST_F(BearerToken, TheRefreshFollowsRedirectsOnlyWithinTheApiServer) {
  // Stands for a foreign server, and must not receive a single request in any of the cases.
  HttpTestServer away;
  const std::string path(kRefreshPath);
  const std::string base = world.server().base_url();
  for (const auto& c : kRedirectCases) {
    SCOPED_TRACE(c.name);
    // Clears the requests of the case before, so the counts of one or two posts below hold for
    // each case by itself.
    world.server().reset();
    store_due();
    // A 307 keeps the method and the body, so following it sends the refresh token on to the new
    // address.
    world.server().script("POST", path,
                          TestResponse::redirect(redirect_location(c.to, base, path, away), 307));
    world.server().script("POST", path, TestResponse::json(refreshed_reply()));
    auto token = world.service().get_valid_token();
    // A text here means that the redirect must be refused, and with which message; no value means
    // that it must be followed.
    if (const auto refusal = redirect_refusal(c.to, base, away)) {
      ASSERT_FALSE(token.has_value());
      EXPECT_EQ(token.error().message, *refusal);
      // The network kind keeps a refused redirect out of the failure record, so it cannot lead to
      // the tokens being cleared.
      EXPECT_EQ(token.error().kind, util::ErrorKind::Network);
      EXPECT_EQ(posts(), 1u);
      expect_record_everywhere(std::nullopt);
      EXPECT_EQ(world.service().load_user_tokens().value()->access_token, "at1");
    } else {
      ASSERT_TRUE(token.has_value()) << token.error().message;
      EXPECT_EQ(*token, "at2");
      const auto sent = world.server().requests("POST", path);
      // The first post got the redirect, the second reached its target with the same refresh token
      // in the body.
      ASSERT_EQ(sent.size(), 2u);
      EXPECT_EQ(sent[1].body, R"({"refresh_token":"rt1"})");
    }
  }
  EXPECT_TRUE(away.requests().empty());
}

TEST(BearerTokenRules, OnlyARefusedSignInIsARejectedRefresh) {
  using desktop::user_auth::is_rejected_refresh;
  using util::ErrorKind;
  EXPECT_TRUE(is_rejected_refresh(
      {"Token refresh failed: 401 Unauthorized", ErrorKind::Unauthorized, 401}));
  // The same text as above but without the Unauthorized kind, which shows that the wording alone
  // does not decide.
  EXPECT_FALSE(is_rejected_refresh({"Token refresh failed: 401 Unauthorized"}));
  EXPECT_FALSE(
      is_rejected_refresh({"Token refresh failed: 403 Forbidden", ErrorKind::Forbidden, 403}));
  EXPECT_FALSE(is_rejected_refresh({"Not signed in", ErrorKind::NotSignedIn}));
  EXPECT_FALSE(is_rejected_refresh({"error sending request for url (x)", ErrorKind::Network}));
}

}  // namespace
}  // namespace lumenwick::test
