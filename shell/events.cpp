/*
 * Keeps the pages' event listeners in one list and works out which of them an event reaches.
 * Registration appends to the list, and routing walks it in order and returns copies of what is
 * needed to call each listener, without calling anything itself. Changes to the list after routing
 * therefore leave deliveries already computed untouched.
 */
#include "shell/events.hpp"

#include <algorithm>

namespace lumenwick::shell {

util::Result<EventTarget> EventTarget::from_json(const nlohmann::json& json) {
  const auto fail = [] {
    return std::unexpected(
        util::Error{"invalid event target: expected {\"kind\":\"Any\"} or "
                    "{\"kind\":\"AnyLabel\",\"label\":<text>}"});
  };
  // The type checks come before the reads, so malformed input ends in an error value and not in a
  // JSON exception. Further members are ignored, including a label next to "Any".
  if (!json.is_object()) return fail();
  const auto kind = json.find("kind");
  if (kind == json.end() || !kind->is_string()) return fail();
  if (*kind == "Any") return EventTarget::any();
  if (*kind != "AnyLabel") return fail();
  const auto label = json.find("label");
  if (label == json.end() || !label->is_string()) return fail();
  return EventTarget::to_label(label->get<std::string>());
}

std::uint64_t EventListeners::listen(std::string webview, std::string event, EventTarget target,
                                     std::uint64_t handler) {
  // Ids start at 1 and are not reused after removal, so a late unlisten cannot hit a newer
  // listener.
  const auto id = m_next_id++;
  m_listeners.push_back({id, std::move(webview), std::move(event), std::move(target), handler});
  return id;
}

void EventListeners::unlisten(std::string_view event, std::uint64_t id) {
  std::erase_if(m_listeners, [&](const Listener& listener) {
    return listener.id == id && listener.event == event;
  });
}

void EventListeners::drop_webview(std::string_view webview) {
  std::erase_if(m_listeners, [&](const Listener& listener) { return listener.webview == webview; });
}

std::vector<EventDelivery> EventListeners::route(std::string_view event,
                                                 const EventTarget& to) const {
  std::vector<EventDelivery> deliveries;
  for (const auto& listener : m_listeners) {
    if (listener.event != event) continue;
    bool reached = true;
    if (to.kind == EventTarget::Kind::AnyLabel) {
      const bool wants_label =
          listener.target.kind == EventTarget::Kind::AnyLabel && listener.target.label == to.label;
      // A listener inside the window that asked for another label is skipped: for an event to
      // "main", one in "main" with target "other" is not reached.
      const bool in_window =
          listener.webview == to.label && listener.target.kind == EventTarget::Kind::Any;
      reached = wants_label || in_window;
    }
    if (reached) deliveries.push_back({listener.webview, listener.handler, listener.id});
  }
  return deliveries;
}

nlohmann::json event_record(std::string_view event, std::uint64_t id,
                            const nlohmann::json& payload) {
  return {{"event", event}, {"id", id}, {"payload", payload}};
}

}  // namespace lumenwick::shell
