// The sign-in status and the sign-out commands: the status rules against the stores, the cached
// user and the plain copies, and the commands as the interface reaches them.
#include "desktop/commands/user_auth.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/database/key_value.hpp"
#include "core/database/sync_queue.hpp"
#include "core/encryption/account_key.hpp"
#include "desktop/services/user_auth/sign_out.hpp"
#include "tests/desktop/command_harness.hpp"
#include "tests/desktop/services/user_auth/auth_world.hpp"

namespace lumenwick::test {
namespace {

using desktop::CachedAuth;
using desktop::CachedAuthState;
using desktop::commands::get_user_auth_status;
using desktop::user_auth::kRefreshFailuresEntry;
using desktop::user_auth::kTokensEntry;
using desktop::user_auth::kTokensKey;
using desktop::user_auth::kUserInfoEntry;
using desktop::user_auth::SignOutGuard;
using desktop::user_auth::to_json_text;
using desktop::user_auth::UserAuthStatus;
using models::UserInfo;

// The three users have different ids and providers, so the user in an answer shows which source
// supplied it: "u-stored" the stores, "u-cached" the cached record, "u-plain" the plain copies.
const UserInfo kStored{"u-stored", "s@x.y", "Stored", {}, "google"};
const UserInfo kCachedUser{"u-cached", "c@x.y", {}, {}, "apple"};
const UserInfo kPlainUser{"u-plain", "p@x.y", {}, "https://a/p.png", "google"};
const std::string kWarning =
    "out: WARNING: Keyring returned not-signed-in but in-memory token cache exists \u2014 using "
    "cache";

// Where the account tokens are when the status is asked for. MemoryOnly means the service still
// holds them while both the database row and the secret store entry are gone.
enum class Tokens { None, Stored, MemoryOnly };
// Both writes the two copies as bare JSON rows, while Wrapped writes the same two through the
// store functions that take the machine id. The last three are incomplete or unreadable pairs,
// from which nothing may be restored.
enum class Plain { None, Both, Wrapped, TokensOnly, UserNotJson, UserWithoutId };

// One starting state and what a single status call must make of it: the answer, the cached record
// left behind, and the two log lines that tell which path was taken.
struct StatusCase {
  const char* name;
  bool signing_out;
  Tokens tokens;
  bool profile_stored;
  bool secrets_unreachable;
  // An empty optional means no cached record at all. That differs from a record whose user is
  // empty, which still counts as signed in when its flag is set and tokens are in memory.
  std::optional<CachedAuth> cached_before;
  Plain plain;
  UserAuthStatus answer;
  std::optional<CachedAuth> cached_after;
  bool warning;
  bool restored;  // the plain tokens were stored back
};

UserAuthStatus signed_in(std::optional<UserInfo> user) { return {true, true, std::move(user)}; }
// Passing false builds a record that has a user but is not signed in. The status must pass over
// such a record even while tokens are in memory.
CachedAuth cached_of(std::optional<UserInfo> user, bool signed_in_flag = true) {
  return CachedAuth{std::move(user), signed_in_flag};
}

// The sources are tried in order, and a row often fills a later one to prove that it is not used.
// With tokens only in memory and a signed-in cached user, the answer is u-cached although the
// copies hold u-plain; with the cached flag false, the same setup answers u-plain.
TEST(AuthStatus, AnswersFromStoresThenCachedUserThenPlainCopies) {
  const auto out = UserAuthStatus{};
  const std::vector<StatusCase> cases = {
      {"a sign-out runs", true, Tokens::Stored, true, false, cached_of(kCachedUser), Plain::Both,
       out, cached_of(kCachedUser), false, false},
      {"stores complete", false, Tokens::Stored, true, false, std::nullopt, Plain::Both,
       signed_in(kStored), cached_of(kStored), false, false},
      {"no tokens anywhere, no copies: cached user forgotten", false, Tokens::None, true, false,
       cached_of(kCachedUser), Plain::None, out, std::nullopt, false, false},
      {"tokens in memory, profile gone, cached user: the cache", false, Tokens::MemoryOnly, false,
       false, cached_of(kCachedUser), Plain::Both, signed_in(kCachedUser), cached_of(kCachedUser),
       true, false},
      {"tokens in memory, cached record without a user", false, Tokens::MemoryOnly, false, false,
       cached_of(std::nullopt), Plain::None, signed_in(std::nullopt), cached_of(std::nullopt), true,
       false},
      {"tokens in memory, cached user not signed in: the copies", false, Tokens::MemoryOnly, false,
       false, cached_of(kCachedUser, false), Plain::Both, signed_in(kPlainUser),
       cached_of(kPlainUser), false, true},
      {"tokens in memory, no cached user, no copies", false, Tokens::MemoryOnly, false, false,
       std::nullopt, Plain::None, out, std::nullopt, false, false},
      {"old plain copies restore", false, Tokens::None, false, false, std::nullopt, Plain::Both,
       signed_in(kPlainUser), cached_of(kPlainUser), false, true},
      {"wrapped copies restore", false, Tokens::None, false, false, std::nullopt, Plain::Wrapped,
       signed_in(kPlainUser), cached_of(kPlainUser), false, true},
      {"secret store gone, copies restore", false, Tokens::None, false, true, std::nullopt,
       Plain::Both, signed_in(kPlainUser), cached_of(kPlainUser), false, true},
      {"tokens copy without user copy", false, Tokens::None, false, false, std::nullopt,
       Plain::TokensOnly, out, std::nullopt, false, false},
      {"user copy not JSON", false, Tokens::None, false, false, std::nullopt, Plain::UserNotJson,
       out, std::nullopt, false, false},
      {"user copy without id", false, Tokens::None, false, false, std::nullopt,
       Plain::UserWithoutId, out, std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new world for each row keeps tokens held in memory, rows and log lines from leaking into
    // the next case.
    AuthWorld world;
    auto& service = world.service();
    // MemoryOnly also starts with a regular store, because that is what puts the tokens into the
    // service's memory. The block below then removes the two lasting places without telling the
    // service.
    if (c.tokens != Tokens::None) {
      ASSERT_TRUE(service.store_user_tokens(tokens_of("at-stored")).has_value());
    }
    if (c.tokens == Tokens::MemoryOnly) {
      (void)database::delete_key_value(world.pool(), kTokensKey);
      ASSERT_TRUE(world.secrets().remove(kSecretService, kTokensEntry).has_value());
    }
    if (c.profile_stored) {
      ASSERT_TRUE(service.store_user_info(kStored).has_value());
    }
    // The access token "at-plain" differs from the stored "at-stored", so the checks after a
    // restore can tell whose tokens the service ended up with.
    const std::string plain_tokens = to_json_text(tokens_of("at-plain"));
    switch (c.plain) {
      case Plain::None:
        break;
      case Plain::Both:
        world.put_row(database::kAuthTokensKey, plain_tokens);
        world.put_row(database::kAuthUserKey, to_json_text(kPlainUser));
        break;
      case Plain::Wrapped:
        ASSERT_TRUE(database::store_auth_tokens(world.pool(), plain_tokens,
                                                world.env().context().machine_id));
        ASSERT_TRUE(database::store_auth_user(world.pool(), to_json_text(kPlainUser),
                                              world.env().context().machine_id));
        break;
      case Plain::TokensOnly:
        world.put_row(database::kAuthTokensKey, plain_tokens);
        break;
      case Plain::UserNotJson:
        world.put_row(database::kAuthTokensKey, plain_tokens);
        // Cut off in the middle of the object, so parsing fails, while the tokens copy beside it
        // is valid.
        world.put_row(database::kAuthUserKey, "{\"id\":");
        break;
      case Plain::UserWithoutId:
        world.put_row(database::kAuthTokensKey, plain_tokens);
        // Valid JSON with an email but no id: it gets past the parser and must be turned down for
        // the missing field.
        world.put_row(database::kAuthUserKey, R"({"email":"p@x.y"})");
        break;
    }
    // This comes after the setup, since the store calls above are asserted to succeed and need a
    // reachable secret store.
    if (c.secrets_unreachable) world.secrets().make_unreachable();
    CachedAuthState cached;
    cached.cached = c.cached_before;
    // The guard sits in an optional so that only the sign-out row holds one. It has to be alive
    // during the status call, because its lifetime is what marks a sign-out as running.
    std::optional<SignOutGuard> signing_out;
    if (c.signing_out) signing_out.emplace(service);
    // Setup may log as well, so the lines are cleared and the call count is taken right before the
    // call under test. What is checked below then comes from that call alone.
    world.lines().clear();
    const int secret_calls = world.secrets().total_calls();

    EXPECT_EQ(get_user_auth_status(service, cached, world.pool()), c.answer);

    EXPECT_EQ(cached.cached.has_value(), c.cached_after.has_value());
    // The expectation above does not stop the test, so both optionals are checked again before
    // they are dereferenced.
    if (cached.cached && c.cached_after) {
      EXPECT_EQ(cached.cached->user, c.cached_after->user);
      EXPECT_EQ(cached.cached->signed_in, c.cached_after->signed_in);
    }
    EXPECT_EQ(world.lines().count(kWarning), c.warning ? 1 : 0);
    // While a sign-out runs the status must answer without touching the secret store, even though
    // tokens, profile and copies are all there to be found.
    if (c.signing_out) {
      EXPECT_EQ(world.secrets().total_calls(), secret_calls);
    }
    EXPECT_EQ(world.lines().any_containing("INFO Restored auth state from SQLite fallback for "
                                           "user_id=u-plain"),
              c.restored);
    if (c.restored) {
      // Only the tokens go back into the stores.
      signing_out.reset();
      // The read-back below goes through the service, so the secret store must be reachable again
      // in the row that cut it off.
      world.secrets().heal();
      // In the row that began with "at-stored" in memory, this also proves that the restore
      // replaced those tokens and did not merely keep them.
      EXPECT_EQ(service.load_user_tokens().value()->access_token, "at-plain");
      EXPECT_EQ(world.unwrapped_row(kTokensKey), plain_tokens);
      EXPECT_FALSE(world.entry(kUserInfoEntry).has_value());
      // With the secret store out of reach the restored tokens could not land there, so its entry
      // is checked only in the other rows. The wrapped database row above must hold them in either
      // case.
      if (!c.secrets_unreachable) {
        EXPECT_EQ(world.entry(kTokensEntry), plain_tokens);
      }
    } else if (c.tokens == Tokens::None) {
      // A copy that was turned down must leave no trace in memory. If the lone tokens copy were
      // adopted before the user copy was checked, the service would hold tokens for a user nobody
      // knows.
      EXPECT_FALSE(service.has_cached_tokens());
    }
  }
}

// A restore puts back the tokens but not the profile, so the stores stay incomplete and the second
// call falls to the cached user that the first call set. The warning count shows the switch: 0
// after the restore, 1 after the call answered from the cache.
TEST(AuthStatus, AfterARestoreLaterCallsAnswerFromTheCachedUser) {
  AuthWorld world;
  world.secrets().make_unreachable();
  world.put_row(database::kAuthTokensKey, to_json_text(tokens_of("at-plain")));
  world.put_row(database::kAuthUserKey, to_json_text(kPlainUser));
  CachedAuthState cached;
  EXPECT_EQ(get_user_auth_status(world.service(), cached, world.pool()), signed_in(kPlainUser));
  EXPECT_EQ(world.lines().count(kWarning), 0);
  EXPECT_EQ(get_user_auth_status(world.service(), cached, world.pool()), signed_in(kPlainUser));
  EXPECT_EQ(world.lines().count(kWarning), 1);
}

// ---- The commands as the interface calls them --------------------------------------------------

class SignOutCommand : public ::testing::Test {
 protected:
  // The key store has to reach the world before rebuild(), and the service's address is taken only
  // afterwards, so that the commands and the tests work on the same service.
  SignOutCommand() {
    services.account_keys = std::make_shared<desktop::AccountKeyStore>(
        world.secrets(), world.env().context().machine_id);
    world.m_account_keys = services.account_keys.get();
    world.rebuild();
    // The registry's account service is the world's, so the test sees its places.
    std::shared_ptr<desktop::user_auth::UserAuthService> accounts(std::shared_ptr<void>(),
                                                                  &world.service());
    // This pointer has an empty owner and never deletes the service, which stays the world's. Both
    // slots get the same object, so sign-out and token access share one in-memory state.
    services.user_auth = accounts;
    services.tokens = accounts;
    harness = std::make_unique<CommandHarness>(services);
    // An ASSERT returns from its function, which a constructor does not allow, so a failure here
    // is only recorded.
    EXPECT_TRUE(harness->app().manage_shared(world.pool_ptr()));
  }

  std::shared_ptr<database::Pool> app_pool() { return harness->app().state<database::Pool>(); }

  // Fills the places a sign-out has to empty: tokens, profile, failure record, account key,
  // database rows, the active session, the cached user and the running flag. Its ASSERTs leave
  // only this helper, so a caller goes on after a failure.
  void sign_in_everywhere() {
    auto& service = world.service();
    ASSERT_TRUE(service.store_user_tokens(tokens_of("at1")).has_value());
    ASSERT_TRUE(service.store_user_info(kStored).has_value());
    world.secrets().put(kSecretService, kRefreshFailuresEntry,
                        R"({"count":1,"first_failure_at":"2024-05-01T10:00:00+00:00"})");
    ASSERT_TRUE(services.account_keys->store_account_key(encryption::AccountKey::generate(),
                                                         app_pool().get()));
    // The reference outlives the temporary pointer it comes from because the app keeps the pool
    // alive.
    auto& pool = *app_pool();
    // The first three rows must survive a sign-out and the other four must go. The last two are
    // the plain copies from which the status could otherwise restore the user.
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"device_id", "d-1"},
             {"device_name", "desk"},
             {"last_account_id", "u-1"},
             {"user_refresh_failures", "{}"},
             {"progression", "{}"},
             {"auth_tokens", to_json_text(tokens_of("at1"))},
             {"auth_user", to_json_text(kStored)}}) {
      ASSERT_TRUE(database::set_key_value(pool, key, value));
    }
    auto active = harness->app().state<desktop::ActiveSession>();
    models::FocusSession session;
    session.id = util::uuid_v4();
    *active->lock() = session;
    harness->app().state<CachedAuthState>()->cached = CachedAuth{kStored, true};
    harness->app().state<desktop::SseState>()->running = true;
  }

  // Sorted by key, so the tests can address the surviving rows by position.
  std::vector<std::string> keys() {
    return column(*app_pool(), "SELECT key || '=' || value FROM key_value_store ORDER BY key");
  }

  // The order of these members matters: the services are built from the world's secret store, and
  // the harness holds pointers into both. Destruction runs in reverse, so the harness goes first
  // and the world last.
  AuthWorld world;
  desktop::CommandServices services = desktop::production_command_services(world.secrets());
  std::unique_ptr<CommandHarness> harness;
};

TEST_F(SignOutCommand, AFreshDeviceIsNotSignedIn) {
  EXPECT_EQ(harness->call("get_user_auth_status").answer,
            ok_answer(R"({"has_credentials":true,"is_signed_in":false,"user":null})"));
  EXPECT_EQ(harness->call("has_user_auth_credentials").answer, ok_answer("true"));
}

TEST_F(SignOutCommand, SignOutWipesTheDeviceButKeepsTheLastAccount) {
  for (const char* name : {"user_sign_out", "delete_user_auth_credentials"}) {
    SCOPED_TRACE(name);
    sign_in_everywhere();
    // Put back in each round, since the two commands differ in just this entry: user_sign_out
    // leaves it and delete_user_auth_credentials removes it.
    world.secrets().put(kSecretService, "user-auth-credentials", "{}");
    EXPECT_EQ(harness->call(name).answer, ok_answer("null"));
    world.service().drain_for_tests();
    const auto left = keys();
    // The indexing below needs exactly three rows, so a wrong count ends the test here and prints
    // what was left.
    ASSERT_EQ(left.size(), 3u) << ::testing::PrintToString(left);
    EXPECT_TRUE(left[0].starts_with("device_id="));
    EXPECT_TRUE(left[1].starts_with("device_name="));
    EXPECT_EQ(left[2], "last_account_id=u-1");
    for (const char* entry : {"user-tokens", "user-info", "user-refresh-failures"}) {
      EXPECT_FALSE(world.entry(entry).has_value()) << entry;
    }
    EXPECT_EQ(world.entry("user-auth-credentials").has_value(),
              std::string(name) == "user_sign_out");
    EXPECT_FALSE(harness->app().state<desktop::ActiveSession>()->lock()->has_value());
    EXPECT_FALSE(harness->app().state<CachedAuthState>()->cached.has_value());
    EXPECT_FALSE(harness->app().state<desktop::SseState>()->running.load());
    EXPECT_FALSE(world.service().has_cached_tokens());
    // A depth that stayed above zero would make later status calls answer signed out, even after a
    // new sign-in.
    EXPECT_EQ(world.service().sign_out_depth(), 0u);
    EXPECT_EQ(harness->call("get_user_auth_status").answer,
              ok_answer(R"({"has_credentials":true,"is_signed_in":false,"user":null})"));
  }
}

TEST_F(SignOutCommand, AFailedWipeNoLongerSignsTheUserBackIn) {
  sign_in_everywhere();
  ASSERT_TRUE(exec(*app_pool(),
                   "CREATE TRIGGER refuse_wipe BEFORE DELETE ON tasks BEGIN SELECT RAISE(ABORT, "
                   "'wipe refused'); END")
                  .has_value());
  // SQLite fires this trigger once per deleted row, so an empty table would let the wipe through.
  // One task is enough to make it fail.
  ASSERT_TRUE(exec(*app_pool(),
                   "INSERT INTO tasks (id, title, created_at) VALUES ('t-1', 'x', "
                   "'2024-05-01T10:00:00+00:00')")
                  .has_value());
  const auto answer = harness->call("user_sign_out").answer;
  EXPECT_TRUE(answer.starts_with(R"({"err":"Failed to clear user data: wipe refused)")) << answer;
  EXPECT_EQ(one(*app_pool(), "SELECT value FROM key_value_store WHERE key = 'last_account_id'"),
            "u-1");
  // The plain copies are gone although the wipe failed. Had they been undone along with it, the
  // next status call would restore the user from them.
  EXPECT_EQ(one(*app_pool(),
                "SELECT COUNT(*) FROM key_value_store WHERE key IN ('auth_tokens', 'auth_user')"),
            "0");
  // The cached user stays, but with no tokens left the status falls through to the copies.
  EXPECT_TRUE(harness->app().state<CachedAuthState>()->cached.has_value());
  EXPECT_EQ(harness->call("get_user_auth_status").answer,
            ok_answer(R"({"has_credentials":true,"is_signed_in":false,"user":null})"));
}

// The wipe itself succeeds here, so the failed removal becomes the command's answer. The sign-out
// must still end properly, which the depth of zero shows.
TEST_F(SignOutCommand, ALegacyEntryFailureReportsOnlyWhenTheWipeWorked) {
  world.secrets().fail(FakeSecretStore::Op::Remove, "refused");
  EXPECT_EQ(harness->call("delete_user_auth_credentials").answer, err_answer("refused"));
  EXPECT_EQ(world.service().sign_out_depth(), 0u);
}

// What a sign-out would drop unsent: read from the queue, whatever the status last counted.
TEST_F(SignOutCommand, TheUnsyncedCountReadsTheQueueItself) {
  auto& pool = *app_pool();
  // Before the first sync run there is no queue, so nothing can be pending.
  EXPECT_EQ(harness->call("get_unsynced_change_count").answer, ok_answer("0"));

  ASSERT_TRUE(sync_queue::init_sync_tables(pool));
  // Three changes are queued and one is then marked as synced directly in SQL, which leaves two
  // unsent.
  for (const char* id : {"t-1", "t-2", "t-3"}) {
    ASSERT_TRUE(sync_queue::queue_sync_operation(pool, models::SyncEntity::Task, id,
                                                 models::SyncOperation::Update, "{}"));
  }
  ASSERT_TRUE(exec(pool, "UPDATE sync_queue SET synced = 1 WHERE entity_id = 't-1'"));
  // A status count left stale by another path is put right by the answer.
  sync_queue::set_pending_count(0);
  EXPECT_EQ(harness->call("get_unsynced_change_count").answer, ok_answer("2"));
  EXPECT_EQ(sync_queue::pending_count(), 2);
  // The pending count belongs to the process, not to this pool, so it is reset before other tests
  // read it.
  sync_queue::reset_process_state();
}

}  // namespace
}  // namespace lumenwick::test
