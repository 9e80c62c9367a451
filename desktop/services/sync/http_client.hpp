#pragma once

// The sync service's one HTTP client: the active-session check, the takeover, push and pull
// share its connections, so a sync cycle reuses one TLS session instead of opening several.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/clock.hpp"
#include "core/util/http_client.hpp"
#include "core/util/result.hpp"

namespace lumenwick::desktop::services::sync {

// The largest reply body read from the API server: a full pull page of 100 records fits many
// times over, and a broken or hostile server cannot make the process hold more.
inline constexpr std::uint64_t kMaxReplyBytes = std::uint64_t{32} << 20;

// 30 s per exchange, 10 s to connect, keep-alive probes after 60 s idle, pooled connections
// dropped after 90 s idle, reply bodies of at most kMaxReplyBytes, redirects followed only within
// the origin of `api_base_url` (util::same_origin_redirects).
util::HttpOptions sync_http_options(std::string_view api_base_url);

// A failed exchange as the sync reports it: a reply over the cap says so; any other failure,
// a refused redirect included, keeps the client's text.
util::Error reply_error(const util::HttpError& error);
// The error of a reply the server refused, with the message the caller wrote: the status gives
// the kind, and a body that names the sign-in "Unauthorized" or "not found or revoked" makes it
// Unauthorized whatever the status, as the sync run then stops for a new sign-in.
util::Error refusal_error(std::string message, int status, std::string_view body);
// The wait a reply's Retry-After asks for, read at `now`; none without a readable one.
std::optional<std::chrono::seconds> retry_after_of(const util::HttpHeaders& headers,
                                                   util::Instant now);
// Whether the body broke off because it outgrew the cap.
bool is_oversize(const util::HttpError& error);

// Created on first use, for the build's API server; safe to call and to use from any thread.
const util::HttpClient& sync_http_client();

}  // namespace lumenwick::desktop::services::sync
