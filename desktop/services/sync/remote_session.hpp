#pragma once

// The focus session that the API server last reported running on another device of the
// account: one process-wide copy, empty at start and never stored.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/models/focus_session.hpp"

namespace lumenwick::desktop::services::sync {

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

// The cache behind the functions below. Every access holds `mutex` only for the copy or the
// assignment; a std::mutex stays usable whatever its last holder did.
struct RemoteSessionCache {
  std::mutex mutex;
  std::optional<RemoteActiveSession> session;  // guarded by `mutex`
};

RemoteSessionCache& remote_session_cache();

// Empties the cache. Never fails; any thread.
void clear_remote_active_session();

}  // namespace lumenwick::desktop::services::sync
