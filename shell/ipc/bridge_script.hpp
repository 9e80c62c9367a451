#pragma once

#include <string>
#include <string_view>

namespace lumenwick::shell::ipc {

// The bridge has two halves, both in the top document only. The page half gives page scripts
// `window.__LUMENWICK_IPC__` (invoke, registerCallback, unregisterCallback, the window's label).
// It hands each call's JSON text, by a DOM event, to the relay, which runs in a script world of
// its own: no page script can reach that world, and only there is the message handler that
// the back end answers. A frame inside the document has neither half; what it posts to the
// handler the page sees comes from outside the bridge.
//
// Answers come back as {"ok"|"err"} text, which the page half parses to settle the call.

// The relay's world and its message handler.
inline constexpr char kBridgeWorld[] = "lumenwick-bridge";
inline constexpr char kBridgeHandler[] = "bridge";
// The handler page scripts of every frame see.
inline constexpr char kPageHandler[] = "ipc";

// The page half, a document-start script for the page's world.
std::string bridge_script(std::string_view label);
// The relay, a document-start script for kBridgeWorld.
std::string bridge_relay_script();

// Function bodies for webkit_web_view_call_async_javascript_function; their values arrive as
// the GVariant arguments `id` (callback id) and `payload` (JSON text), never inside the text.
inline constexpr std::string_view kDeliverBody = "window.__LUMENWICK_IPC__.__deliver(id, payload);";
inline constexpr std::string_view kReleaseBody = "window.__LUMENWICK_IPC__.unregisterCallback(id);";

}  // namespace lumenwick::shell::ipc
