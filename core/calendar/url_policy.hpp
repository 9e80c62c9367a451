#pragma once

// Which feed addresses may be downloaded: https only, and nothing on this machine, a private
// or link-local network or an internal name. The address text is read as browsers read it
// (scheme, authority and host only: what the policy needs), so a host cannot hide behind an
// unusual spelling such as 2130706433 or 0x7f.1.

#include <sys/socket.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/util/result.hpp"

namespace lumenwick::calendar {

// The host of a parsed address as browsers serialise it: lower-case ASCII for a domain,
// dotted decimal for IPv4, compressed hex without brackets for IPv6.
enum class HostKind { Domain, Ipv4, Ipv6, Opaque };

struct ParsedUrl {
  std::string scheme;  // lower case
  HostKind host_kind = HostKind::Domain;
  std::optional<std::string> host;  // none for an address without authority
};

// Parses `text` as an absolute address (no base). Special schemes (http, https, ws, wss, ftp,
// file) get their host fully checked; other schemes are read up to their scheme only. Fails
// with the reason alone ("empty host", "invalid IPv4 address", ...).
util::Result<ParsedUrl> parse_url(std::string_view text);

// The address to download, or the refusal's text. A lower-case "webcal://" prefix becomes
// "https://"; otherwise the text comes back as typed, never re-serialised.
util::Result<std::string> validate_calendar_url(std::string_view url);

// Whether a connection to this peer keeps to the policy: not loopback, private, link-local,
// unique-local or unspecified, also when an IPv4 address hides in an IPv6 one. Tests allow
// loopback to reach their own server.
enum class LoopbackPeers { Refused, Allowed };
bool peer_address_allowed(const sockaddr& address, socklen_t length, LoopbackPeers loopback);

}  // namespace lumenwick::calendar
