#pragma once

#include <string>
#include <string_view>

#include "core/util/http_client.hpp"
#include "core/util/result.hpp"

namespace lumenwick {

// The API server's origin, a setting of the build: "https://" and a host with no port, path or
// trailing slash, so callers append an absolute path ("/api/sync/push"). A fresh copy each call.
// Library code takes the base URL as a parameter; only the desktop layer calls this.
std::string api_base_url();

// What a request to the server of a build left on the placeholder address (a host under
// ".invalid", which resolves nowhere) answers, in place of a failed lookup of an encoded URL.
inline constexpr std::string_view kNoServerText =
    "This build has no account server. To sign in and sync, start it with scripts/run from its "
    "source folder, which runs the local account server beside it.";

// Whether `url` goes to a host under ".invalid".
bool is_placeholder_address(std::string_view url);

// A failed API request as the user reads it: kNoServerText for one that could not reach a
// placeholder host, the request's own error otherwise.
util::Error api_request_error(const util::HttpError& error);

}  // namespace lumenwick
