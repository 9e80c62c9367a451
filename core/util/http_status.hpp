#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumenwick::util {

// The classic reason phrase of a registered status code, or nothing for codes without one.
std::optional<std::string_view> reason_phrase(int code);

// "401 Unauthorized"; a code without a phrase reads "299 <unknown status code>".
std::string status_text(int code);

}  // namespace lumenwick::util
