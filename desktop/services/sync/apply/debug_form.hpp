#pragma once

// Optional values in log lines as the sync log has always shown them: Some("text") or None.

#include <optional>
#include <string>

#include "core/util/json_write.hpp"

namespace lumenwick::desktop::services::sync::apply {

inline std::string debug_text(const std::optional<std::string>& value) {
  if (!value) return "None";
  std::string quoted;
  util::append_json_string(quoted, *value);
  return "Some(" + quoted + ")";
}

}  // namespace lumenwick::desktop::services::sync::apply
