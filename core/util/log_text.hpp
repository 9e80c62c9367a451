#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lumenwick::util {

// Text as one log record may carry it, so that text from a server, a file or a page never
// forges a record of its own: a line feed, carriage return or tab as \n, \r, \t, other C0
// controls and DEL as \x1b, C1 controls and U+2028/U+2029 (where some viewers break lines) as
// \u0085, ill-formed UTF-8 bytes as \xff. Escaped text comes back unchanged. With `max_bytes`,
// cut before the piece that would pass it and ended with "…".
std::string escape_log_text(std::string_view text, std::size_t max_bytes = std::string::npos);

}  // namespace lumenwick::util
