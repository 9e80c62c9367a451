#pragma once

// Optional values in log lines as the sync log has always shown them: Some("text") or None.

#include <optional>
#include <string>

#include "core/util/debug_text.hpp"
#include "core/util/json_write.hpp"

namespace lumenwick::desktop::services::sync::apply {

inline std::string debug_text(const std::optional<std::string>& value) {
  return util::some_or_none(value, [](const std::string& text) {
    std::string quoted;
    util::append_json_string(quoted, text);
    return quoted;
  });
}

}  // namespace lumenwick::desktop::services::sync::apply
