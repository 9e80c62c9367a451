#pragma once

// The redirects a client that keeps to the origin it asked is tried with: another port or
// another scheme of 127.0.0.1 is another origin, and must not be followed; the same origin,
// absolute or relative, still is.

#include <optional>
#include <string>

#include "tests/support/http_test_server.hpp"

namespace lumenwick::test {

enum class RedirectTo { OtherPort, OtherScheme, SameOrigin, RelativePath };

struct RedirectCase {
  const char* name;
  RedirectTo to;
};

inline constexpr RedirectCase kRedirectCases[] = {
    {"to another port", RedirectTo::OtherPort},
    {"to https on the same port", RedirectTo::OtherScheme},
    {"to the same origin", RedirectTo::SameOrigin},
    {"to a relative path", RedirectTo::RelativePath},
};

// The Location a 307 of the server at `base_url` ("http://127.0.0.1:P") gives for `path`.
inline std::string redirect_location(RedirectTo to, const std::string& base_url,
                                     const std::string& path, const HttpTestServer& away) {
  switch (to) {
    case RedirectTo::OtherPort:
      return away.url(path);
    case RedirectTo::OtherScheme:
      return "https" + base_url.substr(base_url.find(':')) + path;
    case RedirectTo::SameOrigin:
      return base_url + path;
    case RedirectTo::RelativePath:
      return path;
  }
  return path;
}

// What the client answers when it refuses that redirect; none when it follows it.
inline std::optional<std::string> redirect_refusal(RedirectTo to, const std::string& base_url,
                                                   const HttpTestServer& away) {
  std::string origin;
  switch (to) {
    case RedirectTo::OtherPort:
      origin = away.base_url();
      break;
    case RedirectTo::OtherScheme:
      origin = "https" + base_url.substr(base_url.find(':'));
      break;
    case RedirectTo::SameOrigin:
    case RedirectTo::RelativePath:
      return std::nullopt;
  }
  return "The server redirected the request to another address (" + origin +
         "); it was not followed";
}

}  // namespace lumenwick::test
