#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/result.hpp"

namespace lumenwick::shell {

// Whom an event is for: every listener, or the listeners of one window label.
struct EventTarget {
  enum class Kind { Any, AnyLabel };
  Kind kind = Kind::Any;
  std::string label;  // AnyLabel only

  static EventTarget any() { return {}; }
  static EventTarget to_label(std::string label) { return {Kind::AnyLabel, std::move(label)}; }
  // {"kind":"Any"} or {"kind":"AnyLabel","label":<text>}.
  static util::Result<EventTarget> from_json(const nlohmann::json& json);

  friend bool operator==(const EventTarget&, const EventTarget&) = default;
};

// One listener to call: the page's callback `handler` in `webview`, told its listener `id`.
struct EventDelivery {
  std::string webview;
  std::uint64_t handler;
  std::uint64_t id;

  friend bool operator==(const EventDelivery&, const EventDelivery&) = default;
};

// The pages' event listeners. Used on the GUI thread only.
class EventListeners {
 public:
  // Returns the listener's id, unique in the process.
  std::uint64_t listen(std::string webview, std::string event, EventTarget target,
                       std::uint64_t handler);
  // Ids that are unknown or name another event are ignored.
  void unlisten(std::string_view event, std::uint64_t id);
  // A webview that loaded a new document has lost every callback it had.
  void drop_webview(std::string_view webview);

  // Every listener reaches an event for Any. An event for AnyLabel L reaches the listeners in
  // webview L whose own target is Any or L, and listeners elsewhere whose target is L.
  // Deliveries are in the order the listeners were registered.
  std::vector<EventDelivery> route(std::string_view event, const EventTarget& to) const;

 private:
  struct Listener {
    std::uint64_t id;
    std::string webview;
    std::string event;
    EventTarget target;
    std::uint64_t handler;
  };
  std::vector<Listener> m_listeners;
  std::uint64_t m_next_id = 1;
};

// The record a listener receives: {"event","id","payload"}.
nlohmann::json event_record(std::string_view event, std::uint64_t id,
                            const nlohmann::json& payload);

}  // namespace lumenwick::shell
