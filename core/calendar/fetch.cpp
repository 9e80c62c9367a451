/*
 * Downloads a calendar feed into memory and returns it as valid UTF-8. The address policy is
 * applied at three points: to the given URL before any request, to each redirect target, and to
 * the peer address through the client's callbacks. The stream handler records the status and
 * gathers the body, and the outcome is then mapped to the texts a user sees.
 */
#include "core/calendar/fetch.hpp"

#include <optional>
#include <utility>

#include "core/util/http_client.hpp"
#include "core/util/http_status.hpp"
#include "core/util/text.hpp"

namespace lumenwick::calendar {

util::Result<std::string> fetch_ical_data(std::string_view url, const FeedTransport& transport) {
  LW_TRY_ASSIGN(auto address, validate_calendar_url(url));

  util::HttpOptions options;
  options.total_timeout = transport.total_timeout;
  options.ca_file = transport.ca_file;
  options.resolve = transport.resolve;
  options.https_only = true;
  options.max_body_bytes = kMaxFeedBytes;
  // Through a proxy the peer would be the proxy, and the check below would judge its address
  // instead of the feed host's.
  options.no_proxy = true;
  // Judges the address itself, since a host name that passes the URL check can still resolve to a
  // private one.
  options.peer_allowed = [loopback = transport.loopback](const sockaddr& peer, socklen_t length) {
    return peer_address_allowed(peer, length, loopback);
  };
  options.redirect_allowed = [](std::string_view target) -> util::Result<void> {
    LW_TRY(validate_calendar_url(target));
    return {};
  };
  // One client per download: nothing is shared between feeds.
  const util::HttpClient client(std::move(options));

  util::HttpRequest request;
  request.url = address;
  request.headers.add("User-Agent", std::string(kFeedUserAgent));

  std::optional<int> status;
  std::string body;
  util::HttpStreamHandler handler;
  handler.on_head = [&status](const util::HttpResponse& head) {
    status = head.status;
    return head.status >= 200 && head.status <= 299;  // the body of a failure is not read
  };
  handler.on_body = [&body](std::string_view piece) {
    body.append(piece);
    return true;
  };
  auto sent = client.stream(request, handler);
  // Tested before `sent`: on_head stops the transfer for such a status, and the HTTP status should
  // be reported rather than the stopped transfer.
  if (status && (*status < 200 || *status > 299)) {
    return std::unexpected(
        util::Error{"Failed to fetch calendar: HTTP " + util::status_text(*status)});
  }
  if (!sent) {
    const util::HttpError& error = sent.error();
    switch (error.refusal) {
      case util::HttpRefusal::Scheme:
        return std::unexpected(util::Error{"Only HTTPS URLs are allowed for calendar sync"});
      case util::HttpRefusal::Peer:
        return std::unexpected(util::Error{"Private IP addresses are not allowed"});
      case util::HttpRefusal::BodyTooLarge:
        return std::unexpected(util::Error{"Failed to fetch calendar: feed is larger than 20 MiB"});
      case util::HttpRefusal::Redirect:
        return std::unexpected(util::Error{error.refusal_reason});
      case util::HttpRefusal::None:
        // Not a refusal by policy or size, so the client's own error is passed on below.
        break;
    }
    return std::unexpected(error.to_error());
  }
  return util::utf8_lossy(body);
}

}  // namespace lumenwick::calendar
