#pragma once

// The Google Calendar tokens, kept in three places: the desktop secret store (the primary copy),
// a machine-wrapped copy in the database's key-value store (read when the secret store has
// none) and a memory cache; and the access token handed to the Google client, refreshed through
// the API server shortly before it expires. Unrelated to the account's own tokens.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/database/pool.hpp"
#include "core/encryption/machine_id.hpp"
#include "core/encryption/secret_store.hpp"
#include "core/util/background_writer.hpp"
#include "core/util/clock.hpp"
#include "core/util/http_client.hpp"
#include "core/util/json_write.hpp"
#include "core/util/result.hpp"
#include "desktop/common/set_once.hpp"

namespace lumenwick::desktop::oauth {

inline constexpr std::string_view kSecretService = "lumenwick-google-oauth";
inline constexpr std::string_view kTokensEntry = "google-tokens";
inline constexpr std::string_view kTokensKey = "google_calendar_tokens";

inline constexpr std::string_view kExchangePath = "/api/auth/google/calendar/exchange";
inline constexpr std::string_view kRefreshPath = "/api/auth/google/calendar/refresh";

inline constexpr std::string_view kNotConnected = "Not connected to Google Calendar";
inline constexpr std::string_view kNoRefreshToken = "No refresh token available";
// A token with fewer whole seconds than this left is refreshed before use.
inline constexpr std::int64_t kRefreshMarginSeconds = 300;
// Token replies are a few hundred bytes; anything near this is not one.
inline constexpr std::uint64_t kMaxTokenReplyBytes = 1 << 20;

struct OAuthTokens {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::int64_t> expires_at;  // whole Unix seconds, UTC
  std::string token_type;

  friend bool operator==(const OAuthTokens&, const OAuthTokens&) = default;
};

// The API server's reply to the exchange and the refresh.
struct ApiCalendarTokens {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::int64_t expires_in = 0;
  std::string token_type;
};

// Compact, the four keys in order, null for an absent refresh token or expiry.
std::string to_json_text(const OAuthTokens& tokens);
void write(util::JsonWriter& writer, const OAuthTokens& tokens);
// One JSON object; unknown keys skipped, a missing, repeated or mistyped key fails with the
// reader's text.
util::Result<OAuthTokens> read_oauth_tokens(std::string_view text);
util::Result<ApiCalendarTokens> read_api_calendar_tokens(std::string_view text);

// expires_at = now + expires_in (saturating); the reply's refresh token, else `kept_refresh`.
OAuthTokens to_oauth_tokens(ApiCalendarTokens reply, std::int64_t now_seconds,
                            std::optional<std::string> kept_refresh);

// The exchange, the refresh and the Google calls: a hung server must not hold a call for ever.
util::HttpOptions calendar_http_options();

// An answer of the API server; no body when it broke off after the status.
struct ApiReply {
  int status = 0;
  std::optional<std::string> body;
  std::string url;
};

// POSTs JSON without a bearer token; fails with the client's text when no status arrived.
util::Result<ApiReply> post_api_json(const util::HttpOptions& options, std::string url,
                                     std::string body);

// The ApiCalendarTokens of a reply: "{prefix}{status text} - {body}" for a status outside
// 200-299, the client's decoding text for a body that does not read.
util::Result<ApiCalendarTokens> read_token_reply(const ApiReply& reply,
                                                 std::string_view failure_prefix);

using PoolSlot = SetOnce<std::shared_ptr<database::Pool>>;

struct TokenStoreConfig {
  encryption::SecretStore& secrets;  // must outlive the store
  util::Clock& clock;                // expiry checks and the expiry of new tokens
  std::string api_base_url;          // no trailing slash
  util::HttpOptions http = calendar_http_options();
  // Empty until the start-up task has opened the database; until then no copy is read or
  // written there.
  const PoolSlot& pool_slot;
  encryption::MachineIdSource machine_id;
};

// Safe from any thread. The database read runs on the caller's thread; the database writes
// run in order on one writer thread.
class TokenStore {
 public:
  explicit TokenStore(TokenStoreConfig config);
  TokenStore(const TokenStore&) = delete;
  TokenStore& operator=(const TokenStore&) = delete;

  // The secret store, then the cache, then the database copy. Invalid JSON in the secret store
  // is an error; an unusable database copy is none.
  util::Result<std::optional<OAuthTokens>> load_tokens();
  // Cache, database copy (queued, not waited for), then the secret store, whose refusal is
  // only logged.
  util::Result<void> store_tokens(const OAuthTokens& tokens);
  // Cache, database copy (waited for, so no earlier store can bring it back), secret store; an
  // absent entry is success.
  util::Result<void> delete_tokens();
  // Whether load_tokens finds tokens; its error is logged and counts as false.
  bool is_connected();
  // The stored access token, refreshed first when fewer than kRefreshMarginSeconds remain.
  util::Result<std::string> get_valid_token();

  const TokenStoreConfig& config() const { return m_config; }
  // Returns once every queued database write has run.
  void drain_for_tests() { m_writer.drain(); }

 private:
  std::shared_ptr<database::Pool> pool() const;
  std::optional<OAuthTokens> cached() const;
  void cache(std::optional<OAuthTokens> tokens);
  std::optional<OAuthTokens> load_from_database();
  util::Result<OAuthTokens> refresh(const OAuthTokens& tokens) const;

  TokenStoreConfig m_config;

  mutable std::mutex m_cache_mutex;
  std::optional<OAuthTokens> m_cached;  // guarded by m_cache_mutex

  // The database steps, in queue order; last, so that it finishes the writes still queued
  // before the rest goes.
  util::BackgroundWriter m_writer;
};

// The application's store: the real clock, the build's API origin and the pool slot the
// start-up task fills. `secrets` must outlive it.
std::shared_ptr<TokenStore> make_token_store(encryption::SecretStore& secrets,
                                             std::string api_base_url);

}  // namespace lumenwick::desktop::oauth
