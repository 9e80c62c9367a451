#pragma once

// The reminder service's log lines, under the one target every part of it writes to.

#include <string>
#include <string_view>

#include "core/util/line_sink.hpp"

namespace lumenwick::desktop::services::reminders {

inline constexpr std::string_view kLogTarget = "lumenwick_desktop_lib::services::task_reminder";

inline void log(util::LogLevel level, const std::string& text) {
  util::log_line(level, kLogTarget, text);
}

}  // namespace lumenwick::desktop::services::reminders
