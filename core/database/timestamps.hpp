#pragma once

#include <optional>
#include <string_view>

#include "core/util/clock.hpp"

namespace lumenwick::database {

// The focus-session readers' instant: RFC 3339 with any offset (converted to UTC), else the
// naive "%Y-%m-%d %H:%M:%S" read as UTC, else absent.
std::optional<util::Instant> parse_ts_lenient(std::string_view text);

}  // namespace lumenwick::database
