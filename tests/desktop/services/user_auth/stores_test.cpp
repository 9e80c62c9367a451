// The token and profile stores over their three places: memory, the wrapped database copy and
// the secret store.
#include "desktop/services/user_auth/stores.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "desktop/services/user_auth/sign_out.hpp"
#include "tests/desktop/services/user_auth/auth_world.hpp"

namespace lumenwick::test {
namespace {

using desktop::user_auth::kTokensEntry;
using desktop::user_auth::kTokensKey;
using desktop::user_auth::kUserInfoEntry;
using desktop::user_auth::kUserInfoKey;
using desktop::user_auth::SignOutGuard;
using desktop::user_auth::to_json_text;
using models::UserInfo;

const std::string kCacheJson = R"({"access_token":"cache"})";
// The row and the entry each hold a token named after the place, so the access token that comes
// back tells which place answered.
const std::string kRowJson = R"({"access_token":"row"})";
const std::string kEntryJson = R"({"access_token":"entry"})";

// The states of the database copy before the load: missing, wrapped by this machine, valid JSON
// not yet wrapped, unwrapped text that is no JSON, and wrapped under another machine's id.
enum class Row { None, Wrapped, Plain, PlainNotJson, ForeignWrap };
// None means the secret store answers that it has nothing; Unreachable means it fails to answer.
// Both load as no tokens, but only the first answer is remembered.
enum class Entry { None, Valid, NotJson, Unreachable };

// One combination of the three places with the expected winner. Each case also says how the
// database copy must look afterwards, because a load may rewrite it.
struct LoadCase {
  const char* name;
  // Whether the service has been given the database pool. The test plants the row through the
  // world either way, so a copy can exist that the service must not read.
  PoolHandedOver handed;
  bool cached;
  Row row;
  Entry entry;
  // "cache", "row", "entry", "" for none, "error" for a failed load.
  std::string expected;
  // What the row holds afterwards: wrapped (true) or as planted (false).
  bool row_wrapped_after;
};

// The order is memory, database copy, secret store. A copy that cannot be used falls through to
// the entry, but broken JSON in the entry is an error, as no place is left to try.
TEST(UserAuthStores, TokensComeFromTheFirstPlaceThatHasThem) {
  const std::vector<LoadCase> cases = {
      {"cache wins over everything", PoolHandedOver::Yes, true, Row::Wrapped, Entry::Valid, "cache",
       true},
      {"wrapped copy before the entry", PoolHandedOver::Yes, false, Row::Wrapped, Entry::Valid,
       "row", true},
      {"plain copy read and wrapped in place", PoolHandedOver::Yes, false, Row::Plain, Entry::None,
       "row", true},
      {"plain copy that is no JSON: wrapped, then the entry", PoolHandedOver::Yes, false,
       Row::PlainNotJson, Entry::Valid, "entry", true},
      {"copy wrapped on another machine: the entry", PoolHandedOver::Yes, false, Row::ForeignWrap,
       Entry::Valid, "entry", false},
      {"no pool: the copy is not read", PoolHandedOver::No, false, Row::Wrapped, Entry::Valid,
       "entry", true},
      {"entry only", PoolHandedOver::Yes, false, Row::None, Entry::Valid, "entry", false},
      {"invalid JSON in the entry is an error", PoolHandedOver::Yes, false, Row::None,
       Entry::NotJson, "error", false},
      {"unreachable store counts as none", PoolHandedOver::Yes, false, Row::None,
       Entry::Unreachable, "", false},
      {"nothing anywhere", PoolHandedOver::Yes, false, Row::None, Entry::None, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new world for each case, so no cached token or remembered answer carries over to the next
    // one.
    AuthWorld world(c.handed);
    if (c.cached) {
      // Storing also writes the row and the entry. The switches below overwrite both, so that
      // "cache" is left in memory alone.
      ASSERT_TRUE(world.service().store_user_tokens(tokens_of("cache", std::nullopt)).has_value());
    }
    DatabaseEnv other_machine;
    other_machine.set_machine_id("fedcba9876543210fedcba9876543210");
    switch (c.row) {
      case Row::None:
        (void)database::delete_key_value(world.pool(), kTokensKey);
        break;
      case Row::Wrapped:
        world.put_row(kTokensKey, world.wrap(kRowJson));
        break;
      case Row::Plain:
        world.put_row(kTokensKey, kRowJson);
        break;
      case Row::PlainNotJson:
        world.put_row(kTokensKey, "not json");
        break;
      case Row::ForeignWrap:
        // Wrapped with the other machine's id, so this machine cannot open it. The load must then
        // leave the row as it is, not wrap it a second time.
        world.put_row(kTokensKey,
                      encryption::local_wrap(kRowJson, other_machine.context().machine_id).value());
        break;
    }
    // Taken before the load, because the load may rewrite the row and the check at the end needs
    // the text as planted.
    const std::string planted = world.row(kTokensKey).value_or("");
    switch (c.entry) {
      case Entry::None:
        (void)world.secrets().remove(kSecretService, kTokensEntry);
        break;
      case Entry::Valid:
        world.secrets().put(kSecretService, kTokensEntry, kEntryJson);
        break;
      case Entry::NotJson:
        // JSON cut off after the colon: the entry exists but cannot be read, which must not pass
        // for being signed out without a word.
        world.secrets().put(kSecretService, kTokensEntry, "{\"access_token\":");
        break;
      case Entry::Unreachable:
        world.secrets().make_unreachable();
        break;
    }
    // Drops what the setup logged, so that the counts below cover only the load and the
    // is_signed_in calls.
    world.lines().clear();

    auto loaded = world.service().load_user_tokens();
    if (c.expected == "error") {
      EXPECT_FALSE(loaded.has_value());
      // is_signed_in returns a plain bool and cannot pass the error on, so it answers false and
      // leaves the reason in a warning.
      EXPECT_FALSE(world.service().is_signed_in());
      EXPECT_TRUE(world.lines().any_containing("WARN is_signed_in() = false (keyring error: "));
    } else if (c.expected.empty()) {
      ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
      EXPECT_FALSE(loaded->has_value());
      EXPECT_FALSE(world.service().is_signed_in());
      // A store that answered "none" is not asked again; one that failed is.
      EXPECT_EQ(world.lines().count("INFO No tokens in keyring, cache, or SQLite"),
                c.entry == Entry::Unreachable ? 2 : 1);
    } else {
      ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
      ASSERT_TRUE(loaded->has_value());
      EXPECT_EQ((*loaded)->access_token, c.expected);
      // Found anywhere, it is cached: the places no longer matter.
      EXPECT_TRUE(world.service().has_cached_tokens());
      // With the secret store cut off, a token that came from the entry can now be answered from
      // memory only.
      world.secrets().make_unreachable();
      EXPECT_EQ(world.service().load_user_tokens().value()->access_token, c.expected);
      EXPECT_TRUE(world.service().is_signed_in());
    }
    if (c.row != Row::None) {
      const std::string after = world.row(kTokensKey).value_or("");
      // The copy that is no JSON ends up wrapped as well, even though its content was of no use:
      // wrapping does not depend on the text being readable as tokens.
      if (c.row_wrapped_after) {
        EXPECT_TRUE(after.starts_with("$LWRAP1:")) << after;
        if (c.row == Row::Plain) {
          // The wrapping must change the form only; unwrapped, the row is still the planted text
          // byte for byte.
          EXPECT_EQ(world.unwrapped_row(kTokensKey), kRowJson);
        }
      } else {
        EXPECT_EQ(after, planted);
      }
    }
  }
}

// A sign-in can come before the database is ready. Storing then succeeds without a copy, and no
// error tells the caller that the copy was left out.
TEST(UserAuthStores, BeforeThePoolIsHandedOverOnlyCacheAndEntryAreWritten) {
  AuthWorld world(PoolHandedOver::No);
  ASSERT_TRUE(world.service().store_user_tokens(tokens_of("a", "r", 100)).has_value());
  EXPECT_FALSE(world.row(kTokensKey).has_value());
  EXPECT_EQ(world.entry(kTokensEntry),
            R"({"access_token":"a","refresh_token":"r","id_token":null,"expires_at":100})");
  world.rebuild();
  // No row was written, so after the rebuild the tokens have to come back from the entry, with the
  // expiry of 100 intact.
  EXPECT_EQ(world.service().load_user_tokens().value(), tokens_of("a", "r", 100));
}

// The error tells the caller that the secret store did not take the tokens, not that they are
// lost: memory and the wrapped copy are written all the same.
TEST(UserAuthStores, WithoutSecretStoreTheStoreFailsButCacheAndCopyHoldTheTokens) {
  AuthWorld world;
  world.secrets().make_unreachable("no bus");
  auto stored = world.service().store_user_tokens(tokens_of("a"));
  ASSERT_FALSE(stored.has_value());
  EXPECT_EQ(stored.error().message, "no bus");
  EXPECT_TRUE(world.lines().any_containing("WARN Failed to store tokens in keyring: no bus"));
  EXPECT_EQ(world.service().load_user_tokens().value()->access_token, "a");
  EXPECT_EQ(world.unwrapped_row(kTokensKey), to_json_text(tokens_of("a")));
  world.rebuild();
  // The secret store is still unreachable after the rebuild, so it is the database copy that keeps
  // the user signed in.
  EXPECT_EQ(world.service().load_user_tokens().value()->access_token, "a");
}

// Tokens that land after a sign-out would sign the user in again. The three blocks put the
// sign-out before the write, wholly inside it, and started inside it but still running.
TEST(UserAuthStores, TokenWritesDuringASignOutAreRefusedOrUndone) {
  {
    AuthWorld world;
    // The guard is alive before the store begins, so the call is refused up front: nothing reaches
    // the cache, the database or the secret store, as the zero calls show.
    SignOutGuard signing_out(world.service());
    auto stored = world.service().store_user_tokens(tokens_of("a"));
    ASSERT_FALSE(stored.has_value());
    EXPECT_EQ(stored.error().message, "Sign-out in progress");
    EXPECT_FALSE(world.service().has_cached_tokens());
    EXPECT_FALSE(world.row(kTokensKey).has_value());
    EXPECT_EQ(world.secrets().total_calls(), 0);
  }
  {
    // The sign-out starts right after the database write, and ends before the store returns:
    // the epoch still tells.
    AuthWorld world;
    // The hook runs between the database write and the return. Its guard is destroyed at once, so
    // the depth is 0 again when the store checks, and only the changed epoch gives the sign-out
    // away.
    world.service().set_after_token_write_hook_for_tests(
        [&] { SignOutGuard started_and_ended(world.service()); });
    auto stored = world.service().store_user_tokens(tokens_of("a"));
    ASSERT_FALSE(stored.has_value());
    EXPECT_EQ(stored.error().message, "Sign-out in progress");
    EXPECT_TRUE(world.lines().any_containing(
        "INFO [Auth] Sign-out raced token storage, discarding the tokens just written"));
    // Undoing covers all three places, as each one alone would be enough for a later load to find
    // the tokens.
    EXPECT_FALSE(world.service().has_cached_tokens());
    EXPECT_FALSE(world.row(kTokensKey).has_value());
    EXPECT_FALSE(world.entry(kTokensEntry).has_value());
  }
  {
    // Still running after the write, and the secret store failing too: the race is reported.
    AuthWorld world;
    // Optional, so that the hook can start a sign-out that outlives the hook's own call. It is
    // declared after the world because the guard must end before the service it refers to.
    std::optional<SignOutGuard> running;
    world.secrets().fail(FakeSecretStore::Op::Set, "refused");
    world.service().set_after_token_write_hook_for_tests([&] { running.emplace(world.service()); });
    auto stored = world.service().store_user_tokens(tokens_of("a"));
    ASSERT_FALSE(stored.has_value());
    // Two errors compete here, "refused" from the secret store and the race. The race wins, since
    // it is the reason the tokens are gone.
    EXPECT_EQ(stored.error().message, "Sign-out in progress");
    EXPECT_FALSE(world.row(kTokensKey).has_value());
    EXPECT_EQ(world.service().sign_out_depth(), 1u);
    running.reset();
    EXPECT_EQ(world.service().sign_out_depth(), 0u);
  }
}

// The profile is looked up in the opposite order to the tokens: the secret store first, the
// database copy second. The two users differ in every field but the absent avatar, so a mix-up
// shows.
TEST(UserAuthStores, ProfileComesFromTheEntryThenTheCopy) {
  const UserInfo entry_user{"u-entry", "e@x.y", {}, {}, "google"};
  const UserInfo copy_user{"u-copy", "c@x.y", "C", {}, "apple"};
  AuthWorld world;
  world.put_row(kUserInfoKey, world.wrap(to_json_text(copy_user)));

  // No entry: the copy.
  EXPECT_EQ(world.service().load_user_info().value(), copy_user);
  EXPECT_TRUE(world.lines().any_containing(
      "INFO [Auth] User info loaded from SQLite fallback for user_id=u-copy"));

  // An entry beats the copy; invalid JSON there is an error, not the copy.
  world.secrets().put(kSecretService, kUserInfoEntry, to_json_text(entry_user));
  // The load just before returned the copy, yet this one sees the new entry: the first result is
  // not held in memory.
  EXPECT_EQ(world.service().load_user_info().value(), entry_user);
  // Valid JSON but without an id, so it is no valid profile. Falling back to the copy here could
  // hide a damaged entry.
  world.secrets().put(kSecretService, kUserInfoEntry, R"({"email":"no id"})");
  EXPECT_FALSE(world.service().load_user_info().has_value());

  // Unreachable: the copy with a Warn line, and without a copy the store's error.
  world.secrets().make_unreachable("no bus");
  world.lines().clear();
  EXPECT_EQ(world.service().load_user_info().value(), copy_user);
  EXPECT_TRUE(world.lines().any_containing(
      "WARN [Auth] Keyring error (no bus), user info loaded from SQLite fallback"));
  (void)database::delete_key_value(world.pool(), kUserInfoKey);
  // With no copy left, the store's error is returned rather than an empty result, so the caller
  // can tell "could not look" from "no profile", which the last check covers.
  auto failed = world.service().load_user_info();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "no bus");
  EXPECT_TRUE(world.lines().any_containing("WARN Failed to load user info from keyring: no bus"));

  // Healed, with neither place: none.
  world.secrets().heal();
  (void)world.secrets().remove(kSecretService, kUserInfoEntry);
  EXPECT_FALSE(world.service().load_user_info().value().has_value());
}

// Both places get the same JSON, but only the database copy is wrapped.
TEST(UserAuthStores, StoringTheProfileWritesAWrappedCopyAndTheEntry) {
  const UserInfo user{"u-1", "a@b.c", "Zoë", {}, "google"};
  AuthWorld world;
  ASSERT_TRUE(world.service().store_user_info(user).has_value());
  EXPECT_EQ(world.entry(kUserInfoEntry), to_json_text(user));
  EXPECT_TRUE(world.row(kUserInfoKey).value_or("").starts_with("$LWRAP1:"));
  EXPECT_EQ(world.unwrapped_row(kUserInfoKey), to_json_text(user));
  EXPECT_EQ(world.service().load_user_info_from_db(), user);

  // Removes the database copy only, so the profile can still be loaded from the secret store
  // afterwards.
  world.service().delete_user_info();
  EXPECT_FALSE(world.row(kUserInfoKey).has_value());
  EXPECT_EQ(world.entry(kUserInfoEntry), to_json_text(user));  // the sign-out removes it

  world.secrets().fail(FakeSecretStore::Op::Set, "refused");
  auto failed = world.service().store_user_info(user);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "refused");
  // The row was deleted above, so finding it again shows that the copy is written even when the
  // secret store refuses the entry.
  EXPECT_EQ(world.unwrapped_row(kUserInfoKey), to_json_text(user));
}

// Deleting can be repeated without harm: a missing entry is success, while an entry the store
// refuses to remove is an error.
TEST(UserAuthStores, DeletingWhatIsNotThereSucceedsAndAStoreErrorIsReturned) {
  AuthWorld world;
  EXPECT_TRUE(world.service().delete_user_tokens().has_value());
  EXPECT_TRUE(world.service().delete_credentials().has_value());

  world.secrets().put(kSecretService, "user-auth-credentials", "{}");
  ASSERT_TRUE(world.service().store_user_tokens(tokens_of("a")).has_value());
  world.secrets().fail(FakeSecretStore::Op::Remove, "refused");
  // The error concerns the entry alone. Were the cache or the copy kept on failure, the next load
  // would sign the user in again from there.
  EXPECT_EQ(world.service().delete_user_tokens().error().message, "refused");
  // Cache and copy are gone all the same.
  EXPECT_FALSE(world.service().has_cached_tokens());
  EXPECT_FALSE(world.row(kTokensKey).has_value());
  EXPECT_EQ(world.service().delete_credentials().error().message, "refused");
  // The refused delete left the entry in place, so the same call works once the store does.
  world.secrets().heal();
  EXPECT_TRUE(world.service().delete_credentials().has_value());
  EXPECT_FALSE(world.entry("user-auth-credentials").has_value());
}

// Loading an unwrapped row queues a write that puts the wrapped form in its place. If the delete
// comes in between, that write must change nothing: inserting the row again would bring the tokens
// back after they were deleted.
TEST(UserAuthStores, ARewrapNeverBringsBackADeletedRow) {
  AuthWorld world;
  // Planted unwrapped on purpose; a row that is already wrapped would give the load nothing to
  // rewrite.
  world.put_row(kTokensKey, kRowJson);
  ASSERT_TRUE(world.service().load_user_tokens().value().has_value());  // queues the rewrap
  ASSERT_TRUE(world.service().delete_user_tokens().has_value());
  EXPECT_FALSE(world.row(kTokensKey).has_value());
}

}  // namespace
}  // namespace lumenwick::test
