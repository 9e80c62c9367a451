/*
 * Picks a content type by comparing the end of a path's last segment with a fixed suffix list.
 */
#include "shell/assets/mime.hpp"

#include <array>
#include <utility>

namespace lumenwick::shell::assets {

std::string_view mime_type(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kTypes = {{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
  }};
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  for (const auto& [extension, type] : kTypes) {
    // A name that is nothing but the extension, as in "/a/.js", does not match and gets the
    // generic type below.
    if (name.size() > extension.size() && name.ends_with(extension)) return type;
  }
  return "application/octet-stream";
}

}  // namespace lumenwick::shell::assets
