#pragma once

// The origin of an address (scheme, host and port), for clients that must not follow a server
// to another one.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/result.hpp"

namespace lumenwick::util {

// "scheme://host:port" of an absolute http or https URL, scheme and host in lower case and the
// scheme's default port filled in; none for anything else.
std::optional<std::string> url_origin(std::string_view url);

// `reference` (a redirect's Location) resolved against the absolute `base`; none when either
// does not parse.
std::optional<std::string> resolve_url(std::string_view base, std::string_view reference);

// An HttpOptions::redirect_allowed check for requests that must stay with one server: a redirect
// passes only when it keeps `address`'s origin. A refusal's Network error names where it
// pointed: "The server redirected the request to another address (…); it was not followed".
// An `address` without an origin lets no redirect pass.
std::function<Result<void>(std::string_view target)> same_origin_redirects(
    std::string_view address);

}  // namespace lumenwick::util
