#pragma once

// The sync service's one HTTP client: the active-session check, the takeover, push and pull
// share its connections, so a sync cycle reuses one TLS session instead of opening several.

#include "core/util/http_client.hpp"

namespace lumenwick::desktop::services::sync {

// 30 s per exchange, 10 s to connect, keep-alive probes after 60 s idle, pooled connections
// dropped after 90 s idle.
util::HttpOptions sync_http_options();

// Created on first use; safe to call and to use from any thread.
const util::HttpClient& sync_http_client();

}  // namespace lumenwick::desktop::services::sync
