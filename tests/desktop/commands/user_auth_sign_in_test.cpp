// The browser sign-in commands as the interface calls them: the real launcher with the fake
// browser on PATH, the fake API server, the real database and an in-memory secret store.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/database/key_value.hpp"
#include "core/database/schema.hpp"
#include "desktop/commands/user_auth.hpp"
#include "desktop/services/user_auth/account_switch.hpp"
#include "desktop/services/user_auth/sign_in.hpp"
#include "tests/desktop/command_harness.hpp"
#include "tests/desktop/services/user_auth/auth_world.hpp"
#include "tests/desktop/services/user_auth/sign_in_world.hpp"
#include "tests/support/fake_programs.hpp"
#include "tests/support/redirect_cases.hpp"

namespace lumenwick::test {
namespace {

using namespace std::chrono_literals;
using desktop::user_auth::kAppleExchangePath;
using desktop::user_auth::kGoogleExchangePath;
using desktop::user_auth::kLinkExchangePath;
using desktop::user_auth::kSignInCancelled;
using desktop::user_auth::kSignInTimedOut;
using desktop::user_auth::kTokensEntry;
using desktop::user_auth::kTokensKey;
using desktop::user_auth::kUserInfoEntry;
using desktop::user_auth::kUserInfoKey;
using desktop::user_auth::to_json_text;

using nlohmann::json;

// The inner braces form a key and value pair, so this makes an object with one member, the
// argument object of link_sign_in_provider.
json provider(std::string text) { return {{"provider", std::move(text)}}; }

// The status expected for the fake server's usual Google user. Answers are compared as text, so
// the order of the keys counts as well.
const std::string kAnnAnswer =
    R"({"has_credentials":true,"is_signed_in":true,"user":{"id":"u-1","email":"a@example.test",)"
    R"("display_name":"Ann","avatar_url":null,"auth_provider":"google"}})";

// A test first changes what it needs (http, watchdog, the installed programs, the server's
// replies) and then calls harness(), which builds the app on first use and keeps it. Changes to
// http or watchdog after that call have no effect, because their values were copied into the
// services.
class SignInCommand : public ::testing::Test {
 protected:
  // PATH is isolated before the fakes are installed, so the launcher finds these programs and not
  // the machine's own. xdg-open follows the address it is given, which completes the consent
  // without a person.
  SignInCommand() {
    world.use_server();
    programs.isolate_path();
    programs.install("xdg-mime", {.stdout_text = "firefox.desktop\n"});
    programs.install("xdg-open", {.browse = Browse::Follow});
  }

  // The harness once the test has set the env it wants.
  CommandHarness& harness() {
    if (!m_harness) {
      // A shared_ptr with an empty owner: it points at the service but never deletes it, since the
      // service belongs to world. User accounts and tokens thus use the same object the tests
      // inspect.
      std::shared_ptr<desktop::user_auth::UserAuthService> accounts(std::shared_ptr<void>(),
                                                                    &world.service());
      services.user_auth = accounts;
      services.tokens = accounts;
      // This assigns the whole sign-in environment, so the test's watchdog and http options have
      // to be set after it or they would be overwritten.
      services.sign_in = env_for(world.server(), nullptr);
      services.sign_in.watchdog = watchdog;
      services.sign_in.http = http;
      m_harness = std::make_unique<CommandHarness>(services);
      // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
      // return a reference.
      EXPECT_TRUE(m_harness->app().manage_shared(world.pool_ptr()));
    }
    return *m_harness;
  }

  // Replaces the browser that follows addresses with one that does nothing with them, so the
  // callback never arrives and the sign-in keeps waiting.
  void silent_browser() { programs.install("xdg-open"); }

  std::string last_account() { return world.row(database::kLastAccountIdKey).value_or("<none>"); }

  AuthWorld world{PoolHandedOver::Yes};
  FakePrograms programs;
  desktop::CommandServices services;
  // Long enough that the watchdog stays out of the way unless a test shortens it.
  std::chrono::milliseconds watchdog = 10min;
  util::HttpOptions http = desktop::user_auth::refresh_http_options();

 private:
  // Declared last and so destroyed first: the app goes away while world, whose service it points
  // at without owning, still exists.
  std::unique_ptr<CommandHarness> m_harness;
};

TEST_F(SignInCommand, GoogleSignsInStoresAndAnswersTheStatus) {
  ASSERT_TRUE(database::create_sync_tables(world.pool()).has_value());
  // Gives the sync state a pull time, so that the NULL looked for after the sign-in can only come
  // from the sign-in having reset it.
  ASSERT_TRUE(exec(world.pool(), "UPDATE sync_state SET last_pull_at = '2024-01-01T00:00:00+00:00'")
                  .has_value());

  const auto reply = harness().call("start_user_sign_in");
  EXPECT_EQ(reply.answer, ok_answer(kAnnAnswer));

  const auto exchanges = world.server().requests("POST", std::string(kGoogleExchangePath));
  ASSERT_EQ(exchanges.size(), 1u);
  const auto body = nlohmann::ordered_json::parse(exchanges[0].body);
  std::vector<std::string> keys;
  for (const auto& [key, value] : body.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"code", "code_verifier", "redirect_uri"}));
  const auto consent = world.server().requests("GET", "/o/oauth2/v2/auth");
  ASSERT_EQ(consent.size(), 1u);
  // OAuth requires the exchange to repeat the redirect address used in the consent request. It is
  // compared with the one the server saw, as the port is not fixed in advance.
  EXPECT_EQ(body["redirect_uri"], consent[0].query_value("redirect_uri"));
  EXPECT_TRUE(body["redirect_uri"].get<std::string>().starts_with("http://127.0.0.1:"));
  // Nobody is signed in yet, so the exchange goes out without a bearer token.
  EXPECT_EQ(exchanges[0].header("Authorization"), std::nullopt);

  // The browser is a process of its own and may still be receiving its page when the command has
  // answered, so the test waits for it.
  const auto pages = programs.wait_for_pages("xdg-open");
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_NE(pages[0].body.find("Signed In!"), std::string::npos);
  EXPECT_TRUE(world.lines().any_containing("INFO User signed in: user_id=u-1"));
  EXPECT_TRUE(world.lines().any_containing("INFO Opening browser: " + world.server().base_url() +
                                           "/o/oauth2/v2/auth"));

  EXPECT_EQ(last_account(), "u-1");
  EXPECT_TRUE(world.row(database::kAuthTokensKey).has_value());
  EXPECT_TRUE(world.row(database::kAuthUserKey).has_value());
  EXPECT_EQ(one(world.pool(), "SELECT COUNT(*) FROM sync_state WHERE last_pull_at IS NULL"), "1");
  auto tokens = world.service().load_user_tokens();
  ASSERT_TRUE(tokens && *tokens);
  // The pair the server issued for u-1, not some other text.
  EXPECT_EQ(world.server().accounts().account_of((*tokens)->access_token), "u-1");
  // The offset has to be applied: 12:00 at +02:00 is 10:00 UTC, which is 36000 seconds after
  // midnight at 1893456000.
  EXPECT_EQ((*tokens)->expires_at, 1893492000);  // 2030-01-01T12:00:00+02:00
  auto cached = harness().app().state<desktop::CachedAuthState>();
  // The cached status is shared with the app's commands, so it is read only while its mutex is
  // held.
  std::lock_guard lock(cached->mutex);
  ASSERT_TRUE(cached->cached && cached->cached->signed_in);
  EXPECT_EQ(cached->cached->user->id, "u-1");
}

TEST_F(SignInCommand, AppleSendsTheNameAndChecksTheBareState) {
  auto reply = harness().call("start_apple_sign_in");
  EXPECT_EQ(reply.answer, ok_answer(R"({"has_credentials":true,"is_signed_in":true,"user":{"id":)"
                                    R"("u-1","email":"a@example.test","display_name":"Ann",)"
                                    R"("avatar_url":null,"auth_provider":"apple"}})"));
  const auto sent = world.server().requests("POST", std::string(kAppleExchangePath));
  ASSERT_EQ(sent.size(), 1u);
  // The whole body is compared as text. The redirect address is the API server's own callback, not
  // a loopback address as with Google.
  EXPECT_EQ(sent[0].body, R"({"code":"a-code-1","name":"Ann Lee","redirect_uri":")" +
                              world.server().url("/api/auth/apple/callback") + R"("})");
  EXPECT_TRUE(world.lines().any_containing("INFO Apple Sign-In complete: user_id=u-1"));

  // No name from the browser: only code and redirect_uri.
  FakeSignIn nameless;
  nameless.apple_user.reset();
  world.server().set_sign_in(nameless);
  reply = harness().call("start_apple_sign_in");
  EXPECT_TRUE(reply.answer.starts_with(R"({"ok":)")) << reply.answer;
  const auto again = world.server().requests("POST", std::string(kAppleExchangePath));
  // The server keeps every request it has received, so the second sign-in is entry 1. Its code is
  // a new one, which shows that the first code was not sent again.
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[1].body, R"({"code":"a-code-2","redirect_uri":")" +
                               world.server().url("/api/auth/apple/callback") + R"("})");

  // Here the state comes back with the port prefix still on it. It no longer equals the bare state
  // the flow compares with, and the sign-in ends in an error.
  FakeSignIn prefixed;
  prefixed.relay = FakeSignIn::Relay::KeepPortPrefix;
  world.server().set_sign_in(prefixed);
  reply = harness().call("start_apple_sign_in");
  EXPECT_EQ(reply.answer, err_answer("OAuth state mismatch, possible CSRF attack"));
}

TEST_F(SignInCommand, ExchangeRepliesThatFailStoreNothing) {
  const std::string google_url = world.server().url(std::string(kGoogleExchangePath));
  struct Case {
    const char* name;
    const char* command;
    std::string_view path;
    TestResponse reply;
    std::string error;
  };
  // The first two cases fail by status, and the error carries the status and the body. The last
  // two arrive with a 200 and fail in decoding, where a missing refresh token and a page of HTML
  // give the same message, naming only the address.
  const std::vector<Case> cases = {
      {"Google 400", "start_user_sign_in", kGoogleExchangePath,
       TestResponse{.status = 400, .body = "bad code"},
       "API code exchange failed: 400 Bad Request - bad code"},
      {"Apple 401", "start_apple_sign_in", kAppleExchangePath,
       TestResponse{.status = 401, .body = "no"},
       "API Apple authentication failed: 401 Unauthorized - no"},
      {"no refresh token", "start_user_sign_in", kGoogleExchangePath,
       TestResponse::json(R"({"user":{"id":"u-1","email":"e"},"access_token":"a",)"
                          R"("expires_at":"2030-01-01T00:00:00Z"})"),
       "error decoding response body for url (" + google_url + ")"},
      {"not JSON", "start_user_sign_in", kGoogleExchangePath,
       TestResponse{.status = 200, .body = "<html>"},
       "error decoding response body for url (" + google_url + ")"},
  };
  // An earlier account is on record, so a failed exchange that touched this row would show up as a
  // different id.
  world.put_row(database::kLastAccountIdKey, "u-A");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    world.server().script("POST", std::string(c.path), c.reply);
    EXPECT_EQ(harness().call(c.command).answer, err_answer(c.error));
    auto tokens = world.service().load_user_tokens();
    // Two levels are checked: loading itself succeeded, and it found no tokens. A read error would
    // fail here and not pass for an empty store.
    EXPECT_TRUE(tokens && !*tokens);
    EXPECT_FALSE(world.entry(kUserInfoEntry).has_value());
    EXPECT_EQ(last_account(), "u-A");
  }
}

TEST_F(SignInCommand, RepliesWithoutExpiryOrOptionalFieldsStillSignIn) {
  // The expiry is a date without a time, which yields no expiry at all instead of an error.
  // display_name is null and avatar_url is missing, and both are answered as null. The provider is
  // filled in although the reply does not name one.
  world.server().script(
      "POST", std::string(kGoogleExchangePath),
      TestResponse::json(R"({"user":{"id":"u-7","email":"e@x","display_name":null},)"
                         R"("access_token":"a7","refresh_token":"r7","expires_at":"2030-01-01"})"));
  EXPECT_EQ(harness().call("start_user_sign_in").answer,
            ok_answer(R"({"has_credentials":true,"is_signed_in":true,"user":{"id":"u-7",)"
                      R"("email":"e@x","display_name":null,"avatar_url":null,)"
                      R"("auth_provider":"google"}})"));
  auto tokens = world.service().load_user_tokens();
  ASSERT_TRUE(tokens && *tokens);
  EXPECT_EQ((*tokens)->expires_at, std::nullopt);
  EXPECT_EQ((*tokens)->refresh_token, "r7");
}

TEST_F(SignInCommand, AHangingExchangeTimesOutAndChangesNothing) {
  // Has to be set before the first harness() call, which copies the options. With a limit of 1
  // second against a delay of 30, it is the client that gives up.
  http.total_timeout = 1s;
  world.put_row(database::kLastAccountIdKey, "u-A");
  world.server().script("POST", std::string(kGoogleExchangePath),
                        TestResponse{.status = 200, .body = "{}", .delay = 30s});
  const auto reply = harness().call("start_user_sign_in");
  EXPECT_EQ(reply.answer, err_answer("error sending request for url (" +
                                     world.server().url(std::string(kGoogleExchangePath)) + ")"));
  auto tokens = world.service().load_user_tokens();
  EXPECT_TRUE(tokens && !*tokens);
  EXPECT_EQ(last_account(), "u-A");
  world.server().stop();  // cuts the delayed reply short
}

TEST_F(SignInCommand, AFailedSwitchWipeLeavesNoTraceOfTheNewAccount) {
  FakeSignIn other;
  other.user_json = R"({"id":"u-B","email":"b@example.test"})";
  world.server().set_sign_in(other);
  // The prior account exists only as rows in the database here, written directly and not through
  // the service.
  world.put_row(database::kLastAccountIdKey, "u-A");
  world.put_row(database::kAuthTokensKey, to_json_text(tokens_of("at-A")));
  world.put_row(database::kAuthUserKey,
                to_json_text(models::UserInfo{"u-A", "a@x", {}, {}, "google"}));
  ASSERT_TRUE(database::create_sync_tables(world.pool()).has_value());
  ASSERT_TRUE(exec(world.pool(),
                   "INSERT INTO tasks (id, title, created_at) VALUES ('t-1', 'x', "
                   "'2024-05-01T10:00:00+00:00')")
                  .has_value());
  ASSERT_TRUE(exec(world.pool(),
                   "INSERT INTO sync_queue (id, entity_type, entity_id, operation, "
                   "created_at) VALUES ('q-1', 'task', 't-1', 'create', "
                   "'2024-05-01T10:00:00+00:00')")
                  .has_value());
  // Makes every delete from tasks fail with a known message, so the wipe breaks at a point the
  // test controls and the error can be recognised in the answer.
  ASSERT_TRUE(exec(world.pool(),
                   "CREATE TRIGGER refuse_wipe BEFORE DELETE ON tasks BEGIN SELECT "
                   "RAISE(ABORT, 'wipe refused'); END")
                  .has_value());

  // The incoming account u-B differs from the last one, u-A, so the sign-in stops at a question.
  // The wipe is attempted only with the confirmation that follows.
  const auto asked = harness().call("start_user_sign_in");
  EXPECT_NE(asked.answer.find(R"("pending_switch":{"account_id":"u-B")"), std::string::npos)
      << asked.answer;
  const auto reply = harness().call("confirm_account_switch", json{{"accountId", "u-B"}});
  EXPECT_TRUE(
      reply.answer.starts_with(R"({"err":"Failed to clear prior account data: wipe refused)"))
      << reply.answer;
  // Lets work the service still has under way finish first, so that a late write cannot slip past
  // the checks below.
  world.service().drain_for_tests();
  EXPECT_FALSE(world.service().has_cached_tokens());
  EXPECT_FALSE(world.entry(kTokensEntry).has_value());
  EXPECT_FALSE(world.entry(kUserInfoEntry).has_value());
  // These rows are not the ones under kAuthTokensKey and kAuthUserKey. They have to be empty,
  // while the prior account's tokens in the kAuthTokensKey row must still be there, as checked
  // further down.
  EXPECT_FALSE(world.row(kTokensKey).has_value());
  EXPECT_FALSE(world.row(kUserInfoKey).has_value());
  EXPECT_FALSE(world.service().get_valid_token().has_value());
  // The task and its queue entry both survive: a wipe that fails must not leave part of the data
  // deleted.
  EXPECT_EQ(one(world.pool(), "SELECT COUNT(*) FROM tasks"), "1");
  EXPECT_EQ(one(world.pool(), "SELECT COUNT(*) FROM sync_queue"), "1");
  EXPECT_EQ(last_account(), "u-A");
  EXPECT_EQ(world.row(database::kAuthTokensKey), to_json_text(tokens_of("at-A")));
  // The question's status restored the prior account from its plain copies; the new one is
  // nowhere.
  auto cached = harness().app().state<desktop::CachedAuthState>();
  std::lock_guard lock(cached->mutex);
  // No cached status, a status without a user, or the prior user are all acceptable. Only the new
  // account's id would be wrong.
  EXPECT_FALSE(cached->cached && cached->cached->user && cached->cached->user->id == "u-B");
}

// The browser's callback reaches the listener from whoever completed the consent on this machine:
// a sign-in as another account than the last one changes nothing until the user confirms it.
TEST_F(SignInCommand, AnotherAccountSignsInOnlyOnceTheUserConfirms) {
  FakeSignIn stranger;
  stranger.user_json = R"({"id":"u-B","email":"b@example.test"})";
  world.server().set_sign_in(stranger);
  world.put_row(database::kLastAccountIdKey, "u-A");
  // This time the prior account is stored through the service, so it counts as signed in and the
  // answer to the sign-in can describe it.
  ASSERT_TRUE(world.service().store_user_tokens(tokens_of("at-A")).has_value());
  ASSERT_TRUE(world.service()
                  .store_user_info(models::UserInfo{"u-A", "a@x", {}, {}, "google"})
                  .has_value());
  ASSERT_TRUE(database::create_sync_tables(world.pool()).has_value());
  ASSERT_TRUE(exec(world.pool(),
                   "INSERT INTO tasks (id, title, created_at) VALUES ('t-1', 'x', "
                   "'2024-05-01T10:00:00+00:00')")
                  .has_value());
  // Five entries for the same task: the question must report 5 unsynced changes, so it counts
  // queue entries and not tasks.
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(exec(world.pool(),
                     "INSERT INTO sync_queue (id, entity_type, entity_id, operation, "
                     "created_at) VALUES ('q-" +
                         std::to_string(i) +
                         "', 'task', 't-1', 'update', '2024-05-01T10:00:00+00:00')")
                    .has_value());
  }
  // Checks that account, data and tokens are still those of u-A. Called after each step that must
  // not switch, with a label that names the step in a failure. An ASSERT in here leaves only the
  // lambda, not the test.
  const auto unchanged = [&](const char* when) {
    SCOPED_TRACE(when);
    world.service().drain_for_tests();
    EXPECT_EQ(last_account(), "u-A");
    EXPECT_EQ(one(world.pool(), "SELECT COUNT(*) FROM tasks"), "1");
    EXPECT_EQ(one(world.pool(), "SELECT COUNT(*) FROM sync_queue"), "5");
    auto tokens = world.service().load_user_tokens();
    ASSERT_TRUE(tokens && *tokens);
    EXPECT_EQ((*tokens)->access_token, "at-A");
    auto user = world.service().load_user_info();
    ASSERT_TRUE(user && *user);
    EXPECT_EQ((*user)->id, "u-A");
  };

  // The real listener took the callback (the page says so); the answer is the present account
  // with the question the window asks.
  EXPECT_EQ(harness().call("start_user_sign_in").answer,
            ok_answer(R"({"has_credentials":true,"is_signed_in":true,"user":{"id":"u-A",)"
                      R"("email":"a@x","display_name":null,"avatar_url":null,)"
                      R"("auth_provider":"google"},"pending_switch":{"account_id":"u-B",)"
                      R"("email":"b@example.test","prior_email":"a@x","unsynced_changes":5}})"));
  EXPECT_EQ(programs.wait_for_pages("xdg-open").size(), 1u);
  unchanged("asked");
  // The confirmation has to name the account that was asked about. Another id gets the same error
  // as when no switch is waiting.
  EXPECT_EQ(harness().call("confirm_account_switch", json{{"accountId", "u-C"}}).answer,
            err_answer(std::string(desktop::user_auth::kNoSwitchWaiting)));
  unchanged("confirmed for another account");
  // Cancelling discards the question, so even the right id is refused afterwards.
  EXPECT_EQ(harness().call("cancel_account_switch").answer, ok_answer("null"));
  EXPECT_EQ(harness().call("confirm_account_switch", json{{"accountId", "u-B"}}).answer,
            err_answer(std::string(desktop::user_auth::kNoSwitchWaiting)));
  unchanged("cancelled");

  // Confirmed: the switch goes on as a sign-in of the new account does.
  EXPECT_TRUE(harness().call("start_user_sign_in").answer.find("pending_switch") !=
              std::string::npos);
  // A new sign-in was needed to raise the question again. Only this confirmation removes the prior
  // account's task and queue entries and stores the new tokens.
  EXPECT_EQ(harness().call("confirm_account_switch", json{{"accountId", "u-B"}}).answer,
            ok_answer(R"({"has_credentials":true,"is_signed_in":true,"user":{"id":"u-B",)"
                      R"("email":"b@example.test","display_name":null,"avatar_url":null,)"
                      R"("auth_provider":"google"}})"));
  EXPECT_TRUE(world.lines().any_containing("INFO User signed in: user_id=u-B"));
  EXPECT_EQ(last_account(), "u-B");
  EXPECT_EQ(one(world.pool(), "SELECT COUNT(*) FROM tasks"), "0");
  EXPECT_EQ(one(world.pool(), "SELECT COUNT(*) FROM sync_queue"), "0");
  auto tokens = world.service().load_user_tokens();
  ASSERT_TRUE(tokens && *tokens);
  EXPECT_EQ(world.server().accounts().account_of((*tokens)->access_token), "u-B");
  // Once the last account, it signs in again without a question.
  EXPECT_EQ(harness().call("start_user_sign_in").answer.find("pending_switch"), std::string::npos);
  EXPECT_EQ(last_account(), "u-B");
}

TEST_F(SignInCommand, CancelEndsAWaitingSignIn) {
  silent_browser();
  // start() returns while the command is still running. call() would block here, since the silent
  // browser never sends a callback.
  const auto pending = harness().start("start_user_sign_in");
  ASSERT_EQ(programs.wait_for_calls("xdg-open").size(), 1u);
  // The launcher has returned once xdg-open runs; the flow is published by then.
  EXPECT_EQ(harness().call("cancel_sign_in").answer, ok_answer("null"));
  // The cancel command has its own answer, null. The sign-in that was waiting ends separately with
  // the cancelled error, and the time limit keeps the test from hanging if it does not.
  EXPECT_EQ(pending->wait_for(20s), err_answer(std::string(kSignInCancelled)));
  EXPECT_TRUE(world.lines().any_containing("INFO [OAuth] Cancelling sign-in (self-connecting"));

  // The log is emptied so that the message found next belongs to the second cancel, which finds no
  // sign-in to end and still answers null.
  world.lines().clear();
  EXPECT_EQ(harness().call("cancel_sign_in").answer, ok_answer("null"));
  EXPECT_TRUE(world.lines().any_containing("INFO [OAuth] Cancel requested but no listener active"));
}

TEST_F(SignInCommand, TheWatchdogEndsASignInNobodyAnswers) {
  silent_browser();
  // Set before harness() is first called, because the value is copied when the app is built.
  // Nobody answers the browser, so this limit alone ends the sign-in.
  watchdog = 1s;
  EXPECT_EQ(harness().call("start_user_sign_in").answer, err_answer(std::string(kSignInTimedOut)));
}

TEST_F(SignInCommand, LinkingNormalisesTheProviderAndNeedsATokenFirst) {
  EXPECT_EQ(harness().call("link_sign_in_provider", provider("google")).answer,
            err_answer("Not signed in"));
  // There are no tokens yet in this call either, but the error is about the provider, so the name
  // is checked before the token. The message shows it trimmed and in lower case.
  EXPECT_EQ(harness().call("link_sign_in_provider", provider(" GitHub ")).answer,
            err_answer("Unsupported provider 'github'"));
  // Both refusals come before the browser is opened, so the user is not sent through a consent
  // that could not be used.
  EXPECT_TRUE(programs.calls("xdg-open").empty());

  ASSERT_TRUE(world.service().store_user_tokens(tokens_of("at1")).has_value());
  EXPECT_EQ(harness().call("link_sign_in_provider", provider(" Google ")).answer,
            ok_answer(R"("linked")"));
  EXPECT_EQ(harness().call("link_sign_in_provider", provider("APPLE")).answer,
            ok_answer(R"("linked")"));
  const auto sent = world.server().requests("POST", std::string(kLinkExchangePath));
  ASSERT_EQ(sent.size(), 2u);
  // Unlike a sign-in, linking acts for the account already present, so its exchange carries that
  // account's bearer token.
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer at1");
  const auto linked = nlohmann::ordered_json::parse(sent[0].body);
  std::vector<std::string> keys;
  for (const auto& [key, value] : linked.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"provider", "code", "code_verifier", "redirect_uri"}));
  // The Apple exchange has no code_verifier, while the Google one above must have it.
  EXPECT_EQ(nlohmann::json::parse(sent[1].body).contains("code_verifier"), false);
  // Linking changes nothing locally.
  EXPECT_FALSE(world.entry(kUserInfoEntry).has_value());

  const struct {
    FakeSignIn::Link mode;
    std::string answer;
  } modes[] = {
      {FakeSignIn::Link::AlreadyLinked, ok_answer(R"("already_linked")")},
      {FakeSignIn::Link::Refused, err_answer("That account belongs to another user")},
      {FakeSignIn::Link::Html, err_answer("Could not link that account")},
  };
  // Each round starts from fresh default options, so only the link reply differs. The stored token
  // stays, so every round gets as far as the exchange.
  for (const auto& m : modes) {
    FakeSignIn options;
    options.link = m.mode;
    world.server().set_sign_in(options);
    EXPECT_EQ(harness().call("link_sign_in_provider", provider("google")).answer, m.answer);
  }
}

// The exchanges carry the sign-in code: no redirect takes them off the API server.
TEST_F(SignInCommand, ExchangesFollowRedirectsOnlyWithinTheApiServer) {
  // A second server that stands for a foreign host. It would record any request that a redirect
  // carried to it.
  HttpTestServer away;
  const std::string base = world.server().base_url();
  // The token stored at present, or nothing. Compared before and after each call, since earlier
  // rounds may already have signed in.
  const auto access_token = [&]() -> std::optional<std::string> {
    auto tokens = world.service().load_user_tokens();
    if (!tokens || !*tokens) return std::nullopt;
    return (*tokens)->access_token;
  };
  const struct {
    const char* command;
    std::string_view path;
  } calls[] = {{"start_user_sign_in", kGoogleExchangePath},
               {"start_apple_sign_in", kAppleExchangePath}};
  for (const auto& call : calls) {
    for (const auto& c : kRedirectCases) {
      SCOPED_TRACE(std::string(call.command) + " " + c.name);
      const std::string path(call.path);
      // Requests add up over all rounds, so each round counts only what was added after this
      // point.
      const std::size_t before = world.server().requests("POST", path).size();
      const std::optional<std::string> token_before = access_token();
      // A 307 keeps the method and the body, so a redirect that is followed shows up as a second
      // POST with the code in it. The retry gets the server's usual reply.
      world.server().script("POST", path,
                            TestResponse::redirect(redirect_location(c.to, base, path, away), 307));
      const auto reply = harness().call(call.command);
      const std::size_t sent = world.server().requests("POST", path).size() - before;
      // Yields the expected error if the target must be refused, and nothing if it may be
      // followed. Refused means one request and the old token; followed means two requests and a
      // new one.
      if (const auto refusal = redirect_refusal(c.to, base, away)) {
        EXPECT_EQ(reply.answer, err_answer(*refusal));
        EXPECT_EQ(sent, 1u);
        EXPECT_EQ(access_token(), token_before);
      } else {
        EXPECT_TRUE(
            reply.answer.starts_with(R"({"ok":{"has_credentials":true,"is_signed_in":true)"))
            << reply.answer;
        EXPECT_EQ(sent, 2u);
        EXPECT_NE(access_token(), token_before);
      }
    }
  }
  // Looks at requests of every kind and from all rounds, so a redirect followed with another
  // method would be noticed too.
  EXPECT_TRUE(away.requests().empty());
}

}  // namespace
}  // namespace lumenwick::test
