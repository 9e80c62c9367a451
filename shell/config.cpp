/*
 * Builds the shell's context from a set of build settings: the settings become a configuration,
 * whose version string is parsed into package information, and both are joined with the permission
 * rules and the embedded assets. The policy, the open pattern and the updater endpoint are derived
 * from the same settings, so a changed host reaches each of them. The rest is strict version
 * parsing, precedence comparison and formatting, plus the mapping of a window's path to a URL.
 */
#include "shell/config.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <tuple>

#include "build_settings.hpp"

namespace lumenwick::shell {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Gives nothing for empty text, a leading zero ("0" itself is fine), a non-digit anywhere, or a
// value beyond 64 bits. The end check matters because from_chars would otherwise accept the "1" of
// "1a".
std::optional<std::uint64_t> numeric(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Dot-separated, non-empty identifiers; pre-release numeric ones without leading zeros.
bool valid_identifiers(std::string_view text, bool pre_release) {
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string_view part =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Also catches a leading, trailing or doubled dot: for "a." the second part starts at the end
    // of the text and is empty.
    if (part.empty()) return false;
    bool all_digits = true;
    for (char c : part) {
      if (!is_identifier_char(c)) return false;
      all_digits = all_digits && is_digit(c);
    }
    // "rc.01" is refused as a pre-release, but "01" is allowed in build metadata, and so is "0a"
    // in either, since it is not purely digits.
    if (pre_release && all_digits && part.size() > 1 && part[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// Puts a backslash before each regex metacharacter so a configured value matches literally: "a.b"
// becomes "a\.b", which no longer matches "axb".
std::string escape_regex(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

std::string https(std::string_view host) { return fmt::format("https://{}", host); }

}  // namespace

BuildSettings BuildSettings::from_build() {
  namespace b = build_settings;
  // Designated initializers must follow the order in which the struct declares its fields.
  return BuildSettings{
      .version = std::string(b::version),
      .api_base_url = std::string(b::api_base_url),
      .site_host = std::string(b::site_host),
      .support_address = std::string(b::support_address),
      .maker_name = std::string(b::maker_name),
      .update_pubkey = std::string(b::update_pubkey),
      .font_style_host = std::string(b::font_style_host),
      .font_file_host = std::string(b::font_file_host),
      .google_image_host = std::string(b::google_image_host),
      .google_usercontent_domain = std::string(b::google_usercontent_domain),
      .google_oauth_host = std::string(b::google_oauth_host),
      .google_api_host = std::string(b::google_api_host),
  };
}

util::Result<SemVer> parse_semver(std::string_view text) {
  const auto invalid = [&] {
    return std::unexpected(util::Error{fmt::format("invalid semantic version \"{}\"", text)});
  };
  std::string_view rest = text;
  SemVer version;
  // The build part is cut off before the search for "-", because it may contain hyphens itself: in
  // "1.2.3+a-b" there is no pre-release.
  if (const std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    version.build = std::string(rest.substr(plus + 1));
    if (!valid_identifiers(version.build, false)) return invalid();
    rest = rest.substr(0, plus);
  }
  if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
    version.pre_release = std::string(rest.substr(dash + 1));
    if (!valid_identifiers(version.pre_release, true)) return invalid();
    rest = rest.substr(0, dash);
  }
  std::array<std::uint64_t*, 3> parts = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::size_t dot = rest.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return invalid();
    const auto value = numeric(rest.substr(0, dot));
    if (!value) return invalid();
    *parts[i] = *value;
    rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
  }
  return version;
}

// Two versions that differ only in build metadata compare as equal here, although `==` tells them
// apart.
std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b) {
  if (auto order = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch);
      order != 0) {
    return order;
  }
  if (a.pre_release.empty() || b.pre_release.empty()) {
    // Since true orders above false, the side without a pre-release is the greater: 1.0.0 comes
    // after 1.0.0-rc. Two plain releases are equal.
    return a.pre_release.empty() <=> b.pre_release.empty();
  }
  // Dot-separated identifiers in turn: numbers numerically and below words, words by ASCII,
  // and a longer list wins a tie.
  std::string_view left = a.pre_release;
  std::string_view right = b.pre_release;
  while (!left.empty() && !right.empty()) {
    // Cuts the next identifier off the front of `rest` and leaves `rest` empty after the last one,
    // which is what ends the loop.
    const auto take = [](std::string_view& rest) {
      const std::size_t dot = rest.find('.');
      const std::string_view part = rest.substr(0, dot);
      rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
      return part;
    };
    const std::string_view x = take(left);
    const std::string_view y = take(right);
    const auto nx = numeric(x);
    const auto ny = numeric(y);
    std::strong_ordering order = std::strong_ordering::equal;
    if (nx && ny) {
      order = *nx <=> *ny;
    } else if (nx || ny) {
      order = nx ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      order = x.compare(y) <=> 0;
    }
    if (order != 0) return order;
  }
  // At least one list has run out with no difference found. For "alpha" against "alpha.1" only the
  // right side has something left, so the left is less.
  return !left.empty() <=> !right.empty();
}

std::string to_string(const SemVer& version) {
  std::string out = fmt::format("{}.{}.{}", version.major, version.minor, version.patch);
  if (!version.pre_release.empty()) out += "-" + version.pre_release;
  if (!version.build.empty()) out += "+" + version.build;
  return out;
}

std::string content_security_policy(const BuildSettings& s) {
  const std::array<std::string, 6> directives = {
      "default-src 'self'",
      "script-src 'self'",
      fmt::format("style-src 'self' 'unsafe-inline' {}", https(s.font_style_host)),
      fmt::format("img-src 'self' data: {} {}", https(s.google_image_host),
                  https("*." + s.google_usercontent_domain)),
      fmt::format("font-src 'self' data: {}", https(s.font_file_host)),
      // "ipc:" and the loopback origin are the shell's own IPC endpoints where a custom
      // scheme is not available; kept so the interface's policy reads the same everywhere.
      fmt::format("connect-src 'self' ipc: http://ipc.localhost {} {} {}", s.api_base_url,
                  https(s.google_oauth_host), https(s.google_api_host)),
  };
  std::string out;
  for (const std::string& directive : directives) {
    if (!out.empty()) out += "; ";
    out += directive;
  }
  return out;
}

std::string open_pattern(const BuildSettings& s) {
  return fmt::format("(https://{}/.*)|(mailto:{})", escape_regex(s.site_host),
                     escape_regex(s.support_address));
}

std::string app_url(std::string_view path) {
  if (path.starts_with('/')) path.remove_prefix(1);
  if (path == "index.html") path = {};
  return fmt::format("{}/{}", kAppOrigin, path);
}

ShellConfig make_shell_config(const BuildSettings& s) {
  ShellConfig config{
      .product_name = "Lumenwick",
      .version = s.version,
      .identifier = "io.lumenwick.desktop",
      .windows = {WindowConfig{
          .label = "main",
          .url = "index.html",
          .title = "Lumenwick",
          .inner_size = {1000, 700},
          .min_inner_size = LogicalSize{800, 600},
          .center = true,
          .file_drop_enabled = false,
      }},
      .security = {.csp = content_security_policy(s)},
      .build = {.dev_url = "http://localhost:5173/", .frontend_dist = "../build"},
      .bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                       "icons/icon.ico", "icons/icon.png"},
  };
  // A braced list of pairs that start with a string becomes a JSON object, here {"open":
  // <pattern>}.
  config.plugins["shell"] = {{"open", open_pattern(s)}};
  config.plugins["updater"] = {
      {"endpoints", nlohmann::json::array(
                        {s.api_base_url + "/updates/{{target}}/{{arch}}/{{current_version}}"})},
      {"pubkey", s.update_pubkey},
  };
  return config;
}

util::Result<ShellContext> build_shell_context(assets::EmbeddedAssets embedded,
                                               const BuildSettings& settings) {
  ShellConfig config = make_shell_config(settings);
  // A version that does not parse ends the build here, before any part of the context is
  // assembled.
  LW_TRY_ASSIGN(auto version, parse_semver(config.version));
  PackageInfo package{
      .name = config.product_name,
      .version = std::move(version),
      .authors = fmt::format("{} <{}>", settings.maker_name, settings.support_address),
      .description = "ADHD-focused productivity app",
      .package_name = "lumenwick-desktop",
  };
  // The configuration is moved only now, after the package has copied the product name from it.
  // The icon and the assets are copied as views, so the embedded data must outlive the context.
  return ShellContext{
      .config = std::move(config),
      .package = std::move(package),
      .default_window_icon = embedded.default_icon,
      .acl = Acl::standard(settings.site_host, settings.support_address),
      .assets = embedded,
  };
}

util::Result<ShellContext> build_shell_context(assets::EmbeddedAssets embedded) {
  return build_shell_context(embedded, BuildSettings::from_build());
}

}  // namespace lumenwick::shell
