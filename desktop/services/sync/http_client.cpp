/*
 * Sets the limits of the sync's HTTP exchanges and turns their failures into errors a run can act
 * on. An exchange that broke off goes through reply_error, a reply with a refusing status through
 * refusal_error, and retry_after_of reads the wait the server asks for.
 */
#include "desktop/services/sync/http_client.hpp"

#include <chrono>
#include <string>
#include <utility>

#include "core/api.hpp"
#include "core/util/http_status.hpp"
#include "core/util/url_origin.hpp"

namespace lumenwick::desktop::services::sync {

util::HttpOptions sync_http_options(std::string_view api_base_url) {
  util::HttpOptions options;
  options.total_timeout = std::chrono::seconds(30);
  options.connect_timeout = std::chrono::seconds(10);
  options.tcp_keepalive = std::chrono::seconds(60);
  options.pool_idle_timeout = std::chrono::seconds(90);
  options.max_body_bytes = kMaxReplyBytes;
  // The requests carry the device's identity and sealed records: they go to the API server only.
  options.redirect_allowed = util::same_origin_redirects(api_base_url);
  return options;
}

bool is_oversize(const util::HttpError& error) {
  return error.refusal == util::HttpRefusal::BodyTooLarge;
}

util::Error reply_error(const util::HttpError& error) {
  if (!is_oversize(error)) return lumenwick::api_request_error(error);
  // The shift turns bytes back into MiB: 33,554,432 >> 20 is 32.
  return util::Error{"The server's reply is larger than " + std::to_string(kMaxReplyBytes >> 20) +
                         " MiB and was not read (url " + error.url + ")",
                     util::ErrorKind::Limit};
}

util::Error refusal_error(std::string message, int status, std::string_view body) {
  // Case-sensitive search anywhere in the body: a 404 saying "not found or revoked" becomes
  // Unauthorized, while a lower-case "unauthorized" leaves the kind to the status.
  const bool names_sign_in = body.contains("Unauthorized") || body.contains("not found or revoked");
  return util::Error{std::move(message),
                     names_sign_in ? util::ErrorKind::Unauthorized : util::kind_of_status(status),
                     status};
}

std::optional<std::chrono::seconds> retry_after_of(const util::HttpHeaders& headers,
                                                   util::Instant now) {
  const std::optional<std::string> field = headers.find("Retry-After");
  if (!field) return std::nullopt;
  // An HTTP date has whole seconds, so `now` is floored to match: 12:00:00.9 counts as 12:00:00.
  return util::parse_retry_after(*field, std::chrono::floor<std::chrono::seconds>(now));
}

const util::HttpClient& sync_http_client() {
  // Initialised once even when several threads make the first call together.
  static const util::HttpClient client{sync_http_options(lumenwick::api_base_url())};
  return client;
}

}  // namespace lumenwick::desktop::services::sync
