#pragma once

// The live-event client: one connection loop per process, on a thread of its own, that keeps
// the account's event stream open while the interface wants it, reports its state, forwards
// every change notice and backs off between attempts.

#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/clock.hpp"
#include "core/util/json_read.hpp"
#include "core/util/sse_client.hpp"
#include "desktop/common/state.hpp"
#include "desktop/services/user_auth/token_provider.hpp"

namespace lumenwick::shell {
class AppHandle;
}

namespace lumenwick::desktop::services::sse {

inline constexpr std::string_view kLogTarget = "lumenwick_desktop_lib::services::sse";
inline constexpr std::string_view kEventsPath = "/api/sync/events";

inline constexpr std::chrono::seconds kBackoffBase{2};
inline constexpr std::chrono::seconds kBackoffCeiling{120};
// A stream open longer than this counts as a good connection and resets the back-off.
inline constexpr std::chrono::seconds kShortConnection{30};
// A stream counts as connected once it delivered an event or a comment; one that delivered
// neither within this is given up as a failed attempt.
inline constexpr std::chrono::seconds kFirstEventTimeout{20};
// While the address or the token is unset, and after a stream could not be created.
inline constexpr std::chrono::seconds kConfigPoll{5};
inline constexpr std::chrono::seconds kCreateBackoff{5};

inline constexpr std::string_view kStateEvent = "sse-state";
inline constexpr std::string_view kSyncUpdateEvent = "sync-update";
inline constexpr std::string_view kSessionTransferredEvent = "session-transferred";

enum class SseConnectionState { Disconnected, Connecting, Connected, Error };
std::string_view name(SseConnectionState state);

// The data of a "sync_update" message.
struct SyncEvent {
  std::vector<std::string> entity_types;
  std::optional<std::string> source_device;
  util::Instant timestamp;

  friend bool operator==(const SyncEvent&, const SyncEvent&) = default;
};

// entity_types and timestamp (RFC 3339, any offset) are required, source_device may be missing
// or null; unknown keys are skipped, a repeated key fails.
[[nodiscard]] util::ReadResult<SyncEvent> parse_sync_event(std::string_view data);
// {"entity_types":[…],"source_device":…,"timestamp":"…Z"}, the time with the fewest of 0, 3, 6
// or 9 fraction digits that hold it.
nlohmann::ordered_json to_json(const SyncEvent& event);

// Where the loop's events go; a failure to deliver is the sink's to swallow.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, nlohmann::ordered_json payload) = 0;
};

// Every window of the application; the shell posts each event to its main loop.
std::shared_ptr<EventSink> app_event_sink(shell::AppHandle& app);

// 2 s for counts 0 and 1, then doubling from 4 s at 2, never above 120 s.
std::chrono::seconds reconnect_delay(std::uint32_t retry_count);
// 0 after a stream that carried a message or stayed open longer than kShortConnection, else
// one more, saturating.
std::uint32_t next_retry_count(std::uint32_t retry_count, bool message_seen,
                               std::chrono::nanoseconds stream_age);

// Connect within 10 s, TCP keep-alive probes after 60 s idle, no overall time-out, redirects only
// within the API server's origin. A pool's idle limit has no meaning for the one stream a loop
// holds at a time.
util::SseOptions loop_http_options();

struct LoopDeps {
  std::shared_ptr<EventSink> events;
  std::shared_ptr<TokenProvider> tokens;
  util::Clock* clock = nullptr;  // must outlive the loop; null: the system clock
  util::SseOptions http = loop_http_options();
};

// The connection loop on the calling thread, until a stop: one that `stop` requests, one that
// clears the running flag, or one that grows the stop counter past `stops_at_start`.
void start_sse_connection(SseState& state, const LoopDeps& deps, std::uint64_t stops_at_start,
                          std::stop_token stop);

// Reaps finished loops and starts start_sse_connection on a new thread kept in `state`, which
// must outlive it (it joins its loops when it goes). Never waits for an older loop.
void spawn_sse_loop(SseState& state, LoopDeps deps);

}  // namespace lumenwick::desktop::services::sse
