#include "core/calendar/url_policy.hpp"

#include <arpa/inet.h>
#include <idn2.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/util/text.hpp"

namespace lumenwick::calendar {

namespace {

constexpr std::string_view kSpecialSchemes[] = {"http", "https", "ws", "wss", "ftp", "file"};

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

util::Error failure(std::string_view reason) { return util::Error{std::string(reason)}; }

// Leading and trailing C0 controls and spaces go, and every tab and line break inside.
std::string preprocess(std::string_view text) {
  std::size_t first = 0;
  std::size_t last = text.size();
  while (first < last && static_cast<unsigned char>(text[first]) <= 0x20) ++first;
  while (last > first && static_cast<unsigned char>(text[last - 1]) <= 0x20) --last;
  std::string out;
  out.reserve(last - first);
  for (const char c : text.substr(first, last - first)) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

// A forbidden domain code point that is ASCII (every one of them is).
bool forbidden_domain_char(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte <= 0x1F || byte == 0x7F) return true;
  constexpr std::string_view kForbidden = " #%/:<>?@[\\]^|";
  return kForbidden.find(c) != std::string_view::npos;
}

// One part of a dotted IPv4 host: decimal, octal after "0", hex after "0x". Saturates far
// above any accepted value.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (const char c : part) {
    int digit = 0;
    if (radix == 16 && is_hex(c)) {
      digit = hex_value(c);
    } else if (radix != 16 && is_digit(c) && c - '0' < radix) {
      digit = c - '0';
    } else {
      return std::nullopt;
    }
    value = std::min<std::uint64_t>(value * static_cast<std::uint64_t>(radix) + digit, 1ull << 40);
  }
  return value;
}

std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

bool ends_in_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && std::ranges::all_of(last, is_digit)) return true;
  return ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view text) {
  auto parts = split_dots(text);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (const auto part : parts) {
    const auto number = ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

std::string ipv4_text(std::uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

using Ipv6 = std::array<std::uint16_t, 8>;

std::optional<Ipv6> parse_ipv6(std::string_view input) {
  Ipv6 address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const auto at = [&](std::size_t i) { return i < input.size() ? input[i] : '\0'; };
  const auto end = [&] { return p >= input.size(); };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    ++piece;
    compress = piece;
  }
  while (!end()) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      ++piece;
      compress = piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && !end() && is_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.' && !end()) {
      if (length == 0) return std::nullopt;
      p -= length;
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (!end()) {
        std::optional<unsigned> part;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4)
            ++p;
          else
            return std::nullopt;
        }
        if (end() || !is_digit(at(p))) return std::nullopt;
        while (!end() && is_digit(at(p))) {
          const unsigned number = static_cast<unsigned>(at(p) - '0');
          if (!part)
            part = number;
          else if (*part == 0)
            return std::nullopt;
          else
            part = *part * 10 + number;
          if (*part > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *part);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (!end() && at(p) == ':') {
      ++p;
      if (end()) return std::nullopt;
    } else if (!end()) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string ipv6_text(const Ipv6& address) {
  // The first longest run of two or more zero pieces is written "::".
  std::optional<std::size_t> run_start;
  std::size_t run_length = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > run_length) {
      run_start = i;
      run_length = j - i;
    }
    i = j;
  }
  constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  bool ignore_zero = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore_zero && address[i] == 0) continue;
    ignore_zero = false;
    if (run_start && *run_start == i) {
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    std::string piece;
    std::uint16_t value = address[i];
    do {
      piece.insert(piece.begin(), kHex[value & 0xF]);
      value = static_cast<std::uint16_t>(value >> 4);
    } while (value != 0);
    out += piece;
    if (i != 7) out += ':';
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

struct Host {
  HostKind kind;
  std::string text;
};

util::Result<std::string> domain_to_ascii(const std::string& domain) {
  const bool ascii = std::ranges::all_of(domain, [](char c) { return (c & 0x80) == 0; });
  std::string candidate = ascii ? lowered(domain) : domain;
  bool needs_idna = !ascii;
  if (ascii) {
    for (const auto label : split_dots(candidate)) {
      if (label.starts_with("xn--")) needs_idna = true;
    }
  }
  // The ASCII characters IDNA would refuse for a reason of its own are reported as what they
  // are first, as browsers do.
  if (std::ranges::any_of(candidate, forbidden_domain_char)) {
    return std::unexpected(failure("invalid domain character"));
  }
  if (!needs_idna) return candidate;
  char* output = nullptr;
  const int code = idn2_to_ascii_8z(candidate.c_str(), &output, IDN2_NONTRANSITIONAL);
  if (code != IDN2_OK || output == nullptr) {
    if (output) idn2_free(output);
    return std::unexpected(failure("invalid international domain name"));
  }
  std::string converted(output);
  idn2_free(output);
  if (converted.empty()) return std::unexpected(failure("invalid international domain name"));
  return lowered(converted);
}

util::Result<Host> parse_host(std::string_view input) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']')) return std::unexpected(failure("invalid IPv6 address"));
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::unexpected(failure("invalid IPv6 address"));
    return Host{HostKind::Ipv6, ipv6_text(*address)};
  }
  const std::string decoded = util::utf8_lossy(percent_decode(input));
  LW_TRY_ASSIGN(auto ascii, domain_to_ascii(decoded));
  if (std::ranges::any_of(ascii, forbidden_domain_char)) {
    return std::unexpected(failure("invalid domain character"));
  }
  if (ends_in_number(ascii)) {
    const auto address = parse_ipv4(ascii);
    if (!address) return std::unexpected(failure("invalid IPv4 address"));
    return Host{HostKind::Ipv4, ipv4_text(*address)};
  }
  return Host{HostKind::Domain, std::move(ascii)};
}

// The one table of addresses a feed may not be fetched from, read by both the check of the
// address text and the check of each connection's peer.
enum class Reach { Public, Loopback, Refused };

struct Range4 {
  std::uint32_t base;
  int bits;
  Reach reach;
};

constexpr std::uint32_t ipv4(unsigned a, unsigned b, unsigned c, unsigned d) {
  return a << 24 | b << 16 | c << 8 | d;
}

constexpr Range4 kRefused4[] = {
    {ipv4(0, 0, 0, 0), 8, Reach::Refused},       // this network, unspecified
    {ipv4(10, 0, 0, 0), 8, Reach::Refused},      // private
    {ipv4(100, 64, 0, 0), 10, Reach::Refused},   // shared address space (carrier NAT)
    {ipv4(127, 0, 0, 0), 8, Reach::Loopback},    // loopback
    {ipv4(169, 254, 0, 0), 16, Reach::Refused},  // link local
    {ipv4(172, 16, 0, 0), 12, Reach::Refused},   // private
    {ipv4(192, 0, 0, 0), 24, Reach::Refused},    // protocol assignments
    {ipv4(192, 168, 0, 0), 16, Reach::Refused},  // private
    {ipv4(198, 18, 0, 0), 15, Reach::Refused},   // benchmarking
    {ipv4(224, 0, 0, 0), 4, Reach::Refused},     // multicast
    {ipv4(240, 0, 0, 0), 4, Reach::Refused},     // reserved, broadcast
};

Reach reach_of_ipv4(std::uint32_t address) {
  for (const Range4& range : kRefused4) {
    const std::uint32_t mask = ~std::uint32_t{0} << (32 - range.bits);
    if ((address & mask) == range.base) return range.reach;
  }
  return Reach::Public;
}

using Bytes16 = std::array<std::uint8_t, 16>;

struct Range6 {
  Bytes16 base;
  int bits;
  // Where an IPv4 address sits inside, judged by the IPv4 table; -1 for none.
  int embedded_at;
  Reach reach;  // without an embedded address
};

constexpr Range6 kRefused6[] = {
    {{}, 128, -1, Reach::Refused},                                                 // ::
    {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 128, -1, Reach::Loopback},  // ::1
    {{}, 96, 12, Reach::Public},                                          // ::a.b.c.d (compatible)
    {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF}, 96, 12, Reach::Public},  // ::ffff:a.b.c.d
    {{0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF}, 96, 12, Reach::Public},        // ::ffff:0:a.b.c.d
    {{0, 0x64, 0xFF, 0x9B}, 96, 12, Reach::Public},                       // NAT64 64:ff9b::/96
    {{0x20, 0x02}, 16, 2, Reach::Public},                                 // 6to4 2002::/16
    {{0xFC}, 7, -1, Reach::Refused},                                      // unique local
    {{0xFE, 0x80}, 10, -1, Reach::Refused},                               // link local
    {{0xFE, 0xC0}, 10, -1, Reach::Refused},                               // site local
    {{0xFF}, 8, -1, Reach::Refused},                                      // multicast
};

bool in_range(const Bytes16& address, const Range6& range) {
  for (int bit = 0; bit < range.bits; bit += 8) {
    const int take = std::min(8, range.bits - bit);
    const auto mask = static_cast<std::uint8_t>(0xFF << (8 - take));
    const std::size_t i = static_cast<std::size_t>(bit / 8);
    if ((address[i] & mask) != (range.base[i] & mask)) return false;
  }
  return true;
}

Reach reach_of_ipv6(const Bytes16& address) {
  for (const Range6& range : kRefused6) {
    if (!in_range(address, range)) continue;
    if (range.embedded_at < 0) return range.reach;
    const auto at = static_cast<std::size_t>(range.embedded_at);
    return reach_of_ipv4(std::uint32_t{address[at]} << 24 | std::uint32_t{address[at + 1]} << 16 |
                         std::uint32_t{address[at + 2]} << 8 | address[at + 3]);
  }
  return Reach::Public;
}

bool allowed(Reach reach, LoopbackPeers loopback) {
  return reach == Reach::Public || (reach == Reach::Loopback && loopback == LoopbackPeers::Allowed);
}

}  // namespace

util::Result<ParsedUrl> parse_url(std::string_view raw) {
  if (raw.size() > 0xFFFFFFFFull)
    return std::unexpected(failure("URLs more than 4 GB are not supported"));
  const std::string text = preprocess(raw);
  const std::string_view view = text;

  std::size_t colon = 0;
  if (view.empty() || !is_alpha(view[0])) {
    return std::unexpected(failure("relative URL without a base"));
  }
  while (colon < view.size() && view[colon] != ':') {
    const char c = view[colon];
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') {
      return std::unexpected(failure("relative URL without a base"));
    }
    ++colon;
  }
  if (colon == view.size()) return std::unexpected(failure("relative URL without a base"));

  ParsedUrl parsed;
  parsed.scheme = lowered(view.substr(0, colon));
  const bool special =
      std::ranges::find(kSpecialSchemes, parsed.scheme) != std::end(kSpecialSchemes);
  std::string_view rest = view.substr(colon + 1);
  if (!special) {
    // Enough for the policy, which refuses every other scheme next.
    parsed.host_kind = HostKind::Opaque;
    return parsed;
  }
  const auto is_slash = [](char c) { return c == '/' || c == '\\'; };
  const bool file = parsed.scheme == "file";
  if (file) {
    if (rest.size() < 2 || !is_slash(rest[0]) || !is_slash(rest[1])) return parsed;
    rest.remove_prefix(2);
  } else {
    while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
  }
  const auto authority_end = rest.find_first_of("/\\?#");
  std::string_view authority = rest.substr(0, authority_end);

  if (file) {
    auto host = parse_host(authority);
    if (authority.empty()) {
      parsed.host = std::string();
      return parsed;
    }
    if (!host) return std::unexpected(host.error());
    parsed.host_kind = host->kind;
    parsed.host = host->text == "localhost" ? std::string() : std::move(host->text);
    return parsed;
  }

  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
    if (authority.empty()) return std::unexpected(failure("empty host"));
  }
  bool inside_brackets = false;
  std::size_t host_end = authority.size();
  for (std::size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') inside_brackets = true;
    if (authority[i] == ']') inside_brackets = false;
    if (authority[i] == ':' && !inside_brackets) {
      host_end = i;
      break;
    }
  }
  const std::string_view host_text = authority.substr(0, host_end);
  if (host_text.empty()) return std::unexpected(failure("empty host"));
  if (host_end < authority.size()) {
    const std::string_view port = authority.substr(host_end + 1);
    std::uint32_t value = 0;
    for (const char c : port) {
      if (!is_digit(c)) return std::unexpected(failure("invalid port number"));
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      if (value > 65535) return std::unexpected(failure("invalid port number"));
    }
  }
  LW_TRY_ASSIGN(auto host, parse_host(host_text));
  parsed.host_kind = host.kind;
  parsed.host = std::move(host.text);
  return parsed;
}

util::Result<std::string> validate_calendar_url(std::string_view url) {
  constexpr std::string_view kWebcal = "webcal://";
  std::string address = url.starts_with(kWebcal)
                            ? "https://" + std::string(url.substr(kWebcal.size()))
                            : std::string(url);

  auto parsed = parse_url(address);
  if (!parsed) return std::unexpected(util::Error{"Invalid URL: " + parsed.error().message});
  if (parsed->scheme != "https") {
    return std::unexpected(util::Error{"Only HTTPS URLs are allowed for calendar sync"});
  }
  if (!parsed->host || parsed->host->empty()) {
    return std::unexpected(util::Error{"URL must have a host"});
  }
  const std::string& host = *parsed->host;
  // A name may end in the root's dot; "localhost" names this machine under any prefix.
  const std::string_view name =
      std::string_view(host).substr(0, host.size() - (host.size() > 1 && host.ends_with('.')));
  if (name == "localhost" || name.ends_with(".localhost") || host == "127.0.0.1" || host == "::1" ||
      host == "0.0.0.0") {
    return std::unexpected(util::Error{"Local URLs are not allowed"});
  }
  bool refused = false;
  if (parsed->host_kind == HostKind::Ipv4) {
    in_addr address4{};
    if (inet_pton(AF_INET, host.c_str(), &address4) == 1) {
      refused = !allowed(reach_of_ipv4(ntohl(address4.s_addr)), LoopbackPeers::Refused);
    }
  } else if (parsed->host_kind == HostKind::Ipv6) {
    in6_addr address6{};
    if (inet_pton(AF_INET6, host.c_str(), &address6) == 1) {
      Bytes16 bytes{};
      std::copy(address6.s6_addr, address6.s6_addr + 16, bytes.begin());
      refused = !allowed(reach_of_ipv6(bytes), LoopbackPeers::Refused);
    }
  }
  if (refused) return std::unexpected(util::Error{"Private IP addresses are not allowed"});
  const std::string folded = lowered(host);
  if (folded.ends_with(".local") || folded.ends_with(".internal") || folded.ends_with(".lan") ||
      folded.find("169.254.") != std::string::npos) {
    return std::unexpected(util::Error{"Internal network URLs are not allowed"});
  }
  return address;
}

bool peer_address_allowed(const sockaddr& address, socklen_t length, LoopbackPeers loopback) {
  if (address.sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    return allowed(reach_of_ipv4(ntohl(v4.sin_addr.s_addr)), loopback);
  }
  if (address.sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    Bytes16 bytes{};
    std::copy(v6.sin6_addr.s6_addr, v6.sin6_addr.s6_addr + 16, bytes.begin());
    return allowed(reach_of_ipv6(bytes), loopback);
  }
  // Only IP peers are expected; anything else is not a feed server we can vouch for.
  return false;
}

}  // namespace lumenwick::calendar
