/*
 * Checks who hears an event, how listeners go away, and the JSON form of targets and event
 * records. listen() hands out an id, and route() returns deliveries made of the listener's window,
 * its handler number and that id, here expected in the order of registration. The same ids are
 * then used to remove listeners.
 */
#include "shell/events.hpp"

#include <gtest/gtest.h>

namespace lumenwick::shell {
namespace {

using nlohmann::json;

TEST(events, RoutesByTargetAndWindow) {
  EventListeners listeners;
  // Handler numbers tell the window in these cases: 11 to 13 belong to "main", 21 and 22 to
  // "quick-access".
  const auto main_any = listeners.listen("main", "x", EventTarget::any(), 11);
  const auto popup_any = listeners.listen("quick-access", "x", EventTarget::any(), 21);
  const auto main_wants_popup =
      listeners.listen("main", "x", EventTarget::to_label("quick-access"), 12);
  const auto popup_wants_main =
      listeners.listen("quick-access", "x", EventTarget::to_label("main"), 22);
  // Listens to another event name, so 13 must not turn up in the results below.
  listeners.listen("main", "other", EventTarget::any(), 13);

  const struct {
    const char* name;
    EventTarget to;
    std::vector<EventDelivery> reached;
  } cases[] = {
      {"Any reaches every listener of the name",
       EventTarget::any(),
       {{"main", 11, main_any},
        {"quick-access", 21, popup_any},
        {"main", 12, main_wants_popup},
        {"quick-access", 22, popup_wants_main}}},
      {"a label reaches that window's own listeners and those elsewhere that asked for it",
       EventTarget::to_label("quick-access"),
       {{"quick-access", 21, popup_any}, {"main", 12, main_wants_popup}}},
      {"the other label likewise",
       EventTarget::to_label("main"),
       {{"main", 11, main_any}, {"quick-access", 22, popup_wants_main}}},
      {"a label without a window reaches nobody", EventTarget::to_label("settings"), {}},
  };
  // For the label "quick-access", 21 is reached as that window's own listener and 12 because it
  // asked for the label from "main". Handler 22 lives in "quick-access" but asked for "main", so
  // it is passed over.
  for (const auto& c : cases) EXPECT_EQ(listeners.route("x", c.to), c.reached) << c.name;
}

TEST(events, UnlistenAndPageLoadsRemoveListeners) {
  EventListeners listeners;
  const auto first = listeners.listen("main", "x", EventTarget::any(), 1);
  const auto second = listeners.listen("main", "x", EventTarget::any(), 2);
  const auto popup = listeners.listen("quick-access", "x", EventTarget::any(), 3);
  // Two registrations that differ just in their handler stay separate listeners, so one can be
  // removed without the other.
  EXPECT_NE(first, second);

  listeners.unlisten("y", first);  // another event's name leaves it alone
  EXPECT_EQ(listeners.route("x", EventTarget::any()).size(), 3u);
  listeners.unlisten("x", first);
  EXPECT_EQ(listeners.route("x", EventTarget::any()),
            (std::vector<EventDelivery>{{"main", 2, second}, {"quick-access", 3, popup}}));

  // Removes what "main" still has, here handler 2, and leaves the other window's listener in
  // place.
  listeners.drop_webview("main");
  EXPECT_EQ(listeners.route("x", EventTarget::any()),
            (std::vector<EventDelivery>{{"quick-access", 3, popup}}));
  // Ids are never reused, so a stale unlisten cannot remove a new listener.
  EXPECT_GT(listeners.listen("main", "x", EventTarget::any(), 4), popup);
}

TEST(events, ReadsTargets) {
  EXPECT_EQ(EventTarget::from_json({{"kind", "Any"}}), EventTarget::any());
  EXPECT_EQ(EventTarget::from_json({{"kind", "AnyLabel"}, {"label", "main"}}),
            EventTarget::to_label("main"));
  // A bare string, a label kind without its label, an unsupported kind and null are refused; none
  // of them falls back to reaching everybody.
  for (const json& bad : {json("main"), json({{"kind", "AnyLabel"}}),
                          json({{"kind", "Window"}, {"label", "main"}}), json(nullptr)}) {
    EXPECT_FALSE(EventTarget::from_json(bad)) << bad;
  }
}

TEST(events, RecordNamesEventIdAndPayload) {
  EXPECT_EQ(event_record("sse-state", 7, "Connected"),
            json({{"event", "sse-state"}, {"id", 7}, {"payload", "Connected"}}));
  EXPECT_EQ(event_record("show-quick-capture", 1, nullptr)["payload"], nullptr);
}

}  // namespace
}  // namespace lumenwick::shell
