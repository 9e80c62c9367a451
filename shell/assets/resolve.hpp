#pragma once

#include <spdlog/logger.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/result.hpp"
#include "shell/assets/table.hpp"

// How the application scheme answers a request from the embedded table. Pure functions over the
// table: the URI scheme handler only copies the outcome into a WebKit response.
namespace lumenwick::shell::assets {

// The request's path as the table knows it: percent-escapes decoded (an invalid escape stays as
// it is, invalid UTF-8 becomes U+FFFD), one leading "/" dropped, and "" becomes "index.html".
std::string decode_request_path(std::string_view raw_path);

// The configured policy completed for one HTML file: "script-src" gains "'self'" when it lacks
// it, then the given hashes. Other directives are passed through; the order is kept.
std::string complete_csp(std::string_view policy, std::span<const std::string_view> hashes);

struct Miss {
  std::string path;  // the table path that was not found
  std::string next;  // the candidate tried next
};

struct Resolved {
  std::string path;  // the table path that answered, e.g. "/index.html"
  std::vector<std::uint8_t> body;
  std::string_view mime;
  std::optional<std::string> csp;  // only for paths ending in ".html"
  std::vector<Miss> misses;        // each also logged at debug level
};

// The chain "<p>", "<p>.html", "<p>/index.html", "index.html". Routes of the interface are not
// files and end at index.html; a missing script or image does too (as text/html). No candidate
// found: the error "asset not found: <p>", logged at error level.
util::Result<Resolved> resolve(const EmbeddedAssets& assets, std::string_view policy,
                               std::string_view request_path, spdlog::logger& log);

}  // namespace lumenwick::shell::assets
