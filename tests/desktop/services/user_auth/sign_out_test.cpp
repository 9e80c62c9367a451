// The sign-out wipe, the account-switch wipe and the pull watermark, on a real database.
#include "desktop/services/user_auth/sign_out.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>

#include "core/database/key_value.hpp"
#include "core/encryption/account_key.hpp"
#include "desktop/services/sync/apply/apply.hpp"
#include "desktop/services/sync/remote_session.hpp"
#include "tests/desktop/services/user_auth/auth_world.hpp"

namespace lumenwick::test {
namespace {

using namespace std::chrono_literals;
using desktop::user_auth::kTokensEntry;
using desktop::user_auth::kUserInfoEntry;
using desktop::user_auth::kUserInfoKey;
using desktop::user_auth::reset_pull_watermark;
using desktop::user_auth::run_sign_out_wipe;
using desktop::user_auth::SignOutGuard;
using desktop::user_auth::wipe_prior_account_if_switched;

// Makes the data wipe fail on demand. The text given to RAISE becomes the database error, which
// the failed-switch test looks for in the message and in the log. The trigger fires per deleted
// row, so it does nothing while `tasks` is empty.
constexpr const char* kRefuseWipe =
    "CREATE TRIGGER refuse_wipe BEFORE DELETE ON tasks BEGIN SELECT RAISE(ABORT, 'wipe refused'); "
    "END";
// The row that gives the trigger something to refuse. Without it the delete would touch no row and
// the wipe would succeed.
constexpr const char* kOneTask =
    "INSERT INTO tasks (id, title, created_at) VALUES ('t-1', 'x', '2024-05-01T10:00:00+00:00')";

// The tests only ask whether a session is present, so the default start time does not matter.
models::FocusSession running_session() {
  models::FocusSession session;
  session.id = util::uuid_v4();
  session.started_at = util::Instant{};
  return session;
}

// Holds one signed-in device: the service with its secret store and database, plus the memory
// state a sign-out must clear. The calendar delete and the sync check are replaced by hooks that
// the tests steer through `syncing`, `calendar_result` and `calendar_deletes`.
class SignOut : public ::testing::Test {
 protected:
  // The hooks capture `this` and read the members when called, so a test can change `syncing` or
  // `calendar_result` after construction. They are set before rebuild(); add new ones above that
  // call.
  SignOut() {
    world.m_account_keys = &keys;
    world.m_is_syncing = [this] { return syncing.load(); };
    world.m_delete_calendar_tokens = [this]() -> util::Result<void> {
      ++calendar_deletes;
      return calendar_result;
    };
    world.rebuild();
  }

  // Made anew for each wipe from the fixture's own members, which the tests then inspect to see
  // what was cleared.
  desktop::user_auth::SignOutTargets targets() { return {cached, world.pool(), active, *sse}; }

  // Plants account state in the secret store, the database and memory, and can be called again
  // after a wipe. A failed ASSERT in here returns only from this helper, so the test itself would
  // carry on.
  void sign_in_everywhere() {
    ASSERT_TRUE(world.service().store_user_tokens(tokens_of("at1")).has_value());
    ASSERT_TRUE(world.service()
                    .store_user_info(models::UserInfo{"u-1", "a@b.c", {}, {}, "google"})
                    .has_value());
    ASSERT_TRUE(keys.store_account_key(encryption::AccountKey::generate(), &world.pool()));
    // The id that wipe_prior_account_if_switched compares with the account signing in. After this
    // helper, "u-1" is the same account and another id is a switch.
    world.put_row(database::kLastAccountIdKey, "u-1");
    // Stands for the account's data: the tests take the absence of this row as the sign that the
    // database wipe ran.
    world.put_row("progression", "{}");
    world.put_row(database::kAuthTokensKey, "{}");
    world.put_row(database::kAuthUserKey, "{}");
    *active.lock() = running_session();
    cached.cached = desktop::CachedAuth{models::UserInfo{"u-1", "a@b.c", {}, {}, "google"}, true};
  }

  // Declaration order matters: `keys` is built from the world's secret store and machine id, so
  // `world` must come first and is destroyed last.
  AuthWorld world;
  desktop::AccountKeyStore keys{world.secrets(), world.env().context().machine_id};
  desktop::CachedAuthState cached;
  desktop::ActiveSession active;
  std::shared_ptr<desktop::SseState> sse = desktop::SseState::make();
  std::atomic<bool> syncing = false;
  int calendar_deletes = 0;
  // Success by default; a test assigns an error to make the calendar hook fail.
  util::Result<void> calendar_result;
};

// Three runs: no sync, a sync that never ends and one that ends midway. The limit exists so that a
// stuck sync cannot block a sign-out for good.
TEST_F(SignOut, WaitsForARunningSyncAtMostTenSecondsPollingEvery100ms) {
  sign_in_everywhere();
  ASSERT_TRUE(run_sign_out_wipe(world.service(), targets()).has_value());
  EXPECT_TRUE(world.clock().sleeps().empty());
  EXPECT_FALSE(world.lines().any_containing("sync still in flight"));

  // Stuck: about 100 polls, then the line, and the wipe goes on.
  sign_in_everywhere();
  syncing = true;
  ASSERT_TRUE(run_sign_out_wipe(world.service(), targets()).has_value());
  const auto sleeps = world.clock().sleeps();
  // 100 sleeps of 100 ms make the 10000 ms named in the log line. The first run slept not at all,
  // so these belong to the second run alone.
  EXPECT_EQ(sleeps.size(), 100u);
  for (auto slept : sleeps) EXPECT_EQ(slept, 100ms);
  EXPECT_EQ(
      world.lines().count("err: [Auth] Signing out with a sync still in flight after 10000ms"), 1);
  EXPECT_FALSE(world.row("progression").has_value());

  // Finishing after three polls: no line.
  world.clock().clear_sleeps();
  world.lines().clear();
  // Clears the flag during the third sleep. Exactly three sleeps then prove that the wipe looks at
  // the flag again after each one and stops waiting at once. The earlier 100 entries had to be
  // cleared first for this count to work.
  world.clock().on_sleep([&](auto) {
    if (world.clock().sleeps().size() == 3) syncing = false;
  });
  syncing = true;
  ASSERT_TRUE(run_sign_out_wipe(world.service(), targets()).has_value());
  EXPECT_EQ(world.clock().sleeps().size(), 3u);
  EXPECT_FALSE(world.lines().any_containing("sync still in flight"));
}

// The token delete may fail early, but its error is held back and returned at the end. Returning
// at once would leave the account's data on the device.
TEST_F(SignOut, AFailedTokenDeleteIsReportedAfterTheWholeWipe) {
  sign_in_everywhere();
  world.secrets().fail(FakeSecretStore::Op::Remove, "refused");
  auto result = run_sign_out_wipe(world.service(), targets());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "refused");
  // The profile stays in the secret store, the rest of the sign-out ran.
  EXPECT_TRUE(world.entry(kUserInfoEntry).has_value());
  EXPECT_FALSE(world.row("progression").has_value());
  // The account id outlives the wipe, so that the next sign-in can still be recognised as the same
  // account or another one.
  EXPECT_EQ(world.row(database::kLastAccountIdKey), "u-1");
  EXPECT_FALSE(cached.cached.has_value());
  EXPECT_FALSE(active.lock()->has_value());
  EXPECT_FALSE(sse->running.load());

  // Without any secret store: the same, although the data is gone.
  world.secrets().heal();
  // The store must be healed before this call, because storing tokens and profile reports an error
  // when the secret store does. For the same reason it is made unreachable only afterwards.
  sign_in_everywhere();
  world.secrets().make_unreachable("no bus");
  EXPECT_EQ(run_sign_out_wipe(world.service(), targets()).error().message, "no bus");
  EXPECT_FALSE(world.row("progression").has_value());
}

// Having nothing to delete counts as success. No account id row may remain either, since a later
// sign-in would be compared with it.
TEST_F(SignOut, SignedOutAlreadySucceedsAndLeavesNoAccountId) {
  ASSERT_TRUE(run_sign_out_wipe(world.service(), targets()).has_value());
  EXPECT_FALSE(world.row(database::kLastAccountIdKey).has_value());
  world.put_row(database::kLastAccountIdKey, "");
  ASSERT_TRUE(run_sign_out_wipe(world.service(), targets()).has_value());
  EXPECT_FALSE(world.row(database::kLastAccountIdKey).has_value());
}

// Unlike a failed token delete, a calendar failure does not change the result: it is logged once
// and not tried again.
TEST_F(SignOut, ACalendarFailureIsPrintedAndSkipped) {
  sign_in_everywhere();
  calendar_result = std::unexpected(util::Error{"keyring locked"});
  ASSERT_TRUE(run_sign_out_wipe(world.service(), targets()).has_value());
  EXPECT_EQ(calendar_deletes, 1);
  EXPECT_EQ(world.lines().count(
                "err: [Auth] Failed to delete Google Calendar tokens on sign-out: keyring locked"),
            1);
  // The account key is gone too, so the calendar failure did not cut the wipe short.
  EXPECT_FALSE(keys.load_account_key(&world.pool()).value().has_value());
}

// The depth counts the guards alive now and the epoch counts sign-outs. With a plain flag, the end
// of the inner guard would look like the end of both.
TEST_F(SignOut, OverlappingSignOutsKeepTheDepthUpUntilTheLastEnds) {
  {
    SignOutGuard first(world.service());
    {
      SignOutGuard second(world.service());
      EXPECT_EQ(world.service().sign_out_depth(), 2u);
    }
    EXPECT_EQ(world.service().sign_out_depth(), 1u);
  }
  EXPECT_EQ(world.service().sign_out_depth(), 0u);
  // The depth is back at 0, but the epoch keeps its 2. That lets a token store notice a sign-out
  // that began and ended while it was writing.
  EXPECT_EQ(world.service().sign_out_epoch(), 2u);
}

TEST_F(SignOut, ASwitchToAnotherAccountWipesThePriorOne) {
  // First sign-in on the device, and the same account again: nothing happens.
  sign_in_everywhere();
  (void)database::delete_key_value(world.pool(), database::kLastAccountIdKey);
  // With no recorded id there is no prior account to wipe, so "u-2" passes without touching
  // anything.
  ASSERT_TRUE(wipe_prior_account_if_switched(world.service(), world.pool(), active, "u-2"));
  world.put_row(database::kLastAccountIdKey, "u-1");
  ASSERT_TRUE(wipe_prior_account_if_switched(world.service(), world.pool(), active, "u-1"));
  EXPECT_TRUE(active.lock()->has_value());
  EXPECT_TRUE(world.row("progression").has_value());
  EXPECT_EQ(calendar_deletes, 0);
  EXPECT_FALSE(world.lines().any_containing("Account switch detected"));

  // Another account: the key, the calendar tokens, the data and the session go; the new
  // account's tokens and profile stay in memory and the secret store.
  ASSERT_TRUE(wipe_prior_account_if_switched(world.service(), world.pool(), active, "u-1 "));
  // The id passed above is "u-1" with a trailing space. Ids are compared exactly, with no
  // trimming, so this counts as another account.
  EXPECT_EQ(world.lines().count("err: [Auth] Account switch detected (prior account differs from "
                                "signing-in account); wiping prior key + data before first sync"),
            1);
  EXPECT_FALSE(keys.load_account_key(&world.pool()).value().has_value());
  EXPECT_EQ(calendar_deletes, 1);
  EXPECT_FALSE(world.row("progression").has_value());
  EXPECT_FALSE(world.row(kUserInfoKey).has_value());
  // The wipe removes the old id and does not record the new one itself.
  EXPECT_FALSE(world.row(database::kLastAccountIdKey).has_value());
  EXPECT_FALSE(active.lock()->has_value());
  // The tokens here are the ones sign_in_everywhere stored. What counts is that the switch wipe,
  // unlike the sign-out wipe, leaves the token cache and the secret store alone.
  EXPECT_TRUE(world.service().has_cached_tokens());
  EXPECT_TRUE(world.entry(kTokensEntry).has_value());
  EXPECT_TRUE(world.entry(kUserInfoEntry).has_value());
}

// If the old data cannot be removed, the sign-in must fail; otherwise the new account would start
// on top of the prior one's rows.
TEST_F(SignOut, AFailedSwitchWipeFailsTheSignInAndKeepsTheSession) {
  sign_in_everywhere();
  world.put_row(database::kLastAccountIdKey, "u-A");
  ASSERT_TRUE(exec(world.pool(), kRefuseWipe).has_value());
  ASSERT_TRUE(exec(world.pool(), kOneTask).has_value());
  auto result = wipe_prior_account_if_switched(world.service(), world.pool(), active, "u-B");
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(
      result.error().message.starts_with("Failed to clear prior account data: wipe refused"))
      << result.error().message;
  EXPECT_TRUE(world.lines().any_containing(
      "err: [Auth] account-switch: failed to clear prior user data: wipe refused"));
  EXPECT_TRUE(active.lock()->has_value());
  // The old id stays, so a second attempt as "u-B" is again seen as a switch and tries the wipe
  // once more.
  EXPECT_EQ(world.row(database::kLastAccountIdKey), "u-A");
}

// This cache is reached through free functions and is not part of the fixture, so it has to be
// emptied explicitly by both wipes.
TEST_F(SignOut, TheRemoteSessionCacheGoesWithTheAccount) {
  namespace sync = desktop::services::sync;
  const auto cache_one = [] {
    sync::store_remote_active_session({{"id", "s-remote"}, {"device_id", "dev-b"}},
                                      util::Instant{});
  };
  // Hides the fixture's `cached` inside this test; targets() still passes the member. Storing and
  // reading use the same instant, so no time passes between them.
  const auto cached = [] { return sync::get_remote_active_session(util::Instant{}).has_value(); };

  sign_in_everywhere();
  cache_one();
  ASSERT_TRUE(run_sign_out_wipe(world.service(), targets()).has_value());
  EXPECT_FALSE(cached());

  // Signing in as the same account keeps it; another account's sign-in empties it.
  sign_in_everywhere();
  cache_one();
  ASSERT_TRUE(wipe_prior_account_if_switched(world.service(), world.pool(), active, "u-1"));
  EXPECT_TRUE(cached());
  ASSERT_TRUE(wipe_prior_account_if_switched(world.service(), world.pool(), active, "u-2"));
  EXPECT_FALSE(cached());
}

TEST_F(SignOut, ThePullWatermarkIsEmptiedAndOnlyARealFailureIsLogged) {
  ASSERT_TRUE(exec(world.pool(),
                   "UPDATE sync_state SET last_pull_at = '2024-01-01T00:00:00+00:00' WHERE id = 1")
                  .has_value());
  reset_pull_watermark(world.pool());
  // Counts rows with a watermark set, so it accepts a row that stays with a null value.
  EXPECT_EQ(one(world.pool(), "SELECT COUNT(*) FROM sync_state WHERE last_pull_at IS NOT NULL"),
            "0");
  EXPECT_FALSE(world.lines().any_containing("No pull watermark"));

  // Dropping the table forces a real database error. It shows up as a debug line only, since a
  // sign-in can go on without the reset.
  ASSERT_TRUE(exec(world.pool(), "DROP TABLE sync_state").has_value());
  reset_pull_watermark(world.pool());
  EXPECT_TRUE(world.lines().any_containing(
      "DEBUG [Auth] No pull watermark to reset at sign-in: no such table: sync_state"));
}

// `adjust_gen` decides whether a server row replaces the local totals. The test sends the same
// row, generation 2 with 600 minutes and 600 points, once against generation 5 and once against 0.
TEST_F(SignOut, OnlyAnotherAccountStartsTheStatisticsGenerationAgain) {
  namespace sync = desktop::services::sync;
  const auto generation = [&] { return one(world.pool(), "SELECT adjust_gen FROM user_stats"); };
  const auto totals = [&] {
    return one(world.pool(), "SELECT total_focus_minutes || '|' || points FROM user_stats");
  };
  const nlohmann::json other_row = {
      {"total_focus_minutes", 600}, {"points", 600}, {"adjust_gen", 2}};
  sign_in_everywhere();
  ASSERT_TRUE(exec(world.pool(), "UPDATE user_stats SET adjust_gen = 5, points = 40 WHERE id = 1")
                  .has_value());

  // The same account after a sign-out: its row on the server merges against generation 5.
  ASSERT_TRUE(run_sign_out_wipe(world.service(), targets()).has_value());
  ASSERT_TRUE(wipe_prior_account_if_switched(world.service(), world.pool(), active, "u-1"));
  // The sign-out cleared the 40 points but kept the generation, and the same account's sign-in
  // leaves it at 5 too.
  EXPECT_EQ(generation(), "5");
  ASSERT_TRUE(sync::apply_stats_from_json(world.pool(), other_row).has_value());
  // Generation 2 is behind the local 5, so the 600s are not taken and the totals stay at zero.
  EXPECT_EQ(totals(), "0|0");

  // Another account: its row at generation 2 is taken whole.
  ASSERT_TRUE(wipe_prior_account_if_switched(world.service(), world.pool(), active, "u-2"));
  // Left at 5, the generation would make the new account's row look outdated and its totals would
  // be lost. From 0, generation 2 is newer, so the row is taken and its generation with it.
  EXPECT_EQ(generation(), "0");
  ASSERT_TRUE(sync::apply_stats_from_json(world.pool(), other_row).has_value());
  EXPECT_EQ(totals(), "600|600");
  EXPECT_EQ(generation(), "2");
}

}  // namespace
}  // namespace lumenwick::test
