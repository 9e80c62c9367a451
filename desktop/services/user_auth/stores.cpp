/*
 * Keeps a signed-in account's tokens and profile in places that can fail independently. A token
 * load goes from memory to the database row to the secret store and refills memory from what it
 * finds; a profile load starts at the secret store. Token writes finish within the call, while
 * profile rows pass through a background queue, so a wipe of the database has to wait for that
 * queue first. One mutex ties the cached tokens to their change count and absence flag, and the
 * sign-out counters let a token store notice a sign-out that overlaps it.
 */
#include "desktop/services/user_auth/stores.hpp"

#include <utility>

#include "core/database/key_value.hpp"
#include "core/encryption/local_wrap.hpp"
#include "core/util/line_sink.hpp"
#include "desktop/services/sync/status.hpp"
#include "desktop/services/user_auth/account_store_pool.hpp"

namespace lumenwick::desktop::user_auth {

namespace {

using models::UserInfo;
using util::LogLevel;

constexpr std::string_view kLogTarget = "lumenwick_desktop_lib::services::user_auth";

void log(LogLevel level, std::string_view text) { util::log_line(level, kLogTarget, text); }

// Plain rows are those an older version wrote unwrapped.
bool is_plain_row(std::string_view stored) {
  return stored.size() < encryption::kLocalWrapPrefix.size() ||
         !stored.starts_with(encryption::kLocalWrapPrefix);
}

}  // namespace

UserAuthService::UserAuthService(UserAuthConfig config) : m_config(std::move(config)) {}

// A slot not yet filled gives null, so callers test the result. The returned copy keeps the pool
// alive while a caller or a queued write holds it.
std::shared_ptr<database::Pool> UserAuthService::pool() const {
  const auto* slot = m_config.pool_slot.get();
  return slot ? *slot : nullptr;
}

// ---- Test hooks --------------------------------------------------------------------------------

void UserAuthService::set_after_token_write_hook_for_tests(std::function<void()> hook) {
  std::lock_guard lock(m_hook_mutex);
  m_after_token_write = std::move(hook);
}

// ---- Database copies ----------------------------------------------------------------------------

std::string UserAuthService::wrap_or_plain(std::string_view text) const {
  // When wrapping fails the text is kept plain rather than lost; a later read knows such a row by
  // its missing prefix and tries to wrap it again.
  auto wrapped = encryption::local_wrap(text, m_config.machine_id);
  return wrapped ? std::move(*wrapped) : std::string(text);
}

std::optional<std::string> UserAuthService::read_wrapped_copy(
    const std::shared_ptr<database::Pool>& pool, std::string_view key) {
  // Database failures mean no copy: the secret store still answers.
  auto stored = database::get_key_value(*pool, key);
  if (!stored || !*stored) return std::nullopt;
  auto plain = encryption::local_unwrap(**stored, m_config.machine_id);
  // A row that cannot be unwrapped counts as no copy and is left in place; the caller moves on to
  // the secret store.
  if (!plain) return std::nullopt;
  if (is_plain_row(**stored)) {
    // If wrapping fails here the row stays plain and the next read tries again. The queued job
    // owns its pool, key and text, because `key` is only a view that may be gone when the job
    // runs.
    if (auto wrapped = encryption::local_wrap(*plain, m_config.machine_id)) {
      // An UPDATE, so a row deleted meanwhile stays deleted.
      m_writer.post([held = pool, key = std::string(key), wrapped = std::move(*wrapped)] {
        (void)database::update_key_value(*held, key, wrapped);
      });
    }
  }
  return std::move(*plain);
}

// ---- Tokens -------------------------------------------------------------------------------------

std::optional<UserTokens> UserAuthService::cached_tokens() const {
  std::lock_guard lock(m_tokens_mutex);
  return m_cached_tokens;
}

// Forgetting the tokens also drops the absence flag, so the next load searches the places again.
// Value, flag and count change under one lock, which is what lets a load compare counts.
void UserAuthService::cache_tokens(std::optional<UserTokens> tokens) {
  std::lock_guard lock(m_tokens_mutex);
  m_cached_tokens = std::move(tokens);
  m_tokens_absent = false;
  ++m_tokens_changes;
}

bool UserAuthService::tokens_known_absent() const {
  std::lock_guard lock(m_tokens_mutex);
  return m_tokens_absent;
}

// Looks at memory only: false before the first load says nothing about what the other places hold.
bool UserAuthService::has_cached_tokens() const { return cached_tokens().has_value(); }

util::Result<std::optional<UserTokens>> UserAuthService::load_user_tokens() {
  std::uint64_t changes = 0;
  {
    std::lock_guard lock(m_tokens_mutex);
    if (m_cached_tokens) return m_cached_tokens;
    if (m_tokens_absent) return std::optional<UserTokens>();
    // Noted under the same lock as the cache check. The lock is then released for the slow
    // lookups, during which another thread may store or delete tokens.
    changes = m_tokens_changes;
  }

  // Taken once, so that the lookup and the decision about absence agree: a pool that opens halfway
  // through this load was not searched and must not count as empty.
  const auto pool = this->pool();
  if (pool) {
    if (auto text = read_wrapped_copy(pool, kTokensKey)) {
      // Unreadable JSON in the row falls through to the keyring, unlike unreadable JSON in the
      // keyring entry, which ends the load with an error.
      if (auto tokens = read_user_tokens(*text)) {
        log(LogLevel::Info, "[Auth] Loaded tokens from SQLite fallback");
        cache_tokens(*tokens);
        return std::optional<UserTokens>(std::move(*tokens));
      }
    }
  }

  log(LogLevel::Info, "Loading user tokens from keyring...");
  auto entry = m_config.secrets.get(kSecretService, kTokensEntry);
  if (entry && *entry) {
    log(LogLevel::Debug, "Tokens found in keyring");
    LW_TRY_ASSIGN(auto tokens, read_user_tokens(**entry));
    cache_tokens(tokens);
    return std::optional<UserTokens>(std::move(tokens));
  }
  if (!entry) log(LogLevel::Warn, "[Auth] Keyring read error: " + entry.error().message);
  log(LogLevel::Info, "No tokens in keyring, cache, or SQLite");
  // A store that failed, or a copy not yet reachable, may still hold tokens: look again then.
  if (entry && pool) {
    std::lock_guard lock(m_tokens_mutex);
    // Example: the load noted 4 and a store has since made it 5. The flag stays false, because
    // what this load saw is older than the store.
    if (m_tokens_changes == changes) m_tokens_absent = true;
  }
  return std::optional<UserTokens>();
}

util::Result<void> UserAuthService::store_user_tokens(const UserTokens& tokens) {
  if (sign_out_depth() != 0) {
    log(LogLevel::Info, "[Auth] Sign-out in progress, not storing tokens");
    return std::unexpected(util::Error{std::string(kSignOutInProgress)});
  }
  const std::uint64_t epoch = sign_out_epoch();
  log(LogLevel::Info, "Storing user tokens to keyring...");
  // Stays set when the secret store fails further down: the caller gets an error, yet the tokens
  // remain usable in this process.
  cache_tokens(tokens);

  const std::string text = to_json_text(tokens);
  if (auto pool = this->pool()) {
    // Not reported: the cache and the secret store carry the tokens.
    (void)database::set_key_value(*pool, kTokensKey, wrap_or_plain(text));
  }
  {
    std::function<void()> hook;
    {
      // Copied under the lock but called outside it, so a hook that installs another hook does not
      // block on this mutex.
      std::lock_guard lock(m_hook_mutex);
      hook = m_after_token_write;
    }
    if (hook) hook();
  }

  // Held back instead of returned at once: even after a failure the cache and the row may hold
  // tokens that the sign-out check below has to remove.
  util::Result<void> outcome = m_config.secrets.set(kSecretService, kTokensEntry, text);
  if (outcome) {
    log(LogLevel::Info, "Tokens stored successfully");
  } else {
    log(LogLevel::Warn, "Failed to store tokens in keyring: " + outcome.error().message);
  }

  // Both counters are needed. A sign-out that starts and ends during the writes brings the depth
  // from 0 to 1 and back to 0, but leaves the epoch one higher.
  if (sign_out_epoch() != epoch || sign_out_depth() != 0) {
    log(LogLevel::Info, "[Auth] Sign-out raced token storage, discarding the tokens just written");
    (void)delete_user_tokens();  // the sign-out deletes them too; the race is what is reported
    return std::unexpected(util::Error{std::string(kSignOutInProgress)});
  }
  return outcome;
}

// Memory is cleared first and stays cleared if the secret store then fails. That failure is the
// result; one from the database is dropped.
util::Result<void> UserAuthService::delete_user_tokens() {
  cache_tokens(std::nullopt);
  if (auto pool = this->pool()) (void)database::delete_key_value(*pool, kTokensKey);
  return m_config.secrets.remove(kSecretService, kTokensEntry);
}

// Expiry is not considered, so expired tokens still count as signed in.
bool UserAuthService::is_signed_in() {
  auto tokens = load_user_tokens();
  if (!tokens) {
    log(LogLevel::Warn, "is_signed_in() = false (keyring error: " + tokens.error().message + ")");
    return false;
  }
  if (!*tokens) {
    log(LogLevel::Debug, "is_signed_in() = false (no tokens stored)");
    return false;
  }
  log(LogLevel::Debug, "is_signed_in() = true");
  return true;
}

// ---- Profile ------------------------------------------------------------------------------------

std::optional<UserInfo> UserAuthService::load_user_info_from_db() {
  auto pool = this->pool();
  if (!pool) return std::nullopt;
  auto text = read_wrapped_copy(pool, kUserInfoKey);
  if (!text) return std::nullopt;
  auto user = read_user_info(*text);
  if (!user) return std::nullopt;
  return std::move(*user);
}

util::Result<std::optional<UserInfo>> UserAuthService::load_user_info() {
  log(LogLevel::Info, "Loading user info from keyring...");
  auto entry = m_config.secrets.get(kSecretService, kUserInfoEntry);
  if (entry && *entry) {
    LW_TRY_ASSIGN(auto user, read_user_info(**entry));
    log(LogLevel::Info, "User info found for user_id=" + user.id);
    return std::optional<UserInfo>(std::move(user));
  }
  // Reached when the store has no entry or failed. Without a copy, `entry` decides the outcome: a
  // store that answered gives success with no user, a failed one gives its error.
  auto copy = load_user_info_from_db();
  if (entry) {
    if (copy) {
      log(LogLevel::Info, "[Auth] User info loaded from SQLite fallback for user_id=" + copy->id);
      return copy;
    }
    log(LogLevel::Info, "No user info in keyring (NoEntry) or SQLite");
    return std::optional<UserInfo>();
  }
  if (copy) {
    log(LogLevel::Warn, "[Auth] Keyring error (" + entry.error().message +
                            "), user info loaded from SQLite fallback");
    return copy;
  }
  log(LogLevel::Warn, "Failed to load user info from keyring: " + entry.error().message);
  return std::unexpected(entry.error());
}

util::Result<void> UserAuthService::store_user_info(const UserInfo& user) {
  log(LogLevel::Info, "Storing user info to keyring for user_id=" + user.id);
  const std::string text = to_json_text(user);
  if (auto pool = this->pool()) {
    // Wrapped on the calling thread, so the job only writes the finished text.
    m_writer.post([pool, wrapped = wrap_or_plain(text)] {
      (void)database::set_key_value(*pool, kUserInfoKey, wrapped);
    });
  }
  // Does not wait for the queued row, and a failure here does not take that row back.
  auto stored = m_config.secrets.set(kSecretService, kUserInfoEntry, text);
  if (!stored) {
    log(LogLevel::Warn, "Failed to store user info in keyring: " + stored.error().message);
    return stored;
  }
  log(LogLevel::Info, "User info stored successfully");
  return {};
}

void UserAuthService::delete_user_info() {
  if (auto pool = this->pool()) {
    // Queued behind earlier profile writes so that it runs after them; deleting directly could let
    // a pending store bring the row back.
    m_writer.post([pool] { (void)database::delete_key_value(*pool, kUserInfoKey); });
  }
}

util::Result<void> UserAuthService::delete_credentials() {
  return m_config.secrets.remove(kSecretService, kLegacyCredentialsEntry);
}

// ---- Production wiring --------------------------------------------------------------------------

std::shared_ptr<UserAuthService> make_service(
    encryption::SecretStore& secrets, AccountKeyStore* account_keys, std::string api_base_url,
    std::function<util::Result<void>()> delete_calendar_tokens) {
  // The slot is held by reference, so a pool opened after this call is still found. `is_syncing`
  // asks for the status at each call, which lets the sign-out's polling see a synchronisation end.
  return std::make_shared<UserAuthService>(UserAuthConfig{
      .secrets = secrets,
      .clock = util::real_clock(),
      .api_base_url = std::move(api_base_url),
      .http = refresh_http_options(),
      .pool_slot = account_store_pool,
      .machine_id = {},
      .account_keys = account_keys,
      .is_syncing = [] { return services::sync::get_sync_status().is_syncing; },
      .delete_calendar_tokens = std::move(delete_calendar_tokens),
  });
}

}  // namespace lumenwick::desktop::user_auth
