#pragma once

// The focus session that the API server last reported running on another device of the
// account: one process-wide copy, empty at start and never stored. Also the two wire records of
// a session that moves between devices, and the server check that keeps the copy current.

#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/database/pool.hpp"
#include "core/models/focus_session.hpp"
#include "core/util/clock.hpp"
#include "core/util/json_read.hpp"
#include "core/util/json_write.hpp"
#include "core/util/result.hpp"
#include "desktop/services/user_auth/token_provider.hpp"

namespace lumenwick::desktop::services::sync {

inline constexpr std::string_view kActiveSessionPath = "/api/sync/active-session";
inline constexpr std::string_view kTakeoverPath = "/api/sync/takeover-session";

// One session running elsewhere, its members in the order of its JSON form.
struct RemoteActiveSession {
  std::string session_id;
  std::optional<std::string> device_id;
  std::optional<std::string> device_name;
  std::string started_at;  // RFC 3339, as the server sent it; empty when missing
  std::optional<std::string> task_id;
  std::optional<std::string> updated_at;
  std::optional<bool> is_stale;  // three states: unknown, fresh, stale
  bool is_paused = false;
  std::vector<models::PauseInterval> pause_intervals;
  std::optional<std::int32_t> target_duration_minutes;
  std::optional<std::int64_t> elapsed_offset_seconds;
  std::optional<std::int64_t> paused_duration_seconds;

  friend bool operator==(const RemoteActiveSession&, const RemoteActiveSession&) = default;
};

// The compact camelCase object, all 12 keys in member order, absent values as null.
void write(util::JsonWriter& writer, const RemoteActiveSession& session);

// The server's answer: null gives none, an object a session. Each key may be spelled camelCase
// or snake_case; a field given twice, in either spelling, fails as a duplicate; null where text,
// a flag or the list is required fails; integers must fit their field's width. Unknown keys
// are skipped.
[[nodiscard]] util::ReadResult<std::optional<RemoteActiveSession>> read_remote_active_session(
    const util::JsonNode& node);

// The server's reply to a takeover request, handed to the interface unchanged.
struct TakeoverResponse {
  bool success = false;
  std::optional<std::string> session_id;
  std::optional<std::string> transferred_from;
  std::string message;

  friend bool operator==(const TakeoverResponse&, const TakeoverResponse&) = default;
};

// snake_case keys only; success and message are required, a repeated key fails.
[[nodiscard]] util::ReadResult<TakeoverResponse> read_takeover_response(const util::JsonNode& node);
// success, session_id, transferred_from, message, in this order, absent values as null.
void write(util::JsonWriter& writer, const TakeoverResponse& response);

// Whether the RFC 3339 instant (any offset) falls on an earlier logical day than `now`, both
// judged by the local wall clock. Unparsable text gives false.
bool started_on_previous_logical_day(std::string_view started_at, util::Instant now);

// The cache behind the functions below. Every access holds `mutex` only for the copy or the
// assignment; a std::mutex stays usable whatever its last holder did.
struct RemoteSessionCache {
  std::mutex mutex;
  std::optional<RemoteActiveSession> session;  // guarded by `mutex`
};

RemoteSessionCache& remote_session_cache();

// Empties the cache. Never fails; any thread.
void clear_remote_active_session();

// Replaces the cache with a pulled open session of another device (its id under "id"), read
// leniently: each field from its camelCase key, then its snake_case key, and a value of the
// wrong kind counts as missing. Never fails.
void store_remote_active_session(const nlohmann::json& record, util::Instant now);

// A copy of the cached session. A session that began on an earlier logical day is marked stale
// in the cache itself, so the line saying so is logged once per cached session.
std::optional<RemoteActiveSession> get_remote_active_session(util::Instant now);

// Where the sync service's requests go and the token they carry.
struct SyncServer {
  TokenProvider& tokens;
  std::string base_url;  // the API server's origin, no trailing slash
};

// Asks the server for the account's running session, on the shared sync client. A session
// this device runs, or one ended here on the device the server names, empties the cache and
// gives none; a null answer or an unsuccessful status gives none and keeps the cache. Otherwise
// the session, completed from its open local row, marked stale when it began on an earlier
// logical day, replaces the cache. Errors: the token's, the device identity's, the request's and
// the decode's, each unchanged.
util::Result<std::optional<RemoteActiveSession>> check_server_active_session(
    database::Pool& pool, const SyncServer& server);

}  // namespace lumenwick::desktop::services::sync
