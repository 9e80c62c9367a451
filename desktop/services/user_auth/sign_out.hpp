#pragma once

// Sign-out, which ends the account's presence on this device, and the wipe of a prior account
// when a different one signs in.

#include <chrono>
#include <string_view>

#include "core/database/pool.hpp"
#include "core/util/result.hpp"
#include "desktop/common/state.hpp"
#include "desktop/services/user_auth/stores.hpp"

namespace lumenwick::desktop::user_auth {

// How long a sign-out gives a running synchronisation to finish, and how often it looks.
inline constexpr std::chrono::milliseconds kSyncWaitLimit{10'000};
inline constexpr std::chrono::milliseconds kSyncPollInterval{100};

// Marks a sign-out as running for as long as it lives: raises the epoch, then the depth, and
// lowers the depth on every way out. Sign-outs may overlap; the depth is back at zero when the
// last one ends.
class SignOutGuard {
 public:
  explicit SignOutGuard(UserAuthService& service);
  ~SignOutGuard();
  SignOutGuard(const SignOutGuard&) = delete;
  SignOutGuard& operator=(const SignOutGuard&) = delete;

 private:
  UserAuthService& m_service;
};

// The shared state a sign-out clears.
struct SignOutTargets {
  CachedAuthState& cached;
  database::Pool& pool;
  ActiveSession& active;
  SseState& sse;
};

// Clears the refresh-failure record, the tokens in all three places and the profile's copy and
// entry. Stops at a failed token delete, leaving the profile.
util::Result<void> sign_out(UserAuthService& service);

// Stops the live-event client, forgets the running session, removes the sign-in records and
// the plain copies, waits up to kSyncWaitLimit for a running synchronisation, deletes the
// account key and the calendar tokens and wipes the user data, keeping `last_account_id`.
// A failed wipe fails with "Failed to clear user data: {}" and leaves the cached user; otherwise
// the error of `sign_out`, if any.
util::Result<void> run_sign_out_wipe(UserAuthService& service, const SignOutTargets& targets);

enum class LegacyEntry { Keep, Delete };

// The body of "user_sign_out" (Keep) and "delete_user_auth_credentials" (Delete, which also
// removes the legacy credentials entry whatever the wipe gave), inside a SignOutGuard. The
// wipe's error comes first.
util::Result<void> run_sign_out_command(UserAuthService& service, const SignOutTargets& targets,
                                        LegacyEntry legacy);

// Before the first synchronisation of a sign-in: when `last_account_id` names another account
// than `account_id`, deletes the account key, the calendar tokens and the user data and forgets
// the running session. A failed wipe keeps the session and fails with "Failed to clear prior
// account data: {}", so that the sign-in cannot push one account's data under another.
util::Result<void> wipe_prior_account_if_switched(UserAuthService& service, database::Pool& pool,
                                                  ActiveSession& active,
                                                  std::string_view account_id);

// Empties the pull watermark at every sign-in; a failure is only logged at Debug.
void reset_pull_watermark(database::Pool& pool);

}  // namespace lumenwick::desktop::user_auth
