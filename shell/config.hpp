#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/result.hpp"
#include "shell/acl.hpp"
#include "shell/assets/table.hpp"

// The configuration the program carries inside itself, and the context the shell is built from.
// Nothing here is read from a file or changes while the program runs.
namespace lumenwick::shell {

inline constexpr std::string_view kScheme = "lumenwick";
inline constexpr std::string_view kAppOrigin = "lumenwick://localhost";

// The values a build sets (cmake/BuildSettings.cmake). A value, so tests and the failure seam
// can build a context from other settings.
struct BuildSettings {
  std::string version;
  std::string api_base_url;     // "https://" and a host
  std::string site_host;        // the product web site
  std::string support_address;  // e-mail
  std::string maker_name;
  std::string update_pubkey;  // Base64 of a minisign public-key file
  std::string font_style_host;
  std::string font_file_host;
  std::string google_image_host;
  std::string google_usercontent_domain;
  std::string google_oauth_host;
  std::string google_api_host;

  // The values compiled into this build.
  static BuildSettings from_build();
};

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;  // without the "-"
  std::string build;        // without the "+"

  friend bool operator==(const SemVer&, const SemVer&) = default;
};

// Semantic Versioning 2.0.0, strictly: no leading zeros, no empty identifiers, no "v".
util::Result<SemVer> parse_semver(std::string_view text);
std::string to_string(const SemVer& version);
// Precedence by Semantic Versioning 2.0.0: build metadata does not count, and a pre-release
// comes before its release.
std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b);

struct LogicalSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

// One window of the configuration. Unlisted toolkit settings keep their defaults.
struct WindowConfig {
  std::string label;
  std::string url;  // a path of the embedded interface; "index.html" is its root
  std::string title;
  LogicalSize inner_size{800, 600};
  std::optional<LogicalSize> min_inner_size;
  std::optional<LogicalSize> max_inner_size;
  bool center = false;
  // Off: drag-and-drop events reach the page instead of becoming the shell's file drops.
  bool file_drop_enabled = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool visible = true;
  bool focus = true;
  bool fullscreen = false;
  bool maximized = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool incognito = false;  // false: web storage persists between runs
  bool zoom_hotkeys = false;
};

struct SecurityConfig {
  std::string csp;
  bool csp_modification_disabled = false;  // never: the shell adds script hashes per HTML file
  bool freeze_prototype = false;
  bool asset_protocol_enabled = false;
  std::vector<std::string> asset_protocol_scope;
};

struct BuildConfig {
  std::string dev_url;
  std::string frontend_dist;
};

struct ShellConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  BuildConfig build;
  std::vector<std::string> bundle_icons;
  // Plugin name to its settings object: "shell" and "updater".
  std::map<std::string, nlohmann::json> plugins;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// What the entry hands the shell. There is no application icon, tray icon or list of global
// scripts: nothing on this platform uses them.
struct ShellContext {
  ShellConfig config;
  PackageInfo package;
  assets::RgbaImage default_window_icon;
  Acl acl;
  assets::EmbeddedAssets assets;
};

// The six directives in their fixed order, every outside host as an HTTPS source.
std::string content_security_policy(const BuildSettings& settings);

// "(https://<site>/.*)|(mailto:<support>)", each value's regex characters escaped.
std::string open_pattern(const BuildSettings& settings);

// The URL a window's configured path loads: "index.html" is the scheme's root.
std::string app_url(std::string_view path);

ShellConfig make_shell_config(const BuildSettings& settings);

// Builds the configuration, the package information, the default icon and the permission
// authority in one pass. Fails only when the version is not a semantic version.
util::Result<ShellContext> build_shell_context(assets::EmbeddedAssets embedded,
                                               const BuildSettings& settings);
util::Result<ShellContext> build_shell_context(assets::EmbeddedAssets embedded);

}  // namespace lumenwick::shell
