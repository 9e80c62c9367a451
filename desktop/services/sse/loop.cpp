/*
 * Keeps a server-sent-event stream to the API server open and passes its sync updates on to the
 * app. spawn_sse_loop() starts a thread in which ConnectionLoop reads the address and token from
 * SseState, opens a stream, handles its notices until it ends, waits out a back-off and tries
 * again. Other threads steer it through SseState: the running flag, the stop counter under its
 * mutex and the thread's stop token each end the loop. Connection states and parsed events leave
 * through the EventSink. The retry arithmetic and the event parsing are free functions that hold
 * no state.
 */
#include "desktop/services/sse/loop.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/util/http_client.hpp"
#include "core/util/line_sink.hpp"
#include "core/util/time_text.hpp"
#include "shell/app_handle.hpp"

namespace lumenwick::desktop::services::sse {

namespace {

using util::LogLevel;

// How often a stream not yet heard looks at the clock.
constexpr std::chrono::milliseconds kUnheardCheck{250};

void info(const std::string& text) { util::log_line(LogLevel::Info, kLogTarget, "[SSE] " + text); }
void warn(const std::string& text) {
  util::log_line(LogLevel::Warn, kLogTarget, "[SSE ERROR] " + text);
}

class AppEventSink final : public EventSink {
 public:
  // Holds only a reference, so the app handle must outlive the sink.
  explicit AppEventSink(shell::AppHandle& app) : m_app(app) {}
  void emit(std::string_view event, nlohmann::ordered_json payload) override {
    // Printing and parsing again turns the ordered JSON into the plain kind that the app handle is
    // given, so the key order is not carried over.
    m_app.emit(std::string(event), nlohmann::json::parse(payload.dump()));
  }

 private:
  shell::AppHandle& m_app;
};

// The list as a debug print shows it: ["a", "b"].
std::string debug_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (const auto& item : items) {
    // Longer than the opening bracket means an item is already there, so the first one gets no
    // comma.
    if (out.size() > 1) out += ", ";
    out += nlohmann::json(item).dump();
  }
  return out + "]";
}

// A header value may not hold control characters other than tab; such a token goes out empty.
std::string authorization_value(const std::string& token) {
  const bool valid = std::ranges::none_of(token, [](char c) {
    // Without the cast, a byte such as 0xC3 would be negative where char is signed and be taken
    // for a control character.
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7F;
  });
  return valid ? "Bearer " + token : std::string();
}

// The state of one loop between its steps.
class ConnectionLoop {
 public:
  ConnectionLoop(SseState& state, const LoopDeps& deps, std::uint64_t stops_at_start,
                 std::stop_token stop)
      : m_state(state),
        m_deps(deps),
        m_clock(deps.clock ? *deps.clock : util::real_clock()),
        m_stops_at_start(stops_at_start),
        m_stop(std::move(stop)),
        m_client(deps.http) {}

  void run() {
    for (;;) {
      if (stopped()) {
        info("Stop requested, exiting loop");
        break;
      }
      // Read afresh on every pass, so a changed address or a token refreshed by on_error() takes
      // effect at the next attempt.
      const std::string url = m_state.api_url_now();
      const std::optional<std::string> token = m_state.auth_token_now();
      // Without an address or a token nothing is sent; the loop looks again after each kConfigPoll
      // until both exist or a stop arrives.
      if (url.empty() || !token) {
        if (!wait(kConfigPoll)) {
          info("Shutdown signal received while waiting for config");
          break;
        }
        continue;
      }
      if (!connect_once(url, *token)) break;
    }
    // Every way out of the loop ends here, so the flag and the last reported state agree that
    // nothing is connected.
    m_state.connected.store(false);
    report(SseConnectionState::Disconnected);
    info("Connection loop ended gracefully");
  }

 private:
  // A stop reaches a loop three ways: its thread's stop request, the running flag, and the stop
  // counter, which a later start cannot undo.
  bool stopped() {
    if (m_stop.stop_requested() || !m_state.running.load()) return true;
    std::lock_guard guard(m_state.stop.mutex);
    // A loop started at count 2 ends once a stop makes it 3, even if the running flag reads true
    // again by then.
    return m_state.stop.stops != m_stops_at_start;
  }

  // False when a stop cut the wait short.
  bool wait(std::chrono::nanoseconds duration) {
    // The sleep watches only the stop token; the second check catches a stop made through the flag
    // or the counter meanwhile.
    return m_clock.sleep_for(duration, m_stop) && !stopped();
  }

  void report(SseConnectionState state) {
    m_deps.events->emit(kStateEvent, nlohmann::ordered_json(std::string(name(state))));
  }

  // One attempt and its back-off; false when the loop is to end.
  bool connect_once(const std::string& url, const std::string& token) {
    const std::string address = url + std::string(kEventsPath);
    info("Connecting to " + address);
    report(SseConnectionState::Connecting);

    util::HttpRequest request;
    request.url = address;
    request.headers.add("Authorization", authorization_value(token));
    request.headers.add("Accept", "text/event-stream");
    request.headers.add("Cache-Control", "no-cache");
    auto stream = m_client.open(request);
    if (!stream) {
      warn("Failed to create EventSource: " + stream.error().debug_text());
      // A stream that could not be created waits a fixed time and leaves the retry count alone,
      // unlike one that opened and then failed.
      if (!wait(kCreateBackoff)) {
        info("Shutdown signal during EventSource error backoff");
        return false;
      }
      return true;
    }

    // The stream's age, for both the first-event time-out and the retry count, runs from the
    // successful open.
    const util::MonotonicTime created = m_clock.monotonic();
    bool message_seen = false;
    // Connected only once the server is heard: headers alone, or none, prove no live stream.
    bool heard = false;
    // Acts once per stream, so later messages do not report Connected again.
    const auto hear = [&] {
      if (heard) return;
      heard = true;
      m_state.connected.store(true);
      report(SseConnectionState::Connected);
      info("Connected (retry_count=" + std::to_string(m_retry_count) + ")");
    };
    {
      // A stop wakes the stream's wait at once; the callback is gone before the stream is.
      std::stop_callback wake(m_stop, [&stream] { (*stream)->wake(); });
      bool waiting = true;
      while (waiting) {
        // Until heard, the wait returns now and then so the time-out is read on the loop's clock.
        util::SseNotification notice =
            (*stream)->next(heard ? std::nullopt : std::optional(kUnheardCheck));
        // Checked before the notice is handled, so listeners learn of the connection before they
        // get its first event.
        if (!heard && (*stream)->heard()) hear();
        switch (notice.kind) {
          case util::SseNotification::Kind::Idle:
            // Idle notices matter only before the server is heard; afterwards next() is called
            // without a time limit.
            if (!heard && m_clock.monotonic() - created > kFirstEventTimeout) {
              warn("No event or comment within " + std::to_string(kFirstEventTimeout.count()) +
                   "s; giving up on the stream");
              report(SseConnectionState::Error);
              waiting = false;
            }
            break;
          case util::SseNotification::Kind::Woken:
            info("Shutdown signal received, closing SSE stream gracefully");
            waiting = false;
            break;
          case util::SseNotification::Kind::End:
            waiting = false;
            break;
          case util::SseNotification::Kind::Open:
            break;
          case util::SseNotification::Kind::Message:
            message_seen = true;
            // Reset at the first message rather than at the end of the stream, as a message proves
            // that the connection works.
            m_retry_count = 0;
            on_message(notice.event);
            break;
          case util::SseNotification::Kind::Error:
            // The error is reported as Error here, and as Disconnected once the back-off starts.
            on_error(notice.error);
            waiting = false;
            break;
        }
      }
    }

    m_state.connected.store(false);
    // A stop skips the back-off; run() then reports the final Disconnected.
    if (stopped()) return false;
    // A stream never heard failed to connect, however long it stayed open.
    m_retry_count =
        heard ? next_retry_count(m_retry_count, message_seen, m_clock.monotonic() - created)
              : next_retry_count(m_retry_count, false, std::chrono::nanoseconds::zero());
    const std::chrono::seconds delay = reconnect_delay(m_retry_count);
    info("Reconnecting in " + std::to_string(delay.count()) +
         "s (retry_count=" + std::to_string(m_retry_count) + ")");
    report(SseConnectionState::Disconnected);
    const bool waited = wait(delay);
    // The old stream is released before another attempt opens a new one, whether or not the wait
    // was cut short.
    stream->reset();
    if (!waited) {
      info("Shutdown signal during reconnect backoff");
      return false;
    }
    return true;
  }

  // Event types other than sync_update are ignored, and one that does not parse is logged and
  // dropped without closing the stream.
  void on_message(const util::SseEvent& event) {
    if (event.type != "sync_update") return;
    auto parsed = parse_sync_event(event.data);
    if (!parsed) {
      warn("Failed to parse sync_update: " + parsed.error().text());
      return;
    }
    info("Sync update for entities: " + debug_list(parsed->entity_types));
    if (std::ranges::find(parsed->entity_types, "session_transferred") !=
        parsed->entity_types.end()) {
      info("Session transferred to another device");
      nlohmann::ordered_json payload = nlohmann::ordered_json::object();
      payload["transferred_to"] = parsed->source_device.value_or("another device");
      // Sent in addition to the general update below and ahead of it, so a transfer produces two
      // events.
      m_deps.events->emit(kSessionTransferredEvent, std::move(payload));
    }
    m_deps.events->emit(kSyncUpdateEvent, to_json(*parsed));
  }

  void on_error(const util::SseError& error) {
    const std::string text = error.debug_text();
    if (error.status == 401) {
      info("Auth error (401), refreshing token before reconnect");
      // No lock of the state is held here: the refresh may wait on the account's own lock.
      if (auto fresh = m_deps.tokens->get_valid_token()) {
        // Stored in the shared state, where run() picks it up for the next attempt. If the refresh
        // fails, the old token stays and the loop still retries after its back-off.
        m_state.set_auth_token(std::move(*fresh));
        info("Token refreshed for SSE reconnect");
      } else {
        warn("Failed to refresh token for SSE");
      }
    } else {
      warn("Error: " + text);
    }
    m_state.connected.store(false);
    report(SseConnectionState::Error);
  }

  SseState& m_state;
  // A reference: the dependencies must outlive the loop, which holds when they sit in the thread's
  // closure.
  const LoopDeps& m_deps;
  util::Clock& m_clock;
  std::uint64_t m_stops_at_start;
  std::stop_token m_stop;
  util::SseClient m_client;
  std::uint32_t m_retry_count = 0;
};

}  // namespace

// These texts are the payload of the state event, so listeners depend on them. The return after
// the switch covers a value outside the enum.
std::string_view name(SseConnectionState state) {
  switch (state) {
    case SseConnectionState::Disconnected:
      return "Disconnected";
    case SseConnectionState::Connecting:
      return "Connecting";
    case SseConnectionState::Connected:
      return "Connected";
    case SseConnectionState::Error:
      return "Error";
  }
  return "Disconnected";
}

// Strict about known fields and lenient about others: entity_types and timestamp are required,
// source_device may be absent or null, a repeated known field is an error, and unknown keys are
// skipped.
util::ReadResult<SyncEvent> parse_sync_event(std::string_view data) {
  LW_TRY_ASSIGN(auto root, util::parse_json_text(data));
  if (root.kind != util::JsonKind::Object) {
    return std::unexpected(util::invalid_type(root, "struct SyncEvent"));
  }
  SyncEvent event;
  // Separate flags, because an empty list or a null device is a valid value and could not show
  // that the field was already seen.
  bool has_types = false;
  bool has_source = false;
  bool has_timestamp = false;
  for (const auto& member : root.members) {
    const util::JsonNode& value = member.value;
    if (member.key == "entity_types") {
      if (has_types) return std::unexpected(util::duplicate_field(member));
      has_types = true;
      if (value.kind != util::JsonKind::Array) {
        return std::unexpected(util::invalid_type(value, "a sequence"));
      }
      for (const auto& element : value.elements) {
        LW_TRY_ASSIGN(auto text, util::read_string(element));
        event.entity_types.push_back(std::move(text));
      }
    } else if (member.key == "source_device") {
      if (has_source) return std::unexpected(util::duplicate_field(member));
      has_source = true;
      if (value.kind != util::JsonKind::Null) {
        LW_TRY_ASSIGN(auto text, util::read_string(value));
        event.source_device = std::move(text);
      }
    } else if (member.key == "timestamp") {
      if (has_timestamp) return std::unexpected(util::duplicate_field(member));
      has_timestamp = true;
      LW_TRY_ASSIGN(auto text, util::read_string(value));
      auto instant = util::parse_instant(text);
      if (!instant) return std::unexpected(util::error_at(value, instant.error().message));
      event.timestamp = *instant;
    }
  }
  // Checked after the loop, since the members may come in any order.
  if (!has_types) return std::unexpected(util::missing_field(root, "entity_types"));
  if (!has_timestamp) return std::unexpected(util::missing_field(root, "timestamp"));
  return event;
}

nlohmann::ordered_json to_json(const SyncEvent& event) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["entity_types"] = event.entity_types;
  // An unknown device is written as null, so the key is present either way.
  out["source_device"] =
      event.source_device ? nlohmann::ordered_json(*event.source_device) : nullptr;
  out["timestamp"] = util::format_instant(event.timestamp, util::Suffix::Z);
  return out;
}

std::shared_ptr<EventSink> app_event_sink(shell::AppHandle& app) {
  return std::make_shared<AppEventSink>(app);
}

// Doubles with each failure: counts 0 and 1 give the base, 2 twice the base, 3 four times. From 7
// on the factor stays at 64, which keeps the shift in range, and the ceiling limits the result.
std::chrono::seconds reconnect_delay(std::uint32_t retry_count) {
  if (retry_count <= 1) return kBackoffBase;
  const std::uint32_t exponent = std::min<std::uint32_t>(retry_count, 7) - 1;
  return std::min(kBackoffBase * (1 << exponent), kBackoffCeiling);
}

// A message or a long enough life clears the count. Otherwise it grows by one and stays at its
// maximum, since wrapping round to 0 would drop the delay back to the base.
std::uint32_t next_retry_count(std::uint32_t retry_count, bool message_seen,
                               std::chrono::nanoseconds stream_age) {
  if (message_seen || stream_age > kShortConnection) return 0;
  if (retry_count == std::numeric_limits<std::uint32_t>::max()) return retry_count;
  return retry_count + 1;
}

util::SseOptions loop_http_options() {
  return util::SseOptions{.connect_timeout = std::chrono::seconds(10),
                          .tcp_keepalive = std::chrono::seconds(60),
                          .same_origin_redirects = true};
}

void start_sse_connection(SseState& state, const LoopDeps& deps, std::uint64_t stops_at_start,
                          std::stop_token stop) {
  ConnectionLoop(state, deps, stops_at_start, std::move(stop)).run();
}

void spawn_sse_loop(SseState& state, LoopDeps deps) {
  // Ended loops are moved out under the lock but joined after it is released, because destroying a
  // jthread joins it.
  std::vector<SseState::Loop> reaped;
  {
    std::lock_guard guard(state.stop.mutex);
    for (auto it = state.loops.begin(); it != state.loops.end();) {
      if (it->finished->load()) {
        reaped.push_back(std::move(*it));
        it = state.loops.erase(it);
      } else {
        ++it;
      }
    }
    // Read under the lock a stop takes: a stop after this point reaches the new loop's thread,
    // one before it is in the count the loop starts from.
    const std::uint64_t stops = state.stop.stops;
    auto finished = std::make_shared<std::atomic<bool>>(false);
    // The state is captured by reference and must outlive the thread. The dependencies move into
    // the closure, which keeps them valid for the whole run.
    std::jthread thread([&state, deps = std::move(deps), stops, finished](std::stop_token stop) {
      start_sse_connection(state, deps, stops, std::move(stop));
      {
        // Set under the mutex, so a waiter that checks the flag under the same mutex cannot miss
        // the change just before it sleeps.
        std::lock_guard done(state.stop.mutex);
        finished->store(true);
      }
      state.stop.wake.notify_all();
    });
    // Still under the lock, which the new thread needs before it can mark itself finished, so its
    // entry is in the list by then.
    state.loops.push_back({std::move(thread), std::move(finished)});
  }
  reaped.clear();  // already ended: joining them is immediate
}

}  // namespace lumenwick::desktop::services::sse
