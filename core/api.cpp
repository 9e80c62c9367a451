/*
 * Supplies the build's API origin and turns a failed request to a placeholder host into a text the
 * user can act on.
 */
#include "core/api.hpp"

#include "build_settings.hpp"
#include "core/util/url_origin.hpp"

namespace lumenwick {

std::string api_base_url() { return std::string(build_settings::api_base_url); }

bool is_placeholder_address(std::string_view url) {
  const std::optional<std::string> origin = util::url_origin(url);
  if (!origin) return false;
  std::string_view host(*origin);
  host.remove_prefix(host.find("://") + 3);
  if (const auto colon = host.rfind(':'); colon != std::string_view::npos)
    host = host.substr(0, colon);
  while (host.ends_with('.')) host.remove_suffix(1);
  std::string lower(host);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // The dot keeps a name such as "notinvalid" from matching.
  return lower == "invalid" || lower.ends_with(".invalid");
}

util::Error api_request_error(const util::HttpError& error) {
  if (error.kind == util::HttpErrorKind::Request && is_placeholder_address(error.url)) {
    return util::Error{std::string(kNoServerText), util::ErrorKind::Network};
  }
  return error.to_error();
}

}  // namespace lumenwick
