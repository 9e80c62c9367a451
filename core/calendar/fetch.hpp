#pragma once

// Downloads one iCalendar feed under the address policy: the typed address, every redirect
// and every address a connection goes to.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/calendar/url_policy.hpp"
#include "core/util/result.hpp"

namespace lumenwick::calendar {

inline constexpr std::chrono::milliseconds kFeedTimeout{30'000};
inline constexpr std::uint64_t kMaxFeedBytes = 20ull * 1024 * 1024;
inline constexpr std::string_view kFeedUserAgent = "Lumenwick/1.0";

// How a download reaches the network. Production passes the default; tests trust their own
// certificate, resolve their feed names to their loopback server and allow connecting there.
struct FeedTransport {
  std::optional<std::filesystem::path> ca_file;
  std::vector<std::string> resolve;  // "host:port:address"
  LoopbackPeers loopback = LoopbackPeers::Refused;
  std::chrono::milliseconds total_timeout = kFeedTimeout;  // the whole exchange
};

// The feed's body as text, invalid UTF-8 replaced by U+FFFD. Fails with the policy's text, with
// "Failed to fetch calendar: HTTP 404 Not Found" for a status outside 200-299 (its body
// unread), "Failed to fetch calendar: feed is larger than 20 MiB", or the HTTP client's text.
util::Result<std::string> fetch_ical_data(std::string_view url,
                                          const FeedTransport& transport = {});

}  // namespace lumenwick::calendar
