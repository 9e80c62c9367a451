#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace lumenwick::util {

// The classic reason phrase of a registered status code, or nothing for codes without one.
std::optional<std::string_view> reason_phrase(int code);

// "401 Unauthorized"; a code without a phrase reads "299 <unknown status code>".
std::string status_text(int code);

// A Retry-After field as the wait it asks for from `now`: delay-seconds, or an HTTP-date (the
// IMF-fixdate, RFC 850 and asctime forms) of which a past one asks for none. None for anything
// else.
std::optional<std::chrono::seconds> parse_retry_after(std::string_view value,
                                                      std::chrono::sys_seconds now);

}  // namespace lumenwick::util
