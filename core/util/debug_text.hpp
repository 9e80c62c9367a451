#pragma once

// Values as log lines have always shown them: an optional one as Some(value) or None, a text as
// a quoted literal.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace lumenwick::util {

// "Some(" what `show` makes of the value ")", or "None".
template <typename T, typename Show>
std::string some_or_none(const std::optional<T>& value, Show&& show) {
  if (!value) return "None";
  std::string out = "Some(";
  out += std::invoke(std::forward<Show>(show), *value);
  out += ')';
  return out;
}

// The text in double quotes as it is, nothing escaped: for lines whose writer escapes them.
std::string plain_quoted(std::string_view text);

// The text in double quotes with quotes, backslashes and control characters escaped, so one
// line stays one line and an empty or odd text shows as what it is: \" \\ \n \r \t \0, other
// C0 controls, DEL and C1 controls as \u{1b}; ill-formed UTF-8 as U+FFFD.
std::string debug_quoted(std::string_view text);

}  // namespace lumenwick::util
