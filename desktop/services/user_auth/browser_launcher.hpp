#pragma once

// Opens an authorisation page in a real web browser: the desktop's https handler unless it is
// a known text editor, else the first known browser that starts.

#include <string>
#include <string_view>

#include "core/util/result.hpp"

namespace lumenwick::desktop::user_auth {

inline constexpr std::string_view kNoBrowserError =
    "Couldn't open a web browser. Install one, or set your default browser, then try again.";

// Blocks for the handler query and a launcher's first seconds, never for a browser. Success
// means some process was started with the URL as its only argument and did not at once end
// with a failure (xdg-open with no program for the address).
util::Result<void> open_browser_with_workaround(const std::string& url);

// The handler query's output as it decides: true when it names no known text editor.
bool is_usable_https_handler(std::string_view handler);

}  // namespace lumenwick::desktop::user_auth
