// The policy as it is served: script-src completed with the hashes of the table, on HTML only.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <regex>
#include <string>
#include <vector>

#include "embedded_assets/ui.hpp"
#include "shell/assets/resolve.hpp"
#include "shell/config.hpp"
#include "tests/shell/folder.hpp"
#include "tools/embed_assets/inline_scripts.hpp"

namespace lumenwick::shell {
namespace {

std::string https(std::string_view host) { return "https://" + std::string(host); }

// Splits the served header into directives and then into sources, and holds them against the
// policy as configured and the scripts in the build folder, so that folder must be the one the
// table was made from.
TEST(csp, IndexHtmlHeaderListsSelfAndEveryScriptAndInlineHash) {
  const BuildSettings settings = BuildSettings::from_build();
  const std::string policy = content_security_policy(settings);
  const auto resolved =
      assets::resolve(assets::embedded_ui(), policy, "/index.html", test::quiet_log());
  ASSERT_TRUE(resolved.has_value()) << resolved.error().message;
  ASSERT_TRUE(resolved->csp.has_value());

  // What the hashes must cover, counted from the folder the table was made from.
  const std::filesystem::path root = LUMENWICK_UI_BUILD_DIR;
  std::size_t script_files = 0;
  for (const auto& [path, source] : test::files_below(root)) {
    // Each script file counts, whether or not index.html names it, since the header is to list
    // them all.
    if (path.ends_with(".js")) ++script_files;
  }
  const std::size_t inline_scripts =
      embed_assets::inline_scripts(test::read_text(root / "index.html")).size();
  ASSERT_GT(script_files, 0u);
  // The start-up script and the first frame's stylesheet switch.
  ASSERT_EQ(inline_scripts, 2u);

  // Directives are compared by position, with script-src second and style-src third; reordering
  // the configured policy means changing these indexes.
  const std::vector<std::string> sent = test::split(*resolved->csp, "; ");
  const std::vector<std::string> configured = test::split(policy, "; ");
  ASSERT_EQ(sent.size(), configured.size());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    // script-src is the one directive that completion changes, and is looked at below.
    if (i == 1) continue;
    EXPECT_EQ(sent[i], configured[i]);  // order and text unchanged, style-src included
  }
  EXPECT_EQ(sent[2], "style-src 'self' 'unsafe-inline' " + https(settings.font_style_host));

  const std::vector<std::string> script_src = test::split(sent[1], " ");
  // The 2 stands for the directive's name and 'self'. With 10 script files and 2 inline scripts
  // there would be 14 words; one source too many or too few fails.
  ASSERT_EQ(script_src.size(), 2 + script_files + inline_scripts);
  EXPECT_EQ(script_src[0], "script-src");
  EXPECT_EQ(script_src[1], "'self'");
  // A SHA-256 hash is 32 bytes, which Base64 writes as 43 characters and one "=".
  const std::regex hash("'sha256-[A-Za-z0-9+/]{43}='");
  for (std::size_t i = 2; i < script_src.size(); ++i) {
    EXPECT_TRUE(std::regex_match(script_src[i], hash)) << script_src[i];
  }
  // The pattern proves only the form, so the inline scripts are hashed afresh and looked up.
  for (const auto& source : embed_assets::inline_scripts(test::read_text(root / "index.html"))) {
    const std::string expected = embed_assets::csp_hash(source);
    EXPECT_NE(std::find(script_src.begin(), script_src.end(), expected), script_src.end())
        << expected;
  }
}

TEST(csp, CompletionAddsSelfAndHashesOnlyToScriptSrc) {
  const std::array<std::string_view, 2> hashes = {"'sha256-a'", "'sha256-b'"};
  struct Case {
    std::string_view policy;
    std::string_view completed;
  };
  // In turn: 'self' is not doubled; it is added after other sources where missing; a policy
  // without script-src gets one at its end; empty directives and outer blanks go while inner
  // blanks stay; an empty policy becomes script-src alone.
  const std::array<Case, 5> cases = {{
      {"default-src 'self'; script-src 'self'; style-src 'self'",
       "default-src 'self'; script-src 'self' 'sha256-a' 'sha256-b'; style-src 'self'"},
      {"script-src https://x", "script-src https://x 'self' 'sha256-a' 'sha256-b'"},
      {"default-src 'self'", "default-src 'self'; script-src 'self' 'sha256-a' 'sha256-b'"},
      {" default-src  'self' ;; script-src 'self' ;",
       "default-src  'self'; script-src 'self' 'sha256-a' 'sha256-b'"},
      {"", "script-src 'self' 'sha256-a' 'sha256-b'"},
  }};
  for (const Case& c : cases) {
    EXPECT_EQ(assets::complete_csp(c.policy, hashes), c.completed) << c.policy;
  }
}

TEST(csp, OnlyHtmlFilesCarryThePolicy) {
  const std::string policy = content_security_policy(BuildSettings::from_build());
  const assets::EmbeddedAssets& ui = assets::embedded_ui();
  // Each file is asked for by its own path, so no request falls back to index.html and gains a
  // policy that way.
  for (const assets::FileEntry& entry : ui.files.entries) {
    const auto resolved = assets::resolve(ui, policy, entry.path, test::quiet_log());
    ASSERT_TRUE(resolved.has_value());
    EXPECT_EQ(resolved->csp.has_value(), entry.path.ends_with(".html")) << entry.path;
  }
}

}  // namespace
}  // namespace lumenwick::shell
