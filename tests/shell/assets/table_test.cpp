// The embedded tables against the folders they were made from: every file, the default icon
// and the script hashes the policy lists.
#include "shell/assets/table.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "embedded_assets/e2e_site.hpp"
#include "embedded_assets/ui.hpp"
#include "tests/shell/folder.hpp"
#include "tools/embed_assets/inline_scripts.hpp"

namespace lumenwick::shell::assets {
namespace {

using test::files_below;
using test::read_bytes;
using test::read_text;

// The embedder must take every file of the folder, in path order, and give each back as it was.
void expect_table_matches_folder(const EmbeddedAssets& assets, const std::filesystem::path& root) {
  const auto files = files_below(root);
  ASSERT_EQ(assets.files.entries.size(), files.size());
  auto entry = assets.files.entries.begin();
  for (const auto& [path, source] : files) {
    SCOPED_TRACE(path);
    ASSERT_EQ(entry->path, path);
    const auto body = decompress(assets.files, *entry);
    ASSERT_TRUE(body.has_value()) << body.error().message;
    EXPECT_EQ(*body, read_bytes(source));
    ++entry;
  }
}

TEST(assets, TablesHoldEveryFileOfTheirFolderUnchanged) {
  expect_table_matches_folder(embedded_ui(), LUMENWICK_UI_BUILD_DIR);
  expect_table_matches_folder(embedded_e2e_site(), LUMENWICK_FIXTURE_SITE_DIR);
}

TEST(assets, DefaultIconIsTheDecoded32x32Png) {
  for (const EmbeddedAssets* assets : {&embedded_ui(), &embedded_e2e_site()}) {
    const RgbaImage& icon = assets->default_icon;
    EXPECT_EQ(icon.width, 32u);
    EXPECT_EQ(icon.height, 32u);
    ASSERT_EQ(icon.pixels.size(), 4096u);
    // The corners of the badge are transparent, its middle is opaque.
    EXPECT_EQ(icon.pixels[3], 0);
    EXPECT_EQ(icon.pixels[(16 * 32 + 16) * 4 + 3], 255);
  }
}

// The hashes the policy lists must be those of the files as served, byte for byte.
TEST(assets, ScriptHashesCoverEveryScriptFileAndEachInlineScript) {
  using embed_assets::csp_hash;
  const std::filesystem::path site = LUMENWICK_FIXTURE_SITE_DIR;
  const ScriptHashes& hashes = embedded_e2e_site().hashes;
  const std::vector<std::string_view> scripts(hashes.scripts.begin(), hashes.scripts.end());
  EXPECT_EQ(scripts, (std::vector<std::string_view>{csp_hash(read_text(site / "app.js")),
                                                    csp_hash(read_text(site / "lib/answer.js"))}));

  // The exact text between the tags, taken here without the embedder's scanner.
  const auto between = [](const std::string& html, std::string_view open, std::string_view close) {
    const std::size_t start = html.rfind(open) + open.size();
    return html.substr(start, html.find(close, start) - start);
  };
  const std::string index = read_text(site / "index.html");
  const std::string about = read_text(site / "about.html");
  const std::string index_inline = between(index, "<script>", "</script>");
  ASSERT_NE(index_inline.find("\t\t\t\twindow.__fixture"), std::string::npos);

  std::vector<std::string> expected_index(scripts.begin(), scripts.end());
  expected_index.push_back(csp_hash(index_inline));
  std::vector<std::string> expected_about(scripts.begin(), scripts.end());
  expected_about.push_back(
      csp_hash(between(about, "<SCRIPT type=\"text/javascript\">", "</SCRIPT>")));

  const auto as_strings = [](const std::vector<std::string_view>& views) {
    return std::vector<std::string>(views.begin(), views.end());
  };
  EXPECT_EQ(as_strings(hashes.for_path("/index.html")), expected_index);
  EXPECT_EQ(as_strings(hashes.for_path("/about.html")), expected_about);
  EXPECT_EQ(as_strings(hashes.for_path("/docs/index.html")),
            std::vector<std::string>(scripts.begin(), scripts.end()));
  EXPECT_EQ(hashes.inline_scripts.size(), 2u);
}

}  // namespace
}  // namespace lumenwick::shell::assets
