// The embedder's scanner of inline scripts and the hash the policy lists for each.
#include "tools/embed_assets/inline_scripts.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace lumenwick::embed_assets {
namespace {

TEST(assets, HashIsPaddedBase64OfSha256) {
  // SHA-256 of the empty text, the form CSP sources take.
  EXPECT_EQ(embed_assets::csp_hash(std::string_view{}),
            "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  // The length follows from the form alone: two quotes, the 7 characters of "sha256-" and the 44
  // characters that base64 needs for 32 bytes with one "=" of padding, so 2 + 7 + 44 = 53. A hash
  // without its quotes or padding fails here.
  EXPECT_EQ(embed_assets::csp_hash(std::string_view{"x"}).size(), 53u);
}

TEST(assets, InlineScriptScanner) {
  struct Case {
    std::string_view name;
    std::string_view html;
    // The bodies expected, in document order. An empty list means that no inline script was found,
    // which differs from a list holding one empty string: that is an inline script with nothing in
    // it.
    std::vector<std::string> scripts;
  };
  const std::vector<Case> cases = {
      {"text between the tags exactly", "<script>\n\t a();\n</script>", {"\n\t a();\n"}},
      {"line breaks as the parser sees them", "<script>a\r\nb\rc</script>", {"a\nb\nc"}},
      {"external scripts are not inline",
       "<script src=\"/x.js\"></script><script>b</script>",
       {"b"}},
      {"src in any case and unquoted", "<script type=module SRC=/x.js>a</script>", {}},
      {"comments hide scripts", "<!-- <script>a</script> --><script>b</script>", {"b"}},
      {"attribute values hide tags", "<div title='<script>a</script>'><script>b</script>", {"b"}},
      {"a quoted > does not end the tag", "<script data-x=\"a>b\">c</script>", {"c"}},
      {"tag names in any case", "<SCRIPT>a</Script >", {"a"}},
      {"end tag needs a delimiter", "<script>a</scripts>b</script>", {"a</scripts>b"}},
      {"raw text of style is not markup", "<style>/* <script>a</script> */</style>", {}},
      {"an empty script is a script", "<script></script>", {""}},
      {"an unclosed script runs to the end", "<script>a", {"a"}},
      {"data attribute is not src", "<script data-src=\"x\">a</script>", {"a"}},
  };
  for (const Case& c : cases) {
    // The row's name is streamed because the rows share this one line, and EXPECT lets the rows
    // after a failing one run too.
    EXPECT_EQ(embed_assets::inline_scripts(c.html), c.scripts) << c.name;
  }
}

}  // namespace
}  // namespace lumenwick::embed_assets
