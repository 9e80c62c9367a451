#pragma once

#include <string>

namespace lumenwick {

// The API server's origin, a setting of the build: "https://" and a host with no port, path or
// trailing slash, so callers append an absolute path ("/api/sync/push"). A fresh copy each call.
// Library code takes the base URL as a parameter; only the desktop layer calls this.
std::string api_base_url();

}  // namespace lumenwick
