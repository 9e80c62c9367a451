/*
 * Checks what the shell derives from its build settings: window and plugin entries, the content
 * security policy, the pattern of links that may be opened, the full context and the version
 * parser. The policy's hosts and the updater's endpoint are expected in terms of the same
 * build_settings constants, so a changed host moves both sides together. Names, sizes and the
 * version are written out here and have to be edited along with the product. Tests that need other
 * values take a copy from BuildSettings::from_build() and overwrite single fields.
 */
#include "shell/config.hpp"

#include <gtest/gtest.h>

#include <array>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "build_settings.hpp"
#include "core/util/codec.hpp"
#include "embedded_assets/ui.hpp"
#include "tests/shell/folder.hpp"

namespace lumenwick::shell {
namespace {

// Replaces just the two fields the link pattern tests vary, so their expectations hold whatever
// host and address the build was configured with.
BuildSettings settings_with(std::string site_host, std::string support_address) {
  BuildSettings settings = BuildSettings::from_build();
  settings.site_host = std::move(site_host);
  settings.support_address = std::move(support_address);
  return settings;
}

std::string https(std::string_view host) { return "https://" + std::string(host); }

TEST(config, MainWindowAndIdentity) {
  const ShellConfig config = make_shell_config(BuildSettings::from_build());
  EXPECT_EQ(config.product_name, "Lumenwick");
  EXPECT_EQ(config.version, "0.9.12");
  EXPECT_EQ(config.identifier, "io.lumenwick.desktop");
  // Stops the test here when the list is empty, because the reference taken below would then point
  // at nothing.
  ASSERT_EQ(config.windows.size(), 1u);
  const WindowConfig& main = config.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url, "index.html");
  // The entry page loses its name in the address, so the window opens at the bare slash; AppUrls
  // covers the other spellings.
  EXPECT_EQ(app_url(main.url), "lumenwick://localhost/");
  EXPECT_EQ(main.title, "Lumenwick");
  EXPECT_EQ(main.inner_size, (LogicalSize{1000, 700}));
  EXPECT_EQ(main.min_inner_size, (LogicalSize{800, 600}));
  EXPECT_FALSE(main.max_inner_size.has_value());
  EXPECT_TRUE(main.center);
  EXPECT_FALSE(main.file_drop_enabled);
  EXPECT_TRUE(main.resizable && main.maximizable && main.visible);
  EXPECT_FALSE(main.incognito);
  EXPECT_FALSE(config.security.csp_modification_disabled);
  EXPECT_FALSE(config.security.asset_protocol_enabled);
  EXPECT_TRUE(config.security.asset_protocol_scope.empty());
  EXPECT_EQ(config.bundle_icons.front(), "icons/32x32.png");
}

TEST(config, AppUrls) {
  EXPECT_EQ(app_url("index.html"), "lumenwick://localhost/");
  EXPECT_EQ(app_url("/index.html"), "lumenwick://localhost/");
  // A name other than index.html is kept as the path.
  EXPECT_EQ(app_url("quick-access"), "lumenwick://localhost/quick-access");
}

TEST(config, PluginSettings) {
  const BuildSettings settings = BuildSettings::from_build();
  const ShellConfig config = make_shell_config(settings);
  // The count makes an added plugin entry fail here until its settings are checked below as well.
  ASSERT_EQ(config.plugins.size(), 2u);
  EXPECT_EQ(config.plugins.at("shell"), (nlohmann::json{{"open", open_pattern(settings)}}));
  const nlohmann::json& updater = config.plugins.at("updater");
  // The placeholders in double braces must still be in the configured text; nothing is filled in
  // at this stage.
  EXPECT_EQ(updater.at("endpoints"),
            nlohmann::json::array({std::string(build_settings::api_base_url) +
                                   "/updates/{{target}}/{{arch}}/{{current_version}}"}));
  // The key is Base64 of a two-line minisign public-key file.
  const std::string pubkey = updater.at("pubkey");
  // 152 Base64 characters are 38 groups of four, so the decoded file has at most 114 bytes.
  EXPECT_EQ(pubkey.size(), 152u);
  const auto decoded = util::base64_decode(pubkey);
  ASSERT_TRUE(decoded.has_value());
  const std::string file(decoded->begin(), decoded->end());
  EXPECT_TRUE(file.starts_with("untrusted comment: "));
  // Both lines end in a newline, so a key file that lost its last one is caught.
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 2);
}

TEST(csp, ConfiguredPolicyHasSixDirectivesInOrderFromTheBuildSettings) {
  namespace b = build_settings;
  const std::string policy = content_security_policy(BuildSettings::from_build());
  const std::vector<std::string> expected = {
      "default-src 'self'",
      "script-src 'self'",
      "style-src 'self' 'unsafe-inline' " + https(b::font_style_host),
      "img-src 'self' data: " + https(b::google_image_host) + " https://*." +
          std::string(b::google_usercontent_domain),
      "font-src 'self' data: " + https(b::font_file_host),
      "connect-src 'self' ipc: http://ipc.localhost " + std::string(b::api_base_url) + " " +
          https(b::google_oauth_host) + " " + https(b::google_api_host),
  };
  // Splitting keeps empty parts, so a trailing separator in the policy would show up as a seventh,
  // empty entry.
  EXPECT_EQ(test::split(policy, "; "), expected);
}

TEST(config, OpenPatternAdmitsTheSiteAndTheSupportAddressOnly) {
  const std::regex pattern(open_pattern(settings_with("lumenwick.io", "support@lumenwick.io")));
  EXPECT_EQ(open_pattern(settings_with("lumenwick.io", "support@lumenwick.io")),
            R"((https://lumenwick\.io/.*)|(mailto:support@lumenwick\.io))");
  // "lumenwickxio" is there for the dot: left unescaped, it would match the x. The last case
  // carries the permitted mail link inside a foreign address.
  const std::array<std::pair<std::string_view, bool>, 11> cases = {{
      {"https://lumenwick.io/", true},
      {"https://lumenwick.io/docs/getting-started?x=1", true},
      {"https://lumenwick.io", false},
      {"http://lumenwick.io/", false},
      {"https://example.com/", false},
      {"https://lumenwick.io.example.com/", false},
      {"https://lumenwickxio/", false},
      {"mailto:support@lumenwick.io", true},
      {"mailto:support@lumenwick.io?subject=Help", false},
      {"mailto:other@lumenwick.io", false},
      {"https://example.com/?mailto:support@lumenwick.io", false},
  }};
  for (const auto& [url, accepted] : cases) {
    // regex_match needs the whole text to fit. A search would accept the last case, and the mail
    // link with a subject, because both contain a permitted part.
    EXPECT_EQ(std::regex_match(std::string(url), pattern), accepted) << url;
  }
  // Every regex character of a setting is literal, not just the dots.
  const std::regex plus(open_pattern(settings_with("lumenwick.io", "help+desk@lumenwick.io")));
  EXPECT_TRUE(std::regex_match("mailto:help+desk@lumenwick.io", plus));
  // If the plus were a quantifier, "help+desk" would mean one or more p before "desk", and this
  // address with two of them would pass.
  EXPECT_FALSE(std::regex_match("mailto:helppdesk@lumenwick.io", plus));
}

TEST(config, ContextIsBuiltInOnePass) {
  const BuildSettings settings = BuildSettings::from_build();
  const auto context = build_shell_context(assets::embedded_ui(), settings);
  ASSERT_TRUE(context.has_value()) << context.error().message;
  EXPECT_EQ(context->package.name, "Lumenwick");
  EXPECT_EQ(context->package.version, (SemVer{0, 9, 12}));
  EXPECT_EQ(context->package.authors, std::string(build_settings::maker_name) + " <" +
                                          std::string(build_settings::support_address) + ">");
  EXPECT_EQ(context->package.description, "ADHD-focused productivity app");
  EXPECT_EQ(context->package.package_name, "lumenwick-desktop");
  EXPECT_EQ(context->config.security.csp, content_security_policy(settings));
  // Compares addresses, not pixels: the context has to share the embedded icon's memory instead of
  // holding a copy.
  EXPECT_EQ(context->default_window_icon.pixels.data(),
            assets::embedded_ui().default_icon.pixels.data());
  EXPECT_EQ(context->assets.files.entries.size(), assets::embedded_ui().files.entries.size());
  // Pins the total, so an entry gained or lost in the allowed set has to be acknowledged here.
  EXPECT_EQ(context->acl.allowed().size(), 125u);
}

TEST(config, VersionMustBeASemanticVersion) {
  BuildSettings settings = BuildSettings::from_build();
  // Two numbers where three are needed; the error must quote the text as it was given.
  settings.version = "0.9";
  const auto context = build_shell_context(assets::embedded_ui(), settings);
  ASSERT_FALSE(context.has_value());
  EXPECT_EQ(context.error().message, "invalid semantic version \"0.9\"");
}

TEST(config, SemanticVersions) {
  struct Case {
    std::string_view text;
    std::optional<SemVer> parsed;
  };
  // 18446744073709551615 is the largest 64-bit value, and one more has to be refused, not wrapped
  // to zero. Leading zeros are refused in the three numbers and in a numeric pre-release part such
  // as "01", yet allowed in build data such as "007". The first hyphen starts the pre-release, so
  // "alpha-1" keeps its own.
  const std::array<Case, 16> cases = {{
      {"0.9.12", SemVer{0, 9, 12}},
      {"1.0.0-rc.1", SemVer{1, 0, 0, "rc.1"}},
      {"1.0.0-alpha-1+build.007", SemVer{1, 0, 0, "alpha-1", "build.007"}},
      {"1.0.0+20240101", SemVer{1, 0, 0, "", "20240101"}},
      {"18446744073709551615.0.0", SemVer{18446744073709551615u, 0, 0}},
      {"18446744073709551616.0.0", std::nullopt},
      {"0.9", std::nullopt},
      {"0.9.12.1", std::nullopt},
      {"v0.9.12", std::nullopt},
      {"01.9.12", std::nullopt},
      {"0.9.12-", std::nullopt},
      {"0.9.12-01", std::nullopt},
      {"0.9.12-a..b", std::nullopt},
      {"0.9.12+", std::nullopt},
      {"0.9.12 ", std::nullopt},
      {"", std::nullopt},
  }};
  for (const Case& c : cases) {
    const auto parsed = parse_semver(c.text);
    EXPECT_EQ(parsed.has_value(), c.parsed.has_value()) << c.text;
    // The check above lets the test go on after a failure, so both sides are tested again before
    // they are dereferenced.
    if (parsed && c.parsed) {
      EXPECT_EQ(*parsed, *c.parsed) << c.text;
      // Printing must give back the exact input, which shows that parsing lost neither the
      // pre-release nor the build part.
      EXPECT_EQ(to_string(*parsed), c.text);
    }
  }
}

}  // namespace
}  // namespace lumenwick::shell
