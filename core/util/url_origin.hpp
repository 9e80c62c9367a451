#pragma once

// The origin of an address (scheme, host and port), for clients that must not follow a server
// to another one.

#include <optional>
#include <string>
#include <string_view>

namespace lumenwick::util {

// "scheme://host:port" of an absolute http or https URL, scheme and host in lower case and the
// scheme's default port filled in; none for anything else.
std::optional<std::string> url_origin(std::string_view url);

// `reference` (a redirect's Location) resolved against the absolute `base`; none when either
// does not parse.
std::optional<std::string> resolve_url(std::string_view base, std::string_view reference);

}  // namespace lumenwick::util
