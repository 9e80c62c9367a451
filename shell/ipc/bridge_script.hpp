#pragma once

#include <string>
#include <string_view>

namespace lumenwick::shell::ipc {

// The document-start script that gives a page `window.__LUMENWICK_IPC__`: invoke,
// registerCallback, unregisterCallback and the window's label. It posts one JSON text per call
// to the "ipc" script-message handler and settles the call from the {"ok"|"err"} answer.
std::string bridge_script(std::string_view label);

// Function bodies for webkit_web_view_call_async_javascript_function; their values arrive as
// the GVariant arguments `id` (callback id) and `payload` (JSON text), never inside the text.
inline constexpr std::string_view kDeliverBody = "window.__LUMENWICK_IPC__.__deliver(id, payload);";
inline constexpr std::string_view kReleaseBody = "window.__LUMENWICK_IPC__.unregisterCallback(id);";

}  // namespace lumenwick::shell::ipc
