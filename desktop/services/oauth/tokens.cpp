/*
 * Keeps the Google Calendar tokens and hands out an access token that is fresh enough to use.
 * Loading tries the secret store, then the memory cache, then the wrapped database copy; storing
 * and deleting touch all three, with the database writes queued on one writer thread. When little
 * time is left, the refresh token is posted to the API server, and the reply is turned into a new
 * record and stored before its access token is returned. The helpers for posting and reading
 * replies do not touch the store.
 */
#include "desktop/services/oauth/tokens.hpp"

#include <array>
#include <chrono>
#include <nlohmann/json.hpp>
#include <utility>

#include "core/database/key_value.hpp"
#include "core/encryption/local_wrap.hpp"
#include "core/models/json_read.hpp"
#include "core/util/http_status.hpp"
#include "core/util/json_read.hpp"
#include "core/util/line_sink.hpp"
#include "core/util/saturating.hpp"
#include "core/util/url_origin.hpp"
#include "desktop/services/oauth/calendar_token_pool.hpp"

namespace lumenwick::desktop::oauth {

namespace {

void out(std::string_view text) { util::write_line(util::Stream::Out, text); }
void err(std::string_view text) { util::write_line(util::Stream::Err, text); }

// These keys match what `write` emits, so stored text reads back. Changing one here or there alone
// makes the copies already stored unreadable.
constexpr std::array<models::FieldSpec<OAuthTokens>, 4> kTokenFields{
    models::required_field<&OAuthTokens::access_token>("access_token"),
    models::optional_field<&OAuthTokens::refresh_token>("refresh_token"),
    models::optional_field<&OAuthTokens::expires_at>("expires_at"),
    models::required_field<&OAuthTokens::token_type>("token_type"),
};

// Unlike the stored record, a reply must carry its lifetime, since the expiry is computed from it.
constexpr std::array<models::FieldSpec<ApiCalendarTokens>, 4> kReplyFields{
    models::required_field<&ApiCalendarTokens::access_token>("access_token"),
    models::optional_field<&ApiCalendarTokens::refresh_token>("refresh_token"),
    models::required_field<&ApiCalendarTokens::expires_in>("expires_in"),
    models::required_field<&ApiCalendarTokens::token_type>("token_type"),
};

// The record engine also takes the array form; these records are objects only.
template <typename Record, std::size_t N>
util::Result<Record> read_object(std::string_view text, std::string_view name,
                                 const std::array<models::FieldSpec<Record>, N>& fields) {
  // Text that is not JSON, a value that is not an object and a bad field each end in an Error
  // carrying the reader's text.
  auto node = util::parse_json_text(text);
  if (!node) return std::unexpected(util::Error{node.error().text()});
  if (node->kind != util::JsonKind::Object) {
    return std::unexpected(
        util::Error{util::invalid_type(*node, "struct " + std::string(name)).text()});
  }
  auto record = models::read_record(*node, name, fields);
  if (!record) return std::unexpected(util::Error{record.error().text()});
  return std::move(*record);
}

std::int64_t unix_seconds(const util::Clock& clock) {
  // Floored to whole seconds, the unit of `expires_at`: 1000.9 becomes 1000.
  return std::chrono::floor<std::chrono::seconds>(clock.now()).time_since_epoch().count();
}

}  // namespace

// ---- Records ------------------------------------------------------------------------------------

void write(util::JsonWriter& writer, const OAuthTokens& tokens) {
  writer.begin_object().key("access_token").value(tokens.access_token).key("refresh_token");
  if (tokens.refresh_token) {
    writer.value(*tokens.refresh_token);
  } else {
    writer.value(nullptr);
  }
  writer.key("expires_at");
  if (tokens.expires_at) {
    writer.value(*tokens.expires_at);
  } else {
    writer.value(nullptr);
  }
  writer.key("token_type").value(tokens.token_type).end_object();
}

std::string to_json_text(const OAuthTokens& tokens) {
  util::JsonWriter writer;
  write(writer, tokens);
  return std::move(writer).take();
}

util::Result<OAuthTokens> read_oauth_tokens(std::string_view text) {
  return read_object(text, "OAuthTokens", kTokenFields);
}

util::Result<ApiCalendarTokens> read_api_calendar_tokens(std::string_view text) {
  return read_object(text, "ApiCalendarTokens", kReplyFields);
}

OAuthTokens to_oauth_tokens(ApiCalendarTokens reply, std::int64_t now_seconds,
                            std::optional<std::string> kept_refresh) {
  OAuthTokens tokens;
  tokens.access_token = std::move(reply.access_token);
  // A reply may leave the refresh token out. Without the kept one the new record would have none,
  // and the next refresh would fail with kNoRefreshToken.
  tokens.refresh_token = reply.refresh_token ? std::move(reply.refresh_token) : kept_refresh;
  // At 1,700,000,000 with a lifetime of 3,600 the expiry is 1,700,003,600. A huge lifetime stops
  // at the integer limit, where wrapping to a negative number would make the token look long
  // expired.
  tokens.expires_at = util::saturating_add(now_seconds, reply.expires_in);
  tokens.token_type = std::move(reply.token_type);
  return tokens;
}

// Also the default of TokenStoreConfig and GoogleClient, so a change here reaches the calls of
// both.
util::HttpOptions calendar_http_options() {
  util::HttpOptions options;
  options.total_timeout = std::chrono::seconds(60);
  options.connect_timeout = std::chrono::seconds(10);
  return options;
}

util::Result<ApiReply> post_api_json(const util::HttpOptions& options, std::string url,
                                     std::string body) {
  util::HttpRequest request;
  request.method = util::HttpMethod::Post;
  request.url = std::move(url);
  request.headers.add("Content-Type", "application/json");
  request.body = std::move(body);

  // Works on a copy, so the caller's options stay unchanged. A body limit set by the caller wins
  // over the 1 MiB default.
  util::HttpOptions bounded = options;
  if (!bounded.max_body_bytes) bounded.max_body_bytes = kMaxTokenReplyBytes;
  bounded.redirect_allowed = util::same_origin_redirects(request.url);  // tokens stay there
  const util::HttpClient client(bounded);
  auto response = client.send(request);
  if (response) return ApiReply{response->status, std::move(response->body), request.url};
  // Counts as an answer and not a failure, so that `read_token_reply` can still report the
  // server's status.
  if (response.error().kind == util::HttpErrorKind::Body && response.error().status) {
    // The status came and the body broke off (or outgrew the bound).
    return ApiReply{*response.error().status, std::nullopt, request.url};
  }
  return std::unexpected(response.error().to_error());
}

util::Result<ApiCalendarTokens> read_token_reply(const ApiReply& reply,
                                                 std::string_view failure_prefix) {
  // The status is checked before the body, so an error status whose body broke off is reported as
  // that status, with nothing after the dash.
  if (reply.status < 200 || reply.status > 299) {
    return std::unexpected(util::Error{std::string(failure_prefix) +
                                           util::status_text(reply.status) + " - " +
                                           reply.body.value_or(""),
                                       util::kind_of_status(reply.status), reply.status});
  }
  if (!reply.body) return std::unexpected(util::decode_error(reply.url).to_error());
  auto tokens = read_api_calendar_tokens(*reply.body);
  // The field reader's own text is dropped here; a body that does not read gives the same error as
  // a missing one.
  if (!tokens) return std::unexpected(util::decode_error(reply.url).to_error());
  return std::move(*tokens);
}

// ---- Store --------------------------------------------------------------------------------------

TokenStore::TokenStore(TokenStoreConfig config) : m_config(std::move(config)) {}

// Null until the slot is filled, and callers then skip the database. The returned shared pointer
// goes into the queued writes, which keeps the pool alive until they have run.
std::shared_ptr<database::Pool> TokenStore::pool() const {
  const auto* slot = m_config.pool_slot.get();
  return slot ? *slot : nullptr;
}

// Returns a copy, so the caller can use the tokens after the lock is released while another thread
// replaces them.
std::optional<OAuthTokens> TokenStore::cached() const {
  std::lock_guard lock(m_cache_mutex);
  return m_cached;
}

void TokenStore::cache(std::optional<OAuthTokens> tokens) {
  std::lock_guard lock(m_cache_mutex);
  m_cached = std::move(tokens);
}

// A missing pool, a failed read, an absent row, a failed unwrap and bad JSON all come back as
// nothing, because this copy is only a fallback.
std::optional<OAuthTokens> TokenStore::load_from_database() {
  auto pool = this->pool();
  if (!pool) return std::nullopt;
  auto stored = database::get_key_value(*pool, kTokensKey);
  if (!stored || !*stored) return std::nullopt;
  // Looked up in the stored text, because the prefix is what tells a wrapped copy from a plain one
  // once both have been through the unwrap.
  const bool wrapped = (*stored)->starts_with(encryption::kLocalWrapPrefix);
  auto plain = encryption::local_unwrap(**stored, m_config.machine_id);
  if (!plain) return std::nullopt;
  if (!wrapped) {
    // An older plain copy: wrapped from now on, best effort. An UPDATE, so a row deleted
    // meanwhile stays deleted.
    if (auto rewrapped = encryption::local_wrap(*plain, m_config.machine_id)) {
      m_writer.post([pool, text = std::move(*rewrapped)] {
        (void)database::update_key_value(*pool, kTokensKey, text);  // the next read tries again
      });
    }
  }
  auto tokens = read_oauth_tokens(*plain);
  if (!tokens) return std::nullopt;
  return std::move(*tokens);
}

util::Result<std::optional<OAuthTokens>> TokenStore::load_tokens() {
  auto entry = m_config.secrets.get(kSecretService, kTokensEntry);
  if (entry && *entry) {
    // An entry that does not read returns its error at once, without trying the cache or the
    // database and without changing the cache.
    LW_TRY_ASSIGN(auto tokens, read_oauth_tokens(**entry));
    cache(tokens);
    return std::optional<OAuthTokens>(std::move(tokens));
  }
  // An absent entry is normal and passes silently; a failed lookup is logged. Both go on to the
  // cache.
  if (!entry) err("[Calendar OAuth] Keyring load error: " + entry.error().message);

  // Asked before the database because `store_tokens` sets the cache at once, while the matching
  // row may still be waiting in the writer's queue.
  if (auto held = cached()) {
    out("[Calendar OAuth] Using in-memory token cache (keyring missed)");
    return held;
  }
  auto copy = load_from_database();
  if (!copy) return std::optional<OAuthTokens>();
  out("[Calendar OAuth] Loaded tokens from SQLite fallback");
  // Later loads that miss the secret store are then answered from memory without another database
  // read.
  cache(*copy);
  return copy;
}

util::Result<void> TokenStore::store_tokens(const OAuthTokens& tokens) {
  // Set first, so a load that misses the secret store during the steps below already gets the new
  // tokens.
  cache(tokens);
  const std::string text = to_json_text(tokens);
  if (auto pool = this->pool()) {
    // Never stored unwrapped: without a wrap the secret store and the cache carry the tokens.
    if (auto wrapped = encryption::local_wrap(text, m_config.machine_id)) {
      // The task owns its pool and text, since it runs on the writer thread, possibly after this
      // call has returned.
      m_writer.post([pool, value = std::move(*wrapped)] {
        (void)database::set_key_value(*pool, kTokensKey, value);  // the fallback copy only
      });
    } else {
      err("[Calendar OAuth] Could not wrap tokens; skipping the database copy: " +
          wrapped.error().message);
    }
  }
  // Success is returned whichever way this goes, so `get_valid_token` can still hand out a token
  // it has just refreshed.
  if (auto stored = m_config.secrets.set(kSecretService, kTokensEntry, text)) {
    out("[Calendar OAuth] Tokens stored in keyring");
  } else {
    err("[Calendar OAuth] Keyring store failed (SQLite fallback active): " +
        stored.error().message);
  }
  return {};
}

util::Result<void> TokenStore::delete_tokens() {
  cache(std::nullopt);
  if (auto pool = this->pool()) {
    // Through the writer, so a store queued before cannot land after this delete; waited for,
    // so nothing is left once this returns.
    m_writer.wait_for(m_writer.post([pool] {
      (void)database::delete_key_value(*pool, kTokensKey);  // a stale row reads as no tokens soon
    }));
  }
  // Only this step's result reaches the caller. By then the cache is already empty and the
  // database delete has run.
  return m_config.secrets.remove(kSecretService, kTokensEntry);
}

bool TokenStore::is_connected() {
  auto tokens = load_tokens();
  if (!tokens) {
    err("[Calendar OAuth] is_connected error: " + tokens.error().message);
    return false;
  }
  // Only presence counts: an expired token still reads as connected, and no refresh is tried here.
  return tokens->has_value();
}

// Stores nothing itself; `get_valid_token` does that with the result.
util::Result<OAuthTokens> TokenStore::refresh(const OAuthTokens& tokens) const {
  if (!tokens.refresh_token) return std::unexpected(util::Error{std::string(kNoRefreshToken)});
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["refresh_token"] = *tokens.refresh_token;
  LW_TRY_ASSIGN(
      auto reply,
      post_api_json(m_config.http, m_config.api_base_url + std::string(kRefreshPath), body.dump()));
  LW_TRY_ASSIGN(auto fresh, read_token_reply(reply, "API calendar refresh failed: "));
  // The clock is read after the reply has arrived, so the computed expiry can be late by the time
  // the reply travelled. The refresh margin leaves room for that.
  return to_oauth_tokens(std::move(fresh), unix_seconds(m_config.clock), tokens.refresh_token);
}

util::Result<std::string> TokenStore::get_valid_token() {
  LW_TRY_ASSIGN(auto loaded, load_tokens());
  if (!loaded) return std::unexpected(util::Error{std::string(kNotConnected)});
  const OAuthTokens& tokens = *loaded;
  // A token without an expiry is used as it is. With an expiry of 10,000, a call at 9,700 has 300
  // seconds left and returns the stored token; at 9,701 it has 299 and refreshes. The saturating
  // subtraction keeps an extreme expiry from wrapping round.
  if (!tokens.expires_at ||
      util::saturating_sub(*tokens.expires_at, unix_seconds(m_config.clock)) >=
          kRefreshMarginSeconds) {
    return tokens.access_token;
  }
  // A failed refresh fails the call, even when the old token still has some seconds left.
  LW_TRY_ASSIGN(auto fresh, refresh(tokens));
  // Stored before returning, so the next call sees the new expiry and any new refresh token.
  LW_TRY(store_tokens(fresh));
  return std::move(fresh.access_token);
}

std::shared_ptr<TokenStore> make_token_store(encryption::SecretStore& secrets,
                                             std::string api_base_url) {
  // The slot is held by reference and read on each use, so the store can be made before the
  // database is open.
  return std::make_shared<TokenStore>(TokenStoreConfig{
      .secrets = secrets,
      .clock = util::real_clock(),
      .api_base_url = std::move(api_base_url),
      .http = calendar_http_options(),
      .pool_slot = calendar_token_pool,
      .machine_id = {},
  });
}

}  // namespace lumenwick::desktop::oauth
