#include "desktop/services/user_auth/sign_out.hpp"

#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "core/database/key_value.hpp"
#include "core/database/pull_watermark.hpp"
#include "core/database/wipe.hpp"
#include "core/util/line_sink.hpp"
#include "desktop/services/sync/remote_session.hpp"
#include "desktop/services/user_auth/account_switch.hpp"

namespace lumenwick::desktop::user_auth {

namespace {

constexpr std::string_view kLogTarget = "lumenwick_desktop_lib::services::user_auth";

void err(const std::string& text) { util::write_line(util::Stream::Err, text); }

void forget_session(ActiveSession& active) { active.lock()->reset(); }

void delete_account_key(UserAuthService& service, database::Pool& pool) {
  if (auto* keys = service.config().account_keys) keys->delete_account_key(&pool);
}

util::Result<void> delete_calendar_tokens(UserAuthService& service) {
  const auto& remove = service.config().delete_calendar_tokens;
  return remove ? remove() : util::Result<void>{};
}

void wait_for_sync(UserAuthService& service) {
  const auto& is_syncing = service.config().is_syncing;
  if (!is_syncing) return;
  util::Clock& clock = service.config().clock;
  const util::MonotonicTime deadline = clock.monotonic() + kSyncWaitLimit;
  while (is_syncing()) {
    if (clock.monotonic() >= deadline) {
      err("[Auth] Signing out with a sync still in flight after " +
          std::to_string(kSyncWaitLimit.count()) + "ms");
      return;
    }
    (void)clock.sleep_for(kSyncPollInterval, std::stop_token{});
  }
}

}  // namespace

SignOutGuard::SignOutGuard(UserAuthService& service) : m_service(service) {
  // The epoch first: a token write that sees the depth still at zero sees the new epoch later.
  m_service.m_sign_out_epoch.fetch_add(1);
  m_service.m_sign_out_depth.fetch_add(1);
}

SignOutGuard::~SignOutGuard() { m_service.m_sign_out_depth.fetch_sub(1); }

util::Result<void> sign_out(UserAuthService& service) {
  (void)service.clear_refresh_failure_counter();  // a leftover record only shortens a grace
  if (auto deleted = service.delete_user_tokens(); !deleted) return deleted;
  service.delete_user_info();
  return service.config().secrets.remove(kSecretService, kUserInfoEntry);
}

util::Result<void> run_sign_out_wipe(UserAuthService& service, const SignOutTargets& targets) {
  stop_sse_connection(targets.sse);
  forget_session(targets.active);
  // The next account must not be shown this one's device and task.
  services::sync::clear_remote_active_session();

  util::Result<void> signed_out = sign_out(service);
  // The plain copies go now, not only after the wipe: left behind by a failed wipe, they would
  // sign the user back in at the next status query.
  (void)database::delete_auth_copies(targets.pool);

  wait_for_sync(service);
  delete_account_key(service, targets.pool);
  if (auto deleted = delete_calendar_tokens(service); !deleted) {
    err("[Auth] Failed to delete Google Calendar tokens on sign-out: " + deleted.error().message);
  }

  const std::optional<std::string> account = last_account_id(targets.pool);
  // The profile's queued copy must not land after the wipe.
  service.wait_for_background_writes();
  const util::Result<void> wiped = database::clear_all_user_data(targets.pool);
  if (account && !account->empty()) {
    (void)database::set_key_value(targets.pool, database::kLastAccountIdKey, *account);
  }
  if (!wiped) {
    return std::unexpected(util::Error{"Failed to clear user data: " + wiped.error().message});
  }

  {
    std::lock_guard lock(targets.cached.mutex);
    targets.cached.cached.reset();
  }
  (void)database::delete_auth_copies(targets.pool);  // nothing left to sign back in with
  return signed_out;
}

util::Result<void> run_sign_out_command(UserAuthService& service, const SignOutTargets& targets,
                                        LegacyEntry legacy) {
  SignOutGuard guard(service);
  util::Result<void> wiped = run_sign_out_wipe(service, targets);
  util::Result<void> scrubbed;
  if (legacy == LegacyEntry::Delete) scrubbed = service.delete_credentials();
  if (!wiped) return wiped;
  return scrubbed;
}

util::Result<void> wipe_prior_account_if_switched(UserAuthService& service, database::Pool& pool,
                                                  ActiveSession& active,
                                                  std::string_view account_id) {
  if (!switches_account(pool, account_id)) return {};

  err("[Auth] Account switch detected (prior account differs from signing-in account); wiping "
      "prior key + data before first sync");
  services::sync::clear_remote_active_session();
  delete_account_key(service, pool);
  (void)delete_calendar_tokens(service);  // a stale calendar link is harmless; the data is not
  service.wait_for_background_writes();
  // Another account's statistics row must not be judged against this one's generation.
  if (auto wiped = database::clear_all_user_data(pool, database::StatsGeneration::Reset); !wiped) {
    err("[Auth] account-switch: failed to clear prior user data: " + wiped.error().message);
    return std::unexpected(
        util::Error{"Failed to clear prior account data: " + wiped.error().message});
  }
  forget_session(active);
  return {};
}

void reset_pull_watermark(database::Pool& pool) {
  if (auto cleared = database::clear_pull_watermark(pool); !cleared) {
    util::log_line(util::LogLevel::Debug, kLogTarget,
                   "[Auth] No pull watermark to reset at sign-in: " + cleared.error().message);
  }
}

}  // namespace lumenwick::desktop::user_auth
