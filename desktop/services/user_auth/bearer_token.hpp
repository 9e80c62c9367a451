#pragma once

// The bearer token every request to the API server carries, and the refresh of an expiring
// pair. UserAuthService::get_valid_token (stores.hpp) is the one way to obtain it; this header
// holds the pieces it is built from.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/clock.hpp"
#include "core/util/http_client.hpp"
#include "core/util/result.hpp"
#include "desktop/services/user_auth/records.hpp"

namespace lumenwick::desktop::user_auth {

// A pair with less validity left than this is refreshed first.
inline constexpr std::chrono::seconds kRefreshMargin{300};
// Rejected refreshes delete the tokens only once the first of at least two lies this far back.
inline constexpr std::chrono::seconds kRefreshGrace{300};
inline constexpr std::uint64_t kRefreshFailuresToClear = 2;

inline constexpr std::string_view kRefreshPath = "/api/auth/refresh";

// The refresh request has time-outs of its own: a hung server would otherwise hold the refresh
// lock, and with it every caller that needs a token, for ever.
util::HttpOptions refresh_http_options();

// The rejected refreshes since the record was last cleared.
struct RefreshFailures {
  std::uint64_t count = 0;         // stays at the largest value once it is reached
  util::Instant first_failure_at;  // never moves until the record is cleared

  friend bool operator==(const RefreshFailures&, const RefreshFailures&) = default;
};

// {"count":N,"first_failure_at":"…+00:00"}, compact.
std::string to_json_text(const RefreshFailures& failures);

// Nothing for whatever does not fit: `count` must be a non-negative integer literal within 64
// bits, `first_failure_at` RFC 3339 text with any offset. Other keys are ignored.
std::optional<RefreshFailures> parse_refresh_failures(std::string_view text);

// True when `expires_at` is present and less than kRefreshMargin after `now`, counted in whole
// Unix seconds (the fraction of the current second dropped). A past expiry is due.
bool tokens_need_refresh(const UserTokens& tokens, util::Instant now);

// Whether an error of the refresh says the server no longer accepts the refresh token: it
// answered 401.
bool is_rejected_refresh(const util::Error& error);

// One exchange of `refresh_token` for a new pair at `base_url` + kRefreshPath, with no bearer
// token; stores nothing. Fails with the client's own text for a transport failure or a reply
// that does not decode (neither ever repeats the reply body), and with "Token refresh failed:
// {status text}" for a status outside 200-299. An `expires_at` that is not RFC 3339 gives a
// pair without expiry.
util::Result<UserTokens> refresh_user_tokens(const std::string& base_url,
                                             const util::HttpOptions& http,
                                             const std::string& refresh_token);

}  // namespace lumenwick::desktop::user_auth
