/*
 * Supplies the signed-in user's access token, refreshing it at the API server once its expiry is
 * near. get_valid_token returns a stored token that is still good without locking; otherwise it
 * takes the refresh lock, loads the tokens again and refreshes only if that is still needed. A
 * refresh that succeeds and is stored clears the failure record. A rejected one is counted in that
 * record, kept in memory, the key-value table and the secret store, and enough rejections over a
 * long enough time delete the tokens. Other refresh errors leave tokens and record alone.
 */
#include "desktop/services/user_auth/bearer_token.hpp"

#include <array>
#include <limits>
#include <mutex>
#include <utility>

#include "core/api.hpp"
#include "core/database/key_value.hpp"
#include "core/models/json_read.hpp"
#include "core/util/http_status.hpp"
#include "core/util/json_read.hpp"
#include "core/util/json_write.hpp"
#include "core/util/line_sink.hpp"
#include "core/util/time_text.hpp"
#include "core/util/url_origin.hpp"
#include "desktop/services/user_auth/stores.hpp"

namespace lumenwick::desktop::user_auth {

namespace {

using util::Error;
using util::LogLevel;

constexpr std::string_view kLogTarget = "lumenwick_desktop_lib::services::user_auth";
void log(LogLevel level, std::string_view text) { util::log_line(level, kLogTarget, text); }

util::Error fail(std::string_view text) { return Error{std::string(text)}; }

struct ApiRefreshResponse {
  std::string access_token;
  std::string refresh_token;
  std::string expires_at;
};

constexpr std::array<models::FieldSpec<ApiRefreshResponse>, 3> kReplyFields{
    models::required_field<&ApiRefreshResponse::access_token>("access_token"),
    models::required_field<&ApiRefreshResponse::refresh_token>("refresh_token"),
    models::required_field<&ApiRefreshResponse::expires_at>("expires_at"),
};

// Gives none unless the body is an object with all three fields; expires_at must be present, but
// its text is not parsed here.
std::optional<ApiRefreshResponse> decode_reply(std::string_view body) {
  auto node = util::parse_json_text(body);
  if (!node || node->kind != util::JsonKind::Object) return std::nullopt;
  auto reply = models::read_record(*node, "ApiRefreshResponse", kReplyFields);
  if (!reply) return std::nullopt;
  return std::move(*reply);
}

// Floor rounds towards the past on both sides of 1970: half a second before the epoch gives -1,
// where a duration_cast would give 0.
std::int64_t unix_seconds(util::Instant instant) {
  return std::chrono::floor<std::chrono::seconds>(instant).time_since_epoch().count();
}

}  // namespace

util::HttpOptions refresh_http_options() {
  util::HttpOptions options;
  options.total_timeout = std::chrono::seconds(60);
  // Shorter than the total limit, so an unreachable server is given up after 10 s, not 60.
  options.connect_timeout = std::chrono::seconds(10);
  return options;
}

std::string to_json_text(const RefreshFailures& failures) {
  util::JsonWriter writer;
  writer.begin_object()
      .key("count")
      .value(failures.count)
      .key("first_failure_at")
      .value(util::format_instant(failures.first_failure_at, util::Suffix::PlusZero))
      .end_object();
  return std::move(writer).take();
}

// Reads what to_json_text writes, so the key names must stay the same in both. A value of the
// wrong type is skipped, not reported; its field then counts as missing, and the whole record is
// none.
std::optional<RefreshFailures> parse_refresh_failures(std::string_view text) {
  auto node = util::parse_json_text(text);
  if (!node || node->kind != util::JsonKind::Object) return std::nullopt;
  std::optional<std::uint64_t> count;
  std::optional<util::Instant> first;
  // The order matters: the visitor below takes index 0 as the count and the other as the time.
  constexpr std::array<std::string_view, 2> kKeys = {"count", "first_failure_at"};
  auto visited = models::visit_fields(
      *node, kKeys, [&](std::size_t i, const util::JsonNode& value) -> util::ReadResult<void> {
        if (i == 0) {
          // Only an integer literal: 1.0 and -1 are no count.
          if (value.kind == util::JsonKind::Unsigned) count = value.unsigned_value;
          return {};
        }
        if (value.kind == util::JsonKind::String) {
          if (auto instant = util::parse_instant(value.string)) first = *instant;
        }
        return {};
      });
  if (!visited || !count || !first) return std::nullopt;
  return RefreshFailures{*count, *first};
}

bool tokens_need_refresh(const UserTokens& tokens, util::Instant now) {
  // A token without a known expiry is never due for a refresh.
  if (!tokens.expires_at) return false;
  // An Instant spans a few centuries, so adding the margin to it cannot overflow, while
  // subtracting it from a stored expiry could.
  return *tokens.expires_at < unix_seconds(now) + kRefreshMargin.count();
}

// Only this kind counts towards deleting the tokens; other errors just fail the request.
bool is_rejected_refresh(const util::Error& error) {
  return error.kind == util::ErrorKind::Unauthorized;
}

// Only talks to the server; storing the new tokens and counting failures are left to
// get_valid_token.
util::Result<UserTokens> refresh_user_tokens(const std::string& base_url,
                                             const util::HttpOptions& http,
                                             const std::string& refresh_token) {
  log(LogLevel::Info, "[Auth] Refreshing via Lumenwick API...");
  util::HttpRequest request;
  request.method = util::HttpMethod::Post;
  request.url = base_url + std::string(kRefreshPath);
  request.headers.add("Content-Type", "application/json");
  util::JsonWriter body;
  body.begin_object().key("refresh_token").value(refresh_token).end_object();
  request.body = std::move(body).take();

  // The body carries the refresh token: it goes to the API server only.
  util::HttpOptions options = http;
  options.redirect_allowed = util::same_origin_redirects(request.url);
  const util::HttpClient client(std::move(options));
  auto response = client.send(request);
  int status = 0;
  // Stays empty when the body broke off after the status line. An error status is then still
  // reported as such, so a rejected refresh is recognised even when its body is lost.
  std::optional<std::string> reply_body;
  if (response) {
    status = response->status;
    reply_body = std::move(response->body);
  } else if (response.error().kind == util::HttpErrorKind::Body && response.error().status) {
    // The status line came and the body broke off.
    status = *response.error().status;
  } else {
    return std::unexpected(api_request_error(response.error()));
  }

  if (status >= 200 && status <= 299) {
    // A missing body means the response is an error, so reading its error here is valid. Success
    // without a body is a failure, because the new tokens were in it.
    if (!reply_body) return std::unexpected(response.error().to_error());
    auto reply = decode_reply(*reply_body);
    if (!reply) return std::unexpected(util::decode_error(request.url).to_error());
    log(LogLevel::Info, "[Auth] Token refresh successful");
    UserTokens tokens;
    tokens.access_token = std::move(reply->access_token);
    tokens.refresh_token = std::move(reply->refresh_token);
    // An expiry that does not parse leaves the field empty, and tokens_need_refresh then answers
    // false for these tokens.
    if (auto expiry = util::parse_instant(reply->expires_at)) {
      tokens.expires_at = unix_seconds(*expiry);
    }
    return tokens;
  }
  log(LogLevel::Info, "[Auth] Token refresh failed with status: " + std::to_string(status));
  // The kind derived from the status is what is_rejected_refresh later looks at.
  return std::unexpected(Error{"Token refresh failed: " + util::status_text(status),
                               util::kind_of_status(status), status});
}

// ---- The service's bearer token ----------------------------------------------------------------

bool UserAuthService::tokens_need_refresh(const UserTokens& tokens) const {
  // The namespace is needed: inside the class the plain name finds this one-argument member, which
  // hides the free function.
  return user_auth::tokens_need_refresh(tokens, m_config.clock.now());
}

util::Result<UserTokens> UserAuthService::refresh_user_tokens(
    const std::string& refresh_token) const {
  return user_auth::refresh_user_tokens(m_config.api_base_url, m_config.http, refresh_token);
}

util::Result<std::string> UserAuthService::get_valid_token() {
  log(LogLevel::Debug, "[Auth] Getting valid token...");
  if (sign_out_depth() != 0)
    return std::unexpected(Error{"Signing out", util::ErrorKind::Cancelled});

  // Asked before the load, because afterwards the first miss could already count as known and be
  // logged at Debug only.
  const bool known_absent = tokens_known_absent();
  LW_TRY_ASSIGN(auto loaded, load_user_tokens());
  if (!loaded) {
    // Said once; while nobody signs in, every command that would reach the server asks.
    log(known_absent ? LogLevel::Debug : LogLevel::Info, "[Auth] ERROR: Not signed in");
    return std::unexpected(Error{"Not signed in", util::ErrorKind::NotSignedIn});
  }
  log(LogLevel::Debug,
      "[Auth] Tokens loaded, expires_at: " +
          (loaded->expires_at ? std::to_string(*loaded->expires_at) : std::string("none")));
  if (!tokens_need_refresh(*loaded)) {
    log(LogLevel::Debug, "[Auth] Token is still valid");
    return std::move(loaded->access_token);
  }

  log(LogLevel::Info, "[Auth] Token needs refresh, acquiring lock...");
  std::lock_guard refresh(m_refresh_lock);
  // Loaded again because another thread may have refreshed while this one waited. The first copy
  // could hold a refresh token that has since been replaced, and each waiting thread would send
  // its own refresh.
  LW_TRY_ASSIGN(auto reloaded, load_user_tokens());
  if (!reloaded) {
    log(LogLevel::Info, "[Auth] ERROR: Not signed in (after lock)");
    return std::unexpected(Error{"Not signed in", util::ErrorKind::NotSignedIn});
  }
  UserTokens tokens = std::move(*reloaded);
  if (!tokens_need_refresh(tokens)) {
    log(LogLevel::Info, "[Auth] Token was refreshed by another thread while waiting");
    return std::move(tokens.access_token);
  }
  // Ends the request without recording a failure, since the server rejected nothing.
  if (!tokens.refresh_token) {
    log(LogLevel::Info, "[Auth] ERROR: No refresh token available");
    return std::unexpected(fail("No refresh token available"));
  }

  log(LogLevel::Info, "[Auth] Refreshing token...");
  auto refreshed = refresh_user_tokens(*tokens.refresh_token);
  if (refreshed) {
    log(LogLevel::Info, "[Auth] Token refreshed successfully");
    // Stored while the lock is still held, so the next waiting thread finds the new tokens when it
    // reloads and does not refresh again.
    LW_TRY(store_user_tokens(*refreshed));
    (void)clear_refresh_failure_counter();  // a stale record only shortens a later grace period
    return std::move(refreshed->access_token);
  }

  const std::string& message = refreshed.error().message;
  log(LogLevel::Info, "[Auth] Token refresh failed: " + message);
  if (is_rejected_refresh(refreshed.error())) {
    if (record_refresh_failure_and_should_clear()) {
      log(LogLevel::Info, "[Auth] Refresh failed 2x over 5min, clearing stored tokens");
      (void)delete_user_tokens();  // the request fails with the refresh's error either way
      (void)clear_refresh_failure_counter();
      // Done whether or not the delete worked, since its result is ignored.
      cache_tokens(std::nullopt);
    } else {
      log(LogLevel::Info, "[Auth] Recording refresh failure, keeping tokens for grace retry");
    }
  }
  return std::unexpected(refreshed.error());
}

// ---- Refresh-failure record ---------------------------------------------------------------------

std::optional<RefreshFailures> UserAuthService::find_refresh_failures() {
  {
    std::lock_guard lock(m_failures_mutex);
    if (m_cached_failures) return m_cached_failures;
  }
  std::optional<RefreshFailures> found;
  // Written with this-> because the variable declared here is already in scope in its own
  // initializer and hides the method.
  if (auto pool = this->pool()) {
    if (auto text = database::get_key_value(*pool, kRefreshFailuresKey); text && *text)
      found = parse_refresh_failures(**text);
  }
  // The secret store is asked when the database is not open yet, has no record, or holds one that
  // does not parse.
  if (!found) {
    if (auto entry = m_config.secrets.get(kSecretService, kRefreshFailuresEntry); entry && *entry)
      found = parse_refresh_failures(**entry);
  }
  // Only a record that was found is cached; while there is none, each call asks the stores again.
  if (found) {
    std::lock_guard lock(m_failures_mutex);
    m_cached_failures = found;
  }
  return found;
}

bool UserAuthService::record_refresh_failure_and_should_clear() {
  const util::Instant now = m_config.clock.now();
  // A first rejection counts as 1 with no time elapsed.
  RefreshFailures next{1, now};
  if (auto existing = find_refresh_failures()) {
    // Stops at the maximum, because wrapping to 0 would put the count below the limit again.
    next.count = existing->count == std::numeric_limits<std::uint64_t>::max() ? existing->count
                                                                              : existing->count + 1;
    // Keeps the time of the first rejection, so the grace period is measured from there and does
    // not restart with each new one.
    next.first_failure_at = existing->first_failure_at;
  }
  {
    std::lock_guard lock(m_failures_mutex);
    // Set before the stores are written, so the count goes on in this process even if both writes
    // fail.
    m_cached_failures = next;
  }
  // The record's own storage never fails the request.
  const std::string text = to_json_text(next);
  if (auto pool = this->pool()) (void)database::set_key_value(*pool, kRefreshFailuresKey, text);
  (void)m_config.secrets.set(kSecretService, kRefreshFailuresEntry, text);

  const auto since_first =
      std::chrono::duration_cast<std::chrono::seconds>(now - next.first_failure_at);
  // Both limits must be met. Taking the 2 failures and 5 minutes of the log line, rejections at
  // 12:00 and 12:01 keep the tokens, as only 60 s have passed; a third at 12:06 makes 360 s and
  // clears them. A clock set back gives a negative span, which keeps them too.
  return next.count >= kRefreshFailuresToClear && since_first >= kRefreshGrace;
}

// All three copies have to go, since find_refresh_failures falls back from one to the next and
// would bring a leftover back. Only the secret store's result is returned.
util::Result<void> UserAuthService::clear_refresh_failure_counter() {
  {
    std::lock_guard lock(m_failures_mutex);
    m_cached_failures.reset();
  }
  if (auto pool = this->pool()) (void)database::delete_key_value(*pool, kRefreshFailuresKey);
  return m_config.secrets.remove(kSecretService, kRefreshFailuresEntry);
}

}  // namespace lumenwick::desktop::user_auth
