#pragma once

// The signed-in account's tokens and profile, kept in up to three places: a memory cache
// (tokens only), a machine-wrapped copy in the database's key-value store and an entry in the
// desktop secret store; and the bearer-token provider on top of them. One UserAuthService per
// process holds the cache, the sign-out counters, the refresh lock and the refresh-failure
// record. Every operation is synchronous and safe from any thread; callers are the blocking
// command bodies on the runtime's pool.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/database/pool.hpp"
#include "core/encryption/machine_id.hpp"
#include "core/encryption/secret_store.hpp"
#include "core/models/user_info.hpp"
#include "core/util/background_writer.hpp"
#include "core/util/clock.hpp"
#include "core/util/http_client.hpp"
#include "core/util/result.hpp"
#include "desktop/common/set_once.hpp"
#include "desktop/services/encryption/account_key_store.hpp"
#include "desktop/services/user_auth/bearer_token.hpp"
#include "desktop/services/user_auth/records.hpp"
#include "desktop/services/user_auth/token_provider.hpp"

namespace lumenwick::desktop::user_auth {

inline constexpr std::string_view kSecretService = "lumenwick-user-auth";
inline constexpr std::string_view kTokensEntry = "user-tokens";
inline constexpr std::string_view kUserInfoEntry = "user-info";
inline constexpr std::string_view kRefreshFailuresEntry = "user-refresh-failures";
inline constexpr std::string_view kLegacyCredentialsEntry = "user-auth-credentials";

inline constexpr std::string_view kTokensKey = "user_auth_tokens";
inline constexpr std::string_view kUserInfoKey = "user_auth_info";
inline constexpr std::string_view kRefreshFailuresKey = "user_refresh_failures";

inline constexpr std::string_view kSignOutInProgress = "Sign-out in progress";

using PoolSlot = SetOnce<std::shared_ptr<database::Pool>>;

struct UserAuthConfig {
  encryption::SecretStore& secrets;  // must outlive the service
  util::Clock& clock;                // wall time of the refresh-failure record and expiry checks
  std::string api_base_url;          // the API server's origin, no trailing slash
  util::HttpOptions http = refresh_http_options();
  // Empty until the start-up task has opened the database; until then no database copy is read
  // or written.
  const PoolSlot& pool_slot;
  encryption::MachineIdSource machine_id;
  // The sign-out's collaborators. Null keys: no account key to delete.
  AccountKeyStore* account_keys = nullptr;
  // Empty: no synchronisation ever runs.
  std::function<bool()> is_syncing;
  // Empty: no calendar tokens to delete.
  std::function<util::Result<void>()> delete_calendar_tokens;
};

class UserAuthService final : public TokenProvider {
 public:
  explicit UserAuthService(UserAuthConfig config);
  UserAuthService(const UserAuthService&) = delete;
  UserAuthService& operator=(const UserAuthService&) = delete;

  // ---- Stores -----------------------------------------------------------------------------------

  // The cache, then the database copy, then the secret store; tokens found in either are cached.
  // A secret-store failure counts as no tokens; invalid JSON in the entry is an error. Once
  // neither place had tokens (the pool handed over, the store answering), that absence is
  // remembered and logged once, until tokens are stored or deleted: a signed-out user's
  // commands do not each ask the keyring.
  util::Result<std::optional<UserTokens>> load_user_tokens();
  // Cache, database copy, then the entry. Refused with "Sign-out in progress" while a sign-out
  // runs; a sign-out that starts meanwhile makes it delete all three places and fail the same.
  // Otherwise fails only with the secret store's error, after the other two were written.
  util::Result<void> store_user_tokens(const UserTokens& tokens);
  // Cache, database copy, entry; an absent entry is success.
  util::Result<void> delete_user_tokens();
  bool has_cached_tokens() const;
  // Whether tokens can be loaded; a load error says false with a Warn line.
  bool is_signed_in();

  // The secret store first (there is no cache), the database copy when it has no entry or
  // cannot be read. Invalid JSON in the entry is an error.
  util::Result<std::optional<models::UserInfo>> load_user_info();
  // The database copy in the background, then the entry, whose failure is returned.
  util::Result<void> store_user_info(const models::UserInfo& user);
  std::optional<models::UserInfo> load_user_info_from_db();
  // Deletes the database copy in the background; the entry goes with the sign-out.
  void delete_user_info();
  // Removes the legacy entry "user-auth-credentials"; an absent entry is success.
  util::Result<void> delete_credentials();

  // ---- Bearer token -----------------------------------------------------------------------------

  // The stored access token while it has kRefreshMargin left (no lock, no request); otherwise
  // one refresh at a time for the process. "Signing out", "Not signed in", "No refresh token
  // available", or the refresh's own error.
  util::Result<std::string> get_valid_token() override;
  // tokens_need_refresh on this service's clock.
  bool tokens_need_refresh(const UserTokens& tokens) const;
  util::Result<UserTokens> refresh_user_tokens(const std::string& refresh_token) const;
  // Counts one rejected refresh in all three places; true when the tokens are to go now.
  bool record_refresh_failure_and_should_clear();
  // Forgets the record in all three places; only the secret store's failure is returned.
  util::Result<void> clear_refresh_failure_counter();

  // ---- Sign-out counters ------------------------------------------------------------------------

  // Sign-outs running now; non-zero means "signing out".
  std::uint64_t sign_out_depth() const { return m_sign_out_depth.load(); }
  // Sign-outs started in this process; a change between two readings means one began between.
  std::uint64_t sign_out_epoch() const { return m_sign_out_epoch.load(); }

  // ---- Wiring -----------------------------------------------------------------------------------

  const UserAuthConfig& config() const { return m_config; }
  // The pool from the slot; null until the start-up task filled it.
  std::shared_ptr<database::Pool> pool() const;
  // Returns once every background write queued before the call has run.
  void wait_for_background_writes() { m_writer.drain(); }
  void drain_for_tests() { wait_for_background_writes(); }
  // Runs in store_user_tokens right after its database write, so a test can start a sign-out
  // exactly there.
  void set_after_token_write_hook_for_tests(std::function<void()> hook);

 private:
  friend class SignOutGuard;

  // The wrapped copy under `key`, unwrapped; a plain row is re-wrapped in the background.
  std::optional<std::string> read_wrapped_copy(const std::shared_ptr<database::Pool>& pool,
                                               std::string_view key);
  std::string wrap_or_plain(std::string_view text) const;
  std::optional<RefreshFailures> find_refresh_failures();

  std::optional<UserTokens> cached_tokens() const;
  // Stores or forgets the tokens in memory, and with it what is known of their absence.
  void cache_tokens(std::optional<UserTokens> tokens);
  bool tokens_known_absent() const;

  UserAuthConfig m_config;

  mutable std::mutex m_tokens_mutex;
  std::optional<UserTokens> m_cached_tokens;  // guarded by m_tokens_mutex
  // Nothing in any place, as last looked; cleared by every change of the cache. The count of
  // changes tells a load that looked before a change not to record what it saw.
  bool m_tokens_absent = false;        // guarded by m_tokens_mutex
  std::uint64_t m_tokens_changes = 0;  // guarded by m_tokens_mutex

  std::atomic<std::uint64_t> m_sign_out_depth = 0;
  std::atomic<std::uint64_t> m_sign_out_epoch = 0;

  // Held from the re-check after the wait to the end of the failure bookkeeping: one refresh at
  // a time. Commands block on the pool and nothing awaits, so holding it across the request
  // cannot starve the thread that would release it.
  std::mutex m_refresh_lock;
  std::mutex m_failures_mutex;
  std::optional<RefreshFailures> m_cached_failures;  // guarded by m_failures_mutex

  std::mutex m_hook_mutex;
  std::function<void()> m_after_token_write;  // guarded by m_hook_mutex

  // The database steps nobody waits for, in queue order; last, so that it finishes the writes
  // still queued before the rest goes.
  util::BackgroundWriter m_writer;
};

// The application's service: the real clock, the API origin given, the refresh time-outs
// and the pool slot the start-up task fills. `secrets` and `account_keys` must outlive it.
// `delete_calendar_tokens` goes with the sign-out and the account switch.
std::shared_ptr<UserAuthService> make_service(
    encryption::SecretStore& secrets, AccountKeyStore* account_keys, std::string api_base_url,
    std::function<util::Result<void>()> delete_calendar_tokens = {});

}  // namespace lumenwick::desktop::user_auth
